/*
 * Builds the compact local-time stamp and the uptime from Now(). GetTimeStamp formats the current
 * whole second with localtime_r, reparses it with a regular expression, and swaps the month number
 * for its name through reverseMap of months. GetUpTime measures the age of /proc/sys from its
 * modification time through the internal seam.
 */
#include "kellibrary/facts/timestamp.h"

#include <sys/stat.h>
#include <time.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <vector>

#include "kellibrary/facts/clock.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/patterns.h"

namespace kellibrary {

const std::map<std::string, int64_t> months = {
    {"Jan", 1}, {"Feb", 2}, {"Mar", 3}, {"Apr", 4},  {"May", 5},  {"Jun", 6},
    {"Jul", 7}, {"Aug", 8}, {"Sep", 9}, {"Oct", 10}, {"Nov", 11}, {"Dec", 12},
};

std::map<int64_t, std::string> reverseMap(
    const std::map<std::string, int64_t>& m) {
  std::map<int64_t, std::string> out;
  for (const auto& [text, number] : m) out[number] = text;
  return out;
}

// "2024Jan02-150405" for 15:04:05.9 local time on 2 January 2024.
std::string GetTimeStamp() {
  // Flooring to whole seconds drops the fraction, so 15:04:05.9 stamps as 150405, never 150406.
  time_t secs = static_cast<time_t>(
      std::chrono::floor<std::chrono::seconds>(Now().time_since_epoch())
          .count());
  struct tm p = {};
  localtime_r(&secs, &p);
  char local[64];
  snprintf(local, sizeof local, "%04d-%02d-%02d %02d:%02d:%02d",
           p.tm_year + 1900, p.tm_mon + 1, p.tm_mday, p.tm_hour, p.tm_min,
           p.tm_sec);

  std::vector<std::string> g =
      FindStringSubmatch("(\\d+)-(\\d+)-(\\d+) (\\d+):(\\d+):(\\d+)", local);
  // Seven entries means the whole match plus six groups; any other count gives an empty stamp.
  if (g.size() != 7) return "";
  int64_t month = 0;
  std::from_chars(g[2].data(), g[2].data() + g[2].size(), month);
  std::map<int64_t, std::string> names = reverseMap(months);
  auto it = names.find(month);
  std::string name = it != names.end() ? it->second : "";
  // Groups 2024, 01, 02, 15, 04, 05 give "2024" + "Jan" + "02" + "-" + "150405".
  return g[1] + name + g[3] + "-" + g[4] + g[5] + g[6];
}

int64_t GetUpTime() { return internal::GetUpTimeOf("/proc/sys"); }

namespace internal {

int64_t GetUpTimeOf(const std::string& path) {
  struct stat st;
  // -1 whenever StatPath reports anything other than an existing path.
  if (StatPath(path, &st) != PathState::kExists) return -1;
  auto mtime = std::chrono::seconds(st.st_mtim.tv_sec) +
               std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  // If the clock is earlier than the mtime, the age is negative and is returned as it is.
  auto age = Now().time_since_epoch() - mtime;
  // duration_cast truncates toward zero: -100.5 s gives -100.
  return std::chrono::duration_cast<std::chrono::seconds>(age).count();
}

}  // namespace internal
}  // namespace kellibrary
