/*
 * Runs the real runner against real bash children and checks what each RunResult reports:
 * end-of-run texts, start failures, captured and streamed output, time limits, descriptors,
 * zombies and detached runs. Most tests call RealProcessRunner()->Run directly through the Real
 * and Bash helpers, so RunCommand's filling of env and timeout is skipped and each child sees only
 * kEnv or the case's own environment. The small builders return RunRequests that Bash then
 * completes with its argv. Other helpers read /proc to see a process's state, this process's open
 * descriptors and its unreaped children. The two seam tests go through RunCommand and RunBash
 * instead, with the agent environment replaced and restored by a fixture.
 */
#include "kellibrary/facts/process_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "kellibrary/facts/agent_env.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

using ::testing::HasSubstr;
using Seconds = std::chrono::duration<double>;

// A fixed PATH lets bare names such as bash, env and seq be found in the system folders; LC_ALL=C
// puts every child in the C locale.
const std::vector<std::string> kEnv = {"PATH=/usr/bin:/bin", "LC_ALL=C"};

// Runs through the real runner with a fixed environment.
RunResult Real(RunRequest request) {
  // Only an empty env is replaced, so a test that gives its own environment, even one without
  // PATH, keeps it exactly.
  if (request.env.empty()) request.env = kEnv;
  return RealProcessRunner()->Run(request);
}

RunResult Bash(const std::string& line, RunRequest request = {}) {
  // argv is always overwritten, so a request from Limit, StreamTo or Detached can carry the
  // options while the line is given here.
  request.argv = {"bash", "-c", line};
  return Real(std::move(request));
}

RunRequest Argv(std::vector<std::string> argv) {
  RunRequest request;
  request.argv = std::move(argv);
  return request;
}

RunRequest Limit(int seconds) {
  RunRequest request;
  request.timeout_seconds = seconds;
  return request;
}

// The default tail_limit repeats the one in RunRequest, so StreamTo(path) changes nothing but the
// destination.
RunRequest StreamTo(const std::string& path, size_t tail_limit = 64 * 1024) {
  RunRequest request;
  request.stdout_path = path;
  request.tail_limit = tail_limit;
  return request;
}

// Takes a request so it can wrap another builder, as in Detached(Argv({...})).
RunRequest Detached(RunRequest request = {}) {
  request.detach = true;
  return request;
}

// Runs `fn` and returns how long it took.
template <typename Fn>
double Timed(Fn fn) {
  // steady_clock is monotonic, so a change of the wall clock during a run cannot shift the
  // measured time.
  auto start = std::chrono::steady_clock::now();
  fn();
  return Seconds(std::chrono::steady_clock::now() - start).count();
}

std::string ReadAll(const std::string& path) {
  // A file that cannot be opened yields "", which ProcState relies on for processes that are gone.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool WriteText(const std::string& path, const std::string& text, mode_t mode) {
  // The temporary stream is flushed and closed at the end of this statement, before chmod; writing
  // also truncates an existing file, which the streaming test uses to prefill its output file.
  std::ofstream(path, std::ios::binary) << text;
  return chmod(path.c_str(), mode) == 0;
}

int CountOpenFds() {
  int n = 0;
  // Returns -1 when /proc is not mounted; the test that uses the count asserts it is positive
  // first.
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(dir);
  // opendir holds one descriptor of its own while listing, and "." and ".." are skipped, so the
  // count matches what the process holds outside this call.
  return n - 1;  // the listing's own descriptor
}

// "R", "S", "Z"... for a pid, or "" once it is gone.
std::string ProcState(pid_t pid) {
  std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  // The command name sits in parentheses and may itself hold spaces or ')', so the last ')' is
  // searched. For "1234 (sleep) S 1 ..." the ')' is at index 11 and the state is the one character
  // at 13.
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size()
             ? ""
             : stat.substr(paren + 2, 1);
}

