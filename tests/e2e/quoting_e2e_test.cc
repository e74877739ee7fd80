// Hostile texts placed into a bash line with the quoting helpers reach the
// tool unchanged, as exactly one argument, and run nothing. Runs inside the
// simulated node, whose stand-ins journal the argv they receive:
//
//   tests/simnode/simnode -- build/tests/e2e/quoting_e2e_test
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "kellibrary/facts/process_runner.h"
#include "kellibrary/facts/quoting.h"
#include "tests/simnode/on_node.h"

namespace {

using simnode::JournalEntry;

constexpr char kCanary[] = "/tmp/canary";

// Every byte but NUL, which no argument can hold.
std::string AllBytes() {
  std::string s;
  for (int c = 1; c < 256; ++c) s.push_back(static_cast<char>(c));
  return s;
}

const std::vector<std::string>& HostileTexts() {
  static const auto* texts = new std::vector<std::string>{
      "\"",
      "$(touch /tmp/canary)",
      "`touch /tmp/canary`",
      "\\",
      "'",
      "a\nb",
      "\n",
      "-n",
      "--help",
      "!",
      "!!",
      "*",
      "/*",
      "",
      " ",
      "a  b\tc",
      "\r\n",
      "abc\\",
      "\\\"",
      "\\$(touch /tmp/canary)",
      "\\`touch /tmp/canary\\`",
      "\"; touch /tmp/canary; \"",
      "'; touch /tmp/canary; '",
      "'\\''",
      "$HOME ${PATH} $'x' $1 $@ $$",
      "~root",
      "a;b|c&d > /tmp/canary",
      "$(",
      "KEL archive /misc/disk1/KEL-x.tgz \"done\" (100%)",
      "\xc3\xa9\xe6\x97\xa5\xe6\x9c\xac",
      AllBytes(),
  };
  return *texts;
}

struct Quoter {
  const char* name;
  std::string (*quote)(std::string_view);
};

const Quoter kQuoters[] = {
    {"DoubleQuoted", &kellibrary::DoubleQuoted},
    {"ShellWord", &kellibrary::ShellWord},
};

std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

class QuotingE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Outside the simulated node /usr/bin/logger would send real syslog.
    ASSERT_TRUE(simnode::InsideNode());
    unlink(kCanary);
  }

  // Runs `line` and returns the journal entries it added.
  std::vector<JournalEntry> Run(const std::string& line) {
    const size_t before = simnode::ReadJournal().size();
    kellibrary::RunResult r = kellibrary::RunBash(line);
    EXPECT_TRUE(r.ok()) << r.error;
    std::string err;
    std::vector<JournalEntry> added = simnode::JournalSince(before, &err);
    EXPECT_EQ(err, "");
    return added;
  }

  void ExpectNothingRan() {
    EXPECT_NE(access(kCanary, F_OK), 0) << "the text ran a command";
    unlink(kCanary);
  }
};

TEST_F(QuotingE2eTest, LoggerGetsTheTextAsItsOnlyArgument) {
  for (const Quoter& quoter : kQuoters) {
    for (const std::string& text : HostileTexts()) {
      SCOPED_TRACE(std::string(quoter.name) + " of " + Printable(text));
      std::vector<JournalEntry> calls =
          Run("/usr/bin/logger " + quoter.quote(text));
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].tool, "/usr/bin/logger");
      EXPECT_EQ(calls[0].args, std::vector<std::string>{text});
      ExpectNothingRan();
    }
  }
}

// The VQ plane's syslog line: the namespace prefix, the tool, its options
// and the message in double quotes, through two stand-ins.
TEST_F(QuotingE2eTest, MessageSurvivesTheNamespacePrefix) {
  for (const std::string& text : HostileTexts()) {
    SCOPED_TRACE(Printable(text));
    std::vector<JournalEntry> calls =
        Run("/sbin/ip netns exec vqnns /pkg/bin/logger  -s warning " +
            kellibrary::DoubleQuoted(text));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].tool, "/sbin/ip");
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"netns", "exec", "vqnns",
                                                       "/pkg/bin/logger", "-s",
                                                       "warning", text}));
    EXPECT_EQ(calls[1].tool, "/pkg/bin/logger");
    EXPECT_EQ(calls[1].args, (std::vector<std::string>{"-s", "warning", text}));
    ExpectNothingRan();
  }
}

}  // namespace
