/*
 * Tests the inventory parsers and the functions that run the tools. Table tests feed tool output
 * text to each internal parser and compare the node list, and the map in key order, as
 * "name|ip|type" strings; they also check that the parsers leave every other inventory field at
 * its default. Run tests use a fixture with a fake file root, a scoped agent environment and a
 * recording runner that logs each command line and replies with canned output. They check the
 * command lines, the namespace prefix, whether the tool must exist, and LD_LIBRARY_PATH. Table
 * cases in one fixture share its root and runner, so each case adds and removes its own tool and
 * clears the runner first.
 */
#include "kellibrary/facts/inventory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kellibrary/facts/agent_env.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/netns.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

using Nodes = std::vector<std::string>;

// "name|ip|type" per node, so a failing case prints readably.
std::string Str(const datastructs::Node& n) {
  return n.NodeName + "|" + n.IP + "|" + n.Type;
}

// Keeps list order and every duplicate, so a case can show a name parsed twice even when the map
// keeps only one entry.
Nodes ListOf(const datastructs::SysDBInfo& info) {
  Nodes out;
  for (const auto& n : info.NodeList) out.push_back(Str(n));
  return out;
}

// The map in key order, each entry checked against its own key.
Nodes MapOf(const datastructs::SysDBInfo& info) {
  Nodes out;
  for (const auto& [key, n] : info.NodeMap) {
    // Catches a map entry stored under a key other than its own node name, which comparing the
    // strings alone would miss.
    EXPECT_EQ(key, n.NodeName);
    out.push_back(Str(n));
  }
  return out;
}

using testing::Exited;
using testing::Printed;

// The parsers set only NodeList and NodeMap, so every other field must still hold its default
// value after parsing.
void ExpectUnfilledFields(const datastructs::SysDBInfo& info) {
  EXPECT_EQ(info.ActiveIp, "");
  EXPECT_TRUE(info.IpList.empty());
  EXPECT_TRUE(info.IpMap.empty());
  EXPECT_TRUE(info.RpIpAddrs.empty());
  EXPECT_FALSE(info.IsActive);
}

// One parser input with its expected list and map; `name` is passed to SCOPED_TRACE so a failure
// names its case.
struct ParseCase {
  const char* name;
  std::string out;
  Nodes list;
  Nodes map;  // in key order
};

// ---------------------------------------------------------------------------
// Thin variant: "cardtab_dump -D -A".

