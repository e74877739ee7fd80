// The operations library's debug switch: off at start, set once from the
// "debug" option before any other thread starts, only read afterwards.
#ifndef KELLIBRARY_FACTS_DEBUG_H_
#define KELLIBRARY_FACTS_DEBUG_H_

namespace kellibrary {

inline bool Debug = false;

}  // namespace kellibrary

#endif  // KELLIBRARY_FACTS_DEBUG_H_
