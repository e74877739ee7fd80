/*
 * Tests DoVqShowtech, which turns a runner's show tech command into a capture file name, a target
 * path and a detached launch line, launches that line and then looks for the capture file on the
 * clock. The fixture installs RedirectingRunner as the process runner and LookClock as the clock,
 * and sets up a fake root, UTC time, a known environment and a umask. TearDown unhooks the clock
 * and runner. RedirectingRunner creates the capture file the way the launch's redirection would,
 * and LookClock lets a test make the file appear after a chosen pause. Each test checks RC, the
 * target, the capture path, the pid-and-command text, the recorded lines and the pauses taken.
 */
#include "kellibrary/exec/showtech.h"

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/facts/agent_env.h"
#include "kellibrary/facts/debug.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/netns.h"
#include "kellibrary/facts/quoting.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using Sleeps = std::vector<nanoseconds>;

// The trailing slash plus the "/" that Capture adds gives the double slash seen in every expected
// capture path.
constexpr char kDir[] = "/misc/disk1/norla_support/showtech/";
// Prefix the runner puts before commands when the agent runs outside vqnns. Its trailing blank is
// why expected launch lines read "vqnns  nohup".
constexpr char kNs[] = "/sbin/ip netns exec vqnns ";
// Prefixes of router lines and admin lines. Their trailing blanks show up as the double blanks
// after the program path in expected launch lines.
constexpr char kCli[] = "/pkg/bin/vq_cli ";
constexpr char kRelay[] = "/pkg/sbin/admin-relay-vq_run_cmd ";
// The library path that the namespace look-up is expected to put in front of LD_LIBRARY_PATH.
const std::string F = kFixedLibraryPath;

using testing::Printed;

// The capture file of a launch at the fake clock's start (15:04:05 UTC on
// 2 January 2024), with mode "ondemand".
std::string Capture(const std::string& name, bool admin = false) {
  // For example, name "ospf" with admin gives kDir +
  // "/ondemand-ospf-dorimane-trace-showtech_output-2024Jan02-150405.txt". An empty name gives
  // "ondemand--showtech_output-...".
  return std::string(kDir) + "/ondemand-" + name +
         (admin ? "-dorimane-trace" : "") +
         "-showtech_output-2024Jan02-150405.txt";
}

// Does what bash does with the launch line's "> PATH": creates PATH when
// its folder exists. Only unquoted and single-quoted words occur.
class RedirectingRunner : public testing::RecordingRunner {
 public:
  // Tests that want the capture to appear only when the clock says so set this to false.
  bool redirect = true;

  // Only a detached request that started is treated as a launch. Its last argument is the bash
  // line, which ends in "> PATH & ".
  RunResult Run(const RunRequest& request) override {
    RunResult r = RecordingRunner::Run(request);
    if (!redirect || !request.detach || !r.started) return r;
    const std::string& line = request.argv.back();
    // rfind takes the last " > " and " & ". A line missing either, or with "&" before ">", is
    // returned untouched.
    const size_t gt = line.rfind(" > ");
    const size_t amp = line.rfind(" & ");
    if (gt == std::string::npos || amp == std::string::npos || amp < gt) {
      return r;
    }
    // Cuts out the text between the two markers. For "x > /d/f & " this is "/d/f".
    std::string path = line.substr(gt + 3, amp - gt - 3);
    // A single-quoted path loses its outer quotes, and each '\'' turns back into a quote. For
    // example, 'it'\''s' becomes it's. The ++at then steps past the one-character quote just put
    // in.
    if (path.size() >= 2 && path.front() == '\'') {
      path = path.substr(1, path.size() - 2);
      for (size_t at = 0; (at = path.find("'\\''", at)) != std::string::npos;
           ++at) {
        path.replace(at, 4, "'");
      }
    }
    // Makes an empty capture with mode 0644. When the folder is missing the write fails and
    // nothing is created, as bash would fail. CreatesOnlyTheCaptureFolderItself relies on this.
    WriteFile(path, "", 0644);
    return r;
  }
};

