#include "kellibrary/facts/process_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "kellibrary/facts/agent_env.h"
#include "kellibrary/facts/files.h"

namespace kellibrary {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Between TERM and KILL when a time limit passes.
constexpr std::chrono::seconds kTermGrace(2);
// After KILL, how long we still wait for the pipes to close. Only a process
// that left the group can hold them that long; we stop reading rather than
// hang on it.
constexpr std::chrono::seconds kKillDrain(2);
constexpr size_t kChunk = 64 * 1024;
// A child's captured output beyond this is drained and dropped: a look-up
// whose tool runs wild must not take the agent's memory with it.
constexpr size_t kMaxCapture = 16 * 1024 * 1024;
// Every run that names no limit of its own gets this one.
constexpr int kDefaultTimeoutSeconds = 60;
// While the wait for the exit is polled (no pidfd), how long between looks.
constexpr std::chrono::milliseconds kExitPollStep(20);

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  // Closes now and reports close's own error (it matters for a written file).
  int Close() {
    int rc = fd_ >= 0 ? close(fd_) : 0;
    fd_ = -1;
    return rc;
  }

 private:
  int fd_ = -1;
};

// Keeps the pipe ends off 0, 1 and 2: when the agent runs with one of its
// standard descriptors closed, pipe2 may hand those out, and dup2 onto the
// same number would leave close-on-exec set in the child.
bool MoveAboveStdio(Fd* fd) {
  if (fd->get() > 2) return true;
  int moved = fcntl(fd->get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return false;
  fd->Reset(moved);
  return true;
}

bool MakePipe(Fd* read_end, Fd* write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end->Reset(fds[0]);
  write_end->Reset(fds[1]);
  return MoveAboveStdio(read_end) && MoveAboveStdio(write_end);
}

// "signal: killed", "signal: segmentation fault", "signal: signal 34".
std::string SignalText(int sig) {
  const char* descr = sigdescr_np(sig);
  std::string text = descr != nullptr ? descr : "signal " + std::to_string(sig);
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return "signal: " + text;
}

const std::string* FindEnv(const std::vector<std::string>& env,
                           std::string_view name) {
  for (const std::string& entry : env) {
    if (entry.size() > name.size() && entry[name.size()] == '=' &&
        entry.compare(0, name.size(), name) == 0) {
      return &entry;
    }
  }
  return nullptr;
}

// Looks a bare program name up in the PATH of the child's environment.
// Relative entries (and empty ones, which mean the working folder) are
// skipped: a root daemon must not run whatever lies in its working folder.
bool LookPath(const std::string& name, const std::vector<std::string>& env,
              std::string* path) {
  const std::string* entry = FindEnv(env, "PATH");
  if (entry == nullptr) return false;
  std::string_view dirs(*entry);
  dirs.remove_prefix(sizeof("PATH=") - 1);
  while (true) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      struct stat st;
      if (stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
          access(candidate.c_str(), X_OK) == 0) {
        *path = std::move(candidate);
        return true;
      }
    }
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

// A NULL-terminated char* array over strings that outlive it.
std::vector<char*> CStrings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const std::string& s : strings) {
    out.push_back(const_cast<char*>(s.c_str()));
  }
  out.push_back(nullptr);
  return out;
}

// Detached children whose reaper thread could not be started; reaped
// without blocking at every later run.
std::mutex unreaped_mu;
std::vector<pid_t>* unreaped = new std::vector<pid_t>;  // never destroyed

void ReapLeftovers() {
  std::lock_guard<std::mutex> lock(unreaped_mu);
  std::erase_if(*unreaped, [](pid_t pid) {
    int status;
    pid_t rc;
    do {
      rc = waitpid(pid, &status, WNOHANG);
    } while (rc < 0 && errno == EINTR);
    return rc != 0;  // reaped, or no longer ours
  });
}

pid_t WaitChild(pid_t pid, int* status) {
  pid_t rc;
  do {
    rc = waitpid(pid, status, 0);
  } while (rc < 0 && errno == EINTR);
  return rc;
}

void ReapInBackground(pid_t pid) {
  try {
    std::thread([pid] {
      int status;
      WaitChild(pid, &status);
    }).detach();
  } catch (...) {  // no thread to be had: reaped by a later run
    std::lock_guard<std::mutex> lock(unreaped_mu);
    unreaped->push_back(pid);
  }
}

