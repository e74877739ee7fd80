// Start-up of kel_cli_agent: options, system facts, refusals, folders,
// watch, request log, watch thread, then the pass loop for good.
#ifndef AGENT_STARTUP_H_
#define AGENT_STARTUP_H_

#include <optional>
#include <string>

namespace agent {

// The value that start-up gives LD_LIBRARY_PATH for the node's host type:
// the fixed library path on the VQ plane, empty on the admin plane, and
// nothing (the inherited value stays) elsewhere.
std::optional<std::string> StartupLibraryPath(const std::string& host_type);

// The request key whose list the agent runs for the whole run: "commands"
// on the VQ plane with its CLI runner and on the admin plane,
// "shell_commands" otherwise.
std::string CommandListKey(const std::string& host_type, bool vq_cli_present);

// Never returns; ends the process on the refusals and failures of start-up.
[[noreturn]] void Main(int argc, char** argv);

}  // namespace agent

#endif  // AGENT_STARTUP_H_
