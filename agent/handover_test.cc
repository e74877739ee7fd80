#include "agent/handover.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace agent {
namespace {

// The giver never runs ahead: each Give returns only after a Take, so the
// count of completed gives never passes the count of takes.
TEST(HandoverTest, GiveWaitsForTake) {
  Handover h;
  std::atomic<int> given{0};
  constexpr int kRounds = 200;
  std::thread giver([&] {
    for (int i = 0; i < kRounds; ++i) {
      h.Give();
      given.fetch_add(1);
    }
  });
  for (int taken = 1; taken <= kRounds; ++taken) {
    h.Take();
    EXPECT_LE(given.load(), taken);
  }
  giver.join();
  EXPECT_EQ(given.load(), kRounds);
}

TEST(HandoverTest, GiveBlocksUntilTaken) {
  Handover h;
  std::atomic<bool> returned{false};
  std::thread giver([&] {
    h.Give();
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load());
  h.Take();
  giver.join();
  EXPECT_TRUE(returned.load());
}

}  // namespace
}  // namespace agent
