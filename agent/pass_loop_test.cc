/*
 * Tests RunPass with fakes of every LoopOps call and a fake clock that records pauses instead of
 * waiting. The fakes append each call to calls_, so a test compares the order of gate, wait, list
 * and process calls and the pauses with what a pass should do in standby, with a missing folder,
 * with a listing and for each watch check result; the last test checks the debug trace text.
 */
#include "agent/pass_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "agent/debug.h"
#include "kellibrary/testing/testing.h"

namespace agent {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using Paths = std::vector<std::string>;

constexpr char kDir[] = "/misc/disk1/norla_support/tqrs/";

std::string InDir(const std::string& name) {
  // kDir already ends in "/", so these paths carry "//", as the expected trace lines show.
  return std::string(kDir) + "/" + name;
}

// Fakes of everything a pass calls, recording what happened, on a fake
// clock so that the pauses are seen, not waited for.
class PassLoopTest : public ::testing::Test {
 protected:
  PassLoopTest() {
    ops_.gate = [this](datastructs::OsTypeInfo) {
      calls_.push_back("gate");
      return gate_;
    };
    ops_.folder_exists = [this](const std::string& dir) {
      EXPECT_EQ(dir, kDir);
      return folder_exists_;
    };
    ops_.check_watch = [this] { return watch_; };
    ops_.wait_wakeup = [this] { calls_.push_back("wait"); };
    ops_.list = [this](const std::string& dir, int64_t max_age) {
      EXPECT_EQ(dir, kDir);
      EXPECT_EQ(max_age, 0);
      calls_.push_back("list");
      return listing_;
    };
    // The fake pops the head itself and records how many paths were still behind it, so the order
    // of requests shows in calls_.
    ops_.process = [this](std::deque<std::string>* pending) {
      calls_.push_back("process " + pending->front() + " with " +
                       std::to_string(pending->size() - 1) + " behind");
      pending->pop_front();
    };
  }
  // debug is a global; resetting it stops TraceLines from leaving tracing on for later tests.
  ~PassLoopTest() override { debug = false; }

  std::vector<nanoseconds> Sleeps() { return clock_->Sleeps(); }

