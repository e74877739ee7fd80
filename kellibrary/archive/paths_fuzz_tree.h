// For the fuzz targets of the log-folder and removable-path tests: a node's
// disk in a temp folder, reached through the file-root seam, checks made
// with plain system calls on the host path (not through the helpers under
// test), and the text an input stands for.
//
// The tree: /misc/disk1 behind "/harddisk:", /tmp, /etc, /var/log, and
// links on the way out of the disk: relative ones that climb to /etc,
// /var/log or /misc, one to the folder itself, a loop, a dangling one, a
// file where a folder is expected, and one absolute link to the host's
// /etc. No absolute link leads to a folder the agent owns: under the seam
// it would reach the host's own /tmp rather than the tree's.
#ifndef KELLIBRARY_ARCHIVE_PATHS_FUZZ_TREE_H_
#define KELLIBRARY_ARCHIVE_PATHS_FUZZ_TREE_H_

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kellibrary/facts/files.h"

namespace kellibrary::fuzz {

inline void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "property broken: %s\n", what);
    abort();
  }
}

class DiskTree {
 public:
  DiskTree() {
    const char* tmpdir = getenv("TMPDIR");
    std::string pattern =
        std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/kel-paths-XXXXXX";
    Check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    top_ = pattern;
    for (const char* dir :
         {"/misc/disk1/norla_support/tqrs", "/misc/disk1/logs", "/tmp/sub",
          "/etc", "/var/log"}) {
      Check(MkdirAll(top_ + dir, 0755), dir);
    }
    for (const char* file :
         {"/misc/disk1/norla_support/a.txt", "/misc/disk1/plain_file",
          "/tmp/t.txt", "/tmp/sub/u.txt", "/etc/passwd", "/var/log/v.log"}) {
      Check(WriteFile(top_ + file, "x", 0644), file);
    }
    const struct {
      const char* target;
      const char* at;
    } links[] = {
        {"/misc/disk1", "/harddisk:"},
        {"../../etc", "/misc/disk1/etc_link"},
        {"../../../var/log", "/misc/disk1/norla_support/log_link"},
        {"..", "/misc/disk1/up"},
        {".", "/misc/disk1/self"},
        {"loop", "/misc/disk1/loop"},
        {"missing/deeper", "/misc/disk1/dangling"},
        {"../../etc/passwd", "/misc/disk1/passwd_link"},
        {"../misc/disk1", "/tmp/disk_link"},
        {"..", "/tmp/up"},
        {"/etc", "/tmp/abs_etc_link"},
    };
    for (const auto& l : links) {
      Check(symlink(l.target, (top_ + l.at).c_str()) == 0, l.at);
    }
    char real[PATH_MAX];
    Check(realpath(top_.c_str(), real) != nullptr, "realpath of the tree");
    real_top_ = real;
    SetFileRootForTest(top_);
  }
  ~DiskTree() {
    SetFileRootForTest("");
    RemoveTree(top_);
  }

  // Where the node path `path` really is on the host, every link resolved;
  // "" when it cannot be resolved.
  std::string Real(const std::string& path) const {
    char real[PATH_MAX];
    if (realpath((top_ + path).c_str(), real) == nullptr) return "";
    return real;
  }
  // The host path of the node's `path`, links resolved, as it would be
  // under the tree's own root.
  std::string InTree(const std::string& path) const { return real_top_ + path; }

  bool Exists(const std::string& path) const {
    struct stat st;
    return stat((top_ + path).c_str(), &st) == 0;
  }
  bool LinkOrEntryExists(const std::string& path) const {
    struct stat st;
    return lstat((top_ + path).c_str(), &st) == 0;
  }

 private:
  static void RemoveTree(const std::string& dir) {
    std::vector<std::string> names;
    if (ListDir(dir, &names)) {
      for (const std::string& n : names) {
        const std::string p = dir + "/" + n;
        struct stat st;
        if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) RemoveTree(p);
        unlink(p.c_str());
      }
    }
    rmdir(dir.c_str());
  }

  std::string top_;
  std::string real_top_;
};

// The text an input stands for: its bytes, or, for one input in 256 (by a
// hash of its bytes), those bytes repeated to 64 KiB or more, 16 times the
// system's path limit. Huge texts are tried without huge inputs in the
// corpus, and without a marker byte that the fuzzer would learn and then
// use on most of its runs, each some hundred times slower.
inline std::string FuzzText(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  uint32_t hash = 2166136261u;  // FNV-1a
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  if (size == 0 || hash % 256 != 0) return text;
  const std::string unit = text;
  text.reserve((1 << 16) + unit.size());
  while (text.size() < (1 << 16)) text += unit;
  return text;
}

// `path` is absolute and already clean: no empty, "." or ".." part and no
// trailing slash.
inline bool IsClean(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  if (path == "/") return true;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// `path` is `root` or lies below it.
inline bool AtOrBelow(const std::string& path, const std::string& root) {
  return path == root ||
         (path.size() > root.size() &&
          path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

}  // namespace kellibrary::fuzz

#endif  // KELLIBRARY_ARCHIVE_PATHS_FUZZ_TREE_H_
