// Which folders the archive step may write into and which collected paths
// it may delete or move. Both verdicts resolve "harddisk:" through the link
// "/harddisk:", take a relative path from "/" (the agent's working folder)
// and clean it, so ".." cannot walk out of the agent's own folders.
//
//   LogFolderAllowed("harddisk:/logs", &dir)      -> true, "/misc/disk1/logs"
//   LogFolderAllowed("harddisk:/../../etc", &dir) -> false
//   LogFolderAllowed(" /misc/disk1/x", &dir)      -> false ("/ /misc/...")
//   RemovablePath("/misc/disk1/a/out.txt", &real) -> true (when it exists)
//   RemovablePath("/tmp/../etc/passwd", &real)    -> false
#ifndef KELLIBRARY_ARCHIVE_PATHS_H_
#define KELLIBRARY_ARCHIVE_PATHS_H_

#include <string>

namespace kellibrary {

// The target text of the link "/harddisk:"; false when it cannot be read.
bool HarddiskTarget(std::string* target);

// Every match of "/?harddisk[\/\\]*:" in `path` replaced by the target of
// "/harddisk:"; `path` unchanged when the link cannot be read.
std::string ResolveHarddisk(const std::string& path);

// `path` taken from "/" when relative, then cleaned:
//   "a/../b" -> "/b"    " /x" -> "/ /x"    "/a//b/" -> "/a/b"
std::string AbsoluteFromRoot(const std::string& path);

// True when `logDir` names "/misc/disk1" or a folder below it (or the
// target of "/harddisk:" or below it): harddisk: resolved, taken from "/",
// cleaned, and the nearest existing folder on the way, its links resolved,
// still inside. A text holding NUL or another control character, or
// cleaned to PATH_MAX bytes or more, is never allowed. *folder, when given, receives the resolved, cleaned
// folder.
bool LogFolderAllowed(const std::string& logDir, std::string* folder = nullptr);

// The archive step's whole verdict on a request's log folder: `logDir`
// is written under harddisk: or "/misc/disk1/" (matches
// "^\W*(harddisk[\/\\]*:|\/misc\/disk1/)") and LogFolderAllowed. The
// request pipeline neither creates nor keeps as its current log folder one
// that fails it, so later requests are not refused for it.
//   LogFolderAccepted("/misc/disk1/a") -> true
//   LogFolderAccepted("/misc/disk1")   -> false (allowed, but not the form)
bool LogFolderAccepted(const std::string& logDir);

// True when the archive step may delete or move `entry`: it matches
// "^\W*([/]?harddisk[\/\\]*:|/misc/disk1/|/tmp/)", holds no NUL, exists,
// and, harddisk: resolved, taken from "/", cleaned and its folder's links
// resolved, lies strictly inside /misc/disk1, /tmp or the harddisk: target
// (each taken with its own links resolved). Neither a ".." nor a link on
// the way below that folder is followed: such an entry stays. *real, when
// given, receives that resolved path: the one to remove.
bool RemovablePath(const std::string& entry, std::string* real = nullptr);

}  // namespace kellibrary

#endif  // KELLIBRARY_ARCHIVE_PATHS_H_
