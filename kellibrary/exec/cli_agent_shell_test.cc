/*
 * Tests CliAgentShell end to end on a fake root filesystem. A recording runner answers every child
 * run, and SetCommandRunForTest replaces the final command runner. The fixture fakes a router-OS
 * route processor with its node inventory and its slot and job look-ups, so each step can be
 * traced through the children it starts and the call the runner receives: placeholder expansion,
 * the ssh step, the pid and jid step, the rack choice and the core-file report. IsShellCommand,
 * PlacePidJid and NewCoreFiles also get table tests of their own. A hooked fake clock records the
 * core wait and can make files appear during it.
 */
#include "kellibrary/exec/cli_agent_shell.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/facts/agent_env.h"
#include "kellibrary/facts/clock.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

namespace fs = std::filesystem;
namespace kt = kellibrary::testing;

using Lines = std::vector<std::string>;

constexpr char kCpuInfo[] = "processor\t: 0\nmodel name\t: Intel(R) Xeon\n";
constexpr char kGorvitVq[] =
    "BOOT_IMAGE=/boot/vq platform=gorvit boardtype=RP vmtype=vq-vm\n";
// 0/RP1/CPU0 is listed twice with different addresses; the ssh cases expect the address of the
// first entry.
constexpr char kPlatdb[] =
    "Node             Type  State           Config  Boot phase   Address\n"
    "0/RP0/CPU0       RP    (ACTIVE)        NSHUT   FINAL Band   192.0.2.11\n"
    "0/RP1/CPU0       RP    (STANDBY)       NSHUT   FINAL Band   192.0.2.12\n"
    "0/RP1/CPU0       RP    (STANDBY)       NSHUT   FINAL Band   192.0.2.99\n";
// The job tool's answer for ifmgr gives job id 312 and pid 4711; in hexadecimal 4711 is 1267,
// which the "0x<pid>" case expects.
constexpr char kIfmgrJob[] =
    "Job Id: 312\nPID: 4711\nProcess name: ifmgr\n"
    "Executable path: /pkg/bin/ifmgr\n";
// This is the same head as the code's constant, kept as text so any change to the ssh options
// fails here.
constexpr char kSshHead[] =
    "/usr/bin/ssh -o UserKnownHostsFile=/dev/null -o StrictHostKeyChecking=no ";
// The timestamp as it appears in output file names; tz_ fixes the zone so it reads the same on
// every host.
constexpr char kStamp[] = "2024Jan02-150405";  // the fake clock's start, UTC

// Child lines as the recorder shows them.
constexpr char kSlotLine[] =
    "/sbin/ip netns exec vqnns  /pkg/bin/slot_xlate -i node0_RP0_CPU0";
// The job look-up passes the slot id 16, which the slot tool prints for node0_RP0_CPU0.
constexpr char kJobLine[] =
    "/sbin/ip netns exec vqnns  /pkg/sbin/jobinfo_dump -o -p ifmgr -n 16";
// This line has a single blank after the prefix, unlike the two lines above, whose tool text
// begins with a blank of its own.
constexpr char kPlatdbLine[] =
    "/sbin/ip netns exec vqnns /pkg/bin/platdb_dump -v";

using kt::Printed;

// The four searches of the shell-command test for `word`, none met.
Lines Finds(const std::string& word) {
  // Each search is recorded as its argv joined by blanks, in folder order; when no folder yields
  // an existing path, all four run.
  return {"find /usr/ -name " + word, "find /bin/ -name " + word,
          "find /sbin/ -name " + word, "find /pkg/bin/ -name " + word};
}

