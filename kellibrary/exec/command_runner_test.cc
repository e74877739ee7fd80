/*
 * Tests for DoVqShellCmdVerify and internal::IsRejectedRemoval, mostly as tables of cases run in a
 * loop. The fixture installs a StreamingRunner over a RecordingRunner as the process runner, so
 * every line the code under test runs is recorded with its environment and answered by a canned
 * result rather than run. It also works under a fake file root with a fake clock and UTC time
 * zone. Fresh resets the environment, the recorder and the output file before each case. The
 * memory and time-limit tests use TEST instead and run real processes in temporary folders, the
 * latter through a ShortLimitRunner.
 */
#include "kellibrary/exec/command_runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/facts/agent_env.h"
#include "kellibrary/facts/debug.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/netns.h"
#include "kellibrary/facts/process_runner.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

namespace kt = kellibrary::testing;

using Lines = std::vector<std::string>;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Folder for every output file; SetUp creates it, and LogDirEntries lists it to prove no temporary
// file stays behind.
constexpr char kLogDir[] = "/misc/disk1/norla_support";
// SetTools creates or removes these two paths; whether each exists decides how a case's command is
// classified (see the Tools::kNoRunner and kNoRelay cases).
constexpr char kRunnerPath[] = "/pkg/bin/vq_cli";
constexpr char kRelayPath[] = "/pkg/sbin/admin-relay-vq_run_cmd";
// The PATH value the tests expect every recorded run to see, namespace test included.
constexpr char kToolPath[] =
    "/pkg/sbin/:/pkg/bin/:/bin/:/sbin:/usr/bin:/usr/sbin:/usr/local/bin/";
// Ends with a blank, so the background form, which itself starts with " nohup", shows two blanks
// between the prefix and nohup.
constexpr char kNs[] = "/sbin/ip netns exec vqnns ";
// As the pipeline names it, and as the runner writes it.
constexpr char kOutArg[] =
    "/misc/disk1/norla_support//show_clock-2024Jan02-150405.txt";
// kOutArg with its doubled slash folded; messages, LogFiles and file reads all use this form.
constexpr char kOut[] =
    "/misc/disk1/norla_support/show_clock-2024Jan02-150405.txt";
// Foreground runs stream their output to a file starting with this prefix in the log folder;
// CommandLines checks both the prefix and that no such file remains.
constexpr char kTmpPrefix[] = "/misc/disk1/norla_support/.kel-output-";

// FF is the LD_LIBRARY_PATH a router CLI run sees, while show logging and back-end runs keep F
// alone (the ld column of CommandLines).
const std::string F = kFixedLibraryPath;
const std::string FF = F + ":" + F;
// Appended to F for an admin CLI run whose rights check passes (FR in CommandLines); without
// rights the run gets FF instead.
const std::string kRights = F +
                            ":/pkg/thirdparty_lib/lib64:/pkg/thirdparty_lib/"
                            "lib:/pkg/thirdparty_lib/usr/lib64";

using kt::Exited;
using kt::Printed;

// Platform defaults to "gorvit"; the host type picks the plane the case runs on.
datastructs::OsTypeInfo Facts(const std::string& host_type,
                              const std::string& platform = "gorvit") {
  return kt::Facts(host_type, platform);
}

// Only DoAsync and AAA_user are set; an empty user makes the runner use root, as CommandLines
// checks.
datastructs::TqrsData Request(bool async, const std::string& user) {
  datastructs::TqrsData t;
  t.DoAsync = async;
  t.AAA_user = user;
  return t;
}

// The recording runner, plus what the real runner does with a streamed
// standard output: the answer's output lands in the file (below the test's
// file root, where the code under test sees it). Lines `run_for_real`
// picks run for real, their stream file moved below the root too.
class StreamingRunner : public ProcessRunner {
 public:
  // `root` is the fake root's path, prepended to stdout paths of lines run for real.
  StreamingRunner(kt::RecordingRunner* recorder, std::string root)
      : recorder_(recorder), root_(std::move(root)) {}

  // The recorder sees every request first, so Lines and EnvValues include even the lines run for
  // real.
  RunResult Run(const RunRequest& request) override {
    RunResult r = recorder_->Run(request);
    // An empty path means no streamed output (a show tech launch); "/dev/null" is the background
    // form whose job redirects itself. Neither gets a file written here.
    const bool to_file =
        !request.stdout_path.empty() && request.stdout_path != "/dev/null";
    if (run_for_real && run_for_real(request)) {
      RunRequest mapped = request;
      // A real process does not go through the fake root, so its stream file must be moved below
      // it by hand.
      if (to_file) mapped.stdout_path = root_ + request.stdout_path;
      return RealProcessRunner()->Run(mapped);
    }
    // An answer that never started writes nothing, so a start-failure case can check that no
    // output or temporary file appears.
    if (to_file && r.started) {
      WriteFile(request.stdout_path, r.out, 0666);
    }
    return r;
  }

  // Unset unless a test assigns it; only HostileCliTextRunsNothingLocally does.
  std::function<bool(const RunRequest&)> run_for_real;

 private:
  kt::RecordingRunner* recorder_;
  std::string root_;
};

class CommandRunnerTest : public ::testing::Test {
 protected:
  // The environment is reset before the runner is installed, so each test's first recorded run
  // sees the ResetEnv values.
  void SetUp() override {
    ResetEnv();
    ASSERT_TRUE(MkdirAll(kLogDir, 0755));
    SetProcessRunnerForTest(&streaming_);
  }

  // Puts the default runner back; streaming_ dies with the fixture.
  void TearDown() override { SetProcessRunnerForTest(nullptr); }

  // PATH and LD_LIBRARY_PATH start at values the runner must replace; both AAA user spellings
  // start at "someone" so a test can see the request's user take over.
  static void ResetEnv() {
    ResetAgentEnvForTest({{"PATH", "/usr/bin:/bin"},
                          {"LD_LIBRARY_PATH", "/old"},
                          {"AAA_USER", "someone"},
                          {"aaa_user", "someone"}});
  }

  // Makes the router CLI runner and the admin relay exist or not.
  static void SetTools(bool runner, bool relay) {
    // Each tool becomes an executable shell stub in its folder, or is removed.
    for (auto [path, want] :
         {std::pair{kRunnerPath, runner}, std::pair{kRelayPath, relay}}) {
      if (want) {
        // Folder part of the path: "/pkg/bin/vq_cli" up to its last slash gives "/pkg/bin".
        MkdirAll(std::string(path).substr(0, std::string(path).rfind('/')),
                 0755);
        WriteFile(path, "#!/bin/sh\n", 0755);
      } else {
        RemovePath(path);
      }
    }
  }

  // ReadFile's result is ignored, so a file that cannot be read compares as whatever content
  // holds, normally empty.
  static std::string Read(const std::string& path) {
    std::string content;
    ReadFile(path, &content);
    return content;
  }

