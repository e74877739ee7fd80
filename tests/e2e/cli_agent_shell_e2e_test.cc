// Request commands through CliAgentShell for real on the simulated VQ route
// processor: the placeholders, the command runner, the show tech launch,
// bash, the namespace prefix and the router's stand-ins. Each scenario is
// checked in the files it leaves and, through the journal, in what each
// stand-in was given and the environment it saw.
//
//   tests/simnode/simnode -- build/tests/e2e/cli_agent_shell_e2e_test
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/exec/cli_agent_shell.h"
#include "kellibrary/facts/clock.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/netns.h"
#include "kellibrary/facts/patterns.h"
#include "kellibrary/facts/process_runner.h"
#include "kellibrary/facts/sysfacts.h"
#include "tests/simnode/on_node.h"

namespace {

using simnode::JournalEntry;
using simnode::ReadText;
using Args = std::vector<std::string>;
using Env = std::map<std::string, std::string>;
using Steady = std::chrono::steady_clock;

constexpr char kPrefix[] = "/sbin/ip netns exec vqnns ";
constexpr char kVqCli[] = "/pkg/bin/vq_cli";
constexpr char kRelay[] = "/pkg/sbin/admin-relay-vq_run_cmd";
constexpr char kLogFolder[] = "/misc/disk1/norla_support/";
constexpr char kToolPath[] =
    "/pkg/sbin/:/pkg/bin/:/bin/:/sbin:/usr/bin:/usr/sbin:/usr/local/bin/";
constexpr char kStamp[] = R"(\d{4}[A-Z][a-z]{2}\d{2}-\d{6})";
constexpr char kSshHead[] =
    "/usr/bin/ssh -o UserKnownHostsFile=/dev/null -o StrictHostKeyChecking=no ";

// What a router CLI command's stand-in saw: the runner's environment, with
// the fixed library path put in front once more by the namespace call.
Env CliEnv() {
  const std::string fixed = kellibrary::kFixedLibraryPath;
  return {{"AAA_USER", "root"},
          {"aaa_user", "root"},
          {"PATH", kToolPath},
          {"LD_LIBRARY_PATH", fixed + ":" + fixed}};
}

class CliAgentShellOnNode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(simnode::InsideNode());
    os_ = kellibrary::GetOsType();
    ASSERT_EQ(os_.HostType, "vq");
    mark_ = simnode::ReadJournal().size();
  }

  datastructs::CliAgentExecInfo Run(const std::string& cmd,
                                    const std::string& location = "",
                                    const std::string& process = "",
                                    bool async = false) {
    datastructs::TqrsData tqrs;
    tqrs.DoAsync = async;
    mark_ = simnode::ReadJournal().size();
    return kellibrary::CliAgentShell(os_, "ondemand", process, 0, cmd, location,
                                     tqrs);
  }

  // The journal entries of `tool` since the last Run.
  std::vector<JournalEntry> Calls(const std::string& tool) const {
    return simnode::OfTool(simnode::JournalSince(mark_), tool);
  }

  // The single output file of a successful run, named after `body`.
  std::string OutputFile(const datastructs::CliAgentExecInfo& info,
                         const std::string& body) const {
    EXPECT_EQ(info.LogFiles.size(), 1u);
    if (info.LogFiles.size() != 1) return "";
    const std::string path = info.LogFiles[0];
    EXPECT_TRUE(kellibrary::MatchString(
        std::string("^") + kLogFolder + body + "-" + kStamp + R"(\.txt$)",
        path))
        << path;
    return path;
  }

  datastructs::OsTypeInfo os_;
  size_t mark_ = 0;
};

TEST_F(CliAgentShellOnNode, RouterCliCommand) {
  const datastructs::CliAgentExecInfo info = Run("show platform");
  ASSERT_EQ(info.RC, 1) << info.Msg;
  const std::string out = OutputFile(info, "show_platform");
  const std::string line = std::string(kPrefix) + kVqCli + " \"show platform\"";
  EXPECT_EQ(info.Cmd, "run " + line);
  EXPECT_EQ(info.Msg, "Output of '" + line + "' is saved to " + out + "'");
  EXPECT_EQ(info.PidCmd, "");

  const std::vector<JournalEntry> cli = Calls(kVqCli);
  ASSERT_EQ(cli.size(), 1u);
  EXPECT_EQ(cli[0].args, Args{"show platform"});
  EXPECT_EQ(cli[0].env, CliEnv());
  // The file holds what the runner printed, nothing more.
  EXPECT_EQ(ReadText(out),
            kellibrary::RunBash("/pkg/bin/vq_cli 'show platform'").out);
}