// Appends b to a copy of a, so a case's expected child list can be built from pieces.
Lines Join(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What CliAgentShell handed to the command runner.
struct RunCall {
  std::string host_type;
  std::string cmd;
  std::string out_file;
  std::string rack;
  std::string mode;
  // The request id from TqrsData, the only field of it that the checks compare.
  std::string identifier;
  // The defaulted comparison lets EXPECT_EQ compare whole calls, and the operator<< below prints
  // them when a check fails.
  bool operator==(const RunCall&) const = default;
};

std::ostream& operator<<(std::ostream& os, const RunCall& c) {
  return os << "{" << c.host_type << "|" << c.cmd << "|" << c.out_file << "|"
            << c.rack << "|" << c.mode << "|" << c.identifier << "}";
}

// A VQ route processor under a temporary root. Every child is answered by
// the recorder, and the command runner is replaced by a fake that records
// what it was given and answers `ran_`.
class CliAgentShellTest : public ::testing::Test {
 protected:
  // Each answer is keyed by a text that the child line contains. SetUp gives the defaults, and
  // several tests override the job tool's answer per case.
  void SetUp() override {
    // Starts every test from a bare PATH, so no value left by another test reaches the children.
    ResetAgentEnvForTest({{"PATH", "/usr/bin:/bin"}});
    root_.Write("/proc/cpuinfo", kCpuInfo);
    root_.Write("/proc/cmdline", kGorvitVq);
    root_.Write("/pkg/bin/platdb_dump", "");
    runner_->Answer("platdb_dump -v", Printed(kPlatdb));
    runner_->Answer("slot_xlate -i node0_RP0_CPU0", Printed("16\n"));
    runner_->Answer("jobinfo_dump -o -p ifmgr -n 16", Printed(kIfmgrJob));
    // By default the fake run succeeds, so only the tests that change ran_ see a failed run.
    ran_.RC = 1;
    ran_.Msg = "ran";
    // The fake records every argument first, then runs during_run_ so that files can appear as
    // they would during a real run, and only then returns ran_.
    internal::SetCommandRunForTest(
        [this](datastructs::OsTypeInfo os, const std::string& cmd,
               const std::string& out_file, const std::string& rack,
               const std::string& mode, datastructs::TqrsData tqrs) {
          calls_.push_back(
              {os.HostType, cmd, out_file, rack, mode, tqrs.Identifier});
          if (during_run_) during_run_();
          return ran_;
        });
  }
  // The seam is process-wide and the lambda holds this fixture, so it must be removed before the
  // fixture goes away.
  void TearDown() override { internal::SetCommandRunForTest(nullptr); }

  bool Exists(const std::string& path) const {
    std::error_code ec;
    // fs::exists sees the real disk, so the path is mapped under the fake root first.
    return fs::exists(root_.Path(path), ec);
  }

  // The defaults describe a plain command with no location, process or pid on the vq host type;
  // the mode and the request id are fixed so RunnerArguments can see them pass through.
  datastructs::CliAgentExecInfo Run(const std::string& cmd,
                                    const std::string& location = "",
                                    const std::string& process = "",
                                    int64_t pid = 0,
                                    const std::string& host_type = "vq") {
    datastructs::OsTypeInfo os;
    os.HostType = host_type;
    os.Platform = "gorvit";
    datastructs::TqrsData tqrs;
    tqrs.Identifier = "req-7";
    return CliAgentShell(os, "ondemand", process, pid, cmd, location, tqrs);
  }

  // The child runs of the pipeline and its look-ups: the find searches
  // and the tool lines run through bash. The namespace test and the system
  // facts' own runs are left out.
  Lines Children() const {
    // Only bash lines that name one of these tools are kept, which leaves out the namespace test
    // and the system facts' own runs.
    const char* tools[] = {"slot_xlate",   "jobinfo_dump", "platdb_dump",
                           "pidjid_xlate", "hostname",     "uname"};
    Lines out;
    for (const RunRequest& r : runner_->Requests()) {
      // find runs with an argument vector, so its words are joined back into one line for the
      // comparison.
      if (!r.argv.empty() && r.argv[0] == "find") {
        std::string line = r.argv[0];
        for (size_t i = 1; i < r.argv.size(); ++i) line += " " + r.argv[i];
        out.push_back(line);
        continue;
      }
      // A bash tool line comes as bash -c LINE, and argv[2] is the line itself.
      if (r.argv.size() != 3 || r.argv[0] != "bash") continue;
      for (const char* tool : tools) {
        if (r.argv[2].find(tool) != std::string::npos) {
          out.push_back(r.argv[2]);
          break;
        }
      }
    }
    return out;
  }

  kt::FakeRoot root_;
  // Declared mutable so that Children, a const method, can call through it.
  mutable kt::ScopedRecordingRunner runner_;
  kt::ScopedFakeClock clock_;
  // Fixes the zone, so the timestamp in the output file name does not depend on the host.
  kt::ScopedTimeZone tz_{"UTC"};
  datastructs::ExecData ran_;
  // Called by the fake runner in the middle of a call; the core tests use it to make files appear
  // during the run.
  std::function<void()> during_run_;
  // Holds one entry per runner call; an empty list means the pipeline stopped before the run.
  std::vector<RunCall> calls_;
};

// ---------------------------------------------------------------------------
// Placeholders, ssh step and shell-command test: the command that reaches
// the runner and every child run on the way.

TEST_F(CliAgentShellTest, ExpandedCommandReachesTheRunner) {
  struct Case {
    const char* name;
    std::string cmd;
    std::string location;
    std::string process;
    int64_t pid;
    std::string want;  // the expanded command
    Lines children;
  };
  // Two traces. Location 0_RP0_CPU0 becomes 0/RP0/CPU0 when each _ turns into /, and that text
  // replaces a <location> that has a blank before it. With -n <location> and a node-like location,
  // the slot tool answers 16, and 16 replaces both tokens. "all" has no digit, so no look-up runs
  // and "all" is put in as text.
  const Case cases[] = {
      {"plain router command", "show clock", "", "", 0, "show clock",
       Finds("show")},
      // <ssh>: no shell-command test, the inventory names the node.
      {"ssh to a known node",
       "show clock <ssh>",
       "0_RP1_CPU0",
       "",
       0,
       std::string(kSshHead) + "192.0.2.12 \"show clock \"",
       {kPlatdbLine}},
      {"ssh removes tokens, the location word and empty brackets",
       "show interfaces location <Location> < > Relocation <ssh>",
       "0_RP1_CPU0",
       "",
       0,
       std::string(kSshHead) + "192.0.2.12 \"show interfaces    Relocation \"",
       {kPlatdbLine}},
      // Only the whole word goes: inside a path or another word it stays.
      {"the location word at both ends and between any white space",
       "LOCATION show x/location relocation_marker location:1 "
       "location\tLocation <ssh>",
       "0_RP1_CPU0",
       "",
       0,
       std::string(kSshHead) +
           "192.0.2.12 \" show x/location relocation_marker location:1 \t \"",
       {kPlatdbLine}},
      {"the location word at the end",
       "<ssh>show controllers location",
       "0_RP1_CPU0",
       "",
       0,
       std::string(kSshHead) + "192.0.2.12 \"show controllers \"",
       {kPlatdbLine}},
      {"ssh removes the first location text only",
       "<SSH>show 0/RP1/CPU0 x 0/RP1/CPU0",
       "0_RP1_CPU0",
       "",
       0,
       std::string(kSshHead) + "192.0.2.12 \"show  x 0/RP1/CPU0\"",
       {kPlatdbLine}},
      {"ssh to an unknown node runs here, cleaned",
       "show interfaces location <location> <ssh>",
       "0_RP9_CPU0",
       "",
       0,
       "show interfaces   ",
       {kPlatdbLine}},
      {"ssh name match is exact",
       "show clock <ssh>",
       "0_rp1_cpu0",
       "",
       0,
       "show clock ",
       {kPlatdbLine}},
      // The show tech test of the ssh decision is case-sensitive.
      {"Show tech is no show tech here",
       "Show tech <ssh>",
       "0_RP1_CPU0",
       "",
       0,
       std::string(kSshHead) + "192.0.2.12 \"Show tech \"",
       {kPlatdbLine}},
      // Remote text goes to ssh as one quoted word; nothing runs here.
      {"hostile remote text",
       "show clock \"$(touch /tmp/x)\" `id` \\ <ssh>",
       "0_RP1_CPU0",
       "",
       0,
       std::string(kSshHead) +
           "192.0.2.12 \"show clock \\\"\\$(touch /tmp/x)\\\" \\`id\\` \\\\ "
           "\"",
       {kPlatdbLine}},
      // -n <location>: the slot id in every place, no shell-command test.
      {"slot id everywhere",
       "show controllers -n <location> detail <LOCATION>",
       "0_RP0_CPU0",
       "",
       0,
       "show controllers -n 16 detail 16",
       {kSlotLine}},
      {"no digit, no slot look-up",
       "show controllers -n <location> detail <location>",
       "all",
       "",
       0,
       "show controllers -n all detail all",
       {}},
      {"location placeholder", "show interfaces location <location>",
       "0_RP0_CPU0", "", 0, "show interfaces location 0/RP0/CPU0",
       Finds("show")},
      {"location text is data", "show interfaces <location>", "$1_${x}", "", 0,
       "show interfaces $1/${x}", Finds("show")},
      // <process>: replaced, then the look-up checks the process runs.
      {"process placeholder", "show processes <process>", "0_RP0_CPU0", "ifmgr",
       0, "show processes ifmgr", Join(Finds("show"), {kSlotLine, kJobLine})},
      {"process with a pid given: no look-up", "show processes <PROCESS>",
       "0_RP0_CPU0", "ifmgr", 77, "show processes ifmgr", Finds("show")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runner_->Clear();
    calls_.clear();
    const datastructs::CliAgentExecInfo info =
        Run(c.cmd, c.location, c.process, c.pid);
    // Streaming Msg shows the pipeline's reason when a case fails early.
    EXPECT_EQ(info.RC, 1) << info.Msg;
    // Exactly one call means the pipeline reached the runner once.
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].cmd, c.want);
    // The child list pins which look-ups ran; for example, the ssh cases read only the inventory
    // and never search with find.
    EXPECT_EQ(Children(), c.children);
  }
}

