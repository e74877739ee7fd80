// Router CLI commands through CliAgentShell against a bash script that runs
// the same stand-in lines, in the simulated node:
//
//   tests/simnode/simnode -- build/bench/cli_agent_shell_bench [--commands N]
//   ...
//       find (shell-command test)    4.00 children,  239.46 ms per command
//   ...
//   cli_agent_shell/bash ratio: 37.61
//
// Both sides run "show clock" N times (default 200), behind the same
// namespace prefix, each output into its own file; they take turns in four
// rounds so that a change in machine load hits both alike. The pauses the
// pipeline must make (none for show clock) are taken off its time. Every
// child the pipeline starts is timed by kind, so the report shows where the
// time goes and how many children one command needs.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "datastructs/datastructs.h"
#include "kellibrary/exec/cli_agent_shell.h"
#include "kellibrary/facts/clock.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/netns.h"
#include "kellibrary/facts/process_runner.h"
#include "kellibrary/facts/sysfacts.h"

namespace kellibrary {
namespace {

using Steady = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr char kCommand[] = "show clock";
constexpr char kBashOutputs[] = "/misc/disk1/bench/";
constexpr char kScript[] = "/tmp/kel_cli_agent_shell_bench.sh";
constexpr int kRounds = 4;

// The kinds of child a router CLI command starts.
constexpr char kFind[] = "find (shell-command test)";
constexpr char kNamespace[] = "namespace test";
constexpr char kLine[] = "command line";
constexpr char kScriptRun[] = "bash script";

const char* KindOf(const RunRequest& r) {
  if (!r.argv.empty() && r.argv[0] == "find") return kFind;
  if (r.argv.size() == 2 && r.argv[1] == kScript) return kScriptRun;
  if (r.argv.size() == 3 &&
      r.argv[2].find("netns identify") != std::string::npos) {
    return kNamespace;
  }
  return kLine;
}

// The real runner, with each run's wall time added to its kind.
class TimingRunner : public ProcessRunner {
 public:
  RunResult Run(const RunRequest& request) override {
    const Steady::time_point t0 = Steady::now();
    RunResult r = RealProcessRunner()->Run(request);
    const Seconds took = Steady::now() - t0;
    std::lock_guard<std::mutex> lock(mu_);
    Tally& t = tallies_[KindOf(request)];
    t.count += 1;
    t.seconds += took.count();
    return r;
  }

  struct Tally {
    int count = 0;
    double seconds = 0;
  };
  std::map<std::string, Tally> Tallies() const {
    std::lock_guard<std::mutex> lock(mu_);
    return tallies_;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, Tally> tallies_;
};

// The real clock, keeping the sum of the pauses asked for.
class PauseCountingClock : public Clock {
 public:
  TimePoint Now() override { return RealClock()->Now(); }
  void SleepFor(std::chrono::nanoseconds d) override {
    paused_ += d;
    RealClock()->SleepFor(d);
  }
  double PausedSeconds() const { return Seconds(paused_).count(); }

