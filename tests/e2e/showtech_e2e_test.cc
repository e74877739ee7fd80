// Launches show techs for real on a simulated VQ node: the real runner,
// bash, nohup, the namespace prefix, and the CLI runner and admin relay
// stand-ins, which write the target file and print their progress into
// the capture file. Checks the capture and target files, what the
// stand-ins were given (journal), that hostile commands run nothing, and
// that no defunct shell is left behind. Run inside the sandbox:
//
//   tests/simnode/simnode -- build/tests/e2e/showtech_e2e_test
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/exec/showtech.h"
#include "kellibrary/facts/agent_env.h"
#include "kellibrary/facts/clock.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/netns.h"
#include "kellibrary/facts/patterns.h"
#include "kellibrary/facts/quoting.h"
#include "kellibrary/testing/testing.h"
#include "tests/simnode/on_node.h"

namespace {

using simnode::JournalEntry;
using simnode::ReadText;
using SteadyClock = std::chrono::steady_clock;

constexpr char kDir[] = "/misc/disk1/norla_support/showtech/";
constexpr char kPrefix[] = "/sbin/ip netns exec vqnns ";
constexpr char kCli[] = "/pkg/bin/vq_cli";
constexpr char kRelay[] = "/pkg/sbin/admin-relay-vq_run_cmd";
constexpr char kCanary[] = "/tmp/canary";
constexpr char kStamp[] = "\\d{4}[A-Z][a-z]{2}\\d{2}-\\d{6}";

datastructs::OsTypeInfo Vq() {
  return kellibrary::testing::Facts("vq", "gorvit");
}

// Waits up to `limit` for the file at `path` to hold `text`.
bool WaitForText(const std::string& path, const std::string& text,
                 std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = SteadyClock::now() + limit;
  while (ReadText(path).find(text) == std::string::npos) {
    if (SteadyClock::now() > end) return false;
    kellibrary::SleepFor(std::chrono::milliseconds(50));
  }
  return true;
}

// Pids of this process's children that have ended and not been reaped.
std::vector<std::string> ZombieChildren() {
  std::vector<std::string> names, zombies;
  kellibrary::ListDir("/proc", &names);
  const std::string self = std::to_string(getpid());
  for (const std::string& pid : names) {
    if (!kellibrary::MatchString("^\\d+$", pid)) continue;
    // "PID (COMM) STATE PPID ...": COMM may hold blanks and parentheses.
    std::string stat;
    if (!kellibrary::ReadFile("/proc/" + pid + "/stat", &stat)) continue;
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::vector<std::string> fields =
        kellibrary::SplitRegex(" ", stat.substr(close + 2));
    if (fields.size() > 1 && fields[0] == "Z" && fields[1] == self) {
      zombies.push_back(pid);
    }
  }
  return zombies;
}

bool NoZombieChildrenWithin(std::chrono::seconds limit) {
  const auto end = SteadyClock::now() + limit;
  while (!ZombieChildren().empty()) {
    if (SteadyClock::now() > end) return false;
    kellibrary::SleepFor(std::chrono::milliseconds(50));
  }
  return true;
}

// The runner's lines, as it hands them to the launch.
std::string RouterLine(const std::string& cmd) {
  return std::string(kPrefix) + kCli + " " + kellibrary::DoubleQuoted(cmd);
}
std::string AdminLine(const std::string& cmd) {
  return std::string(kPrefix) + kRelay + " " + kellibrary::DoubleQuoted(cmd);
}

class ShowTechE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(simnode::InsideNode());
    ASSERT_TRUE(kellibrary::MkdirAll("/misc/disk1/norla_support", 0755));
    ASSERT_TRUE(kellibrary::MkdirAll("/misc/disk1/showtech", 0755));
    kellibrary::SetAgentEnv("SHOWTECH_SECONDS", "0.2");
    kellibrary::SetAgentEnv("AAA_USER", "root");
    kellibrary::SetAgentEnv("aaa_user", "root");
    journal_start_ = simnode::ReadJournal().size();
  }

  // The calls of `tool` since the test began.
  std::vector<JournalEntry> CallsOf(const std::string& tool) const {
    return simnode::OfTool(simnode::JournalSince(journal_start_), tool);
  }

 private:
  size_t journal_start_ = 0;
};

