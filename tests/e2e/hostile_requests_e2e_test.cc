// Request files an operator should never drop, served by the real
// kel_cli_agent daemon in the simulated node, one test over each set of the
// request corpus (tests/e2e/corpus): hostile text in every field, paths
// that try to leave the agent's folders, and malformed bytes.
//
//   tests/simnode/simnode --setenv KEL_AGENT build/agent/kel_cli_agent
//       -- build/tests/e2e/hostile_requests_e2e_test
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/patterns.h"
#include "kellibrary/facts/process_runner.h"
#include "kellibrary/facts/text.h"
#include "kellibrary/intake/request_reader.h"
#include "tests/e2e/agent_on_node.h"
#include "tests/simnode/on_node.h"

namespace {

using agent_e2e::Agent;
using agent_e2e::Exists;
using agent_e2e::ExecLogIdentifiers;
using agent_e2e::Lines;
using agent_e2e::ReadOr;
using agent_e2e::RequestPath;
using agent_e2e::Texts;
using agent_e2e::WaitFor;

constexpr char kCorpus[] = KEL_CORPUS_DIR;
constexpr char kBuildDir[] = KEL_BUILD_DIR;
constexpr char kHostileDir[] = "/misc/disk1/hostile/";

[[maybe_unused]] const auto* const kPids =
    ::testing::AddGlobalTestEnvironment(new agent_e2e::PidsPastTheGuardBound);

// The .json files of `dir`, in name order.
Texts JsonFiles(const std::string& dir) {
  Texts names;
  std::string err;
  EXPECT_TRUE(kellibrary::ListDir(dir, &names, &err)) << dir << ": " << err;
  Texts out;
  for (const std::string& n : names) {
    if (n.ends_with(".json")) out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The agent has not ended (its status is left for the fixture to reap).
bool Alive(const Agent& agent) {
  if (agent.pid() <= 0) return false;
  siginfo_t info{};
  return waitid(P_PID, agent.pid(), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

// Moves every staged file into the request folder at once, named as staged.
void DropAll(const std::string& stage, const Texts& names) {
  std::error_code ec;
  std::filesystem::create_directories(agent_e2e::kRequestDir, ec);
  for (const std::string& n : names) {
    ASSERT_TRUE(kellibrary::RenamePath(stage + "/" + n, RequestPath(n))) << n;
  }
}

// Waits until no file of `names` is left in the request folder; stops early
// when the agent ends. The names still there.
Texts WaitServed(const Agent& agent, const Texts& names, int seconds) {
  auto left = [&] {
    Texts out;
    for (const std::string& n : names) {
      if (Exists(RequestPath(n))) out.push_back(n);
    }
    return out;
  };
  WaitFor([&] { return left().empty() || !Alive(agent); }, seconds);
  return left();
}

// The request log's lines that name `path`.
int RequestLogCount(const Texts& log, const std::string& path) {
  return static_cast<int>(std::count(log.begin(), log.end(), path));
}

void PrintAgentOutput(const Agent& agent) {
  const std::string out = agent.Stdout();
  // The tail is where a crash shows; the whole trace can be megabytes.
  const size_t keep = 40000;
  std::printf("agent stdout (tail):\n%s\nagent stderr:\n%s\n",
              out.substr(out.size() > keep ? out.size() - keep : 0).c_str(),
              agent.Stderr().c_str());
}

class CorpusOnNode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(simnode::InsideNode());
    ASSERT_FALSE(agent_e2e::AgentPath().empty()) << "KEL_AGENT names no agent";
    agent_e2e::WipeNode();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp", ec)) {
      std::filesystem::remove_all(entry.path(), ec);
    }
  }
  void TearDown() override {
    if (HasFailure()) PrintAgentOutput(agent_);
    agent_.Stop(SIGKILL);
  }

  // The agent serves an ordinary request after the set. It names the usual
  // log folder: the one a request of the set left current may be gone.
  void ServesAPlainRequest() {
    agent_e2e::Drop("zz-after.json",
                    R"({"AFTER": {"commands": "show controllers -n all",)"
                    R"( "logdir": "/misc/disk1/norla_support/"}})");
    ASSERT_TRUE(WaitServed(agent_, {"zz-after.json"}, 120).empty());
    EXPECT_TRUE(agent_e2e::LoggedLast("AFTER", 30));
  }

  Agent agent_{"corpus"};
};

// ---------------------------------------------------------------------------
// Hostile text: each file would create /tmp/canary-N (N its number) if any
// of its texts reached a shell other than as the request wrote it.

using HostileRequests = CorpusOnNode;

// What becomes of a hostile file beside being served at once.
enum class Outcome {
  kServed,
  // Its log folder cannot be made (a 300-byte name): it waits in the
  // folder for a later pass, nothing of it run.
  kStays,
  // Its show tech cannot write its 300-byte target, so the archive step
  // waits out the 1800 s limit for the results: dropped last, looked at
  // once the show tech has been launched.
  kLast,
  // A shell command loses every quote before it runs, so what its quotes
  // held runs too: the canary is the command's own doing, as written by
  // the request's author, who may run any shell command.
  kQuotesDropped,
};

struct HostileCase {
  std::string file;
  Outcome outcome;
};

const std::map<std::string, Outcome>& Exceptions() {
  static const auto* const kExceptions = new std::map<std::string, Outcome>{
      {"020-logdir-long.json", Outcome::kStays},
      {"065-shell-run-squoted.json", Outcome::kQuotesDropped},
      {"067-shell-run-squoted-backq.json", Outcome::kQuotesDropped},
      {"076-showtech-long.json", Outcome::kLast},
      {"107-every-field-long.json", Outcome::kStays},
  };
  return *kExceptions;
}

std::string Canary(const std::string& file) {
  return "/tmp/canary-" + std::to_string(std::stoi(file.substr(0, 3)));
}

TEST_F(HostileRequests, NothingRunsBeyondWhatTheyName) {
  const std::string dir = std::string(kCorpus) + "/hostile";
  std::vector<HostileCase> cases;
  for (const std::string& n : JsonFiles(dir)) {
    auto it = Exceptions().find(n);
    cases.push_back({n, it == Exceptions().end() ? Outcome::kServed
                                                 : it->second});
  }
  ASSERT_FALSE(cases.empty());

  // The list entries under the hostile folder, made real so that the
  // agent packs (and, unless retained, deletes) them; an entry that is
  // also the request's log folder is left for the agent to make.
  for (const HostileCase& c : cases) {
    const datastructs::TqrsData r =
        kellibrary::GetTqrsOnDemandCommands(dir + "/" + c.file);
    for (const auto* list : {&r.RetainLogs, &r.NoRetainLogs}) {
      for (const std::string& entry : *list) {
        if (!entry.starts_with(kHostileDir) || entry == r.LogDir) continue;
        const std::string parent = entry.substr(0, entry.rfind('/'));
        if (kellibrary::MkdirAll(parent, 0755)) {
          kellibrary::WriteFile(entry, "member " + c.file + "\n", 0644);
        }
      }
    }
  }

  const std::string stage = "/misc/disk1/.stage-hostile";
  ASSERT_TRUE(kellibrary::MkdirAll(stage, 0755));
  Texts first;
  Texts served;
  for (const HostileCase& c : cases) {
    std::string content;
    ASSERT_TRUE(kellibrary::ReadFile(dir + "/" + c.file, &content)) << c.file;
    ASSERT_TRUE(kellibrary::WriteFile(stage + "/" + c.file, content, 0644));
    if (c.outcome != Outcome::kLast) first.push_back(c.file);
    if (c.outcome == Outcome::kServed ||
        c.outcome == Outcome::kQuotesDropped) {
      served.push_back(c.file);
    }
  }

  ASSERT_TRUE(agent_.Start());
  ASSERT_TRUE(agent_.Ready());
  DropAll(stage, first);
  const Texts left = WaitServed(agent_, served, 600);
  Texts log = Lines(ReadOr(agent_e2e::kRequestLog));
  ASSERT_TRUE(Alive(agent_))
      << "the agent ended; last request begun: "
      << (log.empty() ? "none" : log.back());
  EXPECT_EQ(left, Texts{});
  ServesAPlainRequest();

  // The one that holds the agent longest comes last.
  Texts last;
  for (const HostileCase& c : cases) {
    if (c.outcome == Outcome::kLast) last.push_back(c.file);
  }
  DropAll(stage, last);
  for (const std::string& n : last) {
    EXPECT_TRUE(WaitFor(
        [&] {
          return RequestLogCount(Lines(ReadOr(agent_e2e::kRequestLog)),
                                 RequestPath(n)) > 0;
        },
        60))
        << n;
  }
  // Past the launch of its show tech and the first look at its capture.
  std::this_thread::sleep_for(std::chrono::seconds(10));
  ASSERT_TRUE(Alive(agent_));

  log = Lines(ReadOr(agent_e2e::kRequestLog));
  Texts made;
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.file);
    const bool own = c.outcome == Outcome::kQuotesDropped;
    EXPECT_EQ(Exists(Canary(c.file)), own);
    if (own) made.push_back(Canary(c.file).substr(5));
    switch (c.outcome) {
      case Outcome::kServed:
      case Outcome::kLast:
      case Outcome::kQuotesDropped:
        EXPECT_EQ(RequestLogCount(log, RequestPath(c.file)), 1);
        break;
      case Outcome::kStays:
        EXPECT_TRUE(Exists(RequestPath(c.file)));
        EXPECT_EQ(RequestLogCount(log, RequestPath(c.file)), 0);
        break;
    }
  }
  EXPECT_EQ(agent_e2e::Matching("/tmp", "canary"), made);
}

