#include "kellibrary/facts/agentlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kellibrary/facts/agent_env.h"
#include "kellibrary/facts/clock.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/netns.h"
#include "kellibrary/facts/patterns.h"
#include "kellibrary/facts/process_runner.h"
#include "kellibrary/facts/quoting.h"
#include "kellibrary/facts/text.h"

namespace kellibrary {
namespace {

constexpr char kAgentLogPath[] = "/misc/disk1/norla_support/kel-tqrs.log";
constexpr char kEntryFrame[] = "==========";
constexpr char kDefaultSeverity[] = "info";

const std::vector<std::string>& Severities() {
  static const auto* severities = new std::vector<std::string>{
      "emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"};
  return *severities;
}

// A message past this is cut: some carry whole request texts, and a bash
// line of a few hundred KiB cannot be started, which would lose the
// message without a word.
constexpr size_t kMaxSyslogBytes = 8192;
constexpr char kCutMark[] = " [cut]";

// `msg` unchanged up to 8192 bytes; otherwise its first 8192 bytes, backed
// up to the start of a UTF-8 character, and " [cut]".
std::string CutSyslogMessage(const std::string& msg) {
  if (msg.size() <= kMaxSyslogBytes) return msg;
  size_t keep = kMaxSyslogBytes;
  for (int back = 0; back < 3 && keep > 0 &&
                     (static_cast<unsigned char>(msg[keep]) & 0xC0) == 0x80;
       ++back) {
    --keep;
  }
  return msg.substr(0, keep) + kCutMark;
}

}  // namespace

bool KelLogger(const std::string& msg) {
  const std::string entry = kEntryFrame + RemoveCrLf(FormatLogTime(Now())) +
                            kEntryFrame + "\n" + msg + " \n";
  // Opened and closed for every entry, so a log rotated or removed by
  // someone else is simply created anew.
  const int fd = OpenFile(kAgentLogPath, O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, entry);
  // The entry is what an operator reads after a crash; a failed flush
  // still leaves it with the kernel, so it does not count as a failure.
  fsync(fd);
  close(fd);
  return written;
}

void CreateSyslog(datastructs::OsTypeInfo os, const std::string& msg,
                  const std::string& severity) {
  const std::string level =
      stringInSlice(Severities(), severity) ? severity : kDefaultSeverity;
  const std::string prefix = GetNetNsEnv(os);
  SetAgentEnv("LD_LIBRARY_PATH", kFixedLibraryPath);

  std::string command;
  if (MatchString("(?i)vq", os.HostType)) {
    command = prefix + "/pkg/bin/logger  -s " + level;
  } else if (MatchString("(?i)dori", os.HostType)) {
    if (MatchString("(?i)corvel|drimo|tav[23]k", os.Platform)) {
      command = "/sbin/invrf 0";
    }
    command += " /opt/norla/dorimane/bin/dor_logger";
    command += " -s ";
    command += level;
  } else {
    command = "/usr/bin/logger";
  }
  // Messages carry request text; quoted this way the logger gets it as one
  // unchanged argument and the shell runs nothing in it.
  //   /usr/bin/logger "KEL archive harddisk:/a.tgz done"
  RunBash(command + " " + DoubleQuoted(CutSyslogMessage(msg)));
}

bool stringInSlice(const std::vector<std::string>& list, const std::string& a) {
  for (const std::string& b : list) {
    if (b == a) return true;
  }
  return false;
}

}  // namespace kellibrary
