/*
 * Test support for code that runs processes and reads clocks. RecordingRunner logs every request
 * and answers it with the first registered key found in the joined command line. FakeClock,
 * CallbackClock and FastClock replace time. The Scoped* guards install a runner, clock, time zone,
 * file size limit, file root or agent environment in their constructor and undo it in their
 * destructor. TempDir and FakeRoot give tests a throwaway folder tree. The helpers build finished
 * RunResults, and PeakRssGrowthKiB measures peak memory growth around a callback through /proc.
 */
#include "kellibrary/testing/testing.h"

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "gtest/gtest.h"
#include "kellibrary/facts/agent_env.h"
#include "kellibrary/facts/files.h"

namespace kellibrary::testing {
namespace {

// Arguments are joined with single spaces and no quoting. For example, {"ip","netns","identify"}
// gives "ip netns identify". This text is what answer keys and Lines match against.
std::string Join(const std::vector<std::string>& argv) {
  std::string out;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) out += ' ';
    out += argv[i];
  }
  return out;
}

// VmHWM, the peak resident size, in KiB; -1 when /proc does not say.
long PeakRssKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // rfind with position 0 only looks at the start, so this is a prefix test.
    if (line.rfind("VmHWM:", 0) != 0) continue;
    // "VmHWM:     5120 kB"
    const char* digits = line.c_str() + sizeof("VmHWM:") - 1;
    char* end = nullptr;
    const long kib = strtol(digits, &end, 10);
    // If strtol read no digits, end stays at digits and the result is -1.
    return end == digits ? -1 : kib;
  }
  return -1;
}

// Lowers VmHWM to the current resident size ("5" to clear_refs).
bool ResetPeakRss() {
  // The "e" flag opens the file with close-on-exec.
  FILE* f = fopen("/proc/self/clear_refs", "we");
  if (f == nullptr) return false;
  const bool ok = fputs("5", f) >= 0;
  // The file is closed even when the write failed, and both must succeed.
  return fclose(f) == 0 && ok;
}

// Fills what a real run would: a start failure is an answer that was not
// started, carries an error and did not exit, die or time out; everything
// else started, and a run without an error exited with status 0.
RunResult Complete(RunResult r) {
  // A result with no fields set, as Run returns when no key matches, is not a start failure. It
  // leaves here started, exited with status 0 and with empty output.
  const bool start_failure = !r.started && !r.error.empty() && !r.exited &&
                             r.term_signal == 0 && !r.timed_out;
  if (start_failure) return r;
  r.started = true;
  // Every started run gets a non-zero pid.
  if (r.pid == 0) r.pid = 4242;
  // A result that carries an error but did not exit, die or time out stays started without an exit
  // status.
  if (r.error.empty() && !r.exited && r.term_signal == 0 && !r.timed_out) {
    r.exited = true;
    r.exit_status = 0;
  }
  return r;
}

}  // namespace

// The request is logged before matching, so commands with no answer still show in Requests and
// Lines. Keys are tried in the order first registered: if both "nodes" and "kel_nodes" are keys,
// "... kel_nodes" takes whichever was added first.
RunResult RecordingRunner::Run(const RunRequest& request) {
  const std::string joined = Join(request.argv);
  RunResult result;
  {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(request);
    for (const auto& [key, answer] : answers_) {
      if (joined.find(key) != std::string::npos) {
        result = answer;
        break;
      }
    }
  }
  return Complete(result);
}

void RecordingRunner::Answer(const std::string& key, RunResult result) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replacing an existing key keeps its place in the match order.
  for (auto& [k, answer] : answers_) {
    if (k == key) {
      answer = std::move(result);
      return;
    }
  }
  answers_.emplace_back(key, std::move(result));
}