// A fake clock that runs `on_sleep(n)` after its n-th pause (from 1).
class LookClock : public testing::FakeClock {
 public:
  // Called with the number of pauses taken so far, counting from 1.
  std::function<void(int)> on_sleep;

  void SleepFor(nanoseconds d) override {
    // The base clock records the pause first, so Sleeps().size() already counts this one when
    // on_sleep runs.
    FakeClock::SleepFor(d);
    if (on_sleep) on_sleep(static_cast<int>(Sleeps().size()));
  }
};

class ShowTechTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A known environment makes the library-path check come out as F + ":/x".
    ResetAgentEnvForTest(
        {{"PATH", "/usr/bin:/bin"}, {"LD_LIBRARY_PATH", "/x"}});
    SetProcessRunnerForTest(&runner_);
    SetClockForTest(&clock_);
    // With umask 022, folders and files get the modes asked for, such as the 0755 checked later.
    // The old umask is restored in TearDown.
    saved_umask_ = umask(022);
    // By default the capture folder and the router CLI exist. One case removes the CLI for itself.
    MakeDir("/misc/disk1/norla_support/showtech");
    MakeFile("/pkg/bin/vq_cli");
  }
  void TearDown() override {
    // Debug is a global, so it is reset here to keep the debug test from changing later tests.
    Debug = false;
    umask(saved_umask_);
    // Unhooks the clock and the runner before the fixture members they point to are destroyed.
    SetClockForTest(nullptr);
    SetProcessRunnerForTest(nullptr);
  }

  void MakeDir(const std::string& path) {
    ASSERT_TRUE(MkdirAll(path, 0755)) << path;
  }
  void MakeFile(const std::string& path) {
    // The parent folder, up to the last slash, is made before the file is written. The file is
    // written with mode 0755.
    const size_t slash = path.rfind('/');
    MakeDir(path.substr(0, slash));
    ASSERT_TRUE(WriteFile(path, "", 0755)) << path;
  }
  // An answer of "vqnns" to the look-up means the agent already runs in the namespace, so no "ip
  // netns exec" prefix is expected.
  void InsideNamespace() {
    runner_.Answer("netns identify", Printed("vqnns\n"));
  }

  static datastructs::OsTypeInfo Vq() { return testing::Facts("vq", "gorvit"); }

  // Restores the agent environment after each test, which undoes ResetAgentEnvForTest and the
  // namespace look-up's library-path change.
  testing::ScopedAgentEnv saved_env_;
  testing::FakeRoot root_;
  // UTC makes the fake clock's start format as 2024Jan02-150405 in capture names.
  testing::ScopedTimeZone utc_{"UTC"};
  RedirectingRunner runner_;
  LookClock clock_;

 private:
  mode_t saved_umask_ = 0;
};