TEST_F(CliAgentShellOnNode, AdminCliCommand) {
  const datastructs::CliAgentExecInfo info = Run("admin show platform");
  ASSERT_EQ(info.RC, 1) << info.Msg;
  const std::string out = OutputFile(info, "admin_show_platform");
  const std::string line = std::string(kPrefix) + kRelay +
                           " \"show platform | nomore \" -no_vty_present";
  EXPECT_EQ(info.Cmd, "run " + line);

  const std::vector<JournalEntry> relay = Calls(kRelay);
  ASSERT_EQ(relay.size(), 1u);
  EXPECT_EQ(relay[0].args,
            (Args{"show platform | nomore ", "-no_vty_present"}));
  EXPECT_EQ(relay[0].env.at("AAA_USER"), "root");
  EXPECT_EQ(relay[0].env.at("aaa_user"), "root");
  EXPECT_NE(ReadText(out), "");
  // Without a user in the request the runner warns before it asks for the
  // rights of root, which this node does not grant.
  std::vector<std::string> messages;
  for (const JournalEntry& e : Calls("/pkg/bin/logger")) {
    if (!e.args.empty()) messages.push_back(e.args.back());
  }
  EXPECT_EQ(messages,
            (Args{"KEL TQRS warning: no AAA USER provided. Admin CLI execuion "
                  "may fail.",
                  "KEL TQRS error: AAA USER root doesn't have admin privilege, "
                  "Admin CLI cannot be executed."}));
}

TEST_F(CliAgentShellOnNode, ShellCommandInTheBackground) {
  const datastructs::CliAgentExecInfo info =
      Run("run hostname -n", "", "", /*async=*/true);
  ASSERT_EQ(info.RC, 1) << info.Msg;
  const std::string out = OutputFile(info, "run_hostname_n");
  EXPECT_EQ(info.Cmd, "run " + std::string(kPrefix) + " nohup hostname -n > " +
                          out + " & ");
  EXPECT_TRUE(kellibrary::MatchString(R"(^\d+::hostname -n$)", info.PidCmd))
      << info.PidCmd;
  // The job wrote the file through its own redirection and had ended when
  // the call returned.
  EXPECT_EQ(ReadText(out), "node0_RP0_CPU0\n");
  const std::vector<JournalEntry> host = Calls("/pkg/bin/hostname");
  ASSERT_EQ(host.size(), 1u);
  EXPECT_EQ(host[0].args, Args{"-n"});
  EXPECT_EQ(host[0].env.at("PATH"), kToolPath);
}

TEST_F(CliAgentShellOnNode, ShowVersionGetsTheVersionText) {
  const Steady::time_point t0 = Steady::now();
  const datastructs::CliAgentExecInfo info = Run("show version");
  EXPECT_GE(Steady::now() - t0, std::chrono::seconds(2));
  ASSERT_EQ(info.RC, 1) << info.Msg;
  const std::string out = OutputFile(info, "show_version");
  const std::string version = ReadText("/etc/show_version.txt");
  EXPECT_EQ(ReadText(out),
            version + "===content of /etc/show_version.txt===\n" + version);
  ASSERT_EQ(Calls(kVqCli).size(), 1u);
  EXPECT_EQ(Calls(kVqCli)[0].args, Args{"show version"});
}

