/*
 * Exercises ProcessRequest one pass at a time, with every PipelineOps callee replaced by a
 * recording lambda, files kept under a fake root and a fake clock fixed at kNow. A test maps a
 * request path to the TqrsData the fake reader returns, drops the file with Drop, runs the pass
 * over a pending deque, and then checks what was recorded. The checks cover command calls, summary
 * and archive arguments, syslog and agent log lines, the request log file and whether the request
 * file is gone. Commands take their result from results_, keyed by the command text as the
 * pipeline hands it on; any other command fails with RC -1.
 */
#include "agent/pipeline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "agent/debug.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/patterns.h"
#include "kellibrary/testing/testing.h"

namespace agent {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using Texts = std::vector<std::string>;

// InDir appends another slash, so request paths carry "//"; the tests compare them exactly as
// built, so the pipeline must pass them on unchanged.
constexpr char kDir[] = "/misc/disk1/norla_support/tqrs/";
// Each handled request appends its path as one line here; RequestLogLines reads them back.
constexpr char kRequestLog[] = "/misc/disk1/norla_support//tqrs.log";
// Drop and Touch set file times relative to this value, and both fake clocks start at it, so file
// ages are exact whole seconds.
constexpr int64_t kNow = 1704207845;

std::string InDir(const std::string& name) {
  return std::string(kDir) + "/" + name;
}

// DoTgz is true so that a summary and an archive are wanted unless a test clears it.
datastructs::TqrsData Request(const Texts& commands) {
  datastructs::TqrsData r;
  r.Identifier = "R1";
  r.Commands = commands;
  r.DoTgz = true;
  return r;
}

// These tests treat RC 1 as a successful command. Cmd is what the summary records, so a results_
// key may differ from it: the key "sh ver" with Cmd "show version" puts "show version" in the
// summary.
datastructs::CliAgentExecInfo Success(const std::string& cmd,
                                      const Texts& files = {}) {
  datastructs::CliAgentExecInfo r;
  r.RC = 1;
  r.Cmd = cmd;
  r.LogFiles = files;
  return r;
}

// One run_command call; the defaulted == lets whole vectors of calls be compared.
struct CommandCall {
  std::string process;
  std::string cmd;
  std::string location;
  std::string log_dir;  // TqrsData.LogDir as the command saw it
  bool operator==(const CommandCall&) const = default;
};

// Every argument that create_archive received, copied so the test can inspect them after the pass.
struct ArchiveCall {
  std::string log_dir;
  Texts files;
  Texts retained;
  datastructs::PrInfo info;
  std::string node_name;
  datastructs::TqrsData request;
  std::map<std::string, kellibrary::FileIdentity> read_files;
};

struct SummaryCall {
  std::string dir;
  Texts commands;
  Texts files;
  std::string event_type;
};

// Every callee of the pipeline faked and recorded, the agent's folders
// under a test root, and a fake clock.
class PipelineTest : public ::testing::Test {
 protected:
  // Each fake checks the arguments it expects to be fixed, then records the call.
  PipelineTest() {
    // The request folder must exist under the fake root before Drop can write into it.
    root_.Mkdir(kDir);
    std::string err;
    state_.request_log_fd = kellibrary::OpenFile(
        kRequestLog, O_WRONLY | O_APPEND | O_CREAT, 0666, &err);
    EXPECT_GE(state_.request_log_fd, 0) << err;
    // With no Node in the request, archive info.Node takes this hostname; node_name goes to
    // create_archive as it is.
    state_.os.Hostname = "RP-vq-node0_RP0_CPU0";
    state_.node_name = "0/RP0/CPU0/VM1";
    // "commands" makes the pipeline run TqrsData.Commands and "shell_commands" makes it run
    // ShellCommands, as CommandListKeyChoosesTheSource shows.
    state_.command_key = "commands";

    // A pass cleans kDir of files older than one day; SuccessfulResults expects exactly one call.
    ops_.cleanup_old = [this](const std::string& dir, int64_t age) {
      EXPECT_EQ(dir, kDir);
      EXPECT_EQ(age, 86400);
      ++cleanups_;
      return true;
    };
    // The identity is taken before the content is chosen, so read_files can show which file the
    // pipeline read. A path with no entry in requests_ reads as a request with DoTgz set and no
    // commands, which is how the tests model an unreadable file.
    ops_.read_request = [this](const std::string& path,
                               kellibrary::FileIdentity* read) {
      kellibrary::StatIdentity(path, read);
      auto it = requests_.find(path);
      if (it != requests_.end()) return it->second;
      datastructs::TqrsData fallback;
      fallback.EventType = "ondemand";
      fallback.DoTgz = true;
      return fallback;
    };
    // Only folders under /misc/disk1 are accepted, so "/etc/x" is refused.
    ops_.valid_log_dir = [](const std::string& dir) {
      return kellibrary::MatchString("^/misc/disk1", dir);
    };
    ops_.syslog = [this](datastructs::OsTypeInfo, const std::string& msg,
                         const std::string& severity) {
      syslog_.push_back(severity + ": " + msg);
    };
    // The mode is always "ondemand" and the pid is always 0 in these tests. A failure carries Msg
    // "failed: <cmd>", and the agent_log expectations show that the pipeline passes each failure's
    // Msg on.
    ops_.run_command =
        [this](datastructs::OsTypeInfo, const std::string& mode,
               const std::string& process, int64_t pid, const std::string& cmd,
               const std::string& location, datastructs::TqrsData tqrs) {
          EXPECT_EQ(mode, "ondemand");
          EXPECT_EQ(pid, 0);
          commands_.push_back({process, cmd, location, tqrs.LogDir});
          auto it = results_.find(cmd);
          if (it != results_.end()) return it->second;
          datastructs::CliAgentExecInfo failed;
          failed.RC = -1;
          failed.Msg = "failed: " + cmd;
          return failed;
        };
    ops_.agent_log = [this](const std::string& msg) {
      agent_log_.push_back(msg);
      return true;
    };
    // An empty summary_result_ means no summary file was made, and then it joins no archive.
    ops_.save_summary = [this](const std::string& dir, const Texts& commands,
                               const Texts& files,
                               const std::string& event_type) {
      summaries_.push_back({dir, commands, files, event_type});
      return summary_result_;
    };
    ops_.start_showtech_thread = [this](std::map<std::string, std::string> m) {
      showtech_threads_.push_back(m);
    };
    // The fixed name returned here is the "Tgz file name" that TraceLines expects.
    ops_.create_archive =
        [this](const std::string& log_dir, Texts files, Texts retained,
               datastructs::PrInfo info, const std::string& node_name,
               datastructs::TqrsData request,
               std::map<std::string, kellibrary::FileIdentity> read_files) {
          archives_.push_back(
              {log_dir, files, retained, info, node_name, request, read_files});
          return std::string("harddisk:/norla_support/KEL-x.tgz");
        };
  }
  // TraceLines sets the global debug; it is reset here so that later tests print no traces.
  ~PipelineTest() override { debug = false; }

