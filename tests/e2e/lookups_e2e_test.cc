// Runs the slot, job and core-file look-ups and the AAA rights check for
// real on a simulated node: the real runner, bash, the namespace prefix and
// the stand-ins of the slot, job and user task tools. Checks the results
// against the profile's answers and, through the journal, what each tool
// was given and the environment it saw. Run inside the sandbox, with the
// profile named in SIMNODE_PROFILE:
//
//   tests/simnode/simnode --profile drimo-rp0
//       --setenv SIMNODE_PROFILE drimo-rp0 -- build/tests/e2e/lookups_e2e_test
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/exec/aaa_rights.h"
#include "kellibrary/exec/lookups.h"
#include "kellibrary/facts/agent_env.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/netns.h"
#include "kellibrary/facts/process_runner.h"
#include "kellibrary/facts/sysfacts.h"
#include "tests/simnode/on_node.h"

namespace {

using simnode::Call;
using simnode::Calls;
using simnode::JournalEntry;
using simnode::JournalSince;
using simnode::WithNamespaceRuns;
using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;

constexpr char kSlotTool[] = "/pkg/bin/slot_xlate";
constexpr char kJobTool[] = "/pkg/sbin/jobinfo_dump";
constexpr char kUserTaskTool[] = "/pkg/bin/usertask_dump";
constexpr char kToolPath[] =
    "/pkg/sbin/:/pkg/bin/:/bin/:/sbin:/usr/bin:/usr/sbin:/usr/local/bin/";
const std::string kRightsLibraryPath =
    std::string(kellibrary::kFixedLibraryPath) +
    ":/pkg/thirdparty_lib/lib64:/pkg/thirdparty_lib/lib:"
    "/pkg/thirdparty_lib/usr/lib64";

struct Lookup {
  const char* process;
  const char* node;
  Args slot_args;  // what the slot tool receives
  Args job_args;   // what the job tool receives
  datastructs::VqProc want;
};

struct NodeCase {
  const char* profile;
  bool prefixed;  // tools run behind "/sbin/ip netns exec vqnns "
  std::vector<Lookup> lookups;
  Lines cores;  // GetLocalCoreFiles after the test's own files are written
  std::map<std::string, bool> admins;  // IsAAAUser per user
  std::string pidjid_4711;             // "pidjid_xlate p2j 4711" prints
};

const datastructs::VqProc kNoProc;

const NodeCase kNodes[] = {
    // drimo: information tools take no prefix; the cores are on the ECU
    // volume, whatever /misc/disk1 holds.
    {"drimo-rp0",
     false,
     {{"ifmgr",
       "0_RP0_CPU0",
       {"-i", "node0_RP0_CPU0"},
       {"-o", "-p", "ifmgr", "-n", "16"},
       {"312", "4711", "/pkg/bin/ifmgr", "Tue Jan  2 15:04:05 2024", "Run"}},
      {"ifmgr",
       "node0_RP1_CPU0",
       {"-i", "node0_RP1_CPU0"},
       {"-o", "-p", "ifmgr", "-n", "17"},
       {"312", "3907", "/pkg/bin/ifmgr", "Tue Jan  2 15:03:58 2024", "Run"}},
      {"bfd",
       "0/RP0/CPU0",
       {"-i", "node0_RP0_CPU0"},
       {"-o", "-p", "bfd", "-n", "16"},
       {"287", "2231", "/pkg/bin/bfd", "Tue Jan  2 15:03:41 2024", "Sleeping"}},
      {"nosuch",
       "0_RP0_CPU0",
       {"-i", "node0_RP0_CPU0"},
       {"-o", "-p", "nosuch", "-n", "16"},
       kNoProc},
      // An unknown node gives no slot id: the job line ends in "-n ".
      {"ifmgr",
       "Node0_RP0_CPU0",
       {"-i", "nodeNode0_RP0_CPU0"},
       {"-o", "-p", "ifmgr", "-n"},
       kNoProc}},
     {"/mnt/ecu/vdd/core.bfd.2231.20240102-150405.gz",
      "/mnt/ecu/vdd/core.ifmgr.4711.20240102-150611.gz",
      "/mnt/ecu/vdd/ifmgr.4711.core.txt"},
     {{"root", true}, {"lab-admin", true}, {"operator", false}},
     "312\n"},
    // gorvit, outside the namespace: every tool behind the prefix. The
    // profile knows no slot, process or admin.
    {"vq-rp0",
     true,
     {{"ifmgr",
       "0_RP0_CPU0",
       {"-i", "node0_RP0_CPU0"},
       {"-o", "-p", "ifmgr", "-n"},
       kNoProc}},
     {"/misc/disk1/core.lookup.1.gz", "/misc/disk1/core_gz",
      "/misc/disk1/score.txt"},
     {{"root", false}},
     ""},
};

std::string Str(const datastructs::VqProc& p) {
  return "Jid=" + p.Jid + "|Pid=" + p.Pid + "|ExecPath=" + p.ExecPath +
         "|LastStarted=" + p.LastStarted + "|State=" + p.State;
}

class LookupsOnNode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(simnode::PickProfile(kNodes, &node_));
    ASSERT_TRUE(simnode::InsideNode());
    // Every test starts from the sandbox's own environment, as the agent
    // does; the rights check changes it for good.
    path_ = simnode::ResetAgentEnvFromSandbox()["PATH"];
  }

  // The tool's call, behind the prefix where the node needs one.
  std::vector<Call> Behind(const std::string& tool, const Args& args) const {
    if (node_->prefixed) return simnode::Behind(tool, args);
    return {{tool, args}};
  }

  const NodeCase* node_ = nullptr;
  std::string path_;
};