std::vector<RunRequest> RecordingRunner::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::vector<std::string> RecordingRunner::Lines() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> lines;
  for (const RunRequest& r : requests_) {
    // A "bash -c script" run is shown as the script text alone. Every other run is shown as its
    // joined argv.
    if (r.argv.size() == 3 && r.argv[0] == "bash" && r.argv[1] == "-c") {
      lines.push_back(r.argv[2]);
    } else {
      lines.push_back(Join(r.argv));
    }
  }
  return lines;
}

// Returns one value per logged request, in order. A missing variable gives an empty string, the
// same as one set to empty.
std::vector<std::string> RecordingRunner::EnvValues(
    const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  const std::string prefix = name + "=";
  std::vector<std::string> values;
  for (const RunRequest& r : requests_) {
    std::string value;
    for (const std::string& entry : r.env) {
      if (entry.compare(0, prefix.size(), prefix) == 0) {
        value = entry.substr(prefix.size());  // the first wins, as in getenv
        break;
      }
    }
    values.push_back(value);
  }
  return values;
}

void RecordingRunner::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  // Answers are kept; only the log is cleared.
  requests_.clear();
}

ScopedRecordingRunner::ScopedRecordingRunner() {
  // The destructor installs nullptr, not a runner that was installed before this one.
  SetProcessRunnerForTest(&runner_);
}

ScopedRecordingRunner::~ScopedRecordingRunner() {
  SetProcessRunnerForTest(nullptr);
}

FakeClock::FakeClock(TimePoint start)
    : now_(start), mono_(MonoTime(std::chrono::hours(1000))) {}

TimePoint FakeClock::Now() {
  std::lock_guard<std::mutex> lock(mu_);
  return now_;
}

MonoTime FakeClock::MonotonicNow() {
  std::lock_guard<std::mutex> lock(mu_);
  return mono_;
}

void FakeClock::SleepFor(std::chrono::nanoseconds duration) {
  std::lock_guard<std::mutex> lock(mu_);
  // Every requested duration is logged, including zero and negative ones.
  sleeps_.push_back(duration);
  // A real sleep of a negative duration returns at once; time never runs back.
  if (duration > std::chrono::nanoseconds::zero()) {
    now_ += std::chrono::duration_cast<TimePoint::duration>(duration);
    mono_ += std::chrono::duration_cast<MonoTime::duration>(duration);
  }
}

void FakeClock::Advance(std::chrono::nanoseconds duration) {
  std::lock_guard<std::mutex> lock(mu_);
  // Unlike SleepFor, Advance can move wall time backwards.
  now_ += std::chrono::duration_cast<TimePoint::duration>(duration);
  // The monotonic clock never runs back.
  if (duration > std::chrono::nanoseconds::zero()) {
    mono_ += std::chrono::duration_cast<MonoTime::duration>(duration);
  }
}

void FakeClock::Set(TimePoint t) {
  std::lock_guard<std::mutex> lock(mu_);
  // Only wall time moves here; the monotonic clock is left unchanged.
  now_ = t;
}

std::vector<std::chrono::nanoseconds> FakeClock::Sleeps() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sleeps_;
}

ScopedFakeClock::ScopedFakeClock(TimePoint start) : clock_(start) {
  SetClockForTest(&clock_);
}

ScopedFakeClock::~ScopedFakeClock() { SetClockForTest(nullptr); }

CallbackClock::CallbackClock(After after, TimePoint start)
    : FakeClock(start), after_(std::move(after)) {}

void CallbackClock::SleepFor(std::chrono::nanoseconds duration) {
  // The callback runs after time has moved and outside both locks, so it may call Now or Advance.
  // The third sleep passes n = 3.
  FakeClock::SleepFor(duration);
  int n;
  {
    std::lock_guard<std::mutex> lock(count_mu_);
    n = ++count_;
  }
  if (after_) after_(n, duration);
}

ScopedCallbackClock::ScopedCallbackClock(CallbackClock::After after,
                                         TimePoint start)
    : clock_(std::move(after), start) {
  SetClockForTest(&clock_);
}