TEST_F(ShowTechE2eTest, RouterShowTechRunsInTheBackground) {
  const std::string cmd =
      "show tech-support routing file harddisk:/showtech/rt.tgz";
  // Long enough that a launch that waited for it would be seen waiting.
  kellibrary::SetAgentEnv("SHOWTECH_SECONDS", "4");

  const auto start = SteadyClock::now();
  datastructs::ShowTechInfo info =
      kellibrary::DoVqShowtech(Vq(), kDir, "ondemand", RouterLine(cmd), false);
  const auto took = SteadyClock::now() - start;

  EXPECT_LT(took, std::chrono::seconds(3));
  ASSERT_EQ(info.RC, 1);
  EXPECT_TRUE(kellibrary::MatchString(
      std::string("^/misc/disk1/norla_support/showtech//"
                  "ondemand-routing_file_harddisk_showtech_rt.tgz-"
                  "showtech_output-") +
          kStamp + "\\.txt$",
      info.OutputFile))
      << info.OutputFile;
  EXPECT_EQ(info.ShowTechFilePath, "/harddisk://showtech/rt.tgz");
  EXPECT_TRUE(
      kellibrary::MatchString("^\\d+::" + std::string(cmd) + "$", info.PidCmd))
      << info.PidCmd;
  // Returned while the show tech still gathers.
  EXPECT_EQ(ReadText(info.OutputFile).find("end time"), std::string::npos);
  EXPECT_FALSE(kellibrary::PathExists("/misc/disk1/showtech/rt.tgz"));
  EXPECT_TRUE(NoZombieChildrenWithin(std::chrono::seconds(2)));

  ASSERT_TRUE(WaitForText(info.OutputFile, "++ Show tech end time: "));
  const std::string capture = ReadText(info.OutputFile);
  EXPECT_TRUE(
      kellibrary::MatchString("^\\+\\+ Show tech start time: ", capture))
      << capture;
  EXPECT_NE(capture.find("Show tech output available at 0/RP0/CPU0 : "
                         "/harddisk:/showtech/rt.tgz\n"),
            std::string::npos)
      << capture;
  EXPECT_TRUE(kellibrary::PathExists(info.ShowTechFilePath));
  EXPECT_TRUE(kellibrary::PathExists("/misc/disk1/showtech/rt.tgz"));
  EXPECT_FALSE(kellibrary::PathExists("/misc/disk1/showtech/rt.tgz.part"));

  // The runner got the command as one argument, inside the namespace, with
  // the library path that the namespace look-up put in front.
  std::vector<JournalEntry> cli = CallsOf(kCli);
  ASSERT_EQ(cli.size(), 1u);
  EXPECT_EQ(cli[0].args, std::vector<std::string>{cmd});
  EXPECT_EQ(
      cli[0].env["LD_LIBRARY_PATH"].rfind(kellibrary::kFixedLibraryPath, 0),
      0u);
  bool via_namespace = false;
  for (const JournalEntry& e : CallsOf("/sbin/ip")) {
    via_namespace |=
        e.args ==
        std::vector<std::string>{"netns", "exec", "vqnns", "nohup", kCli, cmd};
  }
  EXPECT_TRUE(via_namespace);
  EXPECT_TRUE(ZombieChildren().empty());
}

TEST_F(ShowTechE2eTest, AdminShowTechThroughTheRelay) {
  const std::string cmd = "show tech-support ospf";

  datastructs::ShowTechInfo info =
      kellibrary::DoVqShowtech(Vq(), kDir, "ondemand", AdminLine(cmd), true);

  ASSERT_EQ(info.RC, 1);
  EXPECT_TRUE(kellibrary::MatchString(
      std::string("^/misc/disk1/norla_support/showtech//"
                  "ondemand-ospf-dorimane-trace-showtech_output-") +
          kStamp + "\\.txt$",
      info.OutputFile))
      << info.OutputFile;
  EXPECT_EQ(info.ShowTechFilePath, "");
  EXPECT_EQ(info.PidCmd.substr(info.PidCmd.find("::")),
            std::string("::") + kRelay + " \"show tech-support ospf");

  ASSERT_TRUE(WaitForText(info.OutputFile, "++ Show tech end time: "));
  EXPECT_TRUE(
      kellibrary::MatchString("Show tech output available at 0/RP0 : "
                              "/harddisk:/showtech/showtech-ospf-\\S+\\.tgz\n",
                              ReadText(info.OutputFile)));
  std::vector<JournalEntry> relay = CallsOf(kRelay);
  ASSERT_EQ(relay.size(), 1u);
  EXPECT_EQ(relay[0].args,
            (std::vector<std::string>{"show tech-support ospf | nomore",
                                      "-no_vty_present"}));
  EXPECT_EQ(relay[0].env["AAA_USER"], "root");
  EXPECT_TRUE(NoZombieChildrenWithin(std::chrono::seconds(2)));
}