TEST_F(ShowTechTest, NameTargetCaptureAndLaunchLine) {
  // Commands below are placed in the runner's lines as the runner does it.
  const std::string hostile =
      "show tech-support $(touch /tmp/canary) `id` x\"; rm -rf /; \"";
  // Already in double quotes, so the runner's escaping adds backslashes before its quotes and "$".
  const std::string admin_hostile =
      "show tech-support \"$(touch /tmp/canary)\"";
  struct Case {
    const char* label;
    std::string line;  // from the runner, namespace prefix included
    bool admin;
    bool inside_ns;    // the agent runs inside vqnns: no prefix
    bool have_cli;     // /pkg/bin/vq_cli exists
    std::string name;  // the capture file's name part
    std::string target;
    std::string launch;
    std::string text;  // of the pid-and-command
  };
  const Case cases[] = {
      {"router, outside the namespace",
       std::string(kNs) + kCli +
           "\"show tech-support routing file harddisk:/showtech/rt.tgz\"",
       false, false, true, "routing_file_harddisk_showtech_rt.tgz",
       "/harddisk://showtech/rt.tgz",
       "cd /root/; /sbin/ip netns exec vqnns  nohup /pkg/bin/vq_cli  "
       "\"show tech-support routing file harddisk:/showtech/rt.tgz\" > " +
           Capture("routing_file_harddisk_showtech_rt.tgz") + " & ",
       "show tech-support routing file harddisk:/showtech/rt.tgz"},
      {"router, inside the namespace, no arguments",
       std::string(kCli) + "\"show tech-support\"", false, true, true, "", "",
       "cd /root/;  nohup /pkg/bin/vq_cli  \"show tech-support\" > " +
           Capture("") + " & ",
       "show tech-support"},
      {"router CLI runner missing",
       std::string(kNs) + kCli + "\"show tech-support routing\"", false, false,
       false, "routing", "",
       "cd /root/; /sbin/ip netns exec vqnns  nohup  "
       "\"show tech-support routing\" > " +
           Capture("routing") + " & ",
       "show tech-support routing"},
      {"admin, outside the namespace",
       std::string(kNs) + kRelay + "\"show tech-support routing\"", true, false,
       true, "routing", "",
       "cd /root/; /sbin/ip netns exec vqnns  nohup  "
       "/pkg/sbin/admin-relay-vq_run_cmd \"show tech-support routing | "
       "nomore\" -no_vty_present > " +
           Capture("routing", true) + " & ",
       "/pkg/sbin/admin-relay-vq_run_cmd \"show tech-support routing"},
      {"admin, inside the namespace, with a file",
       std::string(kRelay) +
           "\"show tech-support ospf file harddisk:/showtech/o.tgz\"",
       true, true, true, "ospf_file_harddisk_showtech_o.tgz",
       "/harddisk://showtech/o.tgz",
       "cd /root/;  nohup  /pkg/sbin/admin-relay-vq_run_cmd \"show "
       "tech-support ospf file harddisk:/showtech/o.tgz | nomore\" "
       "-no_vty_present > " +
           Capture("ospf_file_harddisk_showtech_o.tgz", true) + " & ",
       "/pkg/sbin/admin-relay-vq_run_cmd \"show tech-support ospf file "
       "harddisk:/showtech/o.tgz"},
      {"FILE in capitals",
       std::string(kCli) + "\"show tech-support ospf FILE harddisk:/o.tgz\"",
       false, true, true, "ospf_FILE_harddisk_o.tgz", "/harddisk://o.tgz",
       "cd /root/;  nohup /pkg/bin/vq_cli  \"show tech-support ospf FILE "
       "harddisk:/o.tgz\" > " +
           Capture("ospf_FILE_harddisk_o.tgz") + " & ",
       "show tech-support ospf FILE harddisk:/o.tgz"},
      {"the last file argument wins",
       std::string(kCli) + "\"show tech file harddisk:/a.tgz file b:c.tgz\"",
       false, true, true, "file_harddisk_a.tgz_file_b_c.tgz", "/b:/c.tgz",
       "cd /root/;  nohup /pkg/bin/vq_cli  \"show tech file harddisk:/a.tgz "
       "file b:c.tgz\" > " +
           Capture("file_harddisk_a.tgz_file_b_c.tgz") + " & ",
       "show tech file harddisk:/a.tgz file b:c.tgz"},
      {"file inside a longer word is no file argument",
       std::string(kCli) + "\"show tech-support profile harddisk:/p.tgz\"",
       false, true, true, "profile_harddisk_p.tgz", "",
       "cd /root/;  nohup /pkg/bin/vq_cli  \"show tech-support profile "
       "harddisk:/p.tgz\" > " +
           Capture("profile_harddisk_p.tgz") + " & ",
       "show tech-support profile harddisk:/p.tgz"},
      {"runs of blanks", std::string(kCli) + "\"show  tech   ospf  detail\"",
       false, true, true, "ospf_detail", "",
       "cd /root/;  nohup /pkg/bin/vq_cli  \"show  tech   ospf  detail\" > " +
           Capture("ospf_detail") + " & ",
       "show  tech   ospf  detail"},
      {"the name pattern is case-sensitive",
       std::string(kCli) + "\"SHOW TECH ospf\"", false, true, true, "", "",
       "cd /root/;  nohup /pkg/bin/vq_cli  \"SHOW TECH ospf\" > " +
           Capture("") + " & ",
       "SHOW TECH ospf"},
      {"text after the last vq_cli",
       std::string(kCli) + "\"show tech-support vq_cli  bgp\"", false, true,
       true, "vq_cli_bgp", "",
       "cd /root/;  nohup /pkg/bin/vq_cli  \"bgp\" > " + Capture("vq_cli_bgp") +
           " & ",
       "bgp"},
      {"hostile router command stays quoted",
       std::string(kNs) + kCli + DoubleQuoted(hostile), false, false, true,
       "__touch_tmp_canary___id__x__rm_-rf___", "",
       "cd /root/; /sbin/ip netns exec vqnns  nohup /pkg/bin/vq_cli  "
       "\"show tech-support \\$(touch /tmp/canary) \\`id\\` x\\\"; rm -rf /; "
       "\" > " +
           Capture("__touch_tmp_canary___id__x__rm_-rf___") + " & ",
       "show tech-support \\$(touch /tmp/canary) \\`id\\` x\\\"; rm -rf /; "},
      {"hostile admin command stays quoted",
       std::string(kRelay) + DoubleQuoted(admin_hostile), true, true, true,
       "____touch_tmp_canary__", "",
       "cd /root/;  nohup  /pkg/sbin/admin-relay-vq_run_cmd \"show "
       "tech-support \\\"\\$(touch /tmp/canary)\\\" | nomore\" "
       "-no_vty_present > " +
           Capture("____touch_tmp_canary__", true) + " & ",
       "/pkg/sbin/admin-relay-vq_run_cmd \"show tech-support "
       "\\\"\\$(touch /tmp/canary)\\\""},
      // Every quote at either end goes, an escaped one with its backslash,
      // or the backslash left behind would escape the launch's quote.
      {"command ending in a quote",
       std::string(kCli) + DoubleQuoted("show tech-support x\""), false, true,
       true, "x", "",
       "cd /root/;  nohup /pkg/bin/vq_cli  \"show tech-support x\" > " +
           Capture("x") + " & ",
       "show tech-support x"},
      {"command ending in a backslash",
       std::string(kCli) + DoubleQuoted("show tech-support x\\"), false, true,
       true, "x_", "",
       "cd /root/;  nohup /pkg/bin/vq_cli  \"show tech-support x\\\\\" > " +
           Capture("x_") + " & ",
       "show tech-support x\\\\"},
      // The runner hands 'show tech-support ospf' and "show tech-support
      // ospf" over alike, in quotes inside its own.
      {"command written in quotes",
       std::string(kCli) + DoubleQuoted("\"show tech-support ospf\""), false,
       true, true, "ospf", "",
       "cd /root/;  nohup /pkg/bin/vq_cli  \"show tech-support ospf\" > " +
           Capture("ospf") + " & ",
       "show tech-support ospf"},
      // The target comes from the command the CLI gets: no quote of the
      // request's own is left at its end.
      {"command with a file argument written in quotes",
       std::string(kCli) +
           DoubleQuoted("\"show tech-support ospf file harddisk:/st/o.tgz\""),
       false, true, true, "ospf_file_harddisk_st_o.tgz", "/harddisk://st/o.tgz",
       "cd /root/;  nohup /pkg/bin/vq_cli  "
       "\"show tech-support ospf file harddisk:/st/o.tgz\" > " +
           Capture("ospf_file_harddisk_st_o.tgz") + " & ",
       "show tech-support ospf file harddisk:/st/o.tgz"},
      {"several quotes at both ends",
       std::string(kCli) + "\"\"\\\"show tech-support ospf \\\"x\\\"\\\"\"\"",
       false, true, true, "ospf_x", "",
       "cd /root/;  nohup /pkg/bin/vq_cli  "
       "\"show tech-support ospf \\\"x\" > " +
           Capture("ospf_x") + " & ",
       "show tech-support ospf \\\"x"},
      // A line whose command is not escaped is quoted afresh.
      {"unescaped router line",
       std::string(kCli) + "\"show tech-support $(id) \\x\"", false, true, true,
       "__id___x", "",
       "cd /root/;  nohup /pkg/bin/vq_cli  "
       "\"show tech-support \\$(id) \\\\x\" > " +
           Capture("__id___x") + " & ",
       "show tech-support \\$(id) \\\\x"},
      {"unescaped admin line",
       std::string(kRelay) + "\"show tech-support `id`\"", true, true, true,
       "_id_", "",
       "cd /root/;  nohup  /pkg/sbin/admin-relay-vq_run_cmd \"show "
       "tech-support \\`id\\` | nomore\" -no_vty_present > " +
           Capture("_id_", true) + " & ",
       "/pkg/sbin/admin-relay-vq_run_cmd \"show tech-support \\`id\\`"},
      {"escaped characters in the file argument",
       std::string(kCli) + DoubleQuoted("show tech-support file hd:/a$b.tgz"),
       false, true, true, "file_hd_a_b.tgz", "/hd://a$b.tgz",
       "cd /root/;  nohup /pkg/bin/vq_cli  "
       "\"show tech-support file hd:/a\\$b.tgz\" > " +
           Capture("file_hd_a_b.tgz") + " & ",
       "show tech-support file hd:/a\\$b.tgz"},
      {"every unsafe character of the name",
       std::string(kCli) + "\"show tech-support \xc3\xa9<>|&;*?\"", false, true,
       true, "________", "",
       "cd /root/;  nohup /pkg/bin/vq_cli  "
       "\"show tech-support \xc3\xa9<>|&;*?\" > " +
           Capture("________") + " & ",
       "show tech-support \xc3\xa9<>|&;*?"},
      {"long name cut to 100 bytes",
       std::string(kCli) + "\"show tech-support " + std::string(150, 'a') +
           "\"",
       false, true, true, std::string(100, 'a'), "",
       "cd /root/;  nohup /pkg/bin/vq_cli  \"show tech-support " +
           std::string(150, 'a') + "\" > " + Capture(std::string(100, 'a')) +
           " & ",
       "show tech-support " + std::string(150, 'a')},
  };
  // Each case starts from a cleared runner with its own namespace answer.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    runner_.Clear();
    // An empty answer means the agent is outside vqnns, so the prefix is expected in the launch.
    runner_.Answer("netns identify", Printed(c.inside_ns ? "vqnns\n" : ""));
    // Without the CLI binary, the launch line is expected to hold only "nohup" before the quoted
    // command.
    if (!c.have_cli) RemovePath("/pkg/bin/vq_cli");

    datastructs::ShowTechInfo got =
        DoVqShowtech(Vq(), kDir, "ondemand", c.line, c.admin);

    // RC 1 because the redirecting runner made the capture during launch, so the first look finds
    // it with no pause (checked below).
    EXPECT_EQ(got.RC, 1);
    EXPECT_EQ(got.ShowTechFilePath, c.target);
    EXPECT_EQ(got.OutputFile, Capture(c.name, c.admin));
    EXPECT_EQ(got.PidCmd, "4242::" + c.text);
    // Exactly two commands are run: the namespace look-up, then the launch.
    EXPECT_EQ(runner_.Lines(),
              (std::vector<std::string>{testing::IdentifyLine(), c.launch}));
    std::vector<RunRequest> requests = runner_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[1].detach);
    // The namespace look-up put the library path in front first.
    EXPECT_EQ(runner_.EnvValues("LD_LIBRARY_PATH").back(), F + ":/x");
    EXPECT_TRUE(clock_.Sleeps().empty());

    // Undoes the case's changes, so that the next case sees the fixture's environment, no leftover
    // capture and the CLI in place.
    ResetAgentEnvForTest(
        {{"PATH", "/usr/bin:/bin"}, {"LD_LIBRARY_PATH", "/x"}});
    RemovePath(got.OutputFile);
    MakeFile("/pkg/bin/vq_cli");
  }
}

