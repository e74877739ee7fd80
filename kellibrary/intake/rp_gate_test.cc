/*
 * Tests IsFirstActiveRP against canned inventories. A recording runner stands in for the node
 * tools: each test sets the output of the tool whose command line contains a key, then checks the
 * 0/1 answer for a given own address. The VQ cases use rows from Row and fed through
 * "platdb_dump". The admin cases feed "kel_nodes" lines and add or remove that tool's file. A
 * death test checks that a VQ inventory with no active route processor exits with status 1 and the
 * timestamped message.
 */
#include "kellibrary/intake/rp_gate.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

using testing::FakeRoot;
using testing::Printed;
using testing::ScopedAgentEnv;
using testing::ScopedRecordingRunner;

// One platform database row: "0/RP0/CPU0 RP (ACTIVE) NSHUT FINAL Band IP".
std::string Row(const std::string& name, const std::string& kind,
                const std::string& state, const std::string& ip) {
  // The state sits inside parentheses, so "INACTIVE" and "Active" rows are both built here and
  // both count as active, because the gate matches "active" without regard to case.
  return name + " " + kind + " (" + state + ") NSHUT FINAL Band " + ip + "\n";
}

// The node tools under a test root, answered by the recording runner.
class GateTest : public ::testing::Test {
 protected:
  // The agent environment is replaced by PATH alone and put back when env_ is destroyed.
  GateTest()
      : env_(std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}}) {
    root_.Write("/pkg/bin/platdb_dump", "");
    // Any command whose joined arguments contain "netns identify" prints vqnns.
    runner_->Answer("netns identify", Printed("vqnns\n"));
  }

  datastructs::OsTypeInfo Vq(const std::string& own_ip) {
    datastructs::OsTypeInfo os;
    os.HostType = "vq";
    os.Platform = "gorvit";
    os.Vf1_3073IP = own_ip;
    return os;
  }

  // Members are built in this order and destroyed in reverse, so the recording runner is the first
  // one taken down.
  FakeRoot root_;
  ScopedAgentEnv env_;
  ScopedRecordingRunner runner_;
};