  // Entries of the log folder: no temporary file may stay behind.
  static std::vector<std::string> LogDirEntries() {
    std::vector<std::string> names;
    ListDir(kLogDir, &names);
    return names;
  }

  // Gives each table case a start like a new test: the environment, the recorder and kOut are
  // reset.
  void Fresh() {
    ResetEnv();
    recorder_.Clear();
    RemovePath(kOut);
  }

  kt::ScopedAgentEnv saved_env_;
  kt::FakeRoot root_;
  // Names and log lines built from the clock come out in UTC.
  kt::ScopedTimeZone tz_{"UTC"};
  // Sleeps are recorded instead of taken (VersionAppend checks them).
  kt::ScopedFakeClock clock_;
  kt::RecordingRunner recorder_;
  // Declared after recorder_ and root_ because members are built in declaration order and it uses
  // both.
  StreamingRunner streaming_{&recorder_, root_.Path("")};
};

// Where a case runs: the plane and platform, and what the namespace test
// answers.
enum class Node { kOutside, kInside, kDrimo, kAdminPlane, kHostOs };
// Which of the router CLI runner and the admin relay exist.
enum class Tools { kBoth, kNoRunner, kNoRelay };

// Every class, foreground and background, with and without the namespace
// prefix: every line run in order, and what the command's own run saw.
TEST_F(CommandRunnerTest, CommandLines) {
  struct Case {
    const char* name;
    Node node;
    Tools tools;
    const char* cmd;
    const char* rack;
    bool async;
    // The request's AAA user; the user task tool shows admin rights for
    // any user but root.
    const char* user;
    Lines lines;     // every line run, the command's own last
    std::string ld;  // LD_LIBRARY_PATH of the command's run
    // Expected PidCmd: set for every case whose request sets do_async, even one that runs in the
    // foreground, and holding the command text cut before any "|" filter.
    const char* pid_cmd;
  };
  // The namespace test line, run first on VQ nodes; admin-plane, host OS and drimo cases have no
  // such line.
  const std::string I = kt::IdentifyLine();
  const std::string NS = kNs;
  const std::string O = kOut;
  const std::string FR = F + ":" + kRights;
  const std::string relay =
      "/pkg/sbin/admin-relay-vq_run_cmd \"show platform | nomore \" "
      "-no_vty_present";
  // The blank after NS gives two blanks before the tool path.
  const std::string usertask = NS + " /pkg/bin/usertask_dump a";
  const std::string logger = NS + "/pkg/bin/logger  -s warning ";
  // The filter a show logging run gets for rack "0".
  const std::string rack0 =
      "logbuf_dump -N 0x7d0 | egrep \"^(LC|R[S]?P)/0/(R[S]?P)?[0-9]+/\"";
  const Node kOutNs = Node::kOutside, kInNs = Node::kInside;
  const Tools kAll = Tools::kBoth;
  // clang-format off
  const Case cases[] = {
      // Router CLI.
      {"router CLI outside the namespace", kOutNs, kAll, "show clock", "", false, "alice",
       {I, NS + "/pkg/bin/vq_cli \"show clock\""}, FF, ""},
      {"router CLI inside the namespace", kInNs, kAll, "show clock", "", false, "alice",
       {I, "/pkg/bin/vq_cli \"show clock\""}, FF, ""},
      {"background: two blanks before nohup", kOutNs, kAll, "show clock", "", true, "alice",
       {I, NS + " nohup /pkg/bin/vq_cli \"show clock\" > " + O + " & "}, FF,
       "4242::show clock"},
      {"background inside the namespace", kInNs, kAll, "show clock", "", true, "alice",
       {I, " nohup /pkg/bin/vq_cli \"show clock\" > " + O + " & "}, FF,
       "4242::show clock"},
      {"command text cut before its filter", kOutNs, kAll, "show interfaces | include up", "",
       true, "alice",
       {I, NS + " nohup /pkg/bin/vq_cli \"show interfaces | include up\" > " + O + " & "},
       FF, "4242::show interfaces "},
      {"dir in the background", kOutNs, kAll, "dir harddisk:", "", true, "alice",
       {I, NS + " nohup /pkg/bin/vq_cli \"dir harddisk:\" > " + O + " & "}, FF,
       "4242::dir harddisk:"},
      {"other command with do_async in the foreground", kOutNs, kAll, "clear counters", "",
       true, "alice",
       {I, NS + "/pkg/bin/vq_cli \"clear counters\""}, FF, "4242::clear counters"},
      {"command in double quotes keeps them inside", kOutNs, kAll, "\"show run\"", "", false,
       "alice",
       {I, NS + "/pkg/bin/vq_cli \"\\\"show run\\\"\""}, FF, ""},
      {"command in single quotes gets double ones", kOutNs, kAll, "  'show run'  ", "", false,
       "alice",
       {I, NS + "/pkg/bin/vq_cli \"\\\"show run\\\"\""}, FF, ""},
      {"runner's own path and name dropped", kOutNs, kAll, "/pkg/bin/vq_cli show clock", "",
       false, "alice",
       {I, NS + "/pkg/bin/vq_cli \" show clock\""}, FF, ""},
      {"router CLI on the admin plane", Node::kAdminPlane, kAll, "show clock", "", false,
       "alice",
       {"/pkg/bin/vq_cli \"show clock\""}, F, ""},
      // Shell commands.
      {"shell command", kOutNs, kAll, "run ls -l /tmp", "", false, "alice",
       {I, NS + "ls -l /tmp"}, FF, ""},
      {"shell command background", kOutNs, kAll, "run ls -l /tmp", "", true, "alice",
       {I, NS + " nohup ls -l /tmp > " + O + " & "}, FF, "4242::ls -l /tmp"},
      {"shell command loses every quote", kOutNs, kAll, "run grep 'a b' \"/tmp/x\"", "",
       false, "alice",
       {I, NS + "grep a b /tmp/x"}, FF, ""},
      {"run keyword after a quote", kOutNs, kAll, "'run ls'", "", false, "alice",
       {I, NS + "ls"}, FF, ""},
      {"shell command on the host OS", Node::kHostOs, kAll, "run ls -l /tmp", "", false,
       "alice",
       {"ls -l /tmp"}, F, ""},
      // Show logging and back-end tools.
      {"show logging, rack 0", kOutNs, kAll, "show logging", "0", false, "alice",
       {I, NS + rack0}, F, ""},
      {"show logging, empty rack", kOutNs, kAll, "show logging", "", false, "alice",
       {I, NS + "logbuf_dump -N 0x7d0"}, F, ""},
      {"show logging, rack 0a", kOutNs, kAll, "show logging", "0a", false, "alice",
       {I, NS + "logbuf_dump -N 0x7d0"}, F, ""},
      {"show logging loses its own filter", kOutNs, kAll, "show log | include BGP", "0",
       false, "alice",
       {I, NS + rack0}, F, ""},
      {"logbuf_dump named anywhere", kOutNs, kAll, "/pkg/bin/logbuf_dump -a -N 10", "",
       false, "alice",
       {I, NS + "logbuf_dump -N 0x7d0"}, F, ""},
      {"rewritten show logging is no show command", kOutNs, kAll, "show logging", "0", true,
       "alice",
       {I, NS + rack0}, F, "4242::logbuf_dump -N 0x7d0 "},
      {"back-end command", kOutNs, kAll, "pkgctl show install active", "", false, "alice",
       {I, NS + "pkgctl show install active"}, F, ""},
      {"back-end show command in the background", kOutNs, kAll,
       "pkgctl show install active", "", true, "alice",
       {I, NS + " nohup pkgctl show install active > " + O + " & "}, F,
       "4242::pkgctl show install active"},
      {"back-end command on drimo: no test, no prefix", Node::kDrimo, kAll,
       "pkgctl show install active", "", false, "alice",
       {"pkgctl show install active"}, F, ""},
      {"back-end tool with its folder", kOutNs, kAll, "/pkg/bin/platdb_dump -v", "", false,
       "alice",
       {I, NS + "/pkg/bin/platdb_dump -v"}, F, ""},
      {"back-end tool alone", kOutNs, kAll, "  pkgctl", "", false, "alice",
       {I, NS + "  pkgctl"}, F, ""},
      // Only as the first word: CLI text that names a tool stays CLI text
      // and never reaches the local shell.
      {"CLI text naming a back-end tool", kOutNs, kAll, "show clock pkgctl; touch /tmp/x", "",
       false, "alice",
       {I, NS + "/pkg/bin/vq_cli \"show clock pkgctl; touch /tmp/x\""}, FF, ""},
      {"tool name inside a first word", kOutNs, kAll, "xplatdb_dump -v", "", false, "alice",
       {I, NS + "/pkg/bin/vq_cli \"xplatdb_dump -v\""}, FF, ""},
      {"tool name as a prefix of the first word", kOutNs, kAll, "pkgctlx show", "", false,
       "alice",
       {I, NS + "/pkg/bin/vq_cli \"pkgctlx show\""}, FF, ""},
      // Admin CLI.
      {"admin CLI", kOutNs, kAll, "admin show platform", "", false, "alice",
       {I, usertask, I, NS + relay}, FR, ""},
      {"admin CLI in single quotes", kOutNs, kAll, "admin 'show platform'", "", false,
       "alice",
       {I, usertask, I, NS + relay}, FR, ""},
      {"admin CLI in double quotes", kOutNs, kAll, "ADMIN \"show platform\"  ", "", false,
       "alice",
       {I, usertask, I, NS + relay}, FR, ""},
      {"admin CLI background", kOutNs, kAll, "admin show platform", "", true, "alice",
       {I, usertask, I, NS + " nohup " + relay + " > " + O + " & "}, FR,
       "4242::admin show platform"},
      {"admin CLI without AAA user nor rights still runs", kOutNs, kAll,
       "admin show platform", "", false, "",
       {I, logger + "\"KEL TQRS warning: no AAA USER provided. Admin CLI execuion may fail.\"",
        I, usertask,
        I, logger + "\"KEL TQRS error: AAA USER root doesn't have admin privilege, "
                    "Admin CLI cannot be executed.\"",
        I, NS + relay},
       FF, ""},
      // Plain commands.
      {"admin CLI without the relay is plain", kOutNs, Tools::kNoRelay,
       "admin show platform", "", false, "alice",
       {"admin show platform"}, F, ""},
      {"router CLI without the runner is plain", kOutNs, Tools::kNoRunner, "show clock", "",
       true, "alice",
       {"show clock"}, F, "4242::show clock"},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Names the failing case in gtest's output.
    SCOPED_TRACE(c.name);
    Fresh();
    // Tools::kBoth creates both stubs; each other value removes only the one it names.
    SetTools(c.tools != Tools::kNoRunner, c.tools != Tools::kNoRelay);
    // An inside answer of "vqnns" makes the runner drop the namespace prefix (compare the first
    // two cases).
    recorder_.Answer("netns identify",
                     Printed(c.node == Node::kInside ? "vqnns\n" : ""));
    const std::string user = c.user;
    // A rights line only for a named user; an empty user becomes root, gets no rights and yields
    // the logger warning and error lines, yet the relay still runs.
    recorder_.Answer(
        "usertask_dump",
        Printed(user.empty() ? "" : "Task:  admin  : READ  WRITE  EXECUTE\n"));
    recorder_.Answer("", Printed("out\n"));
    datastructs::OsTypeInfo os = Facts("vq");
    if (c.node == Node::kDrimo) os = Facts("vq", "drimo");
    if (c.node == Node::kAdminPlane) os = Facts("dorimane");
    if (c.node == Node::kHostOs) os = Facts("host");

    // kOutArg with its doubled slash, to check that results name the folded kOut.
    datastructs::ExecData got = DoVqShellCmdVerify(
        os, c.cmd, kOutArg, c.rack, "ondemand", Request(c.async, user));

    EXPECT_EQ(recorder_.Lines(), c.lines);
    // The command's own run is last in every case.
    const std::string line = c.lines.back();
    const RunRequest run = recorder_.Requests().back();
    // An empty request user is run as root.
    const std::string aaa = user.empty() ? "root" : user;
    EXPECT_EQ(run.timeout_seconds, 1800);
    // The environment of the last run, checked case by case through the ld column.
    EXPECT_EQ(recorder_.EnvValues("LD_LIBRARY_PATH").back(), c.ld);
    EXPECT_EQ(recorder_.EnvValues("PATH").back(), kToolPath);
    EXPECT_EQ(recorder_.EnvValues("AAA_USER").back(), aaa);
    EXPECT_EQ(recorder_.EnvValues("aaa_user").back(), aaa);

    EXPECT_EQ(got.RC, 1);
    EXPECT_EQ(got.Msg, "Output of '" + line + "' is saved to " + kOut + "'");
    // Cmd is the line actually run behind "run ", not the request text.
    EXPECT_EQ(got.Cmd, "run " + line);
    EXPECT_EQ(got.PidCmd, c.pid_cmd);
    EXPECT_EQ(got.ShowTechFilePath, "");
    EXPECT_TRUE(got.ShowTechOutputFiles.empty());
    // The result's AAA_user stays empty even when the request names one.
    EXPECT_EQ(got.AAA_user, "");
    if (line.find(" nohup ") != std::string::npos) {
      // The job's own redirection writes the file; of the shell's output
      // only a tail is kept.
      EXPECT_EQ(run.stdout_path, "/dev/null");
    } else {
      // rfind(prefix, 0) == 0 is a starts-with test.
      EXPECT_EQ(run.stdout_path.rfind(kTmpPrefix, 0), 0u) << run.stdout_path;
      EXPECT_EQ(Read(kOut), "out\n");
      EXPECT_EQ(got.LogFiles, Lines{kOut});
    }
    // No temporary stream file may remain after any case.
    for (const std::string& name : LogDirEntries()) {
      EXPECT_EQ(name.find(".kel-output-"), std::string::npos) << name;
    }
  }
}

