#include "kellibrary/archive/paths.h"

#include <limits.h>

#include <utility>
#include <vector>

#include "kellibrary/facts/files.h"
#include "kellibrary/facts/patterns.h"

namespace kellibrary {
namespace {

constexpr char kHarddiskForm[] = "/?harddisk[\\/\\\\]*:";
constexpr char kRemovableForm[] =
    "^\\W*([/]?harddisk[\\/\\\\]*:|/misc/disk1/|/tmp/)";

// `path` is `root` or lies below it (both cleaned and absolute).
bool AtOrBelow(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path == root ||
         (path.size() > root.size() &&
          path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

bool StrictlyBelow(const std::string& path, const std::string& root) {
  return path != root && AtOrBelow(path, root);
}

// The folders the agent owns, as written and with their links resolved.
struct Roots {
  std::vector<std::string> lexical;
  std::vector<std::string> canonical;
  // Each folder as written beside its canonical form.
  std::vector<std::pair<std::string, std::string>> pairs;
};

Roots OwnRoots(bool with_tmp) {
  Roots roots;
  std::vector<std::string> names = {"/misc/disk1"};
  if (with_tmp) names.push_back("/tmp");
  std::string target;
  if (HarddiskTarget(&target) && target.find('\0') == std::string::npos) {
    names.push_back(AbsoluteFromRoot(target));
  }
  for (const std::string& name : names) {
    if (name == "/") continue;  // a link to "/" would make every path ours
    roots.lexical.push_back(name);
    std::string canonical;
    if (CanonicalPath(name, &canonical) && canonical != "/") {
      roots.canonical.push_back(canonical);
      roots.pairs.emplace_back(name, canonical);
    }
  }
  return roots;
}

std::string Parent(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool HarddiskTarget(std::string* target) {
  return ReadLink("/harddisk:", target);
}

std::string ResolveHarddisk(const std::string& path) {
  if (!MatchString(kHarddiskForm, path)) return path;
  std::string target;
  if (!HarddiskTarget(&target)) return path;
  // The target is a replacement text, not a template: escape "$".
  std::string repl;
  for (char c : target) {
    if (c == '$') repl += '$';
    repl += c;
  }
  return ReplaceAllString(kHarddiskForm, path, repl);
}

std::string AbsoluteFromRoot(const std::string& path) {
  if (!path.empty() && path[0] == '/') return CleanPath(path);
  return CleanPath("/" + path);
}

bool LogFolderAllowed(const std::string& logDir, std::string* folder) {
  if (folder != nullptr) folder->clear();
  // NUL would cut the path short; a line feed or other control character
  // cannot survive the archive's member list, and a current log folder
  // holding one would fail the archive of every later request.
  for (unsigned char c : logDir) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  const std::string abs = AbsoluteFromRoot(ResolveHarddisk(logDir));
  // No folder of so long a name can be made or opened; refusing it here
  // also keeps the walk below short (a request's text has no bound).
  if (abs.size() >= PATH_MAX) return false;
  const Roots roots = OwnRoots(/*with_tmp=*/false);
  bool inside = false;
  for (const std::string& root : roots.lexical) inside |= AtOrBelow(abs, root);
  if (!inside) return false;
  // A link on the way ("/misc/disk1/x" -> "/etc") must not lead outside.
  std::string existing = abs;
  while (existing != "/" && StatPath(existing) != PathState::kExists) {
    existing = Parent(existing);
  }
  std::string canonical;
  if (!CanonicalPath(existing, &canonical)) return false;
  inside = false;
  for (const std::string& root : roots.canonical) {
    inside |= AtOrBelow(canonical, root);
  }
  if (!inside) return false;
  if (folder != nullptr) *folder = abs;
  return true;
}

bool LogFolderAccepted(const std::string& logDir) {
  return MatchString("^\\W*(harddisk[\\/\\\\]*:|\\/misc\\/disk1/)", logDir) &&
         LogFolderAllowed(logDir);
}

bool RemovablePath(const std::string& entry, std::string* real) {
  if (real != nullptr) real->clear();
  if (entry.find('\0') != std::string::npos) return false;
  if (!MatchString(kRemovableForm, entry)) return false;
  // A deletion follows the path as written: ".." or a link on the way (a
  // folder of the disk pointing into /tmp, say) would reach a file the
  // request never named, so such an entry is packed and left in place.
  if (("/" + ResolveHarddisk(entry) + "/").find("/../") != std::string::npos) {
    return false;
  }
  const std::string abs = AbsoluteFromRoot(ResolveHarddisk(entry));
  if (abs == "/" || StatPath(abs) != PathState::kExists) return false;
  std::string folder;
  if (!CanonicalPath(Parent(abs), &folder)) return false;
  const std::string base = abs.substr(abs.rfind('/') + 1);
  const std::string resolved = (folder == "/" ? "" : folder) + "/" + base;
  const Roots roots = OwnRoots(/*with_tmp=*/true);
  for (const auto& [name, canonical] : roots.pairs) {
    if (!StrictlyBelow(abs, name) || !StrictlyBelow(resolved, canonical)) {
      continue;
    }
    // Only the own folder's link may be resolved on the way.
    if (resolved != canonical + abs.substr(name.size())) continue;
    if (real != nullptr) *real = resolved;
    return true;
  }
  return false;
}

}  // namespace kellibrary