TEST_F(CliAgentShellOnNode, ShowTechCaptureFileAppears) {
  const std::string cmd =
      "show tech-support routing file harddisk:/showtech/rt.tgz";
  const datastructs::CliAgentExecInfo info = Run(cmd);
  ASSERT_EQ(info.RC, 1) << info.Msg;
  ASSERT_EQ(info.ShowTechOutputFiles.size(), 1u);
  const std::string capture = info.ShowTechOutputFiles[0];
  EXPECT_TRUE(kellibrary::MatchString(
      std::string("^") + kLogFolder +
          "showtech//ondemand-routing_file_harddisk_showtech_rt.tgz-"
          "showtech_output-" +
          kStamp + R"(\.txt$)",
      capture))
      << capture;
  EXPECT_EQ(info.Msg, "Showtech output is saved to " + capture);
  EXPECT_EQ(info.ShowTechFilePath, "/harddisk://showtech/rt.tgz");
  EXPECT_TRUE(kellibrary::MatchString("^\\d+::" + cmd + "$", info.PidCmd))
      << info.PidCmd;
  EXPECT_TRUE(info.LogFiles.empty());  // a show tech has no output file
  EXPECT_TRUE(kellibrary::PathExists(capture));

  // The show tech goes on in the background; its last line ends it.
  std::string text;
  for (int i = 0; i < 100; ++i) {
    text = ReadText(capture);
    if (text.find("++ Show tech end time") != std::string::npos) break;
    kellibrary::SleepFor(std::chrono::milliseconds(100));
  }
  EXPECT_NE(text.find("Show tech output available at 0/RP0/CPU0 : "
                      "/harddisk:/showtech/rt.tgz"),
            std::string::npos)
      << text;
  EXPECT_TRUE(kellibrary::PathExists("/misc/disk1/showtech/rt.tgz"));
  const std::vector<JournalEntry> cli = Calls(kVqCli);
  ASSERT_EQ(cli.size(), 1u);
  EXPECT_EQ(cli[0].args, Args{cmd});
}

// The one scenario that waits its 15 s for real. The router writes a core
// some time after the CLI command returns; a thread plays that part here,
// 3 s into the wait, for the process and for another one.
TEST_F(CliAgentShellOnNode, DumpcoreReportsItsCoreFiles) {
  const std::string old_core = "/misc/disk1/core.ifmgr.old.gz";
  const std::string late_core = "/misc/disk1/core.ifmgr.4711.late.gz";
  const std::string other_core = "/misc/disk1/core.bfd.2231.late.gz";
  ASSERT_TRUE(kellibrary::WriteFile(old_core, "", 0644));
  std::thread router([&] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    kellibrary::WriteFile(late_core, "core", 0644);
    kellibrary::WriteFile(other_core, "core", 0644);
  });
  const Steady::time_point t0 = Steady::now();
  const datastructs::CliAgentExecInfo info = Run("dumpcore ifmgr", "", "ifmgr");
  const Steady::duration took = Steady::now() - t0;
  router.join();
  EXPECT_GE(took, std::chrono::seconds(15));
  ASSERT_EQ(info.RC, 1) << info.Msg;

  // New cores of the process only, each once; the runner's output file
  // is gone, so nothing else.
  EXPECT_NE(std::find(info.LogFiles.begin(), info.LogFiles.end(), late_core),
            info.LogFiles.end());
  for (const std::string& core : info.LogFiles) {
    EXPECT_TRUE(
        kellibrary::MatchString(R"(^/misc/disk1/[^/]*ifmgr[^/]*$)", core))
        << core;
    EXPECT_NE(core, old_core);
    EXPECT_EQ(std::count(info.LogFiles.begin(), info.LogFiles.end(), core), 1);
  }

  // The command reached the router CLI; the runner logged it and the
  // pipeline removed its output file.
  const std::string line =
      std::string(kPrefix) + kVqCli + " \"dumpcore ifmgr\"";
  EXPECT_EQ(info.Cmd, "run " + line);
  const std::vector<JournalEntry> cli = Calls(kVqCli);
  ASSERT_EQ(cli.size(), 1u);
  EXPECT_EQ(cli[0].args, Args{"dumpcore ifmgr"});
  const std::string log =
      ReadText(std::string(kLogFolder) + "kel_dumpcore.log");
  const std::string entry = " command executed: " + line + ".\n";
  EXPECT_TRUE(log.size() >= entry.size() &&
              log.compare(log.size() - entry.size(), entry.size(), entry) == 0)
      << log;
  std::vector<std::string> left;
  kellibrary::ListDir(kLogFolder, &left);
  for (const std::string& name : left) {
    EXPECT_EQ(name.find("dumpcore_ifmgr"), std::string::npos) << name;
  }
}

