#include "kellibrary/exec/lookups.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "kellibrary/facts/files.h"
#include "kellibrary/facts/netns.h"
#include "kellibrary/facts/patterns.h"
#include "kellibrary/facts/process_runner.h"
#include "kellibrary/facts/quoting.h"
#include "kellibrary/facts/sysfacts.h"
#include "kellibrary/facts/text.h"

namespace kellibrary {
namespace {

constexpr char kSlotTool[] = " /pkg/bin/slot_xlate -i ";
constexpr char kJobTool[] = " /pkg/sbin/jobinfo_dump -o -p ";

constexpr char kCoreFolder[] = "/misc/disk1/";
constexpr char kEcuCoreFolder[] = "/mnt/ecu/vdd";
constexpr char kEcuPlatforms[] = "(?i)platform=(drimo|tav3k)";
constexpr char kCoreName[] = "(?i)core.*(gz|txt)";

// Node and process names come from request text: as shell words they can
// never run anything, and ordinary names stay byte for byte as they were.
// An empty text stays empty, so the line keeps its documented form.
std::string WordOrEmpty(std::string_view text) {
  return text.empty() ? std::string() : ShellWord(text);
}

// The prefix and `line` through bash; look-ups use whatever output came
// back, whatever the exit status.
std::string RunTool(const std::string& line) {
  const std::string prefix = GetNetNsEnv(GetOsType());
  return RunBash(prefix + line).out;
}

}  // namespace

namespace internal {

std::string SlotToolLine(std::string_view node) {
  std::string name = ReplaceAllString("^node", node, "");
  std::replace(name.begin(), name.end(), '/', '_');
  return kSlotTool + ShellWord("node" + name);
}

std::string JobToolLine(std::string_view process, std::string_view slot) {
  return kJobTool + WordOrEmpty(process) + " -n " + WordOrEmpty(slot);
}

datastructs::VqProc ParseJobInfo(std::string_view out) {
  datastructs::VqProc proc;
  struct Field {
    const char* pattern;
    std::string* value;
  };
  // Searched anywhere in the line, so "Parent PID:" also sets Pid; "(.*)"
  // keeps the carriage return that ends a CRLF line, "\S+" and "\d+" drop it.
  const Field fields[] = {
      {"Job Id:\\s+(\\d+)", &proc.Jid},
      {"PID:\\s+(\\d+)", &proc.Pid},
      {"Executable path:\\s+(\\S+)", &proc.ExecPath},
      {"Last started:\\s+(.*)", &proc.LastStarted},
      {"Process state:\\s+(.*)", &proc.State},
  };
  for (const std::string& line : SplitString(out, "\n")) {
    for (const Field& f : fields) {
      std::vector<std::string> m = FindStringSubmatch(f.pattern, line);
      if (m.size() > 1) *f.value = m[1];
    }
  }
  return proc;
}

}  // namespace internal

std::string GetSlotID(const std::string& node) {
  return RemoveCrLf(RunTool(internal::SlotToolLine(node)));
}

datastructs::VqProc GetVqPidInfo(const std::string& process,
                                 const std::string& node) {
  std::string slashed = node;
  std::replace(slashed.begin(), slashed.end(), '_', '/');
  const std::string slot = GetSlotID(slashed);
  return internal::ParseJobInfo(RunTool(internal::JobToolLine(process, slot)));
}

std::vector<std::string> GetLocalCoreFiles() {
  std::string cmdline;
  if (!ReadFile("/proc/cmdline", &cmdline)) cmdline.clear();
  std::string folder = kCoreFolder;
  if (MatchString(kEcuPlatforms, cmdline) &&
      StatPath(kEcuCoreFolder) == PathState::kExists) {
    folder = kEcuCoreFolder;
  }

  std::vector<std::string> names;
  if (!ListDir(folder, &names)) return {};
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    if (!MatchString(kCoreName, name)) continue;
    paths.push_back(ReplaceAllString("/+", folder + "/" + name, "/"));
  }
  return paths;
}

}  // namespace kellibrary