// Pids of our own children that are zombies.
std::vector<pid_t> ZombieChildren() {
  std::vector<pid_t> zombies;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return zombies;
  while (dirent* e = readdir(dir)) {
    // atoi gives 0 for non-numeric entries such as "self", which the next check skips.
    pid_t pid = static_cast<pid_t>(atoi(e->d_name));
    if (pid <= 0) continue;
    std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    // After the last ')' the first two fields are the state and the parent pid.
    std::istringstream fields(stat.substr(paren + 2));
    std::string state;
    pid_t ppid = 0;
    fields >> state >> ppid;
    // Only zombies whose parent is this test process count: children the runner started and did
    // not reap.
    if (ppid == getpid() && state == "Z") zombies.push_back(pid);
  }
  closedir(dir);
  return zombies;
}

// Waits up to `limit` for `done` to hold.
template <typename Pred>
bool Eventually(Pred done, Seconds limit = Seconds(3)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    // Polls every 20 ms until the predicate holds or the limit passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(ProcessRunnerTest, EndOfRunTexts) {
  struct Case {
    std::string line;
    bool exited;
    int exit_status;
    int term_signal;
    std::string error;
  };
  const Case cases[] = {
      {"exit 0", true, 0, 0, ""},
      {"echo hi; exit 3", true, 3, 0, "exit status 3"},
      {"exit 255", true, 255, 0, "exit status 255"},
      {"kill -9 $$", false, -1, SIGKILL, "signal: killed"},
      {"kill -TERM $$", false, -1, SIGTERM, "signal: terminated"},
      {"ulimit -c 0; kill -SEGV $$", false, -1, SIGSEGV,
       "signal: segmentation fault"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    RunResult r = Bash(c.line);
    EXPECT_TRUE(r.started);
    EXPECT_GT(r.pid, 0);
    EXPECT_EQ(r.exited, c.exited);
    // exit_status is compared only for exits; for a signal only term_signal and the text are
    // checked.
    if (c.exited) {
      EXPECT_EQ(r.exit_status, c.exit_status);
    }
    EXPECT_EQ(r.term_signal, c.term_signal);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.ok(), c.error.empty());
    EXPECT_FALSE(r.timed_out);
  }
}

TEST(ProcessRunnerTest, StartFailures) {
  testing::TempDir dir;
  const std::string plain = dir.path() + "/plain.sh";
  ASSERT_TRUE(WriteText(plain, "#!/bin/sh\necho ran\n", 0644));
  // A bare name that only matches a file without execute permission is
  // passed over, as are folders.
  ASSERT_EQ(mkdir((dir.path() + "/sub").c_str(), 0755), 0);
  // PATH names only the temp folder, so the non-executable plain.sh and the folder sub are the
  // only candidates for the bare names below.
  const std::string path_env = "PATH=" + dir.path();

  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::string error;
  };
  // Bare names that are not found fail with an "exec:" text, while explicit paths fail with
  // "fork/exec" and the system error; an empty argv is rejected before any lookup.
  const Case cases[] = {
      {{"kel-no-such-program"},
       kEnv,
       "exec: \"kel-no-such-program\": executable file not found in $PATH"},
      {{"plain.sh"},
       {path_env},
       "exec: \"plain.sh\": executable file not found in $PATH"},
      {{"sub"},
       {path_env},
       "exec: \"sub\": executable file not found in $PATH"},
      {{"bash"},
       {"HOME=/"},  // no PATH at all
       "exec: \"bash\": executable file not found in $PATH"},
      {{""}, kEnv, "exec: \"\": executable file not found in $PATH"},
      {{plain}, kEnv, "fork/exec " + plain + ": permission denied"},
      {{dir.path()}, kEnv, "fork/exec " + dir.path() + ": permission denied"},
      {{dir.path() + "/missing"},
       kEnv,
       "fork/exec " + dir.path() + "/missing: no such file or directory"},
      {{}, kEnv, "exec: no command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    RunRequest request;
    request.argv = c.argv;
    request.env = c.env;
    // Run is called directly so the HOME=/ case really has no PATH instead of getting one filled
    // in.
    RunResult r = RealProcessRunner()->Run(request);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.pid, 0);
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.out, "");
  }
}

