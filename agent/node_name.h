// The node's location text, made once at start-up.
//
//   MakeNodeName("node0_RP0_CPU0", {}, "192.0.2.11")   -> "0/RP0/CPU0/VM1"
//   MakeNodeName("router", {}, "")                      -> "router/VM1"
//   with an inventory node {"0/RP1/CPU0", "192.0.2.11"} -> "0/RP1/CPU0/VM1"
#ifndef AGENT_NODE_NAME_H_
#define AGENT_NODE_NAME_H_

#include <string>

#include "datastructs/datastructs.h"

namespace agent {

// From the host name ("_" as "/", "/VM1" added, everything through the
// last "node" in any case removed), unless a node of the inventory has
// `own_ip` as its address: then the last such node's name and "/VM1".
std::string MakeNodeName(const std::string& hostname,
                         const datastructs::SysDBInfo& inventory,
                         const std::string& own_ip);

}  // namespace agent

#endif  // AGENT_NODE_NAME_H_
