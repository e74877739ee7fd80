// The real kel_cli_agent daemon in the simulated node: requests dropped
// into the request folder, what the agent leaves (archives and their
// members, the execution log, the request log, the syslog journal, what it
// deleted), and how it refuses to start.
//
//   tests/simnode/simnode --setenv KEL_AGENT build/agent/kel_cli_agent
//       --setenv SIMNODE_PROFILE vq-rp0 -- build/tests/e2e/agent_e2e_test
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/patterns.h"
#include "tests/e2e/agent_on_node.h"
#include "tests/simnode/on_node.h"

namespace {

namespace fs = std::filesystem;
using namespace agent_e2e;  // NOLINT: the fixture's helpers throughout

[[maybe_unused]] const auto* const kPids =
    ::testing::AddGlobalTestEnvironment(new PidsPastTheGuardBound);

TEST_F(AgentOnNode, ServesADroppedRequest) {
  ASSERT_TRUE(agent_.Start());
  ASSERT_TRUE(agent_.Ready());
  Drop("r1.json",
       R"({"R1": {"commands": "show clock\nshow version", "tag": "t1"}})");
  ASSERT_TRUE(WaitFor([] { return Served("r1.json"); }, 60));
  ASSERT_TRUE(WaitFor([] { return !ExecLogIdentifiers().empty(); }, 30));

  const Texts archives = Matching(kLogDir, "^KEL-.*\\.tgz$");
  ASSERT_EQ(archives.size(), 1u);
  const Texts members = TarMembers(kLogDir + archives[0]);
  EXPECT_TRUE(AnyMatches(members, "norla_support/show_clock-.*\\.txt$"))
      << ::testing::PrintToString(members);
  EXPECT_TRUE(AnyMatches(members, "norla_support/show_version-.*\\.txt$"));
  EXPECT_TRUE(AnyMatches(members, "norla_support/ondemand_summary-.*\\.txt$"));
  EXPECT_TRUE(AnyMatches(members, "tqrs/+r1\\.json$"));
  // Packed and not retained: deleted.
  EXPECT_EQ(Matching(kLogDir, "^show_|_summary-"), Texts{});

  EXPECT_EQ(ReadOr(kRequestLog), RequestPath("r1.json") + "\n");
  EXPECT_EQ(ExecLogIdentifiers(), Texts{"R1"});
  EXPECT_NE(ReadOr(kExecLog).find("\"LogFile\":\"harddisk:/norla_support/" +
                                  archives[0] + "\""),
            std::string::npos)
      << ReadOr(kExecLog);

  bool announced = false;
  for (const simnode::JournalEntry& e :
       simnode::OfTool(simnode::JournalSince(mark_), "/pkg/bin/logger")) {
    if (!e.args.empty() &&
        e.args.back().find("KEL has completed on-demand data collection for "
                           "R1(t1).") != std::string::npos &&
        e.args.back().find(archives[0]) != std::string::npos) {
      announced = true;
    }
  }
  EXPECT_TRUE(announced);
}

TEST_F(AgentOnNode, FilesPresentAtStartRunInNameOrder) {
  Drop("c.json", R"({"C": {"commands": "show clock"}})");
  Drop("a.json", R"({"A": {"commands": "show clock"}})");
  Drop("b.json", R"({"B": {"commands": "show clock"}})");
  ASSERT_TRUE(agent_.Start());
  ASSERT_TRUE(WaitFor(
      [] { return Served("a.json") && Served("b.json") && Served("c.json"); },
      90));
  ASSERT_TRUE(WaitFor([] { return ExecLogIdentifiers().size() == 3; }, 30));
  EXPECT_EQ(Lines(ReadOr(kRequestLog)),
            (Texts{RequestPath("a.json"), RequestPath("b.json"),
                   RequestPath("c.json")}));
  EXPECT_EQ(ExecLogIdentifiers(), (Texts{"A", "B", "C"}));
}

TEST_F(AgentOnNode, NamedLogFolderCarriesOver) {
  Drop("a.json",
       R"({"A": {"commands": "show clock", "logdir": "/misc/disk1/a"}})");
  Drop("b.json", R"({"B": {"commands": "show clock"}})");
  ASSERT_TRUE(agent_.Start());
  ASSERT_TRUE(WaitFor([] { return ExecLogIdentifiers().size() == 2; }, 90));
  EXPECT_EQ(Matching("/misc/disk1/a", "^KEL-.*\\.tgz$").size(), 2u);
  EXPECT_EQ(Matching(kLogDir, "^KEL-.*\\.tgz$"), Texts{});
}

// A folder that the archive step refuses is not kept as the current one:
// the next request that names none still gets the default folder.
TEST_F(AgentOnNode, RefusedLogFolderIsNotCarriedOver) {
  Drop("a.json",
       R"({"A": {"commands": "show clock", "logdir": "/misc/disk1"}})");
  Drop("b.json", R"({"B": {"commands": "show clock"}})");
  ASSERT_TRUE(agent_.Start());
  ASSERT_TRUE(WaitFor([] { return Served("a.json") && Served("b.json"); }, 90));
  ASSERT_TRUE(WaitFor([] { return !ExecLogIdentifiers().empty(); }, 30));
  EXPECT_EQ(ExecLogIdentifiers(), Texts{"B"});
  EXPECT_EQ(Matching(kLogDir, "^KEL-.*\\.tgz$").size(), 1u);
  EXPECT_EQ(Matching("/misc/disk1", "^KEL-.*\\.tgz$"), Texts{});
}

TEST_F(AgentOnNode, HalfWrittenRequestIsServedOnceComplete) {
  ASSERT_TRUE(agent_.Start());
  ASSERT_TRUE(agent_.Ready());
  const std::string path = RequestPath("h.json");
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(kellibrary::WriteAll(fd, R"({"H": {"commands": "show cl)"));
  // Past the 3 s pause: the agent reads the half and must leave it.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  EXPECT_TRUE(Exists(path));
  ASSERT_TRUE(kellibrary::WriteAll(fd, R"(ock"}})"));
  close(fd);
  ASSERT_TRUE(WaitFor([] { return Served("h.json"); }, 60));
  ASSERT_TRUE(WaitFor([] { return !ExecLogIdentifiers().empty(); }, 30));
  std::this_thread::sleep_for(std::chrono::seconds(4));  // nothing more
  EXPECT_EQ(Lines(ReadOr(kRequestLog)), Texts{path});
  EXPECT_EQ(ExecLogIdentifiers(), Texts{"H"});
  const Texts archives = Matching(kLogDir, "^KEL-.*\\.tgz$");
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_TRUE(AnyMatches(TarMembers(kLogDir + archives[0]), "show_clock-"));
}

TEST_F(AgentOnNode, RecreatedRequestFolderIsWatchedAgain) {
  ASSERT_TRUE(agent_.Start());
  ASSERT_TRUE(agent_.Ready());
  std::error_code ec;
  fs::remove_all(kRequestDir, ec);
  ASSERT_TRUE(fs::create_directories(kRequestDir, ec)) << ec.message();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Drop("r.json", R"({"R": {"commands": "show clock"}})");
  // A pass that saw the folder missing pauses 60 s first.
  ASSERT_TRUE(WaitFor([] { return Served("r.json"); }, 100));
  ASSERT_TRUE(WaitFor([] { return !ExecLogIdentifiers().empty(); }, 30));
  EXPECT_EQ(ExecLogIdentifiers(), Texts{"R"});
  // And the one after it too.
  Drop("s.json", R"({"S": {"commands": "show clock"}})");
  ASSERT_TRUE(WaitFor([] { return Served("s.json"); }, 60));
}

TEST_F(AgentOnNode, FifoRequestStallsNothing) {
  ASSERT_TRUE(agent_.Start());
  ASSERT_TRUE(agent_.Ready());
  ASSERT_EQ(mkfifo(RequestPath("x.json").c_str(), 0644), 0);
  Drop("y.json", R"({"Y": {"commands": "show clock"}})");
  ASSERT_TRUE(WaitFor([] { return Served("y.json"); }, 60));
  ASSERT_TRUE(WaitFor([] { return !ExecLogIdentifiers().empty(); }, 30));
  EXPECT_EQ(ExecLogIdentifiers(), Texts{"Y"});
}

TEST_F(AgentOnNode, RequestInterruptedBySigtermRunsAgainAfterRestart) {
  Drop("s.json", R"({"S": {"commands": "run sleep 6\nshow clock"}})");
  ASSERT_TRUE(agent_.Start());
  ASSERT_TRUE(WaitFor(
      [] { return ReadOr(kRequestLog).find("s.json") != std::string::npos; },
      30));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int status = agent_.Stop(SIGTERM);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(Exists(RequestPath("s.json")));
  EXPECT_EQ(ExecLogIdentifiers(), Texts{});

  Agent again("again");
  ASSERT_TRUE(again.Start());
  ASSERT_TRUE(WaitFor([] { return Served("s.json"); }, 60));
  ASSERT_TRUE(WaitFor([] { return !ExecLogIdentifiers().empty(); }, 30));
  EXPECT_EQ(ExecLogIdentifiers(), Texts{"S"});
  const Texts archives = Matching(kLogDir, "^KEL-.*\\.tgz$");
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_TRUE(AnyMatches(TarMembers(kLogDir + archives[0]), "run_sleep"));
  EXPECT_EQ(Matching(kLogDir, "^\\.kel-output-"), Texts{});
  again.Stop(SIGKILL);
}

// Folders that exist at start-up are neither changed nor made anew; missing
// ones are made with their modes (less the umask the agent inherits).
TEST_F(AgentOnNode, StartUpLeavesExistingFoldersAlone) {
  struct Case {
    const char* name;
    mode_t log_mode;      // 0: missing at start-up
    mode_t request_mode;  // 0: missing at start-up
  };
  const Case cases[] = {
      {"both exist", 02750, 01733},
      {"only the log folder exists", 0700, 0},
      {"neither exists", 0, 0},
  };
  const mode_t mask = umask(0);
  umask(mask);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WipeNode();
    struct Folder {
      std::string path;
      mode_t mode;
      mode_t made;  // the mode start-up gives it when missing
      ino_t inode = 0;
    };
    Folder folders[] = {{kLogDir, c.log_mode, 0755 & ~mask},
                        {kRequestDir, c.request_mode, 0777 & ~mask}};
    for (Folder& f : folders) {
      if (f.mode == 0) continue;
      ASSERT_EQ(mkdir(f.path.c_str(), 0700), 0) << f.path;
      ASSERT_EQ(chmod(f.path.c_str(), f.mode), 0) << f.path;
      ASSERT_TRUE(kellibrary::WriteFile(f.path + "/keep.txt", "kept", 0644));
      struct stat st;
      ASSERT_EQ(stat(f.path.c_str(), &st), 0);
      f.inode = st.st_ino;
    }
    Agent agent("folders");
    ASSERT_TRUE(agent.Start());
    ASSERT_TRUE(agent.Ready()) << agent.Stdout() << agent.Stderr();
    for (const Folder& f : folders) {
      SCOPED_TRACE(f.path);
      struct stat st;
      ASSERT_EQ(stat(f.path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, f.mode != 0 ? f.mode : f.made);
      if (f.mode != 0) {
        EXPECT_EQ(st.st_ino, f.inode);
        EXPECT_EQ(ReadOr(f.path + "/keep.txt"), "kept");
      }
    }
    agent.Stop(SIGKILL);
  }
}

// ---------------------------------------------------------------------------
// What start-up fixes for the node's plane. The command-list key shows in
// which list of a request that holds both runs: a router CLI command
// reaches the CLI runner, a failed one the agent log. The library path
// shows in what the gate's inventory tool saw on the first passes, the
// agent having inherited another value, which start-up's own inventory
// read (the first call of "/pkg/bin/platdb_dump") still sees.

constexpr char kAgentLog[] = "/misc/disk1/norla_support/kel-tqrs.log";
constexpr char kInherited[] = "/simnode/inherited/lib";
constexpr char kFixedLibraryPath[] =
    "/pkg/lib/override:/pkg/lib:/pkg/lib/errtab:/pkg/lib/mib:"
    "/pkg/lib/fwd_plugins";

struct PlaneCase {
  const char* profile;
  const char* gate_tool;     // the inventory tool of the pass loop's gate
  std::string library_path;  // set, possibly empty
  std::string key;
};

const PlaneCase kPlanes[] = {
    {"vq-rp0", "/pkg/bin/platdb_dump", kFixedLibraryPath, "commands"},
    {"vq-rp0-no-cli", "/pkg/bin/platdb_dump", kFixedLibraryPath,
     "shell_commands"},
    {"admin-rp0-first", "/opt/norla/dorimane/bin/kel_nodes", "", "commands"},
};

std::optional<std::string> LibraryPathSeen(const simnode::JournalEntry& e) {
  const auto it = e.env.find("LD_LIBRARY_PATH");
  if (it == e.env.end()) return std::nullopt;
  return it->second;
}

class AgentPlanes : public AgentOnNode {
 protected:
  void SetUp() override {
    AgentOnNode::SetUp();
    ASSERT_TRUE(simnode::PickProfile(kPlanes, &plane_));
  }