 private:
  std::chrono::nanoseconds paused_{0};
};

RunResult RunScript() {
  RunRequest request;
  request.argv = {"bash", kScript};
  return RunCommand(request);
}

bool WriteScript(const std::string& prefix, int lines, std::string* err) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += prefix + "/pkg/bin/vq_cli \"show clock\" > " + kBashOutputs +
            "show_clock-" + std::to_string(i) + ".txt\n";
  }
  return WriteFile(kScript, text, 0644, err);
}

int Main(int argc, char** argv) {
  int commands = 200;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--commands") == 0 && i + 1 < argc) {
      commands = atoi(argv[++i]);
    } else {
      fprintf(stderr, "usage: %s [--commands N]\n", argv[0]);
      return 2;
    }
  }
  if (commands < kRounds) {
    fprintf(stderr, "--commands must be at least %d\n", kRounds);
    return 2;
  }
  if (!PathExists("/simnode/journal")) {
    fprintf(stderr,
            "run inside the simulated node: tests/simnode/simnode -- %s\n",
            argv[0]);
    return 2;
  }

  const datastructs::OsTypeInfo os = GetOsType();
  const std::string prefix = GetVqCliNetnsEnv(os);
  const int per_round = commands / kRounds;
  commands = per_round * kRounds;
  std::string err;
  if (!MkdirAll(kBashOutputs, 0755, &err) ||
      !WriteScript(prefix, per_round, &err)) {
    fprintf(stderr, "cli_agent_shell_bench: %s\n", err.c_str());
    return 1;
  }

  TimingRunner runner;
  SetProcessRunnerForTest(&runner);
  PauseCountingClock clock;
  SetClockForTest(&clock);

  const datastructs::TqrsData tqrs;
  // One of each first, so that neither side pays for a cold cache.
  const bool warm =
      CliAgentShell(os, "ondemand", "", 0, kCommand, "", tqrs).RC == 1 &&
      RunScript().ok();
  if (!warm) {
    fprintf(stderr, "cli_agent_shell_bench: the warm-up run failed\n");
    return 1;
  }
  const std::map<std::string, TimingRunner::Tally> before = runner.Tallies();
  const double paused_before = clock.PausedSeconds();

  double bash_s = 0;
  double agent_s = 0;
  int failed = 0;
  for (int round = 0; round < kRounds; ++round) {
    Steady::time_point t0 = Steady::now();
    const RunResult script = RunScript();
    bash_s += Seconds(Steady::now() - t0).count();
    if (!script.ok()) {
      fprintf(stderr, "cli_agent_shell_bench: bash script: %s\n",
              script.error.c_str());
      return 1;
    }
    t0 = Steady::now();
    for (int i = 0; i < per_round; ++i) {
      const datastructs::CliAgentExecInfo info =
          CliAgentShell(os, "ondemand", "", 0, kCommand, "", tqrs);
      if (info.RC != 1 || info.LogFiles.size() != 1) {
        if (failed++ == 0) {
          fprintf(stderr, "cli_agent_shell_bench: %s\n", info.Msg.c_str());
        }
      }
    }
    agent_s += Seconds(Steady::now() - t0).count();
  }
  SetProcessRunnerForTest(nullptr);
  SetClockForTest(nullptr);
  if (failed > 0) {
    fprintf(stderr, "cli_agent_shell_bench: %d of %d commands failed\n", failed,
            commands);
    return 1;
  }

  const double paused = clock.PausedSeconds() - paused_before;
  const double agent_net = agent_s - paused;
  std::map<std::string, TimingRunner::Tally> used = runner.Tallies();
  for (auto& [kind, t] : used) {
    t.count -= before.count(kind) ? before.at(kind).count : 0;
    t.seconds -= before.count(kind) ? before.at(kind).seconds : 0;
  }
  used.erase(kScriptRun);

  printf("cli_agent_shell_bench: %d router CLI commands (%s), prefix \"%s\"\n",
         commands, kCommand, prefix.c_str());
  printf("  bash script      %8.2f s  %7.2f ms per command\n", bash_s,
         1000 * bash_s / commands);
  printf(
      "  CliAgentShell    %8.2f s  %7.2f ms per command (%.2f s of pauses "
      "taken off)\n",
      agent_net, 1000 * agent_net / commands, paused);
  double in_children = 0;
  int children = 0;
  for (const auto& [kind, t] : used) {
    printf("    %-27s %5.2f children, %7.2f ms per command\n", kind.c_str(),
           static_cast<double>(t.count) / commands,
           1000 * t.seconds / commands);
    in_children += t.seconds;
    children += t.count;
  }
  printf("    %-27s %5.2f children, %7.2f ms per command\n", "all children",
         static_cast<double>(children) / commands,
         1000 * in_children / commands);
  printf("    %-27s %19.2f ms per command\n", "in the agent itself",
         1000 * (agent_net - in_children) / commands);
  const double ratio = bash_s > 0 ? agent_net / bash_s : 0;
  // Both are required for every command: the shell-command test's four
  // searches and the runner's namespace test.
  const double finds = used.count(kFind) ? used.at(kFind).seconds : 0;
  const double netns = used.count(kNamespace) ? used.at(kNamespace).seconds : 0;
  printf(
      "  ratio without the find searches: %.2f, without them and the "
      "namespace test: %.2f\n",
      bash_s > 0 ? (agent_net - finds) / bash_s : 0,
      bash_s > 0 ? (agent_net - finds - netns) / bash_s : 0);
  printf("cli_agent_shell/bash ratio: %.2f\n", ratio);
  return 0;
}

}  // namespace
}  // namespace kellibrary

int main(int argc, char** argv) { return kellibrary::Main(argc, argv); }
