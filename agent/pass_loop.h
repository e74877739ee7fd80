// The pass loop: ask the gate, wait for a wake-up from the folder watch,
// list the request folder and run its requests one after another.
#ifndef AGENT_PASS_LOOP_H_
#define AGENT_PASS_LOOP_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "agent/agent_state.h"
#include "agent/watch.h"
#include "datastructs/datastructs.h"

namespace agent {

// What a pass calls; tests give fakes.
struct LoopOps {
  std::function<int(datastructs::OsTypeInfo os)> gate;
  std::function<bool(const std::string& dir)> folder_exists;
  // Re-makes the watch when the folder was re-created or the watch lost.
  std::function<WatchCheck()> check_watch;
  std::function<void()> wait_wakeup;
  std::function<std::vector<std::string>(const std::string& dir,
                                         int64_t max_age)>
      list;
  // Runs the head of the pending list as one request.
  std::function<void(std::deque<std::string>* pending)> process;
};

// One pass. Every pause goes through the clock seam.
void RunPass(AgentState* state, const LoopOps& ops);

// Passes for as long as the process lives.
[[noreturn]] void PassLoop(AgentState* state, const LoopOps& ops);

}  // namespace agent

#endif  // AGENT_PASS_LOOP_H_
