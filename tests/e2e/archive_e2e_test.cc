// The archive step for real on a simulated VQ node: real tar and logrotate,
// the logger, node set, platform database, sysctl and scp stand-ins. Checks
// the archive's members, what was deleted and kept, the journal, the
// execution log and its copies on the peers, and that hostile paths touch
// nothing outside /misc/disk1 and /tmp. Run inside the sandbox:
//
//   tests/simnode/simnode -- build/tests/e2e/archive_e2e_test
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/archive/archive_step.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/patterns.h"
#include "kellibrary/facts/process_runner.h"
#include "tests/simnode/on_node.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using simnode::JournalEntry;
using simnode::ReadText;

// No trailing slash here; SetUp adds one to form the request's LogDir.
constexpr char kDir[] = "/misc/disk1/norla_support";
constexpr char kExecLog[] = "/var/log/kel-tqrs-execution.log";
constexpr char kAgentLog[] = "/misc/disk1/norla_support/kel-tqrs.log";
// Where the peer's copy of the execution log appears in the sandbox, under /tmp/peers.
constexpr char kPeerLog[] =
    "/tmp/peers/192.0.2.12/var/log/kel-tqrs-execution.log";

void Write(const std::string& path, const std::string& content) {
  std::error_code ec;
  // A failure to create the folders is ignored here; the WriteFile assertion below then reports
  // the path.
  fs::create_directories(fs::path(path).parent_path(), ec);
  ASSERT_TRUE(kellibrary::WriteFile(path, content, 0644)) << path;
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symlink counts as present even when its target is missing.
  return lstat(path.c_str(), &st) == 0;
}

// Every path below `dir`, for a before/after comparison.
std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code form does not throw: a missing folder yields an empty list, and iteration stops
  // at the first error; symlinked folders such as rootlink are listed but not entered.
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    out.push_back(it->path().string());
  }
  // Sorted, so before and after snapshots compare equal whatever order the traversal took.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> TarMembers(const std::string& archive) {
  kellibrary::RunRequest r;
  // Names as stored, not escaped ("a\\b" would list as "a\\\\b").
  r.argv = {"/bin/tar", "--quoting-style=literal", "-tzf", archive};
  r.timeout_seconds = 60;
  const kellibrary::RunResult res = kellibrary::RunCommand(r);
  EXPECT_TRUE(res.ok()) << res.error;
  std::vector<std::string> out;
  // SplitRegex takes the pattern first; empty lines, such as the one after the last newline, are
  // dropped.
  for (const std::string& line : kellibrary::SplitRegex("\n", res.out)) {
    if (!line.empty()) out.push_back(line);
  }
  // Sorted, so the expected member lists are written in name order.
  std::sort(out.begin(), out.end());
  return out;
}

// The announced "harddisk:/x" as a path in the sandbox.
std::string OnDisk(const std::string& announced) {
  // Only a leading "harddisk:" is replaced: "harddisk:/norla_support/x.tgz" becomes
  // "/misc/disk1/norla_support/x.tgz".
  return kellibrary::ReplaceAllString("^harddisk:", announced, "/misc/disk1");
}

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(simnode::InsideNode());
    simnode::ResetAgentEnvFromSandbox();
    std::error_code ec;
    // Empties these folders but keeps them, so each test starts without files from an earlier one.
    for (const char* dir : {"/misc/disk1", "/tmp", "/root", "/var/log"}) {
      for (const auto& e : fs::directory_iterator(dir, ec)) {
        fs::remove_all(e.path(), ec);
      }
    }
    // Removed as a whole, so only what a test writes there can be packed from it.
    fs::remove_all("/audit_trail_logs", ec);
    fs::create_directories(kDir, ec);
    // Journal entries after this mark are the ones the test caused; Of filters them by tool.
    mark_ = simnode::ReadJournal().size();
    request_.Identifier = "r1";
    request_.Tag = "t1";
    request_.LogDir = std::string(kDir) + "/";
    request_.DoTgz = true;
    request_.SubmitTime = "2024-01-02 15:00:00";
    pr_.EventType = "ondemand";
    pr_.DeleteOriginal = true;
  }
  std::string Archive(const std::vector<std::string>& files,
                      const std::vector<std::string>& retained = {}) {
    // The tests read an empty result as no archive announced.
    return kellibrary::CreateLogArchive(request_.LogDir, files, retained, pr_,
                                        "", request_);
  }
  std::vector<JournalEntry> Of(const std::string& tool) {
    return simnode::OfTool(simnode::JournalSince(mark_), tool);
  }
  // The messages sent through the VQ plane's logger.
  std::vector<std::string> Syslog() {
    std::vector<std::string> out;
    for (const JournalEntry& e : Of("/pkg/bin/logger")) {
      // The message is the logger's last argument; a call without arguments still yields one empty
      // entry, so each call is counted once.
      out.push_back(e.args.empty() ? "" : e.args.back());
    }
    return out;
  }
  size_t mark_ = 0;
  datastructs::TqrsData request_;
  datastructs::PrInfo pr_;
};