const ParseCase kCardtabCases[] = {
    {"two nodes with their states",
     "node name   : 0/RP0/CPU0\n"
     "  node id     : 0x100\n"
     "  ip address  : 192.0.2.11\n"
     "  card type   : RP\n"
     "  red state   : ACTIVE\n"
     "node name   : 0/RP1/CPU0\n"
     "  ip address  : 192.0.2.12\n"
     "  red state   : STANDBY\n",
     {"0/RP0/CPU0|192.0.2.11|ACTIVE", "0/RP1/CPU0|192.0.2.12|STANDBY"},
     {"0/RP0/CPU0|192.0.2.11|ACTIVE", "0/RP1/CPU0|192.0.2.12|STANDBY"}},
    {"address before any node name gets an empty name, once",
     "ip address : 10.0.0.1\n"
     "red state : ACTIVE\n"
     "ip address : 10.0.0.2\n"
     "node name : 0/LC0/CPU0\n"
     "ip address : 10.0.0.3\n",
     {"|10.0.0.1|ACTIVE", "0/LC0/CPU0|10.0.0.3|"},
     {"|10.0.0.1|ACTIVE", "0/LC0/CPU0|10.0.0.3|"}},
    {"two addresses under one name: the first counts",
     "node name : 0/RP0/CPU0\n"
     "ip address : 192.0.2.11\n"
     "red state : ACTIVE\n"
     "mgmt address : 198.51.100.7\n"
     "red state : STANDBY\n",
     {"0/RP0/CPU0|192.0.2.11|ACTIVE"},
     {"0/RP0/CPU0|192.0.2.11|ACTIVE"}},
    {"a name seen again in a later block keeps its first entry",
     "node name : 0/RP0/CPU0\naddress : 1.1.1.1\nred state : ACTIVE\n"
     "node name : 0/RP1/CPU0\naddress : 2.2.2.2\nred state : STANDBY\n"
     "node name : 0/RP0/CPU0\naddress : 3.3.3.3\nred state : STANDBY\n",
     {"0/RP0/CPU0|1.1.1.1|ACTIVE", "0/RP1/CPU0|2.2.2.2|STANDBY"},
     {"0/RP0/CPU0|1.1.1.1|ACTIVE", "0/RP1/CPU0|2.2.2.2|STANDBY"}},
    {"a line with both a name and an address names the node itself",
     "node name : A address : 10.1.1.1\n"
     "red state : STANDBY\n"
     "node name : B   address : 10.1.1.2\n"
     "red state : ACTIVE\n",
     {"A|10.1.1.1|STANDBY", "B|10.1.1.2|ACTIVE"},
     {"A|10.1.1.1|STANDBY", "B|10.1.1.2|ACTIVE"}},
    // A route processor without a red-state line must not take the next
    // node's ACTIVE: the gate would take a standby for the active node.
    {"the window ends at the next node name",
     "node name : 0/RP1/CPU0\naddress : 10.1.1.2\n"
     "node name : 0/RP0/CPU0\naddress : 10.1.1.1\nred state : ACTIVE\n",
     {"0/RP1/CPU0|10.1.1.2|", "0/RP0/CPU0|10.1.1.1|ACTIVE"},
     {"0/RP0/CPU0|10.1.1.1|ACTIVE", "0/RP1/CPU0|10.1.1.2|"}},
    {"a next node name with a red state on its line ends it too",
     "node name : A\naddress : 10.1.1.1\nx\n"
     "node name : B red state : ACTIVE\naddress : 10.1.1.2\n",
     {"A|10.1.1.1|", "B|10.1.1.2|"},
     {"A|10.1.1.1|", "B|10.1.1.2|"}},
    {"red state on the fourth following line is found",
     "node name : 0/RP0/CPU0\naddress : 192.0.2.11\n"
     "a\nb\nc\nred state : ACTIVE\n",
     {"0/RP0/CPU0|192.0.2.11|ACTIVE"},
     {"0/RP0/CPU0|192.0.2.11|ACTIVE"}},
    {"red state on the fifth following line is out of the window",
     "node name : 0/RP0/CPU0\naddress : 192.0.2.11\n"
     "a\nb\nc\nd\nred state : ACTIVE\n",
     {"0/RP0/CPU0|192.0.2.11|"},
     {"0/RP0/CPU0|192.0.2.11|"}},
    {"red state on the address line itself does not count",
     "node name : X\naddress : 10.0.0.9 red state : ACTIVE\n",
     {"X|10.0.0.9|"},
     {"X|10.0.0.9|"}},
    {"the window takes the first red state in it",
     "node name : X\naddress : 10.0.0.9\nred state : STANDBY\n"
     "red state : ACTIVE\n",
     {"X|10.0.0.9|STANDBY"},
     {"X|10.0.0.9|STANDBY"}},
    {"address on the last line, no newline: window past the end",
     "node name : 0/RP0/CPU0\nred state : ACTIVE\naddress : 192.0.2.11",
     {"0/RP0/CPU0|192.0.2.11|"},
     {"0/RP0/CPU0|192.0.2.11|"}},
    {"address among the last lines: the lines that exist are searched",
     "node name : 0/RP0/CPU0\naddress : 192.0.2.11\nred state : ACTIVE",
     {"0/RP0/CPU0|192.0.2.11|ACTIVE"},
     {"0/RP0/CPU0|192.0.2.11|ACTIVE"}},
    // A standby with no red state of its own must not inherit the active
    // state found for the node before it.
    {"node without a red state never gets an earlier node's state",
     "node name : 0/RP0/CPU0\naddress : 192.0.2.11\nred state : ACTIVE\n"
     "x\ny\nz\nw\n"
     "node name : 0/RP1/CPU0\naddress : 192.0.2.12\n"
     "x\ny\nz\nw\nred state : ACTIVE\n",
     {"0/RP0/CPU0|192.0.2.11|ACTIVE", "0/RP1/CPU0|192.0.2.12|"},
     {"0/RP0/CPU0|192.0.2.11|ACTIVE", "0/RP1/CPU0|192.0.2.12|"}},
    {"carriage returns stay out of every value",
     "node name : 0/RP0/CPU0\r\naddress : 192.0.2.11\r\n"
     "red state : ACTIVE\r\n",
     {"0/RP0/CPU0|192.0.2.11|ACTIVE"},
     {"0/RP0/CPU0|192.0.2.11|ACTIVE"}},
    {"patterns are case-sensitive and need the blanks before the colon",
     "Node Name : A\naddress : 10.0.0.1\nRed State : ACTIVE\n"
     "node name: B\naddress: 10.0.0.2\n",
     {"|10.0.0.1|"},
     {"|10.0.0.1|"}},
    {"an address that is not four numbers is no address",
     "node name : A\naddress : 10.0.1\naddress : fe80::1\n",
     {},
     {}},
    {"empty output", "", {}, {}},
};

