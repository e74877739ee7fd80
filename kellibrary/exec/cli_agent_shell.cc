#include "kellibrary/exec/cli_agent_shell.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "kellibrary/exec/command_runner.h"
#include "kellibrary/exec/lookups.h"
#include "kellibrary/exec/output_name.h"
#include "kellibrary/facts/clock.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/inventory.h"
#include "kellibrary/facts/patterns.h"
#include "kellibrary/facts/process_runner.h"
#include "kellibrary/facts/quoting.h"
#include "kellibrary/facts/text.h"
#include "kellibrary/facts/timestamp.h"

namespace kellibrary {
namespace {

constexpr char kExecPlane[] = "exec";
constexpr char kAdminPlane[] = "admin";

constexpr char kLogFolder[] = "/misc/disk1/norla_support/";
constexpr char kSshHead[] =
    "/usr/bin/ssh -o UserKnownHostsFile=/dev/null"
    " -o StrictHostKeyChecking=no ";
constexpr char kPidJidTool[] = "/pkg/bin/pidjid_xlate p2j ";
constexpr char kHostnameTool[] = "/pkg/bin/hostname";
constexpr char kUnameLine[] = "uname -n";
constexpr std::chrono::seconds kCoreWait(15);

// Searched in this order by the shell-command test.
constexpr const char* kToolFolders[] = {"/usr/", "/bin/", "/sbin/",
                                        "/pkg/bin/"};

constexpr char kWord[] = R"(\w+)";
constexpr char kCoreDumpCommand[] = R"((?i)^\s*(dumpcore|coregrab)\s+)";
constexpr char kShowTechForSsh[] = R"(sh(ow)?\s+tech)";
constexpr char kSshToken[] = "(?i)<ssh>";
constexpr char kNOption[] = R"((?i)\s+\-n\s+)";
constexpr char kNLocation[] = R"((?i)\s+\-n\s+<location>)";
constexpr char kNodeLikeLocation[] =
    R"(\d+(\/(R[S]?P|FC|SC)\d+)?(\/(CPU)?\d+)?)";
constexpr char kSpacedLocation[] = R"((?i)\s+<location>)";
constexpr char kLocationToken[] = "(?i)<location>";
constexpr char kLocationWord[] = R"((?i)(^|\s)location(\s|$))";
constexpr char kEmptyBrackets[] = R"((?i)<\s*>)";
constexpr char kProcessToken[] = "(?i)<process>";
constexpr char kPidJidToken[] = R"((?i)\s+(0x)?[<]?(pid|jid))";
constexpr char kJidToken[] = "(?i)<jid";
constexpr char kNodeName[] = R"(\w+\/\w+)";
constexpr char kShowLogging[] = "(?i)show.*logging";

internal::CommandRunFn& CommandRunForTest() {
  static auto* run = new internal::CommandRunFn;  // never destroyed
  return *run;
}

datastructs::ExecData RunExpanded(const datastructs::OsTypeInfo& os,
                                  const std::string& cmd,
                                  const std::string& out_file,
                                  const std::string& rack,
                                  const std::string& mode,
                                  const datastructs::TqrsData& tqrs) {
  const internal::CommandRunFn& fake = CommandRunForTest();
  if (fake) return fake(os, cmd, out_file, rack, mode, tqrs);
  return DoVqShellCmdVerify(os, cmd, out_file, rack, mode, tqrs);
}

datastructs::CliAgentExecInfo Failed(std::string msg) {
  datastructs::CliAgentExecInfo info;
  info.RC = -1;
  info.Msg = std::move(msg);
  return info;
}

// A replacement that ReplaceAllString inserts as it is: slot ids, locations
// and process names are data, so a "$1" in them must not expand.
std::string Literal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

// Go's strconv.ParseInt(text, 10, 64), with 0 for anything it rejects.
int64_t DecimalOrZero(std::string_view text) {
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text[0] == '-') return 0;
  }
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  if (ec != std::errc() || ptr != end || text.empty()) return 0;
  return value;
}

std::string Format(int64_t value, int base) {
  char buf[72];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof(buf), value, base);
  if (ec != std::errc()) return "0";
  return std::string(buf, ptr);
}

std::string CommandPlane(const std::string& host_type) {
  if (MatchString("(?i)vq", host_type)) return kExecPlane;
  if (MatchString("(?i)sysadmin|dorimane", host_type)) return kAdminPlane;
  return "";
}

// 0_RP0_CPU0 -> 0/RP0/CPU0 (exec), 0/RP0 (admin).
std::string LocationForm(std::string location, const std::string& plane) {
  std::replace(location.begin(), location.end(), '_', '/');
  if (plane == kAdminPlane) {
    location = ReplaceAllString(R"(\/CPU\d+)", location, "");
    location = ReplaceAllString(R"(\/ADMIN\d+)", location, "");
  }
  return location;
}