TEST(ProcessRunnerTest, OutputIsKeptByteForByte) {
  // printf writes NUL, 0xff, CR and 0x01; the expected string needs its explicit length of 11
  // because the literal holds a NUL.
  RunResult r = Bash(R"(printf 'a\000b\377\r\n\001last')");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, std::string("a\0b\xff\r\n\x01last", 11));
}

TEST(ProcessRunnerTest, BothPipesAreDrainedTogether) {
  struct Case {
    std::string line;
    size_t out_size;
  };
  // A runner that reads stdout to the end before stderr deadlocks once a
  // pipe buffer (64 KiB) fills.
  const Case cases[] = {
      {"head -c 1048576 /dev/zero >&2; echo done", 5},
      {"head -c 1048576 /dev/zero >&2 & head -c 1048576 /dev/zero; wait",
       1048576},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    RunResult r;
    // Limit(20) turns a deadlock into a 20 s timeout, which the 10 s bound then reports instead of
    // hanging the test.
    double took = Timed([&] { r = Bash(c.line, Limit(20)); });
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.out.size(), c.out_size);
    EXPECT_LT(took, 10);
  }
}

TEST(ProcessRunnerTest, WaitsForEveryHolderOfEitherPipe) {
  struct Case {
    std::string line;
    std::string out;
    std::string error;
    double min_seconds;
    double max_seconds;
  };
  // Closing one pipe early must not end the run; a background job holding stderr keeps it open for
  // its full second, while the job redirected to /dev/null lets the run end well before its 3 s
  // sleep.
  const Case cases[] = {
      // Stdout closed early: the run still ends with the shell and its status.
      {"exec >&-; sleep 0.3; echo x >&2; exit 4", "", "exit status 4", 0.3, 5},
      {"exec 2>&-; sleep 0.3; echo x", "x\n", "", 0.3, 5},
      // A background job that keeps stderr holds the run until it ends...
      {"sleep 1 & echo x", "x\n", "", 1.0, 5},
      // ...and one that let go of both does not.
      {"sleep 3 >/dev/null 2>&1 & echo x", "x\n", "", 0, 2.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    RunResult r;
    double took = Timed([&] { r = Bash(c.line); });
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.error, c.error);
    EXPECT_GE(took, c.min_seconds);
    EXPECT_LT(took, c.max_seconds);
  }
}

TEST(ProcessRunnerTest, StdinIsDevNull) {
  RunResult r;
  // cat reads stdin to its end; with /dev/null that end comes at once, and the 5 s bound catches a
  // stdin that would block.
  double took = Timed([&] { r = Bash("cat; readlink /proc/self/fd/0"); });
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "/dev/null\n");
  EXPECT_LT(took, 5);
}

TEST(ProcessRunnerTest, ChildGetsExactlyTheRequestEnvironment) {
  RunRequest request;
  request.argv = {"env"};
  // env runs without a shell, so its output lists the given entries in order and unchanged,
  // including an empty value and a value holding '='.
  request.env = {"A=1", "PATH=/usr/bin:/bin", "EMPTY=", "X=a=b"};
  RunResult r = RealProcessRunner()->Run(request);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "A=1\nPATH=/usr/bin:/bin\nEMPTY=\nX=a=b\n");
}