  // The command reached a stand-in as one argument, or failed.
  bool Tried(const std::string& command) const {
    for (const simnode::JournalEntry& e : simnode::JournalSince(mark_)) {
      for (const std::string& arg : e.args) {
        if (arg == command) return true;
      }
    }
    return ReadOr(kAgentLog).find("Error during executing '" + command +
                                  "': ") != std::string::npos;
  }

  const PlaneCase* plane_ = nullptr;
};

TEST_F(AgentPlanes, CommandKeyAndLibraryPath) {
  ASSERT_EQ(setenv("LD_LIBRARY_PATH", kInherited, 1), 0);
  const bool started = agent_.Start();
  unsetenv("LD_LIBRARY_PATH");  // the sandbox gives this process none
  ASSERT_TRUE(started);
  ASSERT_TRUE(agent_.Ready());

  const std::vector<simnode::JournalEntry> seen = simnode::JournalSince(mark_);
  auto own_read = seen.begin();
  while (own_read != seen.end() && own_read->tool != "/pkg/bin/platdb_dump") {
    ++own_read;
  }
  ASSERT_NE(own_read, seen.end());
  EXPECT_EQ(LibraryPathSeen(*own_read), kInherited);
  const std::vector<simnode::JournalEntry> gate_reads =
      simnode::OfTool({own_read + 1, seen.end()}, plane_->gate_tool);
  ASSERT_FALSE(gate_reads.empty());
  for (const simnode::JournalEntry& e : gate_reads) {
    EXPECT_EQ(LibraryPathSeen(e), plane_->library_path);
  }

  Drop(
      "k.json",
      R"({"K": {"commands": "show clock", "shell_commands": "show platform"}})");
  ASSERT_TRUE(LoggedLast("K", 60));
  const bool commands = plane_->key == "commands";
  EXPECT_EQ(Tried("show clock"), commands);
  EXPECT_EQ(Tried("show platform"), !commands);
}

// ---------------------------------------------------------------------------
// A show tech that prints nothing: only the watch thread, beside the archive
// step's gathering, can answer its capture (after its first pause and
// sixteen looks, about 140 s). Run with the agent built under
// ThreadSanitizer; no build may leave a sanitizer report on its stderr.

class AgentShowTechWatch : public AgentOnNode {};

TEST_F(AgentShowTechWatch, SilentShowTechAnsweredAndArchived) {
  ASSERT_TRUE(agent_.Start());
  ASSERT_TRUE(agent_.Ready());
  Drop("st.json",
       R"({"ST": {"commands": )"
       R"("show tech-support silent file harddisk:/showtech/st.tgz",)"
       R"( "tag": "watch"}})");
  ASSERT_TRUE(WaitFor([] { return !ExecLogIdentifiers().empty(); }, 420));
  EXPECT_EQ(ExecLogIdentifiers(), Texts{"ST"});
  EXPECT_TRUE(Served("st.json"));

  const Texts archives = Matching(kLogDir, "^KEL-.*\\.tgz$");
  ASSERT_EQ(archives.size(), 1u);
  const Texts members = TarMembers(kLogDir + archives[0]);
  EXPECT_TRUE(AnyMatches(members, "showtech/st\\.tgz$"))
      << ::testing::PrintToString(members);

  // Alive, ready for the next request, and nothing reported.
  EXPECT_EQ(agent_.Wait(0), -1);
  EXPECT_EQ(agent_.Stderr().find("Sanitizer"), std::string::npos)
      << agent_.Stderr();
}

// ---------------------------------------------------------------------------
// Refusals and failures of start-up, each on the profile it needs.

struct ExitCase {
  const char* name;
  const char* profile;
  std::function<void()> prepare;
  Texts args;
  int status;
  bool on_stderr;       // else standard output
  std::string pattern;  // the whole stream
};

class AgentExits : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(simnode::InsideNode());
    ASSERT_TRUE(simnode::ProfileName(&profile_));
  }
  std::string profile_;
};