// Each cardtab case checks the list, the map and the untouched fields. The expected map order
// differs from the list order only where names sort differently.
TEST(ParseCardtabDumpTest, Table) {
  for (const ParseCase& c : kCardtabCases) {
    // Failures inside the loop would otherwise not say which table entry failed.
    SCOPED_TRACE(c.name);
    datastructs::SysDBInfo info = internal::ParseCardtabDump(c.out);
    EXPECT_EQ(ListOf(info), c.list);
    EXPECT_EQ(MapOf(info), c.map);
    ExpectUnfilledFields(info);
  }
}

// ---------------------------------------------------------------------------
// Platform database: "platdb_dump -v".

const ParseCase kPlatdbCases[] = {
    {"route processors and a line card, header lines skipped",
     "Node            Type  State          Config  Phase  Band  Address\n"
     "--------------------------------------------------------------\n"
     "0/RP0/CPU0      RP    (ACTIVE)       NSHUT   FINAL  Band  192.0.2.11\n"
     "0/RP1/CPU0      RP    (STANDBY)      NSHUT   FINAL  Band  192.0.2.12\n"
     "0/LC3/CPU0      LC    (IOS-XR-RUN)   NSHUT   FINAL  Band  192.0.2.33\n"
     "0/RSP0/CPU0     RSP   (ACTIVE)       NSHUT   FINAL  Band  192.0.2.40\n",
     {"0/RP0/CPU0|192.0.2.11|ACTIVE", "0/RP1/CPU0|192.0.2.12|STANDBY",
      "0/LC3/CPU0|192.0.2.33|IOS-XR-RUN", "0/RSP0/CPU0|192.0.2.40|ACTIVE"},
     {"0/LC3/CPU0|192.0.2.33|IOS-XR-RUN", "0/RP0/CPU0|192.0.2.11|ACTIVE",
      "0/RP1/CPU0|192.0.2.12|STANDBY", "0/RSP0/CPU0|192.0.2.40|ACTIVE"}},
    {"the same name twice: the list holds both, the map the second",
     "0/RP0/CPU0 RP (STANDBY) NSHUT FINAL Band 192.0.2.11\n"
     "0/RP0/CPU0 RP (ACTIVE) NSHUT FINAL Band 192.0.2.21\n",
     {"0/RP0/CPU0|192.0.2.11|STANDBY", "0/RP0/CPU0|192.0.2.21|ACTIVE"},
     {"0/RP0/CPU0|192.0.2.21|ACTIVE"}},
    {"lines not in their final phase, other cards or lower case are skipped",
     "0/RP0/CPU0 RP (ACTIVE) NSHUT INIT Band 192.0.2.11\n"
     "0/FC0 FC (ACTIVE) NSHUT FINAL Band 192.0.2.50\n"
     "0/RP1/CPU0 rp (ACTIVE) NSHUT FINAL Band 192.0.2.12\n"
     "0/RP1/CPU0 RP (ACTIVE) NSHUT final band 192.0.2.12\n"
     "0/RP1/CPU0 RP ACTIVE NSHUT FINAL Band 192.0.2.12\n",
     {},
     {}},
    {"the address runs only over digits; trailing text ignored",
     "  0/RP0/CPU0\tRP\t(ACTIVE)\tNSHUT\tFINAL\tBand\t192.0.2.11\r\n",
     {"0/RP0/CPU0|192.0.2.11|ACTIVE"},
     {"0/RP0/CPU0|192.0.2.11|ACTIVE"}},
    {"empty output", "", {}, {}},
};