ScopedCallbackClock::~ScopedCallbackClock() { SetClockForTest(nullptr); }

// A factor of zero or less becomes 1, which keeps the division in SleepFor from being by zero.
FastClock::FastClock(int factor, TimePoint start)
    : factor_(factor > 0 ? factor : 1),
      start_(start),
      real_start_(std::chrono::steady_clock::now()) {}

std::chrono::nanoseconds FastClock::Elapsed() const {
  // Real elapsed time is scaled by the factor. With factor 60, 2 s of real time reads as 120 s.
  return (std::chrono::steady_clock::now() - real_start_) * factor_;
}

TimePoint FastClock::Now() {
  return start_ + std::chrono::duration_cast<TimePoint::duration>(Elapsed());
}

MonoTime FastClock::MonotonicNow() {
  return MonoTime(std::chrono::hours(1000)) +
         std::chrono::duration_cast<MonoTime::duration>(Elapsed());
}

void FastClock::SleepFor(std::chrono::nanoseconds duration) {
  // A 60 s sleep at factor 60 waits 1 s of real time.
  RealClock()->SleepFor(duration / factor_);
}

ScopedFastClock::ScopedFastClock(int factor) : clock_(factor) {
  SetClockForTest(&clock_);
}

ScopedFastClock::~ScopedFastClock() { SetClockForTest(nullptr); }