// Rack text filters only if it is a whole signed 64-bit decimal: an optional sign, leading zeros
// allowed, and nothing else; one past the maximum (9223372036854775808) is refused, as are blanks,
// underscores and hex.
TEST_F(CommandRunnerTest, RackIsA64BitDecimalInteger) {
  struct Case {
    const char* rack;
    bool filter;
  };
  const Case cases[] = {
      {"0", true},
      {"7", true},
      {"+7", true},
      {"-1", true},
      {"007", true},
      {"9223372036854775807", true},
      {"-9223372036854775808", true},
      {"9223372036854775808", false},
      {"", false},
      {"0a", false},
      {"+", false},
      {"-", false},
      {"+-1", false},
      {" 1", false},
      {"1 ", false},
      {"1_000", false},
      {"0x7", false},
  };
  // Host facts mean no namespace test, so the only recorded line is the command.
  SetTools(true, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("rack [") + c.rack + "]");
    Fresh();
    DoVqShellCmdVerify(Facts("host"), "show logging", kOutArg, c.rack,
                       "ondemand", Request(false, ""));
    // The rack text goes into the filter as written: "007" gives
    // "^(LC|R[S]?P)/007/(R[S]?P)?[0-9]+/".
    const std::string want =
        c.filter ? "logbuf_dump -N 0x7d0 | egrep \"^(LC|R[S]?P)/" +
                       std::string(c.rack) + "/(R[S]?P)?[0-9]+/\""
                 : "logbuf_dump -N 0x7d0";
    EXPECT_EQ(recorder_.Lines(), Lines{want});
  }
}