TEST_F(AgentExits, Table) {
  const std::string kPrefix = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";
  const std::string agent = kellibrary::ReplaceAllString(
      R"([\\.+*?()|\[\]{}^$])", AgentPath(), R"(\$0)");
  const std::vector<ExitCase> cases = {
      {"unknown option",
       "vq-rp0",
       [] {},
       {"-x"},
       2,
       true,
       "^flag provided but not defined: -x\nUsage of " + agent +
           ":\n  -debug\n    \tEnables debugging\n$"},
      {"help",
       "vq-rp0",
       [] {},
       {"--help"},
       2,
       true,
       "^Usage of " + agent + ":\n  -debug\n    \tEnables debugging\n$"},
      {"bad truth value",
       "vq-rp0",
       [] {},
       {"-debug=yes"},
       2,
       true,
       "^invalid boolean value \"yes\" for -debug: parse error\nUsage of "},
      {"line card",
       "vq-rp0-lc",
       [] {},
       {},
       1,
       false,
       "^kel_cli_agent can only run on RP.\n$"},
      {"no host type",
       "vq-rp0-novm",
       [] {},
       {},
       1,
       false,
       "^Unknown osType\n$"},
      {"request log path is a folder",
       "vq-rp0",
       [] { fs::create_directories("/misc/disk1/norla_support/tqrs.log"); },
       {},
       1,
       false,
       "^Failed to write to /misc/disk1/norla_support//tqrs.log: open "
       "/misc/disk1/norla_support//tqrs.log: is a directory\n$"},
      {"show tech folder is a file",
       "vq-rp0",
       [] { kellibrary::WriteFile("/misc/disk1/showtech", "", 0644); },
       {},
       2,
       true,
       "^Unable to create show tech folder: /misc/disk1/showtech/\n$"},
      {"request folder is a file",
       "vq-rp0",
       [] {
         fs::create_directories(kLogDir);
         kellibrary::WriteFile("/misc/disk1/norla_support/tqrs", "", 0644);
       },
       {},
       1,
       true,
       "^" + kPrefix +
           "Watch creation for '/misc/disk1/norla_support/tqrs/' failed: not "
           "a directory\n$"},
  };
  int ran = 0;
  for (const ExitCase& c : cases) {
    if (profile_ != c.profile) continue;
    SCOPED_TRACE(c.name);
    ++ran;
    WipeNode();
    c.prepare();
    Agent agent("exit");
    ASSERT_TRUE(agent.Start(c.args));
    const int status = agent.Wait(30);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    const std::string shown = c.on_stderr ? agent.Stderr() : agent.Stdout();
    const std::string other = c.on_stderr ? agent.Stdout() : agent.Stderr();
    EXPECT_TRUE(kellibrary::MatchString(c.pattern, shown))
        << shown << "\ndoes not match\n"
        << c.pattern;
    EXPECT_EQ(other, "");
  }
  EXPECT_GT(ran, 0) << "no case for profile " << profile_;
}

