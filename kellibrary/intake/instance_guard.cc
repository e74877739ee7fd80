/*
 * Finds other running copies of the agent by scanning the numbered entries under /proc/ and
 * reading each one's NUL-separated cmdline. It also reads a process's option values from that same
 * cmdline and writes the pid file. CheckProcess gets its pid list from Candidates and, on a host
 * OS, calls GetProcArgs to compare the -o value against the HostType prefix. A failure to list or
 * read gives an empty result, and a failure to create or write is printed.
 */
#include "kellibrary/intake/instance_guard.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kellibrary/facts/files.h"
#include "kellibrary/facts/patterns.h"
#include "kellibrary/facts/text.h"

namespace kellibrary {
namespace {

constexpr char kProcDir[] = "/proc/";
constexpr char kDefaultName[] = "kel_cli_agent";
constexpr char kPidDir[] = "/var/run/";
constexpr char kPidFileName[] = "kel_cli_agent.pid";

// The process folder names of "/proc/" above `bound`, `skip` left out.
std::vector<std::string> Candidates(int64_t skip, int64_t bound) {
  std::vector<std::string> names;
  if (!ListDir(kProcDir, &names)) return {};
  std::vector<std::string> out;
  for (const std::string& name : names) {
    // Only all-digit names are processes; entries such as self or sys are skipped.
    if (!MatchString("^\\d+$", name)) continue;
    // A name too long for a pid is no process of ours; keep it out rather
    // than let the conversion fail.
    if (name.size() > 18) continue;
    const int64_t pid = std::stoll(name);
    // Names stay as text in ListDir's order; with the default bound of 200, pid 150 is never
    // returned.
    if (pid > bound && pid != skip) out.push_back(name);
  }
  return out;
}

}  // namespace

std::vector<std::string> CheckProcess(const std::string& name,
                                      datastructs::OsTypeInfo osType,
                                      int64_t skip_pid, int64_t bound) {
  // An empty name would be found in every command line.
  const std::string wanted = name.empty() ? kDefaultName : name;
  // substr copes with a HostType shorter than two characters, giving the whole string or an empty
  // one.
  const std::string prefix = osType.HostType.substr(0, 2);
  if (!PathExists(kProcDir)) return {};
  // The match ignores case and looks for a substring, so any HostType containing "host", "Host" or
  // "HOST" turns on the -o check.
  const bool host_os = MatchString("(?i)host", osType.HostType);
  std::vector<std::string> found;
  for (const std::string& pid : Candidates(skip_pid, bound)) {
    std::string cmdline;
    if (!ReadFile(std::string(kProcDir) + pid + "/cmdline", &cmdline)) continue;
    if (cmdline.empty()) continue;
    // A plain substring test on the raw cmdline with its NULs, so a longer command name that
    // contains wanted also matches.
    if (cmdline.find(wanted) == std::string::npos) continue;
    if (host_os) {
      const std::string o = GetProcArgs(std::stoll(pid)).LowerO;
      // A process without -o is kept; one with -o counts only when its first two characters equal
      // prefix, so prefix "Ho" accepts "Host1" but rejects "h" and "Guest".
      if (!o.empty() && (o.size() < 2 || o.substr(0, 2) != prefix)) continue;
    }
    found.push_back(pid);
  }
  return found;
}

datastructs::InfoProcessArgs GetProcArgs() { return GetProcArgs(getpid()); }

datastructs::InfoProcessArgs GetProcArgs(int64_t pid) {
  datastructs::InfoProcessArgs args;
  std::string cmdline;
  if (!ReadFile(std::string(kProcDir) + std::to_string(pid) + "/cmdline",
                &cmdline)) {
    return args;
  }
  const std::vector<std::string> argv =
      SplitString(cmdline, std::string_view("\0", 1));
  for (size_t i = 0; i + 1 < argv.size(); ++i) {
    const std::string& opt = argv[i];
    const std::string& value = argv[i + 1];
    if (value.empty()) continue;
    if (opt == "-u") {
      args.LowerU = value;
    } else if (opt == "-i") {
      args.LowerI = value;
    } else if (opt == "-p") {
      args.LowerP = value;
    } else if (opt == "-o") {
      args.LowerO = value;
    } else if (opt == "-P") {
      args.UpperP = value;
    } else if (opt == "-L") {
      // -L stores 1 and ignores the text of the following argument, although that argument must
      // still be non-empty for the flag to be set.
      args.UpperL = 1;
    }
  }
  return args;
}

void CreatePidFile(int64_t pid) {
  // Creation is tried only when kPidDir is not reported as existing; if it fails, the message is
  // printed and the write is still attempted.
  if (StatPath(kPidDir) != PathState::kExists && !MkdirAll(kPidDir, 0755)) {
    std::printf("Unable to create pid folder '%s'.\n", kPidDir);
  }
  const std::string path = std::string(kPidDir) + kPidFileName;
  // Writes the bare decimal pid, so 4711 becomes "4711", passing mode 0666 to WriteFile.
  if (!WriteFile(path, std::to_string(pid), 0666)) {
    std::printf("Unable to save pid to the following file: %s\n", path.c_str());
  }
}

}  // namespace kellibrary
