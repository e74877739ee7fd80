// What start-up makes and the pass loop and the request pipeline use for
// the whole run. Main thread only.
#ifndef AGENT_AGENT_STATE_H_
#define AGENT_AGENT_STATE_H_

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "datastructs/datastructs.h"
#include "kellibrary/facts/files.h"

namespace agent {

constexpr char kRequestDir[] = "/misc/disk1/norla_support/tqrs/";
constexpr char kLogDir[] = "/misc/disk1/norla_support/";

struct AgentState {
  datastructs::OsTypeInfo os;
  std::string node_name;
  std::string command_key = "shell_commands";  // or "commands"
  int request_log_fd = -1;
  // Request files already put into an archive list, by path and the file
  // that was there: a request dropped again under the same name is a new
  // file and joins its own archive. Only grows.
  std::set<std::pair<std::string, kellibrary::FileIdentity>> archived_requests;
  std::string current_log_dir = kLogDir;
  int64_t pass_counter = 1;
};

}  // namespace agent

#endif  // AGENT_AGENT_STATE_H_
