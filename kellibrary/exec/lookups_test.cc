/*
 * Checks the look-ups against a fake root and a recording runner. Each NodeTest case writes /proc
 * files under a temporary root, calls GetSlotID, GetVqPidInfo or GetLocalCoreFiles, and compares
 * the recorded command lines, and the LD_LIBRARY_PATH each one saw, with the lines expected.
 * LinesWith and EnvAt pick recorded runs by substring, so cases clear the runner first and only
 * their own runs count. ParseJobInfo is tested as a pure table. A last test runs the built lines
 * through bash to show that request text placed in them runs nothing.
 */
#include "kellibrary/exec/lookups.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/facts/agent_env.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/netns.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

namespace kt = kellibrary::testing;

using Lines = std::vector<std::string>;

// The prefix ends in a blank and both tool texts start with one, so every expected tool line holds
// two blanks after "vqnns".
constexpr char kPrefix[] = "/sbin/ip netns exec vqnns ";
constexpr char kCpuInfo[] = "processor\t: 0\nmodel name\t: Intel(R) Xeon\n";
// A VQ route processor whose platform is not excluded from the namespace
// prefix, and whose system facts start no namespace test of their own.
constexpr char kGorvitVq[] =
    "BOOT_IMAGE=/boot/vq platform=gorvit boardtype=RP vmtype=vq-vm\n";

using kt::Printed;

// A node under a temporary root: "/proc/cmdline" and "/proc/cpuinfo" are
// files written here and every child is answered by the recorder.
class NodeTest : public ::testing::Test {
 protected:
  // Every test starts from the same environment and the ordinary platform; cases that need another
  // kernel command line overwrite /proc/cmdline themselves.
  void SetUp() override {
    // LD_LIBRARY_PATH starts as the known value "/x", so NamespaceTest can tell a tool that saw it
    // unchanged from one that saw a path put in front.
    ResetAgentEnvForTest(
        {{"PATH", "/usr/bin:/bin"}, {"LD_LIBRARY_PATH", "/x"}});
    root_.Write("/proc/cpuinfo", kCpuInfo);
    root_.Write("/proc/cmdline", kGorvitVq);
  }

  // The recorded lines that contain `key`, in order.
  Lines LinesWith(const std::string& key) const {
    Lines out;
    // A plain substring match: "/pkg/" picks up both tool lines, "slot_xlate" only the slot tool.
    for (const std::string& line : runner_->Lines()) {
      if (line.find(key) != std::string::npos) out.push_back(line);
    }
    return out;
  }
  // The value of `name` each run containing `key` saw.
  Lines EnvAt(const std::string& key, const std::string& name) const {
    const Lines lines = runner_->Lines();
    const Lines values = runner_->EnvValues(name);
    Lines out;
    // Lines and EnvValues are read as parallel lists: value i is what run i saw, so a value is
    // kept only when its own line matches.
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(key) != std::string::npos) out.push_back(values[i]);
    }
    return out;
  }
  kt::ScopedAgentEnv saved_env_;
  kt::FakeRoot root_;
  // mutable because the const helpers LinesWith and EnvAt call through it.
  mutable kt::ScopedRecordingRunner runner_;
};

// ---------------------------------------------------------------------------
// The node name the slot tool receives.

class SlotNameTest : public NodeTest {};