// The function looks once, then again after each one-second pause, for up to six pauses. A file
// that appears after the seventh pause, or never, gives RC 0 after six pauses.
TEST_F(ShowTechTest, LooksAtOnceThenAfterEachPauseUpToSix) {
  // With redirection off, the capture appears only through on_sleep.
  runner_.redirect = false;
  InsideNamespace();
  const std::string line =
      std::string(kCli) + "\"show tech-support ospf file harddisk:/o.tgz\"";
  const std::string capture = Capture("ospf_file_harddisk_o.tgz");
  struct Case {
    // For example, {2, 1, 2}: the file appears at the second pause, so the look after it finds the
    // file, and no third pause follows.
    int appears_after;  // pauses before the file is there; -1 never
    int64_t rc;
    int pauses;
  };
  const Case cases[] = {{1, 1, 1}, {2, 1, 2}, {5, 1, 5},
                        {6, 1, 6}, {7, 0, 6}, {-1, 0, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appears_after);
    // A fresh clock per case makes Sleeps() count from zero.
    LookClock clock;
    clock.on_sleep = [&](int n) {
      if (n == c.appears_after) WriteFile(capture, "", 0644);
    };
    SetClockForTest(&clock);

    datastructs::ShowTechInfo got =
        DoVqShowtech(Vq(), kDir, "ondemand", line, false);

    // Every pause is one second, and there are as many pauses as the case expects.
    EXPECT_EQ(clock.Sleeps(), Sleeps(c.pauses, seconds(1)));
    EXPECT_EQ(got.RC, c.rc);
    EXPECT_EQ(got.ShowTechFilePath, "/harddisk://o.tgz");
    // On failure the capture path and pid text are empty, but the target from the command is still
    // reported.
    EXPECT_EQ(got.OutputFile, c.rc == 1 ? capture : "");
    EXPECT_EQ(
        got.PidCmd,
        c.rc == 1 ? "4242::show tech-support ospf file harddisk:/o.tgz" : "");
    // Puts the fixture clock back before the local clock is destroyed at the end of the iteration.
    SetClockForTest(&clock_);
    RemovePath(capture);
  }
}

