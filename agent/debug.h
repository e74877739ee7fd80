// The entry program's debug switch: off at start, set once from the
// "debug" option before any other thread starts, only read afterwards.
#ifndef AGENT_DEBUG_H_
#define AGENT_DEBUG_H_

namespace agent {

inline bool debug = false;

}  // namespace agent

#endif  // AGENT_DEBUG_H_
