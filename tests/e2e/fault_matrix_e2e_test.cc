// Faults around the real kel_cli_agent daemon in the simulated node: a full
// log folder file system, a missing tar, CLI runner and relay, hung look-up
// tools and peer copies, the agent killed or stopped, a flood of requests
// and two agents at once; after each the daemon is alive and serves the
// next request. A hung command is ended by the command runner itself, run
// here with its limit cut short. (The request folder removed and made
// again is in agent_e2e_test.cc.) Each row runs in the profile it needs
// (see CMakeLists.txt), picked by its test name.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/exec/command_runner.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/patterns.h"
#include "kellibrary/facts/process_runner.h"
#include "kellibrary/facts/sysfacts.h"
#include "tests/e2e/agent_on_node.h"
#include "tests/simnode/on_node.h"

namespace {

namespace fs = std::filesystem;
using namespace agent_e2e;  // NOLINT: the fixture's helpers throughout
using Clock = std::chrono::steady_clock;

[[maybe_unused]] const auto* const kPids =
    ::testing::AddGlobalTestEnvironment(new PidsPastTheGuardBound);

constexpr char kAgentLog[] = "/misc/disk1/norla_support/kel-tqrs.log";

// Every path under `dir` whose name matches `pattern`.
Texts FindUnder(const std::string& dir, const std::string& pattern) {
  Texts found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (kellibrary::MatchString(pattern, it->path().filename().string())) {
      found.push_back(it->path().string());
    }
  }
  return found;
}

bool ProcessGone(pid_t pid) {
  std::string stat;
  if (!kellibrary::ReadFile("/proc/" + std::to_string(pid) + "/stat", &stat)) {
    return true;
  }
  const size_t close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 &&
         stat[close + 2] == 'Z';
}

// Pids of processes whose command line holds `text`.
std::vector<pid_t> PidsRunning(const std::string& text) {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = ReadOr("/proc/" + name + "/cmdline");
    for (char& c : cmdline) {
      if (c == '\0') c = ' ';
    }
    if (cmdline.find(text) != std::string::npos &&
        !ProcessGone(std::stoi(name))) {
      pids.push_back(std::stoi(name));
    }
  }
  return pids;
}

std::string LoggerMessages(size_t mark) {
  std::string all;
  for (const simnode::JournalEntry& e :
       simnode::OfTool(simnode::JournalSince(mark), "/pkg/bin/logger")) {
    if (!e.args.empty()) all += e.args.back() + "\n";
  }
  return all;
}

// The daemon serves one more request, archived in the log folder.
void ServesAnother(const std::string& name) {
  Drop(name + ".json", "{\"" + name + "\": {\"commands\": \"show clock\"}}");
  ASSERT_TRUE(WaitFor([&] { return Served(name + ".json"); }, 60)) << name;
  ASSERT_TRUE(LoggedLast(name, 30)) << name;
  const Texts ids = ExecLogIdentifiers();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), name), 1) << name;
}

class FaultMatrix : public AgentOnNode {};

// ---------------------------------------------------------------------------
// A small log folder file system (simnode --disk-size) that fills up in the
// middle of a request: first while a command writes its output, then while
// tar writes the archive.

// Fills the disk of `dir` until `keep` bytes are left.
bool FillLeaving(const std::string& dir, uintmax_t keep) {
  std::error_code ec;
  const fs::space_info space = fs::space(dir, ec);
  if (ec || space.available <= keep) return !ec;
  const std::string filler = dir + "/filler";
  return kellibrary::WriteFile(filler, std::string(space.available - keep, 'f'),
                               0644);
}

