// One request command from the request loop to one run on the router.
#ifndef KELLIBRARY_EXEC_CLI_AGENT_SHELL_H_
#define KELLIBRARY_EXEC_CLI_AGENT_SHELL_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "datastructs/datastructs.h"

namespace kellibrary {

// Expands `cmd`'s placeholders, names its output file, runs it through
// DoVqShellCmdVerify and, for a core-dump command, reports the new core
// files. RC 1 on success, -1 with the reason in Msg on failure.
datastructs::CliAgentExecInfo CliAgentShell(datastructs::OsTypeInfo osType,
                                            const std::string& mode,
                                            const std::string& process,
                                            int64_t pid, const std::string& cmd,
                                            const std::string& location,
                                            datastructs::TqrsData tqrs);

}  // namespace kellibrary

namespace kellibrary::internal {

// The shell-command test: the command's first word names a tool when
// "find FOLDER -name WORD", run for "/usr/", "/bin/", "/sbin/" and
// "/pkg/bin/" in turn (an argument vector, no shell), prints exactly one
// existing path for one of them.
//   IsShellCommand("ls -l /tmp")   -> true   (find /usr/ prints /usr/bin/ls)
//   IsShellCommand("show clock")   -> false  (nothing found anywhere)
bool IsShellCommand(const std::string& cmd);

// Puts the pid and jid texts in place of the tokens <pid> and <jid> (any
// case): decimal, or lower-case hexadecimal where "0x" stands directly
// before the token. Bare words pid and jid stay.
//   PlacePidJid("show proc <pid> jid <JID> 0x<pid>", 6699, 312)
//     -> "show proc 6699 jid 312 0x1a2b"
std::string PlacePidJid(std::string_view cmd, int64_t pid, int64_t jid);

// The core files of `after` that `before` did not hold and whose path
// matches "(?i)" + process, in the order of `after`.
std::vector<std::string> NewCoreFiles(const std::vector<std::string>& before,
                                      const std::vector<std::string>& after,
                                      const std::string& process);

// Test seam: while set, CliAgentShell hands the expanded command to `run`
// instead of DoVqShellCmdVerify; an empty function restores the real one.
// Only tests call this, before any thread starts.
using CommandRunFn = std::function<datastructs::ExecData(
    datastructs::OsTypeInfo os, const std::string& cmd,
    const std::string& outFile, const std::string& rack,
    const std::string& mode, datastructs::TqrsData tqrs)>;
void SetCommandRunForTest(CommandRunFn run);

}  // namespace kellibrary::internal

#endif  // KELLIBRARY_EXEC_CLI_AGENT_SHELL_H_
