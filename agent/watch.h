// The request-folder watch and the watch thread that turns its events into
// wake-ups for the main thread.
//
//   DecodeEvent("/misc/disk1/norla_support/tqrs/", {IN_CREATE, "a.json"}, ...)
//     -> wake, and with debug the line
//        Inotify event type:  "/misc/disk1/norla_support/tqrs/a.json": CREATE
#ifndef AGENT_WATCH_H_
#define AGENT_WATCH_H_

#include <sys/inotify.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "agent/handover.h"

namespace agent {

// Created or moved in, deleted or moved out, modified, attributes changed,
// and the folder itself deleted or moved.
constexpr uint32_t kWatchMask = IN_CREATE | IN_MOVED_TO | IN_DELETE |
                                IN_MOVED_FROM | IN_MODIFY | IN_ATTRIB |
                                IN_DELETE_SELF | IN_MOVE_SELF;

struct WatchEvent {
  int wd = -1;
  uint32_t mask = 0;
  std::string name;  // empty for an event of the folder itself
};

// What one raw event gives: at most one wake-up, and the lines (without
// the date prefix) the watch thread writes to standard error.
struct DecodedEvent {
  bool wake = false;
  bool watch_removed = false;  // the kernel dropped the watch (IN_IGNORED)
  std::vector<std::string> lines;
};

// `exists` tells whether a path can still be found when the event is read.
DecodedEvent DecodeEvent(const std::string& folder, const WatchEvent& event,
                         bool debug,
                         const std::function<bool(const std::string&)>& exists);

// The events packed in one read of an inotify descriptor.
std::vector<WatchEvent> ParseEvents(const char* data, size_t size);

// The folder watch: one inotify instance, one watch on the request folder.
// The main thread makes and re-makes the watch; the watch thread reads the
// descriptor and flags a watch the kernel removed.
struct FolderWatch {
  std::string folder;
  int fd = -1;
  std::atomic<int> wd{-1};
  std::atomic<bool> lost{false};
  // The folder the watch was made on (main thread only).
  dev_t dev = 0;
  ino_t ino = 0;
};

// Adds the watch on `watch->folder` and records the folder's identity.
// False with the system's error text in *err.
bool AddFolderWatch(FolderWatch* watch, std::string* err);

enum class WatchCheck { kUnchanged, kReAdded, kFailed };

// Before the main thread waits: when the folder was re-created (another
// device or inode) or the kernel dropped the watch, add it again. A failed
// re-add writes the start-up's line to standard error.
WatchCheck RefreshFolderWatch(FolderWatch* watch);

// The watch thread's body: never returns.
void monitorFSRoutine(FolderWatch* watch, Handover* handover);

}  // namespace agent

#endif  // AGENT_WATCH_H_
