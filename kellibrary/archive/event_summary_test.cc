/*
 * Tests SaveProcessEventSummary against a fake root, a clock fixed at kStamp in UTC, and a
 * recording runner that answers the node-name and version commands. SetUp lays out a node with a
 * kernel command line, a support folder and a /proc/sys backdated by one day, so every test starts
 * from a summary that can be written. The tests then change one input at a time: the command and
 * file lists, missing /proc entries, the node-name tool, the event type, a missing folder, a
 * same-second rerun, a link at the target name and a size limit that breaks the write.
 */
#include "kellibrary/archive/event_summary.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/facts/agent_env.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/patterns.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

namespace kt = ::kellibrary::testing;

// The trailing slash is optional: NameBodyAndPath expects a doubled slash and no trailing slash to
// give this same folder.
constexpr char kDir[] = "/misc/disk1/norla_support/";
// Where reports of the function land; the missing-folder test reads it, and the failed-write test
// expects it never to appear.
constexpr char kAgentLog[] = "/misc/disk1/norla_support/kel-tqrs.log";
// The fake clock's start: 15:04:05 UTC on 2 January 2024.
constexpr char kStamp[] = "2024Jan02-150405";
// Printed by the runner for the command naming show_version.txt; it appears verbatim in the
// summary, followed by the platform line again.
constexpr char kVersion[] =
    "Norla VQ Software, Version 7.11.1\nCopyright (c) 2013-2024\n";

class EventSummaryTest : public ::testing::Test {
 protected:
  // Only the platform=gorvit word of this command line reaches the summary; the node name is
  // printed with "\r\n", which the summary drops.
  void SetUp() override {
    root_.Write("/proc/cmdline",
                "BOOT_IMAGE=/boot/vq platform=gorvit boardtype=RP quiet\n");
    root_.Write("/proc/cpuinfo", "processor : 0\n");
    root_.Mkdir(kDir);
    root_.Mkdir("/misc/disk1/showtech");
    // An empty file is enough: its presence alone makes the function start /pkg/bin/uname rather
    // than plain "uname".
    root_.Write("/pkg/bin/uname", "");
    runner_->Answer("uname", kt::Printed("node0_RP0_CPU0\r\n"));
    runner_->Answer("show_version.txt", kt::Printed(kVersion));
    // With the clock fixed, /proc/sys dated 86400 s earlier gives "system uptime: 86400".
    BootedAgo(86400);
  }

  // /proc/sys, whose age is the uptime, made `seconds` before the clock.
  void BootedAgo(int64_t seconds) {
    root_.Mkdir("/proc/sys");
    // Clock 15:04:05 on 2 January minus 86400 s gives 15:04:05 on 1 January for both access and
    // modification times.
    const auto at = clock_->Now() - std::chrono::seconds(seconds);
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec =
        std::chrono::system_clock::to_time_t(at);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    // An ASSERT in a void helper ends only this helper, not the test that called it.
    ASSERT_EQ(utimensat(AT_FDCWD, root_.Path("/proc/sys").c_str(), times, 0),
              0);
  }

  // A failed read is reported by the EXPECT and yields "", so later comparisons fail too.
  std::string Read(const std::string& path) {
    std::string text;
    EXPECT_TRUE(ReadFile(path, &text)) << path;
    return text;
  }

  kt::ScopedAgentEnv env_{{{"PATH", "/usr/bin:/bin"}}};
  kt::FakeRoot root_;
  // The stamp and the "router localtime" line are derived in this zone, so 15:04:05 stays
  // 15:04:05.
  kt::ScopedTimeZone utc_{"UTC"};
  // The clock never moves during a test, so every call in one test gets the same file name;
  // SameSecondSummaryLeavesNoTailOfTheEarlierOne depends on that.
  kt::ScopedFakeClock clock_;
  kt::ScopedRecordingRunner runner_;
};

