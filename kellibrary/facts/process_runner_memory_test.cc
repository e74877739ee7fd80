// Streaming a large output into a file must not grow the agent's memory.
#include <stdio.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "kellibrary/facts/process_runner.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

// VmHWM (peak resident size) in KiB, or -1.
long PeakRssKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Lowers the peak to the current resident size, so that what an earlier
// test of this binary allocated cannot hide growth here.
bool ResetPeakRss() {
  FILE* f = fopen("/proc/self/clear_refs", "we");
  if (f == nullptr) return false;
  bool ok = fputs("5", f) >= 0;
  return fclose(f) == 0 && ok;
}

// ThreadSanitizer's shadow memory counts as resident; the looser bound still
// tells a flat stream from one that keeps the 256 MiB.
#if defined(__SANITIZE_THREAD__)
constexpr long kGrowthLimitKiB = 64 * 1024;
#else
constexpr long kGrowthLimitKiB = 16 * 1024;
#endif

TEST(ProcessRunnerMemoryTest, StreamingOutputKeepsMemoryFlat) {
  constexpr long kOutput = 256L * 1024 * 1024;
  testing::TempDir dir;
  const std::string path = dir.path() + "/big.out";
  RunRequest request;
  request.argv = {"bash", "-c",
                  "head -c " + std::to_string(kOutput) + " /dev/zero"};
  request.env = {"PATH=/usr/bin:/bin"};
  request.stdout_path = path;
  request.tail_limit = 1024 * 1024;  // above any one read

  ASSERT_TRUE(ResetPeakRss()) << "cannot reset VmHWM";
  const long before = PeakRssKiB();
  ASSERT_GT(before, 0);
  RunResult r = RealProcessRunner()->Run(request);
  const long growth = PeakRssKiB() - before;

  EXPECT_EQ(r.error, "");
  EXPECT_LT(growth, kGrowthLimitKiB) << "peak RSS grew by " << growth << " KiB";
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, kOutput);
  EXPECT_EQ(r.out, std::string(1024 * 1024, '\0'));
  EXPECT_TRUE(r.out_truncated);
}

}  // namespace
}  // namespace kellibrary
