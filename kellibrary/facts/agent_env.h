// The environment that every child of the agent receives.
//
// The agent changes "LD_LIBRARY_PATH", "PATH", "AAA_USER" and "aaa_user" as
// it goes, and each child inherits the values of the moment it starts. One
// map behind a mutex holds them, seeded from the process environment on
// first use, so no thread ever races a setenv.
//
//   SetAgentEnv("PATH", "/pkg/sbin/:/pkg/bin/");
//   GetAgentEnv("PATH")      -> "/pkg/sbin/:/pkg/bin/"
//   AgentEnvSnapshot()       -> {"HOME=/root", "PATH=/pkg/sbin/:/pkg/bin/",
//   ...}
#ifndef KELLIBRARY_FACTS_AGENT_ENV_H_
#define KELLIBRARY_FACTS_AGENT_ENV_H_

#include <map>
#include <string>
#include <vector>

namespace kellibrary {

// The value of `name`, or "" when unset; *found tells the two apart.
std::string GetAgentEnv(const std::string& name, bool* found = nullptr);

void SetAgentEnv(const std::string& name, const std::string& value);

// Every variable as "NAME=value", ordered by name: a child's envp.
std::vector<std::string> AgentEnvSnapshot();

// Replaces the whole environment. Only tests call this.
void ResetAgentEnvForTest(const std::map<std::string, std::string>& vars);

}  // namespace kellibrary

#endif  // KELLIBRARY_FACTS_AGENT_ENV_H_