// Expected rules: empty and "---" commands vanish, a trailing "\r" is cut, inner spaces and
// newlines stay, and a repeated command is listed each time; a file listed twice, or under two
// forms that show the same, appears once.
TEST_F(EventSummaryTest, WholeTextOfARichRequest) {
  // Makes the "/harddisk:" entry exist under /misc/disk1, so it is shown in that form.
  root_.Write("/misc/disk1/showtech/a.tgz", "x");
  const std::vector<std::string> commands = {
      "show clock", "", "show  tech\r", "---", "run ls\nwc\r", "show clock"};
  const std::vector<std::string> files = {
      "/misc/disk1/norla_support/show_clock.txt",
      "/harddisk:/showtech/a.tgz",        // exists under /misc/disk1
      "/misc/disk1/showtech/a.tgz",       // the same shown form: once
      "/harddisk:/showtech/missing.tgz",  // shown as given
      "/misc/disk1/norla_support/show_clock.txt",
  };

  const std::string path =
      SaveProcessEventSummary(kDir, commands, files, "ondemand");

  // The name is the event type, "_summary-", the stamp and ".txt".
  EXPECT_EQ(path, std::string(kDir) + "ondemand_summary-" + kStamp + ".txt");
  const std::string bar(20, '#');
  EXPECT_EQ(Read(path),
            "Event monitoring summary.\n"
            "\n(Node Name: node0_RP0_CPU0).\n"
            "platform=gorvit\n"
            "\n" +
                bar + "Commands executed" + bar +
                ".\n"
                "'show clock'.\n"
                "'show  tech'.\n"
                "'run ls\nwc'.\n"
                "'show clock'.\n"
                "\n" +
                bar + "Log/core files collected" + bar +
                ".\n"
                "/misc/disk1/norla_support/show_clock.txt\n"
                "/misc/disk1/showtech/a.tgz\n"
                "/harddisk:/showtech/missing.tgz\n"
                "\n" +
                kVersion +
                "platform=gorvit\n"
                "\n\n--- router localtime: Tue Jan 02 15:04:05 2024. "
                "system uptime: 86400 (seconds) ---\n");
}

