#include "kellibrary/archive/async_check.h"

#include <charconv>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "kellibrary/facts/clock.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/patterns.h"

namespace kellibrary {
namespace {

constexpr int64_t kDefaultPidFloor = 100;
constexpr auto kPause = std::chrono::seconds(5);
constexpr int64_t kLimitSeconds = 10;

struct Wanted {
  std::string pid;
  std::string command;  // blanks collapsed
};

// "4711::sleep  30::x" -> {"4711", "sleep 30"}; texts without a command
// take no part.
std::vector<Wanted> Parse(const std::vector<std::string>& pid_cmds) {
  std::vector<Wanted> wanted;
  for (const std::string& text : pid_cmds) {
    const size_t sep = text.find("::");
    if (sep == std::string::npos) continue;
    const size_t start = sep + 2;
    const size_t next = text.find("::", start);
    const std::string command = text.substr(
        start, next == std::string::npos ? std::string::npos : next - start);
    if (command.empty()) continue;
    wanted.push_back(
        {text.substr(0, sep), ReplaceAllString("\\s+", command, " ")});
  }
  return wanted;
}

// The processes above the floor, other than `excluded`, that some text
// names, in the listing's (text) order. A process no text names can never
// match, so its command line is never read.
std::vector<std::string> Candidates(const std::vector<Wanted>& wanted,
                                    int64_t excluded, int64_t floor) {
  std::set<std::string> named;
  for (const Wanted& w : wanted) named.insert(w.pid);
  std::vector<std::string> names;
  if (!ListDir("/proc/", &names)) return {};
  std::vector<std::string> candidates;
  for (const std::string& name : names) {
    if (!MatchString("^\\d+$", name) || named.count(name) == 0) continue;
    int64_t pid = 0;
    const auto [end, ec] =
        std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size()) continue;
    if (pid > floor && pid != excluded) candidates.push_back(name);
  }
  return candidates;
}

// "bash\0-c\0sleep 30\0" -> " bash -c sleep 30 "
std::string CommandLine(const std::string& raw) {
  std::string line;
  size_t from = 0;
  while (true) {
    const size_t nul = raw.find('\0', from);
    line += ' ';
    line.append(raw, from,
                nul == std::string::npos ? std::string::npos : nul - from);
    if (nul == std::string::npos) break;
    from = nul + 1;
  }
  return line;
}

}  // namespace

std::vector<std::string> GetAsyncData(const std::vector<std::string>& pidCmds,
                                      const std::vector<int64_t>& opts) {
  const int64_t excluded = opts.size() > 0 ? opts[0] : 0;
  const int64_t floor = opts.size() > 1 ? opts[1] : kDefaultPidFloor;
  if (StatPath("/proc/") == PathState::kMissing) return {};

  const std::vector<Wanted> wanted = Parse(pidCmds);
  std::vector<std::string> candidates = Candidates(wanted, excluded, floor);
  const MonoTime start = MonotonicNow();
  while (true) {
    std::vector<std::string> running;
    std::vector<std::string> next;
    for (const std::string& pid : candidates) {
      std::string raw;
      if (!ReadFile("/proc/" + pid + "/cmdline", &raw) || raw.empty()) {
        continue;
      }
      const std::string line = CommandLine(raw);
      bool matched = false;
      for (const Wanted& w : wanted) {
        if (w.pid == pid && line.find(w.command) != std::string::npos) {
          running.push_back(w.command);
          matched = true;
        }
      }
      // Once, however many texts matched: the next look would otherwise
      // list the command once more per extra match, and grow each time.
      if (matched) next.push_back(pid);
    }
    if (next.empty()) return running;
    SleepFor(kPause);
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
        MonotonicNow() - start);
    if (elapsed.count() >= kLimitSeconds) return running;
    candidates = std::move(next);
  }
}

}  // namespace kellibrary