// glibc's sigfillset leaves out its two internal signals (32 and 33), and
// its posix_spawn then leaves them ignored in the child; add them by hand.
void AddLibcInternalSignals(sigset_t* set) {
#if defined(__GLIBC__)
  for (int sig = 32; sig < SIGRTMIN; ++sig) {
    set->__val[(sig - 1) / (8 * sizeof(set->__val[0]))] |=
        1UL << ((sig - 1) % (8 * sizeof(set->__val[0])));
  }
#else
  (void)set;
#endif
}

// The spawn attributes every child gets: its own process group, an empty
// signal mask and default dispositions (the agent may ignore SIGPIPE or
// catch TERM; a child must not inherit that).
class SpawnAttr {
 public:
  SpawnAttr() {
    ok_ = posix_spawnattr_init(&attr_) == 0;
    if (!ok_) return;
    sigset_t empty, all;
    sigemptyset(&empty);
    sigfillset(&all);
    AddLibcInternalSignals(&all);
    ok_ = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETPGROUP |
                                               POSIX_SPAWN_SETSIGMASK |
                                               POSIX_SPAWN_SETSIGDEF) == 0 &&
          posix_spawnattr_setpgroup(&attr_, 0) == 0 &&
          posix_spawnattr_setsigmask(&attr_, &empty) == 0 &&
          posix_spawnattr_setsigdefault(&attr_, &all) == 0;
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;

  bool ok() const { return ok_; }
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  bool ok_ = false;
};

class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&fa_) == 0; }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  void Open(int fd, const char* path, int flags) {
    ok_ =
        ok_ && posix_spawn_file_actions_addopen(&fa_, fd, path, flags, 0) == 0;
  }
  void Dup2(int from, int to) {
    ok_ = ok_ && posix_spawn_file_actions_adddup2(&fa_, from, to) == 0;
  }
  bool ok() const { return ok_; }
  const posix_spawn_file_actions_t* get() const { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
  bool ok_ = false;
};

// Where standard output goes: all of it into `out`, or into a file with only
// its last `tail_limit` bytes kept in `out`.
class OutputSink {
 public:
  OutputSink(const RunRequest& request, RunResult* result)
      : request_(request), result_(result) {}

