#include "kellibrary/archive/event_summary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "kellibrary/facts/agentlog.h"
#include "kellibrary/facts/buildinfo.h"
#include "kellibrary/facts/clock.h"
#include "kellibrary/facts/debug.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/patterns.h"
#include "kellibrary/facts/process_runner.h"
#include "kellibrary/facts/sysfacts.h"
#include "kellibrary/facts/timestamp.h"

namespace kellibrary {
namespace {

// A host name tool that hangs must not hold the request.
constexpr int kNodeNameTimeoutSeconds = 60;

// "uname -n", started without a shell; whatever it printed, whatever its
// exit, without line ends.
std::string NodeName() {
  RunRequest request;
  request.argv = {StatPath("/pkg/bin/uname") == PathState::kExists
                      ? "/pkg/bin/uname"
                      : "uname",
                  "-n"};
  request.timeout_seconds = kNodeNameTimeoutSeconds;
  const RunResult run = RunCommand(request);
  return ReplaceAllString("[\r\n]", run.out, "");
}

// The value after the first "platform=" of the kernel command line, else
// the whole command line; anything naming vebrik is reported as corvel.
std::string PlatformValue() {
  std::string cmdline;
  if (!ReadFile("/proc/cmdline", &cmdline)) cmdline.clear();
  std::vector<std::string> m =
      FindStringSubmatch("(?i)platform=(\\S+)", cmdline);
  std::string value = m.empty() ? cmdline : m[1];
  if (value.find("vebrik") != std::string::npos) value = "corvel";
  return value;
}

// A file on "harddisk:" is shown by its /misc/disk1 path when that exists.
std::string ShownForm(const std::string& file) {
  if (!MatchString("harddisk[\\/]?:", file)) return file;
  const std::string replaced =
      ReplaceAllString("harddisk[\\/]?:", file, "misc/disk1");
  return StatPath(replaced) == PathState::kExists ? replaced : file;
}

// "ondemand" -> "ondemand_summary", "DEMAND" -> "summary",
// "Crash" -> "crash_summary", "a_b" -> "a_b_summary".
std::string NameBody(const std::string& event_type) {
  std::string lower;
  for (char c : event_type) {
    lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (lower == "demand") return "summary";
  if (lower == "crash" || lower == "traceback" || lower == "cpu_hog") {
    return lower + "_summary";
  }
  return event_type + "_summary";
}

std::string Text(const std::vector<std::string>& commands,
                 const std::vector<std::string>& files) {
  const std::string bar(20, '#');
  std::string text = "Event monitoring summary.\n";
  text += "\n(Node Name: " + NodeName() + ").\n";
  text += "platform=" + PlatformValue() + "\n";
  if (!commands.empty()) {
    text += "\n" + bar + "Commands executed" + bar + ".\n";
    for (const std::string& cmd : commands) {
      if (!MatchString("\\w+", cmd)) continue;
      text += "'" + ReplaceAllString("\r", cmd, "") + "'.\n";
    }
  }
  if (!files.empty()) {
    text += "\n" + bar + "Log/core files collected" + bar + ".\n";
    std::set<std::string> listed;
    for (const std::string& file : files) {
      const std::string shown = ShownForm(file);
      if (listed.insert(shown).second) text += shown + "\n";
    }
  }
  text += "\n" + GetVersionContent("/");
  const int64_t uptime = GetUpTime();
  text += "\n\n--- router localtime: " + FormatLogTime(Now()) + "." +
          " system uptime: " + std::to_string(uptime) + " (seconds) ---\n";
  return text;
}

}  // namespace

std::string SaveProcessEventSummary(const std::string& dir,
                                    const std::vector<std::string>& commands,
                                    const std::vector<std::string>& files,
                                    const std::string& eventType) {
  const std::string text = Text(commands, files);
  if (Debug) {
    const std::string line = "logMsg=" + text + "\n";
    fwrite(line.data(), 1, line.size(), stdout);
    fflush(stdout);
  }

  const std::string event_type = ReplaceAllString("/", eventType, "_");
  const std::string path = ReplaceAllString(
      "/+", dir + "/" + NameBody(event_type) + "-" + GetTimeStamp() + ".txt",
      "/");

  // Truncated: an earlier summary of the same second must leave no tail.
  // O_NOFOLLOW: a link planted under that name is not written through.
  std::string err;
  const int fd =
      OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666, &err);
  if (fd < 0) {
    const std::string msg = "Unable to save traceback data to " + path +
                            "event type: '" + event_type + "'. Error: " + err;
    const datastructs::OsTypeInfo os = GetOsType();
    KelLogger(msg);
    CreateSyslog(os, msg, "warning");
    return "";
  }
  const bool written = WriteAll(fd, text);
  struct stat opened;
  const bool known = fstat(fd, &opened) == 0;
  const bool closed = close(fd) == 0;
  if (written && closed) return path;
  // A part of a summary under its final name would be packed as a whole
  // one: take it back, unless the name meanwhile holds another file.
  FileIdentity now;
  if (known && LstatIdentity(path, &now) && SameFile(now, IdentityOf(opened))) {
    RemovePath(path);
  }
  return "";
}

}  // namespace kellibrary
