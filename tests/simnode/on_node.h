// What the tests that run inside the simulated node share: the check that
// they do, the expectations of the profile they run on, the environment the
// agent starts from, and the journal read as calls.
//
//   void SetUp() override {
//     ASSERT_TRUE(simnode::InsideNode());
//     ASSERT_TRUE(simnode::PickProfile(kNodes, &node_));
//     simnode::ResetAgentEnvFromSandbox({"LD_LIBRARY_PATH"});
//     mark_ = simnode::ReadJournal().size();
//   }
//   ...
//   EXPECT_EQ(simnode::Calls(simnode::JournalSince(mark_)),
//             simnode::Behind("/pkg/bin/platdb_dump", {"-v"}));
#ifndef TESTS_SIMNODE_ON_NODE_H_
#define TESTS_SIMNODE_ON_NODE_H_

#include <cstddef>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/simnode/journal.h"

namespace simnode {

// Succeeds inside the simulated node, where the journal the stand-ins
// append to is there; outside, a tool such as /usr/bin/logger is the
// host's own.
::testing::AssertionResult InsideNode();

// The profile named by SIMNODE_PROFILE (simnode --setenv SIMNODE_PROFILE).
::testing::AssertionResult ProfileName(std::string* name);

// Points *row at the row of `rows` whose `profile` field is the profile
// SIMNODE_PROFILE names; fails when it is unset or no row names it.
//
//   const NodeCase kNodes[] = {{"vq-rp0", ...}, {"host", ...}};
//   ASSERT_TRUE(simnode::PickProfile(kNodes, &node_));
template <typename Row, size_t N>
::testing::AssertionResult PickProfile(const Row (&rows)[N], const Row** row) {
  std::string name;
  ::testing::AssertionResult named = ProfileName(&name);
  if (!named) return named;
  for (const Row& r : rows) {
    if (name == r.profile) {
      *row = &r;
      return ::testing::AssertionSuccess();
    }
  }
  return ::testing::AssertionFailure()
         << "no expectations for profile " << name;
}

// Replaces the agent environment by the one the sandbox gave this process,
// as the agent starts, less the variables in `without`; returns it.
std::map<std::string, std::string> ResetAgentEnvFromSandbox(
    const std::set<std::string>& without = {});

// A stand-in's call without the environment it saw.
struct Call {
  std::string tool;
  std::vector<std::string> args;
  bool operator==(const Call&) const = default;
};

// "/sbin/ip [netns] [identify] [4711]"
std::ostream& operator<<(std::ostream& os, const Call& c);

// The journal's entries from the `from`-th on. *err, when given, tells a
// line that does not decode or a journal shorter than `from` ("" if none).
std::vector<JournalEntry> JournalSince(size_t from, std::string* err = nullptr);

// The entries whose tool is `tool`.
std::vector<JournalEntry> OfTool(const std::vector<JournalEntry>& entries,
                                 const std::string& tool);

// The entries of `tools`, and the namespace runs that started them:
// "/sbin/ip netns exec vqnns TOOL ...", with TOOL named by its path or, as
// a line that leaves it to PATH does, by its file name.
std::vector<JournalEntry> WithNamespaceRuns(
    const std::vector<JournalEntry>& entries,
    const std::set<std::string>& tools);

std::vector<Call> Calls(const std::vector<JournalEntry>& entries);

// The calls that running `tool` behind the namespace prefix leaves: the ip
// stand-in's, which names the tool `as_named` (its path when empty), then
// the tool's own.
std::vector<Call> Behind(const std::string& tool,
                         const std::vector<std::string>& args,
                         const std::string& as_named = "");

// `calls` with every argument "PID" replaced by this process's pid.
std::vector<Call> WithPid(std::vector<Call> calls);

// The file's content, or "(unreadable PATH)", so that a missing file never
// passes for an empty one.
std::string ReadText(const std::string& path);

}  // namespace simnode

#endif  // TESTS_SIMNODE_ON_NODE_H_
