// The process exits of the agent: one line on standard error after the
// date-and-time prefix, then the exit status.
//
//   FatalExit("open /proc/cpuinfo: permission denied")
//     stderr: "2024/01/02 15:04:05 open /proc/cpuinfo: permission denied\n"
#ifndef KELLIBRARY_FACTS_FATAL_H_
#define KELLIBRARY_FACTS_FATAL_H_

#include <string>

namespace kellibrary {

// Flushes stdout and stderr and ends the process at once, without running
// static destructors under the feet of other threads.
[[noreturn]] void FatalExit(const std::string& message, int status = 1);

}  // namespace kellibrary

#endif  // KELLIBRARY_FACTS_FATAL_H_