// Same checks for platdb_dump. Here a repeated name keeps both list entries, while the map keeps
// the later one.
TEST(ParsePlatdbDumpTest, Table) {
  for (const ParseCase& c : kPlatdbCases) {
    SCOPED_TRACE(c.name);
    datastructs::SysDBInfo info = internal::ParsePlatdbDump(c.out);
    EXPECT_EQ(ListOf(info), c.list);
    EXPECT_EQ(MapOf(info), c.map);
    ExpectUnfilledFields(info);
  }
}

// ---------------------------------------------------------------------------
// Admin plane: "kel_nodes -A".

struct KelNodesCase {
  const char* name;
  // Passed to ParseKelNodes, where it only decides renumbering: corvel or drimo, in any letter
  // case.
  std::string platform;
  std::string out;
  Nodes list;
  Nodes map;
};

// Renumbering subtracts 16 on the digit text. For example, "018" gives "2", "16" gives "0", and
// 100000000000000000016 gives 100000000000000000000. "15" is below 16, so it stays unchanged.
const KelNodesCase kKelNodesCases[] = {
    {"gateway .1 skipped, .11 kept",
     "gorvit",
     " name=0/RP0/VM1 ip=10.0.2.1 state=OPERATIONAL\n"
     " name=0/RP1/VM1 ip=10.0.2.11 state=OPERATIONAL\n",
     {"0/RP1/VM1|10.0.2.11|"},
     {"0/RP1/VM1|10.0.2.11|"}},
    {"corvel: CPU part removed and slot 18 renumbered to 2",
     "corvel",
     "node: name=0/CPU0/18/VM1 ip=10.0.2.18 state=OPERATIONAL\n"
     "node: name=0/15/VM1 ip=10.0.2.15 state=OPERATIONAL\n"
     "node: name=0/16/VM2 ip=10.0.2.16 state=OPERATIONAL\n",
     {"0/2/VM1|10.0.2.18|", "0/15/VM1|10.0.2.15|", "0/0/VM2|10.0.2.16|"},
     {"0/0/VM2|10.0.2.16|", "0/15/VM1|10.0.2.15|", "0/2/VM1|10.0.2.18|"}},
    {"other platforms keep the slot, CPU part still removed",
     "tav3k",
     " name=0/CPU0/18/VM1 ip=10.0.2.18 state=OPERATIONAL\n",
     {"0/18/VM1|10.0.2.18|"},
     {"0/18/VM1|10.0.2.18|"}},
    {"a lettered slot is never renumbered",
     "DRIMO",
     " name=0/C18/VM1 ip=10.0.2.18 state=OPERATIONAL\n"
     " name=B0/B20/VM1 ip=10.0.2.20 state=OPERATIONAL\n",
     {"0/C18/VM1|10.0.2.18|", "B0/B20/VM1|10.0.2.20|"},
     {"0/C18/VM1|10.0.2.18|", "B0/B20/VM1|10.0.2.20|"}},
    {"renumbering drops text before the match, keeps the rest",
     "drimo",
     " name=rack1/D0/CPU3/31/VM12-a ip=10.0.3.4 state=OPERATIONAL\n"
     " name=0/018/VM1 ip=10.0.3.5 state=OPERATIONAL\n"
     " name=0/100000000000000000016/VM1 ip=10.0.3.6 state=OPERATIONAL\n",
     {"D0/15/VM12-a|10.0.3.4|", "0/2/VM1|10.0.3.5|",
      "0/100000000000000000000/VM1|10.0.3.6|"},
     {"0/100000000000000000000/VM1|10.0.3.6|", "0/2/VM1|10.0.3.5|",
      "D0/15/VM12-a|10.0.3.4|"}},
    {"a name without a VM part stays",
     "corvel",
     " name=0/18 ip=10.0.2.18 state=OPERATIONAL\n",
     {"0/18|10.0.2.18|"},
     {"0/18|10.0.2.18|"}},
    {"carriage returns anywhere in the line are removed",
     "corvel",
     " name=0/CPU0/1\r7/VM1 ip=10.0.2.17 state=OPERATIONAL\r\n",
     {"0/1/VM1|10.0.2.17|"},
     {"0/1/VM1|10.0.2.17|"}},
    {"same name twice: the list holds both, the map the last",
     "gorvit",
     " name=0/RP0/VM1 ip=10.0.2.5 state=OPERATIONAL\n"
     " name=0/RP0/VM1 ip=10.0.2.6 state=OPERATIONAL\n",
     {"0/RP0/VM1|10.0.2.5|", "0/RP0/VM1|10.0.2.6|"},
     {"0/RP0/VM1|10.0.2.6|"}},
    {"other states, no blank before name=, lower case: skipped",
     "gorvit",
     " name=0/RP0/VM1 ip=10.0.2.5 state=BOOTING\n"
     "name=0/RP1/VM1 ip=10.0.2.6 state=OPERATIONAL\n"
     " name=0/RP1/VM1 ip=10.0.2.6 state=operational\n"
     " name=0/RP1/VM1 ip=10.0.2 state=OPERATIONAL\n",
     {},
     {}},
    {"empty output", "corvel", "", {}, {}},
};