TEST_F(GateTest, VqPlaneInventories) {
  struct Case {
    const char* name;
    std::string inventory;
    std::string own_ip;
    int want;
  };
  const std::string kTwoActive = Row("0/RP0/CPU0", "RP", "ACTIVE", "10.0.0.9") +
                                 Row("0/RP1/CPU0", "RP", "ACTIVE", "10.0.0.10");
  const Case cases[] = {
      {"text order puts 10.0.0.10 first", kTwoActive, "10.0.0.10", 0},
      {"so 10.0.0.9 is not first", kTwoActive, "10.0.0.9", 1},
      {"standby route processor waits",
       Row("0/RP0/CPU0", "RP", "ACTIVE", "192.0.2.11") +
           Row("0/RP1/CPU0", "RP", "STANDBY", "192.0.2.12"),
       "192.0.2.12", 1},
      {"the active one is first",
       Row("0/RP0/CPU0", "RP", "ACTIVE", "192.0.2.11") +
           Row("0/RP1/CPU0", "RP", "STANDBY", "192.0.2.12"),
       "192.0.2.11", 0},
      {"INACTIVE holds the letters active, so it counts",
       Row("0/RP0/CPU0", "RP", "INACTIVE", "10.0.0.1") +
           Row("0/RP1/CPU0", "RP", "Active", "10.0.0.2"),
       "10.0.0.1", 0},
      {"an active line card with a lower address is never collected",
       Row("0/LC0/CPU0", "LC", "ACTIVE", "10.0.0.1") +
           Row("0/RP0/CPU0", "RP", "ACTIVE", "10.0.0.5"),
       "10.0.0.5", 0},
      {"a CB node counts as a route processor",
       Row("0/CB0", "RP", "ACTIVE", "10.0.0.3") +
           Row("0/RP0/CPU0", "RP", "ACTIVE", "10.0.0.5"),
       "10.0.0.5", 1},
      {"a repeated name stands for its last entry",
       Row("0/RP0/CPU0", "RP", "ACTIVE", "10.0.0.1") +
           Row("0/RP0/CPU0", "RP", "STANDBY", "10.0.0.2") +
           Row("0/RP1/CPU0", "RP", "ACTIVE", "10.0.0.3"),
       "10.0.0.3", 0},
      {"the address must match exactly",
       Row("0/RP0/CPU0", "RP", "ACTIVE", "10.0.0.1"), "10.0.0.10", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Answer replaces the output kept under the same key, so each case sees only its own
    // inventory.
    runner_->Answer("platdb_dump", Printed(c.inventory));
    EXPECT_EQ(IsFirstActiveRP(Vq(c.own_ip)), c.want);
  }
}

// Shows the gate keeps no cached inventory: the same own address answers 1 and then 0 once the
// tool output changes.
TEST_F(GateTest, ReadsTheInventoryAfreshOnEveryCall) {
  runner_->Answer("platdb_dump",
                  Printed(Row("0/RP0/CPU0", "RP", "ACTIVE", "192.0.2.11") +
                          Row("0/RP1/CPU0", "RP", "STANDBY", "192.0.2.12")));
  EXPECT_EQ(IsFirstActiveRP(Vq("192.0.2.12")), 1);
  runner_->Answer("platdb_dump",
                  Printed(Row("0/RP0/CPU0", "RP", "DOWN", "192.0.2.11") +
                          Row("0/RP1/CPU0", "RP", "ACTIVE", "192.0.2.12")));
  EXPECT_EQ(IsFirstActiveRP(Vq("192.0.2.12")), 0);
}

using GateDeathTest = GateTest;

TEST_F(GateDeathTest, VqPlaneWithoutActiveRouteProcessorEndsTheProcess) {
  // The whole of stderr must be one line: a "YYYY/MM/DD HH:MM:SS" stamp and the message.
  const std::string kPattern =
      "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Error: expected "
      "more than 1 active node, found 0\n$";
  struct Case {
    const char* name;
    std::string inventory;
  };
  // With both inventories no route processor is active. The line card is active, but it is not a
  // route processor, so nothing is collected.
  const Case cases[] = {
      {"empty inventory", ""},
      {"only standby and line cards",
       Row("0/RP1/CPU0", "RP", "STANDBY", "10.0.0.2") +
           Row("0/LC0/CPU0", "LC", "ACTIVE", "10.0.0.3")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runner_->Answer("platdb_dump", Printed(c.inventory));
    EXPECT_EXIT(IsFirstActiveRP(Vq("10.0.0.2")), ::testing::ExitedWithCode(1),
                kPattern);
  }
}

TEST_F(GateTest, AdminPlaneComparesTheFirstRouteProcessorAsGateway) {
  struct Case {
    const char* name;
    bool tool_present;
    std::string out;
    std::string own_ip;
    int want;
  };
  const Case cases[] = {
      {"first route processor .14 compares as .1", true,
       " name=0/RP0/VM1 ip=192.168.0.14 state=OPERATIONAL\n", "192.168.0.1", 0},
      {"own address is not the gateway", true,
       " name=0/RP0/VM1 ip=192.168.0.14 state=OPERATIONAL\n", "192.168.0.14",
       1},
      {"only the first route processor decides", true,
       " name=0/RP0/VM1 ip=192.168.0.14 state=OPERATIONAL\n"
       " name=0/RP1/VM1 ip=192.168.1.14 state=OPERATIONAL\n",
       "192.168.1.1", 1},
      {"line cards before it are passed over", true,
       " name=0/LC0/VM1 ip=192.168.5.14 state=OPERATIONAL\n"
       " name=0/RP1/VM1 ip=192.168.1.14 state=OPERATIONAL\n",
       "192.168.1.1", 0},
      {"no route processor", true,
       " name=0/LC0/VM1 ip=192.168.5.14 state=OPERATIONAL\n", "192.168.5.1", 1},
      {"empty inventory waits, no exit", true, "", "192.168.0.1", 1},
      {"without the node tool every entry is passed over", false,
       " name=0/RP0/VM1 ip=192.168.0.14 state=OPERATIONAL\n", "192.168.0.1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing and then maybe writing leaves each case with the tool file present only when asked.
    // Removing a path that is already missing is not an error.
    root_.Remove("/opt/norla/dorimane/bin/kel_nodes");
    if (c.tool_present) root_.Write("/opt/norla/dorimane/bin/kel_nodes", "");
    runner_->Answer("kel_nodes", Printed(c.out));
    datastructs::OsTypeInfo os;
    // "dorimane" matches "(?i)dori", so this takes the admin path.
    os.HostType = "dorimane";
    os.Platform = "gorvit";
    os.Vf1_3073IP = c.own_ip;
    EXPECT_EQ(IsFirstActiveRP(os), c.want);
  }
}

TEST_F(GateTest, OtherPlanesAlwaysWaitWithoutAskingAnyTool) {
  runner_->Answer("platdb_dump",
                  Printed(Row("0/RP0/CPU0", "RP", "ACTIVE", "10.0.0.1")));
  for (const char* host_type : {"host", "", "ild", "unknown"}) {
    SCOPED_TRACE(host_type);
    // Clearing only the recorded requests keeps the platdb_dump answer. An empty Lines() then
    // proves these host types return 1 before any tool runs.
    runner_->Clear();
    datastructs::OsTypeInfo os;
    os.HostType = host_type;
    os.Vf1_3073IP = "10.0.0.1";
    EXPECT_EQ(IsFirstActiveRP(os), 1);
    EXPECT_EQ(runner_->Lines(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace kellibrary
