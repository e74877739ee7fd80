// File system helpers that never throw. Error texts name the operation,
// the path and the system's reason, in lower case:
//   "open /proc/cpuinfo: permission denied"
//   "read /etc/show_version.txt: is a directory"
// A path holding a NUL byte is refused by every helper below with
//   "open /misc/disk1/x.txt\0: invalid argument"   (EINVAL)
// (the system call would see only the part before the NUL).
#ifndef KELLIBRARY_FACTS_FILES_H_
#define KELLIBRARY_FACTS_FILES_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kellibrary {

// strerror(errnum) with a lower-case first letter: "no such file or directory".
std::string ErrnoText(int errnum);

// Reads until end of file (files under /proc report size 0).
bool ReadFile(const std::string& path, std::string* content,
              std::string* err = nullptr);

// Writes all of `data`, looping over short writes and EINTR. On failure
// *err is "write: no space left on device".
bool WriteAll(int fd, std::string_view data, std::string* err = nullptr);

// Creates (with `mode`, before umask) or truncates `path` and writes `data`.
bool WriteFile(const std::string& path, std::string_view data, mode_t mode,
               std::string* err = nullptr);

// Opens `path` for appending (created with `mode`, before umask, when
// missing) and writes all of `data` with WriteAll.
bool AppendFile(const std::string& path, std::string_view data, mode_t mode,
                std::string* err = nullptr);

// open(2) of `path` with `flags` | O_CLOEXEC (a file it creates gets `mode`,
// before umask), retrying EINTR: the descriptor, or -1 with *err
// "open PATH: reason". The caller closes it. For writers that need more
// than the two above, such as an fsync before the close.
int OpenFile(const std::string& path, int flags, mode_t mode,
             std::string* err = nullptr);

enum class PathState { kExists, kMissing, kError };

// stat(2) of `path`: kMissing only for ENOENT/ENOTDIR, kError for any other
// failure (EACCES, ELOOP, ...).
PathState StatPath(const std::string& path, struct stat* st = nullptr,
                   std::string* err = nullptr);

// lstat(2) of `path`: as StatPath, but a link is described itself.
PathState LstatPath(const std::string& path, struct stat* st = nullptr,
                    std::string* err = nullptr);

// What makes a path the file it was when someone looked: a new file under
// the old name differs by device or inode, the old file written since by
// size or modification time. A default record (ino 0) names no file.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtime_sec = 0;
  int64_t mtime_nsec = 0;

  bool known() const { return ino != 0; }
  auto operator<=>(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const struct stat& st);

// The same file (device and inode), whatever was written to it since.
inline bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.dev == b.dev && a.ino == b.ino;
}

// The identity of what `path` names: StatIdentity follows a link,
// LstatIdentity describes the link itself. false (and *id unchanged) when
// the status cannot be read.
bool StatIdentity(const std::string& path, FileIdentity* id);
bool LstatIdentity(const std::string& path, FileIdentity* id);

// StatPath(path) == PathState::kExists.
bool PathExists(const std::string& path);

// mkdir -p with `mode` (before umask) for the folders it creates; an
// existing folder is success, an existing non-folder is an error.
bool MkdirAll(const std::string& path, mode_t mode, std::string* err = nullptr);

// Go's path.Clean: "a//b/../c/" -> "a/c", "" -> ".", "/../x" -> "/x".
std::string CleanPath(std::string_view path);

// Entry names of `dir` (without "." and ".."), sorted by name.
bool ListDir(const std::string& dir, std::vector<std::string>* names,
             std::string* err = nullptr);

// Removes a file or an empty folder.
bool RemovePath(const std::string& path, std::string* err = nullptr);

// rename(2): replaces `to` at once when both lie in one file system.
//   "rename /a/x.tmp /a/x.txt: no such file or directory"
bool RenamePath(const std::string& from, const std::string& to,
                std::string* err = nullptr);

// readlink(2): the link's target text as stored, unresolved.
//   ReadLink("/harddisk:", &t)  -> true, t "/misc/disk1"
bool ReadLink(const std::string& path, std::string* target,
              std::string* err = nullptr);

// realpath(3): the absolute path of an existing `path` with every link and
// "." / ".." resolved. A relative `path` is taken from the working folder.
// Under the test seam the result is given back without the test root.
//   CanonicalPath("/harddisk:/x/..", &p)  -> true, p "/misc/disk1"
bool CanonicalPath(const std::string& path, std::string* canonical,
                   std::string* err = nullptr);

// Puts `from` in the place of `to` only while `to` exists, in one step
// (renameat2 RENAME_EXCHANGE, then `from` - now the old content - is
// removed): a reader never meets a half-written `to`, and a `to` that
// someone deleted is not created again. kMissing when `to` was gone (then
// `from` stays for the caller to remove), kError on other failures.
//   "exchange /a/x.tmp /a/x.txt: no such file or directory"
PathState ReplaceExisting(const std::string& from, const std::string& to,
                          std::string* err = nullptr);

// Creates an empty file "<folder of path>/.kel-output-<pid>-<n>.tmp" (mode
// 0666 before umask) and puts its name in *tmp, for writers that fill a
// temporary file and rename it over `path`. O_EXCL and O_NOFOLLOW: nothing
// left behind (or planted) in the folder is written through.
//   CreateTempBeside("/misc/disk1/out.txt", &tmp)
//     -> tmp = "/misc/disk1/.kel-output-4711-0.tmp"
bool CreateTempBeside(const std::string& path, std::string* tmp);

// Test seam: while non-empty, every function above reaches an absolute
// path P as `root` + P, so a unit test can give "/proc/cmdline" or
// "/opt/norla/thinvq/" its own content. Child processes are not affected.
// Only tests call this, before any thread starts; "" restores the real root.
void SetFileRootForTest(const std::string& root);

}  // namespace kellibrary

#endif  // KELLIBRARY_FACTS_FILES_H_