// The platform differs per case, so the same line can be renumbered on one platform and left alone
// on another.
TEST(ParseKelNodesTest, Table) {
  for (const KelNodesCase& c : kKelNodesCases) {
    SCOPED_TRACE(c.name);
    datastructs::SysDBInfo info = internal::ParseKelNodes(c.out, c.platform);
    EXPECT_EQ(ListOf(info), c.list);
    EXPECT_EQ(MapOf(info), c.map);
    ExpectUnfilledFields(info);
  }
}

// ---------------------------------------------------------------------------
// Rack and route processors.

TEST(GetChassisIDFromNodeTest, Table) {
  struct Case {
    std::string node;
    std::string want;
  };
  // Two traces. "node1_3_x" takes the node rule: the first replacement yields "1", and the CB
  // replacement then finds nothing. "ab\rc\n" loses both control characters, matches no rule, and
  // comes back as "abc".
  const Case cases[] = {
      {"0/RP0/CPU0", "0"},
      {"1/LC3/CPU0", "1"},
      {"node0_RP1_CPU0", "0"},
      {"node2_CB0_CPU0", "2"},
      {"sysadmin-vm:0_RP0", "0"},
      {"0/CB1", "0"},
      {"abc", "abc"},
      {"12/LC0", "2"},
      // Greedy ".*": only the last digit before the separator.
      {"12/RP0/CPU0", "2"},
      {"13/CB0/VM1", "3"},
      {"0/RSP1/CPU0", "0"},
      {"1/0/VM1", "1"},
      {"node1_3_x", "1"},
      {"vq-vm:node5_RP0_CPU0", "5"},
      {"vq-vm", "vq-vm"},
      {"0/RP0/CPU0\r\n", "0"},
      {"ab\rc\n", "abc"},
      {"", ""},
  };
  // The streamed node text locates a failing row, since the case has no name of its own.
  for (const Case& c : cases) {
    EXPECT_EQ(GetChassisIDFromNode(c.node), c.want) << "node " << c.node;
  }
}

