/*
 * Helpers for end-to-end tests that run the agent binary as a child process on the simulated node
 * and then look at the files it leaves behind. Spawn starts programs through posix_spawn with
 * stdin from /dev/null and stdout and stderr truncated into files. Agent wraps one such child and
 * keeps its pid in pid_ until Stop, or a Wait that saw it end, reaps it. WaitFor is the one 100 ms
 * polling loop under Ready, WaitExit and LoggedLast. The fixture wipes the node and records the
 * journal length before each test; on failure it prints the agent's output, and it always kills
 * the agent.
 */
#include "tests/e2e/agent_on_node.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>

#include "kellibrary/facts/files.h"
#include "kellibrary/facts/patterns.h"
#include "kellibrary/facts/process_runner.h"
#include "kellibrary/facts/text.h"
#include "tests/simnode/on_node.h"

extern char** environ;

namespace agent_e2e {

namespace fs = std::filesystem;

std::string AgentPath() {
  const char* p = std::getenv("KEL_AGENT");
  // An unset variable gives an empty path, and AgentOnNode::SetUp fails the test on that before
  // any agent starts.
  return p ? p : "";
}

std::string RequestPath(const std::string& name) {
  // kRequestDir already ends in a slash, so "req.json" becomes ".../tqrs//req.json"; path lookup
  // reads the doubled slash as one.
  return std::string(kRequestDir) + "/" + name;
}

bool WaitFor(const std::function<bool()>& done, int seconds) {
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // One last check after the deadline, so a condition that turned true during the final sleep is
  // not lost; with seconds <= 0 the loop never runs and only this check decides.
  return done();
}

bool Exists(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling symlink still counts as present; on an
  // error the returned status reports not found.
  return fs::exists(fs::symlink_status(path, ec));
}

Texts Lines(const std::string& text) {
  Texts lines = kellibrary::SplitString(text, "\n");
  // Drops only one empty last element, the one a text ending in a newline leaves, so "a\nb\n"
  // gives two lines; earlier empty lines stay.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string ReadOr(const std::string& path) {
  std::string content;
  kellibrary::ReadFile(path, &content);
  return content;
}

Texts Matching(const std::string& dir, const std::string& pattern) {
  Texts names;
  Texts out;
  kellibrary::ListDir(dir, &names);
  for (const std::string& n : names) {
    // Names keep the order ListDir gave; the pattern is MatchString's first argument, the name its
    // second.
    if (kellibrary::MatchString(pattern, n)) out.push_back(n);
  }
  return out;
}

bool AnyMatches(const Texts& texts, const std::string& pattern) {
  for (const std::string& t : texts) {
    if (kellibrary::MatchString(pattern, t)) return true;
  }
  return false;
}

pid_t Spawn(const Texts& argv, const std::string& out, const std::string& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads /dev/null and never blocks on the test's stdin; fds 1 and 2 are truncated on
  // each spawn, so a restarted agent's output replaces the earlier run's.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // argv[0] must be a full path, because posix_spawn does not search PATH, and argv must not be
  // empty; the child inherits this process's environment through environ.
  if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(),
                  environ) != 0) {
    // posix_spawn reports errors by its return value; any nonzero becomes -1, so callers test pid
    // > 0.
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int WaitExit(pid_t pid, int seconds) {
  int status = 0;
  const bool ended =
      WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds);
  return ended ? status : -1;
}

// The node's pids start at 1; the single-instance guard only looks above
// 200.
void PidsPastTheGuardBound::SetUp() {
  // Spawns and at once reaps /bin/true up to 300 times, so that later pids lie above the guard's
  // bound; it stops early once this process's pid or a child's pid is above 400.
  for (int i = 0; i < 300 && getpid() < 400; ++i) {
    const pid_t pid = Spawn({"/bin/true"}, "/dev/null", "/dev/null");
    if (pid > 0) waitpid(pid, nullptr, 0);
    if (pid > 400) break;
  }
}

Agent::Agent(std::string name) : name_(std::move(name)) {}
// SIGKILL leaves no agent running after a test that never stopped it; Stop returns -1 at once when
// no child is tracked.
Agent::~Agent() { Stop(SIGKILL); }