TEST(ProcessRunnerTest, BareNameIsLookedUpInTheRequestPath) {
  testing::TempDir dir;
  const std::string first = dir.path() + "/first";
  const std::string second = dir.path() + "/second";
  ASSERT_EQ(mkdir(first.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(second.c_str(), 0755), 0);
  // The first folder's copy is not executable and must be passed over.
  ASSERT_TRUE(WriteText(first + "/kelprobe", "#!/bin/sh\necho first\n", 0644));
  ASSERT_TRUE(
      WriteText(second + "/kelprobe", "#!/bin/sh\necho second\n", 0755));

  struct Case {
    std::string path;
    std::string out;
    std::string error;
  };
  // The first case skips the non-executable copy and accepts a trailing slash on a folder; the
  // second passes an empty and a relative element before finding the executable copy.
  const Case cases[] = {
      {"PATH=" + first + ":" + second + "/", "second\n", ""},
      {"PATH=:relative:" + second, "second\n", ""},
      {"PATH=/usr/bin:/bin", "",
       "exec: \"kelprobe\": executable file not found in $PATH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RunRequest request;
    request.argv = {"kelprobe"};
    request.env = {c.path};
    RunResult r = RealProcessRunner()->Run(request);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.error, c.error);
  }
}

// The group check reads field 5 of the shell's /proc stat line, its process group, which must
// equal the shell's pid; grep reports its own inherited blocked and ignored sets, which must be
// empty.
TEST(ProcessRunnerTest, ChildLeadsItsOwnGroupWithDefaultSignals) {
  // The agent may ignore or block signals; its children must not inherit
  // that (a child ignoring TERM would survive the time limit's first step).
  struct sigaction ignore = {}, old_pipe = {}, old_int = {};
  ignore.sa_handler = SIG_IGN;
  // The ignored and blocked signals are set only around the run and restored right after it, so
  // the rest of the test process is unaffected.
  sigaction(SIGPIPE, &ignore, &old_pipe);
  sigaction(SIGINT, &ignore, &old_int);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  RunResult r = Bash(
      "cut -d' ' -f5 /proc/$$/stat; "
      "grep -E '^Sig(Blk|Ign)' /proc/self/status");

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  sigaction(SIGINT, &old_int, nullptr);

  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, std::to_string(r.pid) +
                       "\nSigBlk:\t0000000000000000\n"
                       "SigIgn:\t0000000000000000\n");
}

TEST(ProcessRunnerTest, TimeLimitEndsTheWholeGroup) {
  struct Case {
    std::string line;
    double min_seconds;
    double max_seconds;
  };
  const Case cases[] = {
      // TERM ends the shell and its background job.
      {"echo partial; sleep 100 & echo $!; sleep 100", 0.9, 2.5},
      // A group that ignores TERM gets KILL after the grace period.
      {"trap '' TERM; echo partial; sleep 100 & echo $!; sleep 100", 2.9, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    RunResult r;
    double took = Timed([&] { r = Bash(c.line, Limit(1)); });
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.error, "timed out after 1 s");
    EXPECT_GE(took, c.min_seconds);
    EXPECT_LT(took, c.max_seconds);
    ASSERT_THAT(r.out, ::testing::StartsWith("partial\n"));
    // out starts with "partial\n", 8 bytes, followed by the background job's pid from echo $!.
    pid_t grandchild = static_cast<pid_t>(atoi(r.out.c_str() + 8));
    ASSERT_GT(grandchild, 0);
    // Gone, or a zombie waiting for init to collect it.
    EXPECT_TRUE(Eventually([&] {
      std::string s = ProcState(grandchild);
      // A grandchild killed with the group is reparented, so it may stay a zombie until its new
      // parent collects it.
      return s.empty() || s == "Z";
    })) << "grandchild "
        << grandchild << " still runs";
  }
}

// A job that left the group cannot be signalled with it; the run must still
// end instead of waiting for that job to let go of the pipe.
TEST(ProcessRunnerTest, TimeLimitStopsWaitingForAnEscapedJob) {
  RunResult r;
  double took =
      Timed([&] { r = Bash("setsid sleep 30 & echo $!; wait", Limit(1)); });
  // The escaped job's pid is the first line of out, and the test kills it itself so it does not
  // outlive the test.
  pid_t escaped = static_cast<pid_t>(atoi(r.out.c_str()));
  if (escaped > 0) kill(escaped, SIGKILL);
  EXPECT_EQ(r.error, "timed out after 1 s");
  EXPECT_TRUE(r.timed_out);
  EXPECT_GT(escaped, 0);
  // The bounds show the runner giving up on the held pipe a few seconds after the limit rather
  // than after the 30 s sleep.
  EXPECT_GE(took, 4.9);
  EXPECT_LT(took, 8);
  // No zombie remains: the shell itself was reaped even though the escaped job kept the pipe.
  EXPECT_EQ(ZombieChildren(), std::vector<pid_t>{});
}

