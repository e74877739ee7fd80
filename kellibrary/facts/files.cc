#include "kellibrary/facts/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <mutex>

namespace kellibrary {
namespace {

std::mutex root_mu;
std::string* file_root = new std::string;  // never destroyed: read at exit

// The path the system calls see: `root` + P for an absolute P while a test
// root is set. Error texts keep naming the caller's path.
std::string Real(const std::string& path) {
  std::lock_guard<std::mutex> lock(root_mu);
  if (file_root->empty() || path.empty() || path[0] != '/') return path;
  return *file_root + path;
}

bool Fail(std::string* err, std::string_view op, const std::string& path,
          int errnum) {
  if (err != nullptr) {
    err->assign(op);
    err->append(" ");
    err->append(path);
    err->append(": ");
    err->append(ErrnoText(errnum));
  }
  return false;
}

// A path holding a NUL byte would reach the system call cut at the NUL:
// a shorter path than the one the caller checked. Refused as EINVAL.
bool HasNul(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

// glibc gives the GNU strerror_r (returns the text, maybe not in buf) when
// _GNU_SOURCE is set, the XSI one (returns 0 and fills buf) otherwise.
[[maybe_unused]] const char* StrerrorText(int rc, const char* buf) {
  return rc == 0 ? buf : nullptr;
}
[[maybe_unused]] const char* StrerrorText(const char* text, const char*) {
  return text;
}

// Writes all of `data` to `fd`; on failure returns false with errno set
// (EIO for a write that makes no progress).
bool WriteAllErrno(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool WriteOpened(const std::string& path, std::string_view data, int flags,
                 mode_t mode, std::string* err) {
  int fd = OpenFile(path, flags, mode, err);
  if (fd < 0) return false;
  if (!WriteAllErrno(fd, data)) {
    int saved = errno;
    close(fd);
    return Fail(err, "write", path, saved);
  }
  // A failed close can be the first report of a failed write (NFS, quota).
  if (close(fd) != 0 && errno != EINTR) return Fail(err, "close", path, errno);
  return true;
}

}  // namespace

std::string ErrnoText(int errnum) {
  char buf[256] = {0};
  const char* text = StrerrorText(strerror_r(errnum, buf, sizeof buf), buf);
  std::string out =
      text != nullptr ? text : "unknown error " + std::to_string(errnum);
  if (!out.empty()) {
    out[0] =
        static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  }
  return out;
}

bool ReadFile(const std::string& path, std::string* content, std::string* err) {
  content->clear();
  if (HasNul(path)) return Fail(err, "open", path, EINVAL);
  int fd;
  do {
    fd = open(Real(path).c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(err, "open", path, errno);
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      close(fd);
      content->clear();
      return Fail(err, "read", path, saved);
    }
    if (n == 0) break;
    content->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

bool WriteAll(int fd, std::string_view data, std::string* err) {
  if (WriteAllErrno(fd, data)) return true;
  if (err != nullptr) *err = "write: " + ErrnoText(errno);
  return false;
}

bool WriteFile(const std::string& path, std::string_view data, mode_t mode,
               std::string* err) {
  return WriteOpened(path, data, O_WRONLY | O_CREAT | O_TRUNC, mode, err);
}

bool AppendFile(const std::string& path, std::string_view data, mode_t mode,
                std::string* err) {
  return WriteOpened(path, data, O_WRONLY | O_CREAT | O_APPEND, mode, err);
}

int OpenFile(const std::string& path, int flags, mode_t mode,
             std::string* err) {
  if (HasNul(path)) {
    Fail(err, "open", path, EINVAL);
    return -1;
  }
  int fd;
  do {
    fd = open(Real(path).c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) Fail(err, "open", path, errno);
  return fd;
}

PathState StatPath(const std::string& path, struct stat* st, std::string* err) {
  struct stat local;
  if (st == nullptr) st = &local;
  if (HasNul(path)) {
    Fail(err, "stat", path, EINVAL);
    return PathState::kError;
  }
  if (stat(Real(path).c_str(), st) == 0) return PathState::kExists;
  int saved = errno;
  Fail(err, "stat", path, saved);
  return saved == ENOENT || saved == ENOTDIR ? PathState::kMissing
                                             : PathState::kError;
}

PathState LstatPath(const std::string& path, struct stat* st,
                    std::string* err) {
  struct stat local;
  if (st == nullptr) st = &local;
  if (lstat(Real(path).c_str(), st) == 0) return PathState::kExists;
  int saved = errno;
  Fail(err, "lstat", path, saved);
  return saved == ENOENT || saved == ENOTDIR ? PathState::kMissing
                                             : PathState::kError;
}

FileIdentity IdentityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, int64_t{st.st_mtim.tv_sec},
          int64_t{st.st_mtim.tv_nsec}};
}

bool StatIdentity(const std::string& path, FileIdentity* id) {
  struct stat st;
  if (StatPath(path, &st) != PathState::kExists) return false;
  *id = IdentityOf(st);
  return true;
}

bool LstatIdentity(const std::string& path, FileIdentity* id) {
  struct stat st;
  if (HasNul(path) || LstatPath(path, &st) != PathState::kExists) return false;
  *id = IdentityOf(st);
  return true;
}

bool PathExists(const std::string& path) {
  return StatPath(path) == PathState::kExists;
}

// Go's os.MkdirAll: stop at the first existing ancestor, create the rest
// top-down, and accept a folder that appears meanwhile (another creator,
// or a path like "a/.").
bool MkdirAll(const std::string& path, mode_t mode, std::string* err) {
  if (HasNul(path)) return Fail(err, "mkdir", path, EINVAL);
  struct stat st;
  if (stat(Real(path).c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    return Fail(err, "mkdir", path, ENOTDIR);
  }
  size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;
  size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;
  if (j > 1) {
    std::string parent = path.substr(0, j - 1);
    if (!MkdirAll(parent, mode, err)) return false;
  }
  if (mkdir(Real(path).c_str(), mode) != 0) {
    int saved = errno;
    struct stat lst;
    if (lstat(Real(path).c_str(), &lst) == 0 && S_ISDIR(lst.st_mode)) {
      return true;
    }
    return Fail(err, "mkdir", path, saved);
  }
  return true;
}

// Go's path.Clean, rule by rule:
//   1. collapse repeated slashes;
//   2. drop "." elements;
//   3. drop each ".." with the element before it;
//   4. drop ".." right after the root.
// "" gives "."; only the root keeps a trailing slash.
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  size_t dotdot = 0;  // out[:dotdot] may not be backtracked over
  if (rooted) {
    out.push_back('/');
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' &&
               (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) {
        out.push_back('/');
      }
      for (; r < n && path[r] != '/'; ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

bool ListDir(const std::string& dir, std::vector<std::string>* names,
             std::string* err) {
  names->clear();
  if (HasNul(dir)) return Fail(err, "open", dir, EINVAL);
  int fd;
  do {
    fd = open(Real(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(err, "open", dir, errno);
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    int saved = errno;
    close(fd);
    return Fail(err, "open", dir, saved);
  }
  for (;;) {
    errno = 0;
    struct dirent* e = readdir(d);
    if (e == nullptr) {
      if (errno != 0) {
        int saved = errno;
        closedir(d);
        names->clear();
        return Fail(err, "readdirent", dir, saved);
      }
      break;
    }
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    names->emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(names->begin(), names->end());
  return true;
}

// Go's os.Remove: unlink, then rmdir; when both fail, rmdir's ENOTDIR says
// the path was a file, so unlink's reason is the real one.
bool RemovePath(const std::string& path, std::string* err) {
  if (HasNul(path)) return Fail(err, "remove", path, EINVAL);
  const std::string real = Real(path);
  if (unlink(real.c_str()) == 0) return true;
  int unlink_errno = errno;
  if (rmdir(real.c_str()) == 0) return true;
  int rmdir_errno = errno;
  return Fail(err, "remove", path,
              rmdir_errno != ENOTDIR ? rmdir_errno : unlink_errno);
}

bool RenamePath(const std::string& from, const std::string& to,
                std::string* err) {
  if (HasNul(from) || HasNul(to)) {
    return Fail(err, "rename", from + " " + to, EINVAL);
  }
  if (rename(Real(from).c_str(), Real(to).c_str()) == 0) return true;
  return Fail(err, "rename", from + " " + to, errno);
}

bool ReadLink(const std::string& path, std::string* target, std::string* err) {
  target->clear();
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = readlink(Real(path).c_str(), buf.data(), buf.size());
    if (n < 0) return Fail(err, "readlink", path, errno);
    if (static_cast<size_t>(n) < buf.size()) {
      target->assign(buf.data(), static_cast<size_t>(n));
      return true;
    }
    buf.resize(buf.size() * 2);  // may have been cut: try a larger buffer
  }
}

bool CanonicalPath(const std::string& path, std::string* canonical,
                   std::string* err) {
  canonical->clear();
  std::string root;
  {
    std::lock_guard<std::mutex> lock(root_mu);
    root = *file_root;
  }
  char* resolved = realpath(Real(path).c_str(), nullptr);
  if (resolved == nullptr) return Fail(err, "realpath", path, errno);
  canonical->assign(resolved);
  free(resolved);
  if (!root.empty() && path.size() > 0 && path[0] == '/') {
    if (*canonical == root) {
      *canonical = "/";
    } else if (canonical->compare(0, root.size(), root) == 0 &&
               (*canonical)[root.size()] == '/') {
      canonical->erase(0, root.size());
    }
  }
  return true;
}

PathState ReplaceExisting(const std::string& from, const std::string& to,
                          std::string* err) {
  const std::string real_from = Real(from);
  const std::string real_to = Real(to);
  if (renameat2(AT_FDCWD, real_from.c_str(), AT_FDCWD, real_to.c_str(),
                RENAME_EXCHANGE) == 0) {
    unlink(real_from.c_str());
    return PathState::kExists;
  }
  int saved = errno;
  if (saved == EINVAL || saved == ENOSYS || saved == EOPNOTSUPP) {
    // A file system without the exchange: the check and the rename are two
    // steps, which narrows the window to a moment instead of closing it.
    struct stat st;
    if (lstat(real_to.c_str(), &st) != 0) {
      saved = errno;
    } else if (rename(real_from.c_str(), real_to.c_str()) == 0) {
      return PathState::kExists;
    } else {
      saved = errno;
    }
  }
  Fail(err, "exchange", from + " " + to, saved);
  return saved == ENOENT ? PathState::kMissing : PathState::kError;
}

// A taken name moves on to the next.
bool CreateTempBeside(const std::string& path, std::string* tmp) {
  static std::atomic<uint64_t> counter{0};
  const size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : path.substr(0, slash);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = folder + "/.kel-output-" +
                                  std::to_string(getpid()) + "-" +
                                  std::to_string(counter++) + ".tmp";
    const int fd =
        OpenFile(candidate, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      close(fd);
      *tmp = candidate;
      return true;
    }
  }
  return false;
}

void SetFileRootForTest(const std::string& root) {
  std::lock_guard<std::mutex> lock(root_mu);
  *file_root = root;
  while (file_root->size() > 1 && file_root->back() == '/') {
    file_root->pop_back();
  }
}

}  // namespace kellibrary
