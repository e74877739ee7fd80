/*
 * Waits for a request's background show tech captures to name their results, then deletes the
 * captures. GetShowtechData lists the folder, and Select keeps the listed captures that match the
 * pattern, deleting unreadable or stale ones on the way. A polling loop then rereads each
 * remaining capture every kPause and pulls the target path from its "output available at" line
 * with ResultPath. It stops once every capture has named a target or completed, or after
 * kLimitSeconds on the monotonic clock, and either way it deletes all selected captures.
 */
#include "kellibrary/exec/showtech_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kellibrary/facts/clock.h"
#include "kellibrary/facts/debug.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/patterns.h"

namespace kellibrary {
namespace {

constexpr auto kPause = std::chrono::seconds(5);
// The limit is compared with the elapsed time taken before each pause, and the check comes after
// that pause. Passes run at 0, 5, ..., 1800 s, and the loop stops after the pause that follows the
// 1800 s pass: 361 pauses in all.
constexpr int64_t kLimitSeconds = 1800;
// IsStale treats a capture as stale once its mtime is more than this many seconds behind the wall
// clock; exactly 3600 s is not stale.
constexpr int64_t kMaxAgeSeconds = 3600;

void Print(std::string_view text) {
  std::string line(text);
  line += '\n';
  fwrite(line.data(), 1, line.size(), stdout);
  fflush(stdout);
}

void Trace(std::string_view text) {
  if (Debug) Print(text);
}

// The last element of a path, trailing slashes ignored: "/a/b.txt" -> "b.txt".
std::string LastElement(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // An empty path gives "." and "/" stays "/"; "/a/b/" loses its slash and gives "b".
  if (path.empty()) return ".";
  if (path == "/") return path;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The target a capture names, cleaned; "" when it names none.
//   "Show tech output available at location : /harddisk://showtech/a.tgz\r\n"
//     -> "/harddisk:/showtech/a.tgz"
std::string ResultPath(const std::string& text) {
  // Takes the rest of the line after the words, then drops CR and LF, trailing blanks and
  // everything up to the last blank, and folds slash runs. "at x y z" gives "z", and "at \t \r"
  // leaves "", which counts as no target.
  std::vector<std::string> m =
      FindStringSubmatch("output\\s+available\\s+at\\s+(.*)", text);
  if (m.empty()) return "";
  std::string path = ReplaceAllString("[\r\n]", m[1], "");
  path = ReplaceAllString("\\s*$", path, "");
  path = ReplaceAllString(".*\\s+", path, "");
  return ReplaceAllString("\\/+", path, "/");
}

// Printed as formatted: the text carries its own line ends.
void TraceToProcess(int64_t count) {
  if (!Debug) return;
  char buf[96];
  const int len =
      snprintf(buf, sizeof buf, "\nThere are %lld show tech files to process\n",
               static_cast<long long>(count));
  fwrite(buf, 1, static_cast<size_t>(len), stdout);
  fflush(stdout);
}

// Uses the monotonic clock, so a wall-clock step does not change the time waited.
int64_t SecondsSince(MonoTime start) {
  return std::chrono::duration_cast<std::chrono::seconds>(MonotonicNow() -
                                                          start)
      .count();
}

// Whole seconds since the file's modification, by the wall clock.
int64_t AgeSeconds(const struct stat& st) {
  const TimePoint mtime =
      TimePoint(std::chrono::duration_cast<TimePoint::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) +
          std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return std::chrono::duration_cast<std::chrono::seconds>(Now() - mtime)
      .count();
}

// A capture older than an hour is left over from an earlier request, unless
// it already names its target: then only the request's later commands ran
// long, and its target still belongs in the archive.
bool IsStale(const std::string& path) {
  struct stat st;
  if (StatPath(path, &st) != PathState::kExists) return false;
  if (AgeSeconds(st) <= kMaxAgeSeconds) return false;
  std::string text;
  return !ReadFile(path, &text) || ResultPath(text).empty();
}

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  return out;
}

std::vector<std::string> Select(const std::string& dir,
                                const std::string& pattern,
                                const std::vector<std::string>& names,
                                const std::vector<std::string>& output_files) {
  // Output files are matched by last element only, so their folder is ignored: "/elsewhere/x"
  // selects dir's x.
  std::set<std::string> wanted;
  for (const std::string& f : output_files) wanted.insert(LastElement(f));
  std::vector<std::string> candidates;
  for (const std::string& name : names) {
    if (name.find("showtech") != std::string::npos && wanted.count(name) > 0) {
      candidates.push_back(name);
    }
  }
  std::vector<std::string> selected;
  for (const std::string& name : candidates) {
    // Prints the whole candidate list once per candidate, not the current name.
    Trace("file= [" + Join(candidates) + "]");
    // A name that fails the pattern, or any pids.txt, is skipped and left on disk; only names that
    // pass can reach the removal below.
    if (!MatchString(pattern, name) || MatchString("pids\\.txt", name)) {
      continue;
    }
    const std::string path = dir + "/" + name;
    const int fd = OpenFile(path, O_RDONLY, 0);
    if (fd < 0 || IsStale(path)) {
      if (fd >= 0) close(fd);
      RemovePath(path);
      continue;
    }
    close(fd);
    selected.push_back(path);
  }
  return selected;
}

void RemoveAll(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) RemovePath(path);
}

}  // namespace

