/*
 * Records each child that the agent starts through the process runner: its arguments, its output
 * file, the call number set before it and its wall time. It then turns those records into bash
 * lines and a time breakdown by kind. ChildRecorder and PauseCountingClock stand in for the real
 * runner and clock, pass every call through, and keep only their own lock-guarded state. Take
 * drains the records between rounds, and TimeScript runs the generated script through the same
 * runner unrecorded.
 */
#include "bench/child_replay.h"

#include <stdio.h>

#include <utility>

#include "kellibrary/facts/files.h"
#include "kellibrary/facts/quoting.h"

namespace kellibrary::bench {

constexpr char kDevNull[] = "/dev/null";

bool StreamsToFile(const Child& child) {
  return !child.stdout_path.empty() && child.stdout_path != kDevNull;
}

std::string KindOf(const Child& child) {
  const std::vector<std::string>& a = child.argv;
  // The checks run in order, so a find or tar child never counts as a command line, even when it
  // streams to a file.
  if (!a.empty() && a[0] == "find") return "find (shell-command test)";
  if (!a.empty() && a[0] == "/bin/tar") return "tar";
  if (a.size() == 3 && a[2].find("netns identify") != std::string::npos) {
    return "namespace test";
  }
  if (StreamsToFile(child)) return "command line";
  return "other children";
}

RunResult ChildRecorder::Run(const RunRequest& request) {
  // The comparison script itself (TimeScript) is not the agent's child.
  if (request.argv.size() == 2 && request.argv[0] == "bash") {
    return RealProcessRunner()->Run(request);
  }
  Child child;
  child.argv = request.argv;
  child.stdout_path = request.stdout_path;
  // Members that the agent wrote itself (summary, request file) are gone
  // after the clean-up: keep them as tar sees them, for the script to write.
  bool keep;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The flag is copied under the lock, and the lock is released before the slow member reads, so
    // SetCall and Take are not held up.
    keep = keep_members_;
  }
  if (keep && !request.argv.empty() && request.argv[0] == "/bin/tar") {
    // Members start at argv[3], after the program, its mode and the archive; a relative member is
    // read from the root.
    for (size_t i = 3; i < request.argv.size(); ++i) {
      const std::string& m = request.argv[i];
      if (m[0] == '-') continue;  // an option; a member never starts so
      std::string content;
      if (ReadFile(m[0] == '/' ? m : "/" + m, &content)) {
        child.members[m] = std::move(content);
      }
    }
  }
  // Only the run itself is timed, so the member reads stay out of the child's seconds.
  const Steady::time_point t0 = Steady::now();
  RunResult r = RealProcessRunner()->Run(request);
  child.seconds = Seconds(Steady::now() - t0).count();
  std::lock_guard<std::mutex> lock(mu_);
  // The call number is read when the run ends, so a SetCall made while the child ran is the one it
  // gets.
  child.call = call_;
  children_.push_back(std::move(child));
  return r;
}

void ChildRecorder::SetCall(int call) {
  std::lock_guard<std::mutex> lock(mu_);
  call_ = call;
}

void ChildRecorder::KeepTarMembers(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  keep_members_ = on;
}

std::vector<Child> ChildRecorder::Take() {
  std::lock_guard<std::mutex> lock(mu_);
  return std::exchange(children_, {});
}

void PauseCountingClock::SleepFor(std::chrono::nanoseconds d) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The requested length is added, not the time the sleep really took.
    paused_ += d;
  }
  RealClock()->SleepFor(d);
}

double PauseCountingClock::PausedSeconds() const {
  std::lock_guard<std::mutex> lock(mu_);
  return Seconds(paused_).count();
}

std::string Swapped(std::string text, const std::string& from,
                    const std::string& to) {
  if (from.empty()) return text;
  // The next search starts after the inserted text, so a `to` that holds `from` is not replaced
  // again: "/x/" with "/x/" to "/x/x/" resumes at 4 and gives "/x/x/". An empty `from` would match
  // everywhere, hence the early return.
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string ScriptLine(const Child& child, const std::string& out) {
  std::string line;
  for (const std::string& arg : child.argv) {
    if (!line.empty()) line += ' ';
    line += ShellWord(arg);
  }
  return line + " >" + ShellWord(out.empty() ? kDevNull : out) + " 2>/dev/null";
}

void PrintBreakdown(const std::vector<Child>& children, int units,
                    double agent_seconds, const char* unit) {
  struct Tally {
    int count = 0;
    double seconds = 0;
  };
  std::map<std::string, Tally> by_kind;
  Tally all;
  for (const Child& c : children) {
    Tally& t = by_kind[KindOf(c)];
    t.count += 1;
    t.seconds += c.seconds;
    all.count += 1;
    all.seconds += c.seconds;
  }
  // The total is a key of the same map, so it prints in alphabetical order among the kinds, not
  // last.
  by_kind["all children"] = all;
  for (const auto& [kind, t] : by_kind) {
    // For example, 800 find children taking 35.7 s over 200 commands print 4.00 children and
    // 178.50 ms per command.
    printf("    %-27s %5.2f children, %8.2f ms per %s\n", kind.c_str(),
           static_cast<double>(t.count) / units, 1000 * t.seconds / units,
           unit);
  }
  printf("    %-27s %20.2f ms per %s\n", "in the agent itself",
         1000 * (agent_seconds - all.seconds) / units, unit);
}

double TimeScript(const std::string& script) {
  RunRequest request;
  // Two arguments with bash first is the shape that ChildRecorder::Run passes straight through, so
  // the script is not recorded as a child.
  request.argv = {"bash", script};
  request.timeout_seconds = 3600;
  const Steady::time_point t0 = Steady::now();
  const RunResult r = RunCommand(request);
  const double took = Seconds(Steady::now() - t0).count();
  if (!r.ok()) {
    fprintf(stderr, "bash %s: %s\n%s", script.c_str(), r.error.c_str(),
            r.out.c_str());
    return -1;
  }
  return took;
}

}  // namespace kellibrary::bench
