// Streaming a large output into a file must not grow the agent's memory.
#include <sys/stat.h>

#include <string>

#include "gtest/gtest.h"
#include "kellibrary/facts/process_runner.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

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

  RunResult r;
  long growth = 0;
  std::string err;
  ASSERT_TRUE(testing::PeakRssGrowthKiB(
      [&] { r = RealProcessRunner()->Run(request); }, &growth, &err))
      << err;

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
