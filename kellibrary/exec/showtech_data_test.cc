/*
 * Tests GetShowtechData against a fake file tree and fake clocks, so no pass really sleeps and
 * each pause is counted. Capture writes a capture file and backdates its mtime from the fixture
 * clock. Gather runs the function with stdout captured and checks that Msg and Cmd stay empty.
 * Callback clocks let a test change files or the wall clock at a given pause, to drive the
 * multi-pass cases. Pause counts tell a first-pass success (0) from a run to the time limit (361).
 */
#include "kellibrary/exec/showtech_data.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/facts/debug.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

namespace kt = ::kellibrary::testing;
using Paths = std::vector<std::string>;

// Ends in a slash, so Path builds the same ".../showtech//name" strings as the function's own dir
// + "/" + name.
constexpr char kDir[] = "/misc/disk1/norla_support/showtech/";
constexpr char kName[] = "ondemand-rt-showtech_output-2024Jan02-150405.txt";
constexpr char kName2[] = "ondemand-b-showtech_output-2024Jan02-150405.txt";
// A target the tests can create with root_.Write, so a capture naming it can complete.
constexpr char kTarget[] = "/misc/disk1/showtech/rt.tgz";
// Passes at 0, 5, ..., 1800 s, each followed by a pause.
constexpr int kSleepsToTimeLimit = 361;

std::string Path(const std::string& name) {
  return kDir + std::string("/") + name;
}

// Ends in the end-time line, so the capture completes once its target exists; the target follows
// the last blank of the "available at" line.
std::string Finished(const std::string& target) {
  return "++ Show tech start time: 2024-Jan-02.150405 ++\n"
         "Waiting for gathering to complete\n"
         "..................................\n"
         "Compressing show tech output\n"
         "Show tech output available at 0/RP0/CPU0 : " +
         target + "\n++ Show tech end time: 2024-Jan-02.150406 ++\n";
}

class ShowtechDataTest : public ::testing::Test {
 protected:
  void SetUp() override { root_.Mkdir(kDir); }
  // Resets the global Debug flag that the trace tests turn on.
  void TearDown() override { Debug = false; }

  // A capture file last modified `age` seconds before the clock's now.
  void Capture(const std::string& name, const std::string& content,
               int64_t age = 0) {
    root_.Write(Path(name), content);
    const auto at = clock_->Now() - std::chrono::seconds(age);
    // Both access and modification times are set; only the mtime feeds the stale check.
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec =
        std::chrono::system_clock::to_time_t(at);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    // utimensat needs the file's real location inside the fake root.
    ASSERT_EQ(utimensat(AT_FDCWD, root_.Path(Path(name)).c_str(), times, 0), 0);
  }

  datastructs::ExecData Gather(const std::string& pattern, const Paths& files,
                               std::string* out = nullptr) {
    ::testing::internal::CaptureStdout();
    datastructs::ExecData r = GetShowtechData(kDir, pattern, files);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    if (out != nullptr) *out = printed;
    EXPECT_EQ(r.Msg, "");
    EXPECT_EQ(r.Cmd, "");
    return r;
  }

  int Sleeps() { return static_cast<int>(clock_->Sleeps().size()); }

  kt::FakeRoot root_;
  kt::ScopedFakeClock clock_;
};