// Every case stops before the runner, with RC -1 and nothing of a run in the result. The child
// list shows how far the pipeline got.
TEST_F(CliAgentShellTest, FailuresBeforeTheRun) {
  struct Case {
    const char* name;
    std::string cmd;
    std::string location;
    std::string process;
    std::string host_type;
    std::string jobinfo;  // what the job tool prints for ifmgr
    std::string want_msg;
    Lines children;
  };
  // "punctuation only" has no word character. On the admin plane, 0_ADMIN0_CPU1 becomes
  // 0/ADMIN0/CPU1, then loses /CPU1 and then /ADMIN0, which leaves 0. The pid look-up runs only on
  // the exec plane, so an admin-plane process always fails. A show tech command keeps <ssh>, and
  // the file name rule then refuses it.
  const Case cases[] = {
      {"empty",
       "",
       "",
       "",
       "vq",
       kIfmgrJob,
       "Failed to collect logs - Empty command.",
       {}},
      {"punctuation only",
       "  -- !? <> ",
       "",
       "",
       "vq",
       kIfmgrJob,
       "Failed to collect logs - Empty command.",
       {}},
      {"empty on the admin plane",
       " ",
       "",
       "",
       "dorimane",
       kIfmgrJob,
       "Failed to collect logs - Empty command.",
       {}},
      // Other planes run nothing; the searches still come first.
      {"admin plane", "show clock", "", "", "sysadmin", kIfmgrJob,
       "Error during executing 'show clock': ", Finds("show")},
      {"no plane", "show clock", "", "", "host", kIfmgrJob,
       "Error during executing 'show clock': ", Finds("show")},
      {"admin plane reads no inventory for ssh",
       "show clock <ssh>",
       "0_RP1_CPU0",
       "",
       "dorimane",
       kIfmgrJob,
       "Error during executing 'show clock ': ",
       {}},
      {"admin plane location form", "show x <location>", "0_RP0_CPU0", "",
       "dorimane", kIfmgrJob,
       "Error during executing 'show x 0/RP0': ", Finds("show")},
      {"admin plane location form, admin VM", "show x <location>",
       "0_ADMIN0_CPU1", "", "dorimane", kIfmgrJob,
       "Error during executing 'show x 0': ", Finds("show")},
      {"admin plane process: no look-up", "show <process>", "0_RP0_CPU0",
       "ifmgr", "dorimane", kIfmgrJob, "Unable to find pid for ifmgr at 0/RP0",
       Finds("show")},
      {"process not running", "show <process>", "0_RP0_CPU0", "ifmgr", "vq", "",
       "Unable to find pid for ifmgr at 0/RP0/CPU0",
       Join(Finds("show"), {kSlotLine, kJobLine})},
      {"process pid 0", "show <process>", "0_RP0_CPU0", "ifmgr", "vq",
       "Job Id: 312\nPID: 0\n", "Unable to find pid for ifmgr at 0/RP0/CPU0",
       Join(Finds("show"), {kSlotLine, kJobLine})},
      // Whatever still holds "<" or ">" is refused by the file name rule.
      {"redirection", "show clock > /tmp/x", "", "", "vq", kIfmgrJob,
       "Error: invalid file name: 'show_clock_>_tmp_x'.", Finds("show")},
      {"location token without blank before it", "show x:<location>",
       "0_RP0_CPU0", "", "vq", kIfmgrJob,
       "Error: invalid file name: 'show_x<location>'.", Finds("show")},
      {"show tech keeps <ssh>", "show tech-support <ssh>", "0_RP1_CPU0", "",
       "vq", kIfmgrJob, "Error: invalid file name: 'show_tech-support_<ssh>'.",
       Finds("show")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runner_->Clear();
    calls_.clear();
    // Overrides the job tool's answer per case; an empty answer means the process is not running.
    runner_->Answer("jobinfo_dump -o -p ifmgr -n 16", Printed(c.jobinfo));
    const datastructs::CliAgentExecInfo info =
        Run(c.cmd, c.location, c.process, 0, c.host_type);
    EXPECT_EQ(info.RC, -1);
    EXPECT_EQ(info.Msg, c.want_msg);
    EXPECT_TRUE(info.LogFiles.empty());
    EXPECT_EQ(info.Cmd, "");
    // No runner call is made, because every failure here comes before the run.
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(Children(), c.children);
  }
}

// The empty-command check comes before the folder is made, so a refused request leaves the disk
// unchanged.
TEST_F(CliAgentShellTest, EmptyCommandLeavesTheLogFolderAlone) {
  Run("...");
  EXPECT_FALSE(Exists("/misc/disk1/norla_support"));
}

// The first run creates the log folder, and it must be a directory.
TEST_F(CliAgentShellTest, LogFolderIsCreated) {
  EXPECT_EQ(Run("show clock").RC, 1);
  struct stat st;
  ASSERT_EQ(StatPath("/misc/disk1/norla_support/", &st), PathState::kExists);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A plain file at /misc/disk1 makes MkdirAll fail, so the pipeline stops before any child run,
// even the find searches.
TEST_F(CliAgentShellTest, LogFolderThatCannotBeCreated) {
  root_.Write("/misc/disk1", "a file where the disk should be");
  const datastructs::CliAgentExecInfo info = Run("show clock");
  EXPECT_EQ(info.RC, -1);
  EXPECT_EQ(info.Msg,
            "Unable to create log folder '/misc/disk1/norla_support/'.");
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(runner_->Lines().empty());
}

// Everything the runner is given besides the command.
TEST_F(CliAgentShellTest, RunnerArguments) {
  EXPECT_EQ(Run("show clock").RC, 1);
  // The expected output path keeps the double slash that the name is built with, the command with
  // blanks as underscores, and the stamp; rack is empty because this is not a show logging
  // command.
  const RunCall want = {
      "vq",
      "show clock",
      std::string("/misc/disk1/norla_support//show_clock-") + kStamp + ".txt",
      "",
      "ondemand",
      "req-7"};
  EXPECT_EQ(calls_, std::vector<RunCall>{want});
}

// ---------------------------------------------------------------------------
// Shell-command test.

TEST(ShellCommandSearchTest, FindSearches) {
  struct Case {
    const char* name;
    std::string cmd;
    std::map<std::string, std::string> found;  // find argv -> its output
    Lines existing;
    bool want;
    // The expected find lines, in order; the search stops at the first folder that yields an
    // existing path.
    Lines searches;
  };
  // With two lines from /usr/, the joined text names no file, so the search goes on to /bin/.
  // "/usr/bin/ls\n\n" loses only one line feed and fails, while /pkg/bin/ls, printed without a
  // line feed, passes. A tab ends the first word, so "date" is searched.
  const Case cases[] = {
      {"found in the first folder",
       "ls -l /tmp",
       {{"find /usr/ -name ls", "/usr/bin/ls\n"}},
       {"/usr/bin/ls"},
       true,
       {"find /usr/ -name ls"}},
      {"several paths in a folder do not count",
       "  ls",
       {{"find /usr/ -name ls", "/usr/bin/ls\n/usr/share/ls\n"},
        {"find /bin/ -name ls", "/bin/ls\n"}},
       {"/usr/bin/ls", "/usr/share/ls", "/bin/ls"},
       true,
       {"find /usr/ -name ls", "find /bin/ -name ls"}},
      {"only the final line feed goes",
       "ls",
       {{"find /usr/ -name ls", "/usr/bin/ls\n\n"},
        {"find /pkg/bin/ -name ls", "/pkg/bin/ls"}},
       {"/usr/bin/ls", "/pkg/bin/ls"},
       true,
       Finds("ls")},
      {"a path that does not exist",
       "ls",
       {{"find /usr/ -name ls", "/usr/bin/ls\n"}},
       {},
       false,
       Finds("ls")},
      {"nothing found", "show clock", {}, {}, false, Finds("show")},
      {"tab ends the word", "\tdate\t-u", {}, {}, false, Finds("date")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh root and runner for each case, so the files and answers of one case cannot help
    // another.
    kt::FakeRoot root;
    kt::ScopedRecordingRunner runner;
    for (const auto& [key, out] : c.found) runner->Answer(key, Printed(out));
    for (const std::string& p : c.existing) {
      // Creates each listed path, parents first, so that PathExists accepts it.
      ASSERT_TRUE(MkdirAll(fs::path(p).parent_path().string(), 0755));
      ASSERT_TRUE(WriteFile(p, "", 0755));
    }
    EXPECT_EQ(internal::IsShellCommand(c.cmd), c.want);
    EXPECT_EQ(runner->Lines(), c.searches);
    // find itself, with an argument vector: no shell, no output file, and
    // a limit, so a hung search cannot hold every later request.
    for (const RunRequest& r : runner->Requests()) {
      EXPECT_EQ(r.argv.at(0), "find");
      EXPECT_TRUE(r.stdout_path.empty());
      EXPECT_EQ(r.timeout_seconds, 60);
    }
  }
}

// A word full of shell syntax must arrive unchanged as find's fourth argument. No answer is set,
// so all four folders are searched and the test fails.
TEST(ShellCommandSearchTest, RequestWordReachesFindAsOneArgument) {
  kt::ScopedRecordingRunner runner;
  const std::string word = "$(touch${IFS}/tmp/x);`id`|*";
  EXPECT_FALSE(internal::IsShellCommand(word + " rest"));
  const std::vector<RunRequest> requests = runner->Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].argv, (Lines{"find", "/usr/", "-name", word}));
  EXPECT_EQ(requests[3].argv, (Lines{"find", "/pkg/bin/", "-name", word}));
}

// A met test sends a plain command through the ssh step: it reads the
// inventory and loses the word location; the -n option skips the test.
TEST_F(CliAgentShellTest, MetShellCommandTestTakesTheSshStep) {
  // grep exists and find reports it, so the shell-command test is met.
  root_.Write("/usr/bin/grep", "");
  runner_->Answer("find /usr/ -name grep", Printed("/usr/bin/grep\n"));

  EXPECT_EQ(Run("grep location /tmp/a").RC, 1);
  ASSERT_EQ(calls_.size(), 1u);
  // Removing the word location leaves both blanks around it; no inventory node is named "", so the
  // command runs here.
  EXPECT_EQ(calls_[0].cmd, "grep  /tmp/a");
  EXPECT_EQ(Children(), (Lines{"find /usr/ -name grep", kPlatdbLine}));

  // A path that holds the word keeps it: the command acts on that file.
  runner_->Clear();
  calls_.clear();
  EXPECT_EQ(Run("grep -c x /misc/disk1/relocation_marker").RC, 1);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].cmd, "grep -c x /misc/disk1/relocation_marker");

  runner_->Clear();
  calls_.clear();
  // " -n " in the command skips the test, so the word stays and neither find nor the inventory
  // runs.
  EXPECT_EQ(Run("grep location -n x").RC, 1);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].cmd, "grep location -n x");
  EXPECT_EQ(Children(), Lines{});
}