TEST_F(ArchiveTest, PacksDeletesAnnouncesLogsAndCopies) {
  Write(std::string(kDir) + "/a.txt", "a");
  Write(std::string(kDir) + "/b.txt", "b");
  Write(std::string(kDir) + "/r.txt", "r");
  Write(std::string(kDir) + "/bgp.core.gz", "core");
  Write(std::string(kDir) + "/clihistory/x-clihistory.log", "x");
  Write(std::string(kDir) + "/clihistory/y.log", "y");
  Write("/audit_trail_logs/audit1", "audit");
  Write("/var/log/v.log", "v");
  // b.txt is given in the announced harddisk form, missing.txt does not exist, and r.txt is both
  // packed and retained.
  const std::string announced = Archive(
      {std::string(kDir) + "/a.txt", "harddisk:/norla_support/b.txt",
       std::string(kDir) + "/r.txt", "/var/log/v.log",
       std::string(kDir) + "/bgp.core.gz", std::string(kDir) + "/missing.txt"},
      {std::string(kDir) + "/r.txt"});
  ASSERT_TRUE(kellibrary::MatchString(
      "^harddisk:/norla_support/KEL-tav7700-ondemand-vq-r1-t1-"
      "\\d{4}[A-Z][a-z]{2}\\d{2}-\\d{6}\\.tgz$",
      announced))
      << announced;
  // Members are stored without the leading slash; audit1 and x-clihistory.log are packed though
  // not listed, while y.log and missing.txt are absent.
  EXPECT_EQ(TarMembers(OnDisk(announced)),
            (std::vector<std::string>{
                "audit_trail_logs/audit1", "misc/disk1/norla_support/a.txt",
                "misc/disk1/norla_support/b.txt",
                "misc/disk1/norla_support/bgp.core.gz",
                "misc/disk1/norla_support/clihistory/x-clihistory.log",
                "misc/disk1/norla_support/r.txt", "var/log/v.log"}));
  struct Case {
    std::string path;
    bool kept;
  } cases[] = {
      {std::string(kDir) + "/a.txt", false},
      {std::string(kDir) + "/b.txt", false},
      {std::string(kDir) + "/bgp.core.gz", false},
      {std::string(kDir) + "/r.txt", true},
      {std::string(kDir) + "/clihistory/x-clihistory.log", true},
      {std::string(kDir) + "/clihistory/y.log", true},
      {"/audit_trail_logs/audit1", true},
      {"/var/log/v.log", true},
  };
  // Listed files in the log folder are deleted, except the retained r.txt; /var/log/v.log and the
  // files that were not listed stay.
  for (const Case& c : cases) EXPECT_EQ(Exists(c.path), c.kept) << c.path;

  const std::string message =
      "KEL has completed on-demand data collection for r1(t1). All files are "
      "archived and saved at 0/RP0/CPU0 : " +
      announced +
      " (Please copy tgz file out of the router and send to Norla support. "
      "This tgz file will be removed after 14 days.)";
  // Exactly one logger call, with the completion message at warning level.
  ASSERT_EQ(Of("/pkg/bin/logger").size(), 1u);
  EXPECT_EQ(Of("/pkg/bin/logger")[0].args,
            (std::vector<std::string>{"-s", "warning", message}));
  const std::string line =
      "{\"Identifier\":\"r1\",\"Tag\":\"t1\",\"LogFile\":\"" + announced +
      "\",\"SubmitTime\":\"2024-01-02 15:00:00\"}\n";
  // The execution log holds exactly this one JSON line, ending in a newline.
  EXPECT_EQ(ReadText(kExecLog), line);
  // The standby route processor gets the log; this node and the line card
  // do not.
  const auto copies = Of("/usr/bin/scp");
  ASSERT_EQ(copies.size(), 1u);
  // The copy's destination is the peer's address, a colon, and the same log path.
  EXPECT_EQ(copies[0].args.back(), std::string("192.0.2.12:") + kExecLog);
  EXPECT_EQ(ReadText(kPeerLog), line);
  EXPECT_FALSE(Exists("/tmp/peers/192.0.2.11"));
  EXPECT_FALSE(Exists("/tmp/peers/192.0.2.21"));
  // One page-cache drop for the core file, through the sysctl stand-in.
  const size_t drops =
      Of("/sbin/sysctl").size() + Of("/usr/sbin/sysctl").size();
  EXPECT_EQ(drops, 1u);
}

