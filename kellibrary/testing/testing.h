// Test doubles for the runner and clock seams. Install them with the RAII
// scopes below so a failing test cannot leak a fake into the next one.
//
//   ScopedRecordingRunner runner;
//   runner->Answer("netns identify", {.out = "vqnns\n"});
//   ... code under test ...
//   EXPECT_EQ(runner->Lines(), (std::vector<std::string>{"/sbin/ip netns identify 7"}));
#ifndef KELLIBRARY_TESTING_TESTING_H_
#define KELLIBRARY_TESTING_TESTING_H_

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kellibrary/facts/clock.h"
#include "kellibrary/facts/process_runner.h"

namespace kellibrary::testing {

// Records every request and answers from a table of canned results: the
// first answer whose key is a substring of the joined argv wins; otherwise
// a successful run with no output.
class RecordingRunner : public ProcessRunner {
 public:
  RunResult Run(const RunRequest& request) override;

  // Canned result for runs whose argv (joined by blanks) contains `key`.
  // `started` is set to true and `pid` to 4242 unless the answer sets them.
  // Answering the same key again replaces its earlier answer.
  void Answer(const std::string& key, RunResult result);

  std::vector<RunRequest> Requests() const;
  // The line of each "bash -c LINE" run, or the joined argv of a direct run.
  std::vector<std::string> Lines() const;
  // The value of `name` in the env of each request ("" when unset).
  std::vector<std::string> EnvValues(const std::string& name) const;
  // Forgets the recorded requests; the answers stay.
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<RunRequest> requests_;
  std::vector<std::pair<std::string, RunResult>> answers_;
};

class ScopedRecordingRunner {
 public:
  ScopedRecordingRunner();
  ~ScopedRecordingRunner();
  RecordingRunner* operator->() { return &runner_; }
  RecordingRunner& operator*() { return runner_; }

 private:
  RecordingRunner runner_;
};

// A clock that only moves when told to, or when someone sleeps on it.
class FakeClock : public Clock {
 public:
  explicit FakeClock(TimePoint start = TimePoint(std::chrono::seconds(1704207845)));
  TimePoint Now() override;
  void SleepFor(std::chrono::nanoseconds duration) override;  // advances Now
  void Advance(std::chrono::nanoseconds duration);
  void Set(TimePoint t);
  std::vector<std::chrono::nanoseconds> Sleeps() const;  // every SleepFor

 private:
  mutable std::mutex mu_;
  TimePoint now_;
  std::vector<std::chrono::nanoseconds> sleeps_;
};

class ScopedFakeClock {
 public:
  explicit ScopedFakeClock(TimePoint start = TimePoint(std::chrono::seconds(1704207845)));
  ~ScopedFakeClock();
  FakeClock* operator->() { return &clock_; }
  FakeClock& operator*() { return clock_; }

 private:
  FakeClock clock_;
};

// Sets TZ for the process while in scope (and calls tzset), then restores.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& tz);
  ~ScopedTimeZone();

 private:
  bool had_ = false;
  std::string old_;
};

// Points the files seam (SetFileRootForTest) at `root` while in scope.
class ScopedFileRoot {
 public:
  explicit ScopedFileRoot(const std::string& root);
  ~ScopedFileRoot();
};

// A fresh folder under $TMPDIR (or /tmp), removed with its content on exit.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kellibrary::testing

#endif  // KELLIBRARY_TESTING_TESTING_H_
