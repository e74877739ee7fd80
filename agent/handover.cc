/*
 * Give offers a wake-up and waits until the take count reaches its own number; Take clears the
 * offer, counts itself and wakes waiting threads.
 */
#include "agent/handover.h"

#include <mutex>

namespace agent {

void Handover::Give() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return !offered_; });
  offered_ = true;
  const uint64_t mine = taken_count_ + 1;
  cv_.notify_all();
  cv_.wait(lock, [this, mine] { return taken_count_ >= mine; });
}

void Handover::Take() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return offered_; });
  offered_ = false;
  ++taken_count_;
  cv_.notify_all();
}

}  // namespace agent
