#include "kellibrary/facts/quoting.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/facts/process_runner.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

struct Case {
  std::string text;
  std::string double_quoted;
  std::string shell_word;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // Ordinary texts keep their exact forms.
      {"KEL archive done", R"("KEL archive done")", "'KEL archive done'"},
      {"/misc/disk1/out.txt", R"("/misc/disk1/out.txt")",
       "/misc/disk1/out.txt"},
      {"a-b_c.d:e@f%g+h,i=j", R"("a-b_c.d:e@f%g+h,i=j")",
       "a-b_c.d:e@f%g+h,i=j"},
      // A leading dash stays a plain word; where it goes is the caller's.
      {"-rf", R"("-rf")", "-rf"},
      {"", R"("")", "''"},
      {"/tmp/a b", R"("/tmp/a b")", "'/tmp/a b'"},
      // Hostile texts.
      {R"(a"$(id)`x`\)", R"("a\"\$(id)\`x\`\\")", R"('a"$(id)`x`\')"},
      {"it's", R"("it's")", R"('it'\''s')"},
      {"'", R"("'")", R"(''\''')"},
      {R"(\)", R"("\\")", R"('\')"},
      {"$HOME ${PATH}", R"("\$HOME \${PATH}")", "'$HOME ${PATH}'"},
      {"a\nb", "\"a\nb\"", "'a\nb'"},
      {"hi!", R"("hi!")", "'hi!'"},
      {"*", R"("*")", "'*'"},
      {"~", R"("~")", "'~'"},
      {"a;b|c&d>e<f", R"("a;b|c&d>e<f")", "'a;b|c&d>e<f'"},
      {"é\xff\x80", "\"é\xff\x80\"", "'é\xff\x80'"},
  };
  return cases;
}

TEST(QuotingTest, Forms) {
  for (const Case& c : Cases()) {
    EXPECT_EQ(DoubleQuoted(c.text), c.double_quoted) << c.text;
    EXPECT_EQ(ShellWord(c.text), c.shell_word) << c.text;
  }
}

// A NUL would end the argv string inside the quotes.
TEST(QuotingTest, DropsNul) {
  const std::string text("a\0b", 3);
  EXPECT_EQ(DoubleQuoted(text), R"("ab")");
  EXPECT_EQ(ShellWord(text), "'ab'");
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void ReplaceAll(std::string* s, const std::string& from,
                const std::string& to) {
  for (size_t at = s->find(from); at != std::string::npos;
       at = s->find(from, at + to.size())) {
    s->replace(at, from.size(), to);
  }
}

// Runs children with a known PATH whatever earlier tests left in the agent
// environment, and puts that environment back afterwards.
class QuotingBashTest : public ::testing::Test {
 private:
  testing::ScopedAgentEnv saved_{{{"PATH", "/usr/bin:/bin"}}};
};

// bash must hand printf every text byte for byte and run nothing in it.
TEST_F(QuotingBashTest, ReceivesTheTextAndRunsNothing) {
  testing::TempDir dir;
  const std::string canary = dir.path() + "/canary";
  std::vector<std::string> texts;
  for (const Case& c : Cases()) texts.push_back(c.text);
  for (std::string t : {
           "$(touch @C@)",
           "`touch @C@`",
           "\"; touch @C@; \"",
           "'; touch @C@; '",
           "\\\"$(touch @C@)\\",
           "a\ntouch @C@\n",
           "x $(touch @C@) \\",
           "${IFS}$(touch${IFS}@C@)",
           "!touch @C@",
       }) {
    ReplaceAll(&t, "@C@", canary);
    texts.push_back(t);
  }
  for (const std::string& text : texts) {
    for (const std::string& quoted : {DoubleQuoted(text), ShellWord(text)}) {
      const std::string line = "printf %s " + quoted;
      RunResult r = RunBash(line);
      EXPECT_TRUE(r.ok()) << line << ": " << r.error;
      EXPECT_EQ(r.out, text) << line;
      EXPECT_FALSE(Exists(canary)) << line;
    }
  }
}

}  // namespace
}  // namespace kellibrary