  // A request file, modified long before the clock's now.
  std::string Drop(const std::string& name,
                   const datastructs::TqrsData* request = nullptr,
                   int64_t age = 3600) {
    // The content is never parsed, because the fake reader decides the request. The default age of
    // 3600 s is well outside the 60 s window in which a fallback read is left for later.
    const std::string path = InDir(name);
    root_.Write(path, "{}");
    Touch(path, age);
    if (request) requests_[path] = *request;
    return path;
  }

  void Touch(const std::string& path, int64_t age) {
    // Access and modification times are both set to kNow - age; a negative age puts the file in
    // the future.
    struct timespec times[2] = {{kNow - age, 0}, {kNow - age, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, root_.Path(path).c_str(), times, 0), 0);
  }

  // A file the commands produced.
  std::string Produce(const std::string& path) {
    root_.Write(path, "out");
    return path;
  }

  // The deque is a copy. PendingPathsJoinWhenAnEntryHoldsThemAsText calls ProcessRequest directly
  // because it needs to see what is left in the deque.
  void Run(std::deque<std::string> pending) {
    ProcessRequest(&state_, ops_, &pending);
  }

  // Splits the log on '\n'; an empty or missing log gives no lines.
  Texts RequestLogLines() {
    std::string content;
    kellibrary::ReadFile(kRequestLog, &content);
    Texts lines;
    size_t at = 0;
    while (at < content.size()) {
      size_t nl = content.find('\n', at);
      lines.push_back(content.substr(at, nl - at));
      at = nl + 1;
    }
    return lines;
  }

