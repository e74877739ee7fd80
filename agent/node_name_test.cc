/*
 * Table test of MakeNodeName: each case gives a host name, inventory nodes, an own address and the
 * expected name, covering the host-name rewriting, inventory matches and which match wins.
 */
#include "agent/node_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace agent {
namespace {

// MakeNodeName as shown reads only NodeList; NodeMap is filled by name to match it.
datastructs::SysDBInfo Inventory(const std::vector<datastructs::Node>& nodes) {
  datastructs::SysDBInfo info;
  info.NodeList = nodes;
  for (const datastructs::Node& n : nodes) info.NodeMap[n.NodeName] = n;
  return info;
}

TEST(NodeNameTest, Table) {
  struct Case {
    const char* name;
    std::string hostname;
    std::vector<datastructs::Node> nodes;
    std::string own_ip;
    std::string want;
  };
  // In the third case the host name becomes xNODEy/node1/RP0/VM1, and removing through the last
  // "node" in any case leaves 1/RP0/VM1.
  const Case cases[] = {
      {"host name with node",
       "node0_RP0_CPU0",
       {},
       "192.0.2.11",
       "0/RP0/CPU0/VM1"},
      {"host name without node", "router", {}, "", "router/VM1"},
      {"through the last node, any case",
       "xNODEy_node1_RP0",
       {},
       "",
       "1/RP0/VM1"},
      {"the facts' host name form",
       "RP-vq-node0_RP0_CPU0",
       {},
       "",
       "0/RP0/CPU0/VM1"},
      {"inventory node with the own address wins",
       "router",
       {{"0/RP0/CPU0", "192.0.2.11", "ACTIVE"},
        {"0/RP1/CPU0", "192.0.2.12", "STANDBY"}},
       "192.0.2.11",
       "0/RP0/CPU0/VM1"},
      {"the later of two such nodes",
       "node9_X",
       {{"0/RP0/CPU0", "192.0.2.11", ""}, {"0/RP1/CPU0", "192.0.2.11", ""}},
       "192.0.2.11",
       "0/RP1/CPU0/VM1"},
      {"the inventory name is taken as it is",
       "router",
       {{"node_1", "10.0.0.1", ""}},
       "10.0.0.1",
       "node_1/VM1"},
      {"no exact address match",
       "node0_RP0_CPU0",
       {{"0/RP1/CPU0", "192.0.2.1", ""}},
       "192.0.2.11",
       "0/RP0/CPU0/VM1"},
      {"empty host name", "", {}, "", "/VM1"},
  };
  // Each case gets its own inventory built from its own nodes, so no case sees another's nodes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MakeNodeName(c.hostname, Inventory(c.nodes), c.own_ip), c.want);
  }
}

}  // namespace
}  // namespace agent
