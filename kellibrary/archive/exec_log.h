// The execution log: one JSON line per announced archive.
//
//   ExecutionLogLine({"r1", "", "harddisk:/x.tgz", ""})
//     ->
//     {"Identifier":"r1","Tag":"","LogFile":"harddisk:/x.tgz","SubmitTime":""}\n
//   UpdateTqrsJsonLog(os, entry, "/var/log/kel-tqrs-execution.log", 1048576,
//                     &err)   -> bytes appended, or 0 with err
#ifndef KELLIBRARY_ARCHIVE_EXEC_LOG_H_
#define KELLIBRARY_ARCHIVE_EXEC_LOG_H_

#include <cstdint>
#include <string>

#include "datastructs/datastructs.h"

namespace kellibrary {

// The entry as one compact JSON object with Go's escaping, and "\n".
std::string ExecutionLogLine(const datastructs::TqrsLogInfo& record);

// Appends the line of `record` to `logPath` (created with mode 0666 before
// umask). A file larger than `maxSize` is first rotated with
// "logrotate /pkg/opt/norla/kel/kel_logrotate.conf" (60 s limit); rotation
// problems go to the agent log and syslog and never prevent the append.
// Returns the bytes written; 0 and *err when the file's status, its opening
// or the write fails. A failed write leaves the file at its former size.
int64_t UpdateTqrsJsonLog(datastructs::OsTypeInfo osType,
                          const datastructs::TqrsLogInfo& record,
                          const std::string& logPath, int64_t maxSize,
                          std::string* err);

}  // namespace kellibrary

#endif  // KELLIBRARY_ARCHIVE_EXEC_LOG_H_