TEST_F(ArchiveTest, NothingOutsideTheAgentFoldersIsTouched) {
  Write("/root/canary", "keep");
  Write("/var/log/canary", "keep");
  // A file named like an option, to check that it reaches tar as a name.
  Write("/-v", "dash");
  Write(std::string(kDir) + "/a.txt", "a");
  std::error_code ec;
  // A symlink inside /misc/disk1 that leads to /root; ec must be clear before the snapshots.
  fs::create_directory_symlink("/root", "/misc/disk1/rootlink", ec);
  ASSERT_FALSE(ec);
  const std::vector<std::string> root_before = Tree("/root");
  const std::vector<std::string> log_before = Tree("/var/log");
  const std::vector<std::string> top_before = Tree("/etc");

  // Log folders that lead out of /misc/disk1: nothing packed or moved.
  const std::string folders[] = {
      "harddisk:/../../root",       "/misc/disk1/../../root",
      "/misc/disk1/rootlink",       "/misc/disk1/rootlink/sub",
      " /misc/disk1/norla_support", "/misc/disk1/x\0/../../../root"s};
  for (const std::string& dir : folders) {
    request_.LogDir = dir;
    for (bool tgz : {true, false}) {
      request_.DoTgz = tgz;
      // Both with and without tgz, each folder must give no archive.
      EXPECT_EQ(Archive({std::string(kDir) + "/a.txt", "/root/canary"}), "")
          << dir;
    }
  }
  // a.txt is still present, so nothing was moved by the rejected folders.
  EXPECT_TRUE(Exists(std::string(kDir) + "/a.txt"));

  // Entries that lead out: packed maybe, never deleted.
  request_.LogDir = std::string(kDir) + "/";
  request_.DoTgz = true;
  // Entries reach outside by "..", a leading space, a symlink, an embedded NUL or the announced
  // form; the archive must still be made from a.txt.
  const std::string announced =
      Archive({std::string(kDir) + "/a.txt", "/misc/disk1/../root/canary",
               "/tmp/../root/canary", " /tmp/../root/canary",
               "/misc/disk1/rootlink/canary", "harddisk:/../root/canary",
               "/tmp/x\0/../../root/canary"s, "/-v", "/var/log/../log/canary"});
  ASSERT_NE(announced, "");
  const std::vector<std::string> members = TarMembers(OnDisk(announced));
  // tar may store the option-like name either bare or with a "./" prefix.
  EXPECT_TRUE(
      std::find(members.begin(), members.end(), "-v") != members.end() ||
      std::find(members.begin(), members.end(), "./-v") != members.end())
      << ::testing::PrintToString(members);
  // a.txt, inside the folder, is deleted, while /-v stays in place.
  EXPECT_FALSE(Exists(std::string(kDir) + "/a.txt"));
  EXPECT_TRUE(Exists("/-v"));
  EXPECT_EQ(Tree("/root"), root_before);
  EXPECT_EQ(ReadText("/root/canary"), "keep");
  std::vector<std::string> log_after = Tree("/var/log");
  // The execution log is the one file this run may add under /var/log, so it is taken out before
  // comparing.
  log_after.erase(std::remove(log_after.begin(), log_after.end(), kExecLog),
                  log_after.end());
  EXPECT_EQ(log_after, log_before);
  EXPECT_EQ(Tree("/etc"), top_before);
  EXPECT_EQ(ReadText("/var/log/canary"), "keep");
}

