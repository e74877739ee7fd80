// The one way the agent starts a child process.
//
//   RunResult r = RunBash("/pkg/bin/vq_cli \"show version\"");
//   if (!r.ok()) log(r.error);      // e.g. "exit status 1"
//   use(r.out);                      // captured standard output
//
// Children are started with posix_spawn, stdin from /dev/null, in their own
// process group, with the agent environment (agent_env.h) as their envp.
// Standard output and standard error are drained together until every
// holder has closed them (at most 16 MiB of captured output is kept), so a job the line puts behind "&" that keeps the
// shell's stderr holds the run until it ends. Nothing here throws.
#ifndef KELLIBRARY_FACTS_PROCESS_RUNNER_H_
#define KELLIBRARY_FACTS_PROCESS_RUNNER_H_

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kellibrary {

struct RunRequest {
  // argv[0] is the program: a path, or a bare name looked up in the agent
  // environment's PATH. RunBash builds {"bash", "-c", line}.
  std::vector<std::string> argv;

  // When non-empty, standard output goes into this file (created with mode
  // 0666 or truncated) as it arrives instead of into RunResult::out; out
  // then keeps only the last `tail_limit` bytes, for error messages.
  std::string stdout_path;
  size_t tail_limit = 64 * 1024;

  // 0 (or less) means the default limit of 60 s: no child runs unbounded.
  // When the limit passes, the whole process group gets TERM, then KILL
  // after a short grace period. The limit covers the wait for the exit too,
  // so a child that closes its output and lingers is ended all the same.
  int timeout_seconds = 0;

  // Start and return at once: nothing captured (stdout and stderr go to
  // /dev/null), nothing waited for; the child is reaped in the background.
  bool detach = false;

  // The child's environment as "NAME=value" entries. Left empty, RunCommand
  // fills it from the agent environment at the moment of the call.
  std::vector<std::string> env;
};

struct RunResult {
  bool started = false;  // the program could be started
  bool exited = false;   // ended by exit (exit_status is valid)
  int exit_status = -1;
  int term_signal = 0;     // signal that ended the child, 0 when none
  bool timed_out = false;  // ended because the time limit passed
  pid_t pid = 0;           // pid of the started child (the shell for RunBash)
  std::string out;         // standard output (its tail when streamed)
  bool out_truncated = false;  // out holds only the tail of a streamed output
  // Captured (not streamed) output passed 16 MiB: out holds its first
  // 16 MiB, the rest was read and dropped.
  bool out_capped = false;
  // Empty on success. Otherwise: "exit status 2", "signal: killed",
  // "timed out after 1800 s", "exec: \"bash\": executable file not found
  // in $PATH", "open /x/out.txt: permission denied", ...
  std::string error;

  bool ok() const { return error.empty(); }
};

// Why the child itself failed, whatever became of its output: the start
// failure or "timed out after N s" as recorded, "signal: killed",
// "exit status 2"; "" when it exited with status 0.
std::string ChildFailureText(const RunResult& r);

// The seam every caller goes through; tests install a fake.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  virtual RunResult Run(const RunRequest& request) = 0;
};

// The real runner.
ProcessRunner* RealProcessRunner();

// Installs `runner` for every later RunCommand; nullptr restores the real one.
// Only tests call this.
void SetProcessRunnerForTest(ProcessRunner* runner);

// Runs `request` through the installed runner, after filling request.env
// from the agent environment when it is empty and timeout_seconds with the
// default of 60 s when none is given.
RunResult RunCommand(RunRequest request);

// RunCommand of {"bash", "-c", line}.
RunResult RunBash(const std::string& line);
RunResult RunBash(const std::string& line, RunRequest options);

}  // namespace kellibrary

#endif  // KELLIBRARY_FACTS_PROCESS_RUNNER_H_