// A child that lets go of both pipes and lingers must still be ended by
// the limit: the wait for its exit counts too.
TEST(ProcessRunnerTest, TimeLimitCoversTheWaitForTheExit) {
  // Both lines give up their output at once, so only the wait for the exit can be timed out; the
  // second also ignores TERM, so it needs KILL.
  const std::string lines[] = {
      "exec >&- 2>&-; sleep 20",
      "exec >/dev/null 2>&1; trap '' TERM; sleep 20",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    RunResult r;
    double took = Timed([&] { r = Bash(line, Limit(1)); });
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.error, "timed out after 1 s");
    EXPECT_LT(took, 8);
    EXPECT_EQ(ZombieChildren(), std::vector<pid_t>{});
  }
}

// Captured output keeps its first 16 MiB; the rest is drained so that the
// child still ends normally.
TEST(ProcessRunnerTest, CapturedOutputIsBounded) {
  constexpr size_t kCap = 16 * 1024 * 1024;
  struct Case {
    size_t bytes;
    bool capped;
  };
  // Each yes line is 16 bytes and kCap is a multiple of 16, so the kept prefix ends on a whole
  // line. Exactly kCap bytes is not capped; one byte more is.
  const Case cases[] = {{kCap, false}, {kCap + 1, true}, {3 * kCap, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    RunResult r =
        Bash("yes 0123456789abcde | head -c " + std::to_string(c.bytes));
    // No error even at 3 × kCap shows the surplus was read and dropped; unread, head would block
    // on a full pipe until the time limit.
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.out_capped, c.capped);
    ASSERT_EQ(r.out.size(), std::min(c.bytes, kCap));
    EXPECT_EQ(r.out.substr(0, 16), "0123456789abcde\n");
    EXPECT_EQ(r.out.substr(kCap - 16, 16), "0123456789abcde\n");
  }
  // Streamed output has no such bound.
  testing::TempDir dir;
  const std::string path = dir.path() + "/big";
  // 4096 bytes over the cap go to the file in full, and out_capped stays false.
  RunResult streamed = Bash("head -c " + std::to_string(kCap + 4096) +
                                " /dev/zero",
                            StreamTo(path));
  EXPECT_EQ(streamed.error, "");
  EXPECT_FALSE(streamed.out_capped);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), kCap + 4096);
}

TEST(ProcessRunnerTest, StreamsOutputIntoFileAndKeepsTail) {
  testing::TempDir dir;
  const std::string line = "seq 1 50000";
  RunResult whole = Bash(line);
  ASSERT_EQ(whole.error, "");
  ASSERT_GT(whole.out.size(), 200000u);

  struct Case {
    size_t tail_limit;
    bool truncated;
  };
  // seq 1 50000 writes more than 200000 bytes; the cases put tail_limit below, at and above that
  // size, and at 0, where out is empty but still marked truncated.
  const Case cases[] = {
      {1000, true},
      {whole.out.size() - 1, true},
      {whole.out.size(), false},
      {whole.out.size() + 1, false},
      {0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail_limit);
    const std::string path = dir.path() + "/out.txt";
    // An existing longer file is emptied first.
    ASSERT_TRUE(WriteText(path, std::string(whole.out.size() + 10, 'z'), 0600));
    RunResult r = Bash(line, StreamTo(path, c.tail_limit));
    EXPECT_EQ(r.error, "");
    // EXPECT_TRUE on == keeps a failure from printing two strings of 200 KB.
    EXPECT_TRUE(ReadAll(path) == whole.out) << "file differs";
    // keep is the length of the expected tail: with a limit of 1000, out must be the output's last
    // 1000 bytes.
    const size_t keep = std::min(c.tail_limit, whole.out.size());
    EXPECT_TRUE(r.out == whole.out.substr(whole.out.size() - keep))
        << "tail differs, size " << r.out.size();
    EXPECT_EQ(r.out_truncated, c.truncated);
  }
}