TEST_F(ShowtechDataTest, ResultPathCleaning) {
  struct Case {
    const char* label;
    std::string content;
    int64_t rc;
    Paths paths;
  };
  const Case cases[] = {
      {"pseudo entry, before its end line",
       "Show tech output available at location : "
       "/harddisk://showtech//rt.tgz\n",
       1,
       {"/harddisk:/showtech/rt.tgz"}},
      {"the show tech's own lines",
       Finished("/harddisk:/showtech/rt.tgz"),
       1,
       {"/harddisk:/showtech/rt.tgz"}},
      {"carriage return and trailing blanks",
       "output  available\tat /a//b.tgz \t\r\nmore\n",
       1,
       {"/a/b.tgz"}},
      {"only the word after the last blank",
       "output available at x y z\n",
       1,
       {"z"}},
      {"nothing after the words: no path",
       "Waiting\noutput available at \t \r\n",
       -1,
       {}},
      {"no such line", "Waiting for gathering to complete\n", -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The same name is rewritten each case; the previous run has already deleted it.
    Capture(kName, c.content);
    const int sleeps_before = Sleeps();
    datastructs::ExecData r = Gather("ondemand", {Path(kName)});
    EXPECT_EQ(r.RC, c.rc);
    EXPECT_EQ(r.LogFiles, c.paths);
    EXPECT_FALSE(PathExists(Path(kName)));
    // With no path named, the capture stays selected until the limit: 361 pauses, and it is still
    // deleted at the end.
    EXPECT_EQ(Sleeps() - sleeps_before, c.rc == 1 ? 0 : kSleepsToTimeLimit);
  }
}

TEST_F(ShowtechDataTest, Selection) {
  struct Case {
    const char* label;
    std::string name;
    std::string content;
    int64_t age;
    bool listed;  // in outputFiles
    std::string pattern;
    int64_t rc;
    bool kept;  // the file is still there afterwards
  };
  const std::string waiting = "Waiting for gathering to complete\n";
  const std::string done = Finished("/harddisk:/showtech/rt.tgz");
  const Case cases[] = {
      {"selected and gathered", kName, done, 0, true, "ondemand", 1, false},
      {"not in outputFiles: untouched", kName, done, 0, false, "ondemand", 0,
       true},
      {"pattern miss: untouched", kName, done, 0, true, "crash", 0, true},
      {"invalid pattern matches nothing", kName, done, 0, true, "(", 0, true},
      {"pids.txt: never selected, never deleted", "ondemand-showtech-pids.txt",
       done, 0, true, "ondemand", 0, true},
      {"without \"showtech\" in its name", "ondemand-rt-output.txt", done, 0,
       true, "ondemand", 0, true},
      {"exactly 3600 s old: still waited for", kName, done, 3600, true,
       "ondemand", 1, false},
      {"3601 s old, no target named: deleted, not waited for", kName, waiting,
       3601, true, "ondemand", 0, false},
      {"3601 s old but finished: its target is still gathered", kName, done,
       3601, true, "ondemand", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh folder each case, so a file kept by one case cannot be selected by the next.
    root_.Remove(kDir);
    root_.Mkdir(kDir);
    Capture(c.name, c.content, c.age);
    const int sleeps_before = Sleeps();
    datastructs::ExecData r =
        Gather(c.pattern, c.listed ? Paths{"/elsewhere/" + c.name} : Paths{});
    EXPECT_EQ(r.RC, c.rc);
    EXPECT_EQ(r.LogFiles,
              c.rc == 1 ? Paths{"/harddisk:/showtech/rt.tgz"} : Paths{});
    EXPECT_EQ(PathExists(Path(c.name)), c.kept);
    // No case pauses: each one either succeeds at the first pass or selects nothing.
    EXPECT_EQ(Sleeps(), sleeps_before);
  }
}

TEST_F(ShowtechDataTest, MissingFolderTouchesNothing) {
  ::testing::internal::CaptureStdout();
  datastructs::ExecData r =
      GetShowtechData("/misc/disk1/nowhere", "ondemand", {Path(kName)});
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.RC, 0);
  // RC 0 and just the failure line; the listed capture is never looked at.
  EXPECT_EQ(out, "GetShowTechData: Failed to open /misc/disk1/nowhere\n");
}

TEST_F(ShowtechDataTest, CaptureThatNeverNamesItsTargetEndsAtTheLimit) {
  Capture(kName, Finished(kTarget));
  root_.Write(kTarget, "tgz");
  Capture(kName2, "Waiting for gathering to complete\n");
  std::string out;
  datastructs::ExecData r =
      Gather("ondemand", {Path(kName), Path(kName2)}, &out);
  // The first capture completes and is deleted at the first pass, and the second never names a
  // target. Neither count reaches 2, so the wait runs to the limit and returns the one target
  // found.
  EXPECT_EQ(r.RC, -1);
  EXPECT_EQ(r.LogFiles, Paths{kTarget});
  EXPECT_EQ(Sleeps(), kSleepsToTimeLimit);
  EXPECT_FALSE(PathExists(Path(kName)));
  EXPECT_FALSE(PathExists(Path(kName2)));
  // Completed captures are skipped rather than reread, so nothing is printed outside debug.
  EXPECT_EQ(out, "");
}

TEST_F(ShowtechDataTest, TwoCapturesNamingOneTargetSucceedAtOnce) {
  Capture(kName, Finished("/harddisk:/showtech/rt.tgz"));
  Capture(kName2, Finished("/harddisk://showtech/rt.tgz"));
  datastructs::ExecData r = Gather("ondemand", {Path(kName), Path(kName2)});
  // named reaches 2 at the first pass, while paths holds the one folded target.
  EXPECT_EQ(r.RC, 1);
  EXPECT_EQ(r.LogFiles, Paths{"/harddisk:/showtech/rt.tgz"});
  EXPECT_EQ(Sleeps(), 0);
  EXPECT_FALSE(PathExists(Path(kName)));
  EXPECT_FALSE(PathExists(Path(kName2)));
}

TEST_F(ShowtechDataTest, WaitsAcrossPassesAndReadsAgain) {
  // The second capture names its target at the third pass; the first one
  // is completed (target there, end line) at the first pass and deleted at
  // once. A deleted-then-unreadable look is reported and read again.
  Capture(kName, Finished(kTarget));
  root_.Write(kTarget, "tgz");
  Capture(kName2, "Waiting for gathering to complete\n");
  // At pause 1 the second capture is removed, so pass 2 prints the read failure; at pause 2 it is
  // rewritten to name b.tgz.
  kt::ScopedCallbackClock clock([&](int n, std::chrono::nanoseconds) {
    if (n == 1) {
      EXPECT_FALSE(PathExists(Path(kName)));
      root_.Remove(Path(kName2));
    }
    if (n == 2) Capture(kName2, Finished("/harddisk:/showtech/b.tgz"));
  });
  std::string out;
  datastructs::ExecData r =
      Gather("ondemand", {Path(kName), Path(kName2)}, &out);
  EXPECT_EQ(r.RC, 1);
  // b.tgz never exists, so that capture is not completed; naming it makes named reach 2 and ends
  // the wait.
  EXPECT_EQ(r.LogFiles, (Paths{kTarget, "/harddisk:/showtech/b.tgz"}));
  EXPECT_EQ(clock->Sleeps().size(), 2u);
  EXPECT_EQ(out, "Unable to open log: " + Path(kName2) + "\n");
  // Deleted by the final cleanup, not by completion.
  EXPECT_FALSE(PathExists(Path(kName2)));
}

TEST_F(ShowtechDataTest, WallClockStepDoesNotEndTheWait) {
  Capture(kName, "Waiting for gathering to complete\n");
  kt::CallbackClock* in_use = nullptr;
  kt::ScopedCallbackClock clock([&](int n, std::chrono::nanoseconds) {
    // Elapsed time is monotonic, so the five-hour wall-clock jump at pause 2 does not end the
    // wait; it runs until the capture names its target after pause 10.
    if (n == 2) in_use->Set(in_use->Now() + std::chrono::hours(5));
    if (n == 10) Capture(kName, Finished(kTarget));
  });
  // Set after construction; the callback only runs during Gather, once the pointer is filled.
  in_use = &*clock;
  datastructs::ExecData r = Gather("ondemand", {Path(kName)});
  EXPECT_EQ(r.RC, 1);
  EXPECT_EQ(clock->Sleeps().size(), 10u);
}

TEST_F(ShowtechDataTest, DebugTrace) {
  Debug = true;
  Capture(kName, Finished(kTarget));
  std::string out;
  Gather("ondemand", {Path(kName)}, &out);
  // TraceToProcess prints twice before the first check, once before the loop and once at the pass.
  // The time is the fake clock's now, and the duration is 0 because no pause ran.
  for (const std::string& line :
       {std::string("dir=") + kDir + "\n",
        "file= [" + std::string(kName) + "]\n",
        "file= [" + std::string(kName) +
            "]\n\nThere are 1 show tech files to process\n"
            "\nThere are 1 show tech files to process\nChecking  " +
            Path(kName) + "  at time  Tue Jan 02 15:04:05 2024\n",
        std::string("All logs found\nDuration: 0  seconds.\nExpected logs: 1\n"
                    "Actual logs: 1\n")}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\nin\n" << out;
  }
}

TEST_F(ShowtechDataTest, DebugTraceOfTwoPassesWholeText) {
  Debug = true;
  Capture(kName, "Waiting for gathering to complete\n");
  kt::ScopedCallbackClock clock([&](int n, std::chrono::nanoseconds) {
    if (n == 1) Capture(kName, Finished(kTarget));
  });
  std::string out;
  Gather("ondemand", {Path(kName)}, &out);
  const std::string checking = "Checking  " + Path(kName) + "  at time  ";
  // The 5 s pause moves both the logged wall time and the monotonic duration; the remaining count
  // stays 1 because no target had been named yet.
  EXPECT_EQ(out, std::string("dir=") + kDir + "\n" +  //
                     "file= [" + kName + "]\n" +
                     "\nThere are 1 show tech files to process\n"
                     "\nThere are 1 show tech files to process\n" +
                     checking + "Tue Jan 02 15:04:05 2024\n" +
                     "Not all show tech data found - continue...\n"
                     "Duration: 0  seconds.\n"
                     "\nThere are 1 show tech files to process\n" +
                     checking + "Tue Jan 02 15:04:10 2024\n" +
                     "All logs found\n"
                     "Duration: 5  seconds.\n"
                     "Expected logs: 1\n"
                     "Actual logs: 1\n");
}

}  // namespace
}  // namespace kellibrary
