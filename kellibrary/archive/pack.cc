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

using Identity = std::pair<dev_t, ino_t>;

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

bool IdentityOf(const std::string& abs, Identity* id) {
  struct stat st;
  if (HasNul(abs) || LstatPath(abs, &st) != PathState::kExists) return false;
  *id = {st.st_dev, st.st_ino};
  return true;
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
    std::string member = ReplaceAllString(kLeadingSlashes, SourceOf(entry), "");
    member = RemoveCrLf(member);
    if (member.empty()) continue;
    // The entry as written: one holding NUL is packed but never deleted.
    Member m{written, member};
    Identity id;
    if (IdentityOf(AsOpened(member), &id)) {
      m.dev = id.first;
      m.ino = id.second;
    }
    list.members.push_back(std::move(m));
  }

  std::vector<std::string> names;
  const std::string history = resolvedLogDir + "/clihistory/";
  const bool listed = !HasNul(history) && ListDir(history, &names);
  Trace("LogDir before going into cliHistory: " + resolvedLogDir);
  if (listed) {
    for (const std::string& name : names) {
      if (!MatchString("\\-clihistory", name)) continue;
      std::string path = ReplaceAllString(kLeadingSlashes, history + name, "");
      path = RemoveCrLf(ReplaceAllString(kHarddiskForm, path, "misc/disk1"));
      Trace("Retained cli history log: " + path);
      list.members.push_back({"", path});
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
  std::vector<std::string> argv = {"/bin/tar", "czf",
                                   AbsoluteFromRoot(archivePath)};
  for (const Member& m : members.members) {
    // "-v" would be an option to tar; "./-v" is the same file.
    argv.push_back(m.member[0] == '-' ? "./" + m.member : m.member);
  }
  return argv;
}

std::string TarLine(const std::string& archivePath, const MemberList& members) {
  const std::vector<std::string> argv = TarArgv(archivePath, members);
  std::string line = "/bin/tar czf " + ShellWord(argv[2]) + " ";
  for (size_t i = 3; i < argv.size(); ++i) line += " " + ShellWord(argv[i]);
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
  std::set<Identity> files;
  for (const std::string& r : retained) {
    texts.insert(r);
    if (HasNul(r)) continue;
    resolved.insert(FromRoot(r));
    Identity id;
    if (IdentityOf(FromRoot(r), &id)) files.insert(id);
    struct stat st;  // and what a retained link points at
    if (StatPath(FromRoot(r), &st) == PathState::kExists) {
      files.insert({st.st_dev, st.st_ino});
    }
  }
  Identity archive{0, 0};
  const bool have_archive = IdentityOf(AbsoluteFromRoot(archivePath), &archive);

  for (const std::string& entry : archiveList) {
    const Member* packed = nullptr;
    for (const Member& m : members.members) {
      if (!m.entry.empty() && m.entry == entry && m.ino != 0) {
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
    Identity id;
    if (!IdentityOf(real, &id) || files.count(id) != 0) continue;
    if (id != Identity{packed->dev, packed->ino}) continue;  // replaced since
    if (have_archive && id == archive) continue;
    if (Debug) {
      std::printf("delete %s.\n", entry.c_str());
      std::fflush(stdout);
    }
    RemovePath(real);  // a folder with content stays: never recursive
  }
}

bool simpleCopy(const std::string& src, const std::string& dst,
                std::string* err) {
  std::string why;
  if (HasNul(src)) {
    *err = "read file " + src + " error:open " + src + ": invalid argument";
    return false;
  }
  const int in = OpenFile(src, O_RDONLY, 0, &why);
  if (in < 0) {
    *err = "read file " + src + " error:" + why;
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
    Identity src_id, dst_id;
    if (!IdentityOf(real, &src_id)) continue;
    if (IdentityOf(dst_abs, &dst_id) && dst_id == src_id) continue;  // itself
    // Never over an existing file: a taken name gets ".1", ".2", ...
    std::string target = dst_abs;
    for (int n = 1; LstatPath(target) != PathState::kMissing; ++n) {
      target = dst_abs + "." + std::to_string(n);
    }
    std::string err;
    if (!simpleCopy(real, target, &err)) {
      Report(os, err);
      continue;
    }
    Identity now;
    if (IdentityOf(real, &now) && now == src_id) RemovePath(real);
  }
  CreateSyslog(os,
               "KEL notice: All commands have been executed. Outputs are "
               "saved under '" +
                   archiveFolder + "'",
               "warning");
}

}  // namespace kellibrary