// Two runs are recorded: the namespace test and then the command.
TEST_F(CommandRunnerTest, AaaUserIsSetJustBeforeTheRun) {
  SetTools(true, true);
  recorder_.Answer("netns identify", Printed(""));
  DoVqShellCmdVerify(Facts("vq"), "show clock", kOutArg, "", "ondemand",
                     Request(false, "alice"));
  // The namespace test still sees the old "someone"; only the command's run sees the request user.
  EXPECT_EQ(recorder_.EnvValues("AAA_USER"), (Lines{"someone", "alice"}));
  EXPECT_EQ(recorder_.EnvValues("aaa_user"), (Lines{"someone", "alice"}));
  // "LD_LIBRARY_PATH" and "PATH" are set before the namespace test.
  EXPECT_EQ(recorder_.EnvValues("LD_LIBRARY_PATH"), (Lines{F, FF}));
  EXPECT_EQ(recorder_.EnvValues("PATH"), (Lines{kToolPath, kToolPath}));
}

// Each case checks the file content, the file LogFiles names, and the Msg naming it.
TEST_F(CommandRunnerTest, OutputFile) {
  struct Case {
    const char* name;
    const char* out_arg;
    RunResult answer;
    const char* file;
    const char* content;
  };
  // Third case: doubled slashes fold to one and a run of blanks and tabs becomes one underscore,
  // so "a  b\t c.txt" gives "a_b_c.txt".
  const Case cases[] = {
      {"output kept", kOutArg, Printed("Tue Jan  2 15:04:05.000 UTC\n"), kOut,
       "Tue Jan  2 15:04:05.000 UTC\n"},
      {"empty output gives an empty file", kOutArg, Printed(""), kOut, ""},
      {"blanks and doubled slashes folded",
       "/misc/disk1//norla_support///a  b\t c.txt", Printed("x\n"),
       "/misc/disk1/norla_support/a_b_c.txt", "x\n"},
  };
  SetTools(true, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    // A longer earlier file proves the new output replaces it whole instead of overwriting its
    // start.
    ASSERT_TRUE(
        WriteFile(c.file, "an earlier run's output, much longer\n", 0644));
    // Answers any line naming vq_cli.
    recorder_.Answer("vq_cli", c.answer);
    datastructs::ExecData got =
        DoVqShellCmdVerify(Facts("host"), "show clock", c.out_arg, "",
                           "ondemand", Request(false, ""));
    EXPECT_EQ(got.RC, 1);
    EXPECT_EQ(Read(c.file), c.content);
    EXPECT_EQ(got.LogFiles, Lines{c.file});
    EXPECT_EQ(got.Msg, std::string("Output of '/pkg/bin/vq_cli \"show "
                                   "clock\"' is saved to ") +
                           c.file + "'");
    // The third case's file is not kOut, so Fresh would not remove it.
    RemovePath(c.file);
  }
}

// Every failure gives RC 0 and leaves the earlier output file and log folder untouched.
TEST_F(CommandRunnerTest, Failures) {
  const std::string line = "/pkg/bin/vq_cli \"show clock\"";
  // Each execute failure starts with this line; "ERROR DETAILS:" follows with "exit status N" for
  // an exit or the run's error text otherwise, then "Output:" and the output kept.
  const std::string exec = "ERROR: Unable to execute '" + line + "'";
  RunResult start_failure;
  start_failure.error = "fork/exec /usr/bin/bash: permission denied";
  RunResult killed;
  killed.term_signal = 9;
  killed.error = "signal: killed";
  killed.out = "half";
  RunResult timed_out;
  timed_out.timed_out = true;
  timed_out.term_signal = 15;
  timed_out.error = "timed out after 1800 s";
  timed_out.out = "partial output\n";
  // Output cut to 65536 bytes; the message adds a note before it.
  RunResult cut = Exited(1, std::string(65536, 'x'));
  cut.out_truncated = true;
  // The command exits 0 but writing its output fails, which is reported as a save failure instead
  // of an execute failure.
  RunResult disk_full;
  disk_full.started = true;
  disk_full.exited = true;
  disk_full.exit_status = 0;
  disk_full.error = "write /misc/disk1/x: no space left on device";

  struct Case {
    const char* name;
    RunResult answer;
    std::string msg;
  };
  const Case cases[] = {
      {"non-zero exit status", Exited(1, "% Invalid input\n"),
       exec + "\nERROR DETAILS: exit status 1\nOutput: % Invalid input\n"},
      {"shell cannot start", start_failure,
       exec + "\nERROR DETAILS: fork/exec /usr/bin/bash: permission "
              "denied\nOutput: "},
      {"killed by a signal", killed,
       exec + "\nERROR DETAILS: signal: killed\nOutput: half"},
      {"time limit", timed_out,
       exec + "\nERROR DETAILS: timed out after 1800 s\nOutput: partial "
              "output\n"},
      {"long output is cut with a note", cut,
       exec +
           "\nERROR DETAILS: exit status 1\nOutput: [output cut to its "
           "last 65536 bytes]\n" +
           std::string(65536, 'x')},
      {"output cannot be written", disk_full,
       "ERROR: Unable to save output of '" + line + "' to " + kOut},
  };
  SetTools(true, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    // Content that a failed run must leave as it is.
    ASSERT_TRUE(WriteFile(kOut, "earlier\n", 0644));
    recorder_.Answer("vq_cli", c.answer);
    datastructs::ExecData got =
        DoVqShellCmdVerify(Facts("host"), "show clock", kOutArg, "", "ondemand",
                           Request(false, ""));
    EXPECT_EQ(got.RC, 0);
    EXPECT_EQ(got.Msg, c.msg);
    // A failed run writes no output file and leaves no temporary one.
    EXPECT_EQ(Read(kOut), "earlier\n");
    // Only the earlier output file, and no ".kel-output-" file.
    EXPECT_EQ(LogDirEntries(), Lines{"show_clock-2024Jan02-150405.txt"});
  }
}