// tar reads a backslash in a name on its command line as an escape unless
// told not to: "\\b" would name another file and fail the whole archive.
TEST_F(ArchiveTest, BackslashNamesArePackedAndDeletedByTheirRealNames) {
  // Each name holds a backslash sequence that tar would read as an escape: \b, \t, a doubled
  // backslash and an octal \101.
  const std::string files[] = {
      std::string(kDir) + "/show_running-config_include_\\bbgp-1.txt",
      std::string(kDir) + "/tqrs/acc\\t15.json",
      std::string(kDir) + "/two\\\\slashes.txt",
      std::string(kDir) + "/octal\\101.txt",
  };
  const std::string history =
      std::string(kDir) + "/clihistory/x\\n-clihistory.log";
  // Each file's content is its own path.
  for (const std::string& f : files) Write(f, f);
  Write(history, "h");
  const std::string announced =
      Archive(std::vector<std::string>(std::begin(files), std::end(files)));
  // On failure the agent log shows why no archive was made.
  ASSERT_NE(announced, "") << ReadText(kAgentLog);
  EXPECT_EQ(TarMembers(OnDisk(announced)),
            (std::vector<std::string>{
                "misc/disk1/norla_support/clihistory/x\\n-clihistory.log",
                "misc/disk1/norla_support/octal\\101.txt",
                "misc/disk1/norla_support/show_running-config_include_"
                "\\bbgp-1.txt",
                "misc/disk1/norla_support/tqrs/acc\\t15.json",
                "misc/disk1/norla_support/two\\\\slashes.txt"}));
  for (const std::string& f : files) EXPECT_FALSE(Exists(f)) << f;
  // The clihistory file is packed but kept, as in the first test.
  EXPECT_TRUE(Exists(history));
}