TEST_F(FaultMatrix, FullLogFolderFileSystem) {
  struct Case {
    const char* name;
    const char* id;
    const char* command;  // its output: `size` bytes
    uintmax_t size;
    uintmax_t left;  // free bytes when the request comes
    bool archived;
  };
  // " -n x;" lets the router namespace wrapper fail and bash go on.
  const Case cases[] = {
      {"an output overflows", "Out", "run -n x; head -c 2000000 /dev/zero",
       2000000, 256 * 1024, true},
      {"the archive overflows", "Tar", "run -n x; head -c 300000 /dev/urandom",
       300000, 400 * 1024, false},
  };
  fs::create_directories(kRequestDir);
  ASSERT_TRUE(agent_.Start());
  ASSERT_TRUE(agent_.Ready());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t mark = simnode::ReadJournal().size();
    // An operator's file that the request packs and may then delete.
    ASSERT_TRUE(kellibrary::WriteFile("/misc/disk1/mine.txt", "mine\n", 0644));
    ASSERT_TRUE(FillLeaving("/misc/disk1", c.left));
    const std::string file = std::string(c.id) + ".json";
    Drop(file, std::string("{\"") + c.id + "\": {\"commands\": \"" + c.command +
                   "\\nshow clock\", \"NoRetainLogs\": [\"/misc/disk1/"
                   "mine.txt\"]}}");
    ASSERT_TRUE(WaitFor([&] { return Served(file); }, 60)) << agent_.Stdout();
    ASSERT_TRUE(WaitFor(
        [&] {
          const std::string said = LoggerMessages(mark);
          return said.find("KEL has completed") != std::string::npos ||
                 said.find("KEL: Unable to create tar file") !=
                     std::string::npos;
        },
        30));
    const std::string said = LoggerMessages(mark);

    // Outputs in place are whole; no temporary file is left.
    for (const std::string& out : Matching(kLogDir, "^run_")) {
      std::error_code ec;
      EXPECT_EQ(fs::file_size(kLogDir + out, ec), c.size) << out;
    }
    EXPECT_EQ(FindUnder("/misc/disk1", "^\\.kel-"), Texts{});

    const Texts archives =
        Matching(kLogDir, std::string("^KEL-.*-") + c.id + "-.*\\.tgz$");
    if (c.archived) {
      ASSERT_EQ(archives.size(), 1u);
      const Texts members = TarMembers(kLogDir + archives[0]);
      EXPECT_NE(said.find(archives[0]), std::string::npos) << said;
      EXPECT_TRUE(LoggedLast(c.id, 30));
      if (!Exists("/misc/disk1/mine.txt")) {
        EXPECT_TRUE(AnyMatches(members, "mine\\.txt$"));
      }
    } else {
      // Not announced, not logged, and nothing deleted.
      EXPECT_EQ(said.find("KEL has completed"), std::string::npos) << said;
      EXPECT_NE(said.find("KEL: Unable to create tar file"), std::string::npos);
      const Texts ids = ExecLogIdentifiers();
      EXPECT_EQ(std::count(ids.begin(), ids.end(), c.id), 0);
      EXPECT_TRUE(Exists("/misc/disk1/mine.txt"));
      EXPECT_EQ(Matching(kLogDir, "^run_").size(), 1u);
      EXPECT_EQ(Matching(kLogDir, "^show_clock-").size(), 1u);
    }
    std::error_code ec;
    fs::remove("/misc/disk1/filler", ec);
  }

  // Space again: the next request is archived.
  ServesAnother("After");
  EXPECT_EQ(Matching(kLogDir, "^KEL-.*-After-.*\\.tgz$").size(), 1u);
}

// ---------------------------------------------------------------------------
// Without tar (a profile without /usr/bin/tar) the archive cannot be made.

TEST_F(FaultMatrix, TarFails) {
  ASSERT_TRUE(agent_.Start());
  ASSERT_TRUE(agent_.Ready());
  Drop("t.json", R"({"T": {"commands": "show clock"}})");
  ASSERT_TRUE(WaitFor([] { return Served("t.json"); }, 60));
  const std::string failure = "KEL: Unable to create tar file ";
  ASSERT_TRUE(WaitFor(
      [&] { return LoggerMessages(mark_).find(failure) != std::string::npos; },
      30));
  EXPECT_NE(ReadOr(kAgentLog).find(failure), std::string::npos)
      << ReadOr(kAgentLog);
  // No archive, so no entry in the execution log, and every entry kept.
  EXPECT_EQ(Matching(kLogDir, "^KEL-.*\\.tgz$"), Texts{});
  EXPECT_EQ(ExecLogIdentifiers(), Texts{});
  EXPECT_EQ(Matching(kLogDir, "^show_clock-.*\\.txt$").size(), 1u);
  EXPECT_EQ(Matching(kLogDir, "^ondemand_summary-.*\\.txt$").size(), 1u);

  // Alive: the next request runs too.
  ASSERT_TRUE(agent_.Ready());
  Drop("u.json", R"({"U": {"commands": "show clock"}})");
  ASSERT_TRUE(WaitFor([] { return Served("u.json"); }, 60));
  EXPECT_TRUE(WaitFor(
      [] { return Matching(kLogDir, "^show_clock-.*\\.txt$").size() == 2u; },
      30));
  EXPECT_EQ(agent_.Wait(0), -1) << "the agent ended";
}