// A background launch that fails reports the shell's own exit status and output, here for
// unbalanced shell text on the host.
TEST_F(CommandRunnerTest, BackgroundFailureKeepsTheShellsOutput) {
  SetTools(true, true);
  // Answers only the background line, which contains "nohup".
  recorder_.Answer("nohup", Exited(2, "bash: syntax error\n"));
  datastructs::ExecData got = DoVqShellCmdVerify(
      Facts("host"), "run ls; (", kOutArg, "", "ondemand", Request(true, ""));
  EXPECT_EQ(got.RC, 0);
  EXPECT_EQ(got.Msg, std::string("ERROR: Unable to execute ' nohup ls; ( > ") +
                         kOut +
                         " & '\nERROR DETAILS: exit status 2\nOutput: bash: "
                         "syntax error\n");
}

// A command with side effects (a clear, a core dump) must still run when
// its output cannot be kept; the save failure comes after the run.
TEST_F(CommandRunnerTest, OutputFolderMissingStillRunsThenFailsToSave) {
  // The output folder "/misc/disk1/gone" does not exist; the command still runs with its output
  // sent to "/dev/null".
  SetTools(true, true);
  struct Case {
    const char* name;
    RunResult answer;
    std::string msg;
  };
  const std::string line = "/pkg/bin/vq_cli \"clear counters\"";
  // With a successful run the save failure is reported; with a failed run the execute failure is
  // reported instead.
  const Case cases[] = {
      {"run succeeds", Printed("cleared\n"),
       "ERROR: Unable to save output of '" + line +
           "' to /misc/disk1/gone/x.txt"},
      {"run fails", Exited(1, "% Invalid input\n"),
       "ERROR: Unable to execute '" + line +
           "'\nERROR DETAILS: exit status 1\nOutput: % Invalid input\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    recorder_.Answer("clear", c.answer);
    datastructs::ExecData got = DoVqShellCmdVerify(
        Facts("host"), "clear counters", "/misc/disk1/gone/x.txt", "",
        "ondemand", Request(false, ""));
    EXPECT_EQ(got.RC, 0);
    EXPECT_EQ(got.Msg, c.msg);
    // The only line is the command, so nothing creates the folder first.
    EXPECT_EQ(recorder_.Lines(), Lines{line});
    const RunRequest run = recorder_.Requests().back();
    EXPECT_EQ(run.stdout_path, "/dev/null");
    EXPECT_EQ(run.timeout_seconds, 1800);
    // The runner does not create a missing output folder.
    EXPECT_FALSE(PathExists("/misc/disk1/gone"));
  }
}

// For lines that look like version commands, two more lines append /etc/show_version.txt to the
// output file after a 2 s sleep, in the background form too; show clock gets neither.
TEST_F(CommandRunnerTest, VersionAppend) {
  struct Case {
    const char* name;
    const char* cmd;
    bool async;
    Lines lines;  // every line run
  };
  const std::string O = kOut;
  const Lines appends = {
      "echo '===content of /etc/show_version.txt===' >> " + O,
      "cat /etc/show_version.txt >> " + O};
  // Copies the command's line list and adds the two append lines.
  auto with_appends = [&](Lines lines) {
    lines.insert(lines.end(), appends.begin(), appends.end());
    return lines;
  };
  const Case cases[] = {
      {"router CLI show version", "show version", false,
       with_appends({"/pkg/bin/vq_cli \"show version\""})},
      {"in the background too", "show version", true,
       with_appends(
           {" nohup /pkg/bin/vq_cli \"show version\" > " + O + " & "})},
      {"verinfo_dump back-end tool", "/pkg/bin/verinfo_dump -a", false,
       with_appends({"/pkg/bin/verinfo_dump -a"})},
      {"any show line naming a version", "show versions-of-nothing-else", false,
       with_appends({"/pkg/bin/vq_cli \"show versions-of-nothing-else\""})},
      {"show clock", "show clock", false, {"/pkg/bin/vq_cli \"show clock\""}},
  };
  SetTools(true, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    // The fake clock lives across cases, so only sleeps added after this point count.
    const size_t sleeps_before = clock_->Sleeps().size();
    datastructs::ExecData got = DoVqShellCmdVerify(
        Facts("host"), c.cmd, kOutArg, "", "ondemand", Request(c.async, ""));
    EXPECT_EQ(got.RC, 1);
    EXPECT_EQ(recorder_.Lines(), c.lines);
    const std::vector<nanoseconds> sleeps = clock_->Sleeps();
    const std::vector<nanoseconds> ours(sleeps.begin() + sleeps_before,
                                        sleeps.end());
    // Three lines means the appends ran: the one sleep is exactly 2 s, and every run, the appends
    // included, has the 1800 s limit.
    if (c.lines.size() == 3) {
      EXPECT_EQ(ours, std::vector<nanoseconds>{seconds(2)});
      for (const RunRequest& r : recorder_.Requests()) {
        EXPECT_EQ(r.timeout_seconds, 1800);
      }
    } else {
      EXPECT_TRUE(ours.empty());
    }
  }
}

// A failing append makes the whole call fail; the message names the command's line, not the cat
// line, with empty output.
TEST_F(CommandRunnerTest, VersionAppendFailure) {
  SetTools(true, true);
  recorder_.Answer("cat /etc/show_version.txt", Exited(1, ""));
  datastructs::ExecData got =
      DoVqShellCmdVerify(Facts("host"), "show version", kOutArg, "", "ondemand",
                         Request(false, ""));
  EXPECT_EQ(got.RC, 0);
  EXPECT_EQ(got.Msg,
            "ERROR: Unable to execute '/pkg/bin/vq_cli \"show version\"'\n"
            "ERROR DETAILS: exit status 1\nOutput: ");
}

// Each line naming a core-dump tool adds a time-stamped line to kel_dumpcore.log, and the
// command's output file is kept as usual.
TEST_F(CommandRunnerTest, DumpcoreLog) {
  struct Case {
    const char* cmd;
    std::string line;
  };
  // Every line that names a core-dump tool is logged; its output file
  // stays, also for a command that only mentions one (the pipeline drops
  // the output of a core-dump command itself).
  const Case cases[] = {
      {"dumpcore running ifmgr", "/pkg/bin/vq_cli \"dumpcore running ifmgr\""},
      {"run /pkg/bin/coregrab -p bfd", "/pkg/bin/coregrab -p bfd"},
      {"show processes | include dumpcore",
       "/pkg/bin/vq_cli \"show processes | include dumpcore\""},
      {"run cat /misc/disk1/kel_dumpcore.log",
       "cat /misc/disk1/kel_dumpcore.log"},
  };
  SetTools(true, true);
  const std::string log = std::string(kLogDir) + "/kel_dumpcore.log";
  // Grows across cases because Fresh does not remove the log, which the runner appends to.
  std::string want_log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    Fresh();
    recorder_.Answer("dumpcore", Printed("dumped\n"));
    recorder_.Answer("coregrab", Printed("dumped\n"));
    datastructs::ExecData got = DoVqShellCmdVerify(
        Facts("host"), c.cmd, kOutArg, "", "ondemand", Request(false, ""));
    want_log += "Tue Jan 02 15:04:05 2024 command executed: " + c.line + ".\n";
    EXPECT_EQ(got.RC, 1);
    EXPECT_EQ(got.Msg, "Output of '" + c.line + "' is saved to " + kOut + "'");
    EXPECT_EQ(got.LogFiles, std::vector<std::string>{kOut});
    EXPECT_EQ(Read(kOut), "dumped\n");
    EXPECT_EQ(Read(log), want_log);
  }
  // umask returns the old mask as it sets a new one; setting it back reads it without changing it.
  const mode_t mask = umask(0);
  umask(mask);
  struct stat st;
  ASSERT_EQ(StatPath(log, &st), PathState::kExists);
  // The log is created 0666 less the umask; with a mask of 022 that is 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// Both failures give RC 0 with their own message.
TEST_F(CommandRunnerTest, DumpcoreLogFailures) {
  SetTools(true, true);
  const std::string log = std::string(kLogDir) + "/kel_dumpcore.log";
  // A folder in its place cannot be opened for writing.
  ASSERT_TRUE(MkdirAll(log, 0755));
  datastructs::ExecData got =
      DoVqShellCmdVerify(Facts("host"), "dumpcore running ifmgr", kOutArg, "",
                         "ondemand", Request(false, ""));
  EXPECT_EQ(got.RC, 0);
  EXPECT_EQ(got.Msg, "ERROR: Unable to open dumpcore file name");
  ASSERT_TRUE(RemovePath(log));

  // A full disk takes no line.
  ASSERT_EQ(symlink("/dev/full", root_.Path(log).c_str()), 0);
  got = DoVqShellCmdVerify(Facts("host"), "dumpcore running ifmgr", kOutArg, "",
                           "ondemand", Request(false, ""));
  EXPECT_EQ(got.RC, 0);
  EXPECT_EQ(got.Msg, "ERROR: Unable to write to dumpcore file");
}

// Show tech whose tool is missing fails before anything runs or launches, and the version append
// for "show tech-support version" is skipped too.
TEST_F(CommandRunnerTest, ShowTechWithoutItsToolFails) {
  struct Case {
    const char* cmd;
    bool runner, relay;
    const char* msg;
  };
  const Case cases[] = {
      {"show tech-support routing", false, true,
       "ERROR: Unable to launch show tech: /pkg/bin/vq_cli not found"},
      {"admin show tech-support ctrace", true, false,
       "ERROR: Unable to launch show tech: /pkg/sbin/admin-relay-vq_run_cmd "
       "not found"},
      {"show tech-support version", false, true,
       "ERROR: Unable to launch show tech: /pkg/bin/vq_cli not found"},
      {"admin show tech-support version", true, false,
       "ERROR: Unable to launch show tech: /pkg/sbin/admin-relay-vq_run_cmd "
       "not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    Fresh();
    SetTools(c.runner, c.relay);
    // Request sets do_async.
    datastructs::ExecData got = DoVqShellCmdVerify(
        Facts("host"), c.cmd, kOutArg, "", "ondemand", Request(true, ""));
    EXPECT_EQ(got.RC, 0);
    EXPECT_EQ(got.Msg, c.msg);
    EXPECT_TRUE(recorder_.Lines().empty());  // neither run nor launched
    // Nor is the version appended to an output file nothing archives.
    EXPECT_FALSE(PathExists(kOut));
    EXPECT_EQ(LogDirEntries(), std::vector<std::string>{});
  }
}

// Show tech is launched, not run here, and none of its requests streams output; success names the
// capture file only when that file exists.
TEST_F(CommandRunnerTest, ShowTechIsHandedToTheLaunch) {
  struct Case {
    const char* name;
    const char* cmd;
    bool capture;  // the capture file appears
    const char* capture_file;
    const char* target;
    const char* launch_text;  // in the launch line
  };
  // The capture name joins the mode ("ondemand"), the show tech arguments with blanks, colons and
  // slashes made underscores, and a time stamp under a showtech folder.
  const Case cases[] = {
      {"router show tech with a target file",
       "show tech-support routing file harddisk:/showtech/rt.tgz", true,
       "/misc/disk1/norla_support/showtech//"
       "ondemand-routing_file_harddisk_showtech_rt.tgz-showtech_output-"
       "2024Jan02-150405.txt",
       "/harddisk://showtech/rt.tgz",
       "\"show tech-support routing file harddisk:/showtech/rt.tgz\""},
      {"admin show tech", "admin show tech-support ctrace", true,
       "/misc/disk1/norla_support/showtech//"
       "ondemand-ctrace-dorimane-trace-showtech_output-2024Jan02-150405.txt",
       "", "/pkg/sbin/admin-relay-vq_run_cmd \"show tech-support ctrace"},
      {"no capture file: an ordinary success", "show tech-support", false, "",
       "", "show tech-support"},
  };
  SetTools(true, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    // Created first, since the runner reports the capture file only when it finds one.
    if (c.capture) {
      ASSERT_TRUE(MkdirAll("/misc/disk1/norla_support/showtech", 0755));
      ASSERT_TRUE(WriteFile(c.capture_file, "", 0644));
    }
    datastructs::ExecData got = DoVqShellCmdVerify(
        Facts("host"), c.cmd, kOutArg, "", "ondemand", Request(true, "alice"));
    EXPECT_EQ(got.RC, 1);
    // Never run here: the only lines are the launch (and, for admin, the
    // rights check).
    const Lines lines = recorder_.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(c.launch_text), std::string::npos)
        << lines.back();
    for (const RunRequest& r : recorder_.Requests()) {
      // No recorded request streams output to a file.
      EXPECT_TRUE(r.stdout_path.empty());
    }
    if (c.capture) {
      EXPECT_EQ(got.Msg,
                std::string("Showtech output is saved to ") + c.capture_file);
      EXPECT_EQ(got.ShowTechFilePath, c.target);
      EXPECT_EQ(got.ShowTechOutputFiles, Lines{c.capture_file});
      EXPECT_EQ(got.PidCmd.rfind("4242::", 0), 0u) << got.PidCmd;
    } else {
      EXPECT_EQ(got.Msg,
                "Output of '/pkg/bin/vq_cli \"show tech-support\"' "
                "is saved to " +
                    std::string(kOut) + "'");
      EXPECT_EQ(got.ShowTechFilePath, "");
      EXPECT_TRUE(got.ShowTechOutputFiles.empty());
      EXPECT_EQ(got.PidCmd, "");
    }
    // A show tech result lists no LogFiles, with or without a capture.
    EXPECT_TRUE(got.LogFiles.empty());
    EXPECT_EQ(got.Cmd.rfind("run ", 0), 0u);
    if (c.capture) RemovePath(c.capture_file);
  }
}

// "rm -- -rf" passes because "--" ends the options; "rm --rec x" is refused as a shortened long
// option; words after echo, or inside CLI text, are arguments and not commands.
TEST(IsRejectedRemovalTest, Table) {
  struct Case {
    const char* cmd;
    bool rejected;
  };
  const Case cases[] = {
      {"rm -r /misc/disk1/x", true},
      {"rm -R /misc/disk1/x", true},
      {"rm -f core.gz", true},
      {"rm -rf /", true},
      {"rm -fr /", true},
      {"rm -Rf /", true},
      {"rm -vf x", true},
      {"rm -i -r x", true},
      {"rm x -r", true},
      {"rm --recursive x", true},
      {"rm --force x", true},
      {"rm --rec x", true},
      {"/bin/rm -rf /tmp/x", true},
      {"/usr/bin/rm -f x", true},
      {"ls; rm -rf /tmp/x", true},
      {"ls;rm -rf /tmp/x", true},
      {"ls && rm -f x", true},
      {"false || rm -r x", true},
      {"ls | xargs rm -f", true},
      {"ls\nrm -rf x", true},
      {"echo $(rm -rf x)", true},
      {"echo `rm -rf x`", true},
      {"sudo rm -rf x", true},
      {"nohup rm -rf x &", true},
      {"LANG=C rm -rf x", true},
      {"'rm' -rf x", true},
      {"\\rm -rf x", true},
      {"r\"m\" -rf x", true},
      {"{ rm -rf x; }", true},
      {"ls && { rm -rf x; }", true},
      {"if true; then rm -rf x; fi", true},
      {"! rm -f x", true},
      {"nice -n 5 rm -rf x", true},
      {"nice -5 rm -rf x", true},
      {"/usr/bin/env rm -rf x", true},
      {"env -u HOME LANG=C rm -rf x", true},
      {"timeout 5 rm -rf x", true},
      {"timeout -s KILL 5 rm -rf x", true},
      {"sudo -u root rm -rf x", true},
      {"xargs -n 1 rm -f", true},
      {"ionice -c 3 nice rm -r x", true},
      {"/usr/bin/timeout --signal=KILL 5s rm -rf x", true},
      {"find /misc/disk1 -name x -delete", true},
      {"/usr/bin/find . -delete", true},
      {"ls | sudo find X -delete", true},
      // Not removals of that kind.
      {"rm file", false},
      {"rm core.ifmgr.gz core.bfd.gz", false},
      {"rm -i x", false},
      {"rm -v -d x", false},
      {"rm --verbose x", false},
      {"rm -- -rf", false},
      {"show platform", false},
      {"rmdir -r x", false},
      {"confirm -r", false},
      {"perform -f", false},
      {"echo rm -rf x", false},
      {"ls /tmp/rm -rf", false},
      {"show running-config | include rm -r", false},
      {"find /misc/disk1 -name '*.delete'", false},
      {"find . -name -deleted", false},
      {"echo find . -delete", false},
      {"timeout 5 rm x", false},
      {"nice -n 5 ls -rf", false},
      {"{ ls -f; }", false},
      {"", false},
  };
  // Pure string checks: no runner or fixture is needed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    EXPECT_EQ(internal::IsRejectedRemoval(c.cmd), c.rejected);
  }
}