// Each case clears the runner and sends the node name either straight to GetSlotID or through
// GetVqPidInfo, which turns "_" into "/" before SlotToolLine turns "/" back into "_". The slot
// tool must then appear exactly once, behind the prefix, with its argument as one shell word.
// Example: "$(reboot)_x" becomes "$(reboot)/x", then "node$(reboot)_x", which ShellWord quotes
// whole.
TEST_F(SlotNameTest, NodeNameReachesTheSlotToolAsOneWord) {
  struct Case {
    const char* name;
    bool through_pid_info;  // via GetVqPidInfo, which turns "_" into "/"
    std::string node;
    std::string want;  // the slot tool's argument as written in the line
  };
  // For "it's" the quoted word is closed, an escaped quote follows, and the word is reopened, so
  // the single quote cannot end the word early.
  const Case cases[] = {
      {"slashes", false, "0/RP0/CPU0", "node0_RP0_CPU0"},
      {"underscores through the job look-up", true, "0_RP0_CPU0",
       "node0_RP0_CPU0"},
      {"underscores given directly stay", false, "0_RP0_CPU0",
       "node0_RP0_CPU0"},
      {"leading node is not doubled", false, "node0/RP0/CPU0",
       "node0_RP0_CPU0"},
      {"leading node through the job look-up", true, "node0_RP0_CPU0",
       "node0_RP0_CPU0"},
      {"only a lower-case node is dropped", false, "Node0/RP0/CPU0",
       "nodeNode0_RP0_CPU0"},
      {"node only at the very start", false, "0/node1", "node0_node1"},
      {"empty name", false, "", "node"},
      {"empty name through the job look-up", true, "", "node"},
      // Request text must not be able to run anything.
      {"shell text stays one word", false, "0/RP0/CPU0;reboot",
       "'node0_RP0_CPU0;reboot'"},
      {"command substitution stays one word", true, "$(reboot)_x",
       "'node$(reboot)_x'"},
      {"a quote in the name", false, "it's", "'nodeit'\\''s'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the Clear, runs from earlier cases would also match "slot_xlate" and the list would
    // hold more than one line.
    runner_->Clear();
    if (c.through_pid_info) {
      GetVqPidInfo("ifmgr", c.node);
    } else {
      GetSlotID(c.node);
    }
    // The whole list must equal one line, so a second slot tool run or a missing prefix both fail
    // the case.
    EXPECT_EQ(
        LinesWith("slot_xlate"),
        Lines{std::string(kPrefix) + " /pkg/bin/slot_xlate -i " + c.want});
  }
}

// RemoveCrLf drops every CR and LF wherever it stands, not only at the end, so "1\n6\r\n" reads as
// "16". The exit status is ignored because RunTool keeps only the output.
TEST_F(SlotNameTest, OutputLosesEveryLineBreak) {
  struct Case {
    const char* name;
    RunResult answer;
    std::string want;
  };
  const Case cases[] = {
      {"one line", Printed("16\n"), "16"},
      {"crlf", Printed("0x800\r\n"), "0x800"},
      {"two lines become one text", Printed("1\n6\r\n"), "16"},
      {"breaks inside and around", Printed("\r\n1 6\r\r\n\n"), "1 6"},
      {"nothing printed", Printed(""), ""},
      {"a failing tool's output is still used", kt::Exited(1, "16\n"), "16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer is set before each call; only the return value is checked, so runs recorded by
    // earlier cases do not matter.
    runner_->Answer("slot_xlate", c.answer);
    EXPECT_EQ(GetSlotID("0/RP0/CPU0"), c.want);
  }
}

// ---------------------------------------------------------------------------
// The job information tool line and its output.

class JobInfoTest : public NodeTest {};

// The slot id read from the slot tool becomes the -n argument, so the job line depends on both
// tools. Digits split by CR/LF join into "16", an empty answer leaves "-n " with its trailing
// blank, and text the slot tool echoes back is quoted as one word, just like the process name.
TEST_F(JobInfoTest, ToolLineTakesProcessAndSlot) {
  struct Case {
    const char* name;
    std::string process;
    std::string slot_out;  // what the slot tool prints
    std::string want;      // the job tool line after the prefix
  };
  const std::string tool = " /pkg/sbin/jobinfo_dump -o -p ";
  const Case cases[] = {
      {"slot id from the slot tool", "ifmgr", "16\n", tool + "ifmgr -n 16"},
      {"slot id on two lines", "ifmgr", "1\r\n6\n", tool + "ifmgr -n 16"},
      {"no slot id: the line ends in -n and a blank", "ifmgr", "",
       tool + "ifmgr -n "},
      {"empty process name keeps the line's form", "", "16\n", tool + " -n 16"},
      {"shell text in the process name stays one word",
       "x;touch /tmp/kel_canary", "16\n",
       tool + "'x;touch /tmp/kel_canary' -n 16"},
      {"substitution in the process name stays one word", "$(id)`id`", "16\n",
       tool + "'$(id)`id`' -n 16"},
      // A slot tool may echo the node name back in an error text.
      {"slot output with shell text stays one word", "ifmgr",
       "unknown node node0;reboot\n",
       tool + "ifmgr -n 'unknown node node0;reboot'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runner_->Clear();
    runner_->Answer("slot_xlate", Printed(c.slot_out));
    // The node is given with "_", so the first recorded line also checks that GetVqPidInfo turned
    // it back into node0_RP0_CPU0.
    GetVqPidInfo(c.process, "0_RP0_CPU0");
    const Lines tools = LinesWith("/pkg/");
    // ASSERT rather than EXPECT, so a missing line ends the case before tools[1] is read past the
    // end.
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(tools[0],
              std::string(kPrefix) + " /pkg/bin/slot_xlate -i node0_RP0_CPU0");
    EXPECT_EQ(tools[1], kPrefix + c.want);
  }
}

// All five fields in one text, so a failing comparison prints every field at once.
std::string Str(const datastructs::VqProc& p) {
  return "Jid=" + p.Jid + "|Pid=" + p.Pid + "|ExecPath=" + p.ExecPath +
         "|LastStarted=" + p.LastStarted + "|State=" + p.State;
}

// Field order follows the aggregate: Jid, Pid, ExecPath, LastStarted, State.
datastructs::VqProc Proc(std::string jid, std::string pid, std::string exec,
                         std::string started, std::string state) {
  return {std::move(jid), std::move(pid), std::move(exec), std::move(started),
          std::move(state)};
}

// Every field pattern is tried on every line. A line may therefore set several fields, and "Parent
// PID: 1" overwrites an earlier PID through the "PID:" pattern, while "Parent PID: none" fails
// "\d+" and leaves 4711. The free-text fields take the rest of the line, a carriage return
// included. Labels match case exactly and need white space after the colon.
TEST(ParseJobInfoTest, Table) {
  struct Case {
    const char* name;
    std::string out;
    datastructs::VqProc want;
  };
  const Case cases[] = {
      {"every field",
       "Job Id: 312\n"
       "PID: 4711\n"
       "Process name: ifmgr\n"
       "Executable path: /pkg/bin/ifmgr\n"
       "Last started: Tue Jan 02 15:04:05 2024\n"
       "Process state: Run\n",
       Proc("312", "4711", "/pkg/bin/ifmgr", "Tue Jan 02 15:04:05 2024",
            "Run")},
      {"PID on two lines: the later wins", "PID: 10\nPID: 20\n",
       Proc("", "20", "", "", "")},
      {"a longer label ending in PID: is also read",
       "PID: 4711\nParent PID: 1\n", Proc("", "1", "", "", "")},
      {"a label ending in PID without a number changes nothing",
       "PID: 4711\nParent PID: none\n", Proc("", "4711", "", "", "")},
      {"one line may set several fields",
       "Job Id: 7  PID: 8  Executable path: /x/y  Process state: Run\n",
       Proc("7", "8", "/x/y", "", "Run")},
      {"labels are searched anywhere in the line",
       "   Job Id:   312 (respawned)\n", Proc("312", "", "", "", "")},
      {"CR kept at the end of the two free-text fields, dropped elsewhere",
       "Job Id: 312\r\nPID: 4711\r\nExecutable path: /pkg/bin/ifmgr\r\n"
       "Last started: Tue Jan 02 15:04:05 2024\r\nProcess state: Run\r\n",
       Proc("312", "4711", "/pkg/bin/ifmgr", "Tue Jan 02 15:04:05 2024\r",
            "Run\r")},
      {"the free-text fields take the rest of the line, label and all",
       "Last started: x Process state: Run\n",
       Proc("", "", "", "x Process state: Run", "Run")},
      {"labels are case-sensitive and need white space after the colon",
       "job id: 1\nPid: 2\nPID:3\nExecutable Path: /a\nprocess state: Run\n",
       Proc("", "", "", "", "")},
      {"a later value replaces even with something shorter",
       "Process state: Running\nProcess state: Ok\n",
       Proc("", "", "", "", "Ok")},
      {"no line feed at the end", "Job Id: 5", Proc("5", "", "", "", "")},
      {"empty output", "", Proc("", "", "", "", "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing the Str forms shows all five fields whenever one differs.
    EXPECT_EQ(Str(internal::ParseJobInfo(c.out)), Str(c.want));
  }
}

// The job tool exits 1, yet its output is still parsed. When it then prints nothing, every field
// comes back empty: nothing carries over from the slot tool's "16" or from the call before.
TEST_F(JobInfoTest, RecordComesFromTheJobToolOnly) {
  runner_->Answer("slot_xlate", Printed("16\n"));
  runner_->Answer(
      "jobinfo_dump",
      kt::Exited(1, "Job Id: 312\nPID: 4711\nProcess state: Run\n"));
  EXPECT_EQ(Str(GetVqPidInfo("ifmgr", "0_RP0_CPU0")),
            Str(Proc("312", "4711", "", "", "Run")));

  runner_->Answer("jobinfo_dump", kt::Exited(1, ""));
  EXPECT_EQ(Str(GetVqPidInfo("ifmgr", "0_RP0_CPU0")), Str({}));
}

// ---------------------------------------------------------------------------
// Namespace prefix and library path around the two tools.

class NamespaceTest : public NodeTest {};

// Cases vary /proc/cmdline, the thin-variant folder and the namespace test's answer. Each checks
// the prefix on both tool lines, how many "netns identify" runs one GetVqPidInfo made, and the
// library path the tools saw. GetVqPidInfo calls RunTool twice, so its count is twice that of
// GetSlotID alone, for example 2 against 1.
TEST_F(NamespaceTest, PrefixAndNamespaceTests) {
  struct Case {
    const char* name;
    std::string cmdline;
    bool thin;
    std::string identify;  // output of the namespace test
    std::string prefix;
    int pid_info_tests;  // namespace tests of GetVqPidInfo; -1: not checked
    bool ld_prefixed;    // the tools see the fixed path in front of "/x"
  };
  // Inside the namespace the test answers "vqnns" and the prefix is dropped, but the test still
  // runs once per tool.
  const Case cases[] = {
      {"outside the namespace: full prefix, two tests", kGorvitVq, false, "",
       kPrefix, 2, false},
      {"inside the namespace: no prefix, still two tests", kGorvitVq, false,
       "vqnns\n", "", 2, false},
      {"excluded platform: no prefix", "platform=drimo vmtype=vq-vm\n", false,
       "", "", -1, false},
      {"admin plane: no prefix, no test",
       "platform=gorvit boardtype=RP vmtype=sysadmin-vm\n", false, "", "", 0,
       false},
      // The tools start after the prefix was asked for, so they see the
      // library path that call put in front.
      {"thin variant: the tools inherit the library path", "vmtype=vq-vm\n",
       true, "", kPrefix, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the ordinary platform that SetUp wrote.
    root_.Write("/proc/cmdline", c.cmdline);
    if (c.thin) root_.Mkdir("/opt/norla/thinvq");
    // Reset per case, so a library path put in front during an earlier case cannot show up in this
    // one.
    ResetAgentEnvForTest(
        {{"PATH", "/usr/bin:/bin"}, {"LD_LIBRARY_PATH", "/x"}});
    runner_->Clear();
    // An empty answer means the node is outside the namespace, so the full prefix is expected.
    runner_->Answer("netns identify", Printed(c.identify));
    runner_->Answer("slot_xlate", Printed("16\n"));

    GetVqPidInfo("ifmgr", "0_RP0_CPU0");
    EXPECT_EQ(LinesWith("/pkg/"),
              (Lines{c.prefix + " /pkg/bin/slot_xlate -i node0_RP0_CPU0",
                     c.prefix + " /pkg/sbin/jobinfo_dump -o -p ifmgr -n 16"}));
    if (c.pid_info_tests >= 0) {
      EXPECT_EQ(
          LinesWith("netns identify"),
          Lines(static_cast<size_t>(c.pid_info_tests), kt::IdentifyLine()));
    }
    // Every /pkg/ run is checked. In the thin variant the value must start with kFixedLibraryPath
    // and a colon and still end in ":/x"; otherwise it must be exactly "/x".
    for (const std::string& ld : EnvAt("/pkg/", "LD_LIBRARY_PATH")) {
      if (c.ld_prefixed) {
        EXPECT_EQ(ld.rfind(std::string(kFixedLibraryPath) + ":", 0), 0u) << ld;
        EXPECT_TRUE(ld.ends_with(":/x")) << ld;
      } else {
        EXPECT_EQ(ld, "/x");
      }
    }

    if (c.pid_info_tests >= 0) {
      runner_->Clear();
      GetSlotID("0/RP0/CPU0");
      // GetSlotID runs one tool where GetVqPidInfo runs two, so it tests half as often: 2 becomes
      // 1 and 0 stays 0.
      EXPECT_EQ(LinesWith("netns identify").size(),
                static_cast<size_t>(c.pid_info_tests / 2));
    }
    // Drops the thin-variant folder, so the next case is not thin.
    root_.Remove("/opt");
  }
}

// ---------------------------------------------------------------------------
// Core files.

class CoreFilesTest : public NodeTest {};

// Each case rebuilds /misc, /mnt and /proc/cmdline from nothing, then compares the listed paths.
// The name pattern ignores case and is not anchored, so "score.txt", "core.txt.bak" and the folder
// "core_gz" match while "core.dump", "gz.core" and "notes.log" do not. The expected list is in
// byte order of the names, so "Core..." comes before "core...".
TEST_F(CoreFilesTest, FolderChoiceAndNamePattern) {
  struct Case {
    const char* name;
    const char* cmdline;  // nullptr: /proc/cmdline missing
    bool disk1;           // /misc/disk1 exists
    const char* vdd;      // "dir", "file" or nullptr for /mnt/ecu/vdd
    Lines want;
  };
  const Lines kDisk1 = {"/misc/disk1/Core.ifmgr.TXT",
                        "/misc/disk1/core.ifmgr.gz", "/misc/disk1/core.txt.bak",
                        "/misc/disk1/core_gz", "/misc/disk1/score.txt"};
  const Lines kVdd = {"/mnt/ecu/vdd/core.bfd.1.gz"};
  const Case cases[] = {
      {"ordinary platform lists /misc/disk1/", kGorvitVq, true, "dir", kDisk1},
      {"drimo with /mnt/ecu/vdd", "platform=drimo vmtype=vq-vm", true, "dir",
       kVdd},
      {"tav3k with /mnt/ecu/vdd, any case", "PLATFORM=TAV3K", true, "dir",
       kVdd},
      {"drimo without /mnt/ecu/vdd falls back", "platform=drimo", true, nullptr,
       kDisk1},
      {"other platforms never use /mnt/ecu/vdd", "platform=tav2k", true, "dir",
       kDisk1},
      {"a file at /mnt/ecu/vdd is chosen but lists nothing",
       "platform=drimo",
       true,
       "file",
       {}},
      {"unreadable kernel command line", nullptr, true, "dir", kDisk1},
      {"missing folder gives nothing", kGorvitVq, false, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing everything first keeps one case's files from leaking into the next.
    root_.Remove("/misc");
    root_.Remove("/mnt");
    root_.Remove("/proc/cmdline");
    if (c.cmdline != nullptr) root_.Write("/proc/cmdline", c.cmdline);
    if (c.disk1) {
      for (const char* f :
           {"core.ifmgr.gz", "Core.ifmgr.TXT", "score.txt", "core.txt.bak",
            "notes.log", "core.dump", "gz.core"}) {
        root_.Write(std::string("/misc/disk1/") + f, "x");
      }
      root_.Mkdir("/misc/disk1/core_gz");  // folders count too
    }
    if (c.vdd != nullptr && std::string(c.vdd) == "dir") {
      root_.Write("/mnt/ecu/vdd/core.bfd.1.gz", "x");
      root_.Write("/mnt/ecu/vdd/kernel.log", "x");
    } else if (c.vdd != nullptr) {
      // A file at /mnt/ecu/vdd still exists, so it is chosen as the folder; listing it then fails,
      // and the result is empty rather than the /misc/disk1 list.
      root_.Write("/mnt/ecu/vdd", "not a folder");
    }
    EXPECT_EQ(GetLocalCoreFiles(), c.want);
  }
  // No case may start a child: the kernel command line is read as a file and the folders are
  // listed directly.
  EXPECT_TRUE(runner_->Lines().empty()) << "core files need no child";
}

// ---------------------------------------------------------------------------
// The lines run for real: request text placed in them runs nothing.

TEST(LookupLinesCanaryTest, RequestTextRunsNothing) {
  kt::ScopedAgentEnv saved_env;
  kt::TempDir tmp;
  // The slot tool lines get the canary path through KEL_CANARY, since a literal path would have
  // each "/" turned into "_".
  const std::string canary = tmp.path() + "/canary";
  ResetAgentEnvForTest({{"PATH", "/usr/bin:/bin"}, {"KEL_CANARY", canary}});

  // The check itself works: an unprotected line leaves the canary.
  RunBash(" /pkg/bin/slot_xlate -i node;touch $KEL_CANARY");
  // Shows that the check can see a touch at all, so a quiet run below means the text really stayed
  // inert.
  ASSERT_TRUE(PathExists(canary));
  RemovePath(canary);

  // The slot tool's name loses its "/", so the canary path comes from the
  // environment there.
  const Lines lines = {
      internal::SlotToolLine("0/RP0/CPU0;touch $KEL_CANARY"),
      internal::SlotToolLine("$(touch $KEL_CANARY)"),
      internal::SlotToolLine("`touch $KEL_CANARY`"),
      internal::SlotToolLine("x' ; touch $KEL_CANARY ; '"),
      internal::SlotToolLine("x\ntouch $KEL_CANARY"),
      internal::JobToolLine("x;touch " + canary, "16"),
      internal::JobToolLine("$(touch " + canary + ")", ""),
      internal::JobToolLine("ifmgr", "16|touch " + canary),
      internal::JobToolLine("a'b\"c&&touch " + canary, "1"),
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    // Each line runs for real; the canary is removed after every line so that each result belongs
    // to its own line.
    RunBash(line);
    EXPECT_FALSE(PathExists(canary));
    RemovePath(canary);
  }
}

}  // namespace
}  // namespace kellibrary