// Removes the word location (any case) where it stands alone between white
// space or at either end: "show x location 0/RP0/CPU0" loses it, while
// "touch /misc/disk1/relocation_marker" keeps its path. The white space
// around it stays. A match takes the white space its neighbour in
// "location location" needs, so the removal runs until nothing changes.
std::string RemoveLocationWord(std::string cmd) {
  for (std::string before; before != cmd;) {
    before = cmd;
    cmd = ReplaceAllString(kLocationWord, before, "${1}${2}");
  }
  return cmd;
}

// Sends the command to the node named by the location, when the router-OS
// inventory knows one by that exact name; otherwise it runs here, cleaned.
//   "show clock <ssh>", "0/RP1/CPU0"  ->
//   /usr/bin/ssh -o UserKnownHostsFile=/dev/null -o StrictHostKeyChecking=no
//       192.0.2.12 "show clock "
std::string SshStep(const datastructs::OsTypeInfo& os, const std::string& plane,
                    std::string cmd, const std::string& location) {
  cmd = ReplaceAllString(kSshToken, cmd, "");
  if (!location.empty()) {
    const size_t at = cmd.find(location);
    if (at != std::string::npos) cmd.erase(at, location.size());
  }
  cmd = ReplaceAllString(kLocationToken, cmd, "");
  cmd = RemoveLocationWord(cmd);
  cmd = ReplaceAllString(kEmptyBrackets, cmd, "");
  if (plane != kExecPlane) return cmd;

  const datastructs::SysDBInfo nodes = GetRpIPFromSysdb(os);
  for (const datastructs::Node& node : nodes.NodeList) {
    if (node.NodeName != location) continue;
    // The quotes keep the remote command one argument of ssh and stop this
    // node's shell from running anything in it.
    return kSshHead + node.IP + " " + DoubleQuoted(cmd);
  }
  return cmd;
}

}  // namespace