// ---------------------------------------------------------------------------
// A node without the router CLI runner and the admin relay. Without the
// runner the agent takes a request's "shell_commands".

TEST_F(FaultMatrix, MissingCliRunnerAndRelay) {
  ASSERT_TRUE(agent_.Start());
  ASSERT_TRUE(agent_.Ready());
  Drop("m.json",
       R"({"M": {"shell_commands": "show clock\nadmin show platform"}})");
  ASSERT_TRUE(WaitFor([] { return Served("m.json"); }, 60));
  ASSERT_TRUE(WaitFor([] { return !ExecLogIdentifiers().empty(); }, 30));
  const Texts archives = Matching(kLogDir, "^KEL-.*\\.tgz$");
  ASSERT_EQ(archives.size(), 1u);
  // The summary, packed; no command succeeded, so the request file is not.
  EXPECT_TRUE(AnyMatches(TarMembers(kLogDir + archives[0]),
                         "ondemand_summary-.*\\.txt$"));
  // A message per command in the agent log.
  const std::string log = ReadOr(kAgentLog);
  for (const char* message :
       {"Error during executing 'show clock': ERROR: Unable to execute "
        "'show clock'\nERROR DETAILS: exit status 127\n",
        "Error during executing 'admin show platform': ERROR: Unable to "
        "execute 'admin show platform'\nERROR DETAILS: exit status 127\n"}) {
    EXPECT_NE(log.find(message), std::string::npos) << "no message\n"
                                                    << message << "in\n"
                                                    << log;
  }
  ServesAnother("Next");
}

// ---------------------------------------------------------------------------
// A look-up tool that never answers (the profile's job tool hangs).

TEST_F(FaultMatrix, HungLookupTool) {
  ASSERT_TRUE(agent_.Start());
  ASSERT_TRUE(agent_.Ready());
  // The process's pid is looked up through the job tool.
  Drop("l.json", R"({"L": {"commands":
"show process ifmgr location 0_RP0_CPU0 pid\nshow clock"}})");
  const auto start = Clock::now();
  ASSERT_TRUE(WaitFor([] { return Served("l.json"); }, 120));
  const auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::seconds(59));
  EXPECT_LT(took, std::chrono::seconds(100));
  ASSERT_TRUE(WaitFor([] { return !ExecLogIdentifiers().empty(); }, 30));
  EXPECT_EQ(PidsRunning("jobinfo_dump"), std::vector<pid_t>{});
  const Texts archives = Matching(kLogDir, "^KEL-.*\\.tgz$");
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_TRUE(AnyMatches(TarMembers(kLogDir + archives[0]), "show_clock-"));
  ServesAnother("Next");
}

// ---------------------------------------------------------------------------
// A request command that hangs, ignores TERM and leaves a child behind:
// the command runner's own run with its 1800 s limit cut short, for real
// in the node.

class ShortLimit : public kellibrary::ProcessRunner {
 public:
  kellibrary::RunResult Run(const kellibrary::RunRequest& request) override {
    kellibrary::RunRequest shorter = request;
    if (shorter.timeout_seconds == 1800) shorter.timeout_seconds = 2;
    return kellibrary::RealProcessRunner()->Run(shorter);
  }
};