// Request text reaches the router's tools as text: nothing in it runs on
// this node, whichever placeholder carried it.
TEST_F(CliAgentShellOnNode, HostileRequestTextRunsNothingHere) {
  struct Case {
    const char* name;
    std::string cmd;
    std::string location;
    std::string cli_arg;  // what the router CLI runner receives
  };
  const Case cases[] = {
      {"in the command",
       "show clock \"$(touch /tmp/kelcanary1)\" `touch /tmp/kelcanary1`", "",
       "show clock \"$(touch /tmp/kelcanary1)\" `touch /tmp/kelcanary1`"},
      {"in the location of an ssh command", "show clock <ssh>",
       "0_RP9_CPU0$(touch /tmp/kelcanary2)", "show clock "},
      {"in the remote command", "show clock \"$(touch /tmp/kelcanary3)\" <ssh>",
       "0_RP1_CPU0",
       std::string(kSshHead) +
           "192.0.2.12 \"show clock \\\"\\$(touch /tmp/kelcanary3)\\\" \""},
      {"through the location placeholder", "show interfaces <location>",
       "$(touch /tmp/kelcanary4)", "show interfaces $(touch /tmp/kelcanary4)"},
      {"as the first word", "`touch${IFS}/tmp/kelcanary5`;x clock", "",
       "`touch${IFS}/tmp/kelcanary5`;x clock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const datastructs::CliAgentExecInfo info = Run(c.cmd, c.location);
    EXPECT_EQ(info.RC, 1) << info.Msg;
    const std::vector<JournalEntry> cli = Calls(kVqCli);
    ASSERT_EQ(cli.size(), 1u);
    EXPECT_EQ(cli[0].args, Args{c.cli_arg});
    EXPECT_TRUE(Calls("/usr/bin/ssh").empty());
  }
  for (int i = 1; i <= 5; ++i) {
    const std::string canary = "/tmp/kelcanary" + std::to_string(i);
    EXPECT_FALSE(kellibrary::PathExists(canary)) << canary;
  }
}

// The ssh step reads the node inventory and names the peer's address.
TEST_F(CliAgentShellOnNode, SshToAnotherNode) {
  const datastructs::CliAgentExecInfo info =
      Run("show interfaces location <location> <ssh>", "0_RP1_CPU0");
  ASSERT_EQ(info.RC, 1) << info.Msg;
  OutputFile(info, "show_interfaces");
  const std::vector<JournalEntry> inventory = Calls("/pkg/bin/platdb_dump");
  ASSERT_EQ(inventory.size(), 1u);
  EXPECT_EQ(inventory[0].args, Args{"-v"});
  const std::vector<JournalEntry> cli = Calls(kVqCli);
  ASSERT_EQ(cli.size(), 1u);
  EXPECT_EQ(cli[0].args,
            Args{std::string(kSshHead) + "192.0.2.12 \"show interfaces   \""});
}

// ---------------------------------------------------------------------------
// A node without the router CLI runner runs the ssh line through bash
// itself: the remote command reaches ssh as one argument, and nothing in it
// runs here.

class CliAgentShellWithoutCli : public CliAgentShellOnNode {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kellibrary::PathExists(kVqCli))
        << "run on the vq-rp0-no-cli profile (see tests/e2e/CMakeLists.txt)";
    CliAgentShellOnNode::SetUp();
  }
};

TEST_F(CliAgentShellWithoutCli, RemoteCommandIsOneSshArgument) {
  struct Case {
    const char* name;
    std::string cmd;
    std::string remote;  // the last argument ssh receives
  };
  const Case cases[] = {
      {"ordinary", "show clock <ssh>", "show clock "},
      {"hostile",
       "show clock \"$(touch /tmp/kelcanary6)\" `touch /tmp/kelcanary6` "
       "\\\" ; touch /tmp/kelcanary6 <ssh>",
       "show clock \"$(touch /tmp/kelcanary6)\" `touch /tmp/kelcanary6` "
       "\\\" ; touch /tmp/kelcanary6 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const datastructs::CliAgentExecInfo info = Run(c.cmd, "0_RP1_CPU0");
    ASSERT_EQ(info.RC, 1) << info.Msg;
    const std::vector<JournalEntry> ssh = Calls("/usr/bin/ssh");
    ASSERT_EQ(ssh.size(), 1u);
    EXPECT_EQ(ssh[0].args,
              (Args{"-o", "UserKnownHostsFile=/dev/null", "-o",
                    "StrictHostKeyChecking=no", "192.0.2.12", c.remote}));
    // ssh printed nothing: an empty output file.
    ASSERT_EQ(info.LogFiles.size(), 1u);
    EXPECT_EQ(ReadText(info.LogFiles[0]), "");
  }
  EXPECT_FALSE(kellibrary::PathExists("/tmp/kelcanary6"));
}

}  // namespace