TEST_F(ShowTechTest, FoundAtOnceWithoutPause) {
  runner_.redirect = false;
  InsideNamespace();
  // The capture exists before the call, so the first look succeeds and no pause is taken.
  ASSERT_TRUE(WriteFile(Capture("ospf"), "", 0644));

  datastructs::ShowTechInfo got = DoVqShowtech(
      Vq(), kDir, "ondemand", std::string(kCli) + "\"show tech ospf\"", false);

  EXPECT_EQ(got.RC, 1);
  EXPECT_TRUE(clock_.Sleeps().empty());
}

TEST_F(ShowTechTest, StartFailureIsReportedOnStandardOutput) {
  InsideNamespace();
  RunResult failed;
  failed.error = "fork/exec bash: no such file or directory";
  // Any line containing "nohup", which is the launch, gets a result carrying only an error.
  runner_.Answer("nohup", failed);

  ::testing::internal::CaptureStdout();
  datastructs::ShowTechInfo got = DoVqShowtech(
      Vq(), kDir, "ondemand",
      std::string(kCli) + "\"show tech-support file harddisk:/a.tgz\"", false);
  const std::string out = ::testing::internal::GetCapturedStdout();

  // The start error goes to standard output, after "Error:" and two blanks.
  EXPECT_EQ(out, "Error:  fork/exec bash: no such file or directory\n");
  EXPECT_EQ(got.RC, 0);
  EXPECT_EQ(got.ShowTechFilePath, "/harddisk://a.tgz");
  EXPECT_EQ(got.OutputFile, "");
  EXPECT_EQ(got.PidCmd, "");
  // A launch that fails is not waited for: there are no pauses.
  EXPECT_TRUE(clock_.Sleeps().empty());
}