TEST(FaultMatrixRunner, HungCommandIsEndedGroupAndAll) {
  ASSERT_TRUE(simnode::InsideNode());
  fs::create_directories(kLogDir);
  ShortLimit runner;
  kellibrary::SetProcessRunnerForTest(&runner);
  datastructs::TqrsData tqrs;
  // A script: the runner takes the quotes out of a command line.
  ASSERT_TRUE(kellibrary::WriteFile(
      "/tmp/hang.sh",
      "trap '' TERM\nsleep 300 & echo $! >/tmp/hung-child\nsleep 301\n", 0755));
  const auto start = Clock::now();
  const datastructs::ExecData r = kellibrary::DoVqShellCmdVerify(
      kellibrary::GetOsType(), "run bash /tmp/hang.sh",
      "/misc/disk1/norla_support/hung.txt", "", "", tqrs);
  const auto took = Clock::now() - start;
  kellibrary::SetProcessRunnerForTest(nullptr);
  EXPECT_EQ(r.RC, 0);
  EXPECT_NE(r.Msg.find("ERROR DETAILS: timed out after 2 s"), std::string::npos)
      << r.Msg;
  // TERM at 2 s, ignored; KILL 2 s later.
  EXPECT_GE(took, std::chrono::milliseconds(3900));
  EXPECT_LT(took, std::chrono::seconds(15));
  const pid_t child = std::atoi(ReadOr("/tmp/hung-child").c_str());
  ASSERT_GT(child, 0);
  EXPECT_TRUE(WaitFor([&] { return ProcessGone(child); }, 5));
  EXPECT_EQ(PidsRunning("sleep 301"), std::vector<pid_t>{});
  EXPECT_FALSE(Exists("/misc/disk1/norla_support/hung.txt"));
}

// ---------------------------------------------------------------------------
// A standby that never answers the archive's copy.

TEST_F(FaultMatrix, HungPeerCopy) {
  ASSERT_TRUE(agent_.Start());
  ASSERT_TRUE(agent_.Ready());
  Drop("p.json", R"({"P": {"commands": "show clock"}})");
  ASSERT_TRUE(WaitFor([] { return Served("p.json"); }, 60));
  // The copy of the first entry hangs.
  ASSERT_TRUE(
      WaitFor([] { return !PidsRunning("/bin/sleep 3600").empty(); }, 30));
  const std::vector<pid_t> first_copy = PidsRunning("/bin/sleep 3600");
  Drop("q.json", R"({"Q": {"commands": "show clock"}})");
  const auto start = Clock::now();
  ASSERT_TRUE(WaitFor([] { return ExecLogIdentifiers().size() == 2; }, 150))
      << ::testing::PrintToString(ExecLogIdentifiers());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(100));
  EXPECT_EQ(ExecLogIdentifiers(), (Texts{"P", "Q"}));
  // Ended at its limit; the second entry's copy may hang now.
  for (pid_t pid : first_copy) EXPECT_TRUE(ProcessGone(pid)) << pid;
}

// ---------------------------------------------------------------------------
// The agent killed in the middle of a request, then started again.

TEST_F(FaultMatrix, SigkillMidRequestThenRestart) {
  fs::create_directories(kLogDir);
  ASSERT_TRUE(kellibrary::WriteFile("/misc/disk1/norla_support/op.txt",
                                    "operator\n", 0644));
  Drop("k.json", R"({"K": {"commands": "run -n x; sleep 3\nshow clock",
"RetainLogs": [], "NoRetainLogs": ["/misc/disk1/norla_support/op.txt"]}})");
  ASSERT_TRUE(agent_.Start());
  ASSERT_TRUE(WaitFor(
      [] { return ReadOr(kRequestLog).find("k.json") != std::string::npos; },
      30));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int status = agent_.Stop(SIGKILL);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_TRUE(Exists(RequestPath("k.json")));
  EXPECT_TRUE(Exists("/misc/disk1/norla_support/op.txt"));
  EXPECT_EQ(ExecLogIdentifiers(), Texts{});

  Agent again("again");
  ASSERT_TRUE(again.Start());
  ASSERT_TRUE(WaitFor([] { return Served("k.json"); }, 60))
      << again.Stdout() << again.Stderr();
  ASSERT_TRUE(WaitFor([] { return !ExecLogIdentifiers().empty(); }, 30));
  EXPECT_EQ(ExecLogIdentifiers(), Texts{"K"});
  const Texts archives = Matching(kLogDir, "^KEL-.*\\.tgz$");
  ASSERT_EQ(archives.size(), 1u);
  const Texts members = TarMembers(kLogDir + archives[0]);
  EXPECT_TRUE(AnyMatches(members, "tqrs/+k\\.json$"));
  if (!Exists("/misc/disk1/norla_support/op.txt")) {
    EXPECT_TRUE(AnyMatches(members, "op\\.txt$"))
        << ::testing::PrintToString(members);
  }
  EXPECT_EQ(FindUnder("/misc/disk1", "^\\.kel-|\\.tmp$"), Texts{});
  again.Stop(SIGKILL);
}