// A refused command gets RC 0 and "Error: <text> not allowed", the text without its "run "
// keyword, and nothing runs.
TEST_F(CommandRunnerTest, RejectedRemovalRunsNothing) {
  struct Case {
    const char* cmd;
    const char* msg;
  };
  // The third case has no "run " keyword and is refused all the same.
  const Case cases[] = {
      {"run rm -rf /misc/disk1", "Error: rm -rf /misc/disk1 not allowed"},
      {"run ls; /bin/rm -f x", "Error: ls; /bin/rm -f x not allowed"},
      {"rm -r /tmp/x", "Error: rm -r /tmp/x not allowed"},
  };
  SetTools(true, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    Fresh();
    datastructs::ExecData got = DoVqShellCmdVerify(
        Facts("vq"), c.cmd, kOutArg, "", "ondemand", Request(true, ""));
    EXPECT_EQ(got.RC, 0);
    EXPECT_EQ(got.Msg, c.msg);
    EXPECT_TRUE(recorder_.Lines().empty());
    // Refused before "PATH" is set.
    EXPECT_EQ(GetAgentEnv("PATH"), "/usr/bin:/bin");
  }
  // A plain removal of a file is a command like any other.
  Fresh();
  // A removal without -r, -f or a recursive option runs as written.
  datastructs::ExecData got =
      DoVqShellCmdVerify(Facts("host"), "run rm /misc/disk1/core.1.gz", kOutArg,
                         "", "ondemand", Request(false, ""));
  EXPECT_EQ(got.RC, 1);
  EXPECT_EQ(recorder_.Lines(), Lines{"rm /misc/disk1/core.1.gz"});
}