  kellibrary::testing::FakeRoot root_;
  kellibrary::testing::ScopedFakeClock clock_{
      kellibrary::TimePoint(seconds(kNow))};
  AgentState state_;
  PipelineOps ops_;
  std::map<std::string, datastructs::TqrsData> requests_;
  // Command results keyed by the text the pipeline hands to run_command, after repeats are dropped
  // and only the first field is kept.
  std::map<std::string, datastructs::CliAgentExecInfo> results_;
  std::string summary_result_ =
      "/misc/disk1/norla_support/ondemand_summary-2024Jan02-150405.txt";
  int cleanups_ = 0;
  std::vector<CommandCall> commands_;
  Texts agent_log_;
  Texts syslog_;
  std::vector<SummaryCall> summaries_;
  std::vector<std::map<std::string, std::string>> showtech_threads_;
  std::vector<ArchiveCall> archives_;
};

// log_dir is left empty here; the test fills in the folder that every expected call should report.
CommandCall C(const std::string& process, const std::string& cmd,
              const std::string& location) {
  return {process, cmd, location, ""};
}

Texts Cmds(const std::vector<CommandCall>& calls) {
  Texts out;
  for (const CommandCall& c : calls) out.push_back(c.cmd);
  return out;
}

// Each case shows how the listed commands are reduced before run_command sees them.
TEST_F(PipelineTest, CommandsAsTheyAreHandedOn) {
  struct Case {
    const char* name;
    Texts commands;
    std::vector<CommandCall> want;  // log_dir filled in below
    Texts agent_log;
    std::vector<nanoseconds> sleeps;
  };
  // Fourth case: a process name is the word after a "proc…" word that follows "show", so a bare
  // "proc x" names none. A location is the word after "location" or "loc", cut at the first '/';
  // "0/RP0/CPU0" gives "0". Only the first comma field is searched, so ", location 0_RP0" adds no
  // location.
  const Case cases[] = {
      {"repeats run once, the next follows at once",
       {"show clock", "show clock", "show clock", "show ver"},
       {C("", "show clock", ""), C("", "show ver", "")},
       {"failed: show clock", "failed: show ver"},
       {}},
      {"several empty lines give one empty command at the first place",
       {"a", "", "", "b", ""},
       {C("", "a", ""), C("", "", ""), C("", "b", "")},
       {"failed: a", "failed: ", "failed: b"},
       {}},
      {"only the first field runs; show tech pauses 1 s first",
       {"show tech, detail", "show clock,x,y"},
       {C("", "show tech", ""), C("", "show clock", "")},
       {"failed: show tech", "failed: show clock"},
       {seconds(1)}},
      {"process and location words",
       {"show processes cpu", "show proc  bgp detail",
        "show logging location 0_RP0_CPU0", "show logging loc 0/RP0/CPU0",
        "proc x", "show process cpu, location 0_RP0"},
       {C("cpu", "show processes cpu", ""),
        C("bgp", "show proc  bgp detail", ""),
        C("", "show logging location 0_RP0_CPU0", "0_RP0_CPU0"),
        C("", "show logging loc 0/RP0/CPU0", "0"), C("", "proc x", ""),
        C("cpu", "show process cpu", "")},
       {"failed: show processes cpu", "failed: show proc  bgp detail",
        "failed: show logging location 0_RP0_CPU0",
        "failed: show logging loc 0/RP0/CPU0", "failed: proc x",
        "failed: show process cpu"},
       {}},
  };
  // Each case makes its own clock so that Sleeps() counts only that case's pauses; r.json is
  // dropped anew because each pass deletes it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kellibrary::testing::ScopedFakeClock clock{
        kellibrary::TimePoint(seconds(kNow))};
    commands_.clear();
    agent_log_.clear();
    datastructs::TqrsData r = Request(c.commands);
    Run({Drop("r.json", &r)});
    std::vector<CommandCall> want = c.want;
    // With no LogDir in the request, each command sees the current log folder as TqrsData.LogDir.
    for (CommandCall& w : want) w.log_dir = "/misc/disk1/norla_support/";
    EXPECT_EQ(commands_, want);
    EXPECT_EQ(agent_log_, c.agent_log);
    EXPECT_EQ(clock->Sleeps(), c.sleeps);
  }
}

TEST_F(PipelineTest, CommandListKeyChoosesTheSource) {
  datastructs::TqrsData r = Request({"show clock"});
  r.ShellCommands = {"ls -l"};
  for (const char* key : {"commands", "shell_commands"}) {
    SCOPED_TRACE(key);
    commands_.clear();
    state_.command_key = key;
    Run({Drop("r.json", &r)});
    EXPECT_EQ(Cmds(commands_),
              Texts{std::string(key) == "commands" ? "show clock" : "ls -l"});
  }
}

