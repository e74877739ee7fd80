// Runs request commands through DoVqShellCmdVerify for real on the
// simulated VQ node (vq-rp0, outside the router's namespace): the real
// runner, bash, nohup, the namespace prefix, and the stand-ins of the CLI
// runner, the admin relay, the back-end tools and the core dump tools.
// Checks the output files, the dumpcore log and core files, what each
// stand-in was given and the environment it saw (journal), and that
// request text in CLI commands runs nothing. Run inside the sandbox:
//
//   tests/simnode/simnode -- build/tests/e2e/command_runner_e2e_test
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/exec/command_runner.h"
#include "kellibrary/exec/lookups.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/netns.h"
#include "kellibrary/facts/patterns.h"
#include "kellibrary/facts/sysfacts.h"
#include "tests/simnode/on_node.h"

namespace {

using simnode::Behind;
using simnode::Call;
using simnode::Calls;
using simnode::JournalEntry;
using simnode::ReadText;
using Args = std::vector<std::string>;
using Env = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;
using SteadyClock = std::chrono::steady_clock;

constexpr char kLogDir[] = "/misc/disk1/norla_support";
constexpr char kCli[] = "/pkg/bin/vq_cli";
constexpr char kRelay[] = "/pkg/sbin/admin-relay-vq_run_cmd";
constexpr char kCanary[] = "/tmp/kel_runner_canary";
constexpr char kToolPath[] =
    "/pkg/sbin/:/pkg/bin/:/bin/:/sbin:/usr/bin:/usr/sbin:/usr/local/bin/";
const std::string F = kellibrary::kFixedLibraryPath;

std::string BaseName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

// The output file path as the pipeline hands it over (doubled slash).
std::string OutArg(const std::string& name) {
  return std::string(kLogDir) + "//" + name + "-2024Jan02-150405.txt";
}
std::string OutPath(const std::string& name) {
  return std::string(kLogDir) + "/" + name + "-2024Jan02-150405.txt";
}

class RunnerOnNode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(simnode::InsideNode());
    // The agent starts from the sandbox's own environment.
    simnode::ResetAgentEnvFromSandbox();
    ASSERT_TRUE(kellibrary::MkdirAll(kLogDir, 0755));
    os_ = kellibrary::GetOsType();
    ASSERT_EQ(os_.HostType, "vq");
    unlink(kCanary);
    before_ = simnode::ReadJournal().size();
  }

  datastructs::ExecData Run(const std::string& cmd, const std::string& out,
                            bool async = false, const std::string& user = "",
                            const std::string& rack = "") {
    datastructs::TqrsData tqrs;
    tqrs.DoAsync = async;
    tqrs.AAA_user = user;
    return kellibrary::DoVqShellCmdVerify(os_, cmd, out, rack, "ondemand",
                                          tqrs);
  }

  // Journal entries since `before_` of the given tools, and the namespace
  // runs that started them, without the namespace tests.
  std::vector<JournalEntry> Entries(const std::set<std::string>& tools) const {
    return simnode::WithNamespaceRuns(simnode::JournalSince(before_), tools);
  }

  datastructs::OsTypeInfo os_;
  size_t before_ = 0;
};

