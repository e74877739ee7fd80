// Start-up of kel_cli_agent: options, system facts, refusals, folders,
// watch, request log, watch thread, then the pass loop for good.
#ifndef AGENT_STARTUP_H_
#define AGENT_STARTUP_H_

namespace agent {

// Never returns; ends the process on the refusals and failures of start-up.
[[noreturn]] void Main(int argc, char** argv);

}  // namespace agent

#endif  // AGENT_STARTUP_H_