bool Agent::Start(const Texts& args) {
  Texts argv = {AgentPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  // Each Start truncates this agent's .out and .err files.
  pid_ = Spawn(argv, Out(), Err());
  return pid_ > 0;
}

int Agent::Stop(int sig) {
  if (pid_ <= 0) return -1;
  kill(pid_, sig);
  // pid_ is cleared whether or not the child ended within 30 s, so a second Stop returns -1
  // without signalling.
  const int status = WaitExit(pid_, 30);
  pid_ = -1;
  return status;
}

int Agent::Wait(int seconds) {
  const int status = WaitExit(pid_, seconds);
  // On a timeout pid_ stays set, so Stop or the destructor can still kill the child.
  if (status != -1) pid_ = -1;
  return status;
}

// The output files are keyed only by name_, so two Agents with the same name write to the same
// files.
std::string Agent::Out() const { return "/tmp/agent-" + name_ + ".out"; }
std::string Agent::Err() const { return "/tmp/agent-" + name_ + ".err"; }
std::string Agent::Stdout() const { return ReadOr(Out()); }
std::string Agent::Stderr() const { return ReadOr(Err()); }

bool Agent::Ready() const {
  return WaitFor(
      [&] {
        // Re-reads the whole stdout file on each 100 ms poll, for up to 30 s, until the marker
        // text appears.
        return Stdout().find("waiting on callback from iNotify") !=
               std::string::npos;
      },
      30);
}

void WipeNode() {
  std::error_code ec;
  // Only the entries under /misc/disk1 are removed, not the folder itself; errors go into ec and
  // are ignored, so a missing path is no failure.
  for (const auto& entry : fs::directory_iterator("/misc/disk1", ec)) {
    fs::remove_all(entry.path(), ec);
  }
  for (const char* path : {kExecLog, kNodesOverride, kPidFile}) {
    fs::remove_all(path, ec);
  }
}

void Drop(const std::string& name, const std::string& json) {
  // The stage file lies outside the watched request folder, so the agent sees the request only
  // after the rename, with its whole content.
  const std::string stage = "/misc/disk1/.stage-" + name;
  // ASSERT_TRUE in a void helper returns from Drop only; the calling test goes on unless it checks
  // for a fatal failure.
  ASSERT_TRUE(kellibrary::WriteFile(stage, json, 0644));
  fs::create_directories(kRequestDir);
  ASSERT_TRUE(kellibrary::RenamePath(stage, RequestPath(name)));
}

bool Served(const std::string& name) { return !Exists(RequestPath(name)); }

Texts ExecLogIdentifiers() {
  Texts ids;
  for (const std::string& line : Lines(ReadOr(kExecLog))) {
    const Texts m =
        kellibrary::FindStringSubmatch("\"Identifier\":\"([^\"]*)\"", line);
    // A line without an Identifier field is kept as "?" plus the line, so the count still matches
    // the entries and such a line never equals a real identifier.
    ids.push_back(m.size() > 1 ? m[1] : "?" + line);
  }
  return ids;
}

bool LoggedLast(const std::string& id, int seconds) {
  return WaitFor(
      [&] {
        const Texts ids = ExecLogIdentifiers();
        // Only the last entry counts, so an earlier entry with the same id does not satisfy the
        // wait.
        return !ids.empty() && ids.back() == id;
      },
      seconds);
}

Texts TarMembers(const std::string& archive) {
  kellibrary::RunRequest request;
  // Names as stored, not escaped (a backslash would list doubled).
  request.argv = {"/bin/tar", "--quoting-style=literal", "-tzf", archive};
  kellibrary::RunResult r = kellibrary::RunCommand(request);
  // A failed tar is recorded as a non-fatal failure, and its output, perhaps empty, is still split
  // into lines.
  EXPECT_TRUE(r.ok()) << r.error;
  return Lines(r.out);
}

void AgentOnNode::SetUp() {
  ASSERT_TRUE(simnode::InsideNode());
  ASSERT_FALSE(AgentPath().empty()) << "KEL_AGENT names no agent";
  WipeNode();
  // mark_ is the journal length before the test, so the entries a test caused are those after it.
  mark_ = simnode::ReadJournal().size();
}

void AgentOnNode::TearDown() {
  // Output is printed before the kill, while the agent's files still hold the failing run's text.
  if (HasFailure()) {
    std::printf("agent stdout:\n%s\nagent stderr:\n%s\n",
                agent_.Stdout().c_str(), agent_.Stderr().c_str());
  }
  agent_.Stop(SIGKILL);
}

}  // namespace agent_e2e
