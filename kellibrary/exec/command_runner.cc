#include "kellibrary/exec/command_runner.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kellibrary/exec/aaa_rights.h"
#include "kellibrary/exec/showtech.h"
#include "kellibrary/facts/agent_env.h"
#include "kellibrary/facts/agentlog.h"
#include "kellibrary/facts/clock.h"
#include "kellibrary/facts/debug.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/netns.h"
#include "kellibrary/facts/patterns.h"
#include "kellibrary/facts/process_runner.h"
#include "kellibrary/facts/quoting.h"

namespace kellibrary {
namespace {

constexpr char kRunnerPath[] = "/pkg/bin/vq_cli";
constexpr char kRelayPath[] = "/pkg/sbin/admin-relay-vq_run_cmd";
constexpr char kShowTechDir[] = "/misc/disk1/norla_support/showtech/";
constexpr char kDumpcoreLogName[] = "kel_dumpcore.log";
constexpr char kLogbufCommand[] = "logbuf_dump -N 0x7d0";

// A hung command must not hold up every later request.
constexpr int kRunTimeoutSeconds = 1800;
constexpr std::chrono::seconds kVersionPause(2);

constexpr char kAdminTest[] = "^(?i)\\s*admin\\s+(.*)$";
constexpr char kShowLogging[] = "(?i)^\\s*show\\s+log|logbuf_dump";
constexpr char kRunKeywordTest[] = "(?i)^[\\'\\\"]?\\s*run\\s+";
constexpr char kRunKeyword[] = "\\s*run\\s+";
constexpr char kShowTech[] = "(?i)show\\s+tech";
constexpr char kShow[] = "(?i)\\s*sh(ow)?\\s+";
constexpr char kDir[] = "(?i)\\s*(\\\"|\\')?\\s*dir\\s+?";
// A back-end tool as the command's first word, with or without a folder;
// a tool named later in router CLI text does not make it a shell line.
constexpr char kBackEnd[] =
    "^\\s*(\\S*/)?(logbuf_dump|verinfo_dump|pkgctl|platdb_dump)(\\s|$)";
constexpr char kCommandTextCut[] = "([\\|>].*)";
constexpr char kVersionLine[] = "(?i)\\s*show.*version";
constexpr char kDumpcoreLine[] = "(?i)dumpcore|coregrab";

enum class CommandClass { kShell, kAdmin, kBackEnd, kRouter, kPlain };

// "/misc/disk1/norla_support/x.txt" -> "/misc/disk1/norla_support";
// "/x.txt" -> "" (the root), "x.txt" -> ".".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash);
}

// Go's strconv.ParseInt(text, 10, 64) succeeds: an optional sign, then
// decimal digits only, within the 64-bit range.
bool IsDecimalInt64(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    digits.remove_prefix(1);
  }
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  // from_chars takes "-" but not "+"; both signs were checked above.
  std::string_view number = text[0] == '+' ? digits : text;
  int64_t value = 0;
  const auto [end, ec] =
      std::from_chars(number.data(), number.data() + number.size(), value);
  return ec == std::errc() && end == number.data() + number.size();
}

// The fixed back-end log command that replaces any show logging command:
//   logbuf_dump -N 0x7d0 | egrep "^(LC|R[S]?P)/0/(R[S]?P)?[0-9]+/"
// The rack is digits and a sign only, so it needs no quoting.
std::string ShowLoggingCommand(const std::string& rack) {
  if (!IsDecimalInt64(rack)) return kLogbufCommand;
  return std::string(kLogbufCommand) + " | egrep \"^(LC|R[S]?P)/" + rack +
         "/(R[S]?P)?[0-9]+/\"";
}

std::string RemoveQuotes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\'' && c != '"') out += c;
  }
  return out;
}

// Why a run failed: "exit status 2", "signal: killed",
// "timed out after 1800 s".
std::string FailureDetails(const RunResult& r) {
  const std::string text = ChildFailureText(r);
  return text.empty() ? r.error : text;
}

// True when the child itself failed (or never ran), as opposed to the
// agent failing to keep its output.
bool RunFailed(const RunResult& r) {
  return !r.started || r.timed_out || r.term_signal != 0 || !r.exited ||
         r.exit_status != 0;
}

