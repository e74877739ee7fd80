/*
 * Drives HandleShowTechFilePaths on a callback clock, whose hook runs at each pause so a watch of
 * up to 410 pauses stays under the test's control. The hook records which look first wrote the
 * pseudo entry into kCapture, and lets a case change files or the clock before the next look. Each
 * run then compares the captured standard output, the final capture text and the pause count.
 * Files live under a FakeRoot, but Age stamps them with the host's real clock, since that is what
 * marks file times. The last test runs the watch in a real thread beside GetShowtechData, which
 * meet only through the capture file.
 */
#include "kellibrary/exec/showtech_watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/exec/showtech_data.h"
#include "kellibrary/facts/debug.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

namespace kt = ::kellibrary::testing;
using std::chrono::seconds;

constexpr char kCapture[] =
    "/misc/disk1/norla_support/showtech//ondemand-rt-showtech_output.txt";
constexpr char kOther[] =
    "/misc/disk1/norla_support/showtech//ondemand-b-showtech_output.txt";
constexpr char kFolder[] = "/misc/disk1/showtech/";
constexpr char kTarget[] = "/misc/disk1/showtech/rt.tgz";
// Printed once when the watch reaches its limit with some capture still open; with Debug on it
// appears twice, as DebugTraceAndTimeOutPrintedTwice checks.
constexpr char kTimedOut[] = "HandleShowTechFilePaths: Timed out.\n";
// First pause, then one pass per 5 s until 2040 s have passed.
constexpr int kSleepsToTimeOut = 1 + 409;

// The "xxx" in the two time lines is what Watch searches the capture for.
// Entry("/misc/disk1/showtech//rt.tgz") holds "location : /misc/disk1/showtech//rt.tgz" followed
// by the end-time line.
std::string Entry(const std::string& found) {
  return "++ Show tech start time: xxx ++\n"
         "Waiting for gathering to complete\n"
         "..................................\n"
         "Compressing show tech output\n"
         "Show tech output available at location : " +
         found + "\n++ Show tech end time: xxx ++\n";
}

struct Outcome {
  std::string content;    // of the capture at the end ("<gone>" when missing)
  int answered_look = 0;  // the look that wrote the pseudo entry, 0 if none
  // Pauses taken in all. In the answered cases the expectations keep it one above the answering
  // look, since one more pause follows the pass that settles the last capture.
  int sleeps = 0;
  std::string out;  // standard output
};

// Runs the watch over `paths` on a fake clock; `before_look(n, root)` runs
// before the n-th look (the n-th look follows the n-th pause).
Outcome Watch(const kt::FakeRoot& root,
              const std::map<std::string, std::string>& paths,
              const std::function<void(int, kt::FakeClock&)>& before_look) {
  Outcome o;
  kt::CallbackClock* clock_ptr = nullptr;
  // Runs at pause n, before look n, so an entry first seen here was written by look n - 1. Only
  // the first sighting is kept, and only kCapture is read.
  kt::ScopedCallbackClock clock([&](int n, std::chrono::nanoseconds) {
    std::string text;
    if (o.answered_look == 0 && ReadFile(kCapture, &text) &&
        text.find("xxx") != std::string::npos) {
      o.answered_look = n - 1;
    }
    if (before_look) before_look(n, *clock_ptr);
  });
  // The hook reads clock_ptr, which can only be set once the clock exists; it is set before the
  // watch starts, so no pause sees it null.
  clock_ptr = &*clock;
  (void)root;
  ::testing::internal::CaptureStdout();
  HandleShowTechFilePaths(paths);
  o.out = ::testing::internal::GetCapturedStdout();
  o.sleeps = static_cast<int>(clock->Sleeps().size());
  if (!ReadFile(kCapture, &o.content)) o.content = "<gone>";
  return o;
}

// Makes `path` look as an earlier show tech left it: modified a day ago, by
// the host's clock, which stamps the files.
void Age(const kt::FakeRoot& root, const std::string& path) {
  // times[0] is the access time and times[1] the modification time. Both go back 24 h, so the file
  // predates a capture written moments before.
  struct timespec times[2];
  ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &times[0]), 0);
  times[0].tv_sec -= 24 * 3600;
  times[1] = times[0];
  // Works on the real path under the fake root; flag 0 follows a link.
  ASSERT_EQ(utimensat(AT_FDCWD, root.Path(path).c_str(), times, 0), 0);
}

class ShowTechWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.Write(kCapture, "++ Show tech start time: 2024 ++\n");
    root_.Mkdir(kFolder);
  }
  // Debug is global; it is reset so the trace test does not leave it on for later tests.
  void TearDown() override { Debug = false; }

  kt::FakeRoot root_;
};

TEST_F(ShowTechWatchTest, CaptureHistories) {
  const std::string start = "++ Show tech start time: 2024 ++\n";
  const std::string found = std::string(kFolder) + "/rt.tgz";
  struct Case {
    const char* label;
    std::string target;
    std::vector<std::string> files;  // in the target folder at the start
    std::function<void(int, const kt::FakeRoot&, kt::FakeClock&)> before_look;
    std::string content;
    int answered_look;
    int sleeps;
    bool timed_out;
  };
  // The entry names the folder plus "/" plus the found name, so with kFolder's trailing slash it
  // reads "showtech//rt.tgz". Only names that begin with the target's base name count: art.tgz
  // never does, rt.tgz.1 does, and a .part name never does. The empty-base-name and
  // unlistable-folder cases still take 17 pauses, so both are given up only at look 16, once the
  // capture has stayed still.
  const Case cases[] = {
      {"still, target there: answered at 60 + 15 x 5 = 135 s",
       kTarget,
       {"rt.tgz"},
       nullptr,
       Entry(found),
       16,
       17,
       false},
      {"grows: given up at the look that sees it",
       kTarget,
       {"rt.tgz"},
       [&](int n, const kt::FakeRoot& r, kt::FakeClock&) {
         // Seen by look 3, which gives up. With no capture left open, the watch ends at pause 4.
         if (n == 3) r.Write(kCapture, start + "Waiting\n");
       },
       start + "Waiting\n",
       0,
       4,
       false},
      {"changes and returns to its first size: given up all the same",
       kTarget,
       {"rt.tgz"},
       [&](int n, const kt::FakeRoot& r, kt::FakeClock&) {
         // Changed before look 3 and restored before look 4. Look 3 already gave up, so the return
         // to 33 bytes is never weighed.
         if (n == 3) r.Write(kCapture, start + "x");
         if (n == 4) r.Write(kCapture, start);
       },
       start,
       0,
       4,
       false},
      {".part until look 20, then finished",
       kTarget,
       {"rt.tgz.part"},
       [&](int n, const kt::FakeRoot& r, kt::FakeClock&) {
         // Until now only rt.tgz.part exists, and it is never taken. The capture has been still
         // since look 1, so look 20 answers as soon as the finished name appears.
         if (n == 20) {
           r.Remove(std::string(kFolder) + "rt.tgz.part");
           r.Write(kTarget, "tgz");
         }
       },
       Entry(found),
       20,
       21,
       false},
      {"another show tech's art.tgz beside rt.tgz",
       kTarget,
       {"art.tgz", "rt.tgz", "rt.tgz.part"},
       nullptr,
       Entry(found),
       16,
       17,
       false},
      {"only another show tech's art.tgz: never answered",
       kTarget,
       {"art.tgz"},
       nullptr,
       start,
       0,
       kSleepsToTimeOut,
       true},
      {"a longer name that begins with the target's",
       kTarget,
       {"rt.tgz.part", "rt.tgz.1"},
       nullptr,
       Entry(std::string(kFolder) + "/rt.tgz.1"),
       16,
       17,
       false},
      {"empty base name: given up, no entry",
       kFolder,
       {"rt.tgz"},
       nullptr,
       start,
       0,
       17,
       false},
      {"target folder cannot be listed: given up",
       "/misc/disk1/nowhere/rt.tgz",
       {},
       nullptr,
       start,
       0,
       17,
       false},
      {"deleted before the answer: given up, not created again",
       kTarget,
       {"rt.tgz"},
       [&](int n, const kt::FakeRoot& r, kt::FakeClock&) {
         // Removed before look 16, the look that would answer. The watch gives up, and the final
         // read finds no file, so nothing recreated it.
         if (n == 16) r.Remove(kCapture);
       },
       "<gone>",
       0,
       17,
       false},
      {"a target named like an unfinished file is never taken",
       std::string(kFolder) + "rt.part",
       {"rt.part"},
       nullptr,
       start,
       0,
       kSleepsToTimeOut,
       true},
      {"answered at the last pass before the limit: no time-out",
       kTarget,
       {},
       [&](int n, const kt::FakeRoot& r, kt::FakeClock&) {
         // Look 408 runs 407 x 5 = 2035 s after the first pause, inside the limit. The watch
         // answers and ends after pause 409 with no time-out.
         if (n == kSleepsToTimeOut - 2) r.Write(kTarget, "tgz");
       },
       Entry(found),
       kSleepsToTimeOut - 2,
       kSleepsToTimeOut - 1,
       false},
      {"answered at the pass that runs past the limit: still the time-out",
       kTarget,
       {},
       [&](int n, const kt::FakeRoot& r, kt::FakeClock&) {
         // Look 409 runs 408 x 5 = 2040 s after the first pause. It still writes the entry, yet
         // the time-out line is printed as well, after pause 410.
         if (n == kSleepsToTimeOut - 1) r.Write(kTarget, "tgz");
       },
       Entry(found),
       kSleepsToTimeOut - 1,
       kSleepsToTimeOut,
       true},
      // A target of the same name from before the launch is not this show
      // tech's: it is passed over until the show tech writes its own.
      {"yesterday's target of the same name: never taken",
       kTarget,
       {"rt.tgz"},
       [&](int n, const kt::FakeRoot& r, kt::FakeClock&) {
         // Aged before look 1, so the target is older than the capture at that look and never
         // qualifies, however long the capture stays still.
         if (n == 1) Age(r, kTarget);
       },
       start,
       0,
       kSleepsToTimeOut,
       true},
      {"yesterday's target, then the show tech's own at look 20",
       kTarget,
       {"rt.tgz"},
       [&](int n, const kt::FakeRoot& r, kt::FakeClock&) {
         if (n == 1) Age(r, kTarget);
         // A fresh write gives the target a current time, so look 20 takes it.
         if (n == 20) r.Write(kTarget, "new tgz");
       },
       Entry(found),
       20,
       21,
       false},
      {"yesterday's exact name passed over for a new longer one",
       kTarget,
       {"rt.tgz", "rt.tgz.1"},
       [&](int n, const kt::FakeRoot& r, kt::FakeClock&) {
         // Only rt.tgz is aged; rt.tgz.1 keeps its fresh time and is named at look 16.
         if (n == 1) Age(r, kTarget);
       },
       Entry(std::string(kFolder) + "/rt.tgz.1"),
       16,
       17,
       false},
      {"target never there: time-out",
       kTarget,
       {},
       nullptr,
       start,
       0,
       kSleepsToTimeOut,
       true},
      {"wall clock steps 10 h ahead: still answered",
       kTarget,
       {"rt.tgz"},
       [&](int n, const kt::FakeRoot&, kt::FakeClock& c) {
         // The fake clock jumps before look 5. Answering at look 16 after 17 pauses shows the jump
         // neither cuts the watch short nor delays it.
         if (n == 5) c.Set(c.Now() + std::chrono::hours(10));
       },
       Entry(found),
       16,
       17,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Rebuilt for each case so files, ages and targets of the previous case do not carry over.
    root_.Remove(kFolder);
    root_.Mkdir(kFolder);
    // The capture first: the show tech writes its target after it.
    root_.Write(kCapture, start);
    for (const std::string& f : c.files) root_.Write(kFolder + f, "tgz");

    Outcome o =
        Watch(root_, {{kCapture, c.target}}, [&](int n, kt::FakeClock& clock) {
          if (c.before_look) c.before_look(n, root_, clock);
        });

    EXPECT_EQ(o.content, c.content);
    EXPECT_EQ(o.answered_look, c.answered_look);
    EXPECT_EQ(o.sleeps, c.sleeps);
    // Output is empty unless the case reaches the time-out.
    EXPECT_EQ(o.out, c.timed_out ? kTimedOut : "");
    // Nothing but the capture's own file was left in its folder.
    std::vector<std::string> names;
    ASSERT_TRUE(ListDir("/misc/disk1/norla_support/showtech", &names));
    for (const std::string& n : names) {
      EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
    }
  }
}

TEST_F(ShowTechWatchTest, EmptyMapEndsAtOnceWithoutAPause) {
  // With no captures, the watch ends before its first 60 s pause and prints nothing.
  Outcome o = Watch(root_, {}, nullptr);
  EXPECT_EQ(o.sleeps, 0);
  EXPECT_EQ(o.out, "");
}

TEST_F(ShowTechWatchTest, EndsWhenEveryCaptureIsDone) {
  root_.Write(kTarget, "tgz");
  root_.Write(kOther, "b");
  const std::string other_target = std::string(kFolder) + "b.tgz";
  // The other show tech finishes its target before look 30.
  Outcome o = Watch(root_, {{kCapture, kTarget}, {kOther, other_target}},
                    [&](int n, kt::FakeClock&) {
                      // kOther keeps its one byte from look 1, so once b.tgz exists it is answered
                      // at look 30. rt.tgz was answered at 16, yet the watch goes on until this
                      // second capture is done, ending after pause 31.
                      if (n == 30) root_.Write(other_target, "tgz");
                    });
  EXPECT_EQ(o.answered_look, 16);
  EXPECT_EQ(o.sleeps, 31);
  EXPECT_EQ(o.out, "");
  std::string other;
  ASSERT_TRUE(ReadFile(kOther, &other));
  // Each capture gets the entry for its own target, not the other's.
  EXPECT_EQ(other, Entry(std::string(kFolder) + "/b.tgz"));
}

TEST_F(ShowTechWatchTest, DebugTraceAndTimeOutPrintedTwice) {
  Debug = true;
  // kTarget is never written, so this watch runs all the way to the time-out.
  Outcome o = Watch(root_, {{kCapture, kTarget}}, nullptr);
  EXPECT_EQ(o.sleeps, kSleepsToTimeOut);
  const std::string twice = std::string(kTimedOut) + kTimedOut;
  ASSERT_GE(o.out.size(), twice.size());
  EXPECT_EQ(o.out.substr(o.out.size() - twice.size()), twice);
  for (const char* line :
       {"\nTotal entries to update with fake show tech:  1\n",
        "Total entries already updated:  0\n", "Duration:  2040\n",
        "HandleShowTechFilePaths: Checking directory -  "
        "/misc/disk1/showtech/\n",
        "HandleShowTechFilePaths: File name extraceted:  rt.tgz\n"}) {
    EXPECT_NE(o.out.find(line), std::string::npos) << line;
  }
  // Each table on one line of its own, and the next pass right after.
  EXPECT_NE(o.out.find(std::string("LastFileSizeMap: map[") + kCapture +
                       ":33]\niterationsSinceLastChange: map[" + kCapture +
                       ":1]\n\nTotal entries"),
            std::string::npos)
      << o.out.substr(0, 600);
}

// The watch and the gathering meet only through the capture file, in real
// threads (a clock 1000 times fast): the gathering takes the pseudo entry,
// deletes the capture, and the watch does not bring it back.
TEST_F(ShowTechWatchTest, WatchThreadBesideAGathering) {
  // An empty capture keeps size 0 from look 1, so it counts as still from the start.
  root_.Write(kCapture, "");  // a show tech that prints nothing
  root_.Write(kTarget, "tgz");
  kt::ScopedFastClock fast;

  std::thread watch(HandleShowTechFilePaths,
                    std::map<std::string, std::string>{{kCapture, kTarget}});
  // Waits on the capture in this thread while the watch thread writes the pseudo entry into it.
  datastructs::ExecData r = GetShowtechData(
      "/misc/disk1/norla_support/showtech/", "ondemand", {kCapture});
  watch.join();

  EXPECT_EQ(r.RC, 1);
  // The gathering reports kTarget, the file the pseudo entry named.
  EXPECT_EQ(r.LogFiles, std::vector<std::string>{kTarget});
  EXPECT_FALSE(PathExists(kCapture));
  std::vector<std::string> names;
  ASSERT_TRUE(ListDir("/misc/disk1/norla_support/showtech", &names));
  // The streamed message is built only when the check fails, so front() is read only from a
  // non-empty list.
  EXPECT_TRUE(names.empty()) << names.front();
}

}  // namespace
}  // namespace kellibrary
