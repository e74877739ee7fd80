/*
 * Builds the node's location text from the host name, then lets an inventory node whose address
 * equals the own address replace it; a later match overwrites an earlier one.
 */
#include "agent/node_name.h"

#include <string>

#include "kellibrary/facts/patterns.h"

namespace agent {

std::string MakeNodeName(const std::string& hostname,
                         const datastructs::SysDBInfo& inventory,
                         const std::string& own_ip) {
  std::string name = hostname;
  for (char& c : name) {
    if (c == '_') c = '/';
  }
  name = kellibrary::ReplaceAllString("(?i).*node", name + "/VM1", "");
  for (const datastructs::Node& node : inventory.NodeList) {
    if (node.IP == own_ip) name = node.NodeName + "/VM1";
  }
  return name;
}

}  // namespace agent
