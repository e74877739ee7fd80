// What the process runner adds to a child's start and end: `bash -c true`
// through RunBash (agent environment, PATH look-up, pipes, poll loop) against
// a bare posix_spawn + waitpid of the same program with no pipes.
//
//   runner_bench --benchmark_min_time=0.5
//   ...
//   runner/bare ratio: 1.02
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "kellibrary/facts/agent_env.h"
#include "kellibrary/facts/process_runner.h"

extern char** environ;

namespace kellibrary {
namespace {

using Clock = std::chrono::steady_clock;

// The path the runner finds for "bash", so both sides start the same file.
std::string BashPath() {
  RunResult r = RunBash("command -v bash");
  std::string path = r.out.substr(0, r.out.find('\n'));
  return path.empty() ? "/bin/bash" : path;
}

bool BareRun(const std::string& bash) {
  char* argv[] = {const_cast<char*>("bash"), const_cast<char*>("-c"),
                  const_cast<char*>("true"), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, bash.c_str(), nullptr, nullptr, argv, environ) != 0) {
    return false;
  }
  int status;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool RunnerRun() { return RunBash("true").ok(); }

void BM_Runner(benchmark::State& state) {
  for (auto _ : state) {
    if (!RunnerRun()) state.SkipWithError("runner run failed");
  }
}
BENCHMARK(BM_Runner)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Bare(benchmark::State& state) {
  const std::string bash = BashPath();
  for (auto _ : state) {
    if (!BareRun(bash)) state.SkipWithError("bare run failed");
  }
}
BENCHMARK(BM_Bare)->Unit(benchmark::kMicrosecond)->UseRealTime();

double last_ratio = 0;

double Median(std::vector<double>* v) {
  if (v->empty()) return 0;
  std::nth_element(v->begin(), v->begin() + v->size() / 2, v->end());
  return (*v)[v->size() / 2];
}

// Both kinds in turn, so a change in machine load hits them alike; medians,
// so that a burst of load on a shared machine does not decide the ratio.
void BM_RunnerVsBare(benchmark::State& state) {
  const std::string bash = BashPath();
  std::vector<double> runner_us, bare_us;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    bool ok = RunnerRun();
    Clock::time_point t1 = Clock::now();
    ok = BareRun(bash) && ok;
    Clock::time_point t2 = Clock::now();
    if (!ok) state.SkipWithError("run failed");
    runner_us.push_back(
        std::chrono::duration<double, std::micro>(t1 - t0).count());
    bare_us.push_back(
        std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  const double runner = Median(&runner_us);
  const double bare = Median(&bare_us);
  last_ratio = bare > 0 ? runner / bare : 0;
  state.counters["runner_median_us"] = runner;
  state.counters["bare_median_us"] = bare;
  state.counters["ratio"] = last_ratio;
}
BENCHMARK(BM_RunnerVsBare)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace
}  // namespace kellibrary

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (kellibrary::last_ratio > 0) {
    printf("runner/bare ratio: %.2f\n", kellibrary::last_ratio);
  }
  return 0;
}
