// The real kel_cli_agent daemon inside the simulated node, for tests that
// drop requests into its folder and look at what it leaves: start and stop
// the agent, drop a request, wait for the execution log, read the request
// log, the journal and the folders.
//
// The agent binary is named by the environment variable KEL_AGENT.
#ifndef KEL_TESTS_E2E_AGENT_ON_NODE_H_
#define KEL_TESTS_E2E_AGENT_ON_NODE_H_

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace agent_e2e {

using Texts = std::vector<std::string>;

inline constexpr char kRequestDir[] = "/misc/disk1/norla_support/tqrs/";
inline constexpr char kLogDir[] = "/misc/disk1/norla_support/";
inline constexpr char kRequestLog[] = "/misc/disk1/norla_support//tqrs.log";
inline constexpr char kExecLog[] = "/var/log/kel-tqrs-execution.log";
inline constexpr char kNodesOverride[] = "/tmp/simnode-nodes";
inline constexpr char kPidFile[] = "/var/run/kel_cli_agent.pid";

// The agent binary (KEL_AGENT), empty if unset.
std::string AgentPath();
std::string RequestPath(const std::string& name);

// Polls `done` every 100 ms for up to `seconds`.
bool WaitFor(const std::function<bool()>& done, int seconds);

bool Exists(const std::string& path);
Texts Lines(const std::string& text);
// The file's content, empty if it cannot be read.
std::string ReadOr(const std::string& path);
// The entries of `dir` whose names match `pattern`, in name order.
Texts Matching(const std::string& dir, const std::string& pattern);
bool AnyMatches(const Texts& texts, const std::string& pattern);

// Starts a program directly (no shell whose command line would name the
// agent), its output in files; -1 if it could not.
pid_t Spawn(const Texts& argv, const std::string& out, const std::string& err);
// Waits up to `seconds` for `pid` to end; its status (-1 if it did not).
int WaitExit(pid_t pid, int seconds);

// One running agent; killed when it goes out of scope.
class Agent {
 public:
  explicit Agent(std::string name);
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  bool Start(const Texts& args = {"-debug"});
  // Ends it with `sig`; its wait status.
  int Stop(int sig = SIGTERM);
  // Waits up to `seconds` for it to end by itself; its status or -1.
  int Wait(int seconds);
  pid_t pid() const { return pid_; }
  std::string Out() const;
  std::string Err() const;
  std::string Stdout() const;
  std::string Stderr() const;
  // The first pass is over: the agent now waits for the folder watch.
  bool Ready() const;

 private:
  std::string name_;
  pid_t pid_ = -1;
};

// A node wiped clean of what an earlier scenario left.
void WipeNode();

// Writes the request beside the folder and moves it in, complete.
void Drop(const std::string& name, const std::string& json);
// The request file is gone from the folder.
bool Served(const std::string& name);

// The identifiers of the execution log's entries, in order.
Texts ExecLogIdentifiers();
// Waits up to `seconds` for the execution log's last entry to name `id`.
// A request file is gone once the archive step has packed and deleted it,
// which is before its log entry is written: wait for the entry itself.
bool LoggedLast(const std::string& id, int seconds);
// The members of a gzipped tar archive.
Texts TarMembers(const std::string& archive);

// The agents of these tests must be started past the pid bound of the
// single-instance guard; a test binary adds this environment once.
class PidsPastTheGuardBound : public ::testing::Environment {
 public:
  void SetUp() override;
};

// A wiped node, the journal's mark, and one agent killed at the end (its
// output printed if the test failed).
class AgentOnNode : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  Agent agent_{"main"};
  size_t mark_ = 0;
};

}  // namespace agent_e2e

#endif  // KEL_TESTS_E2E_AGENT_ON_NODE_H_