TEST_F(LookupsOnNode, ProcessAndSlotLookups) {
  for (const Lookup& l : node_->lookups) {
    SCOPED_TRACE(std::string(l.process) + " on " + l.node);
    const size_t before = simnode::ReadJournal().size();
    EXPECT_EQ(Str(kellibrary::GetVqPidInfo(l.process, l.node)), Str(l.want));

    const std::vector<JournalEntry> entries =
        WithNamespaceRuns(JournalSince(before), {kSlotTool, kJobTool});
    std::vector<Call> want = Behind(kSlotTool, l.slot_args);
    for (const Call& c : Behind(kJobTool, l.job_args)) want.push_back(c);
    EXPECT_EQ(Calls(entries), want);
    // Outside the rights check the agent's own environment reaches them:
    // no library path (not the thin variant) and no user.
    for (const JournalEntry& e : entries) {
      EXPECT_EQ(e.env, (std::map<std::string, std::string>{{"PATH", path_}}))
          << e.tool;
    }
  }
}

// Request text in the node and process names reaches the tools as one
// argument each and runs nothing.
TEST_F(LookupsOnNode, RequestTextRunsNothing) {
  const std::string slot_canary = "/tmp/kel_lookup_canary_slot";
  const std::string job_canary = "/tmp/kel_lookup_canary_job";
  kellibrary::SetAgentEnv("KEL_CANARY", slot_canary);
  const std::string node = "$(touch ${KEL_CANARY});touch ${KEL_CANARY}";
  const std::string process = "x;touch " + job_canary + " `touch " +
                              job_canary + "` $(touch " + job_canary + ")";

  const size_t before = simnode::ReadJournal().size();
  EXPECT_EQ(Str(kellibrary::GetVqPidInfo(process, node)), Str(kNoProc));
  EXPECT_FALSE(kellibrary::PathExists(slot_canary));
  EXPECT_FALSE(kellibrary::PathExists(job_canary));

  std::vector<Call> want = Behind(kSlotTool, {"-i", "node" + node});
  for (const Call& c : Behind(kJobTool, {"-o", "-p", process, "-n"})) {
    want.push_back(c);
  }
  EXPECT_EQ(
      Calls(WithNamespaceRuns(JournalSince(before), {kSlotTool, kJobTool})),
      want);
}

TEST_F(LookupsOnNode, CoreFiles) {
  // The node's own disk holds core files too; they count only where the
  // node keeps its cores there.
  for (const char* name : {"core.lookup.1.gz", "score.txt", "notes.log"}) {
    ASSERT_TRUE(
        kellibrary::WriteFile(std::string("/misc/disk1/") + name, "x\n", 0644));
  }
  ASSERT_TRUE(kellibrary::MkdirAll("/misc/disk1/core_gz", 0755));
  EXPECT_EQ(kellibrary::GetLocalCoreFiles(), node_->cores);
}

TEST_F(LookupsOnNode, RightsCheck) {
  const datastructs::OsTypeInfo os = kellibrary::GetOsType();
  for (const auto& [user, admin] : node_->admins) {
    SCOPED_TRACE(user);
    const size_t before = simnode::ReadJournal().size();
    EXPECT_EQ(kellibrary::IsAAAUser(os, user), admin);

    const std::vector<JournalEntry> entries =
        WithNamespaceRuns(JournalSince(before), {kUserTaskTool});
    EXPECT_EQ(Calls(entries), Behind(kUserTaskTool, {"a"}));
    const std::map<std::string, std::string> env = {
        {"AAA_USER", user},
        {"aaa_user", user},
        {"PATH", kToolPath},
        {"LD_LIBRARY_PATH", kRightsLibraryPath}};
    for (const JournalEntry& e : entries) EXPECT_EQ(e.env, env) << e.tool;
  }
}

// The pid-to-jid tool answers the line the pid and jid step builds.
TEST_F(LookupsOnNode, PidToJidTool) {
  EXPECT_EQ(kellibrary::RunBash("/pkg/bin/pidjid_xlate p2j 4711").out,
            node_->pidjid_4711);
}

}  // namespace