// Router CLI text reaches the runner as one argument, exactly as written
// between the runner form's quotes; the stand-in echoes what it got.
TEST_F(RunnerOnNode, RouterCliCommand) {
  struct Case {
    const char* name;
    std::string cmd;
    std::string received;  // the runner's one argument
  };
  const std::string hostile = std::string("show x $(touch ") + kCanary +
                              ") `touch " + kCanary + "` \"; touch " + kCanary +
                              "; echo \\";
  const Case cases[] = {
      {"ordinary", "show interfaces brief", "show interfaces brief"},
      {"quoted", "'show running-config'", "\"show running-config\""},
      {"hostile", hostile, hostile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    before_ = simnode::ReadJournal().size();
    const datastructs::ExecData got =
        Run(c.cmd, OutArg(std::string("router_") + c.name), false, "alice");
    const std::string out = OutPath(std::string("router_") + c.name);
    EXPECT_EQ(got.RC, 1) << got.Msg;
    EXPECT_EQ(got.LogFiles, Lines{out});
    EXPECT_EQ(ReadText(out), c.received + "\n");
    EXPECT_NE(access(kCanary, F_OK), 0) << "the request text ran";

    const std::vector<JournalEntry> entries = Entries({kCli});
    EXPECT_EQ(Calls(entries), Behind(kCli, {c.received}));
    const Env env = {{"LD_LIBRARY_PATH", F + ":" + F},
                     {"PATH", kToolPath},
                     {"AAA_USER", "alice"},
                     {"aaa_user", "alice"}};
    for (const JournalEntry& e : entries) EXPECT_EQ(e.env, env) << e.tool;
  }
}

// The node knows no admin user: the rights check fails, the warning goes
// to syslog, and the command runs all the same, as the request's user.
TEST_F(RunnerOnNode, AdminCliCommand) {
  const std::string text = std::string("show x `touch ") + kCanary +
                           "` $(touch " + kCanary + ") \"quoted\" end";
  const datastructs::ExecData got =
      Run("admin " + text, OutArg("admin_show_x"), false, "alice");
  EXPECT_EQ(got.RC, 1) << got.Msg;
  // The relay drops its "| nomore" and echoes the rest.
  EXPECT_EQ(ReadText(OutPath("admin_show_x")), text + "\n");
  EXPECT_NE(access(kCanary, F_OK), 0) << "the request text ran";

  EXPECT_EQ(
      Calls(Entries({"/pkg/bin/usertask_dump", "/pkg/bin/logger", kRelay})),
      ([&] {
        std::vector<Call> want = Behind("/pkg/bin/usertask_dump", {"a"});
        for (const Call& c :
             Behind("/pkg/bin/logger",
                    {"-s", "warning",
                     "KEL TQRS error: AAA USER alice doesn't have admin "
                     "privilege, Admin CLI cannot be executed."})) {
          want.push_back(c);
        }
        for (const Call& c :
             Behind(kRelay, {text + " | nomore ", "-no_vty_present"})) {
          want.push_back(c);
        }
        return want;
      }()));
  const std::vector<JournalEntry> relay = Entries({kRelay});
  ASSERT_EQ(relay.size(), 2u);
  EXPECT_EQ(relay.back().env, (Env{{"LD_LIBRARY_PATH", F + ":" + F},
                                   {"PATH", kToolPath},
                                   {"AAA_USER", "alice"},
                                   {"aaa_user", "alice"}}));
}

// A shell command of a request that sets do_async takes the background
// form; its job writes the output file, and the run waits for it.
TEST_F(RunnerOnNode, ShellCommandWithDoAsync) {
  const std::string input = std::string(kLogDir) + "/e2e-input.txt";
  ASSERT_TRUE(kellibrary::WriteFile(input, "line one\nline two\n", 0644));
  const datastructs::ExecData got =
      Run("run cat " + input, OutArg("cat_input"), true);
  const std::string out = OutPath("cat_input");
  EXPECT_EQ(got.RC, 1) << got.Msg;
  EXPECT_EQ(got.Cmd, "run /sbin/ip netns exec vqnns  nohup cat " + input +
                         " > " + out + " & ");
  EXPECT_EQ(ReadText(out), "line one\nline two\n");
  EXPECT_EQ(got.LogFiles, Lines{out});
  EXPECT_TRUE(
      kellibrary::MatchString("^[1-9][0-9]*::cat " + input + "$", got.PidCmd))
      << got.PidCmd;

  std::vector<JournalEntry> ip;
  for (const JournalEntry& e : Entries({"nohup"})) ip.push_back(e);
  ASSERT_EQ(ip.size(), 1u);
  EXPECT_EQ(ip[0].args,
            (Args{"netns", "exec", "vqnns", "nohup", "cat", input}));
  EXPECT_EQ(ip[0].env, (Env{{"LD_LIBRARY_PATH", F + ":" + F},
                            {"PATH", kToolPath},
                            {"AAA_USER", "root"},
                            {"aaa_user", "root"}}));
}

TEST_F(RunnerOnNode, ShowVersionGetsTheVersionText) {
  const std::string version = ReadText("/etc/show_version.txt");
  ASSERT_FALSE(version.empty());
  const auto start = SteadyClock::now();
  const datastructs::ExecData got = Run("show version", OutArg("show_version"));
  EXPECT_GE(SteadyClock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(got.RC, 1) << got.Msg;
  EXPECT_EQ(ReadText(OutPath("show_version")),
            version + "===content of /etc/show_version.txt===\n" + version);
  EXPECT_EQ(Calls(Entries({kCli})), Behind(kCli, {"show version"}));
}

TEST_F(RunnerOnNode, DumpcoreCommands) {
  struct Case {
    const char* cmd;
    Call call;
    const char* core;  // pattern of the new core file
  };
  const Case cases[] = {
      {"run dumpcore running ifmgr",
       {"/pkg/bin/dumpcore", {"running", "ifmgr"}},
       "^/misc/disk1/core\\.ifmgr\\.\\d{8}-\\d{6}\\.gz$"},
      {"run coregrab -p bfd",
       {"/pkg/bin/coregrab", {"-p", "bfd"}},
       "^/misc/disk1/bfd\\.core\\.txt$"},
  };
  const std::string log = std::string(kLogDir) + "/kel_dumpcore.log";
  kellibrary::RemovePath(log);
  Lines logged;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    before_ = simnode::ReadJournal().size();
    const std::vector<std::string> cores_before =
        kellibrary::GetLocalCoreFiles();
    const datastructs::ExecData got = Run(c.cmd, OutArg("dumpcore"));
    EXPECT_EQ(got.RC, 1) << got.Msg;
    // The runner keeps the output; the pipeline drops it for a command
    // that starts with the tool.
    EXPECT_EQ(got.LogFiles, std::vector<std::string>{OutPath("dumpcore")});
    EXPECT_TRUE(kellibrary::PathExists(OutPath("dumpcore")));

    std::vector<std::string> fresh;
    const std::set<std::string> old(cores_before.begin(), cores_before.end());
    for (const std::string& path : kellibrary::GetLocalCoreFiles()) {
      if (old.count(path) == 0) fresh.push_back(path);
    }
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_TRUE(kellibrary::MatchString(c.core, fresh[0])) << fresh[0];

    const std::string line = "/sbin/ip netns exec vqnns " +
                             std::string(c.cmd).substr(sizeof("run ") - 1);
    logged.push_back(line);
    const Lines log_lines = kellibrary::SplitRegex("\n", ReadText(log));
    ASSERT_EQ(log_lines.size(), logged.size() + 1);  // ends with a line feed
    for (size_t i = 0; i < logged.size(); ++i) {
      EXPECT_TRUE(kellibrary::MatchString(
          "^[A-Z][a-z]{2} [A-Z][a-z]{2} \\d{2} \\d{2}:\\d{2}:\\d{2} \\d{4} "
          "command executed: " +
              logged[i] + "\\.$",
          log_lines[i]))
          << log_lines[i];
    }
    // The line names the tool; PATH finds it.
    EXPECT_EQ(Calls(Entries({c.call.tool})),
              Behind(c.call.tool, c.call.args, BaseName(c.call.tool)));
  }
}

TEST_F(RunnerOnNode, BackEndTools) {
  struct Case {
    const char* cmd;
    const char* rack;
    Call call;
    Lines has;      // lines the output file holds
    Lines has_not;  // lines it must not hold
  };
  const std::string rp0 =
      "RP/0/RP0/CPU0:Jan  2 15:00:01.118 UTC: ifmgr[312]: "
      "%PKT_INFRA-LINK-3-UPDOWN : Interface GigabitEthernet0/RP0/CPU0/1, "
      "changed state to Up";
  const std::string rack1 =
      "LC/1/0/CPU0:Jan  2 15:00:03.020 UTC: ifmgr[312]: "
      "%PKT_INFRA-LINK-3-UPDOWN : Interface GigabitEthernet1/0/0/1, changed "
      "state to Down";
  const Case cases[] = {
      {"show logging | include BGP",
       "0",
       {"/pkg/bin/logbuf_dump", {"-N", "0x7d0"}},
       {rp0},
       {rack1}},
      {"show logging",
       "",
       {"/pkg/bin/logbuf_dump", {"-N", "0x7d0"}},
       {rp0, rack1},
       {}},
      {"pkgctl show install active",
       "",
       {"/pkg/bin/pkgctl", {"show", "install", "active"}},
       {"  Active Packages: 3", "    vq-base-7.11.1"},
       {}},
      {"verinfo_dump -a",
       "",
       {"/pkg/bin/verinfo_dump", {"-a"}},
       {"Image version: 7.11.1", "===content of /etc/show_version.txt==="},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    before_ = simnode::ReadJournal().size();
    const datastructs::ExecData got =
        Run(c.cmd, OutArg("backend"), false, "", c.rack);
    EXPECT_EQ(got.RC, 1) << got.Msg;
    const Lines lines =
        kellibrary::SplitRegex("\n", ReadText(OutPath("backend")));
    const std::set<std::string> held(lines.begin(), lines.end());
    for (const std::string& l : c.has) EXPECT_EQ(held.count(l), 1u) << l;
    for (const std::string& l : c.has_not) EXPECT_EQ(held.count(l), 0u) << l;
    // Back-end tools run without the CLI runner.
    EXPECT_EQ(Calls(Entries({c.call.tool, kCli})),
              Behind(c.call.tool, c.call.args, BaseName(c.call.tool)));
  }
}

TEST_F(RunnerOnNode, RemovalIsRefused) {
  const std::string keep = std::string(kLogDir) + "/keep.txt";
  ASSERT_TRUE(kellibrary::WriteFile(keep, "keep\n", 0644));
  const datastructs::ExecData got =
      Run("run rm -rf " + std::string(kLogDir), OutArg("rm"), true);
  EXPECT_EQ(got.RC, 0);
  EXPECT_EQ(got.Msg, "Error: rm -rf " + std::string(kLogDir) + " not allowed");
  EXPECT_EQ(ReadText(keep), "keep\n");
  EXPECT_EQ(simnode::ReadJournal().size(), before_);
}

}  // namespace