// Sets out which result fields reach the summary, the archive and its info.
TEST_F(PipelineTest, SuccessfulResultsFillTheArchive) {
  const std::string core1 = Produce("/misc/disk1/core.a.gz");
  const std::string core2 = Produce("/misc/disk1/core.b.gz");
  const std::string out = Produce("/misc/disk1/norla_support/sh_ver.txt");
  // Of these log files, only core1 and core2 exist; the missing path, "--" and "" never reach the
  // summary or the archive.
  datastructs::CliAgentExecInfo dump =
      Success("dumpcore 1", {core1, "/misc/disk1/missing.gz", core2, "--", ""});
  datastructs::CliAgentExecInfo ver = Success("show version", {out});
  ver.PidCmd = "";
  datastructs::CliAgentExecInfo shtech = Success("show tech-support");
  shtech.PidCmd = "77::show tech-support";
  // The empty entry and " - " are dropped, leaving one show tech output file.
  shtech.ShowTechOutputFiles = {"/misc/disk1/showtech/x.tgz", "", " - "};
  datastructs::CliAgentExecInfo shproc = Success("show proc");
  shproc.PidCmd = "12::show proc";
  results_ = {{"dumpcore", dump},
              {"sh ver", ver},
              {"show tech-support", shtech},
              {"show proc", shproc}};
  // "bad" has no result, so it fails and adds nothing, not even the request file.
  datastructs::TqrsData r =
      Request({"bad", "dumpcore", "sh ver", "show tech-support", "show proc"});
  const std::string path = Drop("r.json", &r);
  Run({path});

  ASSERT_EQ(summaries_.size(), 1u);
  EXPECT_EQ(summaries_[0].dir, "/misc/disk1/norla_support/");
  EXPECT_EQ(summaries_[0].commands, (Texts{"dumpcore 1", "show version",
                                           "show tech-support", "show proc"}));
  // The request file joins at the first successful command.
  EXPECT_EQ(summaries_[0].files, (Texts{core1, core2, path, out}));
  EXPECT_EQ(summaries_[0].event_type, "ondemand");

  ASSERT_EQ(archives_.size(), 1u);
  const ArchiveCall& a = archives_[0];
  EXPECT_EQ(a.log_dir, "/misc/disk1/norla_support/");
  // The archive gets the summary's files in the same order, with the summary file returned by
  // save_summary appended last.
  EXPECT_EQ(a.files, (Texts{core1, core2, path, out, summary_result_}));
  EXPECT_EQ(a.retained, Texts{});
  EXPECT_EQ(a.node_name, "0/RP0/CPU0/VM1");
  // sh ver joins with its empty text; show tech does not; "bad" failed.
  EXPECT_EQ(a.info.PidCmds, (Texts{"", "12::show proc"}));
  EXPECT_EQ(a.info.ShowTechOutputFiles, Texts{"/misc/disk1/showtech/x.tgz"});
  EXPECT_EQ(a.info.ShowTechCnt, 1);
  EXPECT_TRUE(a.info.DeleteOriginal);
  EXPECT_EQ(a.info.Node, "RP-vq-node0_RP0_CPU0");
  EXPECT_EQ(a.info.EventType, "ondemand");
  EXPECT_EQ(a.info.ProcName, "");
  EXPECT_EQ(a.info.StartTime, "");
  EXPECT_TRUE(a.info.FullDiskList.empty());
  EXPECT_EQ(a.request.Identifier, "R1");
  EXPECT_EQ(a.request.LogDir, "/misc/disk1/norla_support/");
  EXPECT_TRUE(showtech_threads_.empty());
  // Shows that the path maps under the fake root, so the PathExists check below tests the fake
  // file.
  EXPECT_FALSE(root_.Path(path).empty());
  EXPECT_FALSE(kellibrary::PathExists(path));
  EXPECT_EQ(RequestLogLines(), Texts{path});
  EXPECT_EQ(cleanups_, 1);
}

// The request's Node, EventType and ProcName override the archive info defaults.
TEST_F(PipelineTest, RequestNamesNodeEventTypeAndProcess) {
  results_ = {{"show clock", Success("show clock")}};
  datastructs::TqrsData r = Request({"show clock"});
  r.Node = "0/RP1/CPU0";
  r.EventType = "crash";
  r.ProcName = "bgp";
  Run({Drop("r.json", &r)});
  ASSERT_EQ(archives_.size(), 1u);
  EXPECT_EQ(archives_[0].info.Node, "0/RP1/CPU0");
  EXPECT_EQ(archives_[0].info.EventType, "crash");
  EXPECT_EQ(archives_[0].info.ProcName, "bgp");
  ASSERT_EQ(summaries_.size(), 1u);
  EXPECT_EQ(summaries_[0].event_type, "ondemand");  // whatever the request says
}