datastructs::ExecData Failure(const std::string& msg) {
  datastructs::ExecData result;
  result.RC = 0;
  result.Msg = msg;
  return result;
}

// ERROR: Unable to execute '/pkg/bin/vq_cli "show clock"'
// ERROR DETAILS: exit status 1
// Output: % Invalid input
datastructs::ExecData ExecuteFailure(const std::string& line,
                                     const RunResult& r) {
  std::string output;
  if (r.out_truncated) {
    output =
        "[output cut to its last " + std::to_string(r.out.size()) + " bytes]\n";
  }
  output += r.out;
  return Failure("ERROR: Unable to execute '" + line + "'\nERROR DETAILS: " +
                 FailureDetails(r) + "\nOutput: " + output);
}

datastructs::ExecData SaveFailure(const std::string& line,
                                  const std::string& out_file) {
  return Failure("ERROR: Unable to save output of '" + line + "' to " +
                 out_file);
}

RunRequest Limited() {
  RunRequest request;
  request.timeout_seconds = kRunTimeoutSeconds;
  return request;
}

// Runs a foreground line with its standard output streamed into a file
// beside `out_file`, which replaces the output file only when the run
// succeeded: a failed command leaves no half output behind. When no file
// can be made there the command still runs (it may clear or dump
// something), its output kept only as a bounded tail, and then fails to
// save.
bool RunForeground(const std::string& line, const std::string& out_file,
                   RunResult* run, datastructs::ExecData* failure) {
  std::string tmp;
  if (!CreateTempBeside(out_file, &tmp)) {
    RunRequest request = Limited();
    request.stdout_path = "/dev/null";
    *run = RunBash(line, request);
    *failure = RunFailed(*run) ? ExecuteFailure(line, *run)
                               : SaveFailure(line, out_file);
    return false;
  }
  RunRequest request = Limited();
  request.stdout_path = tmp;
  *run = RunBash(line, request);
  if (!run->started && run->error.rfind("open " + tmp, 0) == 0) {
    RemovePath(tmp);
    *failure = SaveFailure(line, out_file);
    return false;
  }
  if (RunFailed(*run)) {
    RemovePath(tmp);
    *failure = ExecuteFailure(line, *run);
    return false;
  }
  // The child ended well, yet its output could not all be written.
  if (!run->ok() || !RenamePath(tmp, out_file)) {
    RemovePath(tmp);
    *failure = SaveFailure(line, out_file);
    return false;
  }
  return true;
}

// A background line writes its own output file through its redirection;
// what the shell itself prints is only kept as a tail for the message.
bool RunBackground(const std::string& line, RunResult* run,
                   datastructs::ExecData* failure) {
  RunRequest request = Limited();
  request.stdout_path = "/dev/null";
  *run = RunBash(line, request);
  if (RunFailed(*run)) {
    *failure = ExecuteFailure(line, *run);
    return false;
  }
  return true;
}

// Appends the image's version text to the output file:
//   echo '===content of /etc/show_version.txt===' >> /misc/.../x.txt
//   cat /etc/show_version.txt >> /misc/.../x.txt
bool AppendVersion(const std::string& line, const std::string& out_file,
                   datastructs::ExecData* failure) {
  SleepFor(kVersionPause);
  const std::string target = ShellWord(out_file);
  const std::string appends[] = {
      "echo '===content of /etc/show_version.txt===' >> " + target,
      "cat /etc/show_version.txt >> " + target,
  };
  for (const std::string& append : appends) {
    const RunResult r = RunBash(append, Limited());
    if (!r.ok()) {
      *failure = ExecuteFailure(line, r);
      return false;
    }
  }
  return true;
}

// Records a line that names a core-dump tool in "kel_dumpcore.log" beside
// the output file:
//   Tue Jan 02 15:04:05 2024 command executed: /pkg/bin/dumpcore ifmgr.
// The output file stays: a line that only mentions a core dump ("show
// processes | include dumpcore") has output of its own. The pipeline drops
// the output of a command that starts with the tool, for which it reports
// the core files instead.
bool LogDumpcore(const std::string& line, const std::string& out_file,
                 datastructs::ExecData* failure) {
  const std::string log = FolderOf(out_file) + "/" + kDumpcoreLogName;
  const int fd = OpenFile(log, O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (fd < 0) {
    *failure = Failure("ERROR: Unable to open dumpcore file name");
    return false;
  }
  const std::string entry =
      FormatLogTime(Now()) + " command executed: " + line + ".\n";
  const bool written = WriteAll(fd, entry);
  if (close(fd) != 0 || !written) {
    *failure = Failure("ERROR: Unable to write to dumpcore file");
    return false;
  }
  return true;
}

}  // namespace

