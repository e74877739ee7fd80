#include "kellibrary/facts/fatal.h"

#include <unistd.h>

#include <cstdio>

#include "gtest/gtest.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

TEST(FatalExitDeathTest, WritesPrefixedLineAndExits) {
  testing::ScopedFakeClock clock;  // 15:04:05 UTC on 2 January 2024
  testing::ScopedTimeZone zone("UTC");
  EXPECT_EXIT(FatalExit("open /proc/cpuinfo: permission denied"),
              ::testing::ExitedWithCode(1),
              "^2024/01/02 15:04:05 open /proc/cpuinfo: permission denied\n$");
}

TEST(FatalExitDeathTest, OtherStatusAndLocalTime) {
  testing::ScopedFakeClock clock;
  testing::ScopedTimeZone zone("XST-5:30");
  EXPECT_EXIT(FatalExit("Unable to create show tech folder: x", 2),
              ::testing::ExitedWithCode(2),
              "^2024/01/02 20:34:05 Unable to create show tech folder: x\n$");
}

TEST(FatalExitDeathTest, BufferedOutputGoesOutFirst) {
  testing::ScopedFakeClock clock;
  testing::ScopedTimeZone zone("UTC");
  // Standard output is pointed at standard error so the death test sees
  // both; without a flush, text still in the stdio buffer would be lost.
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        fputs("pending trace", stdout);
        FatalExit("bye");
      },
      ::testing::ExitedWithCode(1), "^pending trace2024/01/02 15:04:05 bye\n$");
}

}  // namespace
}  // namespace kellibrary
