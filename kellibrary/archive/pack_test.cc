/*
 * Tests the packing step in a fake root: which entries become members, the tar command built from
 * them, the tar run and its reported failures, the deletion of what was packed, the single-file
 * copy, and the move used when no archive is wanted. SetUp builds one shared tree, including the
 * "/harddisk:" link onto /misc/disk1 and a link that leads out to /etc, so that paths with
 * different spellings reach the same files. Tar is never run: the recording runner keeps each
 * request, and Answer sets the result that RunTar sees. Deletion tests call BuildMembers first,
 * because DeletePacked compares each entry with the identity taken when the member list was made.
 * Results are checked on disk and in the agent log inside kDir.
 */
#include "kellibrary/archive/pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/facts/debug.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

using ::kellibrary::testing::Exited;
using ::kellibrary::testing::Facts;
using ::kellibrary::testing::FakeRoot;
using ::kellibrary::testing::ScopedRecordingRunner;

// The resolved log folder given to BuildMembers; its "clihistory" subfolder is searched for
// "-clihistory" logs.
constexpr char kDir[] = "/misc/disk1/norla_support";
constexpr char kArchive[] = "/misc/disk1/norla_support/KEL-x.tgz";
// The agent log lies in kDir; the tests read it back to find failure reports and the lines about
// files that were kept.
constexpr char kAgentLog[] = "/misc/disk1/norla_support/kel-tqrs.log";

// Collects only `member`, the name as the member list writes it (without carriage returns or line
// feeds), not Member::name(), which is the name tar is given.
std::vector<std::string> MemberNames(const MemberList& list) {
  std::vector<std::string> out;
  for (const Member& m : list.members) out.push_back(m.member);
  return out;
}

// A run that started and then hit the limit; RunTar is expected to report its error text unchanged
// as the reason.
RunResult TimedOut() {
  RunResult r;
  r.started = true;
  r.timed_out = true;
  r.error = "timed out after 1800 s";
  return r;
}

