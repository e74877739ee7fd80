// Reads both node inventories for real on a simulated node: the real
// runner, bash, the namespace prefix and the node tools' stand-ins. Checks
// the inventories against the profile's node table and every stand-in call
// they made. Run inside the sandbox, with the profile named in
// SIMNODE_PROFILE:
//
//   tests/simnode/simnode --profile thin-rp0
//       --setenv SIMNODE_PROFILE thin-rp0 -- build/tests/e2e/inventory_e2e_test
#include <cstddef>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/facts/inventory.h"
#include "kellibrary/facts/netns.h"
#include "tests/simnode/on_node.h"

namespace {

using simnode::Call;
using simnode::Calls;
using simnode::JournalEntry;
using simnode::JournalSince;
using simnode::WithPid;

using Nodes = std::vector<std::string>;  // "name|ip|type"

struct NodeCase {
  const char* profile;
  std::string host_type;
  std::string platform;
  bool thin;
  Nodes router;
  std::vector<Call> router_calls;  // "PID" stands for the test's own pid
  Nodes admin;
  std::vector<Call> admin_calls;
};

const Nodes kCorvelRouter = {"0/RP0/CPU0|192.0.2.11|ACTIVE",
                             "0/RP1/CPU0|192.0.2.12|STANDBY",
                             "0/LC0/CPU0|192.0.2.21|NONE"};
const Call kKelNodes = {"/opt/norla/dorimane/bin/kel_nodes", {"-A"}};
const Call kKelNodesInVrf = {"/usr/bin/invrf",
                             {"0", "/opt/norla/dorimane/bin/kel_nodes", "-A"}};

const NodeCase kNodes[] = {
    {"vq-rp0",
     "vq",
     "gorvit",
     false,
     {"0/RP0/CPU0|192.0.2.11|ACTIVE", "0/RP1/CPU0|192.0.2.12|STANDBY",
      "0/LC0/CPU0|192.0.2.21|NONE"},
     {{"/sbin/ip", {"netns", "identify", "PID"}},
      {"/sbin/ip", {"netns", "exec", "vqnns", "/pkg/bin/platdb_dump", "-v"}},
      {"/pkg/bin/platdb_dump", {"-v"}}},
     {},
     {kKelNodes}},
    // The line card has no red state of its own and must not take the
    // standby's state printed above it.
    {"thin-rp0",
     "vq",
     "wyd",
     true,
     {"0/RP0/CPU0|192.0.2.41|ACTIVE", "0/RP1/CPU0|192.0.2.42|STANDBY",
      "0/LC0/CPU0|192.0.2.61|"},
     {{"/sbin/ip", {"netns", "identify", "PID"}},
      {"/sbin/ip",
       {"netns", "exec", "vqnns", "/pkg/sbin/cardtab_dump", "-D", "-A"}},
      {"/pkg/sbin/cardtab_dump", {"-D", "-A"}}},
     {},
     {kKelNodes}},
    // corvel: the admin tool runs in VRF 0 and slot 18 becomes 2; the
    // booting node and the host's ".1" address are left out.
    {"admin-rp0",
     "dorimane",
     "corvel",
     false,
     kCorvelRouter,
     {{"/pkg/bin/platdb_dump", {"-v"}}},
     {"0/RP0/VM1|192.0.2.14|", "0/RP1/VM1|192.0.2.15|", "0/2/VM1|192.0.2.18|",
      "0/FC0/VM1|192.0.2.21|"},
     {kKelNodesInVrf, kKelNodes}},
    {"host",
     "host",
     "corvel",
     false,
     kCorvelRouter,
     {{"/pkg/bin/platdb_dump", {"-v"}}},
     {},
     {kKelNodesInVrf, kKelNodes}},
};

Nodes ListOf(const datastructs::SysDBInfo& info) {
  Nodes out;
  for (const auto& n : info.NodeList) {
    out.push_back(n.NodeName + "|" + n.IP + "|" + n.Type);
  }
  return out;
}

class InventoryOnNode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(simnode::PickProfile(kNodes, &node_));
    ASSERT_TRUE(simnode::InsideNode());
    // Start as the agent does, with no library path of its own.
    simnode::ResetAgentEnvFromSandbox({"LD_LIBRARY_PATH"});
    os_.HostType = node_->host_type;
    os_.Platform = node_->platform;
    os_.IsThinVq = node_->thin;
  }

  static void ExpectMapMatchesList(const datastructs::SysDBInfo& info) {
    EXPECT_EQ(info.NodeMap.size(), info.NodeList.size());
    for (const datastructs::Node& n : info.NodeList) {
      auto it = info.NodeMap.find(n.NodeName);
      ASSERT_NE(it, info.NodeMap.end()) << n.NodeName;
      EXPECT_EQ(it->second.IP, n.IP);
      EXPECT_EQ(it->second.Type, n.Type);
    }
  }

  const NodeCase* node_ = nullptr;
  datastructs::OsTypeInfo os_;
};

TEST_F(InventoryOnNode, RouterOsInventory) {
  const size_t before = simnode::ReadJournal().size();
  datastructs::SysDBInfo info = kellibrary::GetRpIPFromSysdb(os_);
  EXPECT_EQ(ListOf(info), node_->router);
  ExpectMapMatchesList(info);

  std::vector<JournalEntry> entries = JournalSince(before);
  EXPECT_EQ(Calls(entries), WithPid(node_->router_calls));

  // The node tool runs with the library path the thin variant needs, and
  // elsewhere without one.
  ASSERT_FALSE(entries.empty());
  const JournalEntry& tool = entries.back();
  auto it = tool.env.find("LD_LIBRARY_PATH");
  if (node_->thin) {
    ASSERT_NE(it, tool.env.end()) << tool.tool << " saw no LD_LIBRARY_PATH";
    EXPECT_EQ(it->second, kellibrary::kFixedLibraryPath);
  } else {
    EXPECT_TRUE(it == tool.env.end()) << "LD_LIBRARY_PATH=" << it->second;
  }
}

TEST_F(InventoryOnNode, AdminPlaneInventory) {
  const size_t before = simnode::ReadJournal().size();
  datastructs::SysDBInfo info = kellibrary::GetDorimaneKelShowSdr(os_);
  EXPECT_EQ(ListOf(info), node_->admin);
  ExpectMapMatchesList(info);

  std::vector<JournalEntry> entries = JournalSince(before);
  EXPECT_EQ(Calls(entries), node_->admin_calls);
  for (const JournalEntry& e : entries) {
    EXPECT_EQ(e.env.count("LD_LIBRARY_PATH"), 0u) << e.tool;
  }
}

}  // namespace