// ---------------------------------------------------------------------------
// Pid and jid.

TEST(PlacePidJidTest, Table) {
  struct Case {
    const char* cmd;
    int64_t pid;
    int64_t jid;
    const char* want;
  };
  // 6699 is 1a2b in hexadecimal and 312 is 138. Both 0x and 0X count, and the digits stay lower
  // case. In "0x <pid>" the blank breaks the prefix, so the pid is decimal. A jid of 0 gives
  // "0x0".
  const Case cases[] = {
      {"show processes <pid>", 6699, 312, "show processes 6699"},
      {"show proc <PID> jid <Jid>", 6699, 312, "show proc 6699 jid 312"},
      {"dump 0x<pid> 0X<jid>", 6699, 312, "dump 0x1a2b 0X138"},
      {"dump 0x <pid>", 6699, 312, "dump 0x 6699"},
      {"a<pid><jid><pid>", 1, 2, "a121"},
      // Bare words and broken tokens stay.
      {"show pid 5 jid 7", 6699, 312, "show pid 5 jid 7"},
      {"show <pid <jid >pid>", 6699, 312, "show <pid <jid >pid>"},
      {"show <pi", 1, 2, "show <pi"},
      {"kill 0x<jid>", 1, 0, "kill 0x0"},
      {"", 1, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    EXPECT_EQ(internal::PlacePidJid(c.cmd, c.pid, c.jid), c.want);
  }
}

TEST_F(CliAgentShellTest, PidAndJidStep) {
  constexpr char kPidJid4711[] = "/pkg/bin/pidjid_xlate p2j 4711";
  struct Case {
    const char* name;
    std::string cmd;
    std::string location;
    std::string process;
    int64_t pid;
    std::string jobinfo;   // what the job tool prints for ifmgr
    std::string pidjid;    // what the pid-to-jid tool prints
    std::string want_cmd;  // expanded command, or
    std::string want_msg;  // the failure
    Lines children;
  };
  // The default look-up chain: four find searches for show, then the slot tool and the job tool.
  const Lines lookup = Join(Finds("show"), {kSlotLine, kJobLine});
  // With jid "313\r\n" from the tool, CR and LF are removed and 313 replaces the job look-up's
  // 312, while pid 4711 prints as 0x1267. "no such pid" parses to 0 and becomes the jid. "both
  // zero" fails with the command still unexpanded. "0/RP0/CPU0" already has slashes, so it passes
  // the node-name test.
  const Case cases[] = {
      {"pid from the look-up", "show processes <pid>", "0_RP0_CPU0", "ifmgr", 0,
       kIfmgrJob, "", "show processes 4711", "", lookup},
      {"jid from the tool, pid in hexadecimal", "show jobs <jid> 0x<pid>",
       "0_RP0_CPU0", "ifmgr", 0, kIfmgrJob, "313\r\n", "show jobs 313 0x1267",
       "", Join(lookup, {kPidJid4711})},
      {"pid given: no look-up", "show processes <Pid> <JID>", "0/RP0/CPU0",
       "ifmgr", 4711, kIfmgrJob, "9\n", "show processes 4711 9", "",
       Join(Finds("show"), {kPidJid4711})},
      {"tool prints no number", "show jobs <jid>", "0_RP0_CPU0", "ifmgr", 4711,
       kIfmgrJob, "no such pid\n", "show jobs 0", "",
       Join(Finds("show"), {kPidJid4711})},
      {"bare words stay", "show processes pid 5", "0_RP0_CPU0", "ifmgr", 0,
       kIfmgrJob, "", "show processes pid 5", "", lookup},
      {"no jid", "show processes <pid>", "0_RP0_CPU0", "ifmgr", 0,
       "PID: 4711\n", "", "", "Unable to find jid for ifmgr at 0/RP0/CPU0",
       lookup},
      {"no pid", "show processes <pid>", "0_RP0_CPU0", "ifmgr", 0,
       "Job Id: 312\n", "", "", "Unable to find pid for ifmgr at 0/RP0/CPU0",
       lookup},
      {"both zero", "show processes <pid>", "0_RP0_CPU0", "ifmgr", 0,
       "Job Id: 0\nPID: 0\n", "", "",
       "Unable to find valid pid|jid (cmd=show processes <pid>).", lookup},
      // The step needs a node name and a process; without them the token
      // stays and the file name rule refuses it.
      {"no node name", "show processes <pid>", "all", "ifmgr", 0, kIfmgrJob, "",
       "", "Error: invalid file name: 'show_processes_<pid>'.", Finds("show")},
      {"no process", "show processes <pid>", "0_RP0_CPU0", "", 0, kIfmgrJob, "",
       "", "Error: invalid file name: 'show_processes_<pid>'.", Finds("show")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runner_->Clear();
    calls_.clear();
    runner_->Answer("jobinfo_dump -o -p ifmgr -n 16", Printed(c.jobinfo));
    // Answers the pid-to-jid tool for every case, including those that never run it.
    runner_->Answer("pidjid_xlate", Printed(c.pidjid));
    const datastructs::CliAgentExecInfo info =
        Run(c.cmd, c.location, c.process, c.pid);
    // An empty want_msg marks a case that must reach the runner.
    if (c.want_msg.empty()) {
      EXPECT_EQ(info.RC, 1) << info.Msg;
      ASSERT_EQ(calls_.size(), 1u);
      EXPECT_EQ(calls_[0].cmd, c.want_cmd);
    } else {
      EXPECT_EQ(info.RC, -1);
      EXPECT_EQ(info.Msg, c.want_msg);
      EXPECT_TRUE(calls_.empty());
    }
    EXPECT_EQ(Children(), c.children);
  }
}

// The pid-to-jid tool runs through bash without the namespace prefix.
TEST_F(CliAgentShellTest, PidToJidToolLine) {
  runner_->Answer("pidjid_xlate", Printed("9\n"));
  Run("show jobs <jid>", "0_RP0_CPU0", "ifmgr", 4711);
  bool seen = false;
  for (const RunRequest& r : runner_->Requests()) {
    // Picks the bash run of the pid-to-jid tool out of all the requests.
    if (r.argv.size() == 3 && r.argv[2].find("pidjid") != std::string::npos) {
      // The line has no ip netns prefix, and the given pid goes in as decimal text.
      EXPECT_EQ(r.argv,
                (Lines{"bash", "-c", "/pkg/bin/pidjid_xlate p2j 4711"}));
      seen = true;
    }
  }
  EXPECT_TRUE(seen);
}

// ---------------------------------------------------------------------------
// Rack of a show logging command.

TEST_F(CliAgentShellTest, Rack) {
  struct Case {
    const char* name;
    std::string cmd;
    std::string location;
    bool hostname_tool;  // /pkg/bin/hostname exists
    std::string want_rack;
    Lines host_runs;  // host name tool runs
  };
  // The rack comes from the location when it has a word character. Otherwise it comes from the
  // host name: the hostname tool's output when that file exists, else uname -n. The tool's CR and
  // LF are removed first, so "node3_RP0_CPU0\r\n" is expected to give rack 3. The show logging
  // test ignores case and allows words in between.
  const Case cases[] = {
      {"from the location", "show logging", "1_RP0_CPU0", true, "1", {}},
      {"any show ... logging",
       "Show running logging",
       "2/RP0/CPU0",
       true,
       "2",
       {}},
      {"host name tool", "show logging", "", true, "3", {"/pkg/bin/hostname"}},
      {"uname without the tool", "show logging", "", false, "4", {"uname -n"}},
      {"not show logging", "show clock", "", true, "", {}},
  };
  // These answers serve every case; which one runs depends on whether the file exists.
  runner_->Answer("/pkg/bin/hostname", Printed("node3_RP0_CPU0\r\n"));
  runner_->Answer("uname -n", Printed("node4_RP0_CPU0\n"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runner_->Clear();
    calls_.clear();
    // The choice between the two host-name runs depends on PathExists, so each case sets the file
    // itself.
    if (c.hostname_tool) {
      root_.Write("/pkg/bin/hostname", "");
    } else {
      ASSERT_TRUE(RemovePath("/pkg/bin/hostname"));
    }
    EXPECT_EQ(Run(c.cmd, c.location).RC, 1);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].rack, c.want_rack);
    Lines host_runs;
    for (const std::string& line : Children()) {
      // Dropping the find lines leaves only the host-name runs.
      if (line.find("find ") != 0) host_runs.push_back(line);
    }
    EXPECT_EQ(host_runs, c.host_runs);
  }
}

// ---------------------------------------------------------------------------
// Core files of a core-dump command, and the outcome.

// A fake clock that runs `during_sleep` when the pipeline waits.
class HookedClock : public kt::FakeClock {
 public:
  // Records the sleep through the base clock first, then runs the hook, so a file written by the
  // hook lands after the first core listing and before the second.
  void SleepFor(std::chrono::nanoseconds d) override {
    kt::FakeClock::SleepFor(d);
    if (during_sleep) during_sleep();
  }
  std::function<void()> during_sleep;
};

class CliAgentShellCoreTest : public CliAgentShellTest {
 protected:
  void SetUp() override {
    CliAgentShellTest::SetUp();
    // Swaps in the hooked clock; TearDown clears it before the base fixture tears down.
    SetClockForTest(&hooked_);
    // A core that exists before the run must never be reported as new.
    root_.Write("/misc/disk1/core.old.ifmgr.gz", "old");
    // An existing file in the log folder, which runner lists can name so the check for existing
    // paths keeps it.
    root_.Write("/misc/disk1/norla_support/kept.txt", "kept");
    // The command leaves two cores; a third appears during the wait.
    during_run_ = [this] {
      // Each run leaves one ifmgr core and one bfd core, so the process filter has something to
      // drop.
      root_.Write("/misc/disk1/core.ifmgr.1.gz", "1");
      root_.Write("/misc/disk1/core.bfd.2.gz", "2");
    };
    hooked_.during_sleep = [this] {
      // This core appears only during the wait, so finding it proves the second listing happens
      // after the wait.
      root_.Write("/misc/disk1/ifmgr.3.core.txt", "3");
    };
  }
  void TearDown() override {
    SetClockForTest(nullptr);
    CliAgentShellTest::TearDown();
  }
  HookedClock hooked_;
};

TEST_F(CliAgentShellCoreTest, NewCoresAfterTheWait) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  struct Case {
    const char* name;
    std::string cmd;
    std::string process;
    Lines runner_logs;
    Lines want_logs;
    std::vector<nanoseconds> want_sleeps;
  };
  // An empty process makes the pattern "(?i)", which matches every path. "runner files after the
  // cores": core.bfd.2.gz is listed twice but reported once, and gone.txt does not exist and is
  // dropped. "dumpcore" alone has no white space after the word, so it is no core-dump command.
  const Case cases[] = {
      {"process filter, any case",
       "dumpcore ifmgr",
       "IFMGR",
       {},
       {"/misc/disk1/core.ifmgr.1.gz", "/misc/disk1/ifmgr.3.core.txt"},
       {seconds(15)}},
      {"no process: every new core",
       "  CoreGrab\tall",
       "",
       {},
       {"/misc/disk1/core.bfd.2.gz", "/misc/disk1/core.ifmgr.1.gz",
        "/misc/disk1/ifmgr.3.core.txt"},
       {seconds(15)}},
      // The runner's files follow the cores, each existing path once.
      {"runner files after the cores",
       "dumpcore bfd",
       "bfd",
       {"/misc/disk1/norla_support/kept.txt", "/misc/disk1/core.bfd.2.gz",
        "/misc/disk1/norla_support/gone.txt",
        "/misc/disk1/norla_support/kept.txt"},
       {"/misc/disk1/core.bfd.2.gz", "/misc/disk1/norla_support/kept.txt"},
       {seconds(15)}},
      // Not a core-dump command: no wait, the runner's list unchanged.
      {"core-dump word not at the start",
       "show dumpcore ifmgr",
       "",
       {"/misc/disk1/norla_support/gone.txt"},
       {"/misc/disk1/norla_support/gone.txt"},
       {}},
      {"no white space after the word",
       "dumpcore",
       "",
       {"/misc/disk1/norla_support/kept.txt"},
       {"/misc/disk1/norla_support/kept.txt"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* p :
         {"/misc/disk1/core.ifmgr.1.gz", "/misc/disk1/core.bfd.2.gz",
          "/misc/disk1/ifmgr.3.core.txt"}) {
      // Removes the previous case's cores; a path that is already gone counts as removed.
      ASSERT_TRUE(RemovePath(p) || !PathExists(p));
    }
    // A fresh clock per case, so Sleeps() holds this case's waits only.
    HookedClock fresh;
    fresh.during_sleep = hooked_.during_sleep;
    SetClockForTest(&fresh);
    ran_.LogFiles = c.runner_logs;
    const datastructs::CliAgentExecInfo info = Run(c.cmd, "", c.process);
    EXPECT_EQ(info.RC, 1) << info.Msg;
    EXPECT_EQ(info.LogFiles, c.want_logs);
    EXPECT_EQ(fresh.Sleeps(), c.want_sleeps);
    // Puts the fixture's clock back before fresh goes out of scope.
    SetClockForTest(&hooked_);
  }
}

// The runner keeps every output file; the pipeline drops it for a command
// that starts with a core-dump tool, whose core files it reports instead.
TEST_F(CliAgentShellCoreTest, OutputGoesForACoreDumpCommandOnly) {
  struct Case {
    std::string cmd;
    std::string process;
    bool kept;
    Lines cores;  // reported before the output file
  };
  const Case cases[] = {
      {"dumpcore ifmgr",
       "ifmgr",
       false,
       {"/misc/disk1/core.ifmgr.1.gz", "/misc/disk1/ifmgr.3.core.txt"}},
      {"show processes | include dumpcore", "", true, {}},
      {"run cat /misc/disk1/kel_dumpcore.log", "", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    for (const char* p :
         {"/misc/disk1/core.ifmgr.1.gz", "/misc/disk1/core.bfd.2.gz",
          "/misc/disk1/ifmgr.3.core.txt"}) {
      ASSERT_TRUE(RemovePath(p) || !PathExists(p));
    }
    calls_.clear();
    // The runner writes the output file and lists it, as it does.
    const std::function<void()> cores = during_run_;
    // Wraps the core hook to also write the output file named by the current call; the fake pushes
    // the call before running the hook, so calls_.back() is that call.
    during_run_ = [&] {
      cores();
      root_.Write(calls_.back().out_file, "output");
      ran_.LogFiles = {calls_.back().out_file};
    };
    const datastructs::CliAgentExecInfo info = Run(c.cmd, "", c.process);
    // Restores the plain core hook for the next case.
    during_run_ = cores;
    EXPECT_EQ(info.RC, 1) << info.Msg;
    ASSERT_EQ(calls_.size(), 1u);
    const std::string out = calls_[0].out_file;
    // A core-dump run with RC 1 loses its output file, while commands that only mention dumpcore
    // keep it.
    EXPECT_EQ(PathExists(out), c.kept);
    Lines want = c.cores;
    // The cores come first, then the runner's output file.
    if (c.kept) want.push_back(out);
    EXPECT_EQ(info.LogFiles, want);
  }
}

// A failing core-dump run still waits the 15 seconds for cores before returning the failure, and
// it reports no files.
TEST_F(CliAgentShellCoreTest, FailedRunStillWaits) {
  ran_.RC = 0;
  ran_.Msg = "ERROR: Unable to write to dumpcore file";
  ran_.LogFiles = {"/misc/disk1/norla_support/kept.txt"};
  const datastructs::CliAgentExecInfo info = Run("dumpcore ifmgr", "", "ifmgr");
  EXPECT_EQ(info.RC, -1);
  EXPECT_EQ(info.Msg,
            "Error during executing 'dumpcore ifmgr': ERROR: Unable to write "
            "to dumpcore file");
  EXPECT_TRUE(info.LogFiles.empty());
  EXPECT_EQ(hooked_.Sleeps(),
            std::vector<std::chrono::nanoseconds>{std::chrono::seconds(15)});
}

TEST(NewCoreFilesTest, Table) {
  struct Case {
    const char* name;
    Lines before;
    Lines after;
    std::string process;
    Lines want;
  };
  // An empty process gives the pattern "(?i)", which keeps every new path.
  const Case cases[] = {
      {"only new ones, in the second listing's order",
       {"/d/core.a.gz"},
       {"/d/core.a.gz", "/d/core.c.gz", "/d/core.b.gz"},
       "",
       {"/d/core.c.gz", "/d/core.b.gz"}},
      {"process anywhere in the path, any case",
       {},
       {"/d/core.IfMgr.1.gz", "/d/core.bfd.gz", "/ifmgr/core.x.gz"},
       "ifmgr",
       {"/d/core.IfMgr.1.gz", "/ifmgr/core.x.gz"}},
      {"a core that went away is not new", {"/d/core.a.gz"}, {}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(internal::NewCoreFiles(c.before, c.after, c.process), c.want);
  }
}

TEST_F(CliAgentShellTest, OutcomeOfTheRun) {
  ran_.RC = 1;
  ran_.Msg = "Showtech output is saved to /x.txt";
  ran_.Cmd = "run /pkg/bin/vq_cli \"show tech-support\"";
  ran_.LogFiles = {"/misc/disk1/norla_support/gone.txt"};
  ran_.ShowTechFilePath = "/harddisk://showtech/rt.tgz";
  ran_.ShowTechOutputFiles = {"/x.txt"};
  ran_.PidCmd = "4242::show tech-support";
  // AAA_user is set in the run's data but not copied, so the result shows it empty.
  ran_.AAA_user = "someone";
  const datastructs::CliAgentExecInfo ok = Run("show tech-support");
  EXPECT_EQ(ok.RC, 1);
  EXPECT_EQ(ok.Msg, ran_.Msg);
  EXPECT_EQ(ok.Cmd, ran_.Cmd);
  EXPECT_EQ(ok.LogFiles, ran_.LogFiles);  // unchanged, not checked
  EXPECT_EQ(ok.ShowTechFilePath, ran_.ShowTechFilePath);
  EXPECT_EQ(ok.ShowTechOutputFiles, ran_.ShowTechOutputFiles);
  EXPECT_EQ(ok.PidCmd, ran_.PidCmd);
  EXPECT_EQ(ok.AAA_user, "");

  // Any RC other than 1 is a failure, and nothing of the run is kept.
  for (int64_t rc : {0, -1, 2}) {
    SCOPED_TRACE(rc);
    ran_.RC = rc;
    ran_.Msg = "ERROR: Unable to execute 'x'\nERROR DETAILS: exit status 2";
    // The same runner outcome is reused, with only RC and Msg changed per case.
    const datastructs::CliAgentExecInfo bad = Run("show clock");
    EXPECT_EQ(bad.RC, -1);
    EXPECT_EQ(bad.Msg, "Error during executing 'show clock': " + ran_.Msg);
    EXPECT_TRUE(bad.LogFiles.empty());
    EXPECT_EQ(bad.Cmd, "");
    EXPECT_EQ(bad.ShowTechFilePath, "");
    EXPECT_TRUE(bad.ShowTechOutputFiles.empty());
    EXPECT_EQ(bad.PidCmd, "");
  }
}

}  // namespace
}  // namespace kellibrary