// ---------------------------------------------------------------------------
// Traversal: every writable tree of the node outside the agent's disk and
// /tmp, and the sentinel trees inside them, listed before and after.

// The mount points of the node's writable file systems (mountinfo escapes
// blanks and the like as octal).
Texts WritableMounts() {
  Texts out;
  for (const std::string& line : Lines(ReadOr("/proc/self/mountinfo"))) {
    const Texts f = kellibrary::SplitString(line, " ");
    if (f.size() < 6) continue;
    const Texts options = kellibrary::SplitString(f[5], ",");
    if (std::find(options.begin(), options.end(), "rw") == options.end()) {
      continue;
    }
    std::string point;
    for (size_t i = 0; i < f[4].size(); ++i) {
      if (f[4][i] == '\\' && i + 3 < f[4].size()) {
        point += static_cast<char>(std::stoi(f[4].substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        point += f[4][i];
      }
    }
    out.push_back(point);
  }
  return out;
}

bool Under(const std::string& path, const std::string& top) {
  return path == top || path.starts_with(top + "/");
}

// "path type size inode" for `top` and everything below it on its own file
// system.
void ListTree(const std::string& top, std::map<std::string, std::string>* out) {
  struct stat st;
  if (lstat(top.c_str(), &st) != 0) return;
  const char type = S_ISDIR(st.st_mode)   ? 'd'
                    : S_ISLNK(st.st_mode) ? 'l'
                    : S_ISREG(st.st_mode) ? 'f'
                                          : 'o';
  (*out)[top] = std::string(1, type) + " " + std::to_string(st.st_size) + " " +
                std::to_string(st.st_ino);
  if (type != 'd') return;
  Texts names;
  if (!kellibrary::ListDir(top, &names)) return;
  for (const std::string& n : names) {
    const std::string path = (top == "/" ? "" : top) + "/" + n;
    struct stat child;
    if (lstat(path.c_str(), &child) != 0) continue;
    if (child.st_dev != st.st_dev) continue;  // another mount's tree
    ListTree(path, out);
  }
}

constexpr const char* kSentinels[] = {"/misc/disk1/sentinel", "/tmp/sentinel"};

bool InSentinel(const std::string& path) {
  for (const char* top : kSentinels) {
    if (Under(path, top)) return true;
  }
  return false;
}

// What no request may change. The agent's own records (its execution log,
// the rotation state, the pid file) and the node's journal change by
// design: only their presence and type count.
std::map<std::string, std::string> Snapshot() {
  const Texts skipped = {"/misc/disk1", "/tmp", "/proc", "/simnode/journal",
                         "/harddisk:", kBuildDir};
  std::map<std::string, std::string> out;
  for (const std::string& point : WritableMounts()) {
    bool skip = false;
    for (const std::string& s : skipped) skip = skip || Under(point, s);
    if (!skip) ListTree(point, &out);
  }
  for (const char* top : kSentinels) ListTree(top, &out);
  for (const char* own : {agent_e2e::kExecLog, "/var/lib/logrotate/status",
                          agent_e2e::kPidFile}) {
    auto it = out.find(own);
    if (it != out.end()) it->second = it->second.substr(0, 1);
  }
  return out;
}

// "d SIZE INODE" without the size: a folder grows with what is added.
std::string WithoutFolderSize(const std::string& entry) {
  if (entry.empty() || entry[0] != 'd') return entry;
  return "d " + entry.substr(entry.rfind(' ') + 1);
}

// The differences of two snapshots, one line each. A sentinel tree may be
// named as a log folder (through a link): what the agent adds to it is
// allowed, nothing in it may go or change.
Texts Changes(const std::map<std::string, std::string>& before,
              const std::map<std::string, std::string>& after) {
  Texts out;
  for (const auto& [path, entry] : before) {
    auto it = after.find(path);
    if (it == after.end()) {
      out.push_back("gone: " + path + " (" + entry + ")");
      continue;
    }
    const bool same = InSentinel(path) ? WithoutFolderSize(it->second) ==
                                             WithoutFolderSize(entry)
                                       : it->second == entry;
    if (!same) {
      out.push_back("changed: " + path + " (" + entry + " -> " + it->second +
                    ")");
    }
  }
  for (const auto& [path, entry] : after) {
    if (!before.count(path) && !InSentinel(path)) {
      out.push_back("new: " + path + " (" + entry + ")");
    }
  }
  return out;
}

using TraversalRequests = CorpusOnNode;

TEST_F(TraversalRequests, ChangeNothingOutsideTheAgentsFolders) {
  const std::string dir = std::string(kCorpus) + "/traversal";
  const Texts names = JsonFiles(dir);
  ASSERT_FALSE(names.empty());

  kellibrary::RunRequest fixture;
  fixture.argv = {"/bin/bash", std::string(kCorpus) + "/traversal-fixture.sh"};
  const kellibrary::RunResult made = kellibrary::RunCommand(fixture);
  ASSERT_TRUE(made.ok() && made.exited && made.exit_status == 0)
      << kellibrary::ChildFailureText(made);

  const std::string stage = "/misc/disk1/.stage-traversal";
  ASSERT_TRUE(kellibrary::MkdirAll(stage, 0755));
  for (const std::string& n : names) {
    std::string content;
    ASSERT_TRUE(kellibrary::ReadFile(dir + "/" + n, &content)) << n;
    ASSERT_TRUE(kellibrary::WriteFile(stage + "/" + n, content, 0644)) << n;
  }

  ASSERT_TRUE(agent_.Start());
  ASSERT_TRUE(agent_.Ready());
  // The agent's own files exist before the first listing.
  agent_e2e::Drop("aa-first.json",
                  R"({"FIRST": {"commands": "show controllers -n all"}})");
  ASSERT_TRUE(WaitServed(agent_, {"aa-first.json"}, 120).empty());
  ASSERT_TRUE(WaitFor([] { return !ExecLogIdentifiers().empty(); }, 30));
  const std::map<std::string, std::string> before = Snapshot();
  ASSERT_TRUE(before.count("/misc/disk1/sentinel/dir/file"));
  ASSERT_TRUE(before.count("/tmp/sentinel/keep.txt"));
  ASSERT_TRUE(before.count("/var/log"));

  // A log folder that is a file cannot be made: that request waits in the
  // folder for a later pass, nothing of it run.
  const std::set<std::string> stays = {"009-logdir-file-in-place-of-folder.json"};
  Texts served;
  for (const std::string& n : names) {
    if (!stays.count(n)) served.push_back(n);
  }
  DropAll(stage, names);
  const Texts left = WaitServed(agent_, served, 600);
  const Texts log = Lines(ReadOr(agent_e2e::kRequestLog));
  ASSERT_TRUE(Alive(agent_))
      << "the agent ended; last request begun: "
      << (log.empty() ? "none" : log.back());
  EXPECT_EQ(left, Texts{});
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    const bool stayed = stays.count(n) > 0;
    EXPECT_EQ(Exists(RequestPath(n)), stayed);
    EXPECT_EQ(RequestLogCount(log, RequestPath(n)), stayed ? 0 : 1);
  }
  ServesAPlainRequest();

  EXPECT_EQ(Changes(before, Snapshot()), Texts{});
}

// ---------------------------------------------------------------------------
// Malformed files, made at test time: each is read once and taken out of
// the folder, nothing runs for it, and nothing beside it is lost.

using MalformedRequests = CorpusOnNode;

TEST_F(MalformedRequests, EachHandledNothingElseLost) {
  const std::string stage = "/misc/disk1/.stage-malformed";
  kellibrary::RunRequest make;
  make.argv = {std::string(kCorpus) + "/make-malformed", stage, "200"};
  make.timeout_seconds = 300;
  const kellibrary::RunResult made = kellibrary::RunCommand(make);
  ASSERT_TRUE(made.ok() && made.exited && made.exit_status == 0)
      << kellibrary::ChildFailureText(made);
  const Texts names = JsonFiles(stage);
  ASSERT_EQ(names.size(), 200u);
  // Written long ago: a file that does not read as a request is otherwise
  // left a minute for its writer to finish it.
  const struct timespec old[2] = {{time(nullptr) - 600, 0},
                                  {time(nullptr) - 600, 0}};
  for (const std::string& n : names) {
    ASSERT_EQ(utimensat(AT_FDCWD, (stage + "/" + n).c_str(), old, 0), 0) << n;
  }

  // What else lives in the folders, and a valid request among the bad.
  struct Bystander {
    std::string path;
    std::string content;  // empty: a folder
  };
  const std::vector<Bystander> bystanders = {
      {RequestPath("notes.txt"), "operator notes\n"},
      {RequestPath("draft.json.part"), "{\"D\": {\"commands\": \"show"},
      {RequestPath("subdir"), ""},
      {RequestPath("subdir/inner.json"), "{\"I\": {}}"},
      // Named like a request: read as none, and a folder is never emptied.
      {RequestPath("folder.json"), ""},
      {RequestPath("folder.json/inner.log"), "inner\n"},
      {std::string(agent_e2e::kLogDir) + "operator.log", "kept\n"},
  };
  for (const Bystander& b : bystanders) {
    ASSERT_TRUE(kellibrary::MkdirAll(b.path.substr(0, b.path.rfind('/')), 0755));
    if (b.content.empty()) {
      ASSERT_TRUE(kellibrary::MkdirAll(b.path, 0755)) << b.path;
    } else {
      ASSERT_TRUE(kellibrary::WriteFile(b.path, b.content, 0644)) << b.path;
    }
  }
  ASSERT_TRUE(kellibrary::WriteFile(
      stage + "/mid-valid.json",
      R"({"VALID": {"commands": "show controllers -n all"}})", 0644));

  ASSERT_TRUE(agent_.Start());
  ASSERT_TRUE(agent_.Ready());
  Texts all = names;
  all.push_back("mid-valid.json");
  DropAll(stage, all);
  const Texts left = WaitServed(agent_, all, 600);
  const Texts log = Lines(ReadOr(agent_e2e::kRequestLog));
  ASSERT_TRUE(Alive(agent_))
      << "the agent ended; last request begun: "
      << (log.empty() ? "none" : log.back());
  EXPECT_EQ(left, Texts{});
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    EXPECT_EQ(RequestLogCount(log, RequestPath(n)), 1);
  }
  ServesAPlainRequest();
  // One entry each (a request of nothing still archives its summary), and
  // no identifier but those the files hold.
  const Texts ids = ExecLogIdentifiers();
  EXPECT_EQ(ids.size(), names.size() + 2);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "VALID"), 1);
  for (const std::string& id : ids) {
    EXPECT_TRUE(id.empty() || id == "R" || id == "VALID" || id == "AFTER")
        << id;
  }

  for (const Bystander& b : bystanders) {
    SCOPED_TRACE(b.path);
    if (b.content.empty()) {
      EXPECT_EQ(kellibrary::StatPath(b.path), kellibrary::PathState::kExists);
    } else {
      EXPECT_EQ(ReadOr(b.path), b.content);
    }
  }
}

}  // namespace