TEST_F(ShowTechTest, CreatesOnlyTheCaptureFolderItself) {
  InsideNamespace();
  const std::string line = std::string(kCli) + "\"show tech ospf\"";
  // With the capture folder gone, the call is expected to create it with mode 0755.
  ASSERT_TRUE(RemovePath("/misc/disk1/norla_support/showtech"));

  datastructs::ShowTechInfo got =
      DoVqShowtech(Vq(), kDir, "ondemand", line, false);

  struct stat st;
  ASSERT_EQ(StatPath(kDir, &st), PathState::kExists);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(got.RC, 1);
  EXPECT_EQ(got.OutputFile, Capture("ospf"));

  // Without its parent the folder is not made, and no capture file shows up.
  ASSERT_TRUE(RemovePath(got.OutputFile));
  // With the parent gone too, the folder is not created. RedirectingRunner's write then fails, all
  // six pauses pass and RC is 0.
  ASSERT_TRUE(RemovePath("/misc/disk1/norla_support/showtech"));
  ASSERT_TRUE(RemovePath("/misc/disk1/norla_support"));

  got = DoVqShowtech(Vq(), kDir, "ondemand", line, false);

  EXPECT_EQ(StatPath("/misc/disk1/norla_support"), PathState::kMissing);
  EXPECT_EQ(got.RC, 0);
  EXPECT_EQ(got.OutputFile, "");
  EXPECT_EQ(clock_.Sleeps(), Sleeps(6, seconds(1)));
}

