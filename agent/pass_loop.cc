#include "agent/pass_loop.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "agent/debug.h"
#include "datastructs/trace.h"
#include "kellibrary/facts/clock.h"
#include "kellibrary/facts/patterns.h"

namespace agent {
namespace {

void TraceOut(const std::string& text) {
  if (debug) std::fputs(text.c_str(), stdout);
}

}  // namespace

void RunPass(AgentState* state, const LoopOps& ops) {
  TraceOut(std::string(120, '=') + "\n");
  TraceOut(datastructs::TraceLine("Currently in loop execution: ",
                                  state->pass_counter) +
           "\n");
  if (ops.gate(state->os) != 0) {
    kellibrary::SleepFor(std::chrono::seconds(10));
    return;
  }
  ++state->pass_counter;
  if (!ops.folder_exists(kRequestDir)) {
    kellibrary::SleepFor(std::chrono::seconds(60));
    return;
  }
  TraceOut("Sleeping asynchronously ... waiting on callback from iNotify\n");
  // A re-created folder has a fresh watch and is listed at once: files
  // dropped before the watch was back would wait for an event otherwise.
  switch (ops.check_watch()) {
    case WatchCheck::kUnchanged:
      if (state->pass_counter > 2) ops.wait_wakeup();
      break;
    case WatchCheck::kReAdded:
      break;
    case WatchCheck::kFailed:
      // No watch: look at the folder every 10 s until it can be made.
      kellibrary::SleepFor(std::chrono::seconds(10));
      break;
  }
  const std::vector<std::string> listed = ops.list(kRequestDir, 0);
  TraceOut("TQRS files in /misc/disk1/norla_support/tqrs/: " +
           datastructs::Trace(listed) + "\n");
  std::deque<std::string> pending;
  for (const std::string& path : listed) {
    if (kellibrary::MatchString("\\w+\\.json$", path)) pending.push_back(path);
  }
  if (pending.empty()) {
    TraceOut(
        "No valid TQRS json file found in /misc/disk1/norla_support/tqrs/ ... "
        "back to sleep\n");
    return;
  }
  kellibrary::SleepFor(std::chrono::seconds(3));
  while (!pending.empty()) {
    const size_t before = pending.size();
    ops.process(&pending);
    if (pending.size() >= before) pending.pop_front();  // always moves on
  }
}

void PassLoop(AgentState* state, const LoopOps& ops) {
  for (;;) {
    try {
      RunPass(state, ops);
    } catch (const std::exception& e) {
      // Nothing is meant to throw; a pass that did is over, the loop goes on.
      std::printf("Pass failed: %s\n", e.what());
      kellibrary::SleepFor(std::chrono::seconds(1));
    } catch (...) {
      std::printf("Pass failed\n");
      kellibrary::SleepFor(std::chrono::seconds(1));
    }
  }
}

}  // namespace agent
