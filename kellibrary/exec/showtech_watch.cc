#include "kellibrary/exec/showtech_watch.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "datastructs/trace.h"
#include "kellibrary/facts/clock.h"
#include "kellibrary/facts/debug.h"
#include "kellibrary/facts/files.h"

namespace kellibrary {
namespace {

constexpr auto kFirstPause = std::chrono::seconds(60);
constexpr auto kPause = std::chrono::seconds(5);
constexpr int64_t kLimitSeconds = 2040;
// Answered at the sixteenth look at one size.
constexpr int64_t kStillLooks = 15;

// One whole line per call: other watches and the main thread print too.
void Print(std::string_view text) {
  std::string line(text);
  line += '\n';
  fwrite(line.data(), 1, line.size(), stdout);
  fflush(stdout);
}

void Trace(std::string_view text, std::string_view value) {
  if (!Debug) return;
  std::string line(text);
  line += ' ';
  line += value;
  Print(line);
}

void TraceJoined(std::string_view text, std::string_view value) {
  if (!Debug) return;
  std::string line(text);
  line += value;
  Print(line);
}

// "/harddisk://showtech/rt.tgz" -> "/harddisk://showtech//rt.tgz"
std::string PseudoEntry(const std::string& found) {
  return "++ Show tech start time: xxx ++\n"
         "Waiting for gathering to complete\n" +
         std::string(34, '.') +
         "\n"
         "Compressing show tech output\n"
         "Show tech output available at location : " +
         found +
         "\n"
         "++ Show tech end time: xxx ++\n";
}

bool EndsWithPart(const std::string& name) {
  // The extension is what follows the last dot.
  const size_t dot = name.rfind('.');
  return dot != std::string::npos &&
         name.compare(dot, std::string::npos, ".part") == 0;
}

// Nanoseconds since the epoch of the last modification in `st`.
int64_t ModifiedNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 +
         st.st_mtim.tv_nsec;
}

// The finished target in `names` (the entries of `folder`): the exact name,
// else the first (in name order) that begins with `base`; never a ".part"
// file, which is still being written, and never a file last modified before
// `since`, which an earlier show tech left under the same name. A name that
// merely contains `base` ("art.tgz" for "rt.tgz") is another show tech's
// file. "" when none.
std::string FindTarget(const std::vector<std::string>& names,
                       const std::string& base, const std::string& folder,
                       int64_t since) {
  auto finished = [&](const std::string& name) {
    struct stat st;
    return !EndsWithPart(name) &&
           StatPath(folder + "/" + name, &st) == PathState::kExists &&
           ModifiedNs(st) >= since;
  };
  for (const std::string& name : names) {
    Trace("HandleShowTechFilePaths: Checking file in directory: ", name);
    if (name == base && finished(name)) return name;
  }
  for (const std::string& name : names) {
    if (name.rfind(base, 0) == 0 && finished(name)) return name;
  }
  return "";
}

// Replaces the capture's content with the pseudo entry in one step, and
// only while the capture exists: a reader never meets it half written, and
// a capture the gathering deleted is not created again.
void Answer(const std::string& capture, const std::string& entry) {
  std::string tmp;
  if (!CreateTempBeside(capture, &tmp)) return;
  if (!WriteFile(tmp, entry, 0644) ||
      ReplaceExisting(tmp, capture) != PathState::kExists) {
    RemovePath(tmp);
  }
}

class Watch {
 public:
  explicit Watch(const std::map<std::string, std::string>& paths)
      : paths_(paths), total_(paths.size()) {}