// Request text in router and admin CLI commands reaches the runner or the
// relay as text: the lines run for real by bash, and nothing in them runs
// here.
TEST_F(CommandRunnerTest, HostileCliTextRunsNothingLocally) {
  const std::string canary = root_.Path("/canary");
  // Command substitution, backquotes, a double quote ending the text and a trailing backslash.
  const std::string hostile = "x $(touch " + canary + ") `touch " + canary +
                              "` \"; touch " + canary + "; echo \\";
  struct Case {
    const char* name;
    std::string cmd;
    bool async;
    std::string out_arg;
    std::string line;
  };
  // What DoubleQuoted must give: a backslash before each $, backquote, double quote and backslash.
  const std::string escaped = "x \\$(touch " + canary + ") \\`touch " + canary +
                              "\\` \\\"; touch " + canary + "; echo \\\\";
  // An output path with a backquote and ${IFS}; the background line must show it in single quotes.
  const std::string odd_out =
      std::string(kLogDir) + "/show_x`touch${IFS}" + canary + "`.txt";
  const Case cases[] = {
      {"router CLI", "show " + hostile, false, kOutArg,
       "/pkg/bin/vq_cli \"show " + escaped + "\""},
      {"admin CLI", "admin show " + hostile, false, kOutArg,
       "/pkg/sbin/admin-relay-vq_run_cmd \"show " + escaped +
           " | nomore \" -no_vty_present"},
      // A back-end tool named after the first word does not make it a
      // local shell line.
      {"router CLI naming a back-end tool",
       "show clock pkgctl; touch " + canary, false, kOutArg,
       "/pkg/bin/vq_cli \"show clock pkgctl; touch " + canary + "\""},
      {"output path in the background form", "show x", true, odd_out,
       " nohup /pkg/bin/vq_cli \"show x\" > '" + odd_out + "' & "},
  };
  SetTools(true, true);
  // Only lines naming vq_cli or admin-relay run for real, and only requests with exactly three
  // argv entries, whose third holds the line bash gets.
  streaming_.run_for_real = [](const RunRequest& r) {
    return r.argv.size() == 3 &&
           (r.argv[2].find("vq_cli") != std::string::npos ||
            r.argv[2].find("admin-relay") != std::string::npos);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    // Removes any canary so each case checks afresh.
    unlink(canary.c_str());
    // The runner and the relay are missing on this host: the line fails
    // after bash has expanded it, which is when an injection would run.
    datastructs::ExecData got =
        DoVqShellCmdVerify(Facts("host"), c.cmd, c.out_arg, "", "ondemand",
                           Request(c.async, "alice"));
    // The exact line run, escaping included.
    EXPECT_EQ(recorder_.Lines().back(), c.line);
    EXPECT_NE(access(canary.c_str(), F_OK), 0)
        << "the request text ran: " << got.Msg;
  }
}