  kellibrary::testing::ScopedFakeClock clock_;
  AgentState state_;
  LoopOps ops_;
  int gate_ = 0;
  bool folder_exists_ = true;
  WatchCheck watch_ = WatchCheck::kUnchanged;
  Paths listing_;
  std::vector<std::string> calls_;
};

TEST_F(PassLoopTest, StandbyAsksTheGateEvery10sAndNeverLists) {
  gate_ = 1;
  for (int i = 0; i < 3; ++i) RunPass(&state_, ops_);
  EXPECT_EQ(calls_, (Paths{"gate", "gate", "gate"}));
  EXPECT_EQ(Sleeps(),
            (std::vector<nanoseconds>{seconds(10), seconds(10), seconds(10)}));
  // The counter rises only past the gate, so three standby passes leave it at 1.
  EXPECT_EQ(state_.pass_counter, 1);
  // Promoted: the first pass past the gate lists at once, the next waits.
  gate_ = 0;
  RunPass(&state_, ops_);
  RunPass(&state_, ops_);
  // At the first list the counter is 2, not above 2, so no wait; the second pass raises it to 3
  // and waits before listing.
  EXPECT_EQ(calls_, (Paths{"gate", "gate", "gate", "gate", "list", "gate",
                           "wait", "list"}));
  EXPECT_EQ(state_.pass_counter, 3);
}

TEST_F(PassLoopTest, MissingFolderPauses60sAndStillCountsThePass) {
  folder_exists_ = false;
  RunPass(&state_, ops_);
  EXPECT_EQ(calls_, Paths{"gate"});
  EXPECT_EQ(Sleeps(), std::vector<nanoseconds>{seconds(60)});
  // The pass counts itself before the folder check, so the pause for a missing folder still moves
  // the counter from 1 to 2.
  EXPECT_EQ(state_.pass_counter, 2);
  folder_exists_ = true;
  RunPass(&state_, ops_);  // counter 3: this pass waits
  EXPECT_EQ(calls_, (Paths{"gate", "gate", "wait", "list"}));
}

TEST_F(PassLoopTest, PendingNamesAndOnePauseBeforeThem) {
  // "-.json" and ".json" have no word character right before ".json" and are skipped; the pattern
  // need only match the end, so "x y.json" and "z.JSON.json" are kept.
  listing_ = {InDir("-.json"), InDir(".json"),    InDir("a-1.json"),
              InDir("b.json"), InDir("x y.json"), InDir("z.JSON.json")};
  RunPass(&state_, ops_);
  EXPECT_EQ(
      calls_,
      (Paths{"gate", "list", "process " + InDir("a-1.json") + " with 3 behind",
             "process " + InDir("b.json") + " with 2 behind",
             "process " + InDir("x y.json") + " with 1 behind",
             "process " + InDir("z.JSON.json") + " with 0 behind"}));
  // One 3 s pause before the first request, none between requests.
  EXPECT_EQ(Sleeps(), std::vector<nanoseconds>{seconds(3)});
}

TEST_F(PassLoopTest, NothingValidListedMeansNoPause) {
  for (const Paths& listing : {Paths{}, Paths{InDir(".json")}}) {
    listing_ = listing;
    calls_.clear();
    RunPass(&state_, ops_);
    EXPECT_EQ(calls_.back(), "list");
  }
  // Neither listing leads to a pause; the fake wait records a call but never sleeps.
  EXPECT_EQ(Sleeps(), std::vector<nanoseconds>{});
}

TEST_F(PassLoopTest, PipelineThatLeavesTheHeadStillMovesOn) {
  listing_ = {InDir("a.json"), InDir("b.json")};
  int runs = 0;
  // This fake never pops, so RunPass must drop the head itself; otherwise the loop would run
  // a.json forever.
  ops_.process = [&](std::deque<std::string>*) { ++runs; };
  RunPass(&state_, ops_);
  EXPECT_EQ(runs, 2);
}

TEST_F(PassLoopTest, RecreatedFolderIsListedWithoutWaiting) {
  struct Case {
    WatchCheck check;
    Paths calls;
    std::vector<nanoseconds> sleeps;
  };
  const Case cases[] = {
      {WatchCheck::kUnchanged, {"gate", "wait", "list"}, {}},
      {WatchCheck::kReAdded, {"gate", "list"}, {}},
      {WatchCheck::kFailed, {"gate", "list"}, {seconds(10)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.check));
    // A clock scoped to the case records only that case's pauses.
    kellibrary::testing::ScopedFakeClock clock;
    // Counter 5 makes an unchanged watch wait, so only kReAdded and kFailed show listing without
    // waiting.
    state_.pass_counter = 5;
    watch_ = c.check;
    calls_.clear();
    RunPass(&state_, ops_);
    EXPECT_EQ(calls_, c.calls);
    EXPECT_EQ(clock->Sleeps(), c.sleeps);
  }
}

TEST_F(PassLoopTest, TraceLines) {
  debug = true;
  listing_ = {InDir("a.json"), InDir(".json")};
  ::testing::internal::CaptureStdout();
  // Each line shows the counter before the pass raises it, so the gated third pass still prints 3;
  // only the first listing is traced.
  RunPass(&state_, ops_);
  listing_ = {};
  RunPass(&state_, ops_);
  gate_ = 1;
  RunPass(&state_, ops_);
  const std::string bar(120, '=');
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            bar + "\n" +
                "Currently in loop execution:  1\n"
                "Sleeping asynchronously ... waiting on callback from "
                "iNotify\n"
                "TQRS files in /misc/disk1/norla_support/tqrs/: "
                "[/misc/disk1/norla_support/tqrs//a.json "
                "/misc/disk1/norla_support/tqrs//.json]\n" +
                bar + "\n" +
                "Currently in loop execution:  2\n"
                "Sleeping asynchronously ... waiting on callback from "
                "iNotify\n"
                "TQRS files in /misc/disk1/norla_support/tqrs/: []\n"
                "No valid TQRS json file found in "
                "/misc/disk1/norla_support/tqrs/ ... back to sleep\n" +
                bar + "\n" + "Currently in loop execution:  3\n");
}

}  // namespace
}  // namespace agent