TEST_F(ArchiveTest, MoveWithoutArchive) {
  Write("/misc/disk1/a/x.txt", "one");
  Write("/tmp/x.txt", "two");
  Write("/misc/disk1/logs/y.txt", "here");
  Write("/misc/disk1/d/inner", "i");
  Write("/misc/disk1/q.json", "{}");
  Write("/var/log/v.log", "v");
  request_.DoTgz = false;
  request_.LogDir = "harddisk:/logs";
  // With DoTgz false the files are moved into harddisk:/logs, and the call returns an empty
  // string.
  EXPECT_EQ(kellibrary::CreateLogArchive(
                "harddisk:/logs",
                {"/misc/disk1/a/x.txt", "/tmp/x.txt", "/misc/disk1/logs/y.txt",
                 "/misc/disk1/d", "/misc/disk1/q.json", "/var/log/v.log"},
                {}, pr_, "", request_),
            "");
  struct Case {
    std::string path, content;  // "(unreadable PATH)" when missing
  } cases[] = {
      {"/misc/disk1/logs/x.txt", "one"},  {"/misc/disk1/logs/x.txt.1", "two"},
      {"/misc/disk1/logs/y.txt", "here"}, {"/misc/disk1/d/inner", "i"},
      {"/misc/disk1/q.json", "{}"},       {"/var/log/v.log", "v"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadText(c.path), c.content) << c.path;
  // The folder d and files outside /misc/disk1 and /tmp are not moved, and y.txt is not
  // duplicated.
  for (const char* gone :
       {"/misc/disk1/a/x.txt", "/tmp/x.txt", "/misc/disk1/logs/d",
        "/misc/disk1/logs/v.log", "/misc/disk1/logs/y.txt.1"}) {
    EXPECT_FALSE(Exists(gone)) << gone;
  }
  EXPECT_NE(ReadText(kAgentLog).find(
                "KEL: /misc/disk1/d is not a regular file and was not moved"),
            std::string::npos);
  EXPECT_EQ(Syslog().back(),
            "KEL notice: All commands have been executed. Outputs are saved "
            "under 'harddisk:/logs'");
  // No execution-log entry is written without an archive; ReadText reports the missing file as
  // "(unreadable PATH)".
  EXPECT_EQ(ReadText(kExecLog), std::string("(unreadable ") + kExecLog + ")");
  EXPECT_TRUE(Of("/usr/bin/scp").empty());
}

TEST_F(ArchiveTest, ExecutionLogRotatesOnlyAboveOneMebibyte) {
  struct Case {
    size_t size;
    bool rotated;
  } cases[] = {{1048576, false}, {1048577, true}};
  for (const Case& c : cases) {
    std::error_code ec;
    // The rotated copy from the previous case is removed, so each case checks its own rotation.
    fs::remove(std::string(kExecLog) + ".1", ec);
    Write(kExecLog, std::string(c.size, 'x'));
    Write(std::string(kDir) + "/a.txt", "a");
    ::testing::internal::CaptureStdout();
    const std::string announced = Archive({std::string(kDir) + "/a.txt"});
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_NE(announced, "");
    const std::string line =
        "{\"Identifier\":\"r1\",\"Tag\":\"t1\",\"LogFile\":\"" + announced +
        "\",\"SubmitTime\":\"2024-01-02 15:00:00\"}\n";
    std::string log;
    kellibrary::ReadFile(kExecLog, &log);
    if (c.rotated) {
      EXPECT_NE(out.find("jsonfile too big 1048577 - rotate\n"),
                std::string::npos);
      // After rotation the log holds only the new line, and .1 keeps the old content at its full
      // size.
      EXPECT_TRUE(log == line) << log.size();
      struct stat st;
      ASSERT_EQ(stat((std::string(kExecLog) + ".1").c_str(), &st), 0);
      EXPECT_EQ(static_cast<size_t>(st.st_size), c.size);
    } else {
      EXPECT_EQ(out.find("jsonfile too big"), std::string::npos);
      EXPECT_TRUE(log == std::string(c.size, 'x') + line) << log.size();
      EXPECT_FALSE(Exists(std::string(kExecLog) + ".1"));
    }
  }
}

// On a node without the rotation configuration.
TEST_F(ArchiveTest, MissingRotationConfigurationStillAppends) {
  // Above the limit, but the rotation configuration is absent on this node profile.
  Write(kExecLog, std::string(1048577, 'x'));
  Write(std::string(kDir) + "/a.txt", "a");
  ::testing::internal::CaptureStdout();
  const std::string announced = Archive({std::string(kDir) + "/a.txt"});
  ::testing::internal::GetCapturedStdout();
  ASSERT_NE(announced, "");
  const std::string msg =
      "KEL: logrotation conf /pkg/opt/norla/kel/kel_logrotate.conf not found";
  EXPECT_NE(ReadText(kAgentLog).find(msg), std::string::npos);
  EXPECT_NE(std::find(Syslog().begin(), Syslog().end(), msg), Syslog().end());
  struct stat st;
  ASSERT_EQ(stat(kExecLog, &st), 0);
  // The line is appended to the unrotated log, so its size exceeds the starting 1048577 bytes.
  EXPECT_GT(st.st_size, 1048577);
}

// On a node that cannot tell its own control-plane address.
TEST_F(ArchiveTest, EmptyOwnAddressCopiesToNoOne) {
  Write(std::string(kDir) + "/a.txt", "a");
  ASSERT_NE(Archive({std::string(kDir) + "/a.txt"}), "");
  // No own address means no peer is selected for the copy.
  EXPECT_TRUE(Of("/usr/bin/scp").empty());
  EXPECT_NE(ReadText(kAgentLog).find("own control-plane address unknown"),
            std::string::npos);
}

// On a node whose standby never answers: the copy gives up after 60 s and
// the other peer still gets its copy.
TEST_F(ArchiveTest, HungPeerDoesNotStallTheAgent) {
  Write(std::string(kDir) + "/a.txt", "a");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_NE(Archive({std::string(kDir) + "/a.txt"}), "");
  const auto took = std::chrono::steady_clock::now() - start;
  // The copy times out after 60 s, so the whole call stays under 100 s.
  EXPECT_LT(took, std::chrono::seconds(100));
  EXPECT_NE(ReadText(kAgentLog).find(
                "KEL: Unable to copy file to 0/RP1/CPU0: timed out after 60 s"),
            std::string::npos)
      << ReadText(kAgentLog);
  // The other peer's copy still arrives after the first peer timed out.
  EXPECT_TRUE(Exists("/tmp/peers/192.0.2.13/var/log/kel-tqrs-execution.log"));
}

}  // namespace