// ---------------------------------------------------------------------------
// Stopped while idle; what was dropped meanwhile is served after a restart.

TEST_F(FaultMatrix, SigtermIdleThenRestart) {
  ASSERT_TRUE(agent_.Start());
  ASSERT_TRUE(agent_.Ready());
  const int status = agent_.Stop(SIGTERM);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  Drop("a.json", R"({"A": {"commands": "show clock"}})");
  Drop("b.json", R"({"B": {"commands": "show clock"}})");
  Agent again("again");
  ASSERT_TRUE(again.Start());
  ASSERT_TRUE(WaitFor([] { return ExecLogIdentifiers().size() == 2; }, 90));
  EXPECT_EQ(ExecLogIdentifiers(), (Texts{"A", "B"}));
  ASSERT_TRUE(again.Ready());
  ServesAnother("C");
  again.Stop(SIGKILL);
}

// ---------------------------------------------------------------------------
// A tool drops "a.json" again while the first "a.json" runs: the second is
// neither packed as the first one's request file nor deleted with it, but
// served as a request of its own, its archive holding its own file.

// The content of `member` in a gzipped tar archive.
std::string TarMemberContent(const std::string& archive,
                             const std::string& member) {
  kellibrary::RunRequest request;
  request.argv = {"/bin/tar", "-xzOf", archive, member};
  const kellibrary::RunResult r = kellibrary::RunCommand(request);
  EXPECT_TRUE(r.ok()) << r.error;
  return r.out;
}

TEST_F(FaultMatrix, RequestDroppedAgainUnderItsName) {
  struct Case {
    const char* name;
    const char* first;   // identifier of the first request
    const char* second;  // identifier of the one dropped again
    const char* commands;
  };
  const Case cases[] = {
      {"after the first success", "One", "Two",
       "show clock\\nrun -n x; sleep 3"},
      {"while every command fails", "Bad", "Again",
       "run -n x; sleep 3; exit 1"},
  };
  ASSERT_TRUE(agent_.Start());
  ASSERT_TRUE(agent_.Ready());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drop("a.json", std::string("{\"") + c.first + "\": {\"commands\": \"" +
                       c.commands + "\"}}");
    ASSERT_TRUE(WaitFor([] { return !PidsRunning("sleep 3").empty(); }, 30))
        << agent_.Stdout();
    const std::string again =
        std::string("{\"") + c.second + "\": {\"commands\": \"show clock\"}}";
    Drop("a.json", again);
    ASSERT_TRUE(LoggedLast(c.second, 60)) << agent_.Stdout();
    const Texts ids = ExecLogIdentifiers();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), c.first), 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), c.second), 1);
    EXPECT_TRUE(Served("a.json"));

    const Texts first =
        Matching(kLogDir, std::string("^KEL-.*-") + c.first + "-.*\\.tgz$");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_FALSE(AnyMatches(TarMembers(kLogDir + first[0]), "a\\.json$"));
    const Texts second =
        Matching(kLogDir, std::string("^KEL-.*-") + c.second + "-.*\\.tgz$");
    ASSERT_EQ(second.size(), 1u);
    std::string member;
    for (const std::string& m : TarMembers(kLogDir + second[0])) {
      if (kellibrary::MatchString("tqrs/+a\\.json$", m)) member = m;
    }
    ASSERT_FALSE(member.empty());
    EXPECT_EQ(TarMemberContent(kLogDir + second[0], member), again);
  }
}

// ---------------------------------------------------------------------------
// Two thousand requests dropped at once, each served exactly once. Their
// command takes the " -n " form, which skips the search for a shell
// command.

