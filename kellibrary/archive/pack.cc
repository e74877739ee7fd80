#include "kellibrary/archive/pack.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <utility>

#include "kellibrary/archive/paths.h"
#include "kellibrary/facts/agentlog.h"
#include "kellibrary/facts/debug.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/patterns.h"
#include "kellibrary/facts/process_runner.h"
#include "kellibrary/facts/quoting.h"
#include "kellibrary/facts/text.h"

namespace kellibrary {
namespace {

constexpr char kHarddiskForm[] = "/?harddisk[\\/\\\\]*:";
constexpr char kLeadingSlashes[] = "^\\s*\\/+";

bool HasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

std::string WithoutNul(const std::string& s) {
  std::string out = s;
  out.erase(std::remove(out.begin(), out.end(), '\0'), out.end());
  return out;
}

// The path as the agent sees it from its working folder "/", cleaned.
std::string FromRoot(const std::string& path) {
  return AbsoluteFromRoot(ResolveHarddisk(path));
}

// The path as tar and the kernel see it from "/": not cleaned, so ".."
// after a missing folder or a file leaves the path missing, as it is for
// tar.
std::string AsOpened(const std::string& path) {
  const std::string p = ResolveHarddisk(path);
  return !p.empty() && p[0] == '/' ? p : "/" + p;
}

bool ExistsFromRoot(const std::string& path) {
  return !path.empty() && !HasNul(path) &&
         StatPath(AsOpened(path)) == PathState::kExists;
}

// The source rule for an entry written with "harddisk:".
std::string SourceOf(const std::string& entry) {
  if (!MatchString(kHarddiskForm, entry)) return entry;
  std::string s = ReplaceAllString(kHarddiskForm, entry, "misc/disk1");
  if (ExistsFromRoot(s)) return s;
  s = ReplaceAllString("^\\W*harddisk[\\/\\\\]*:", entry, "misc/disk1");
  if (ExistsFromRoot(s)) return s;
  return entry;
}

void Trace(const std::string& line) {
  if (!Debug) return;
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void Report(const datastructs::OsTypeInfo& os, const std::string& msg) {
  KelLogger(msg);
  CreateSyslog(os, msg, "warning");
}

// Go's filepath.Base and filepath.Dir.
std::string BaseOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return ".";
  if (p == "/") return "/";
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string DirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return CleanPath(slash == std::string::npos ? "" : path.substr(0, slash + 1));
}

std::string ParentOf(const std::string& abs) {
  const size_t slash = abs.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : abs.substr(0, slash);
}

// "./-v" for "-v", which tar would take for an option.
std::string TarWord(const std::string& member) {
  return member[0] == '-' ? "./" + member : member;
}

// fsync of what `path` names; O_NONBLOCK: whatever stands there now, the
// open never waits.
bool SyncPath(const std::string& path, std::string* why) {
  const int fd = OpenFile(path, O_RDONLY | O_NONBLOCK, 0, why);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  if (!ok) *why = "fsync " + path + ": " + ErrnoText(errno);
  close(fd);
  return ok;
}

}  // namespace

MemberList BuildMembers(const std::vector<std::string>& archiveList,
                        const std::string& resolvedLogDir,
                        std::vector<std::string>* retained,
                        const std::map<std::string, FileIdentity>& pinned) {
  MemberList list;
  for (const std::string& written : archiveList) {
    const std::string entry = WithoutNul(written);
    if (!ExistsFromRoot(entry)) continue;
    if (const auto pin = pinned.find(written); pin != pinned.end()) {
      // Someone else's file now: it is left for its own run.
      FileIdentity now;
      if (HasNul(written) || !StatIdentity(AsOpened(written), &now) ||
          now != pin->second) {
        continue;
      }
    }
    const std::string path =
        ReplaceAllString(kLeadingSlashes, SourceOf(entry), "");
    const std::string member = RemoveCrLf(path);
    if (member.empty()) continue;
    // The entry as written: one holding NUL is packed but never deleted.
    Member m{written, member};
    if (path != member) m.path = path;
    if (!LstatIdentity(AsOpened(m.name()), &m.id)) m.id = {};
    list.members.push_back(std::move(m));
  }

  std::vector<std::string> names;
  const std::string history = resolvedLogDir + "/clihistory/";
  const bool listed = !HasNul(history) && ListDir(history, &names);
  Trace("LogDir before going into cliHistory: " + resolvedLogDir);
  if (listed) {
    for (const std::string& name : names) {
      if (!MatchString("\\-clihistory", name)) continue;
      std::string real = ReplaceAllString(kLeadingSlashes, history + name, "");
      real = ReplaceAllString(kHarddiskForm, real, "misc/disk1");
      const std::string path = RemoveCrLf(real);
      Trace("Retained cli history log: " + path);
      Member m{"", path};
      if (real != path) m.path = real;
      list.members.push_back(std::move(m));
      retained->push_back(path);
    }
  }

  if (ListDir("/audit_trail_logs/", &names)) {
    for (const std::string& raw : names) {
      if (!MatchString("\\w+", raw)) continue;
      std::string name = ReplaceAllString(kLeadingSlashes, raw, "");
      std::string path = RemoveCrLf(
          ReplaceAllString(kLeadingSlashes, "/audit_trail_logs/" + name, ""));
      if (!ExistsFromRoot(path)) continue;
      list.members.push_back({"", path});
      retained->push_back(path);
    }
  }
  return list;
}

std::vector<std::string> TarArgv(const std::string& archivePath,
                                 const MemberList& members) {
  // "--no-unquote": tar would read a backslash in a member name as an
  // escape (\b, \t, \101), look for another file and fail the archive.
  std::vector<std::string> argv = {
      "/bin/tar", "czf", AbsoluteFromRoot(archivePath), "--no-unquote"};
  for (const Member& m : members.members) argv.push_back(TarWord(m.name()));
  return argv;
}

std::string TarLine(const std::string& archivePath, const MemberList& members) {
  std::string line =
      "/bin/tar czf " + ShellWord(AbsoluteFromRoot(archivePath)) + " ";
  for (const Member& m : members.members) {
    line += " " + ShellWord(TarWord(m.member));
  }
  return line;
}

bool RunTar(const datastructs::OsTypeInfo& os, const std::string& archivePath,
            const MemberList& members, const std::string& eventType) {
  std::string error;
  if (members.members.empty()) {
    error = "no file to archive";
  } else {
    Trace("Tar command: " + TarLine(archivePath, members));
    RunRequest request;
    request.argv = TarArgv(archivePath, members);
    request.timeout_seconds = 1800;
    const RunResult r = RunCommand(request);
    error = r.error;
    if (error.empty()) {
      // On disk before anything packed is deleted: a crash then must not
      // lose both the files and the archive.
      const std::string abs = AbsoluteFromRoot(archivePath);
      std::string why;
      if (!SyncPath(abs, &why) || !SyncPath(ParentOf(abs), &why)) error = why;
    }
  }
  if (error.empty()) return true;
  ReportTarFailure(os, archivePath, members, eventType, error);
  return false;
}

void ReportTarFailure(const datastructs::OsTypeInfo& os,
                      const std::string& archivePath, const MemberList& members,
                      const std::string& eventType, const std::string& why) {
  Report(os, "KEL: Unable to create tar file " + archivePath + ": " + why +
                 "(even type: '" + eventType + "')" +
                 "\ntar command: " + TarLine(archivePath, members));
}

void DeletePacked(const std::vector<std::string>& archiveList,
                  const MemberList& members,
                  const std::vector<std::string>& retained,
                  const std::string& archivePath) {
  std::set<std::string> texts, resolved;
  std::vector<FileIdentity> files;
  for (const std::string& r : retained) {
    texts.insert(r);
    if (HasNul(r)) continue;
    resolved.insert(FromRoot(r));
    FileIdentity id;
    if (LstatIdentity(FromRoot(r), &id)) files.push_back(id);
    // and what a retained link points at
    if (StatIdentity(FromRoot(r), &id)) files.push_back(id);
  }
  auto retained_file = [&files](const FileIdentity& id) {
    return std::any_of(
        files.begin(), files.end(),
        [&id](const FileIdentity& f) { return SameFile(f, id); });
  };
  FileIdentity archive;
  const bool have_archive =
      LstatIdentity(AbsoluteFromRoot(archivePath), &archive);

  for (const std::string& entry : archiveList) {
    const Member* packed = nullptr;
    for (const Member& m : members.members) {
      if (!m.entry.empty() && m.entry == entry && m.id.known()) {
        packed = &m;
        break;
      }
    }
    if (packed == nullptr || texts.count(entry) != 0) continue;
    std::string real;
    if (!RemovablePath(entry, &real)) continue;
    if (resolved.count(real) != 0 || resolved.count(FromRoot(entry)) != 0) {
      continue;
    }
    FileIdentity id;
    if (!LstatIdentity(real, &id) || retained_file(id)) continue;
    if (id != packed->id) {  // replaced or written since
      KelLogger("KEL: " + entry + " changed since it was packed and was kept");
      continue;
    }
    if (have_archive && SameFile(id, archive)) continue;
    if (Debug) {
      std::printf("delete %s.\n", entry.c_str());
      std::fflush(stdout);
    }
    RemovePath(real);  // a folder with content stays: never recursive
  }
}

bool simpleCopy(const std::string& src, const std::string& dst,
                std::string* err, bool* not_regular) {
  if (not_regular != nullptr) *not_regular = false;
  std::string why;
  if (HasNul(src)) {
    *err = "read file " + src + " error:open " + src + ": invalid argument";
    return false;
  }
  // O_NONBLOCK: a FIFO would hold the open until a writer came.
  const int in = OpenFile(src, O_RDONLY | O_NONBLOCK, 0, &why);
  if (in < 0) {
    *err = "read file " + src + " error:" + why;
    return false;
  }
  // What was opened, not what a name said before: a device or a FIFO
  // never ends and would fill the disk or hold the agent.
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    *err = "read file " + src + " error:" + src + " is not a regular file";
    if (not_regular != nullptr) *not_regular = true;
    close(in);
    return false;
  }
  const int out =
      HasNul(dst)
          ? -1
          : OpenFile(dst, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644, &why);
  if (out < 0) {
    close(in);
    if (HasNul(dst)) why = "open " + dst + ": invalid argument";
    *err = "copy file " + src + " to " + dst + " error:" + why;
    return false;
  }
  // A fixed buffer: a 256 MiB capture must not cost 256 MiB of memory.
  constexpr size_t kChunk = 256 * 1024;
  std::unique_ptr<char[]> buf(new char[kChunk]);
  bool ok = true;
  for (;;) {
    const ssize_t n = read(in, buf.get(), kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err =
          "read file " + src + " error:read " + src + ": " + ErrnoText(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!WriteAll(out, std::string_view(buf.get(), static_cast<size_t>(n)),
                  &why)) {
      *err = "copy file " + src + " to " + dst + " error:write " + dst + ": " +
             why.substr(why.find(": ") + 2);
      ok = false;
      break;
    }
  }
  if (ok && fsync(out) != 0) {
    *err = "copy file " + src + " to " + dst + " error:sync " + dst + ": " +
           ErrnoText(errno);
    ok = false;
  }
  if (close(out) != 0 && ok) {
    *err = "copy file " + src + " to " + dst + " error:close " + dst + ": " +
           ErrnoText(errno);
    ok = false;
  }
  close(in);
  if (!ok) RemovePath(dst);
  return ok;
}

void NoArchiveMove(const datastructs::OsTypeInfo& os,
                   const std::vector<std::string>& archiveList,
                   const std::string& archiveFolder) {
  const std::string folder_abs = FromRoot(archiveFolder);
  for (const std::string& entry : archiveList) {
    if (entry.find(".json") != std::string::npos || HasNul(entry)) continue;
    const std::string base = BaseOf(entry);
    const std::string dir = DirOf(entry);
    if (!ExistsFromRoot(entry)) continue;
    const std::string dst = archiveFolder + "/" + base;
    if (dir == archiveFolder) continue;
    std::string real;
    if (!RemovablePath(entry, &real)) continue;
    // Only into the archive folder itself ("x/.." as a name would leave it).
    const std::string dst_abs = FromRoot(dst);
    if (ParentOf(dst_abs) != folder_abs || dst_abs == folder_abs) continue;
    FileIdentity src_id, dst_id;
    if (!LstatIdentity(real, &src_id)) continue;
    if (LstatIdentity(dst_abs, &dst_id) && SameFile(dst_id, src_id)) {
      continue;  // itself
    }
    // Never over an existing file: a taken name gets ".1", ".2", ... A name
    // whose status cannot be read (too long, say) ends the search.
    std::string target = dst_abs;
    std::string why;
    PathState state;
    for (int n = 1;
         (state = LstatPath(target, nullptr, &why)) == PathState::kExists;
         ++n) {
      target = dst_abs + "." + std::to_string(n);
    }
    if (state == PathState::kError) {
      Report(os, "copy file " + real + " to " + target + " error:" + why);
      continue;
    }
    std::string err;
    bool not_regular = false;
    if (!simpleCopy(real, target, &err, &not_regular)) {
      if (not_regular) {
        KelLogger("KEL: " + entry + " is not a regular file and was not moved");
      } else {
        Report(os, err);
      }
      continue;
    }
    // Written to during the copy: the copy may miss the end, the file stays.
    FileIdentity now;
    if (!LstatIdentity(real, &now) || !SameFile(now, src_id)) continue;
    if (now != src_id) {
      KelLogger("KEL: " + entry + " changed while it was copied and was kept");
      continue;
    }
    RemovePath(real);
  }
  CreateSyslog(os,
               "KEL notice: All commands have been executed. Outputs are "
               "saved under '" +
                   archiveFolder + "'",
               "warning");
}

}  // namespace kellibrary