namespace internal {

namespace {

// A command that runs the command after it: its options, those of them
// that take the next word as their value, and how many plain words
// (a duration, a priority) it takes before that command.
struct Wrapper {
  std::string_view name;
  std::string_view valued_options;  // " -n -u " style, blanks around each
  int operands;
};

constexpr Wrapper kWrappers[] = {
    {"sudo", " -u -g -C -h -p -U -r -t -D ", 0},
    {"doas", " -u -C ", 0},
    {"nohup", "", 0},
    {"xargs", " -n -I -L -P -s -d -E -a ", 0},
    {"exec", " -a ", 0},
    {"command", "", 0},
    {"builtin", "", 0},
    {"eval", "", 0},
    {"env", " -u -C -S ", 0},
    {"nice", " -n ", 0},
    {"time", " -f -o ", 0},
    {"timeout", " -s -k ", 1},
    {"stdbuf", " -i -o -e ", 0},
    {"ionice", " -c -n -p ", 0},
    {"setsid", "", 0},
    {"chrt", "", 1},
    {"taskset", "", 1},
    // Shell words that start a command list.
    {"{", "", 0},
    {"!", "", 0},
    {"if", "", 0},
    {"then", "", 0},
    {"else", "", 0},
    {"elif", "", 0},
    {"do", "", 0},
    {"while", "", 0},
    {"until", "", 0},
};

std::string_view BaseName(std::string_view word) {
  const size_t slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

const Wrapper* FindWrapper(std::string_view word) {
  const std::string_view name = BaseName(word);
  for (const Wrapper& w : kWrappers) {
    if (w.name == name) return &w;
  }
  return nullptr;
}

}  // namespace

// This guards against mistakes (a cleanup typed into a request), not
// against a request author who wants a shell: shell commands run as
// written by design, and deliberate evasions such as `x=rm; $x -rf y` are
// not chased.
bool IsRejectedRemoval(std::string_view cmd) {
  // Bash drops quotes and backslashes before it looks for the program, so
  // 'rm' and \rm are rm too.
  std::string text;
  for (char c : cmd) {
    if (c != '\'' && c != '"' && c != '\\') text += c;
  }
  auto is_assignment = [](std::string_view w) {
    const size_t eq = w.find('=');
    if (eq == 0 || eq == std::string_view::npos) return false;
    for (size_t i = 0; i < eq; ++i) {
      const unsigned char c = static_cast<unsigned char>(w[i]);
      if (!(std::isalnum(c) || c == '_') || (i == 0 && std::isdigit(c))) {
        return false;
      }
    }
    return true;
  };
  // "--rec" is --recursive to rm, as any unambiguous abbreviation is.
  auto is_long_option = [](std::string_view w, std::string_view full) {
    return w.size() >= 3 && full.substr(0, w.size()) == w;
  };

  // One simple command after another: split at ; & | ( ) ` and line ends.
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find_first_of(";&|()`\n", start);
    const std::string_view segment = std::string_view(text).substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < segment.size()) {
      while (i < segment.size() &&
             std::isspace(static_cast<unsigned char>(segment[i]))) {
        ++i;
      }
      const size_t from = i;
      while (i < segment.size() &&
             !std::isspace(static_cast<unsigned char>(segment[i]))) {
        ++i;
      }
      if (i > from) words.push_back(segment.substr(from, i - from));
    }
    size_t w = 0;
    while (w < words.size()) {
      if (is_assignment(words[w])) {
        ++w;
        continue;
      }
      const Wrapper* wrapper = FindWrapper(words[w]);
      if (wrapper == nullptr) break;
      ++w;
      while (w < words.size() && words[w][0] == '-' && words[w] != "-") {
        const std::string option = " " + std::string(words[w]) + " ";
        ++w;
        if (option == " -- ") break;
        if (wrapper->valued_options.find(option) != std::string_view::npos) {
          ++w;
        }
      }
      for (int i = 0; i < wrapper->operands && w < words.size(); ++i) ++w;
    }
    if (w < words.size()) {
      const std::string_view name = BaseName(words[w]);
      if (name == "find") {
        for (size_t a = w + 1; a < words.size(); ++a) {
          if (words[a] == "-delete") return true;
        }
      }
      if (name == "rm") {
        for (size_t a = w + 1; a < words.size(); ++a) {
          const std::string_view arg = words[a];
          if (arg == "--") break;
          if (arg.substr(0, 2) == "--") {
            if (is_long_option(arg, "--recursive") ||
                is_long_option(arg, "--force")) {
              return true;
            }
          } else if (arg.size() > 1 && arg[0] == '-' &&
                     arg.find_first_of("rRf") != std::string_view::npos) {
            return true;
          }
        }
      }
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

}  // namespace internal

datastructs::ExecData DoVqShellCmdVerify(datastructs::OsTypeInfo os,
                                         const std::string& cmd,
                                         const std::string& outFile,
                                         const std::string& rack,
                                         const std::string& mode,
                                         datastructs::TqrsData tqrs) {
  // 1. Decided on the command as handed over, before any rewriting.
  const bool is_admin = MatchString(kAdminTest, cmd);

  // 2. "/misc/disk1//a b.txt" -> "/misc/disk1/a_b.txt"
  const std::string out_file =
      ReplaceAllString("/+", ReplaceAllString("\\s+", outFile, "_"), "/");

  // 3.
  SetAgentEnv("LD_LIBRARY_PATH", kFixedLibraryPath);

  // 4. Any option or filter of the request's own is dropped.
  std::string command = cmd;
  if (MatchString(kShowLogging, command)) command = ShowLoggingCommand(rack);

  // 5.
  const bool is_shell = MatchString(kRunKeywordTest, command);
  if (is_shell) command = ReplaceAllString(kRunKeyword, command, "");

  if (internal::IsRejectedRemoval(command)) {
    return Failure("Error: " + command + " not allowed");
  }

  // 6.
  SetAgentEnv("PATH", kToolSearchPath);

  // 7, 8, 9.
  const bool is_show_tech = MatchString(kShowTech, command);
  const bool is_show = MatchString(kShow, command);
  const bool is_dir = MatchString(kDir, command);
  const std::string command_text =
      tqrs.DoAsync ? ReplaceAllString(kCommandTextCut, command, "") : "";
  const std::string aaa_user = tqrs.AAA_user.empty() ? "root" : tqrs.AAA_user;

  // 10.
  CommandClass cls;
  if (is_shell && !is_show_tech) {
    cls = CommandClass::kShell;
  } else if (is_admin) {
    cls = PathExists(kRelayPath) ? CommandClass::kAdmin : CommandClass::kPlain;
  } else if (PathExists(kRunnerPath)) {
    cls = MatchString(kBackEnd, command) ? CommandClass::kBackEnd
                                         : CommandClass::kRouter;
  } else {
    cls = CommandClass::kPlain;
  }

  // 11. Router and admin CLI text travels in double quotes to the runner
  // or relay: DoubleQuoted hands it over as text, so nothing in it runs
  // here. Shell, back-end and plain commands run as written.
  std::string wrapped;
  std::string prefix;
  bool may_background = (is_show || is_dir) && !is_show_tech;
  switch (cls) {
    case CommandClass::kShell:
      wrapped = RemoveQuotes(command);
      prefix = GetVqCliNetnsEnv(os);
      may_background = true;
      break;
    case CommandClass::kAdmin: {
      std::string text = ReplaceAllString(
          "^(?i)(\\s*\\/+pkg\\/+sbin\\/+)?(admin-relay-vq_run_cmd|admin)\\s+",
          command, "");
      text = ReplaceAllString("^\\s*[\\\"\\']", text, "");
      text = ReplaceAllString("[\\\"\\']\\s*$", text, "");
      if (tqrs.AAA_user.empty()) {
        CreateSyslog(os,
                     "KEL TQRS warning: no AAA USER provided. "
                     "Admin CLI execuion may fail.",
                     "warning");
      }
      if (!IsAAAUser(os, aaa_user)) {
        CreateSyslog(os,
                     "KEL TQRS error: AAA USER " + aaa_user +
                         " doesn't have admin privilege, Admin CLI cannot be "
                         "executed.",
                     "warning");
      }
      // /pkg/sbin/admin-relay-vq_run_cmd "show platform | nomore "
      // -no_vty_present
      if (MatchString(kShowTech, text)) {
        wrapped = std::string(kRelayPath) + " " + DoubleQuoted(text);
      } else {
        wrapped = std::string(kRelayPath) + " " +
                  DoubleQuoted(text + " | nomore ") + " -no_vty_present";
      }
      prefix = GetVqCliNetnsEnv(os);  // after the rights check's library path
      break;
    }
    case CommandClass::kBackEnd:
      wrapped = command;
      prefix = GetNetNsEnv(os);
      break;
    case CommandClass::kRouter: {
      // A command written in quotes keeps them, inside the runner form's
      // own: "show run" and 'show run' both reach the runner as "show run"
      // with its quotes, and show run as show run:
      //   /pkg/bin/vq_cli "show run"
      //   /pkg/bin/vq_cli "\"show run\""
      std::string text =
          ReplaceAllString("^(\\s*\\/+pkg\\/+bin\\/+)?vq_cli", command, "");
      text = ReplaceAllString("^\\s*[\\\"\\']", text, "\"");
      text = ReplaceAllString("[\\\"\\']\\s*$", text, "\"");
      wrapped = std::string(kRunnerPath) + " " + DoubleQuoted(text);
      prefix = GetVqCliNetnsEnv(os);
      break;
    }
    case CommandClass::kPlain:
      wrapped = command;
      may_background = false;
      break;
  }
  // /sbin/ip netns exec vqnns  nohup /pkg/bin/vq_cli "show clock" >
  // /misc/.../x.txt &
  const bool background = tqrs.DoAsync && may_background && !is_show_tech;
  const std::string line = background ? prefix + " nohup " + wrapped + " > " +
                                            ShellWord(out_file) + " & "
                                      : prefix + wrapped;

  // 12.
  if (Debug) printf("Executing %s\n", line.c_str());
  SetAgentEnv("AAA_USER", aaa_user);
  SetAgentEnv("aaa_user", aaa_user);

  // 13.
  datastructs::ExecData failure;
  std::string pid_cmd;
  if (!is_show_tech) {
    RunResult run;
    const bool ok = background ? RunBackground(line, &run, &failure)
                               : RunForeground(line, out_file, &run, &failure);
    if (!ok) return failure;
    if (tqrs.DoAsync) pid_cmd = std::to_string(run.pid) + "::" + command_text;
  }

  // A show tech whose runner or relay is missing has not run: saying so
  // beats reporting a success with nothing behind it, and the check comes
  // before the version append, which would leave an output file that
  // nothing archives.
  if (is_show_tech) {
    const char* tool = is_admin ? kRelayPath : kRunnerPath;
    if (!PathExists(tool)) {
      return Failure(std::string("ERROR: Unable to launch show tech: ") + tool +
                     " not found");
    }
  }

  // 14.
  if (MatchString(kVersionLine, line) ||
      line.find("verinfo_dump") != std::string::npos) {
    if (!AppendVersion(line, out_file, &failure)) return failure;
  }

  // 15.
  datastructs::ShowTechInfo launch;
  if (is_show_tech) {
    launch = DoVqShowtech(os, kShowTechDir, mode, line, is_admin);
  } else if (MatchString(kDumpcoreLine, line)) {
    if (!LogDumpcore(line, out_file, &failure)) return failure;
  }

  // 16.
  datastructs::ExecData result;
  result.RC = 1;
  result.Cmd = "run " + line;
  if (PathExists(out_file)) result.LogFiles = {out_file};
  if (!launch.OutputFile.empty()) {
    result.Msg = "Showtech output is saved to " + launch.OutputFile;
    result.ShowTechFilePath = launch.ShowTechFilePath;
    result.ShowTechOutputFiles = {launch.OutputFile};
    result.PidCmd = launch.PidCmd;
  } else {
    result.Msg = "Output of '" + line + "' is saved to " + out_file + "'";
    result.PidCmd = pid_cmd;
  }
  return result;
}

}  // namespace kellibrary