// The pattern is unanchored and case-insensitive, so "node0_RP0_CPU0" and "1/cb0" match. "CB0"
// fails because it lacks the digits and slash, and "0/CB" fails because it lacks a digit after CB.
TEST(IsRouteProcessorTest, Table) {
  struct Case {
    std::string name;
    bool want;
  };
  const Case cases[] = {
      {"0/RP0/CPU0", true},     {"0/RSP1/CPU0", true}, {"1/CB0", true},
      {"0/LC2/CPU0", false},    {"0/rp1/cpu0", true},  {"1/cb0", true},
      {"node0_RP0_CPU0", true}, {"CB0", false},        {"0/CB", false},
      {"0/FC0", false},         {"", false},
  };
  // The streamed name locates a failing row.
  for (const Case& c : cases) {
    EXPECT_EQ(IsRouteProcessor(c.name), c.want) << "name " << c.name;
  }
}

// ---------------------------------------------------------------------------
// The runs: command lines, prefix, tool presence, library path.

class InventoryRunTest : public ::testing::Test {
 protected:
  // Paths go through the file root, so "/pkg/..." lands in root_.
  void AddTool(const std::string& path) {
    std::string err;
    // Creates the parent directories first; for "/pkg/sbin/cardtab_dump" that is "/pkg/sbin". The
    // stub script then makes the existence test pass.
    ASSERT_TRUE(MkdirAll(path.substr(0, path.rfind('/')), 0755, &err)) << err;
    ASSERT_TRUE(WriteFile(path, "#!/bin/sh\n", 0755, &err)) << err;
  }

  // LD_LIBRARY_PATH starts as "/x". A result of kFixedLibraryPath followed by ":/x" therefore
  // shows the thin variant prepended its path, while a plain "/x" shows nothing changed it.
  testing::ScopedAgentEnv env_{
      {{"LD_LIBRARY_PATH", "/x"}, {"PATH", "/usr/bin"}}};
  // File paths in the code under test resolve inside this root, so tools are added and removed per
  // case.
  testing::FakeRoot root_;
  // Records every command line run and answers those whose text it recognises. Commands without an
  // answer produce output that parses to no nodes.
  testing::ScopedRecordingRunner runner_;
};