// Shows how show tech results become the map handed to one watcher thread.
TEST_F(PipelineTest, ShowTechMapAndThread) {
  datastructs::CliAgentExecInfo a = Success("show tech a");
  // The text after the "Showtech output is saved to " prefix becomes the map key. b has the same
  // key, so b's file path replaces a's. c has no prefix, so its whole Msg is the key.
  a.Msg = "Showtech output is saved to /misc/disk1/norla_support/showtech/c1";
  a.ShowTechFilePath = "harddisk:/showtech/a.tgz";
  datastructs::CliAgentExecInfo b = a;
  b.Cmd = "show tech b";
  b.ShowTechFilePath = "harddisk:/showtech/b.tgz";
  datastructs::CliAgentExecInfo c = Success("show tech c");
  c.Msg = "no prefix here";
  c.ShowTechFilePath = "harddisk:/showtech/c.tgz";
  results_ = {{"show tech a", a}, {"show tech b", b}, {"show tech c", c}};
  datastructs::TqrsData r =
      Request({"show tech a", "show tech b", "show tech c", "show tech d"});
  Run({Drop("r.json", &r)});
  ASSERT_EQ(showtech_threads_.size(), 1u);
  EXPECT_EQ(
      showtech_threads_[0],
      (std::map<std::string, std::string>{
          {"/misc/disk1/norla_support/showtech/c1", "harddisk:/showtech/b.tgz"},
          {"no prefix here", "harddisk:/showtech/c.tgz"}}));
  ASSERT_EQ(archives_.size(), 1u);
  // Every show tech command also pauses 1 s before it runs, four in all.
  EXPECT_EQ(archives_[0].info.ShowTechCnt, 4);  // the failed one counts too
  EXPECT_EQ(clock_->Sleeps(), std::vector<nanoseconds>(4, seconds(1)));
}

// The request file joins an archive at most once, and only when a command succeeded.
TEST_F(PipelineTest, RequestFileJoinsOncePerFile) {
  results_ = {{"show clock", Success("show clock")},
              {"show version", Success("show version")}};
  datastructs::TqrsData none = Request({"bad"});
  const std::string path = Drop("r.json", &none);
  Run({path});
  ASSERT_EQ(archives_.size(), 1u);
  EXPECT_EQ(archives_[0].files, Texts{summary_result_});  // no success

  // Joins at the first success, once, with the file as it was read.
  datastructs::TqrsData ok = Request({"bad", "show clock", "show version"});
  // Dropped again under the same path; the fake now returns a request with successes.
  Drop("r.json", &ok);
  kellibrary::FileIdentity read;
  ASSERT_TRUE(kellibrary::StatIdentity(path, &read));
  Run({path});
  ASSERT_EQ(archives_.size(), 2u);
  EXPECT_EQ(archives_[1].files, (Texts{path, summary_result_}));
  EXPECT_EQ(archives_[1].read_files,
            (std::map<std::string, kellibrary::FileIdentity>{{path, read}}));
  EXPECT_FALSE(kellibrary::PathExists(path));

  // A later file under the same name is a request of its own.
  root_.Write(path, "{ }");
  Run({path});
  ASSERT_EQ(archives_.size(), 3u);
  EXPECT_EQ(archives_[2].files, (Texts{path, summary_result_}));
}

// A tool drops "r.json" again while the first "r.json" runs: the new file
// is neither packed as the first one's request file nor deleted, and the
// next pass serves it with its own request file.
TEST_F(PipelineTest, RequestDroppedAgainUnderItsNameStaysForItsOwnRun) {
  struct Case {
    const char* name;
    Texts commands;
    std::string dropped_during;  // the command that runs when it comes
    bool in_place;               // written over the first file, not renamed
    bool first_packs_it;         // the first file joined before it came
  };
  const Case cases[] = {
      {"replaced during the first success",
       {"show clock"},
       "show clock",
       false,
       false},
      {"replaced after the first success",
       {"show clock", "show version"},
       "show version",
       false,
       true},
      {"rewritten in place after the first success",
       {"show clock", "show version"},
       "show version",
       true,
       true},
      {"replaced while every command fails", {"bad"}, "bad", false, false},
  };
  results_ = {{"show clock", Success("show clock")},
              {"show version", Success("show version")}};
  // The plain recording fake, kept so that each case's wrapper can delegate to it and it can be
  // restored afterwards.
  const auto run_command = ops_.run_command;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    archives_.clear();
    state_.archived_requests.clear();  // a new run: inode numbers come back
    datastructs::TqrsData first = Request(c.commands);
    const std::string path = Drop("r.json", &first);
    kellibrary::FileIdentity first_file;
    ASSERT_TRUE(kellibrary::StatIdentity(path, &first_file));
    // The wrapper replaces the request while the chosen command runs. It either writes over the
    // same file or writes "r.json.part" and renames it over "r.json", which gives the path a new
    // file.
    ops_.run_command = [&](datastructs::OsTypeInfo os, const std::string& mode,
                           const std::string& process, int64_t pid,
                           const std::string& cmd, const std::string& location,
                           datastructs::TqrsData tqrs) {
      if (cmd == c.dropped_during) {
        const std::string again = "{\"R2\": {\"commands\": \"show clock\"}}";
        if (c.in_place) {
          root_.Write(path, again);
        } else {
          root_.Write(path + ".part", again);
          EXPECT_EQ(std::rename(root_.Path(path + ".part").c_str(),
                                root_.Path(path).c_str()),
                    0);
        }
      }
      return run_command(os, mode, process, pid, cmd, location, tqrs);
    };
    Run({path});
    ops_.run_command = run_command;
    ASSERT_EQ(archives_.size(), 1u);
    const Texts& files = archives_[0].files;
    // A file replaced during the first success is not joined, because by then the path no longer
    // holds the file that was read.
    EXPECT_EQ(std::find(files.begin(), files.end(), path) != files.end(),
              c.first_packs_it);
    // Whatever joined, the archive step may pack only the first file.
    EXPECT_EQ(archives_[0].read_files.at(path), first_file);
    std::string content;
    ASSERT_TRUE(kellibrary::ReadFile(path, &content));
    EXPECT_NE(content.find("R2"), std::string::npos);

    // The second pass reads the replacement as R2, runs it, packs it and deletes it.
    datastructs::TqrsData second = Request({"show clock"});
    second.Identifier = "R2";
    requests_[path] = second;
    Run({path});
    ASSERT_EQ(archives_.size(), 2u);
    EXPECT_EQ(archives_[1].request.Identifier, "R2");
    EXPECT_EQ(archives_[1].files, (Texts{path, summary_result_}));
    EXPECT_FALSE(kellibrary::PathExists(path));
  }
}