  void Run() {
    if (total_ == 0) return;
    SleepFor(kFirstPause);
    const MonoTime start = MonotonicNow();
    int64_t elapsed = 0;
    // The limit is judged by the elapsed time of the previous pass, so the
    // pass that runs past it still looks; when that pass finishes the last
    // entry, the watch has nevertheless ended by its limit.
    while (elapsed < kLimitSeconds) {
      if (updated_.size() == total_) {
        if (Debug) Print("HandleShowTechFilePaths: Ending function call.");
        return;
      }
      elapsed = std::chrono::duration_cast<std::chrono::seconds>(
                    MonotonicNow() - start)
                    .count();
      TracePass(elapsed);
      for (const auto& [capture, target] : paths_) {
        if (updated_.count(capture) == 0) Look(capture, target);
      }
      SleepFor(kPause);
    }
    Print("HandleShowTechFilePaths: Timed out.");
    if (Debug) Print("HandleShowTechFilePaths: Timed out.");
  }

 private:
  void TracePass(int64_t elapsed) {
    if (!Debug) return;
    Trace("\nTotal entries to update with fake show tech: ",
          std::to_string(total_));
    Trace("Total entries already updated: ", std::to_string(updated_.size()));
    Trace("Duration: ", std::to_string(elapsed));
    Print("LastFileSizeMap: " + datastructs::Trace(last_size_));
    Print("iterationsSinceLastChange: " + datastructs::Trace(still_looks_));
  }

  void Look(const std::string& capture, const std::string& target) {
    struct stat st;
    std::string err;
    if (StatPath(capture, &st, &err) != PathState::kExists) {
      TraceJoined(
          "HandleShowTechFilePaths: Skipping file since it does not exist -> ",
          capture);
      Trace("Error associated with the file: ", err);
      updated_.insert(capture);
      return;
    }
    const int64_t size = st.st_size;
    auto seen = last_size_.find(capture);
    if (seen == last_size_.end()) {
      last_size_[capture] = size;
      still_looks_[capture] = 1;
      made_[capture] = ModifiedNs(st);
    } else if (seen->second == size) {
      ++still_looks_[capture];
    } else {
      TraceJoined(
          "HandleShowTechFilePaths: Skipping file since it was modified -> ",
          capture);
      updated_.insert(capture);
      return;
    }
    if (still_looks_[capture] <= kStillLooks) return;

    const size_t slash = target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base =
        slash == std::string::npos ? target : target.substr(slash + 1);
    Trace("HandleShowTechFilePaths: Checking directory - ", folder);
    Trace("HandleShowTechFilePaths: File name extraceted: ", base);
    // An empty name would match every entry of the folder.
    if (base.empty()) {
      updated_.insert(capture);
      return;
    }
    std::vector<std::string> names;
    if (!ListDir(folder, &names)) {
      Trace("HandleShowTechFilePaths: Failed to read contents of -> ", folder);
      updated_.insert(capture);
      return;
    }
    const std::string name = FindTarget(names, base, folder, made_[capture]);
    if (name.empty()) return;  // not finished yet: searched again next pass

    const std::string entry = PseudoEntry(folder + "/" + name);
    TraceJoined("HandleShowTechFilePaths: Creating pseudo show tech entry for ",
                capture + " with output:\n" + entry);
    Answer(capture, entry);
    updated_.insert(capture);
  }

  const std::map<std::string, std::string>& paths_;
  const size_t total_;
  std::map<std::string, int64_t> last_size_;
  std::map<std::string, int64_t> still_looks_;
  // The capture's modification time at the first look, which stands for
  // the time it was made: a capture is answered only while it keeps the
  // size of that look, so it is one the show tech stopped writing to. One
  // that never got a line still has the time the launch's redirection
  // created it; one that got lines has the time of its last line, and the
  // show tech prints its progress before it finishes its target. Birth
  // times are not kept by every file system, and the time stamp in the
  // capture's name is local time to the second, ambiguous when the clocks
  // go back.
  std::map<std::string, int64_t> made_;
  std::set<std::string> updated_;
};

}  // namespace

void HandleShowTechFilePaths(
    std::map<std::string, std::string> showTechFilePaths) {
  // Runs detached: nothing may leave the thread.
  try {
    Watch(showTechFilePaths).Run();
  } catch (...) {
  }
}

}  // namespace kellibrary
