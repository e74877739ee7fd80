// The compact time stamp that names the agent's files, and the uptime.
//
//   GetTimeStamp()  -> "2024Jan02-150405"   at 15:04:05.9 local, 2 Jan 2024
//   GetUpTime()     -> 86400                one day after boot; -1 unknown
#ifndef KELLIBRARY_FACTS_TIMESTAMP_H_
#define KELLIBRARY_FACTS_TIMESTAMP_H_

#include <cstdint>
#include <map>
#include <string>

namespace kellibrary {

// "Jan" 1 ... "Dec" 12; made before any operation runs, never changed.
extern const std::map<std::string, int64_t> months;

std::string GetTimeStamp();

// Whole seconds since boot: now minus the modification time of "/proc/sys",
// truncated toward zero; -1 when "/proc/sys" cannot be examined.
int64_t GetUpTime();

// A new map from each number to its text; the input is not changed.
std::map<int64_t, std::string> reverseMap(
    const std::map<std::string, int64_t>& m);

}  // namespace kellibrary

// Test seam: GetUpTime with another reference path. Only tests call this.
namespace kellibrary::internal {
int64_t GetUpTimeOf(const std::string& path);
}  // namespace kellibrary::internal

#endif  // KELLIBRARY_FACTS_TIMESTAMP_H_
