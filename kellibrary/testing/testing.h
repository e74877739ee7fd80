// Test doubles for the runner, clock and files seams, and the helpers unit
// tests share. Install the doubles with the RAII scopes below so a failing
// test cannot leak a fake into the next one.
//
//   ScopedRecordingRunner runner;
//   runner->Answer("netns identify", {.out = "vqnns\n"});
//   ... code under test ...
//   EXPECT_EQ(runner->Lines(),
//             (std::vector<std::string>{"/sbin/ip netns identify 7"}));
#ifndef KELLIBRARY_TESTING_TESTING_H_
#define KELLIBRARY_TESTING_TESTING_H_

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "datastructs/datastructs.h"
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
// Its monotonic reading moves with SleepFor and Advance but not with Set,
// which stands for a step of the wall clock.
class FakeClock : public Clock {
 public:
  explicit FakeClock(
      TimePoint start = TimePoint(std::chrono::seconds(1704207845)));
  TimePoint Now() override;
  MonoTime MonotonicNow() override;
  void SleepFor(std::chrono::nanoseconds duration) override;  // advances Now
  void Advance(std::chrono::nanoseconds duration);
  void Set(TimePoint t);
  std::vector<std::chrono::nanoseconds> Sleeps() const;  // every SleepFor

 private:
  mutable std::mutex mu_;
  TimePoint now_;
  MonoTime mono_;
  std::vector<std::chrono::nanoseconds> sleeps_;
};

class ScopedFakeClock {
 public:
  explicit ScopedFakeClock(
      TimePoint start = TimePoint(std::chrono::seconds(1704207845)));
  ~ScopedFakeClock();
  FakeClock* operator->() { return &clock_; }
  FakeClock& operator*() { return clock_; }

 private:
  FakeClock clock_;
};

// A FakeClock that calls back into the test after each sleep has moved the
// time, before the code under test goes on: `after(n, d)` with n counting
// the sleeps from 1. A test thereby grows, deletes or finishes a file at an
// exact look of a polling loop:
//
//   ScopedCallbackClock clock([&](int n, auto) { if (n == 3) Grow(f); });
class CallbackClock : public FakeClock {
 public:
  using After = std::function<void(int, std::chrono::nanoseconds)>;
  explicit CallbackClock(After after, TimePoint start = TimePoint(
                                          std::chrono::seconds(1704207845)));
  void SleepFor(std::chrono::nanoseconds duration) override;

 private:
  After after_;
  std::mutex count_mu_;
  int count_ = 0;
};

class ScopedCallbackClock {
 public:
  explicit ScopedCallbackClock(
      CallbackClock::After after,
      TimePoint start = TimePoint(std::chrono::seconds(1704207845)));
  ~ScopedCallbackClock();
  CallbackClock* operator->() { return &clock_; }
  CallbackClock& operator*() { return clock_; }

 private:
  CallbackClock clock_;
};

// A real clock that runs `factor` times fast: a sleep of 5 s lasts 5 ms at
// 1000, and both readings move 1000 s per real second. For threads, stand-ins
// and polling loops that must meet in real time. Safe from any thread.
class FastClock : public Clock {
 public:
  explicit FastClock(int factor = 1000, TimePoint start = TimePoint(
                                            std::chrono::seconds(1704207845)));
  TimePoint Now() override;
  MonoTime MonotonicNow() override;
  void SleepFor(std::chrono::nanoseconds duration) override;

 private:
  std::chrono::nanoseconds Elapsed() const;
  const int factor_;
  const TimePoint start_;
  const std::chrono::steady_clock::time_point real_start_;
};

class ScopedFastClock {
 public:
  explicit ScopedFastClock(int factor = 1000);
  ~ScopedFastClock();
  FastClock* operator->() { return &clock_; }

 private:
  FastClock clock_;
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

// Limits the size of files this process writes to `bytes` while in scope,
// SIGXFSZ ignored: a write past it fails with EFBIG, as on a full disk.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes);
  ~ScopedFileSizeLimit();

 private:
  struct rlimit old_ {};
  struct sigaction saved_ {};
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

// A fresh folder that the files seam takes for "/" while in scope, so the
// fixed paths of the code under test land in it. The helpers take such
// fixed paths and report a failure to the running test:
//
//   FakeRoot root;
//   root.Write("/proc/cmdline", "platform=gorvit\n");  // creates /proc too
//   root.Path("/proc/cmdline")  -> "/tmp/kel_test_Ab12Cd/proc/cmdline"
class FakeRoot {
 public:
  FakeRoot();
  FakeRoot(const FakeRoot&) = delete;
  FakeRoot& operator=(const FakeRoot&) = delete;

  // Where `path` really is on the host, for calls that bypass the seam.
  std::string Path(const std::string& path) const;
  // Replaces the file's content, creating its missing folders.
  void Write(const std::string& path, const std::string& content) const;
  // Creates the folder and its missing parents.
  void Mkdir(const std::string& path) const;
  // Removes the file or the folder with its content; a missing one is fine.
  void Remove(const std::string& path) const;

 private:
  TempDir dir_;
  ScopedFileRoot root_;
};

// Keeps the agent environment while in scope and puts it back on exit, so
// what a test sets never leaks into the next one. The second form also
// replaces the environment by `vars` at once.
class ScopedAgentEnv {
 public:
  ScopedAgentEnv();
  explicit ScopedAgentEnv(const std::map<std::string, std::string>& vars);
  ScopedAgentEnv(const ScopedAgentEnv&) = delete;
  ScopedAgentEnv& operator=(const ScopedAgentEnv&) = delete;
  ~ScopedAgentEnv();

 private:
  std::map<std::string, std::string> saved_;
};

// Canned answers for RecordingRunner::Answer.
// A run that exited with status 0 after printing `out`.
RunResult Printed(const std::string& out);
// A run that exited with `status` after printing `out`, with the error the
// real runner gives it: Exited(2, "") has error "exit status 2".
RunResult Exited(int status, const std::string& out = "");

// The system facts the planes and the namespace prefix are chosen by.
datastructs::OsTypeInfo Facts(const std::string& host_type,
                              const std::string& platform, bool thin = false);

// Every field of the record on a line of its own, so that a failing
// comparison shows which differ: "Platform=gorvit\nPlatformType=fixed\n...".
std::string Dump(const datastructs::OsTypeInfo& o);

// The namespace test's line for this process: "/sbin/ip netns identify 4711".
std::string IdentifyLine();

// How far the peak resident size (VmHWM) of this process rises while
// `work` runs, in KiB. The peak is first lowered to the current resident
// size, so that what earlier tests of the binary allocated cannot hide the
// growth. False, with the reason in *err, where /proc cannot tell.
//
//   long growth = 0;
//   std::string err;
//   ASSERT_TRUE(PeakRssGrowthKiB([&] { r = Run(big); }, &growth, &err)) << err;
//   EXPECT_LT(growth, 16 * 1024);
bool PeakRssGrowthKiB(const std::function<void()>& work, long* growth,
                      std::string* err);

}  // namespace kellibrary::testing

#endif  // KELLIBRARY_TESTING_TESTING_H_