ScopedTimeZone::ScopedTimeZone(const std::string& tz) {
  if (const char* old = getenv("TZ")) {
    had_ = true;
    old_ = old;
  }
  setenv("TZ", tz.c_str(), 1);
  // tzset makes the local-time functions read the new TZ value.
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (had_) {
    setenv("TZ", old_.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

ScopedFileSizeLimit::ScopedFileSizeLimit(rlim_t bytes) {
  getrlimit(RLIMIT_FSIZE, &old_);
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the test
  // process.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &saved_);
  // Only the soft limit changes; the hard limit is kept. setrlimit fails if bytes exceeds the hard
  // limit.
  struct rlimit small = old_;
  small.rlim_cur = bytes;
  if (setrlimit(RLIMIT_FSIZE, &small) != 0) {
    ADD_FAILURE() << "setrlimit RLIMIT_FSIZE";
  }
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
  setrlimit(RLIMIT_FSIZE, &old_);
  sigaction(SIGXFSZ, &saved_, nullptr);
}

ScopedFileRoot::ScopedFileRoot(const std::string& root) {
  SetFileRootForTest(root);
}

// An empty string clears the file root.
ScopedFileRoot::~ScopedFileRoot() { SetFileRootForTest(""); }

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
  while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
  pattern += "/kel_test_XXXXXX";
  // mkdtemp rewrites the Xs in place, so pattern ends up holding the created path.
  if (mkdtemp(pattern.data()) == nullptr) {
    // Without a folder every path a test builds would land under "/".
    perror(("mkdtemp " + pattern).c_str());
    abort();
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  // A failed clean-up is reported on stderr and does not fail the test.
  if (ec) {
    fprintf(stderr, "remove %s: %s\n", path_.c_str(), ec.message().c_str());
  }
}

FakeRoot::FakeRoot() : root_(dir_.path()) {}

std::string FakeRoot::Path(const std::string& path) const {
  // This is plain concatenation, so path must start with "/". For example, "/pkg/bin/x" becomes
  // "<temp>/pkg/bin/x".
  return dir_.path() + path;
}

void FakeRoot::Write(const std::string& path,
                     const std::string& content) const {
  const std::filesystem::path real = Path(path);
  std::error_code ec;
  // Missing parent folders are created first, and an existing file is truncated.
  std::filesystem::create_directories(real.parent_path(), ec);
  if (ec) {
    ADD_FAILURE() << "create " << real.parent_path().string() << ": "
                  << ec.message();
    return;
  }
  std::ofstream out(real, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  if (!out) ADD_FAILURE() << "write " << real.string();
}

void FakeRoot::Mkdir(const std::string& path) const {
  std::error_code ec;
  std::filesystem::create_directories(Path(path), ec);
  if (ec) ADD_FAILURE() << "create " << Path(path) << ": " << ec.message();
}

void FakeRoot::Remove(const std::string& path) const {
  std::error_code ec;
  std::filesystem::remove_all(Path(path), ec);
  if (ec) ADD_FAILURE() << "remove " << Path(path) << ": " << ec.message();
}

ScopedAgentEnv::ScopedAgentEnv() {
  for (const std::string& entry : AgentEnvSnapshot()) {
    const size_t eq = entry.find('=');
    // Each "NAME=value" entry is split at its first '='. An entry without '=' is saved with an
    // empty value.
    saved_[entry.substr(0, eq)] =
        eq == std::string::npos ? std::string() : entry.substr(eq + 1);
  }
}

ScopedAgentEnv::ScopedAgentEnv(const std::map<std::string, std::string>& vars)
    : ScopedAgentEnv() {
  ResetAgentEnvForTest(vars);
}

ScopedAgentEnv::~ScopedAgentEnv() { ResetAgentEnvForTest(saved_); }

RunResult Printed(const std::string& out) { return Exited(0, out); }

RunResult Exited(int status, const std::string& out) {
  RunResult r;
  r.started = true;
  r.exited = true;
  r.exit_status = status;
  r.out = out;
  // A non-zero status also sets error; for example, Exited(2, "") carries "exit status 2".
  if (status != 0) r.error = "exit status " + std::to_string(status);
  return r;
}

datastructs::OsTypeInfo Facts(const std::string& host_type,
                              const std::string& platform, bool thin) {
  datastructs::OsTypeInfo os;
  os.HostType = host_type;
  os.Platform = platform;
  os.IsThinVq = thin;
  return os;
}

std::string Dump(const datastructs::OsTypeInfo& o) {
  std::ostringstream s;
  // Writes one NAME=value per line with no trailing newline, for comparing whole structs as text.
  s << "Platform=" << o.Platform << "\nPlatformType=" << o.PlatformType
    << "\nBoardType=" << o.BoardType << "\nSimulator=" << o.Simulator
    << "\nVf1_3073IP=" << o.Vf1_3073IP << "\nHostType=" << o.HostType
    << "\nWS=" << o.WS << "\nQBN=" << o.QBN << "\nHostname=" << o.Hostname
    << "\nBuildHost=" << o.BuildHost << "\nBuildDate=" << o.BuildDate
    << "\nQoretJobID=" << o.QoretJobID << "\nPVULogDir=" << o.PVULogDir
    << "\nMasterVqIP=" << o.MasterVqIP << "\nIsVvq=" << o.IsVvq
    << "\nIsThinVq=" << o.IsThinVq << "\nIsKelMaster=" << o.IsKelMaster;
  return s.str();
}

std::string IdentifyLine() {
  // Builds the text of the namespace check for this process's pid, for comparison with recorded
  // lines.
  return "/sbin/ip netns identify " + std::to_string(getpid());
}

bool PeakRssGrowthKiB(const std::function<void()>& work, long* growth,
                      std::string* err) {
  // The peak is reset first so that the growth counts only what work adds. On failure, err is set
  // and growth is left as it was.
  if (!ResetPeakRss()) {
    *err = "cannot reset VmHWM through /proc/self/clear_refs";
    return false;
  }
  // A reading of zero or less is treated as missing.
  const long before = PeakRssKiB();
  if (before <= 0) {
    *err = "no VmHWM in /proc/self/status";
    return false;
  }
  work();
  const long after = PeakRssKiB();
  if (after <= 0) {
    *err = "no VmHWM in /proc/self/status";
    return false;
  }
  *growth = after - before;
  return true;
}

}  // namespace kellibrary::testing