TEST_F(FaultMatrix, TwoThousandRequestsAtOnce) {
  constexpr int kCount = 2000;
  ASSERT_TRUE(agent_.Start({}));
  ASSERT_TRUE(
      WaitFor([&] { return agent_.pid() > 0 && Exists(kPidFile); }, 30));
  fs::create_directories(kRequestDir);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::string stage = "/misc/disk1/stage/";
  fs::create_directories(stage);
  Texts ids;
  for (int i = 0; i < kCount; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "N%04d", i);
    ids.push_back(id);
    ASSERT_TRUE(kellibrary::WriteFile(
        stage + id + ".json",
        std::string("{\"") + id + "\": {\"commands\": \"show clock -n 0\"}}",
        0644));
  }
  for (const std::string& id : ids) {
    ASSERT_TRUE(kellibrary::RenamePath(stage + id + ".json",
                                       RequestPath(id + ".json")));
  }
  const auto start = Clock::now();
  ASSERT_TRUE(
      WaitFor([] { return ExecLogIdentifiers().size() >= kCount; }, 540))
      << ExecLogIdentifiers().size() << " served";
  std::printf("%d requests served in %.1f s\n", kCount,
              std::chrono::duration<double>(Clock::now() - start).count());
  std::this_thread::sleep_for(std::chrono::seconds(4));  // nothing more
  Texts served = ExecLogIdentifiers();
  std::sort(served.begin(), served.end());
  EXPECT_EQ(served, ids);
  EXPECT_EQ(Matching(kRequestDir, "\\.json$"), Texts{});
}

// ---------------------------------------------------------------------------
// Two agents started together: one serves, the other refuses.

TEST_F(FaultMatrix, TwoAgentsStartedTogether) {
  // Each round is a fresh race; a fault shows in some rounds only.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WipeNode();
    Agent a("a");
    Agent b("b");
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    const pid_t pa = a.pid();
    const pid_t pb = b.pid();
    int sa = -1;
    int sb = -1;
    ASSERT_TRUE(WaitFor(
        [&] {
          sa = a.Wait(0);
          if (sa == -1) sb = b.Wait(0);
          return sa != -1 || sb != -1;
        },
        10))
        << "neither refused";
    Agent& running = sa == -1 ? a : b;
    Agent& refused = sa == -1 ? b : a;
    const int status = sa == -1 ? sb : sa;
    EXPECT_EQ(running.Wait(1), -1) << "both refused:\n"
                                   << a.Stdout() << b.Stdout();
    ASSERT_GT(running.pid(), 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    // The refusal names the running copy. It may name a second pid too: a
    // child the running copy has just spawned carries the copy's command
    // line until its exec, and the scan counts every such process.
    const std::string out = refused.Stdout();
    const Texts frame = kellibrary::FindStringSubmatch(
        "^process kel_cli_agent \\(pid=\\[(\\d+(?: \\d+)*)\\]\\) is already "
        "running\\.\n$",
        out);
    ASSERT_EQ(frame.size(), 2u) << out;
    const Texts listed = kellibrary::SplitRegex(" ", frame[1]);
    EXPECT_NE(
        std::find(listed.begin(), listed.end(), std::to_string(running.pid())),
        listed.end())
        << out;
    EXPECT_EQ(std::find(listed.begin(), listed.end(),
                        std::to_string(sa == -1 ? pb : pa)),
              listed.end())
        << out;
    EXPECT_EQ(ReadOr(kPidFile), std::to_string(running.pid()));
    if (round == 0) {
      ASSERT_TRUE(running.Ready());
      Drop("r.json", R"({"R": {"commands": "show clock"}})");
      ASSERT_TRUE(WaitFor([] { return Served("r.json"); }, 60));
      ASSERT_TRUE(WaitFor([] { return !ExecLogIdentifiers().empty(); }, 30));
    }
    running.Stop(SIGKILL);
  }
}

// ---------------------------------------------------------------------------
// A request without an archive whose list holds a FIFO beside an ordinary
// file: the move neither waits on the FIFO nor takes it, the file moves.

constexpr char kMoveNotice[] =
    "KEL notice: All commands have been executed. Outputs are saved under "
    "'/misc/disk1/norla_support'";

// The request `file`, which asks for no archive, is served and its move
// announced.
void MovedWithoutArchive(const std::string& file, size_t mark) {
  ASSERT_TRUE(WaitFor([&] { return Served(file); }, 60)) << file;
  ASSERT_TRUE(WaitFor(
      [&] {
        return LoggerMessages(mark).find(kMoveNotice) != std::string::npos;
      },
      30))
      << LoggerMessages(mark);
}

