#include "kellibrary/intake/request_listing.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string_view>

#include "kellibrary/facts/clock.h"
#include "kellibrary/facts/files.h"

namespace kellibrary {
namespace {

constexpr int64_t kDefaultMaxAge = 86400;

bool HasJsonExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && name.substr(dot) == ".json";
}

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             Now().time_since_epoch())
      .count();
}

struct Candidate {
  std::string path;
  int64_t age;
};

// The request files of `dir` that can be examined, in name order. False
// when `dir` is missing; an unreadable folder has no entries.
bool Candidates(const std::string& dir, std::vector<Candidate>* out) {
  out->clear();
  // "tqrs/" naming a plain file fails with ENOTDIR only for the slash:
  // the path exists, it just lists nothing.
  std::string_view bare = dir;
  while (bare.size() > 1 && bare.back() == '/') bare.remove_suffix(1);
  if (StatPath(std::string(bare)) == PathState::kMissing) return false;
  std::vector<std::string> names;
  if (!ListDir(dir, &names)) return true;
  for (const std::string& name : names) {
    if (!HasJsonExtension(name)) continue;
    std::string path = dir + "/" + name;
    struct stat st;
    if (StatPath(path, &st) != PathState::kExists) continue;
    out->push_back(
        Candidate{std::move(path), NowSeconds() - int64_t{st.st_mtim.tv_sec}});
  }
  return true;
}

}  // namespace

std::vector<std::string> GetTQRSFiles(const std::string& dir, int64_t max_age) {
  if (max_age == 0) max_age = kDefaultMaxAge;
  std::vector<Candidate> candidates;
  Candidates(dir, &candidates);
  std::vector<std::string> paths;
  for (Candidate& c : candidates) {
    if (c.age <= max_age) paths.push_back(std::move(c.path));
  }
  return paths;
}

bool CleanupOldTqrsFiles(const std::string& dir, int64_t max_age) {
  if (max_age == 0) max_age = kDefaultMaxAge;
  std::vector<Candidate> candidates;
  if (!Candidates(dir, &candidates)) return false;
  for (const Candidate& c : candidates) {
    if (c.age <= max_age) continue;
    std::string notice = FormatLogTime(Now()) + ": Remove " + c.path + ".\n\n";
    fwrite(notice.data(), 1, notice.size(), stdout);
    fflush(stdout);
    RemovePath(c.path);
  }
  return true;
}

}  // namespace kellibrary
