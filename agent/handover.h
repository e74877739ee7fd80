// A hand-over without a buffer: Give returns only once Take has taken the
// wake-up, so the giver never runs ahead of the taker by more than one.
//
//   watch thread:  handover.Give();   // blocks until the main thread takes
//   main thread:   handover.Take();   // blocks until a wake-up is given
#ifndef AGENT_HANDOVER_H_
#define AGENT_HANDOVER_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace agent {

class Handover {
 public:
  // Blocks until a Take has received this wake-up. One giver at a time.
  void Give();
  // Blocks until a wake-up is given, then lets its giver go on.
  void Take();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool offered_ = false;
  uint64_t taken_count_ = 0;  // Takes that completed, so Give knows its own
};

}  // namespace agent

#endif  // AGENT_HANDOVER_H_