TEST_F(FaultMatrix, FifoInAMoveWithoutArchive) {
  ASSERT_EQ(mkfifo("/tmp/pipe.log", 0644), 0);
  ASSERT_TRUE(kellibrary::WriteFile("/misc/disk1/plain.log", "plain\n", 0644));
  ASSERT_TRUE(agent_.Start());
  ASSERT_TRUE(agent_.Ready());
  Drop("f.json", R"({"F": {"commands": "show clock", "do_tgz": "false",
"RetainLogs": ["/tmp/pipe.log"], "NoRetainLogs": ["/misc/disk1/plain.log"]}})");
  ASSERT_NO_FATAL_FAILURE(MovedWithoutArchive("f.json", mark_));
  EXPECT_EQ(ReadOr(std::string(kLogDir) + "plain.log"), "plain\n");
  EXPECT_FALSE(Exists("/misc/disk1/plain.log"));
  struct stat st;
  ASSERT_EQ(lstat("/tmp/pipe.log", &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(Exists(std::string(kLogDir) + "pipe.log"));
  EXPECT_NE(ReadOr(kAgentLog).find(
                "KEL: /tmp/pipe.log is not a regular file and was not moved"),
            std::string::npos)
      << ReadOr(kAgentLog);
  ServesAnother("Next");
}

// ---------------------------------------------------------------------------
// A request without an archive whose entry's name is taken in the log
// folder and one byte short of the longest name: the next free name
// (".1") is too long, so the entry stays where it is.

TEST_F(FaultMatrix, MoveNameTooLong) {
  const std::string name(254, 'n');
  fs::create_directories(kLogDir);
  ASSERT_TRUE(
      kellibrary::WriteFile(std::string(kLogDir) + name, "taken\n", 0644));
  ASSERT_TRUE(kellibrary::WriteFile("/tmp/" + name, "mine\n", 0644));
  ASSERT_TRUE(agent_.Start());
  ASSERT_TRUE(agent_.Ready());
  Drop("n.json", R"({"N": {"commands": "show clock", "do_tgz": "false",
"NoRetainLogs": ["/tmp/)" +
                     name + R"("]}})");
  ASSERT_NO_FATAL_FAILURE(MovedWithoutArchive("n.json", mark_));
  EXPECT_EQ(ReadOr("/tmp/" + name), "mine\n");
  EXPECT_EQ(ReadOr(std::string(kLogDir) + name), "taken\n");
  const std::string target = std::string(kLogDir) + name + ".1";
  const std::string failure = "copy file /tmp/" + name + " to " + target +
                              " error:lstat " + target + ": file name too long";
  EXPECT_NE(ReadOr(kAgentLog).find(failure), std::string::npos)
      << ReadOr(kAgentLog);
  EXPECT_NE(LoggerMessages(mark_).find(failure), std::string::npos)
      << LoggerMessages(mark_);
  ServesAnother("Next");
}

// ---------------------------------------------------------------------------
// A regular-expression filter keeps its backslash in the output file name,
// and a request file may hold one in its own name: tar must take both as
// they are, or the whole archive fails.

TEST_F(FaultMatrix, BackslashInAMemberName) {
  ASSERT_TRUE(agent_.Start());
  ASSERT_TRUE(agent_.Ready());
  Drop("acc\\t15.json",
       R"({"Acc": {"commands": "show running-config | include \\bbgp"}})");
  ASSERT_TRUE(WaitFor([] { return Served("acc\\t15.json"); }, 60));
  ASSERT_TRUE(LoggedLast("Acc", 30)) << ReadOr(kAgentLog);
  const Texts archives = Matching(kLogDir, "^KEL-.*\\.tgz$");
  ASSERT_EQ(archives.size(), 1u);
  const Texts members = TarMembers(kLogDir + archives[0]);
  EXPECT_TRUE(AnyMatches(
      members, R"(norla_support/show_running-config_include_\\bbgp-.*\.txt$)"))
      << ::testing::PrintToString(members);
  EXPECT_TRUE(AnyMatches(members, R"(tqrs/+acc\\t15\.json$)"))
      << ::testing::PrintToString(members);
  // Packed, so deleted by their real names.
  EXPECT_EQ(Matching(kLogDir, "^show_"), Texts{});
  EXPECT_FALSE(Exists(RequestPath("acc\\t15.json")));
  ServesAnother("Next");
}

}  // namespace