  // Opens the stream file, if any. False with result->error set on failure.
  bool Open() {
    if (request_.stdout_path.empty()) return true;
    file_.Reset(open(request_.stdout_path.c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file_.valid()) return true;
    result_->error = "open " + request_.stdout_path + ": " + ErrnoText(errno);
    return false;
  }

  void Add(const char* data, size_t size) {
    if (!file_.valid() && request_.stdout_path.empty()) {
      std::string& out = result_->out;
      const size_t room = kMaxCapture - std::min(out.size(), kMaxCapture);
      if (size > room) result_->out_capped = true;
      out.append(data, std::min(size, room));
      return;
    }
    if (file_.valid() && !WriteAll(data, size)) {
      write_error_ = "write " + request_.stdout_path + ": " + ErrnoText(errno);
      file_.Reset();
    }
    // Trim only once the tail has grown to twice its limit, so each byte is
    // moved at most once more.
    std::string& out = result_->out;
    const size_t limit = request_.tail_limit;
    if (size >= limit) {
      result_->out_truncated |= !out.empty() || size > limit;
      out.assign(data + (size - limit), limit);
      return;
    }
    out.append(data, size);
    if (out.size() > 2 * limit) Trim();
  }

  // Trims the tail and closes the file; returns the first write or close
  // error, "" when none.
  std::string Finish() {
    if (!request_.stdout_path.empty()) Trim();
    if (file_.valid() && file_.Close() != 0 && write_error_.empty()) {
      write_error_ = "close " + request_.stdout_path + ": " + ErrnoText(errno);
    }
    return write_error_;
  }

 private:
  void Trim() {
    std::string& out = result_->out;
    if (out.size() <= request_.tail_limit) return;
    out.erase(0, out.size() - request_.tail_limit);
    result_->out_truncated = true;
  }

  bool WriteAll(const char* data, size_t size) {
    while (size > 0) {
      ssize_t n = write(file_.get(), data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (n == 0) {
        errno = EIO;
        return false;
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  const RunRequest& request_;
  RunResult* result_;
  Fd file_;
  std::string write_error_;
};

class RealRunner : public ProcessRunner {
 public:
  RunResult Run(const RunRequest& request) override;
};

// Resolves argv[0]: "bash" -> "/usr/bin/bash". False with result->error set
// when it cannot be found.
bool ResolveProgram(const RunRequest& request, std::string* program,
                    RunResult* result) {
  if (request.argv.empty()) {
    result->error = "exec: no command";
    return false;
  }
  const std::string& name = request.argv[0];
  if (name.find('/') != std::string::npos) {
    *program = name;
    return true;
  }
  if (LookPath(name, request.env, program)) return true;
  result->error = "exec: \"" + name + "\": executable file not found in $PATH";
  return false;
}

RunResult RunDetached(const RunRequest& request, const std::string& program) {
  RunResult result;
  SpawnAttr attr;
  FileActions actions;
  actions.Open(0, "/dev/null", O_RDONLY);
  actions.Open(1, "/dev/null", O_WRONLY);
  actions.Open(2, "/dev/null", O_WRONLY);
  std::vector<char*> argv = CStrings(request.argv);
  std::vector<char*> envp = CStrings(request.env);
  int rc = !attr.ok() || !actions.ok()
               ? ENOMEM
               : posix_spawn(&result.pid, program.c_str(), actions.get(),
                             attr.get(), argv.data(), envp.data());
  if (rc != 0) {
    result.pid = 0;
    result.error = "fork/exec " + program + ": " + ErrnoText(rc);
    return result;
  }
  result.started = true;
  ReapInBackground(result.pid);
  return result;
}

// Sends TERM to the group when the time limit passes and KILL after the
// grace period; says how long poll may sleep and when to stop reading.
class Deadline {
 public:
  Deadline(int timeout_seconds, pid_t pgid) : pgid_(pgid) {
    if (timeout_seconds > 0) {
      next_ = SteadyClock::now() + std::chrono::seconds(timeout_seconds);
    }
  }

  bool timed_out() const { return stage_ != kRunning; }
  bool give_up() const { return stage_ == kGaveUp; }

  // The poll timeout in milliseconds (-1: none), after acting on any step
  // that is due.
  int Step() {
    if (next_ == SteadyClock::time_point::max()) return -1;
    const SteadyClock::time_point now = SteadyClock::now();
    if (now >= next_) Advance(now);
    if (stage_ == kGaveUp) return 0;
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(next_ - now).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
  }

 private:
  enum Stage { kRunning, kTermSent, kKillSent, kGaveUp };

  void Advance(SteadyClock::time_point now) {
    switch (stage_) {
      case kRunning:
        kill(-pgid_, SIGTERM);
        stage_ = kTermSent;
        next_ = now + kTermGrace;
        break;
      case kTermSent:
        kill(-pgid_, SIGKILL);
        stage_ = kKillSent;
        next_ = now + kKillDrain;
        break;
      case kKillSent:
        stage_ = kGaveUp;
        break;
      case kGaveUp:
        break;
    }
  }

  pid_t pgid_;
  Stage stage_ = kRunning;
  SteadyClock::time_point next_ = SteadyClock::time_point::max();
};

// Waits for the exit of `pid` while the deadline keeps running, so that a
// child that closed its pipes and lingers is still ended on time. Once the
// deadline gives up, KILL goes to the child itself and the wait blocks.
pid_t WaitUntil(pid_t pid, Deadline* deadline, int* status) {
  Fd exit_fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  while (true) {
    pid_t rc;
    do {
      rc = waitpid(pid, status, WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc != 0) return rc;
    int timeout_ms = deadline->Step();
    if (deadline->give_up()) {
      kill(pid, SIGKILL);
      return WaitChild(pid, status);
    }
    if (exit_fd.valid()) {
      pollfd fd = {exit_fd.get(), POLLIN, 0};
      poll(&fd, 1, timeout_ms);
    } else {
      const int step = static_cast<int>(kExitPollStep.count());
      std::this_thread::sleep_for(std::chrono::milliseconds(
          timeout_ms < 0 ? step : std::min(timeout_ms, step)));
    }
  }
}

RunResult RealRunner::Run(const RunRequest& request) {
  ReapLeftovers();
  RunResult result;
  std::string program;
  if (!ResolveProgram(request, &program, &result)) return result;
  if (request.detach) return RunDetached(request, program);

  OutputSink sink(request, &result);
  if (!sink.Open()) return result;

  Fd out_read, out_write, err_read, err_write;
  if (!MakePipe(&out_read, &out_write) || !MakePipe(&err_read, &err_write)) {
    result.error = "pipe: " + ErrnoText(errno);
    return result;
  }

  SpawnAttr attr;
  FileActions actions;
  actions.Open(0, "/dev/null", O_RDONLY);
  actions.Dup2(out_write.get(), 1);
  actions.Dup2(err_write.get(), 2);
  std::vector<char*> argv = CStrings(request.argv);
  std::vector<char*> envp = CStrings(request.env);
  int rc = !attr.ok() || !actions.ok()
               ? ENOMEM
               : posix_spawn(&result.pid, program.c_str(), actions.get(),
                             attr.get(), argv.data(), envp.data());
  // Only the child may hold the write ends, or we would never see EOF.
  out_write.Reset();
  err_write.Reset();
  if (rc != 0) {
    result.pid = 0;
    result.error = "fork/exec " + program + ": " + ErrnoText(rc);
    sink.Finish();
    return result;
  }
  result.started = true;

  // The child stays unreaped until both pipes are done, so its pid (and with
  // it the group id) cannot be reused while we may still signal the group.
  const int limit = request.timeout_seconds > 0 ? request.timeout_seconds
                                                : kDefaultTimeoutSeconds;
  Deadline deadline(limit, result.pid);
  char buf[kChunk];
  while (out_read.valid() || err_read.valid()) {
    int timeout_ms = deadline.Step();
    if (deadline.give_up()) break;
    pollfd fds[2];
    nfds_t n = 0;
    if (out_read.valid()) fds[n++] = {out_read.get(), POLLIN, 0};
    if (err_read.valid()) fds[n++] = {err_read.get(), POLLIN, 0};
    int ready = poll(fds, n, timeout_ms);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      const bool is_out = fds[i].fd == out_read.get();
      if (got <= 0) {
        (is_out ? out_read : err_read).Reset();
      } else if (is_out) {
        sink.Add(buf, static_cast<size_t>(got));
      }
      // Standard error is read only so that the child never blocks on it.
    }
  }
  out_read.Reset();
  err_read.Reset();

  int status = 0;
  if (WaitUntil(result.pid, &deadline, &status) < 0) {
    result.error = "wait: " + ErrnoText(errno);
    sink.Finish();
    return result;
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  }
  std::string write_error = sink.Finish();
  if (deadline.timed_out()) {
    result.timed_out = true;
    result.error = "timed out after " + std::to_string(limit) + " s";
  } else if (!write_error.empty()) {
    result.error = write_error;
  } else if (result.term_signal != 0) {
    result.error = SignalText(result.term_signal);
  } else if (result.exit_status != 0) {
    result.error = "exit status " + std::to_string(result.exit_status);
  }
  return result;
}

std::atomic<ProcessRunner*> installed_runner{nullptr};

}  // namespace

std::string ChildFailureText(const RunResult& r) {
  if (!r.started || r.timed_out) return r.error;
  if (r.term_signal != 0) return SignalText(r.term_signal);
  if (r.exited && r.exit_status != 0) {
    return "exit status " + std::to_string(r.exit_status);
  }
  return "";
}

ProcessRunner* RealProcessRunner() {
  static RealRunner* runner = new RealRunner;
  return runner;
}

void SetProcessRunnerForTest(ProcessRunner* runner) {
  installed_runner.store(runner);
}

RunResult RunCommand(RunRequest request) {
  if (request.env.empty()) request.env = AgentEnvSnapshot();
  if (request.timeout_seconds <= 0 && !request.detach) {
    request.timeout_seconds = kDefaultTimeoutSeconds;
  }
  ProcessRunner* runner = installed_runner.load();
  return (runner != nullptr ? runner : RealProcessRunner())->Run(request);
}

RunResult RunBash(const std::string& line) {
  return RunBash(line, RunRequest());
}

RunResult RunBash(const std::string& line, RunRequest options) {
  options.argv = {"bash", "-c", line};
  return RunCommand(std::move(options));
}

}  // namespace kellibrary
