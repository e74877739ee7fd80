// The two polling loops' own cost, which must stay small beside their 5 s
// pauses (goal: under 50 ms each): one background-check look over 2000
// processes, and one gathering pass over 20 capture files of 1 MiB. Both
// run over a fake root folder, so the figures are the agent's reading and
// matching, not the host's process count.
//
//   showtech_results_bench --benchmark_min_time=0.5
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "benchmark/benchmark.h"
#include "kellibrary/archive/async_check.h"
#include "kellibrary/exec/showtech_data.h"
#include "kellibrary/facts/files.h"

namespace kellibrary {
namespace {

constexpr int kProcesses = 2000;
constexpr int kCaptures = 20;
constexpr size_t kCaptureBytes = 1 << 20;
constexpr char kDir[] = "/misc/disk1/norla_support/showtech/";

// A fresh folder that the files seam takes for "/" while in scope.
class Root {
 public:
  Root() {
    char templ[] = "/tmp/kel_bench_XXXXXX";
    path_ = mkdtemp(templ) ? templ : "";
    SetFileRootForTest(path_);
  }
  ~Root() {
    SetFileRootForTest("");
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  bool ok() const { return !path_.empty(); }

 private:
  std::string path_;
};

// Every process is named by a text whose command it does not run, so the
// look reads each command line and passes nothing on: one look, no pause.
void BM_BackgroundCheckLook(benchmark::State& state) {
  Root root;
  std::vector<std::string> pid_cmds;
  std::string cmdline;
  for (int i = 0; i < 40; ++i) cmdline += std::string("arg") + '\0';
  for (int i = 0; i < kProcesses; ++i) {
    const std::string pid = std::to_string(1000 + i);
    MkdirAll("/proc/" + pid, 0755);
    WriteFile("/proc/" + pid + "/cmdline",
              std::string("bash\0-c\0", 8) + cmdline, 0644);
    pid_cmds.push_back(pid + "::tail -f /var/log/messages");
  }
  for (auto _ : state) {
    if (!GetAsyncData(pid_cmds, {0}).empty()) state.SkipWithError("found");
  }
}
BENCHMARK(BM_BackgroundCheckLook)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each capture names its target after 1 MiB of progress lines, so the
// first pass reads all of them whole and succeeds.
void BM_GatheringPass(benchmark::State& state) {
  Root root;
  std::string filler;
  while (filler.size() < kCaptureBytes) {
    filler += "Collecting data of 0/RP0/CPU0: showtech-routing ....... done\n";
  }
  MkdirAll(kDir, 0755);
  MkdirAll("/misc/disk1/showtech", 0755);
  std::vector<std::string> outputs;
  for (int i = 0; i < kCaptures; ++i) {
    outputs.push_back(std::string(kDir) + "/ondemand-t" + std::to_string(i) +
                      "-showtech_output-2024Jan02-150405.txt");
  }
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kCaptures; ++i) {
      const std::string target =
          "/misc/disk1/showtech/t" + std::to_string(i) + ".tgz";
      WriteFile(target, "tgz", 0644);
      WriteFile(outputs[i],
                filler + "Show tech output available at 0/RP0/CPU0 : " +
                    target + "\n++ Show tech end time: x ++\n",
                0644);
    }
    state.ResumeTiming();
    if (GetShowtechData(kDir, "ondemand", outputs).RC != 1) {
      state.SkipWithError("not gathered");
    }
  }
}
BENCHMARK(BM_GatheringPass)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kellibrary

BENCHMARK_MAIN();