// A LogDir from the request is created with owner rwx and becomes current_log_dir. A later request
// with no LogDir then uses it for its commands, its summary, its archive and its own LogDir.
TEST_F(PipelineTest, NamedLogFolderBecomesCurrent) {
  results_ = {{"show clock", Success("show clock")}};
  datastructs::TqrsData r = Request({"show clock"});
  r.LogDir = "/misc/disk1/a";
  Run({Drop("r1.json", &r)});
  EXPECT_TRUE(kellibrary::PathExists("/misc/disk1/a"));
  struct stat st;
  ASSERT_EQ(stat(root_.Path("/misc/disk1/a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0700, 0700u);
  EXPECT_EQ(state_.current_log_dir, "/misc/disk1/a");

  datastructs::TqrsData plain = Request({"show clock"});
  Run({Drop("r2.json", &plain)});
  ASSERT_EQ(archives_.size(), 2u);
  EXPECT_EQ(archives_[1].log_dir, "/misc/disk1/a");
  EXPECT_EQ(archives_[1].request.LogDir, "/misc/disk1/a");
  EXPECT_EQ(summaries_[1].dir, "/misc/disk1/a");
  EXPECT_EQ(commands_[1].log_dir, "/misc/disk1/a");
}

// When the current folder has gone, the next request that uses it creates it again.
TEST_F(PipelineTest, CurrentLogFolderRemovedIsMadeAgain) {
  results_ = {{"show clock", Success("show clock")}};
  datastructs::TqrsData r = Request({"show clock"});
  r.LogDir = "/misc/disk1/a";
  Run({Drop("r1.json", &r)});
  ASSERT_EQ(rmdir(root_.Path("/misc/disk1/a").c_str()), 0);

  datastructs::TqrsData plain = Request({"show clock"});
  Run({Drop("r2.json", &plain)});
  EXPECT_TRUE(kellibrary::PathExists("/misc/disk1/a"));
  ASSERT_EQ(archives_.size(), 2u);
  EXPECT_EQ(archives_[1].log_dir, "/misc/disk1/a");
}

// A refused LogDir leaves current_log_dir unchanged and is not created, yet the request is still
// handled and deleted.
TEST_F(PipelineTest, RefusedLogFolderIsNeitherMadeNorCurrent) {
  results_ = {{"show clock", Success("show clock")}};
  datastructs::TqrsData r = Request({"show clock"});
  r.LogDir = "/etc/x";
  const std::string path = Drop("r.json", &r);
  Run({path});
  EXPECT_FALSE(kellibrary::PathExists("/etc/x"));
  EXPECT_EQ(state_.current_log_dir, "/misc/disk1/norla_support/");
  ASSERT_EQ(summaries_.size(), 1u);
  EXPECT_EQ(summaries_[0].dir, "/misc/disk1/norla_support/");
  ASSERT_EQ(archives_.size(), 1u);
  EXPECT_EQ(archives_[0].log_dir, "/misc/disk1/norla_support/");
  // The archive step sees the named folder and reports it.
  EXPECT_EQ(archives_[0].request.LogDir, "/etc/x");
  EXPECT_FALSE(kellibrary::PathExists(path));
}

// The named folder cannot be made because its parent is a regular file. Only a warning is logged:
// no command runs, no log line is written, and the file stays for a later pass.
TEST_F(PipelineTest, LogFolderThatCannotBeMadeLeavesTheRequestForLater) {
  root_.Write("/misc/disk1/file", "");
  datastructs::TqrsData r = Request({"show clock"});
  r.LogDir = "/misc/disk1/file/sub";
  const std::string path = Drop("r.json", &r);
  Run({path});
  EXPECT_EQ(syslog_, Texts{"warning: Unable to create log folder "
                           "'/misc/disk1/file/sub'."});
  EXPECT_TRUE(commands_.empty());
  EXPECT_TRUE(archives_.empty());
  EXPECT_EQ(RequestLogLines(), Texts{});
  EXPECT_TRUE(kellibrary::PathExists(path));
  EXPECT_EQ(state_.current_log_dir, "/misc/disk1/norla_support/");
}

// With DoTgz false and nothing collected, neither save_summary nor create_archive is called, but
// the file is still logged and deleted.
TEST_F(PipelineTest, NoArchiveWantedAndNothingCollected) {
  datastructs::TqrsData r = Request({"bad"});
  r.DoTgz = false;
  const std::string path = Drop("r.json", &r);
  Run({path});
  EXPECT_TRUE(summaries_.empty());
  EXPECT_TRUE(archives_.empty());
  EXPECT_FALSE(kellibrary::PathExists(path));
  EXPECT_EQ(RequestLogLines(), Texts{path});
}

// The fallback request has DoTgz set, so even without commands the summary alone is archived.
TEST_F(PipelineTest, UnreadableRequestStillGetsLogLineSummaryAndArchive) {
  const std::string path = Drop("r.json");  // the fake reads the fallback
  Run({path});
  EXPECT_EQ(RequestLogLines(), Texts{path});
  ASSERT_EQ(archives_.size(), 1u);
  EXPECT_EQ(archives_[0].files, Texts{summary_result_});
  EXPECT_FALSE(kellibrary::PathExists(path));
}

// A fallback read of a file changed less than 60 s ago (ages 0 to 59) is left as possibly half
// written. An age of 60, a future time, or a valid request is handled at once.
TEST_F(PipelineTest, HalfWrittenRequestIsLeftForItsNextChange) {
  struct Case {
    const char* name;
    int64_t age;
    bool valid;
    bool left;
  };
  const Case cases[] = {
      {"fallback modified 59 s ago", 59, false, true},
      {"fallback modified now", 0, false, true},
      {"fallback modified 60 s ago", 60, false, false},
      {"fallback modified 30 s in the future", -30, false, false},
      {"valid request modified now", 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    requests_.clear();
    archives_.clear();
    datastructs::TqrsData r = Request({});
    const std::string path = Drop("r.json", c.valid ? &r : nullptr, c.age);
    Run({path});
    EXPECT_EQ(kellibrary::PathExists(path), c.left);
    EXPECT_EQ(archives_.empty(), c.left);
  }
  // Three of the five cases are handled, so three paths are logged.
  EXPECT_EQ(RequestLogLines().size(), 3u);
}

// The archive takes each existing retained and not-retained log once. Duplicates, missing paths
// and "" are skipped, as is a log that is already a command output. The retained list holds only
// those from RetainLogs.
TEST_F(PipelineTest, RetainedAndNotRetainedLogs) {
  const std::string out = Produce("/misc/disk1/norla_support/out.txt");
  const std::string keep = Produce("/misc/disk1/keep.log");
  const std::string drop = Produce("/misc/disk1/drop.log");
  results_ = {{"show clock", Success("show clock", {out})}};
  datastructs::TqrsData r = Request({"show clock"});
  r.RetainLogs = {out, keep, keep, "/misc/disk1/nothing.log", ""};
  r.NoRetainLogs = {drop, keep, drop, "/misc/disk1/none.log"};
  const std::string path = Drop("r.json", &r);
  Run({path});
  ASSERT_EQ(archives_.size(), 1u);
  EXPECT_EQ(archives_[0].files,
            (Texts{out, path, summary_result_, keep, drop}));
  EXPECT_EQ(archives_[0].retained, (Texts{out, keep}));
}

// Retained logs alone do not trigger an archive when DoTgz is false and no command succeeded.
TEST_F(PipelineTest, RetainedLogsAloneStartNoArchive) {
  const std::string keep = Produce("/misc/disk1/keep.log");
  datastructs::TqrsData r = Request({"bad"});
  r.DoTgz = false;
  r.RetainLogs = {keep};
  Run({Drop("r.json", &r)});
  EXPECT_TRUE(archives_.empty());
  EXPECT_TRUE(kellibrary::PathExists(keep));
}

// Each produced file's name contains a pending path as plain text.
TEST_F(PipelineTest, PendingPathsJoinWhenAnEntryHoldsThemAsText) {
  const std::string b = InDir("b.json");
  const std::string ab = InDir("a-b.json");
  const std::string a_dot_b = InDir("a.b.json");
  const std::string c = InDir("c.json");
  // Each pending path that appears as plain text inside a collected file name joins the archive
  // after the rest. It stays in the deque, which loses only the request just handled.
  results_ = {{"cat", Success("cat", {Produce("/misc/disk1/x" + b),
                                      Produce("/misc/disk1/y" + ab)})}};
  datastructs::TqrsData r = Request({"cat"});
  std::deque<std::string> pending = {Drop("r.json", &r), b, a_dot_b, c};
  ProcessRequest(&state_, ops_, &pending);
  ASSERT_EQ(archives_.size(), 1u);
  const Texts& files = archives_[0].files;
  EXPECT_NE(std::find(files.begin(), files.end(), b), files.end());
  // As a pattern, a.b.json would have matched the entry holding a-b.json.
  EXPECT_EQ(std::find(files.begin(), files.end(), a_dot_b), files.end());
  EXPECT_EQ(std::find(files.begin(), files.end(), c), files.end());
  EXPECT_EQ(files.back(), b);
  EXPECT_EQ(pending, (std::deque<std::string>{b, a_dot_b, c}));
}

// Even when the archive step and the summary both return "", the request file is deleted.
TEST_F(PipelineTest, RequestFileGoesWhateverTheArchiveStepSays) {
  results_ = {{"show clock", Success("show clock")}};
  ops_.create_archive = [](const std::string&, Texts, Texts,
                           datastructs::PrInfo, const std::string&,
                           datastructs::TqrsData,
                           std::map<std::string, kellibrary::FileIdentity>) {
    return std::string();
  };
  summary_result_ = "";
  datastructs::TqrsData r = Request({"show clock"});
  const std::string path = Drop("r.json", &r);
  Run({path});
  EXPECT_FALSE(kellibrary::PathExists(path));
}

// With no success and no summary file there is nothing to pack, so create_archive is never called;
// the file still goes.
TEST_F(PipelineTest, EmptySummaryJoinsNothing) {
  summary_result_ = "";
  datastructs::TqrsData r = Request({"bad"});
  const std::string path = Drop("r.json", &r);
  Run({path});
  EXPECT_TRUE(archives_.empty());
  EXPECT_FALSE(kellibrary::PathExists(path));
}

// With debug set, the pass prints trace lines to stdout, and the first of them starts with
// "Started at: ".
TEST_F(PipelineTest, TraceLines) {
  debug = true;
  results_ = {{"show clock", Success("show clock")}};
  datastructs::CliAgentExecInfo st = Success("show tech");
  st.Msg = "Showtech output is saved to /c";
  st.ShowTechFilePath = "/t.tgz";
  results_["show tech"] = st;
  datastructs::TqrsData r = Request({"show clock", "bad", "show tech"});
  const std::string path = Drop("r.json", &r);
  ::testing::internal::CaptureStdout();
  Run({path});
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string kTs = "2024Jan02-";  // the fake clock's day
  const std::string wants[] = {
      "Currently processing this TQRS json: {Tag: Identifier:R1 "
      "ShellCommands:[] Commands:[show clock bad show tech] DoAsync:false "
      "LogDir: DoTgz:true ProcName: Node: EventType: RetainLogs:[] "
      "NoRetainLogs:[] NoTimestamp:false SubmitTime: AAA_user:}\n",
      std::string("Commands to process: [show clock bad show tech]\n"),
      std::string("Currently executing  show clock\n"),
      std::string("This cli failed:  bad\n"),
      std::string("Show tech file path used: /t.tgz\n"),
      "Saved log files:  [" + path + " " + summary_result_ + "]\n",
      std::string("Tgz file name:  harddisk:/norla_support/KEL-x.tgz\n"),
      "SavedLogFiles:  [" + path + " " + summary_result_ + "]\n",
      std::string("RetainedLogs:  []\n"),
      std::string("Duration : 1\n\n\n"),
  };
  for (const std::string& want : wants) {
    EXPECT_NE(out.find(want), std::string::npos) << want << "\nin:\n" << out;
  }
  EXPECT_EQ(out.rfind("Started at: ", 0), 0u) << out;
}

}  // namespace
}  // namespace agent