TEST_F(ShowTechTest, CapturePathIsOneShellWord) {
  InsideNamespace();
  // The apostrophe forces the capture path into single quotes, with '\'' for the quote. The
  // redirecting runner undoes this to create the file where the function looks.
  const std::string dir = "/misc/disk1/it's here/";
  MakeDir(dir);
  const std::string capture =
      dir + "/ondemand-ospf-showtech_output-2024Jan02-150405.txt";

  datastructs::ShowTechInfo got = DoVqShowtech(
      Vq(), dir, "ondemand", std::string(kCli) + "\"show tech ospf\"", false);

  EXPECT_EQ(runner_.Lines().back(),
            "cd /root/;  nohup /pkg/bin/vq_cli  \"show tech ospf\" > "
            "'/misc/disk1/it'\\''s here//"
            "ondemand-ospf-showtech_output-2024Jan02-150405.txt' & ");
  EXPECT_EQ(got.RC, 1);
  EXPECT_EQ(got.OutputFile, capture);
}

TEST_F(ShowTechTest, DebugPrintsNameAndLaunchLine) {
  InsideNamespace();
  // Debug output is pinned exactly: the name line, then the launch line with its trailing blank.
  Debug = true;
  const std::string line = std::string(kCli) + "\"show tech-support ospf\"";

  ::testing::internal::CaptureStdout();
  DoVqShowtech(Vq(), kDir, "ondemand", line, false);
  const std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(out,
            "Show tech name:  ospf\"\n"
            "Command:  cd /root/;  nohup /pkg/bin/vq_cli  "
            "\"show tech-support ospf\" > " +
                Capture("ospf") + " & \n");
}

}  // namespace
}  // namespace kellibrary