TEST(ProcessRunnerTest, StreamFileIsCreatedWithMode0666LessUmask) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/new.txt";
  // umask is process-wide, so it is restored right after the run; 0666 less 022 gives the 0644
  // checked below.
  mode_t old = umask(022);
  RunResult r = Bash("printf abc", StreamTo(path));
  umask(old);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "abc");
  EXPECT_FALSE(r.out_truncated);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(ReadAll(path), "abc");
}

TEST(ProcessRunnerTest, UnopenableStreamFileRunsNothing) {
  testing::TempDir dir;
  // The command would create this marker, so its absence shows no child was started when the
  // stream file could not be opened.
  const std::string marker = dir.path() + "/ran";
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {dir.path() + "/missing/out.txt",
       "open " + dir.path() + "/missing/out.txt: no such file or directory"},
      {dir.path(), "open " + dir.path() + ": is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RunResult r = Bash("touch " + marker, StreamTo(c.path));
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.pid, 0);
    EXPECT_EQ(r.error, c.error);
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the command ran";
  }
}

TEST(ProcessRunnerTest, StreamWriteFailureIsReported) {
  // Every write to /dev/full fails with "no space left on device".
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  RunResult r = Bash("seq 1 100000; exit 0", StreamTo("/dev/full"));
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.error, "write /dev/full: no space left on device");
  // The last line of seq is still in out, so reading went on after the failed write and the child
  // exited normally.
  EXPECT_THAT(r.out, HasSubstr("100000\n"));  // still drained to the end
}

// Descriptors of ours a child would inherit: those without close-on-exec.
std::set<std::string> InheritableFds() {
  // 0, 1 and 2 are the child's standard descriptors; descriptors 3 to 1023 that this process holds
  // without FD_CLOEXEC pass through exec as well, so they are expected too. Anything else seen in
  // the child came from the runner.
  std::set<std::string> fds = {"0", "1", "2"};
  for (int fd = 3; fd < 1024; ++fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) fds.insert(std::to_string(fd));
  }
  return fds;
}

TEST(ProcessRunnerTest, ChildSeesNoDescriptorOfTheRunner) {
  testing::TempDir dir;
  const std::set<std::string> expected = InheritableFds();
  for (bool streamed : {false, true}) {
    SCOPED_TRACE(streamed);
    RunRequest request;
    if (streamed) request.stdout_path = dir.path() + "/fds.txt";
    // The trailing true keeps bash from replacing itself with ls, so the listing is the shell's
    // descriptors and not ls's own.
    RunResult r = Bash("ls /proc/$$/fd; true", request);
    ASSERT_EQ(r.error, "");
    std::string listing = streamed ? ReadAll(request.stdout_path) : r.out;
    std::set<std::string> seen;
    std::istringstream in(listing);
    for (std::string fd; in >> fd;) seen.insert(fd);
    EXPECT_EQ(seen, expected) << listing;
  }
}

TEST(ProcessRunnerTest, NoDescriptorOrZombieLeftOnAnyPath) {
  testing::TempDir dir;
  const std::string plain = dir.path() + "/plain";
  ASSERT_TRUE(WriteText(plain, "x", 0644));
  const int before = CountOpenFds();
  ASSERT_GT(before, 0);
  for (int i = 0; i < 100; ++i) {
    // i % 6 over 100 runs visits each path: success, non-zero exit, name not found, permission
    // denied, unopenable stream file and truncated stream; cases 0 to 3 run 17 times, cases 4 and
    // 5 run 16.
    switch (i % 6) {
      case 0:
        Bash("echo ok");
        break;
      case 1:
        Bash("exit 3");
        break;
      case 2:
        Real(Argv({"kel-no-such-program"}));
        break;
      case 3:
        Real(Argv({plain}));
        break;
      case 4:
        Bash("echo x", StreamTo(dir.path() + "/no/such"));
        break;
      case 5:
        Bash("seq 1 1000", StreamTo(dir.path() + "/out.txt", 10));
        break;
    }
  }
  // One timed-out run ends the loop so the kill path is counted too.
  Bash("sleep 10", Limit(1));
  EXPECT_EQ(CountOpenFds(), before);
  EXPECT_EQ(ZombieChildren(), std::vector<pid_t>{});
}