TEST_F(AgentExits, SecondCopyIsRefused) {
  if (profile_ != "vq-rp0") GTEST_SKIP() << "runs on vq-rp0";
  WipeNode();
  Agent first("first");
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(first.Ready());
  ASSERT_GT(first.pid(), 200);
  Agent second("second");
  ASSERT_TRUE(second.Start());
  const int status = second.Wait(30);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(second.Stdout(), "process kel_cli_agent (pid=[" +
                                 std::to_string(first.pid()) +
                                 "]) is already running.\n");
  // Refused before it wrote anything: the pid file is the first copy's.
  EXPECT_EQ(ReadOr("/var/run/kel_cli_agent.pid"), std::to_string(first.pid()));
}

// ---------------------------------------------------------------------------
// A standby route processor serves only once it is the first active one.

TEST(AgentStandby, ServesOnlyOncePromoted) {
  ASSERT_TRUE(simnode::InsideNode());
  WipeNode();
  Agent agent("standby");
  ASSERT_TRUE(agent.Start());
  Drop("r.json", R"({"R": {"commands": "show clock"}})");
  std::this_thread::sleep_for(std::chrono::seconds(12));
  EXPECT_TRUE(Exists(RequestPath("r.json")));
  EXPECT_EQ(ReadOr(kRequestLog), "");
  ASSERT_TRUE(kellibrary::WriteFile(kNodesOverride,
                                    "0/RP0/CPU0 RP DOWN 192.0.2.11\n"
                                    "0/RP1/CPU0 RP ACTIVE 192.0.2.12\n"
                                    "0/LC0/CPU0 LC NONE 192.0.2.21\n",
                                    0644));
  ASSERT_TRUE(WaitFor([] { return Served("r.json"); }, 60))
      << agent.Stdout() << agent.Stderr();
  ASSERT_TRUE(WaitFor([] { return !ExecLogIdentifiers().empty(); }, 30));
  EXPECT_EQ(ExecLogIdentifiers(), Texts{"R"});
  agent.Stop(SIGKILL);
}

}  // namespace
