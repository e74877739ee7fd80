// Peak resident size growth of the agent while a command prints a lot,
// its output streamed by the process runner into a file, in the simulated
// node:
//
//   tests/simnode/simnode -- build/bench/stream_rss_bench [--mib N]
//   wrote 1073741824 bytes to /misc/disk1/stream_rss_bench.out in 1.92 s
//   peak RSS growth: 132 KiB
//
// The command is "head -c N MiB /dev/zero" (default N = 1024, 1 GiB) run
// through RunBash with stdout_path set, as the command runner keeps a
// request command's output; the file is removed afterwards.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "bench/bench_args.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/process_runner.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

constexpr char kOut[] = "/misc/disk1/stream_rss_bench.out";

int Main(int argc, char** argv) {
  long mib = 1024;
  if (!::bench::ParseCounts(argc, argv, {{"--mib", &mib, 1}}) ||
      !::bench::InsideNode(argv[0])) {
    return 2;
  }
  const long long bytes = static_cast<long long>(mib) << 20;
  RunRequest request;
  request.stdout_path = kOut;
  request.timeout_seconds = 1800;
  RunResult r;
  long growth = 0;
  std::string err;
  const auto t0 = std::chrono::steady_clock::now();
  if (!testing::PeakRssGrowthKiB(
          [&] {
            r = RunBash("head -c " + std::to_string(bytes) + " /dev/zero",
                        request);
          },
          &growth, &err)) {
    fprintf(stderr, "stream_rss_bench: %s\n", err.c_str());
    return 1;
  }
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
          .count();
  struct stat st {};
  const bool sized = stat(kOut, &st) == 0 && st.st_size == bytes;
  RemovePath(kOut);
  if (!r.ok() || !sized) {
    fprintf(stderr,
            "stream_rss_bench: the run failed (%s) or wrote %lld of "
            "%lld bytes\n",
            r.error.c_str(), static_cast<long long>(st.st_size), bytes);
    return 1;
  }
  printf("wrote %lld bytes to %s in %.2f s\n", bytes, kOut, took);
  printf("peak RSS growth: %ld KiB\n", growth);
  return 0;
}

}  // namespace
}  // namespace kellibrary

int main(int argc, char** argv) { return kellibrary::Main(argc, argv); }
