// Sends syslog messages for real on a simulated node and checks, through
// the journal, what each stand-in received: its arguments and the library
// path it saw. Run inside the sandbox, with the profile named in
// SIMNODE_PROFILE, e.g. for admin-rp0:
//
//   tests/simnode/simnode --profile admin-rp0
//       --setenv SIMNODE_PROFILE admin-rp0 -- build/tests/e2e/syslog_e2e_test
#include <unistd.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/facts/agent_env.h"
#include "kellibrary/facts/agentlog.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/netns.h"
#include "kellibrary/testing/testing.h"
#include "tests/simnode/on_node.h"

namespace {

using kellibrary::testing::Facts;
using simnode::JournalEntry;

constexpr char kCanary[] = "/tmp/canary";
constexpr char kMsg[] = "MSG";  // stands for the message in the calls below
constexpr char kPid[] = "PID";  // stands for the test's own pid

// One stand-in call and the "LD_LIBRARY_PATH" it should see: "BEFORE" for
// the value the test set before the message, "FIXED" for the fixed path.
struct Call {
  std::string tool;
  std::vector<std::string> args;
  std::string library_path;
  bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Call& c) {
  os << c.tool;
  for (const std::string& a : c.args) os << " [" << a << "]";
  return os << " LD_LIBRARY_PATH=" << c.library_path;
}

struct NodeCase {
  const char* profile;
  datastructs::OsTypeInfo os;  // the fields the syslog sender reads
  std::vector<Call> calls;     // for severity "warning"
};

// Outside the namespace on both VQ profiles: the test, then the prefixed
// logger line, run by the ip stand-in.
const std::vector<Call> kVqCalls = {
    {"/sbin/ip", {"netns", "identify", kPid}, "BEFORE"},
    {"/sbin/ip",
     {"netns", "exec", "vqnns", "/pkg/bin/logger", "-s", "warning", kMsg},
     "FIXED"},
    {"/pkg/bin/logger", {"-s", "warning", kMsg}, "FIXED"},
};

const NodeCase kNodes[] = {
    {"vq-rp0", Facts("vq", "gorvit", false), kVqCalls},
    {"thin-rp0", Facts("vq", "", true), kVqCalls},
    {"admin-rp0",
     Facts("dorimane", "corvel", false),
     {{"/sbin/invrf",
       {"0", "/opt/norla/dorimane/bin/dor_logger", "-s", "warning", kMsg},
       "FIXED"},
      {"/opt/norla/dorimane/bin/dor_logger",
       {"-s", "warning", kMsg},
       "FIXED"}}},
    {"host",
     Facts("host", "corvel", false),
     {{"/usr/bin/logger", {kMsg}, "FIXED"}}},
};

class SyslogOnNode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(simnode::PickProfile(kNodes, &node_));
    // Outside the sandbox /usr/bin/logger would send real syslog.
    ASSERT_TRUE(simnode::InsideNode());
    unlink(kCanary);
  }

  // Sends `msg` with LD_LIBRARY_PATH at "/x" before, and returns the calls
  // the stand-ins journalled for it.
  static std::vector<Call> Send(const datastructs::OsTypeInfo& os,
                                const std::string& msg,
                                const std::string& severity) {
    kellibrary::SetAgentEnv("LD_LIBRARY_PATH", "/x");
    const size_t before = simnode::ReadJournal().size();
    kellibrary::CreateSyslog(os, msg, severity);
    std::string err;
    const std::vector<JournalEntry> entries =
        simnode::JournalSince(before, &err);
    EXPECT_EQ(err, "");
    std::vector<Call> calls;
    for (const JournalEntry& e : entries) {
      auto it = e.env.find("LD_LIBRARY_PATH");
      calls.push_back(
          {e.tool, e.args, it == e.env.end() ? "(unset)" : it->second});
    }
    return calls;
  }

  // The expected calls with the placeholders filled in.
  std::vector<Call> Want(const std::string& msg,
                         const std::string& severity) const {
    std::vector<Call> want = node_->calls;
    for (Call& c : want) {
      for (std::string& a : c.args) {
        if (a == kMsg) {
          a = msg;
        } else if (a == kPid) {
          a = std::to_string(getpid());
        } else if (a == "warning") {
          a = severity;
        }
      }
      c.library_path =
          c.library_path == "BEFORE" ? "/x" : kellibrary::kFixedLibraryPath;
    }
    return want;
  }

  const NodeCase* node_ = nullptr;
};

TEST_F(SyslogOnNode, MessageArrivesAsOneArgument) {
  const std::string msg = "KEL archive harddisk:/KEL-x.tgz done";
  EXPECT_EQ(Send(node_->os, msg, "warning"), Want(msg, "warning"));
  // Every later child gets exactly the fixed path, on every plane.
  EXPECT_EQ(kellibrary::GetAgentEnv("LD_LIBRARY_PATH"),
            kellibrary::kFixedLibraryPath);
}

TEST_F(SyslogOnNode, SeverityOutsideTheListIsSentAsInfo) {
  if (node_->calls.size() == 1) GTEST_SKIP() << "no severity on this plane";
  EXPECT_EQ(Send(node_->os, "m", "WARNING"), Want("m", "info"));
}

TEST_F(SyslogOnNode, HostileMessageRunsNothing) {
  const std::string messages[] = {
      "",
      "say \"hi\"",
      "$(touch /tmp/canary)",
      "`touch /tmp/canary`",
      "a\\\"; touch /tmp/canary; echo \\",
      "\"; touch /tmp/canary; \"",
      "C:\\dir\\ $HOME ${PATH} 'q' !! *",
      "line one\nline two",
  };
  for (const std::string& msg : messages) {
    SCOPED_TRACE(msg);
    EXPECT_EQ(Send(node_->os, msg, "warning"), Want(msg, "warning"));
    EXPECT_FALSE(kellibrary::PathExists(kCanary)) << "the message ran";
    unlink(kCanary);
  }
}

}  // namespace
