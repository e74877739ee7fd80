// Runs GetOsType and GetVersionContent for real on a simulated node and
// checks the whole record and every stand-in call they made. Run inside the
// sandbox, with the profile named in SIMNODE_PROFILE:
//
//   tests/simnode/simnode --profile admin-rp0
//       --setenv SIMNODE_PROFILE admin-rp0 -- build/tests/e2e/sysfacts_e2e_test
#include <cstddef>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/facts/agent_env.h"
#include "kellibrary/facts/buildinfo.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/netns.h"
#include "kellibrary/facts/sysfacts.h"
#include "kellibrary/testing/testing.h"
#include "tests/simnode/on_node.h"

namespace {

using kellibrary::testing::Dump;
using simnode::Call;
using simnode::JournalEntry;
using simnode::JournalSince;

struct NodeCase {
  const char* profile;
  datastructs::OsTypeInfo want;
  std::vector<Call> calls;    // "PID" stands for the test's own pid
  std::string version_file;   // the file /bin/cat shows
  std::string version_token;  // what follows the file's content
};

datastructs::OsTypeInfo Record(const char* platform, const char* platformType,
                               const char* boardType, const char* simulator,
                               const char* address, const char* hostType,
                               const char* ws, const char* qbn,
                               const char* hostname, const char* buildHost,
                               const char* buildDate, const char* jobId,
                               const char* logDir, const char* isVvq,
                               bool thin) {
  datastructs::OsTypeInfo o;
  o.Platform = platform;
  o.PlatformType = platformType;
  o.BoardType = boardType;
  o.Simulator = simulator;
  o.Vf1_3073IP = address;
  o.HostType = hostType;
  o.WS = ws;
  o.QBN = qbn;
  o.Hostname = hostname;
  o.BuildHost = buildHost;
  o.BuildDate = buildDate;
  o.QoretJobID = jobId;
  o.PVULogDir = logDir;
  o.IsVvq = isVvq;
  o.IsThinVq = thin;
  return o;
}

const NodeCase kNodes[] = {
    {"vq-rp0",
     Record("gorvit", "fixed", "RP", "no", "192.0.2.11", "vq",
            "/ws/kelbuild/vq-7.11.1", "41877", "RP-vq-node0_RP0_CPU0",
            "bld-vq-07", "Mon Jan  8 10:15:02 UTC 2024", "918273",
            "/misc/disk1/pvu_logs", "no", false),
     {{"/pkg/bin/hostname", {"-n"}}, {"/sbin/ifconfig", {"eth-vf1"}}},
     "/etc/show_version.txt",
     "platform=gorvit"},
    {"admin-rp0",
     Record("corvel", "fixed", "RP", "no", "192.0.2.51", "dorimane",
            "/ws/kelbuild/dorimane-7.11.1", "41870", "sysadmin-vm_0_RP0",
            "bld-dor-03", "Sun Jan  7 22:01:44 UTC 2024", "918273",
            "/misc/disk1/pvu_logs", "no", false),
     {{"/pkg/bin/uname", {"-n"}},
      {"/sbin/invrf", {"0", "/sbin/ifconfig", "eth-vf1.3073"}},
      {"/sbin/ifconfig", {"eth-vf1.3073"}}},
     "/etc/build-info.txt",
     "platform=corvel"},
    {"host",
     Record("corvel", "BOOT_IMAGE=/boot/host", "RP", "no", "", "host",
            "/ws/kelbuild/host-7.11.1", "41860", "RP-host-chassis0_RP0",
            "bld-host-01", "Sat Jan  6 08:00:00 UTC 2024", "", "", "no", false),
     {{"/pkg/bin/uname", {"-n"}}, {"/sbin/ifconfig", {"eth-vf1.3073"}}},
     "/etc/build-info.txt",
     "platform=corvel"},
    {"thin-rp0",
     Record("wyd", "", "RP", "yes", "192.0.2.41", "vq",
            "/ws/kelbuild/vq-7.11.1", "41877", "RP-vq-node0_RP0_CPU0",
            "bld-vq-07", "Mon Jan  8 10:15:02 UTC 2024", "5513",
            "/misc/disk1/pvu_thin", "yes", true),
     {{"/pkg/bin/hostname", {"-n"}},
      {"/sbin/ip", {"netns", "identify", "PID"}},
      {"/sbin/ip",
       {"netns", "exec", "vqnns", "/sbin/ifconfig", "eth-vf1.3074"}},
      {"/sbin/ifconfig", {"eth-vf1.3074"}}},
     "/etc/build-info.txt",
     // No "platform=" word: the whole command line stands in.
     "BOOT_IMAGE=/boot/thinvq vmtype=vq-vm console=ttyS0 quiet\n"},
};

class SysFactsOnNode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(simnode::PickProfile(kNodes, &node_));
    ASSERT_TRUE(simnode::InsideNode());
    // Each test starts as the agent does, with no library path of its own.
    simnode::ResetAgentEnvFromSandbox({"LD_LIBRARY_PATH"});
  }

  const NodeCase* node_ = nullptr;
};

TEST_F(SysFactsOnNode, GetOsTypeReadsTheWholeRecord) {
  const size_t before = simnode::ReadJournal().size();

  EXPECT_EQ(Dump(kellibrary::GetOsType()), Dump(node_->want));

  // Exactly the tools the facts need, in order: nothing more is started.
  std::vector<JournalEntry> entries = JournalSince(before);
  EXPECT_EQ(simnode::Calls(entries), simnode::WithPid(node_->calls));

  // The interface query runs with the library path the thin variant needs;
  // elsewhere the agent leaves "LD_LIBRARY_PATH" alone.
  ASSERT_FALSE(entries.empty());
  const JournalEntry& query = entries.back();
  auto it = query.env.find("LD_LIBRARY_PATH");
  const bool set = it != query.env.end();
  if (node_->want.IsThinVq) {
    ASSERT_TRUE(set) << "the interface query saw no LD_LIBRARY_PATH";
    EXPECT_EQ(it->second, kellibrary::kFixedLibraryPath);
  } else {
    EXPECT_FALSE(set) << "LD_LIBRARY_PATH=" << it->second;
  }
}

TEST_F(SysFactsOnNode, EveryGatheringAsksAgain) {
  // Nothing is cached: a second gathering starts the same tools again, and
  // on the thin variant puts the library path in front once more.
  const size_t before = simnode::ReadJournal().size();
  kellibrary::GetOsType();
  const size_t once = simnode::ReadJournal().size() - before;
  EXPECT_EQ(Dump(kellibrary::GetOsType()), Dump(node_->want));
  EXPECT_EQ(simnode::ReadJournal().size() - before, 2 * once);

  bool set = false;
  const std::string path = kellibrary::GetAgentEnv("LD_LIBRARY_PATH", &set);
  const std::string fixed = kellibrary::kFixedLibraryPath;
  if (node_->want.IsThinVq) {
    EXPECT_EQ(path, fixed + ":" + fixed);
  } else {
    EXPECT_FALSE(set) << path;
  }
}

TEST_F(SysFactsOnNode, VersionContent) {
  std::string content;
  ASSERT_TRUE(kellibrary::ReadFile(node_->version_file, &content));
  const size_t before = simnode::ReadJournal().size();
  EXPECT_EQ(kellibrary::GetVersionContent(),
            content + node_->version_token + "\n");
  // "/bin/cat" is the host's, not a stand-in: nothing journaled.
  EXPECT_TRUE(JournalSince(before).empty());
}

}  // namespace
