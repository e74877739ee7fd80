// What goes into an archive, the tar run, the deletion of what was packed,
// and the move that replaces all of this when a request wants no archive.
//
//   MemberList m = BuildMembers({"/misc/disk1/norla_support/a.txt"},
//                               "/misc/disk1/norla_support", &retained);
//   TarArgv("/misc/disk1/norla_support/KEL-x.tgz", m)
//     -> {"/bin/tar", "czf", "/misc/disk1/norla_support/KEL-x.tgz",
//         "--no-unquote", "misc/disk1/norla_support/a.txt"}
//   TarLine(...)
//     -> "/bin/tar czf /misc/disk1/norla_support/KEL-x.tgz  misc/disk1/..."
#ifndef KELLIBRARY_ARCHIVE_PACK_H_
#define KELLIBRARY_ARCHIVE_PACK_H_

#include <map>
#include <string>
#include <vector>

#include "datastructs/datastructs.h"
#include "kellibrary/facts/files.h"

namespace kellibrary {

// One archive member.
struct Member {
  std::string entry;   // the archive-list entry ("" for clihistory/audit)
  std::string member;  // relative to "/", as the member list writes it
  // The file that was there when the list was made, taken before tar.
  FileIdentity id = {};
  // The name tar is given: `member` before carriage returns and line feeds
  // were removed ("" when the same), so a name holding them is still found.
  std::string path = {};

  const std::string& name() const { return path.empty() ? member : path; }
};

struct MemberList {
  std::vector<Member> members;
};

// Members from the archive list (existing entries only; an entry holding
// NUL does not exist), then the "-clihistory" logs of `resolvedLogDir`
// "/clihistory/", then the entries of "/audit_trail_logs/". The last two
// are appended to *retained as well. An entry of `pinned` becomes a member
// only while its path (links followed) is still the pinned file.
MemberList BuildMembers(const std::vector<std::string>& archiveList,
                        const std::string& resolvedLogDir,
                        std::vector<std::string>* retained,
                        const std::map<std::string, FileIdentity>& pinned = {});

// The tar command as run, without a shell: the archive path taken from
// "/", then "--no-unquote" so that tar takes a backslash in a name as it
// is, then each member by its real name (Member::name), one that starts
// with "-" given as "./" + name.
std::vector<std::string> TarArgv(const std::string& archivePath,
                                 const MemberList& members);

// The same command as one line for messages, each word through ShellWord,
// two blanks before the first member, members as the member list writes
// them (without carriage returns and line feeds), and no "--no-unquote".
std::string TarLine(const std::string& archivePath, const MemberList& members);

// Runs tar (1800 s limit) from "/", then syncs the archive and its folder,
// so that what was packed may be deleted. On failure (reason "exit status
// 2", "fsync /misc/disk1/x/KEL-x.tgz: input/output error", ...), or when
// there is no member at all ("no file to archive"), the failure goes to
// the agent log and syslog and the result is false; nothing is deleted
// here.
bool RunTar(const datastructs::OsTypeInfo& os, const std::string& archivePath,
            const MemberList& members, const std::string& eventType);

// The report of a failed tar run: "KEL: Unable to create tar file " ...
// "\ntar command: " and the line, to the agent log and syslog ("warning").
void ReportTarFailure(const datastructs::OsTypeInfo& os,
                      const std::string& archivePath, const MemberList& members,
                      const std::string& eventType, const std::string& why);

// Deletes, in list order, each archive-list entry that became a member, is
// not retained (same text, same resolved path or same file), may be removed
// (RemovablePath), and is still the file that was packed (device, inode,
// size and modification time). One that changed since is kept, with a line
// in the agent log. Never the archive itself, never a folder with content.
void DeletePacked(const std::vector<std::string>& archiveList,
                  const MemberList& members,
                  const std::vector<std::string>& retained,
                  const std::string& archivePath);

// Copies the regular file `src` into a new file `dst` (mode 0644 before
// umask; never replaces an existing file), syncs it, and removes a partial
// copy. `src` is opened without blocking (a FIFO has no writer to wait
// for) and anything but a regular file is refused: *not_regular, when
// given, is set then. On failure *err is "read file SRC error:..." or
// "copy file SRC to DST error:...".
bool simpleCopy(const std::string& src, const std::string& dst,
                std::string* err, bool* not_regular = nullptr);

// The move of a request without an archive: each removable entry (not a
// request file) that lies outside `archiveFolder` is copied into it under
// its own name (".1", ".2", ... when the name is taken), then deleted. A
// failed copy, or a name whose status cannot be read, is reported and its
// source kept; what is not a regular file is kept with a line in the agent
// log. Ends with the notice.
void NoArchiveMove(const datastructs::OsTypeInfo& os,
                   const std::vector<std::string>& archiveList,
                   const std::string& archiveFolder);

}  // namespace kellibrary

#endif  // KELLIBRARY_ARCHIVE_PACK_H_