TEST_F(InventoryRunTest, RouterOsCommandLines) {
  // The library path a thin run leaves behind: the fixed path placed before the existing "/x".
  const std::string kFixedPlusX = std::string(kFixedLibraryPath) + ":/x";
  struct Case {
    const char* name;
    std::string host_type;
    std::string platform;
    bool thin;
    std::string tool;      // present tool, "" for none
    std::string identify;  // output of the namespace test
    // Whether the namespace identify command should be the first recorded line.
    bool asks_namespace;
    std::string line;  // "" when no tool runs
    std::string ld_path;
  };
  // Trace of the host-type rule: "VQ" in capitals still triggers the namespace test, but "host"
  // does not. An identify answer of "vqnns\n" means the process is already inside the namespace,
  // so no "ip netns exec" prefix is added.
  const Case cases[] = {
      {"thin, outside the namespace", "vq", "gorvit", true,
       "/pkg/sbin/cardtab_dump", "", true,
       "/sbin/ip netns exec vqnns /pkg/sbin/cardtab_dump -D -A", kFixedPlusX},
      {"thin, inside the namespace", "vq", "gorvit", true,
       "/pkg/sbin/cardtab_dump", "vqnns\n", true,
       "/pkg/sbin/cardtab_dump -D -A", kFixedPlusX},
      {"thin, tool missing: no run, library path still set", "vq", "gorvit",
       true, "", "", true, "", kFixedPlusX},
      {"thin, only the other tool present", "vq", "gorvit", true,
       "/pkg/bin/platdb_dump", "", true, "", kFixedPlusX},
      {"thin on an excluded platform: no prefix, no library path", "vq",
       "tav3k", true, "/pkg/sbin/cardtab_dump", "", false,
       "/pkg/sbin/cardtab_dump -D -A", "/x"},
      {"platform database, outside the namespace", "VQ", "gorvit", false,
       "/pkg/bin/platdb_dump", "", true,
       "/sbin/ip netns exec vqnns /pkg/bin/platdb_dump -v", "/x"},
      {"platform database, inside the namespace", "vq", "gorvit", false,
       "/pkg/bin/platdb_dump", "vqnns\n", true, "/pkg/bin/platdb_dump -v",
       "/x"},
      {"platform database missing: no run", "vq", "gorvit", false,
       "/pkg/sbin/cardtab_dump", "", true, "", "/x"},
      {"off the VQ plane: no namespace test, no prefix", "host", "gorvit",
       false, "/pkg/bin/platdb_dump", "", false, "/pkg/bin/platdb_dump -v",
       "/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only this case's tool is present. That lets "only the other tool present" show each variant
    // looks for its own path alone.
    if (!c.tool.empty()) AddTool(c.tool);
    // A thin run prepends to LD_LIBRARY_PATH. Without this reset, each case would see the previous
    // case's prefix and the expected values would pile up.
    ResetAgentEnvForTest({{"LD_LIBRARY_PATH", "/x"}});
    // Lines() must hold only this case's commands, in order.
    runner_->Clear();
    // Every case answers the namespace test, even those that should not ask it. An unexpected
    // identify line then shows up in the recorded lines.
    runner_->Answer("netns identify", Printed(c.identify));

    datastructs::OsTypeInfo os;
    os.HostType = c.host_type;
    os.Platform = c.platform;
    os.IsThinVq = c.thin;
    datastructs::SysDBInfo info = GetRpIPFromSysdb(os);

    // The expected order is the identify command first, then the tool line, because the prefix is
    // computed before the tool runs.
    std::vector<std::string> want;
    if (c.asks_namespace) want.push_back(testing::IdentifyLine());
    if (!c.line.empty()) want.push_back(c.line);
    EXPECT_EQ(runner_->Lines(), want);
    EXPECT_EQ(GetAgentEnv("LD_LIBRARY_PATH"), c.ld_path);
    // No answer is given for the tool itself here, so even a run tool yields an empty inventory.
    EXPECT_TRUE(info.NodeList.empty());
    EXPECT_TRUE(info.NodeMap.empty());
    // Removing the tool restores an empty root for the next case. It must succeed, or later cases
    // would find a stale tool.
    if (!c.tool.empty()) {
      EXPECT_TRUE(RemovePath(c.tool));
    }
  }
}

// Exit status 1 does not stop parsing; the printed output still fills the inventory.
TEST_F(InventoryRunTest, ThinVariantParsesOutputOfAFailingTool) {
  AddTool("/pkg/sbin/cardtab_dump");
  runner_->Answer("netns identify", Printed("vqnns\n"));
  runner_->Answer("cardtab_dump",
                  Exited(1,
                         "node name : 0/RP0/CPU0\naddress : 192.0.2.11\n"
                         "red state : ACTIVE\n"));
  datastructs::OsTypeInfo os;
  os.HostType = "vq";
  os.IsThinVq = true;
  datastructs::SysDBInfo info = GetRpIPFromSysdb(os);
  EXPECT_EQ(ListOf(info), Nodes{"0/RP0/CPU0|192.0.2.11|ACTIVE"});
  EXPECT_EQ(MapOf(info), Nodes{"0/RP0/CPU0|192.0.2.11|ACTIVE"});
}

// No namespace answer is given, and the run's platdb output passes through ParsePlatdbDump
// unchanged: two lines in the list, the later one in the map.
TEST_F(InventoryRunTest, PlatformDatabaseOutputReachesTheInventory) {
  AddTool("/pkg/bin/platdb_dump");
  runner_->Answer("platdb_dump",
                  Printed("0/RP0/CPU0 RP (ACTIVE) NSHUT FINAL Band 192.0.2.11\n"
                          "0/RP0/CPU0 RP (STANDBY) NSHUT FINAL Band "
                          "192.0.2.12\n"));
  datastructs::OsTypeInfo os;
  os.HostType = "vq";
  datastructs::SysDBInfo info = GetRpIPFromSysdb(os);
  EXPECT_EQ(ListOf(info), (Nodes{"0/RP0/CPU0|192.0.2.11|ACTIVE",
                                 "0/RP0/CPU0|192.0.2.12|STANDBY"}));
  EXPECT_EQ(MapOf(info), Nodes{"0/RP0/CPU0|192.0.2.12|STANDBY"});
}

// Host type "dorimane" skips the namespace test. So the recorded lines are just the two tool runs,
// showing that nothing is cached between calls.
TEST_F(InventoryRunTest, EachCallRunsTheToolAnew) {
  AddTool("/pkg/bin/platdb_dump");
  datastructs::OsTypeInfo os;
  os.HostType = "dorimane";
  GetRpIPFromSysdb(os);
  GetRpIPFromSysdb(os);
  EXPECT_EQ(runner_->Lines(),
            (std::vector<std::string>{"/pkg/bin/platdb_dump -v",
                                      "/pkg/bin/platdb_dump -v"}));
}

// The invrf pattern is case-insensitive and unanchored. "xtav3" and "DRIMO" get the prefix, while
// "tav4k" and an empty platform do not.
TEST_F(InventoryRunTest, AdminPlaneCommandLines) {
  // The leading blank separates the tool path from "invrf 0" when the prefix is prepended.
  const std::string kTool = " /opt/norla/dorimane/bin/kel_nodes -A";
  struct Case {
    std::string platform;
    std::string line;
  };
  const Case cases[] = {
      {"corvel", "invrf 0" + kTool},
      {"DRIMO", "invrf 0" + kTool},
      {"tav2k", "invrf 0" + kTool},
      {"tav3k", "invrf 0" + kTool},
      {"xtav3", "invrf 0" + kTool},
      {"tav4k", kTool},
      {"gorvit", kTool},
      {"", kTool},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform);
    runner_->Clear();
    datastructs::OsTypeInfo os;
    os.HostType = "vq";  // no namespace prefix, whatever the plane
    os.IsThinVq = true;
    os.Platform = c.platform;
    // No tool under the file root: its presence is not tested first.
    GetDorimaneKelShowSdr(os);
    EXPECT_EQ(runner_->Lines(), std::vector<std::string>{c.line});
    // Unlike the router-OS inventory, this path never touches LD_LIBRARY_PATH, even with IsThinVq
    // set.
    EXPECT_EQ(GetAgentEnv("LD_LIBRARY_PATH"), "/x");
  }
}

// Traces the whole admin path. Carriage returns are stripped, "CPU0/" is removed, and slot 18
// becomes 2 on corvel; the ".1" gateway line is dropped, and exit status 1 is ignored.
TEST_F(InventoryRunTest, AdminPlaneOutputIsRenumberedForThePlatform) {
  runner_->Answer("kel_nodes",
                  Exited(1,
                         "  name=0/CPU0/18/VM1 ip=10.0.2.18 "
                         "state=OPERATIONAL\r\n"
                         "  name=0/RP0/VM1 ip=10.0.2.1 state=OPERATIONAL\r\n"));
  datastructs::OsTypeInfo os;
  os.Platform = "corvel";
  datastructs::SysDBInfo info = GetDorimaneKelShowSdr(os);
  EXPECT_EQ(ListOf(info), Nodes{"0/2/VM1|10.0.2.18|"});
  EXPECT_EQ(MapOf(info), Nodes{"0/2/VM1|10.0.2.18|"});
}

}  // namespace
}  // namespace kellibrary
