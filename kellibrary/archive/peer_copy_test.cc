#include "kellibrary/archive/peer_copy.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

using ::kellibrary::testing::Exited;
using ::kellibrary::testing::Facts;
using ::kellibrary::testing::FakeRoot;
using ::kellibrary::testing::Printed;
using ::kellibrary::testing::ScopedRecordingRunner;

// The two blanks before /usr/bin/scp match the code joining the namespace prefix to "
// /usr/bin/scp"; the trailing blank comes before the first quoted file.
constexpr char kHead[] =
    "/sbin/ip netns exec vqnns  /usr/bin/scp -p -q -o "
    "UserKnownHostsFile=/dev/null -o StrictHostKeyChecking=no ";
constexpr char kAgentLog[] = "/misc/disk1/norla_support/kel-tqrs.log";

// One inventory row: the node name first, its type, its state in parentheses and the address last.
std::string Row(const std::string& name, const std::string& kind,
                const std::string& state, const std::string& addr) {
  return name + "      " + kind + "    (" + state +
         ")       NSHUT   FINAL  Band  " + addr + "\n";
}

class PeerCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.Write("/pkg/bin/platdb_dump", "");
    root_.Mkdir("/misc/disk1/norla_support");
    root_.Write("/var/log/a.log", "a");
    // The quote, "$" and parentheses check that DoubleQuoted escapes them, so the shell neither
    // splits the name nor runs "$(x)".
    root_.Write("/var/log/b \"$(x)\".log", "b");
    os_ = Facts("vq", "gorvit");
    os_.Vf1_3073IP = "192.0.2.11";
    runner_->Answer("netns identify", Printed(""));
  }
  void Inventory(const std::string& rows) {
    runner_->Answer(
        "platdb_dump -v",
        Printed("Node Type State Config Phase Band Address\n" + rows));
  }
  std::vector<std::string> Copies() {
    std::vector<std::string> out;
    for (const auto& line : runner_->Lines()) {
      if (line.rfind(kHead, 0) == 0) out.push_back(line);
    }
    return out;
  }
  std::string AgentLog() {
    std::string s;
    ReadFile(kAgentLog, &s);
    return s;
  }
  FakeRoot root_;
  ScopedRecordingRunner runner_;
  datastructs::OsTypeInfo os_;
};

TEST_F(PeerCopyTest, EveryOtherRouteProcessorGetsEachExistingFile) {
  Inventory(Row("0/RP0/CPU0", "RP", "ACTIVE", "192.0.2.11") +
            Row("0/RP1/CPU0", "RP", "STANDBY", "192.0.2.12") +
            Row("0/LC0/CPU0", "LC", "IOS-XR-RUN", "192.0.2.21") +
            Row("1/RP0/CPU0", "RP", "ACTIVE", "192.0.2.13"));
  EXPECT_TRUE(ScpFilesToRemoteRps(
      {"/var/log/a.log", "/var/log/missing.log", "/var/log/b \"$(x)\".log"},
      os_));
  const std::string b = R"("/var/log/b \"\$(x)\".log")";
  EXPECT_EQ(Copies(),
            (std::vector<std::string>{
                kHead + std::string(
                            "\"/var/log/a.log\" 192.0.2.12:\"/var/log/a.log\""),
                kHead + b + " 192.0.2.12:" + b,
                kHead + std::string(
                            "\"/var/log/a.log\" 192.0.2.13:\"/var/log/a.log\""),
                kHead + b + " 192.0.2.13:" + b,
            }));
  // Only requests whose third argument holds scp are copies; the namespace and inventory queries
  // carry no such limit.
  for (const auto& r : runner_->Requests()) {
    if (r.argv.size() == 3 && r.argv[2].find("scp") != std::string::npos) {
      EXPECT_EQ(r.timeout_seconds, 60);
    }
  }
}

TEST_F(PeerCopyTest, NameOnTwoLinesIsCopiedTwiceToItsLaterAddress) {
  Inventory(Row("0/RP1/CPU0", "RP", "STANDBY", "192.0.2.12") +
            Row("0/RP1/CPU0", "RP", "STANDBY", "192.0.2.14"));
  // NodeList yields the name twice, but NodeMap holds one address per name, here the later one, so
  // the same copy runs twice.
  EXPECT_TRUE(ScpFilesToRemoteRps({"/var/log/a.log"}, os_));
  const std::string copy =
      kHead + std::string("\"/var/log/a.log\" 192.0.2.14:\"/var/log/a.log\"");
  EXPECT_EQ(Copies(), (std::vector<std::string>{copy, copy}));
}

TEST_F(PeerCopyTest, FailedPeerIsReportedAndTheOthersStillCopied) {
  Inventory(Row("0/RP1/CPU0", "RP", "STANDBY", "192.0.2.12") +
            Row("1/RP0/CPU0", "RP", "ACTIVE", "192.0.2.13"));
  runner_->Answer("192.0.2.12:", Exited(1));
  EXPECT_FALSE(ScpFilesToRemoteRps({"/var/log/a.log"}, os_));
  EXPECT_EQ(Copies().size(), 2u);
  const std::string msg =
      "KEL: Unable to copy file to 0/RP1/CPU0: exit status 1\nCommand: '" +
      std::string(kHead) +
      "\"/var/log/a.log\" 192.0.2.12:\"/var/log/a.log\"'\n";
  EXPECT_NE(AgentLog().find(msg), std::string::npos) << AgentLog();
  int syslogs = 0;
  // The failed copy must reach syslog through the logger exactly once.
  for (const auto& line : runner_->Lines()) {
    syslogs +=
        line.find("/pkg/bin/logger") != std::string::npos &&
        line.find("Unable to copy file to 0/RP1/CPU0") != std::string::npos;
  }
  EXPECT_EQ(syslogs, 1);
}

TEST_F(PeerCopyTest, NobodyToCopyTo) {
  struct Case {
    const char* name;
    std::string rows;
    std::string own;
    std::string logged;
  } cases[] = {
      {"empty inventory", "", "192.0.2.11", ""},
      {"only the own node and a line card",
       Row("0/RP0/CPU0", "RP", "ACTIVE", "192.0.2.11") +
           Row("0/LC0/CPU0", "LC", "IOS-XR-RUN", "192.0.2.21"),
       "192.0.2.11", ""},
      {"own address unknown", Row("0/RP1/CPU0", "RP", "STANDBY", "192.0.2.12"),
       "", "own control-plane address unknown"},
  };
  for (const Case& c : cases) {
    // Clearing the recorded lines and removing the agent log keeps one case's output from
    // satisfying the next case's checks.
    runner_->Clear();
    root_.Remove(kAgentLog);
    Inventory(c.rows);
    os_.Vf1_3073IP = c.own;
    // An empty list of peers, or an unknown own address, copies nothing and still counts as
    // success.
    EXPECT_TRUE(ScpFilesToRemoteRps({"/var/log/a.log"}, os_)) << c.name;
    EXPECT_TRUE(Copies().empty()) << c.name;
    if (!c.logged.empty()) {
      EXPECT_NE(AgentLog().find(c.logged), std::string::npos) << c.name;
    }
  }
}

}  // namespace
}  // namespace kellibrary
