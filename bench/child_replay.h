// Records the children the agent starts, so that a bash script can start
// the very same ones; the ratio of the two wall times is then the agent's
// own cost.
//
//   ChildRecorder rec;                 // the real runner, recording
//   SetProcessRunnerForTest(&rec);
//   rec.SetCall(0);
//   CliAgentShell(os, "ondemand", "", 0, "show clock", "", tqrs);
//   std::vector<Child> kids = rec.Take();
//   ScriptLine(kids[0], "")
//     -> "find /usr/ -name show >/dev/null 2>/dev/null"
//   ScriptLine(kids[5], "/misc/disk1/bench/out-1.txt")
//     -> "bash -c '/sbin/ip netns exec vqnns /pkg/bin/vq_cli \"show clock\"'"
//        " >/misc/disk1/bench/out-1.txt 2>/dev/null"
#ifndef BENCH_CHILD_REPLAY_H_
#define BENCH_CHILD_REPLAY_H_

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kellibrary/facts/clock.h"
#include "kellibrary/facts/process_runner.h"

namespace kellibrary::bench {

using Steady = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

struct Child {
  std::vector<std::string> argv;
  // Where the runner streamed standard output; empty when it was captured.
  std::string stdout_path;
  int call = 0;  // the command it belonged to (SetCall), -1 after them
  double seconds = 0;
  // For a tar run while KeepTarMembers is on: the content of each member
  // as tar found it, by member.
  std::map<std::string, std::string> members;
};

// True when the child streamed its output into a file of its own (the
// command line of a request command), not /dev/null.
bool StreamsToFile(const Child& child);

// What the child is, for the breakdown of where the time goes:
// "find (shell-command test)", "namespace test", "tar", "command line",
// "other children".
std::string KindOf(const Child& child);

// The real runner, keeping every run.
class ChildRecorder : public ProcessRunner {
 public:
  RunResult Run(const RunRequest& request) override;
  void SetCall(int call);
  // Reading the members takes time: only for a run that is not timed.
  void KeepTarMembers(bool on);
  // The runs since the last Take.
  std::vector<Child> Take();

 private:
  std::mutex mu_;
  int call_ = 0;
  bool keep_members_ = false;
  std::vector<Child> children_;
};

// The real clock, keeping the sum of the pauses asked for: the agent's
// fixed pauses are not its cost.
class PauseCountingClock : public Clock {
 public:
  TimePoint Now() override { return RealClock()->Now(); }
  void SleepFor(std::chrono::nanoseconds d) override;
  double PausedSeconds() const;

 private:
  mutable std::mutex mu_;
  std::chrono::nanoseconds paused_{0};
};

// `text` with every `from` replaced by `to`.
std::string Swapped(std::string text, const std::string& from,
                    const std::string& to);

// The script line that starts the same program with the same arguments;
// its standard output goes to `out` (or /dev/null when empty), its
// standard error to /dev/null, as the runner drops it.
std::string ScriptLine(const Child& child, const std::string& out);

// Per kind: children and milliseconds per unit (a command, a request) over
// `units` of them, their sum, and what is left for the agent itself out of
// `agent_seconds`.
void PrintBreakdown(const std::vector<Child>& children, int units,
                    double agent_seconds, const char* unit);

// Runs "bash SCRIPT" through the runner (so with the agent environment)
// and returns its wall time, or a negative value after printing why it
// failed.
double TimeScript(const std::string& script);

}  // namespace kellibrary::bench

#endif  // BENCH_CHILD_REPLAY_H_
