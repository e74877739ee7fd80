/*
 * Turns reads of an inotify descriptor on the request folder into wake-ups for the main thread.
 * ParseEvents splits one read into events, and DecodeEvent decides for each event whether to wake
 * and which lines to log. monitorFSRoutine loops forever over these steps and calls Handover::Give
 * once per waking event. The main thread makes the watch with AddFolderWatch, and before each wait
 * RefreshFolderWatch re-adds it when the folder's device or inode changed or when the watch thread
 * set `lost` after the kernel dropped the watch.
 */
#include "agent/watch.h"

#include <errno.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "agent/debug.h"
#include "kellibrary/facts/clock.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/text.h"

namespace agent {
namespace {

// Kinds are written in a fixed order joined by '|', whatever order the bits come in, so
// IN_ATTRIB|IN_MODIFY|IN_CREATE gives "CREATE|WRITE|CHMOD". A move in counts as CREATE, and a move
// out or a move of the folder counts as RENAME.
std::string Kinds(uint32_t mask) {
  std::string out;
  auto add = [&out](const char* kind) {
    if (!out.empty()) out += '|';
    out += kind;
  };
  if (mask & (IN_CREATE | IN_MOVED_TO)) add("CREATE");
  if (mask & (IN_DELETE | IN_DELETE_SELF)) add("REMOVE");
  if (mask & IN_MODIFY) add("WRITE");
  if (mask & (IN_MOVED_FROM | IN_MOVE_SELF)) add("RENAME");
  if (mask & IN_ATTRIB) add("CHMOD");
  return out;
}

// A lone "/" is kept, so "/a/tqrs/" becomes "/a/tqrs" and the folder's own events log without a
// final slash.
std::string WithoutFinalSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

void ErrorLine(const std::string& line) {
  kellibrary::WriteAll(
      STDERR_FILENO, kellibrary::StderrPrefix(kellibrary::Now()) + line + "\n");
}

// lstat rather than stat, so a dangling symlink still counts as present.
bool Lexists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

DecodedEvent DecodeEvent(
    const std::string& folder, const WatchEvent& event, bool debug,
    const std::function<bool(const std::string&)>& exists) {
  DecodedEvent out;
  if (event.mask & IN_Q_OVERFLOW) {
    // Events were lost: look at the folder again rather than go quiet.
    out.lines.push_back("Inotify error:  queue or buffer overflow");
    out.wake = true;
    return out;
  }
  // No wake-up and no line here; the watch thread turns this flag into `lost`, and the main thread
  // re-adds the watch.
  if (event.mask & IN_IGNORED) {
    out.watch_removed = true;
    return out;
  }
  std::string path = WithoutFinalSlash(folder);
  if (!event.name.empty()) path += "/" + event.name;
  const uint32_t kDeleteOrMove =
      IN_DELETE | IN_DELETE_SELF | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF;
  // A create, modify or attribute change of a path already gone by the time of the read is dropped
  // without a wake-up. Deletes and moves always wake, because their path is expected to be gone.
  if (!(event.mask & kDeleteOrMove) && !exists(path)) return out;
  if (debug) {
    out.lines.push_back("Inotify event type:  " + kellibrary::GoQuoted(path) +
                        ": " + Kinds(event.mask));
    if (event.mask & IN_MODIFY) {
      out.lines.push_back("Inotify file modified:  " + path);
    }
  }
  out.wake = true;
  return out;
}

std::vector<WatchEvent> ParseEvents(const char* data, size_t size) {
  std::vector<WatchEvent> events;
  size_t at = 0;
  // Reading stops when fewer bytes than one header are left.
  while (at + sizeof(struct inotify_event) <= size) {
    struct inotify_event header;
    // memcpy rather than a cast, so reading the header needs no alignment of `data`.
    std::memcpy(&header, data + at, sizeof header);
    const size_t end = at + sizeof header + header.len;
    // An event whose name would run past `size` is dropped along with everything after it, so a
    // cut read never goes past the buffer.
    if (end > size) break;
    WatchEvent e;
    e.wd = header.wd;
    e.mask = header.mask;
    // The name is NUL-padded to an alignment boundary.
    const char* name = data + at + sizeof header;
    // strnlen bounded by len cuts the padding NULs off, and a name without a NUL still stays
    // inside its event.
    e.name.assign(name, strnlen(name, header.len));
    events.push_back(std::move(e));
    at = end;
  }
  return events;
}

bool AddFolderWatch(FolderWatch* watch, std::string* err) {
  const int wd =
      inotify_add_watch(watch->fd, watch->folder.c_str(), kWatchMask);
  if (wd < 0) {
    *err = kellibrary::ErrnoText(errno);
    return false;
  }
  struct stat st;
  // If stat fails, the previous identity stays; the watch still counts as added.
  if (stat(watch->folder.c_str(), &st) == 0) {
    watch->dev = st.st_dev;
    watch->ino = st.st_ino;
  }
  // The watch thread compares IN_IGNORED's wd with this value, so a drop of an older watch does
  // not flag the new one.
  watch->wd.store(wd);
  watch->lost.store(false);
  return true;
}

WatchCheck RefreshFolderWatch(FolderWatch* watch) {
  struct stat st;
  const bool same_folder = stat(watch->folder.c_str(), &st) == 0 &&
                           st.st_dev == watch->dev && st.st_ino == watch->ino;
  // kUnchanged needs both the same device and inode and no `lost` flag; any other case adds the
  // watch again.
  if (same_folder && !watch->lost.load()) return WatchCheck::kUnchanged;
  std::string err;
  if (!AddFolderWatch(watch, &err)) {
    ErrorLine("Watch creation for '" + watch->folder + "' failed: " + err);
    return WatchCheck::kFailed;
  }
  return WatchCheck::kReAdded;
}

void monitorFSRoutine(FolderWatch* watch, Handover* handover) {
  // Room for many events at once; each is at most a header and NAME_MAX+1.
  alignas(struct inotify_event) char
      buffer[64 * (sizeof(struct inotify_event) + 256)];
  for (;;) {
    try {
      const ssize_t n = read(watch->fd, buffer, sizeof buffer);
      // EINTR retries at once. Other errors, and a zero-byte read (logged with EIO's text), wait a
      // second so a failing descriptor does not spin the loop.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ErrorLine("Inotify error:  read: " +
                  kellibrary::ErrnoText(n < 0 ? errno : EIO));
        kellibrary::SleepFor(std::chrono::seconds(1));
        continue;
      }
      for (const WatchEvent& event : ParseEvents(buffer, n)) {
        DecodedEvent d = DecodeEvent(watch->folder, event, debug, Lexists);
        // Only the removal of the current watch descriptor sets `lost`.
        if (d.watch_removed && event.wd == watch->wd.load()) {
          watch->lost.store(true);
        }
        for (const std::string& line : d.lines) ErrorLine(line);
        // One Give per waking event, so a file written as it is created gives two wake-ups.
        if (d.wake) handover->Give();
      }
    } catch (const std::exception& e) {
      ErrorLine(std::string("Inotify error:  ") + e.what());
    } catch (...) {
      ErrorLine("Inotify error:  unknown failure");
    }
  }
}

}  // namespace agent