datastructs::ExecData GetShowtechData(
    const std::string& dir, const std::string& pattern,
    const std::vector<std::string>& outputFiles) {
  datastructs::ExecData result;
  result.RC = 0;
  Trace("dir=" + dir);
  std::vector<std::string> names;
  // A missing or unlistable folder gives RC 0 and nothing is deleted.
  if (!ListDir(dir, &names)) {
    Print("GetShowTechData: Failed to open " + dir);
    return result;
  }
  const std::vector<std::string> selected =
      Select(dir, pattern, names, outputFiles);
  const size_t n = selected.size();
  if (n == 0) return result;

  // Each path once, in the order found; and the path each capture named,
  // also when another capture named it first.
  std::vector<std::string> paths;
  std::set<std::string> known;
  std::map<std::string, std::string> named;
  // Captures that named an existing target and printed their end line; they are deleted at once
  // and skipped in later passes.
  std::set<std::string> completed;
  // Printed once before the loop and again at each pass with n minus the distinct targets found,
  // so debug output shows it twice before the first check.
  TraceToProcess(static_cast<int64_t>(n));
  const MonoTime start = MonotonicNow();
  while (true) {
    TraceToProcess(static_cast<int64_t>(n) -
                   static_cast<int64_t>(paths.size()));
    for (const std::string& capture : selected) {
      if (completed.count(capture) > 0) continue;
      Trace("Checking  " + capture + "  at time  " + FormatLogTime(Now()));
      std::string text;
      // An unreadable capture is reported and tried again next pass; it counts toward neither end
      // condition.
      if (!ReadFile(capture, &text)) {
        Print("Unable to open log: " + capture);
        continue;
      }
      const std::string path = ResultPath(text);
      if (!path.empty()) {
        if (known.insert(path).second) paths.push_back(path);
        // Keeps the latest path of each capture, so two captures naming one target add one path
        // but two entries.
        named[capture] = path;
      }
      auto own = named.find(capture);
      if (own != named.end() &&
          MatchString("Show.*tech\\s+end\\s+time", text) &&
          StatPath(own->second) == PathState::kExists) {
        completed.insert(capture);
        RemovePath(capture);
      }
      // Checked after each capture, so the call can return mid-pass. Naming alone is enough: a
      // capture without its end line, or two captures naming one target (named reaches 2, paths
      // holds 1), still end the wait.
      if (completed.size() >= n || named.size() >= n) {
        const int64_t elapsed = SecondsSince(start);
        Trace("All logs found");
        Trace("Duration: " + std::to_string(elapsed) + "  seconds.");
        Trace("Expected logs: " + std::to_string(n));
        Trace("Actual logs: " + std::to_string(paths.size()));
        RemoveAll(selected);
        result.RC = 1;
        result.LogFiles = paths;
        return result;
      }
    }
    // Taken before the pause and tested after it, so a pause always follows the last pass.
    const int64_t elapsed = SecondsSince(start);
    Trace("Not all show tech data found - continue...");
    Trace("Duration: " + std::to_string(elapsed) + "  seconds.");
    SleepFor(kPause);
    if (elapsed >= kLimitSeconds) break;
  }
  // At the time limit, captures are deleted as on success and LogFiles keeps the targets found so
  // far.
  RemoveAll(selected);
  result.RC = -1;
  result.LogFiles = paths;
  return result;
}

}  // namespace kellibrary
