// The reader of request files: one JSON file in, one request record out.
//
// A file holding
//   {"R1": {"commands": "show clock\nshow version", "tag": "t1",
//           "RetainLogs": ["/tmp/a.log"], "do_tgz": "false"}}
// gives Identifier "R1", Commands {"show clock", "show version"}, Tag "t1",
// RetainLogs {"/tmp/a.log"}, DoTgz false and every other field empty.
//
// Request keys: "commands" and "shell_commands" take a text (cut at every
// line feed) or a list of texts; "RetainLogs"/"retainLogs" and
// "NoRetainLogs"/"noRetainLogs" a text (cut at every ";") or a list of texts;
// "do_async", "do_tgz" and "no_timestamp" a text that is true when it is
// exactly "1", "t", "T", "TRUE", "true" or "True"; "EventType"/"eventType",
// "logdir", "node"/"Node", "ProcName"/"procName", "tag", "submit_time" and
// "aaa_user"/"AAA_USER" a text taken as written. Every other key, and every
// value of a type its key does not take, is ignored.
#ifndef KELLIBRARY_INTAKE_REQUEST_READER_H_
#define KELLIBRARY_INTAKE_REQUEST_READER_H_

#include <string>
#include <string_view>

#include "datastructs/datastructs.h"
#include "kellibrary/facts/files.h"

namespace kellibrary {

// Reads the request file at `path` (used as given, "//" included). Never
// fails: a file that cannot be read or is not a plain file (a FIFO, a
// device), is larger than 1 MiB, is not JSON, or names no identifier gives
// the fallback record (empty Identifier, EventType "ondemand", DoTgz
// true, everything else empty). Prints on standard output one line for
// content that is not JSON:
//   invalid JSON: parse error at line 1, column 1: syntax error while
//   parsing value - invalid literal; last read: 'h'
// one line for a file larger than 1 MiB:
//   request file too large: /misc/disk1/norla_support/tqrs//r.json
// and one line for a request without identifier:
//   Unable to determie find identifier: /misc/disk1/norla_support/tqrs//r.json
// With kellibrary::Debug on, a valid file's raw bytes are printed twice,
// each time as one line such as "[123 125]".
// When `read` is given it receives the identity of the file that was read
// (of what the path named, when it could not be opened; unknown when the
// path is missing), so the caller can tell it from a file dropped later
// under the same name.
datastructs::TqrsData GetTqrsOnDemandCommands(const std::string& path,
                                              FileIdentity* read = nullptr);

}  // namespace kellibrary

namespace kellibrary::internal {

// GetTqrsOnDemandCommands on content already read; `path` only names the
// file in the message. For tests and the fuzz target.
datastructs::TqrsData ParseTqrsRequest(std::string_view content,
                                       std::string_view path);

}  // namespace kellibrary::internal

#endif  // KELLIBRARY_INTAKE_REQUEST_READER_H_
