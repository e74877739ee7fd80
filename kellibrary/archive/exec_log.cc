/*
 * Keeps an execution log of one JSON line per record and rotates it with logrotate once it grows
 * past a size limit. UpdateTqrsJsonLog builds the line with ExecutionLogLine, stats the file,
 * calls Rotate when it is too large, then opens for append and writes the line. Rotate reports its
 * problems to the agent log and syslog and returns, so the append always follows. The file's size
 * is noted before writing, and a write that fails is cut back to it.
 */
#include "kellibrary/archive/exec_log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "kellibrary/facts/agentlog.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/json_text.h"
#include "kellibrary/facts/process_runner.h"

namespace kellibrary {
namespace {

constexpr char kRotateConf[] = "/pkg/opt/norla/kel/kel_logrotate.conf";

void Rotate(const datastructs::OsTypeInfo& os) {
  // Without the config there is nothing to run; the problem is reported and the append goes on.
  if (StatPath(kRotateConf) != PathState::kExists) {
    const std::string msg =
        std::string("KEL: logrotation conf ") + kRotateConf + " not found";
    KelLogger(msg);
    CreateSyslog(os, msg, "warning");
    return;
  }
  const std::string line = std::string("logrotate ") + kRotateConf;
  RunRequest options;
  options.timeout_seconds = 60;
  // Run through a shell with a 60 s limit; only a failure is reported.
  const RunResult r = RunBash(line, options);
  if (!r.ok()) {
    const std::string msg = "KEL: Unable to perform logrotation: " + r.error +
                            "\nCommand: '" + line + "'\n";
    KelLogger(msg);
    CreateSyslog(os, msg, "warning");
  }
}

}  // namespace

std::string ExecutionLogLine(const datastructs::TqrsLogInfo& record) {
  // Fixed field order, each value escaped by JsonString, one line per record.
  return "{\"Identifier\":" + JsonString(record.Identifier) +
         ",\"Tag\":" + JsonString(record.Tag) +
         ",\"LogFile\":" + JsonString(record.LogFile) +
         ",\"SubmitTime\":" + JsonString(record.SubmitTime) + "}\n";
}

int64_t UpdateTqrsJsonLog(datastructs::OsTypeInfo osType,
                          const datastructs::TqrsLogInfo& record,
                          const std::string& logPath, int64_t maxSize,
                          std::string* err) {
  err->clear();
  const std::string line = ExecutionLogLine(record);
  // A path with NUL is refused before any system call, with the text the open would give.
  if (logPath.find('\0') != std::string::npos) {
    *err = "open " + logPath + ": invalid argument";
    return 0;
  }
  struct stat st;
  // The first check only asks whether the file exists: a missing log is neither rotated nor an
  // error and is created below. The second fills st and returns 0 on failure.
  if (StatPath(logPath) == PathState::kExists) {
    if (StatPath(logPath, &st, err) != PathState::kExists) return 0;
    // Strictly greater: a file of exactly maxSize bytes is not rotated.
    if (st.st_size > maxSize) {
      std::printf("jsonfile too big %lld - rotate\n",
                  static_cast<long long>(st.st_size));
      std::fflush(stdout);
      Rotate(osType);
    }
  }
  const int fd = OpenFile(logPath, O_WRONLY | O_CREAT | O_APPEND, 0666, err);
  if (fd < 0) return 0;
  // Where the line starts, so that a failed write can be taken back and no
  // half line is left for the next entry to run into.
  off_t before = -1;
  // If fstat fails, before stays -1 and a failed write is not cut back.
  if (fstat(fd, &st) == 0) before = st.st_size;
  if (!WriteAll(fd, line, err)) {
    *err = "write " + logPath + ": " +
           err->substr(
               err->find(": ") == std::string::npos ? 0 : err->find(": ") + 2);
    if (before >= 0 && ftruncate(fd, before) != 0) {
      // Nothing more to do: the error already goes to the caller.
    }
    close(fd);
    return 0;
  }
  if (close(fd) != 0) {
    *err = "close " + logPath + ": " + ErrnoText(errno);
    return 0;
  }
  // The byte count of the line, never 0 on success since the line always holds the braces and
  // "\n".
  return static_cast<int64_t>(line.size());
}

}  // namespace kellibrary