TEST_F(ShowTechE2eTest, HostileCommandsRunNothing) {
  struct Case {
    std::string cmd;
    bool admin;
    std::string want = "";  // what the tool gets, when not the command
  };
  const Case cases[] = {
      {"show tech-support $(touch /tmp/canary)", false},
      {"show tech-support `touch /tmp/canary`", false},
      // Quotes at either end of a router command are dropped.
      {"show tech-support x\"; touch /tmp/canary; echo \"", false,
       "show tech-support x\"; touch /tmp/canary; echo "},
      {"show tech-support ends in a quote\"", false,
       "show tech-support ends in a quote"},
      {"\"show tech-support ospf\"", false, "show tech-support ospf"},
      {"show tech-support ends in a backslash\\", false},
      {"show tech-support ../../../tmp/canary > /tmp/canary", false},
      {"show tech-support $HOME ${PATH} $'x'", false},
      {"show tech-support \"$(touch /tmp/canary)\"", true},
      {"show tech-support x\\\" | touch /tmp/canary", true},
  };
  std::vector<std::string> captures;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    const std::string line = c.admin ? AdminLine(c.cmd) : RouterLine(c.cmd);

    datastructs::ShowTechInfo info =
        kellibrary::DoVqShowtech(Vq(), kDir, "ondemand", line, c.admin);

    ASSERT_EQ(info.RC, 1);
    // The name is one plain file name in the capture folder.
    EXPECT_TRUE(kellibrary::MatchString(
        std::string("^/misc/disk1/norla_support/showtech//ondemand-"
                    "[A-Za-z0-9._-]*-showtech_output-") +
            kStamp + "\\.txt$",
        info.OutputFile))
        << info.OutputFile;
    ASSERT_TRUE(WaitForText(info.OutputFile, "++ Show tech end time: "));
    captures.push_back(info.OutputFile);
  }
  EXPECT_FALSE(kellibrary::PathExists(kCanary));

  // Each tool got exactly the command, as one argument.
  std::vector<JournalEntry> cli = CallsOf(kCli);
  std::vector<JournalEntry> relay = CallsOf(kRelay);
  size_t next_cli = 0, next_relay = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    if (c.admin) {
      ASSERT_LT(next_relay, relay.size());
      EXPECT_EQ(
          relay[next_relay++].args,
          (std::vector<std::string>{c.cmd + " | nomore", "-no_vty_present"}));
    } else {
      ASSERT_LT(next_cli, cli.size());
      EXPECT_EQ(cli[next_cli++].args,
                std::vector<std::string>{c.want.empty() ? c.cmd : c.want});
    }
  }
  EXPECT_EQ(next_cli, cli.size());
  EXPECT_EQ(next_relay, relay.size());
  EXPECT_TRUE(NoZombieChildrenWithin(std::chrono::seconds(2)));
}

TEST_F(ShowTechE2eTest, SilentShowTechLeavesAnEmptyCapture) {
  kellibrary::SetAgentEnv("CLI_SILENT", "1");

  datastructs::ShowTechInfo info = kellibrary::DoVqShowtech(
      Vq(), kDir, "ondemand",
      RouterLine("show tech-support bgp file harddisk:/showtech/bgp.tgz"),
      false);
  kellibrary::SetAgentEnv("CLI_SILENT", "");

  ASSERT_EQ(info.RC, 1);
  const auto end = SteadyClock::now() + std::chrono::seconds(20);
  while (!kellibrary::PathExists("/misc/disk1/showtech/bgp.tgz") &&
         SteadyClock::now() < end) {
    kellibrary::SleepFor(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(kellibrary::PathExists(info.ShowTechFilePath));
  EXPECT_EQ(ReadText(info.OutputFile), "");
}

}  // namespace
