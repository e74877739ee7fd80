// Router CLI commands through CliAgentShell against a bash script that
// starts the same children for each command, in the simulated node:
//
//   tests/simnode/simnode -- build/bench/cli_agent_shell_bench [--commands N]
//   ...
//     find (shell-command test)    4.00 children,   178.50 ms per command
//     namespace test               1.00 children,     3.69 ms per command
//   ...
//   cli_agent_shell/bash ratio: 1.01
//
// The children of one warm-up command are recorded (the four find searches
// of the shell-command test, the namespace test, the command line) and the
// script starts each of them again, with the same arguments, for every
// command, so the ratio is what the agent adds of its own. Both sides run
// "show clock" N times (default 200), each output into its own file; they
// take turns in four rounds so that a change in machine load hits both
// alike. The pauses the pipeline must make (none for show clock) are taken
// off its time.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench/bench_args.h"
#include "bench/child_replay.h"
#include "datastructs/datastructs.h"
#include "kellibrary/exec/cli_agent_shell.h"
#include "kellibrary/facts/clock.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/process_runner.h"
#include "kellibrary/facts/sysfacts.h"

namespace kellibrary::bench {
namespace {

constexpr char kCommand[] = "show clock";
constexpr char kBashOutputs[] = "/misc/disk1/bench/";
constexpr char kScript[] = "/tmp/kel_cli_agent_shell_bench.sh";
constexpr int kRounds = 4;

// The children of one command, again for each of `lines` commands; the
// command line's output goes to a file of the script's own.
bool WriteScript(const std::vector<Child>& one_command, int lines,
                 std::string* err) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    const std::string out =
        std::string(kBashOutputs) + "show_clock-" + std::to_string(i) + ".txt";
    for (const Child& c : one_command) {
      text += ScriptLine(c, StreamsToFile(c) ? out : "") + "\n";
    }
  }
  return WriteFile(kScript, text, 0644, err);
}

int Main(int argc, char** argv) {
  long command_count = 200;
  if (!::bench::ParseCounts(argc, argv,
                            {{"--commands", &command_count, kRounds}}) ||
      !::bench::InsideNode(argv[0])) {
    return 2;
  }
  int commands = static_cast<int>(command_count);

  const datastructs::OsTypeInfo os = GetOsType();
  const int per_round = commands / kRounds;
  commands = per_round * kRounds;

  ChildRecorder recorder;
  SetProcessRunnerForTest(&recorder);
  PauseCountingClock clock;
  SetClockForTest(&clock);

  const datastructs::TqrsData tqrs;
  // One command first: its children are what the script starts, and
  // neither side then pays for a cold cache.
  if (CliAgentShell(os, "ondemand", "", 0, kCommand, "", tqrs).RC != 1) {
    fprintf(stderr, "cli_agent_shell_bench: the warm-up command failed\n");
    return 1;
  }
  const std::vector<Child> one_command = recorder.Take();
  int streamed = 0;
  for (const Child& c : one_command) streamed += StreamsToFile(c) ? 1 : 0;
  if (streamed != 1) {
    fprintf(stderr,
            "cli_agent_shell_bench: expected one command line streaming to "
            "its output file, found %d\n",
            streamed);
    return 1;
  }
  std::string err;
  if (!MkdirAll(kBashOutputs, 0755, &err) ||
      !WriteScript(one_command, per_round, &err)) {
    fprintf(stderr, "cli_agent_shell_bench: %s\n", err.c_str());
    return 1;
  }
  if (TimeScript(kScript) < 0) return 1;

  const double paused_before = clock.PausedSeconds();
  double bash_s = 0;
  double agent_s = 0;
  int failed = 0;
  std::vector<Child> used;
  for (int round = 0; round < kRounds; ++round) {
    const double script = TimeScript(kScript);
    if (script < 0) return 1;
    bash_s += script;
    const Steady::time_point t0 = Steady::now();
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
    std::vector<Child> round_children = recorder.Take();
    used.insert(used.end(), round_children.begin(), round_children.end());
  }
  SetProcessRunnerForTest(nullptr);
  SetClockForTest(nullptr);
  if (failed > 0) {
    fprintf(stderr, "cli_agent_shell_bench: %d of %d commands failed\n", failed,
            commands);
    return 1;
  }
  if (used.size() != one_command.size() * commands) {
    fprintf(stderr,
            "cli_agent_shell_bench: %zu children for %d commands, the script "
            "starts %zu per command\n",
            used.size(), commands, one_command.size());
    return 1;
  }

  const double paused = clock.PausedSeconds() - paused_before;
  const double agent_net = agent_s - paused;
  printf("cli_agent_shell_bench: %d router CLI commands (%s)\n", commands,
         kCommand);
  printf("  children of one command, started by both sides:\n");
  for (const Child& c : one_command) {
    printf("    %s\n", ScriptLine(c, StreamsToFile(c) ? "FILE" : "").c_str());
  }
  printf("  bash script      %8.2f s  %8.2f ms per command\n", bash_s,
         1000 * bash_s / commands);
  printf(
      "  CliAgentShell    %8.2f s  %8.2f ms per command (%.2f s of pauses "
      "taken off)\n",
      agent_net, 1000 * agent_net / commands, paused);
  PrintBreakdown(used, commands, agent_net, "command");
  printf("cli_agent_shell/bash ratio: %.2f\n",
         bash_s > 0 ? agent_net / bash_s : 0);
  return 0;
}

}  // namespace
}  // namespace kellibrary::bench

int main(int argc, char** argv) { return kellibrary::bench::Main(argc, argv); }