// Each test starts from the tree made in SetUp. Raw system calls (symlink, mkfifo, stat,
// utimensat) take root_.Path(...), while library calls take the plain path.
class PackTest : public ::testing::Test {
 protected:
  // Besides ordinary files, the tree has a name starting with "-", files outside /misc/disk1
  // (/var/log, /tmp, /etc), and two links. The absolute link "/harddisk:" makes "harddisk:/x",
  // "/harddisk:/x" and "/misc/disk1/x" name the same file.
  void SetUp() override {
    root_.Mkdir("/tmp");
    root_.Write("/etc/passwd", "root\n");
    root_.Write("/misc/disk1/norla_support/a.txt", "a");
    root_.Write("/misc/disk1/norla_support/b.txt", "b");
    root_.Write("/misc/disk1/showtech/st.tgz", "st");
    root_.Write("/misc/disk1/-v", "dash");
    root_.Write("/var/log/v.log", "v");
    root_.Write("/tmp/t.txt", "t");
    Link("/misc/disk1", "/harddisk:");
    // The relative target resolves from /misc/disk1: /misc/disk1/../../etc is /etc, so
    // "/misc/disk1/etc_link/passwd" reaches /etc/passwd, outside /misc/disk1.
    Link("../../etc", "/misc/disk1/etc_link");
  }
  // The target is written as given, and only the link's own place is mapped into the fake root, so
  // relative targets resolve inside it.
  void Link(const std::string& target, const std::string& at) {
    ASSERT_EQ(symlink(target.c_str(), root_.Path(at).c_str()), 0) << at;
  }
  bool Exists(const std::string& path) { return PathExists(path); }
  // Read again on each call, so a check sees every line written up to that moment, including lines
  // left by a forked child.
  std::string AgentLog() {
    std::string s;
    ReadFile(kAgentLog, &s);
    return s;
  }
  // The move in a child process that SIGALRM ends after 10 s, so that a
  // move that hangs fails the test instead of holding the whole run. What
  // it leaves is on disk for the test to see: the child is a fork of this
  // test, in the same fake root.
  void MoveWithinTenSeconds(const std::vector<std::string>& list,
                            const std::string& folder) {
    GTEST_FLAG_SET(death_test_style, "fast");
    // A SIGALRM ends the child by signal and fails ExitedWithCode(0). _exit(0) is needed because a
    // death-test statement that simply returns counts as a failure. The empty pattern accepts any
    // stderr.
    EXPECT_EXIT(
        {
          alarm(10);
          NoArchiveMove(Facts("host", "gorvit"), list, folder);
          _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
  // Constructed before runner_, so the tree exists while any command is recorded.
  FakeRoot root_;
  // Before any Answer is set, a tar request succeeds, as the first RunTar in TarRunAndItsFailures
  // shows.
  ScopedRecordingRunner runner_;
};
using PackDeathTest = PackTest;

TEST_F(PackTest, MemberList) {
  // Only names ending in "-clihistory..." are taken: a-clihistory.log becomes a member and b.log
  // does not.
  root_.Write("/misc/disk1/norla_support/clihistory/a-clihistory.log", "c");
  root_.Write("/misc/disk1/norla_support/clihistory/b.log", "c");
  root_.Write("/audit_trail_logs/audit1", "x");
  // An audit entry named "--" is expected to stay out of the members, while audit1 goes in.
  root_.Write("/audit_trail_logs/--", "x");
  // BuildMembers appends to what the caller already had; "keep" stays first.
  std::vector<std::string> retained = {"keep"};
  // Traced: x.txt is missing; both harddisk: spellings resolve to misc/disk1/showtech/st.tgz and
  // both are kept, duplicates included; "/" gives no member. With its NUL dropped, the /tmp entry
  // reads "/tmp/t.txt/../../etc/passwd", which is missing because t.txt is a file.
  const MemberList list = BuildMembers(
      {"/misc/disk1/norla_support/a.txt", "/misc/disk1/norla_support/x.txt",
       "harddisk:/showtech/st.tgz", "/harddisk:/showtech/st.tgz",
       "/var/log/v.log", std::string("/tmp/t.txt\0/../../etc/passwd", 28),
       "/misc/disk1/-v", "/",
       // tar resolves ".." after the folder before it: one that is missing
       // or a file makes the entry missing, not the path cleaned of it.
       "/misc/disk1/norla_support/gone/../b.txt",
       "/misc/disk1/norla_support/a.txt/../b.txt",
       // A NUL is dropped before the entry is looked at.
       std::string("/misc/disk1/norla_support/b\0.txt", 32)},
      kDir, &retained);
  // Members keep list order, then clihistory, then audit. "-v" has no "./" here because that
  // prefix is added only by TarArgv, and b.txt comes only from the NUL-split entry.
  EXPECT_EQ(MemberNames(list),
            (std::vector<std::string>{
                "misc/disk1/norla_support/a.txt", "misc/disk1/showtech/st.tgz",
                "misc/disk1/showtech/st.tgz", "var/log/v.log", "misc/disk1/-v",
                "misc/disk1/norla_support/b.txt",
                "misc/disk1/norla_support/clihistory/a-clihistory.log",
                "audit_trail_logs/audit1"}));
  EXPECT_EQ(retained,
            (std::vector<std::string>{
                "keep", "misc/disk1/norla_support/clihistory/a-clihistory.log",
                "audit_trail_logs/audit1"}));
}

// The request file is packed only while its path is still the file that
// was read; a request dropped again under its name is left for its own run.
TEST_F(PackTest, PinnedEntryOnlyWhileItIsTheFileThatWasRead) {
  // The doubled slash is kept: the member is written as the entry was, not normalized.
  const std::string request = "/misc/disk1/norla_support/tqrs//r.json";
  struct Case {
    const char* name;
    std::function<void()> after_read;
    bool packed;
  };
  // "replaced" gives the path a new file through rename. "written again in place" keeps the name
  // and changes the content. "gone" leaves no file. Only "unchanged" is still the file that was
  // read.
  const Case cases[] = {
      {"unchanged", [] {}, true},
      {"replaced",
       [&] {
         root_.Write("/misc/disk1/norla_support/tqrs/r.new", "{\"R2\":{}}");
         ASSERT_TRUE(
             RenamePath("/misc/disk1/norla_support/tqrs/r.new", request));
       },
       false},
      {"written again in place", [&] { root_.Write(request, "{\"R2\":{}}"); },
       false},
      {"gone", [&] { ASSERT_TRUE(RemovePath(request)); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewritten at the start of each case, because the case before may have renamed over it or
    // removed it.
    root_.Write(request, "{\"R\":{}}");
    FileIdentity read;
    // The identity a caller would take when it reads the request; it is passed as the pinned file.
    ASSERT_TRUE(StatIdentity(request, &read));
    c.after_read();
    std::vector<std::string> retained;
    const MemberList list =
        BuildMembers({request, "/misc/disk1/norla_support/a.txt"}, kDir,
                     &retained, {{request, read}});
    std::vector<std::string> want = {"misc/disk1/norla_support/a.txt"};
    // When packed, the request comes first because it is first in the archive list.
    if (c.packed)
      want.insert(want.begin(), "misc/disk1/norla_support/tqrs//r.json");
    EXPECT_EQ(MemberNames(list), want);
  }
}

// SetUp makes neither clihistory nor audit_trail_logs, so nothing is added to the members or to
// retained.
TEST_F(PackTest, NoClihistoryOrAuditFolderAddsNothing) {
  std::vector<std::string> retained;
  const MemberList list =
      BuildMembers({"/misc/disk1/norla_support/a.txt"}, kDir, &retained);
  EXPECT_EQ(MemberNames(list),
            std::vector<std::string>{"misc/disk1/norla_support/a.txt"});
  EXPECT_TRUE(retained.empty());
}

TEST_F(PackTest, TarCommandWithoutShell) {
  // Hand-built members with entry "" and no `path`, so name() returns `member` for each.
  MemberList list;
  list.members = {{"", "misc/disk1/a b.txt"},
                  {"", "-v"},
                  {"", "var/log/x"},
                  {"", "misc/disk1/x_\\bbgp.txt"}};
  // "harddisk:/x.tgz" gets a leading "/" because tar runs from "/"; "-v" becomes "./-v" so tar
  // cannot read it as an option; the backslash stays as it is, which "--no-unquote" needs.
  EXPECT_EQ(
      TarArgv("harddisk:/x.tgz", list),
      (std::vector<std::string>{"/bin/tar", "czf", "/harddisk:/x.tgz",
                                "--no-unquote", "misc/disk1/a b.txt", "./-v",
                                "var/log/x", "misc/disk1/x_\\bbgp.txt"}));
  // In the line, words holding a blank or a backslash are quoted, "./-v" is not, two blanks follow
  // the archive, and "--no-unquote" is left out.
  EXPECT_EQ(TarLine(kArchive, list),
            "/bin/tar czf /misc/disk1/norla_support/KEL-x.tgz  "
            "'misc/disk1/a b.txt' ./-v var/log/x 'misc/disk1/x_\\bbgp.txt'");
}

// The member list has no line feeds; tar is given the name that exists.
TEST_F(PackTest, LineFeedInANameReachesTarByItsRealName) {
  // The request name holds a line feed and the clihistory log a carriage return; both are dropped
  // in `member` but kept in `path`.
  const std::string request = "/misc/disk1/norla_support/tqrs/a\nb.json";
  root_.Write(request, "{}");
  root_.Write("/misc/disk1/norla_support/clihistory/x\r-clihistory.log", "c");
  std::vector<std::string> retained;
  const MemberList members = BuildMembers(
      {"/misc/disk1/norla_support/a.txt", request}, kDir, &retained);
  EXPECT_EQ(MemberNames(members),
            (std::vector<std::string>{
                "misc/disk1/norla_support/a.txt",
                "misc/disk1/norla_support/tqrs/ab.json",
                "misc/disk1/norla_support/clihistory/x-clihistory.log"}));
  // TarArgv takes Member::name(), so tar gets the names that really exist on disk.
  EXPECT_EQ(TarArgv(kArchive, members),
            (std::vector<std::string>{
                "/bin/tar", "czf", kArchive, "--no-unquote",
                "misc/disk1/norla_support/a.txt",
                "misc/disk1/norla_support/tqrs/a\nb.json",
                "misc/disk1/norla_support/clihistory/x\r-clihistory.log"}));
  // The message line uses `member`, so no line feed or carriage return reaches the log.
  EXPECT_EQ(TarLine(kArchive, members),
            "/bin/tar czf /misc/disk1/norla_support/KEL-x.tgz  "
            "misc/disk1/norla_support/a.txt "
            "misc/disk1/norla_support/tqrs/ab.json "
            "misc/disk1/norla_support/clihistory/x-clihistory.log");
  // Packed under its own name, so deleted like any other.
  DeletePacked({"/misc/disk1/norla_support/a.txt", request}, members, retained,
               kArchive);
  EXPECT_FALSE(Exists(request));
}

TEST_F(PackTest, TarRunAndItsFailures) {
  MemberList list;
  // One member and no real file is needed, because the runner answers for tar.
  list.members = {{"", "misc/disk1/norla_support/a.txt"}};
  const auto os = Facts("host", "gorvit");
  // The archive is written in advance: tar only runs as a recorded request, and RunTar must then
  // open and sync the archive.
  root_.Write(kArchive, "tgz");
  EXPECT_TRUE(RunTar(os, kArchive, list, "ondemand"));
  ASSERT_EQ(runner_->Requests().size(), 1u);
  EXPECT_EQ(
      runner_->Requests()[0].argv,
      (std::vector<std::string>{"/bin/tar", "czf", kArchive, "--no-unquote",
                                "misc/disk1/norla_support/a.txt"}));
  EXPECT_EQ(runner_->Requests()[0].timeout_seconds, 1800);

  // Selects what the loop leaves at the archive path before each run, so the sync step fails in a
  // known way.
  enum Left { kFile, kNothing, kFifo };  // what stands at the archive path
  struct Case {
    RunResult result;
    MemberList members;
    std::string why;
    Left left = kFile;
  } cases[] = {
      {Exited(2), list, "exit status 2"},
      {Exited(1), list, "exit status 1"},
      {TimedOut(), list, "timed out after 1800 s"},
      {{}, {}, "no file to archive"},
      // tar said yes, but the archive cannot be synced to disk.
      {Exited(0), list,
       "open /misc/disk1/norla_support/KEL-x.tgz: no such file or directory",
       kNothing},
      {Exited(0), list,
       "fsync /misc/disk1/norla_support/KEL-x.tgz: invalid argument", kFifo},
  };
  for (const Case& c : cases) {
    // Cleared each round so that each search matches only this case's report.
    root_.Remove(kAgentLog);
    root_.Remove(kArchive);
    if (c.left == kFile) root_.Write(kArchive, "tgz");
    if (c.left == kFifo) {
      ASSERT_EQ(mkfifo(root_.Path(kArchive).c_str(), 0644), 0);
    }
    // Sets the result for the next tar request.
    runner_->Answer("/bin/tar", c.result);
    EXPECT_FALSE(RunTar(os, kArchive, c.members, "ondemand")) << c.why;
    // The reason is followed directly by the event-type part; only the start of the command line
    // is matched.
    EXPECT_NE(AgentLog().find("KEL: Unable to create tar file " +
                              std::string(kArchive) + ": " + c.why +
                              "(even type: 'ondemand')\ntar command: "
                              "/bin/tar czf " +
                              kArchive + " "),
              std::string::npos)
        << AgentLog();
  }
}

TEST_F(PackTest, DeletesOnlyWhatMayGo) {
  root_.Mkdir("/misc/disk1/full");
  root_.Write("/misc/disk1/full/inner", "i");
  root_.Write("/misc/disk1/norla_support/r1.txt", "r");
  root_.Write("/misc/disk1/norla_support/r2.txt", "r");
  root_.Write("/misc/disk1/norla_support/r3.txt", "r");
  root_.Write("/misc/disk1/norla_support/swapped.txt", "old");
  root_.Write("/misc/disk1/norla_support/grown.txt", "old");
  root_.Write("/misc/disk1/norla_support/touched.txt", "old");
  root_.Write("/misc/disk1/norla_support/n.txt", "n");
  root_.Write(kArchive, "tgz");
  Link("r3.txt", "/misc/disk1/norla_support/r3_link");
  Link("/misc/disk1/norla_support/KEL-x.tgz",
       "/misc/disk1/norla_support/archive_link");
  // r2 is listed with "//" but retained without it; kArchive is listed but must survive;
  // "gone/../b.txt" is missing as written; the NUL entry packs n.txt.
  const std::vector<std::string> list = {
      "/misc/disk1/norla_support/a.txt",
      "harddisk:/showtech/st.tgz",
      "/tmp/t.txt",
      "/var/log/v.log",
      "/misc/disk1/etc_link/passwd",
      "/misc/disk1/norla_support/r1.txt",
      "/misc/disk1/norla_support//r2.txt",
      "/misc/disk1/norla_support/r3.txt",
      "/misc/disk1/full",
      "/misc/disk1/norla_support/swapped.txt",
      "/misc/disk1/norla_support/grown.txt",
      "/misc/disk1/norla_support/touched.txt",
      kArchive,
      "/misc/disk1/norla_support/gone/../b.txt",
      std::string("/misc/disk1/norla_support/n\0.txt", 32),
  };
  const std::vector<std::string> retained = {
      "/misc/disk1/norla_support/r1.txt",   // same text
      "/misc/disk1/norla_support/r2.txt",   // same path, other spelling
      "/misc/disk1/norla_support/r3_link",  // same file through a link
  };
  // A copy, because BuildMembers appends to it, and `retained` stays as the list of the three
  // spellings.
  std::vector<std::string> more = retained;
  const MemberList members = BuildMembers(list, kDir, &more);
  // Replaced after packing: not the file that went into the archive.
  root_.Write("/misc/disk1/norla_support/swapped.new", "new");
  ASSERT_TRUE(RenamePath("/misc/disk1/norla_support/swapped.new",
                         "/misc/disk1/norla_support/swapped.txt"));
  // Written after packing: the same file, but not what was packed.
  ASSERT_TRUE(AppendFile("/misc/disk1/norla_support/grown.txt", "+", 0644));
  // UTIME_OMIT leaves the access time; only the modification time is set to a fixed value, so
  // inode and size still match and the time alone shows the change.
  const struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
  ASSERT_EQ(
      utimensat(AT_FDCWD,
                root_.Path("/misc/disk1/norla_support/touched.txt").c_str(),
                later, 0),
      0);
  DeletePacked(list, members, more, kArchive);

  struct Case {
    std::string path;
    bool kept;
  } cases[] = {
      {"/misc/disk1/norla_support/a.txt", false},
      {"/misc/disk1/showtech/st.tgz", false},
      {"/tmp/t.txt", false},
      {"/var/log/v.log", true},
      {"/etc/passwd", true},
      {"/misc/disk1/norla_support/r1.txt", true},
      {"/misc/disk1/norla_support/r2.txt", true},
      {"/misc/disk1/norla_support/r3.txt", true},
      {"/misc/disk1/full/inner", true},
      {"/misc/disk1/norla_support/swapped.txt", true},
      {"/misc/disk1/norla_support/grown.txt", true},
      {"/misc/disk1/norla_support/touched.txt", true},
      {kArchive, true},
      {"/misc/disk1/norla_support/b.txt", true},  // never packed
      {"/misc/disk1/norla_support/n.txt", true},  // packed, written with NUL
  };
  // a.txt, st.tgz (through harddisk:) and /tmp/t.txt are deleted. /var/log/v.log and /etc/passwd,
  // reached through etc_link, are kept. The full folder keeps its content.
  for (const Case& c : cases) EXPECT_EQ(Exists(c.path), c.kept) << c.path;
  // Each file changed after packing gets its own line in the agent log.
  for (const char* name : {"swapped", "grown", "touched"}) {
    EXPECT_NE(
        AgentLog().find(std::string("KEL: /misc/disk1/norla_support/") + name +
                        ".txt changed since it was packed and was kept"),
        std::string::npos)
        << name << "\n"
        << AgentLog();
  }
  // A deleted file gets no "changed" line.
  EXPECT_EQ(AgentLog().find("a.txt changed"), std::string::npos);
}

// The trace appears only while Debug is set, and Debug is cleared after the capture so later tests
// stay quiet.
TEST_F(PackTest, TraceLinesUnderTheDebugSwitch) {
  root_.Write("/misc/disk1/norla_support/clihistory/a-clihistory.log", "c");
  const std::vector<std::string> list = {"/misc/disk1/norla_support/a.txt"};
  std::vector<std::string> retained;
  Debug = true;
  ::testing::internal::CaptureStdout();
  const MemberList members = BuildMembers(list, kDir, &retained);
  RunTar(Facts("host", "gorvit"), kArchive, members, "ondemand");
  // The clihistory log is retained, so a.txt is the only entry deleted; one "delete" line is
  // expected.
  DeletePacked(list, members, retained, kArchive);
  const std::string out = ::testing::internal::GetCapturedStdout();
  Debug = false;
  // The tar line is the same text that TarLine builds.
  EXPECT_EQ(out,
            "LogDir before going into cliHistory: /misc/disk1/norla_support\n"
            "Retained cli history log: "
            "misc/disk1/norla_support/clihistory/a-clihistory.log\n"
            "Tar command: /bin/tar czf /misc/disk1/norla_support/KEL-x.tgz  "
            "misc/disk1/norla_support/a.txt "
            "misc/disk1/norla_support/clihistory/a-clihistory.log\n"
            "delete /misc/disk1/norla_support/a.txt.\n");
}

TEST_F(PackTest, SimpleCopy) {
  std::string err;
  EXPECT_TRUE(
      simpleCopy("/misc/disk1/norla_support/a.txt", "/tmp/a.copy", &err))
      << err;
  std::string content;
  ReadFile("/tmp/a.copy", &content);
  EXPECT_EQ(content, "a");
  struct stat st;
  ASSERT_EQ(stat(root_.Path("/tmp/a.copy").c_str(), &st), 0);
  // Only the owner bits are checked, because umask may clear the group and other bits of 0644.
  EXPECT_EQ(st.st_mode & 0600, 0600u);

  struct Case {
    std::string src, dst, err;
  } cases[] = {
      {"/misc/disk1/missing", "/tmp/m",
       "read file /misc/disk1/missing error:open /misc/disk1/missing: no such "
       "file or directory"},
      {"/misc/disk1/showtech", "/tmp/folder",
       "read file /misc/disk1/showtech error:/misc/disk1/showtech is not a "
       "regular file"},
      {"/misc/disk1/norla_support/a.txt", "/tmp/t.txt",
       "copy file /misc/disk1/norla_support/a.txt to /tmp/t.txt error:open "
       "/tmp/t.txt: file exists"},
  };
  // err is overwritten on each call, so each case compares only its own message.
  for (const Case& c : cases) {
    EXPECT_FALSE(simpleCopy(c.src, c.dst, &err));
    EXPECT_EQ(err, c.err);
  }
  // A source that is not a regular file is refused before the target is created.
  EXPECT_FALSE(Exists("/tmp/folder"));  // never made
  content.clear();
  ReadFile("/tmp/t.txt", &content);
  // The existing target is never replaced: /tmp/t.txt still holds "t".
  EXPECT_EQ(content, "t");
}

TEST_F(PackTest, NoArchiveMove) {
  root_.Mkdir("/misc/disk1/logs");
  root_.Write("/misc/disk1/logs/in_place.txt", "stay");
  root_.Write("/misc/disk1/logs/same.txt", "taken");
  root_.Write("/misc/disk1/other/same.txt", "one");
  root_.Write("/tmp/same.txt", "two");
  root_.Write("/misc/disk1/other/req.json", "{}");
  root_.Mkdir("/misc/disk1/other/folder");
  const auto os = Facts("host", "gorvit");
  // Traced: a.txt moves; in_place.txt already lies in the folder; the two same.txt files take ".1"
  // and ".2" in list order because same.txt is taken; "harddisk:/logs/in_place.txt" is the
  // folder's own file; "gone/../" makes b.txt missing as written.
  NoArchiveMove(os,
                {"/misc/disk1/norla_support/a.txt",
                 "/misc/disk1/logs/in_place.txt", "/misc/disk1/other/same.txt",
                 "/tmp/same.txt", "/misc/disk1/other/req.json",
                 "/var/log/v.log", "/misc/disk1/other/folder",
                 "/misc/disk1/etc_link/passwd", "harddisk:/logs/in_place.txt",
                 "/misc/disk1/gone/../norla_support/b.txt"},
                "/misc/disk1/logs");
  struct Case {
    std::string path, content;  // "" for missing
  } cases[] = {
      {"/misc/disk1/logs/a.txt", "a"},
      {"/misc/disk1/norla_support/a.txt", ""},
      {"/misc/disk1/logs/in_place.txt", "stay"},
      {"/misc/disk1/logs/same.txt", "taken"},
      {"/misc/disk1/logs/same.txt.1", "one"},
      {"/misc/disk1/logs/same.txt.2", "two"},
      {"/misc/disk1/other/same.txt", ""},
      {"/tmp/same.txt", ""},
      {"/misc/disk1/other/req.json", "{}"},
      {"/var/log/v.log", "v"},
      {"/etc/passwd", "root\n"},
      {"/misc/disk1/logs/passwd", ""},
      {"/misc/disk1/logs/folder", ""},
      {"/misc/disk1/norla_support/b.txt", "b"},  // missing as written
      {"/misc/disk1/logs/b.txt", ""},
  };
  for (const Case& c : cases) {
    std::string content;
    // A file that cannot be read counts as "", the value the cases use for missing.
    if (!ReadFile(c.path, &content)) content = "";
    EXPECT_EQ(content, c.content) << c.path;
  }
  EXPECT_TRUE(Exists("/misc/disk1/other/folder"));
  EXPECT_NE(AgentLog().find("KEL: /misc/disk1/other/folder is not a regular "
                            "file and was not moved"),
            std::string::npos)
      << AgentLog();
  // The notice is looked for in the lines given to the runner, not in the agent log.
  bool notice = false;
  for (const auto& line : runner_->Lines()) {
    notice |= line.find(
                  "KEL notice: All commands have been executed. Outputs "
                  "are saved under '/misc/disk1/logs'") != std::string::npos;
  }
  EXPECT_TRUE(notice);
}

// The archive folder written with harddisk:, an entry in the same folder
// written with the link's target: the copy would be the entry itself.
TEST_F(PackTest, NoArchiveMoveNeverDeletesAnEntryOntoItself) {
  // "harddisk:/norla_support" and /misc/disk1/norla_support are one folder through the link, so
  // the entry already lies in the archive folder: no copy is made and the source stays.
  NoArchiveMove(Facts("host", "gorvit"), {"/misc/disk1/norla_support/a.txt"},
                "harddisk:/norla_support");
  std::string content;
  EXPECT_TRUE(ReadFile("/misc/disk1/norla_support/a.txt", &content));
  EXPECT_EQ(content, "a");
  EXPECT_FALSE(Exists("/misc/disk1/norla_support/a.txt.1"));
}

// A FIFO would hold the open for good, a device never ends: only regular
// files are moved; the others stay, with a line in the agent log.
TEST_F(PackDeathTest, NoArchiveMoveTakesOnlyRegularFiles) {
  root_.Mkdir("/misc/disk1/logs");
  // Opening a FIFO for reading would wait for a writer; the ten-second child turns such a wait
  // into a failure.
  ASSERT_EQ(mkfifo(root_.Path("/tmp/fifo").c_str(), 0644), 0);
  // The link is checked with lstat below, so the test sees the link itself was left, not what it
  // points at.
  Link("/dev/null", "/misc/disk1/norla_support/null_link");
  MoveWithinTenSeconds(
      {"/tmp/fifo", "/misc/disk1/norla_support/null_link", "/tmp/t.txt"},
      "/misc/disk1/logs");
  struct stat st;
  ASSERT_EQ(lstat(root_.Path("/tmp/fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(
      lstat(root_.Path("/misc/disk1/norla_support/null_link").c_str(), &st), 0);
  EXPECT_FALSE(Exists("/misc/disk1/logs/fifo"));
  EXPECT_FALSE(Exists("/misc/disk1/logs/null_link"));
  std::string moved;
  // t.txt comes after both refused entries and is still moved: one refused entry does not stop the
  // move.
  EXPECT_TRUE(ReadFile("/misc/disk1/logs/t.txt", &moved));
  EXPECT_EQ(moved, "t");
  EXPECT_FALSE(Exists("/tmp/t.txt"));
  for (const char* entry :
       {"/tmp/fifo", "/misc/disk1/norla_support/null_link"}) {
    EXPECT_NE(AgentLog().find(std::string("KEL: ") + entry +
                              " is not a regular file and was not moved"),
              std::string::npos)
        << entry << "\n"
        << AgentLog();
  }
}

// A taken name whose ".1" is too long for the file system: the search for
// a free name ends there, the entry stays, and the move goes on.
TEST_F(PackDeathTest, NoArchiveMoveEndsTheSearchOnANameTooLong) {
  // 255 characters fit in one name, but the 257 of name + ".1" go beyond what the file system
  // takes, so the search for a free name fails at once.
  const std::string name(255, 'n');
  root_.Write("/misc/disk1/logs/" + name, "taken");
  root_.Write("/tmp/" + name, "mine");
  MoveWithinTenSeconds({"/tmp/" + name, "/tmp/t.txt"}, "/misc/disk1/logs");
  struct Case {
    std::string path, content;  // "" for missing
  } cases[] = {
      {"/tmp/" + name, "mine"},
      {"/misc/disk1/logs/" + name, "taken"},
      {"/misc/disk1/logs/t.txt", "t"},
      {"/tmp/t.txt", ""},
  };
  for (const Case& c : cases) {
    std::string content;
    if (!ReadFile(c.path, &content)) content = "";
    EXPECT_EQ(content, c.content) << c.path;
  }
  // The error names the lstat of the first candidate, so the search stopped at ".1" and tried no
  // further names.
  const std::string target = "/misc/disk1/logs/" + name + ".1";
  EXPECT_NE(AgentLog().find("copy file /tmp/" + name + " to " + target +
                            " error:lstat " + target + ": file name too long"),
            std::string::npos)
      << AgentLog();
}

}  // namespace
}  // namespace kellibrary