// With the global Debug set, each command line is printed to standard output before it runs.
TEST_F(CommandRunnerTest, DebugPrintsTheLine) {
  SetTools(true, true);
  Debug = true;
  ::testing::internal::CaptureStdout();
  DoVqShellCmdVerify(Facts("host"), "show clock", kOutArg, "", "ondemand",
                     Request(false, ""));
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // Reset at once so later tests print nothing.
  Debug = false;
  EXPECT_EQ(printed, "Executing /pkg/bin/vq_cli \"show clock\"\n");
}

#if defined(__SANITIZE_THREAD__)
// A higher limit under ThreadSanitizer, which adds memory of its own.
constexpr long kGrowthLimitKiB = 64 * 1024;
#else
constexpr long kGrowthLimitKiB = 8 * 1024;
#endif

// 1 GiB of output through the default runner must reach the file whole while peak RSS grows less
// than the limit, which needs streaming instead of holding it in memory.
TEST(CommandRunnerMemoryTest, GibibyteOfOutputKeepsMemoryFlat) {
  // 1024 * 1024 * 1024 = 1073741824 bytes.
  constexpr long kOutput = 1024L * 1024 * 1024;
  kt::TempDir dir;
  const std::string out = dir.path() + "/big.txt";
  kt::ScopedAgentEnv saved;

  datastructs::ExecData got;
  long growth = 0;
  std::string err;
  ASSERT_TRUE(kt::PeakRssGrowthKiB(
      [&] {
        got = DoVqShellCmdVerify(
            Facts("host"),
            "run head -c " + std::to_string(kOutput) + " /dev/zero", out, "",
            "ondemand", Request(false, ""));
      },
      &growth, &err))
      << err;

  EXPECT_EQ(got.RC, 1) << got.Msg;
  EXPECT_LT(growth, kGrowthLimitKiB) << "peak RSS grew by " << growth << " KiB";
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  // Exactly every byte, with nothing cut or added.
  EXPECT_EQ(st.st_size, kOutput);
}

// The real runner with the command runner's 1800 s limit cut to 1 s, so
// that a hung command meets its limit in a unit test.
class ShortLimitRunner : public ProcessRunner {
 public:
  // Records the limit asked for; only 1800 is cut to 1 s, other limits pass unchanged.
  RunResult Run(const RunRequest& request) override {
    limits.push_back(request.timeout_seconds);
    RunRequest shorter = request;
    if (shorter.timeout_seconds == 1800) shorter.timeout_seconds = 1;
    return RealProcessRunner()->Run(shorter);
  }
  std::vector<int> limits;
};

// "" when the process is gone or a zombie, else its state letter.
std::string LiveState(pid_t pid) {
  std::string stat;
  if (!ReadFile("/proc/" + std::to_string(pid) + "/stat", &stat)) return "";
  const size_t close = stat.rfind(')');
  // Makes sure the state letter's index exists.
  if (close == std::string::npos || stat.size() < close + 3) return "";
  return stat[close + 2] == 'Z' ? "" : stat.substr(close + 2, 1);
}

// A hung script must meet its 1 s limit, and a child it started in the background must end too, so
// the whole process group is ended.
TEST(CommandRunnerLimitTest, HungCommandIsEndedGroupAndAll) {
  struct Case {
    const char* name;
    std::string trap;    // the shell's answer to TERM
    // Lower bound on the run: about 1 s with TERM obeyed, about 3 s when TERM is ignored and KILL
    // follows.
    double min_seconds;  // TERM, then KILL 2 s later
  };
  const Case cases[] = {
      {"ends on TERM", "", 0.9},
      {"ignores TERM", "trap '' TERM\n", 2.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kt::TempDir dir;
    kt::ScopedAgentEnv saved;
    const std::string out = dir.path() + "/hung.txt";
    const std::string child = dir.path() + "/child";
    // A script: the runner takes the quotes out of a command line.
    const std::string script = dir.path() + "/hang.sh";
    // Starts a long sleep in the background, writes its pid to `child`, then hangs on a second
    // sleep.
    ASSERT_TRUE(WriteFile(
        script, c.trap + "sleep 300 & echo $! >" + child + "\nsleep 301\n",
        0755));
    ShortLimitRunner runner;
    SetProcessRunnerForTest(&runner);
    const auto start = std::chrono::steady_clock::now();
    const datastructs::ExecData got =
        DoVqShellCmdVerify(Facts("host"), "run bash " + script, out, "",
                           "ondemand", Request(false, ""));
    const auto took = std::chrono::steady_clock::now() - start;
    // Uninstalled before any ASSERT can return early, since `runner` is a local of this loop.
    SetProcessRunnerForTest(nullptr);

    // The request itself still asks for the 1800 s limit.
    EXPECT_EQ(runner.limits.back(), 1800);
    EXPECT_EQ(got.RC, 0);
    EXPECT_NE(got.Msg.find("\nERROR DETAILS: timed out after 1 s\n"),
              std::string::npos)
        << got.Msg;
    EXPECT_GE(took, std::chrono::duration<double>(c.min_seconds));
    // The upper bound proves the run ended early instead of waiting out its sleeps.
    EXPECT_LT(took, seconds(8));
    std::string pid_text;
    ASSERT_TRUE(ReadFile(child, &pid_text));
    const pid_t pid = static_cast<pid_t>(std::atoi(pid_text.c_str()));
    ASSERT_GT(pid, 0);
    // Polls every 50 ms for up to 5 s, since the child can take a moment to go once it is
    // signalled.
    const auto until = std::chrono::steady_clock::now() + seconds(5);
    while (!LiveState(pid).empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(LiveState(pid), "") << "the command's child " << pid << " runs";
    // No half output in place.
    EXPECT_FALSE(PathExists(out));
  }
}

}  // namespace
}  // namespace kellibrary