TEST(ProcessRunnerTest, DetachReturnsAtOnceAndReapsTheChild) {
  RunResult r;
  double took = Timed(
      [&] { r = Bash("echo lost; echo lost >&2; sleep 0.5", Detached()); });
  // Returning under 0.4 s while the child sleeps 0.5 s shows nothing was waited for.
  EXPECT_LT(took, 0.4);
  EXPECT_TRUE(r.started);
  EXPECT_GT(r.pid, 0);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "");
  // Its own group, so a later clean-up can signal it as one.
  EXPECT_EQ(getpgid(r.pid), r.pid);
  // The child must vanish without this test waiting on it, so something in the runner reaps it.
  EXPECT_TRUE(Eventually([&] { return ProcState(r.pid).empty(); }))
      << "detached child " << r.pid << " left as " << ProcState(r.pid);
  EXPECT_EQ(ZombieChildren(), std::vector<pid_t>{});

  // A missing program is still reported at once, even though a detached run waits for nothing.
  RunResult missing = Real(Detached(Argv({"kel-no-such-program"})));
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(
      missing.error,
      "exec: \"kel-no-such-program\": executable file not found in $PATH");
}

// Restores the agent environment a test replaces.
class ProcessRunnerSeamTest : public ::testing::Test {
 protected:
  // Restores the agent environment that ResetAgentEnvForTest and SetAgentEnv replace in these
  // tests.
  testing::ScopedAgentEnv saved_;
};

TEST_F(ProcessRunnerSeamTest, RunCommandGoesThroughTheInstalledRunner) {
  ResetAgentEnvForTest({{"PATH", "/pkg/bin"}, {"AAA_USER", "bob"}});
  testing::ScopedRecordingRunner runner;
  RunResult answer;
  answer.out = "v1\n";
  runner->Answer("show version", answer);

  RunResult r = RunBash("show version");
  EXPECT_EQ(r.out, "v1\n");
  RunRequest options = StreamTo("/tmp/kel-never-written");
  options.timeout_seconds = 7;
  options.env = {"ONLY=1"};
  RunBash("x", options);
  RunCommand(Detached(Argv({"/bin/cat", "/proc/cmdline"})));

  std::vector<RunRequest> seen = runner->Requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].argv,
            (std::vector<std::string>{"bash", "-c", "show version"}));
  // No run goes without a limit; a detached one is never waited for.
  EXPECT_EQ(seen[0].timeout_seconds, 60);
  // Only the first run gets the 60 s default; the detached run keeps timeout 0.
  EXPECT_EQ(seen[2].timeout_seconds, 0);
  // The filled env lists AAA_USER before PATH, and the detached run gets the same entries.
  EXPECT_EQ(seen[0].env,
            (std::vector<std::string>{"AAA_USER=bob", "PATH=/pkg/bin"}));
  // Options pass through; a given environment is kept as it is.
  EXPECT_EQ(seen[1].argv, (std::vector<std::string>{"bash", "-c", "x"}));
  EXPECT_EQ(seen[1].stdout_path, "/tmp/kel-never-written");
  EXPECT_EQ(seen[1].timeout_seconds, 7);
  EXPECT_EQ(seen[1].env, std::vector<std::string>{"ONLY=1"});
  EXPECT_TRUE(seen[2].detach);
  EXPECT_EQ(seen[2].env,
            (std::vector<std::string>{"AAA_USER=bob", "PATH=/pkg/bin"}));
}

TEST_F(ProcessRunnerSeamTest, RealRunnerGetsTheEnvironmentOfTheMoment) {
  ResetAgentEnvForTest({{"PATH", "/usr/bin:/bin"}, {"aaa_user", "alice"}});
  // No fake runner is installed here, so both calls reach the real runner, and the environment is
  // read at each call: the second child sees the value set between them.
  RunResult first = RunBash("echo $aaa_user");
  SetAgentEnv("aaa_user", "carol");
  RunResult second = RunBash("echo $aaa_user");
  EXPECT_EQ(first.out, "alice\n");
  EXPECT_EQ(second.out, "carol\n");
}

}  // namespace
}  // namespace kellibrary