// Each case rebuilds /proc and checks only the lines it names, so one case's inputs never reach
// another's text.
TEST_F(EventSummaryTest, EmptyListsAndFallbacks) {
  struct Case {
    const char* label;
    std::string cmdline;  // "" leaves /proc/cmdline out
    bool have_uname;
    std::vector<std::string> commands;
    std::vector<std::string> files;
    bool booted;                    // /proc/sys exists
    std::vector<std::string> want;  // lines the text holds
    std::vector<std::string> not_want;
  };
  const std::string bar(20, '#');
  // Cases: without lists neither title appears; commands that are all empty or punctuation leave a
  // bare title; a command line without a platform word is shown whole; vebrik in the value, even
  // under "PLATFORM=", shows as corvel; no command line gives "platform="; no /proc/sys gives
  // uptime -1.
  const Case cases[] = {
      {"no lists: no titles",
       "platform=gorvit\n",
       true,
       {},
       {},
       true,
       {"platform=gorvit\n\n" + std::string(kVersion)},
       {"Commands executed", "Log/core files"}},
      {"only empty and punctuation commands: a bare title",
       "platform=gorvit\n",
       true,
       {"", "-- ;", "\r"},
       {},
       true,
       {"\n" + bar + "Commands executed" + bar + ".\n\n" + kVersion},
       {"''"}},
      {"no platform word: the whole command line",
       "quiet console=ttyS0\n",
       true,
       {},
       {},
       true,
       {"platform=quiet console=ttyS0\n\n"},
       {}},
      {"vebrik anywhere becomes corvel",
       "PLATFORM=xvebrik-2 quiet\n",
       true,
       {},
       {},
       true,
       {"\nplatform=corvel\n"},
       {"platform=xvebrik"}},
      {"no kernel command line", "", true, {}, {}, true, {"\nplatform=\n"}, {}},
      {"unknown uptime",
       "platform=gorvit\n",
       true,
       {},
       {},
       false,
       {"system uptime: -1 (seconds) ---\n"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Removing all of /proc drops the previous case's cmdline and /proc/sys; cpuinfo is written
    // back each time.
    root_.Remove("/proc");
    root_.Write("/proc/cpuinfo", "processor : 0\n");
    if (!c.cmdline.empty()) root_.Write("/proc/cmdline", c.cmdline);
    if (c.booted) BootedAgo(86400);
    const std::string path =
        SaveProcessEventSummary(kDir, c.commands, c.files, "ondemand");
    // Every fallback still yields a written summary.
    ASSERT_FALSE(path.empty());
    const std::string text = Read(path);
    for (const std::string& w : c.want) {
      EXPECT_NE(text.find(w), std::string::npos) << w << "\nin\n" << text;
    }
    for (const std::string& w : c.not_want) {
      EXPECT_EQ(text.find(w), std::string::npos) << w << "\nin\n" << text;
    }
  }
}

// The node-name run is expected as the first request, started from argv with a positive timeout;
// the case with /pkg/bin/uname comes first because its removal lasts for the rest of the test.
TEST_F(EventSummaryTest, NodeNameToolStartedWithoutAShell) {
  struct Case {
    bool have_pkg_uname;
    std::string argv;
  };
  const Case cases[] = {{true, "/pkg/bin/uname -n"}, {false, "uname -n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv);
    if (!c.have_pkg_uname) root_.Remove("/pkg/bin/uname");
    runner_->Clear();
    ASSERT_FALSE(SaveProcessEventSummary(kDir, {}, {}, "ondemand").empty());
    const std::vector<RunRequest> runs = runner_->Requests();
    ASSERT_FALSE(runs.empty());
    std::string joined;
    for (const std::string& a : runs[0].argv)
      joined += (joined.empty() ? "" : " ") + a;
    EXPECT_EQ(joined, c.argv);
    EXPECT_GT(runs[0].timeout_seconds, 0);
  }
  // Whatever it printed, also after a failure, without line ends.
  runner_->Answer("uname", kt::Exited(1, "rp\r0\n"));
  const std::string path = SaveProcessEventSummary(kDir, {}, {}, "ondemand");
  EXPECT_NE(Read(path).find("(Node Name: rp0)."), std::string::npos);
}

// Expected names: "ondemand" keeps its prefix; "DEMAND" and "demand" give a bare "summary"; Crash,
// TraceBack and CPU_HOG are lowercased; "Crashed" stays as given; "/" becomes "_"; the folder is
// cleaned.
TEST_F(EventSummaryTest, NameBodyAndPath) {
  struct Case {
    std::string dir;
    std::string event_type;
    std::string path;
  };
  const std::string s = std::string("-") + kStamp + ".txt";
  const Case cases[] = {
      {kDir, "ondemand", "/misc/disk1/norla_support/ondemand_summary" + s},
      {kDir, "DEMAND", "/misc/disk1/norla_support/summary" + s},
      {kDir, "demand", "/misc/disk1/norla_support/summary" + s},
      {kDir, "Crash", "/misc/disk1/norla_support/crash_summary" + s},
      {kDir, "TraceBack", "/misc/disk1/norla_support/traceback_summary" + s},
      {kDir, "CPU_HOG", "/misc/disk1/norla_support/cpu_hog_summary" + s},
      {kDir, "Crashed", "/misc/disk1/norla_support/Crashed_summary" + s},
      {kDir, "a/b", "/misc/disk1/norla_support/a_b_summary" + s},
      {"/misc/disk1//norla_support", "ondemand",
       "/misc/disk1/norla_support/ondemand_summary" + s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event_type);
    EXPECT_EQ(SaveProcessEventSummary(c.dir, {}, {}, c.event_type), c.path);
    EXPECT_TRUE(PathExists(c.path));
  }
}

// A missing folder gives "", creates nothing, and writes one framed agent-log entry and one syslog
// warning with the same text; the event type appears there with "/" already turned into "_".
TEST_F(EventSummaryTest, MissingFolderReportedOnceAndNothingCreated) {
  const std::string dir = "/misc/disk1/gone/";

  EXPECT_EQ(SaveProcessEventSummary(dir, {"show clock"}, {}, "a/b"), "");

  EXPECT_FALSE(PathExists("/misc/disk1/gone"));
  std::string log;
  ASSERT_TRUE(ReadFile(kAgentLog, &log));
  const std::string msg =
      "Unable to save traceback data to "
      "/misc/disk1/gone/a_b_summary-" +
      std::string(kStamp) +
      ".txtevent type: 'a_b'. Error: open "
      "/misc/disk1/gone/a_b_summary-" +
      kStamp + ".txt: no such file or directory";
  EXPECT_NE(log.find(msg), std::string::npos) << log;
  int framed = 0;
  // Counts the frame lines of the agent log; each find resumes one past the last hit.
  for (size_t at = 0; (at = log.find("==========\n", at)) != std::string::npos;
       ++at) {
    ++framed;
  }
  EXPECT_EQ(framed, 1) << log;
  int warnings = 0;
  // Runner lines holding "warning" are syslog calls; exactly one is expected, carrying the whole
  // message.
  for (const std::string& line : runner_->Lines()) {
    if (line.find("warning") != std::string::npos) {
      ++warnings;
      EXPECT_NE(line.find(msg), std::string::npos) << line;
    }
  }
  EXPECT_EQ(warnings, 1);
}

// The second summary takes the first's name and is about 4000 bytes shorter; it must replace the
// file whole, so no run of 101 x's may remain and the text must end with the uptime line.
TEST_F(EventSummaryTest, SameSecondSummaryLeavesNoTailOfTheEarlierOne) {
  const std::string long_cmd(4000, 'x');
  const std::string first =
      SaveProcessEventSummary(kDir, {long_cmd}, {}, "ondemand");
  const std::string second = SaveProcessEventSummary(kDir, {}, {}, "ondemand");
  ASSERT_EQ(first, second);
  const std::string text = Read(second);
  EXPECT_EQ(text.find('x' + std::string(100, 'x')), std::string::npos);
  EXPECT_TRUE(MatchString("\\(seconds\\) ---\n$", text));
}

// A symlink already standing at the summary's name makes the call return "" and leaves the link's
// target unchanged.
TEST_F(EventSummaryTest, PlantedLinkIsNotWrittenThrough) {
  root_.Write("/etc/victim", "keep\n");
  const std::string name =
      std::string(kDir) + "ondemand_summary-" + kStamp + ".txt";
  ASSERT_EQ(
      symlink(root_.Path("/etc/victim").c_str(), root_.Path(name).c_str()), 0);

  EXPECT_EQ(SaveProcessEventSummary(kDir, {}, {}, "ondemand"), "");
  EXPECT_EQ(Read("/etc/victim"), "keep\n");
}

// A write that fails half way (here: the file size limit, as a full disk
// would) must not leave a truncated summary under the name a later pack
// would take for a whole one; the failure itself is not reported.
TEST_F(EventSummaryTest, FailedWriteLeavesNoPartOfTheSummary) {
  const std::string name =
      std::string(kDir) + "ondemand_summary-" + kStamp + ".txt";
  root_.Write(std::string(kDir) + "other.txt", "keep");
  struct Case {
    const char* label;
    bool earlier;  // a summary of the same second is there already
  };
  // Both a new name and a name held by a shorter summary of the same second must end with no file
  // under that name.
  const Case cases[] = {{"new file", false}, {"same-second file", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    root_.Remove(name);
    if (c.earlier) root_.Write(name, "earlier summary\n");
    runner_->Clear();
    std::string got;
    {
      // The summary text is longer than 40 bytes, so its write fails part way; the limit ends with
      // the block.
      kt::ScopedFileSizeLimit small(40);
      got = SaveProcessEventSummary(kDir, {"show clock"}, {}, "ondemand");
    }

    EXPECT_EQ(got, "");
    EXPECT_FALSE(PathExists(name));
    // Only the summary itself is removed; other files in the folder stay.
    EXPECT_EQ(Read(std::string(kDir) + "other.txt"), "keep");
    EXPECT_FALSE(PathExists(kAgentLog));
    for (const std::string& line : runner_->Lines()) {
      EXPECT_EQ(line.find("logger"), std::string::npos) << line;
    }
  }
  // With room again the next summary is whole.
  EXPECT_EQ(SaveProcessEventSummary(kDir, {}, {}, "ondemand"), name);
  EXPECT_TRUE(MatchString("\\(seconds\\) ---\n$", Read(name)));
}

}  // namespace
}  // namespace kellibrary