namespace internal {

bool IsShellCommand(const std::string& cmd) {
  const std::vector<std::string> m = FindStringSubmatch(R"(^\s*(\S+))", cmd);
  if (m.size() < 2) return false;
  for (const char* folder : kToolFolders) {
    // An argument vector: the request's word reaches find as a name
    // pattern and never a shell. The runner drops find's standard error.
    RunRequest find;
    find.argv = {"find", folder, "-name", m[1]};
    const RunResult r = RunCommand(std::move(find));
    std::string_view out = r.out;
    if (!out.empty() && out.back() == '\n') out.remove_suffix(1);
    // Several matches in one folder give several lines: no existing path.
    if (!out.empty() && PathExists(std::string(out))) return true;
  }
  return false;
}

std::string PlacePidJid(std::string_view cmd, int64_t pid, int64_t jid) {
  std::string out;
  out.reserve(cmd.size() + 32);
  size_t i = 0;
  while (i < cmd.size()) {
    std::string token(cmd.substr(i, 5));
    std::transform(token.begin(), token.end(), token.begin(), [](char c) {
      return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    if (token != "<pid>" && token != "<jid>") {
      out += cmd[i++];
      continue;
    }
    const bool hex =
        i >= 2 && cmd[i - 2] == '0' && (cmd[i - 1] == 'x' || cmd[i - 1] == 'X');
    out += Format(token == "<pid>" ? pid : jid, hex ? 16 : 10);
    i += token.size();
  }
  return out;
}

std::vector<std::string> NewCoreFiles(const std::vector<std::string>& before,
                                      const std::vector<std::string>& after,
                                      const std::string& process) {
  const std::set<std::string> old(before.begin(), before.end());
  const std::string pattern = "(?i)" + process;
  std::vector<std::string> fresh;
  for (const std::string& path : after) {
    if (old.count(path) == 0 && MatchString(pattern, path)) {
      fresh.push_back(path);
    }
  }
  return fresh;
}

void SetCommandRunForTest(CommandRunFn run) {
  CommandRunForTest() = std::move(run);
}

}  // namespace internal

datastructs::CliAgentExecInfo CliAgentShell(datastructs::OsTypeInfo osType,
                                            const std::string& mode,
                                            const std::string& process,
                                            int64_t pid, const std::string& cmd,
                                            const std::string& location,
                                            datastructs::TqrsData tqrs) {
  const std::string plane = CommandPlane(osType.HostType);
  if (!MatchString(kWord, cmd)) {
    return Failed("Failed to collect logs - Empty command.");
  }
  const bool core_dump = MatchString(kCoreDumpCommand, cmd);

  if (StatPath(kLogFolder) != PathState::kExists &&
      !MkdirAll(kLogFolder, 0755)) {
    return Failed(std::string("Unable to create log folder '") + kLogFolder +
                  "'.");
  }

  // The location as the node names it: 0_RP0_CPU0 -> 0/RP0/CPU0.
  const std::string loc = LocationForm(location, plane);
  std::string command = cmd;
  const bool show_tech = MatchString(kShowTechForSsh, command);
  bool ssh = false;
  if (MatchString(kSshToken, command) && !show_tech) {
    ssh = true;
  } else if (!MatchString(kNOption, command)) {
    ssh = internal::IsShellCommand(command);
  }
  if (ssh) command = SshStep(osType, plane, command, loc);

  if (MatchString(kNLocation, command) && MatchString(kNodeLikeLocation, loc)) {
    command =
        ReplaceAllString(kLocationToken, command, Literal(GetSlotID(loc)));
  }
  if (MatchString(kSpacedLocation, command)) {
    command = ReplaceAllString(kLocationToken, command, Literal(loc));
  }

  // A command about a process must name one that runs.
  if (MatchString(kProcessToken, command)) {
    command = ReplaceAllString(kProcessToken, command, Literal(process));
    if (pid == 0) {
      std::string found;
      if (plane == kExecPlane) found = GetVqPidInfo(process, loc).Pid;
      if (found.empty() || found == "0") {
        return Failed("Unable to find pid for " + process + " at " + loc);
      }
    }
  }

  // Only the router OS runs request commands.
  if (plane != kExecPlane) {
    return Failed("Error during executing '" + command + "': ");
  }

  // <pid> and <jid> become the process's numbers (PlacePidJid).
  if (MatchString(kPidJidToken, command) && MatchString(kNodeName, loc) &&
      MatchString(kWord, process)) {
    int64_t the_pid = pid;
    int64_t the_jid = 0;
    if (pid == 0) {
      const datastructs::VqProc proc = GetVqPidInfo(process, loc);
      if (proc.Jid.empty()) {
        return Failed("Unable to find jid for " + process + " at " + loc);
      }
      if (proc.Pid.empty()) {
        return Failed("Unable to find pid for " + process + " at " + loc);
      }
      the_pid = DecimalOrZero(proc.Pid);
      the_jid = DecimalOrZero(proc.Jid);
    }
    if (MatchString(kJidToken, command) && the_pid != 0) {
      const RunResult r = RunBash(kPidJidTool + std::to_string(the_pid));
      the_jid = DecimalOrZero(RemoveCrLf(r.out));
    }
    if (the_pid == 0 && the_jid == 0) {
      return Failed("Unable to find valid pid|jid (cmd=" + command + ").");
    }
    command = internal::PlacePidJid(command, the_pid, the_jid);
  }

  const OutputFileName name =
      CommandOutputFileName(command, process, mode, GetTimeStamp());
  if (name.refused) {
    return Failed("Error: invalid file name: '" + name.body + "'.");
  }

  std::vector<std::string> cores_before;
  if (core_dump) cores_before = GetLocalCoreFiles();

  // show logging keeps the messages of one rack.
  std::string rack;
  if (MatchString(kShowLogging, command)) {
    if (MatchString(kWord, loc)) {
      rack = GetChassisIDFromNode(loc);
    } else {
      const char* line = PathExists(kHostnameTool) ? kHostnameTool : kUnameLine;
      rack = GetChassisIDFromNode(RemoveCrLf(RunBash(line).out));
    }
  }

  const datastructs::ExecData ran =
      RunExpanded(osType, command, name.path, rack, mode, tqrs);
  // A core-dump command is reported by its core files; what the tool
  // printed goes. Any other command keeps its output, also one that merely
  // names a core-dump tool.
  if (core_dump && ran.RC == 1 && PathExists(name.path)) {
    RemovePath(name.path);
  }
  std::vector<std::string> new_cores;
  if (core_dump) {
    // Cores take a while to be written, whatever the run reports.
    SleepFor(kCoreWait);
    new_cores =
        internal::NewCoreFiles(cores_before, GetLocalCoreFiles(), process);
  }

  if (ran.RC != 1) {
    return Failed("Error during executing '" + command + "': " + ran.Msg);
  }
  datastructs::CliAgentExecInfo info;
  info.RC = 1;
  info.Msg = ran.Msg;
  info.Cmd = ran.Cmd;
  info.PidCmd = ran.PidCmd;
  info.ShowTechFilePath = ran.ShowTechFilePath;
  info.ShowTechOutputFiles = ran.ShowTechOutputFiles;
  if (!core_dump) {
    info.LogFiles = ran.LogFiles;
    return info;
  }
  std::vector<std::string> candidates = std::move(new_cores);
  candidates.insert(candidates.end(), ran.LogFiles.begin(), ran.LogFiles.end());
  std::set<std::string> seen;
  for (const std::string& path : candidates) {
    if (PathExists(path) && seen.insert(path).second) {
      info.LogFiles.push_back(path);
    }
  }
  return info;
}

}  // namespace kellibrary
