/*
 * Tests ArchivePath's naming rule, NormalisedNode's forms, and CreateLogArchive end to end over a
 * fake root, a fake clock and a recording process runner. The fixture builds a host-OS node with
 * four collected files, one of them retained. Each test changes the request, the record or the
 * runner's answers, runs the step, and checks the tar command line, what remains on disk, the
 * syslog lines and the execution log. TarRunner stands in for tar so that a successful run leaves
 * an archive file, which the step must find before it deletes anything.
 */
#include "kellibrary/archive/archive_step.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/facts/agent_env.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

using ::kellibrary::testing::Exited;
using ::kellibrary::testing::FakeRoot;
using ::kellibrary::testing::Printed;
using ::kellibrary::testing::RecordingRunner;
using ::kellibrary::testing::ScopedAgentEnv;
using ::kellibrary::testing::ScopedFakeClock;
using ::kellibrary::testing::ScopedTimeZone;

// The recording runner, whose tar leaves an archive when it succeeds (the
// archive step syncs it before it deletes anything), unless told not to.
class TarRunner : public RecordingRunner {
 public:
  // Records the run first, then writes a small file at argv[2] (the archive path after "czf"). It
  // does so only for a tar run with no error, so tests that make tar fail leave no archive.
  RunResult Run(const RunRequest& request) override {
    const RunResult result = RecordingRunner::Run(request);
    if (writes_archive && request.argv.size() > 2 &&
        request.argv[0] == "/bin/tar" && result.error.empty()) {
      EXPECT_TRUE(WriteFile(request.argv[2], "tgz", 0644)) << request.argv[2];
    }
    return result;
  }
  // A test clears this flag to make tar report success while leaving nothing on disk.
  bool writes_archive = true;
};

// Installs the runner for the object's lifetime and removes it on destruction, so the runner never
// outlives the test. operator-> gives access to the runner's answers and records.
class ScopedTarRunner {
 public:
  ScopedTarRunner() { SetProcessRunnerForTest(&runner_); }
  ~ScopedTarRunner() { SetProcessRunnerForTest(nullptr); }
  TarRunner* operator->() { return &runner_; }

 private:
  TarRunner runner_;
};

// Each case's input is filled in after the table, since most inputs build on base or on an earlier
// case.
TEST(ArchivePathTest, NameRule) {
  const ArchiveNameInput base{.folder = "/misc/disk1/norla_support",
                              .model = "tav7700",
                              .timestamp = "2024Jan02-150405"};
  struct Case {
    const char* name;
    ArchiveNameInput in;
    std::string path;
  } cases[] = {
      {"on demand with tag",
       {},
       "/misc/disk1/norla_support/"
       "KEL-tav7700-ondemand-vq-collect1-t1-2024Jan02-150405.tgz"},
      {"no_timestamp",
       {},
       "/misc/disk1/norla_support/KEL-tav7700-ondemand-vq-collect1-t1.tgz"},
      {"event, node and process",
       {},
       "/misc/disk1/norla_support/"
       "KEL-tav7700-cpu_hog-vq_0_RP0_CPU0-bgp-2024Jan02-150405.tgz"},
      {"model unknown, host, empty tag",
       {},
       "/misc/disk1/norla_support/KEL-ondemand-host-r1-2024Jan02-150405.tgz"},
      {"the same without time stamp",
       {},
       "/misc/disk1/norla_support/KEL-ondemand-host-r1.tgz"},
      {"event without a word character",
       {},
       "/misc/disk1/norla_support/"
       "KEL-tav7700-vq_0_RP0_CPU0-2024Jan02-150405.tgz"},
      {"empty event: node branch, blanks removed",
       {},
       "/misc/disk1/norla_support/"
       "KEL-tav7700-vq_0_RP0_CPU0-my_proc-2024Jan02-150405.tgz"},
      {"slashes and control characters",
       {},
       "/misc/disk1/norla_support/"
       "KEL-tav7700-ondemand-vq-.._.._etc_x-a_b_-2024Jan02-150405.tgz"},
      {"crash on node0",
       {},
       "/misc/disk1/norla_support/"
       "KEL-tav7700-crash-vq_0_RP0_CPU0-2024Jan02-150405.tgz"},
      {"every trailing dash dropped",
       {},
       "/misc/disk1/norla_support/KEL-tav7700-ondemand-vq-r1.tgz"},
      // A slash or a control character is no word character, even though
      // it is written as "_" in the name.
      {"event of a slash only",
       {},
       "/misc/disk1/norla_support/"
       "KEL-tav7700-vq_0_RP0_CPU0-bgp-2024Jan02-150405.tgz"},
      {"event of a line feed only",
       {},
       "/misc/disk1/norla_support/"
       "KEL-tav7700-vq_0_RP0_CPU0-bgp-2024Jan02-150405.tgz"},
      {"event with a slash between words",
       {},
       "/misc/disk1/norla_support/"
       "KEL-tav7700-a_b-vq_0_RP0_CPU0-bgp-2024Jan02-150405.tgz"},
  };
  // Builds an on-demand input on top of base, with host type "vq" and the given identifier and
  // tag.
  auto od = [&](std::string id, std::string tag) {
    ArchiveNameInput in = base;
    in.event_type = "ondemand";
    in.on_demand = true;
    in.host_type = "vq";
    in.identifier = id;
    in.tag = tag;
    return in;
  };
  cases[0].in = od("collect1", "t1");
  cases[1].in = od("collect1", "t1");
  cases[1].in.no_timestamp = true;
  cases[2].in = base;
  cases[2].in.event_type = "cpu_hog";
  cases[2].in.node_prefix = "vq_";
  cases[2].in.node = "0_RP0_CPU0";
  cases[2].in.proc_name = "bgp";
  cases[3].in = od("r1", "");
  cases[3].in.model = "unknown";
  cases[3].in.host_type = "host";
  cases[4].in = cases[3].in;
  cases[4].in.no_timestamp = true;
  cases[5].in = cases[2].in;
  // "--" has no word character, so there is no event part; with proc_name empty, only the node
  // part remains.
  cases[5].in.event_type = "--";
  cases[5].in.proc_name = "";
  cases[6].in = cases[2].in;
  cases[6].in.event_type = "";
  // The empty event gives no event part, and the blanks in " my_ proc " are removed, giving
  // "my_proc".
  cases[6].in.proc_name = " my_ proc ";
  // Each "/" and control byte turns into one "_": "a\nb\x01" -> "a_b_".
  cases[7].in = od("../../etc/x", "a\nb\x01");
  cases[8].in = cases[2].in;
  cases[8].in.event_type = "crash";
  // "node0_RP0_CPU0" loses its leading "node" and becomes "0_RP0_CPU0".
  cases[8].in.node = NormalisedNode("node0_RP0_CPU0");
  cases[8].in.proc_name = "";
  // Identifier "r1--" with an empty tag leaves "vq-r1---"; all three trailing dashes are dropped
  // before ".tgz".
  cases[9].in = od("r1", "--");
  cases[9].in.tag = "";
  cases[9].in.identifier = "r1--";
  cases[9].in.no_timestamp = true;
  cases[10].in = cases[2].in;
  // The raw event is tested for a word character before NamePart. So "/" and "\n" add no part,
  // while "a/b" gives "a_b".
  cases[10].in.event_type = "/";
  cases[11].in = cases[2].in;
  cases[11].in.event_type = "\n";
  cases[12].in = cases[2].in;
  cases[12].in.event_type = "a/b";
  for (const Case& c : cases) EXPECT_EQ(ArchivePath(c.in), c.path) << c.name;
}

// Only the folder is resolved through the "harddisk:" link; the identifier "harddisk:x" appears
// unchanged in the name.
TEST(ArchivePathTest, HarddiskFolderResolvedInTheFirstPartOnly) {
  FakeRoot root;
  root.Mkdir("/misc/disk1");
  // The link makes "harddisk:" point at /misc/disk1 inside the fake root.
  ASSERT_EQ(symlink("/misc/disk1", root.Path("/harddisk:").c_str()), 0);
  ArchiveNameInput in{.folder = "harddisk:/logs",
                      .model = "tav7700",
                      .event_type = "ondemand",
                      .on_demand = true,
                      .host_type = "vq",
                      .identifier = "harddisk:x",
                      .timestamp = "2024Jan02-150405"};
  EXPECT_EQ(ArchivePath(in),
            "/misc/disk1/logs/KEL-tav7700-ondemand-vq-harddisk:x-"
            "2024Jan02-150405.tgz");
}

// The cases cover the handling of slashes and colons, and show that "node" is removed only at the
// start.
TEST(NormalisedNodeTest, Forms) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"0/RP0/CPU0", "0_RP0_CPU0"},
      {"node0_RP0_CPU0", "0_RP0_CPU0"},
      {"vq-vm_node0_RP0_CPU0", "0_RP0_CPU0"},
      {"0/RP0:CPU0", "0_RP0CPU0"},
      {"xnode0", "xnode0"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalisedNode(c.in), c.out) << c.in;
}

// A host-OS node of a gorvit router (model tav7700): no prefix, no
// completion host, syslog through /usr/bin/logger.
class CreateLogArchiveTest : public ::testing::Test {
 protected:
  // /proc/cmdline makes the facts see a host-OS node, and the "harddisk:" link lets folders and
  // announced names be mapped.
  void SetUp() override {
    root_.Write("/proc/cpuinfo", "model name : x\n");
    root_.Write("/proc/cmdline",
                "platform=gorvit boardtype=RP vmtype=hostos\n");
    root_.Mkdir("/tmp");
    root_.Mkdir("/var/log");
    root_.Write("/etc/passwd", "root\n");
    root_.Write("/misc/disk1/norla_support/a.txt", "a");
    root_.Write("/misc/disk1/norla_support/r.txt", "r");
    root_.Write("/misc/disk1/norla_support/q1.json", "{}");
    root_.Write("/var/log/v.log", "v");
    ASSERT_EQ(symlink("/misc/disk1", root_.Path("/harddisk:").c_str()), 0);
    request_.Identifier = "r1";
    request_.LogDir = "/misc/disk1/norla_support/";
    request_.DoTgz = true;
    request_.SubmitTime = "2024-01-02 15:00:00";
    pr_.EventType = "ondemand";
    pr_.DeleteOriginal = true;
  }
  // Passes an empty node name, so any admin-plane copy runs with "".
  std::string Run() {
    return CreateLogArchive(request_.LogDir, files_, retained_, pr_, "",
                            request_);
  }
  // Keeps only tar runs, so tests can count them apart from the facts' own commands.
  std::vector<RunRequest> TarRuns() {
    std::vector<RunRequest> out;
    for (const RunRequest& r : runner_->Requests()) {
      if (!r.argv.empty() && r.argv[0] == "/bin/tar") out.push_back(r);
    }
    return out;
  }
  // The logger lines of the host OS, the VQ plane and the admin plane.
  std::vector<std::string> Syslog() {
    std::vector<std::string> out;
    for (const std::string& line : runner_->Lines()) {
      // The host-OS logger must start the line, while the other two may follow a prefix such as a
      // netns exec, so they are searched for anywhere.
      if (line.rfind("/usr/bin/logger ", 0) == 0 ||
          line.find("/pkg/bin/logger ") != std::string::npos ||
          line.find("/opt/norla/dorimane/bin/dor_logger ") !=
              std::string::npos) {
        out.push_back(line);
      }
    }
    return out;
  }
  // "(none)" marks an execution log that was never written.
  std::string ExecLog() {
    std::string s;
    if (!ReadFile("/var/log/kel-tqrs-execution.log", &s)) return "(none)";
    return s;
  }
  // The fixed zone and clock give the time stamp "2024Jan02-150405" that the expected names rely
  // on.
  ScopedTimeZone tz_{"UTC"};
  ScopedFakeClock clock_;
  ScopedAgentEnv env_;
  FakeRoot root_;
  ScopedTarRunner runner_;
  datastructs::TqrsData request_;
  datastructs::PrInfo pr_;
  // Two files sit under the log folder, one under /var/log and one is a JSON file; r.txt is also
  // in the retained list.
  std::vector<std::string> files_ = {
      "/misc/disk1/norla_support/a.txt", "/misc/disk1/norla_support/r.txt",
      "/var/log/v.log", "/misc/disk1/norla_support/q1.json"};
  std::vector<std::string> retained_ = {"/misc/disk1/norla_support/r.txt"};
};

// The name the fixture produces: host type "host", and no node part because the event is
// on-demand.
constexpr char kArchive[] =
    "/misc/disk1/norla_support/KEL-tav7700-ondemand-host-r1-2024Jan02-"
    "150405.tgz";

TEST_F(CreateLogArchiveTest, PacksDeletesAnnouncesAndLogs) {
  // The returned name is the announced "harddisk:" form, not the local path.
  EXPECT_EQ(Run(),
            "harddisk:/norla_support/KEL-tav7700-ondemand-host-r1-2024Jan02-"
            "150405.tgz");
  ASSERT_EQ(TarRuns().size(), 1u);
  // Members lose their leading "/" because tar runs from "/", and they keep the input order; the
  // tar run has an 1800-second limit.
  EXPECT_EQ(
      TarRuns()[0].argv,
      (std::vector<std::string>{
          "/bin/tar", "czf", kArchive, "--no-unquote",
          "misc/disk1/norla_support/a.txt", "misc/disk1/norla_support/r.txt",
          "var/log/v.log", "misc/disk1/norla_support/q1.json"}));
  EXPECT_EQ(TarRuns()[0].timeout_seconds, 1800);
  // a.txt and q1.json are deleted, while r.txt is retained and /var/log/v.log stays as well.
  EXPECT_FALSE(PathExists("/misc/disk1/norla_support/a.txt"));
  EXPECT_FALSE(PathExists("/misc/disk1/norla_support/q1.json"));
  EXPECT_TRUE(PathExists("/misc/disk1/norla_support/r.txt"));
  EXPECT_TRUE(PathExists("/var/log/v.log"));
  // The empty completion host shows as two spaces before ":".
  EXPECT_EQ(Syslog(),
            std::vector<std::string>{
                "/usr/bin/logger \"KEL has completed on-demand data collection "
                "for r1. All files are archived and saved at  : "
                "harddisk:/norla_support/KEL-tav7700-ondemand-host-r1-"
                "2024Jan02-150405.tgz (Please copy tgz file out of the router "
                "and send to Norla support. This tgz file will be removed "
                "after 14 days.)\""});
  EXPECT_EQ(ExecLog(),
            "{\"Identifier\":\"r1\",\"Tag\":\"\",\"LogFile\":\"harddisk:/"
            "norla_support/KEL-tav7700-ondemand-host-r1-2024Jan02-150405.tgz\","
            "\"SubmitTime\":\"2024-01-02 15:00:00\"}\n");
}

TEST_F(CreateLogArchiveTest, LinkAtTheArchiveNameIsNotWrittenThrough) {
  // A link at the archive name points to /etc/passwd; the step must remove it before tar writes.
  ASSERT_EQ(
      symlink(root_.Path("/etc/passwd").c_str(), root_.Path(kArchive).c_str()),
      0);
  EXPECT_NE(Run(), "");
  // tar wrote a file of its own at the name, not through the link.
  struct stat st;
  ASSERT_EQ(lstat(root_.Path(kArchive).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  std::string passwd;
  EXPECT_TRUE(ReadFile("/etc/passwd", &passwd));
  EXPECT_EQ(passwd, "root\n");
}

TEST_F(CreateLogArchiveTest, NothingDeletedWithoutTheFlag) {
  pr_.DeleteOriginal = false;
  EXPECT_NE(Run(), "");
  EXPECT_TRUE(PathExists("/misc/disk1/norla_support/a.txt"));
}

TEST_F(CreateLogArchiveTest, FailedTarDeletesNothingAndAnnouncesNothing) {
  // Both nonzero statuses count as failure; the answer stays set for the second round.
  for (int status : {1, 2}) {
    runner_->Answer("/bin/tar", Exited(status));
    EXPECT_EQ(Run(), "") << status;
    EXPECT_TRUE(PathExists("/misc/disk1/norla_support/a.txt")) << status;
    EXPECT_TRUE(PathExists("/misc/disk1/norla_support/q1.json")) << status;
    EXPECT_EQ(ExecLog(), "(none)");
    for (const std::string& line : Syslog()) {
      EXPECT_EQ(line.find("KEL has completed"), std::string::npos);
    }
  }
}

// tar said yes, but the archive is not on disk: reported as a failed tar
// run, nothing deleted, nothing announced.
TEST_F(CreateLogArchiveTest, ArchiveThatCannotBeSyncedDeletesNothing) {
  // tar reports success but writes nothing, so the step's check of the archive fails.
  runner_->writes_archive = false;
  EXPECT_EQ(Run(), "");
  EXPECT_TRUE(PathExists("/misc/disk1/norla_support/a.txt"));
  EXPECT_TRUE(PathExists("/misc/disk1/norla_support/q1.json"));
  EXPECT_EQ(ExecLog(), "(none)");
  // Only the prefix of the failure text is compared, up to the first member of the tar line. The
  // same text must also reach kel-tqrs.log in the log folder.
  const std::string failure =
      "KEL: Unable to create tar file " + std::string(kArchive) + ": open " +
      kArchive +
      ": no such file or directory(even type: 'ondemand')\ntar command: "
      "/bin/tar czf " +
      kArchive + "  misc/disk1/norla_support/a.txt";
  ASSERT_EQ(Syslog().size(), 1u);
  EXPECT_EQ(Syslog()[0].rfind("/usr/bin/logger \"" + failure, 0), 0u)
      << Syslog()[0];
  std::string log;
  ReadFile("/misc/disk1/norla_support/kel-tqrs.log", &log);
  EXPECT_NE(log.find(failure), std::string::npos) << log;
}

TEST_F(CreateLogArchiveTest, NoMemberNoArchive) {
  // The only file is missing, so the member list is empty, no tar runs, and one syslog line says
  // so.
  files_ = {"/misc/disk1/norla_support/missing.txt"};
  EXPECT_EQ(Run(), "");
  EXPECT_TRUE(TarRuns().empty());
  ASSERT_EQ(Syslog().size(), 1u);
  EXPECT_NE(Syslog()[0].find(": no file to archive(even type: 'ondemand')"),
            std::string::npos)
      << Syslog()[0];
  EXPECT_EQ(ExecLog(), "(none)");
}

TEST_F(CreateLogArchiveTest, RefusedLogFolders) {
  struct Case {
    std::string dir, message;
  } cases[] = {
      {"", "Empty logDir defined in TQRS - skip archiving logs."},
      {"  ", "Empty logDir defined in TQRS - skip archiving logs."},
      {"/misc/disk1",
       "Invalid logDir '/misc/disk1'defined in TQRS - skip "
       "archiving logs."},
      {"/tmp/x",
       "Invalid logDir '/tmp/x'defined in TQRS - skip archiving "
       "logs."},
      {"harddisk:/../../etc",
       "Invalid logDir 'harddisk:/../../etc'defined in "
       "TQRS - skip archiving logs."},
      {"/misc/disk1/../../etc",
       "Invalid logDir '/misc/disk1/../../etc'"
       "defined in TQRS - skip archiving logs."},
  };
  // The runner's record is cleared each round, so only that round's logger line is compared.
  for (const Case& c : cases) {
    runner_->Clear();
    request_.LogDir = c.dir;
    EXPECT_EQ(Run(), "") << c.dir;
    EXPECT_EQ(Syslog(),
              std::vector<std::string>{"/usr/bin/logger \"" + c.message + "\""})
        << c.dir;
    EXPECT_TRUE(TarRuns().empty()) << c.dir;
    EXPECT_TRUE(PathExists("/misc/disk1/norla_support/a.txt")) << c.dir;
  }
  // No archive may appear under /etc for the traversal cases.
  EXPECT_FALSE(
      PathExists("/etc/KEL-tav7700-ondemand-host-r1-2024Jan02-"
                 "150405.tgz"));
}

TEST_F(CreateLogArchiveTest, HarddiskFolderIsCreatedAndHoldsTheArchive) {
  // The folder is given in "harddisk:" form and differs from the resolved path, so the step
  // creates /misc/disk1/logs; the name carries no time stamp.
  request_.LogDir = "harddisk:/logs";
  request_.NoTimestamp = true;
  EXPECT_EQ(
      CreateLogArchive("harddisk:/logs", files_, retained_, pr_, "", request_),
      "harddisk:/logs/KEL-tav7700-ondemand-host-r1.tgz");
  EXPECT_TRUE(PathExists("/misc/disk1/logs"));
  ASSERT_EQ(TarRuns().size(), 1u);
  EXPECT_EQ(TarRuns()[0].argv[2],
            "/misc/disk1/logs/KEL-tav7700-ondemand-host-r1.tgz");
}

TEST_F(CreateLogArchiveTest, CoreFilesDropThePageCacheOnce) {
  // The core files need not exist, because their names alone trigger the drop.
  files_.push_back("/misc/disk1/bgp.1.core.gz");  // need not exist
  files_.push_back("/misc/disk1/bgp.2.core.gz");
  EXPECT_NE(Run(), "");
  int drops = 0;
  for (const RunRequest& r : runner_->Requests()) {
    // A three-element argv is a shell run; the drop must come exactly once and with the 60-second
    // limit.
    if (r.argv.size() == 3 &&
        r.argv[2] == "sysctl vm.drop_caches=3 >/dev/null") {
      ++drops;
      EXPECT_EQ(r.timeout_seconds, 60);
    }
  }
  EXPECT_EQ(drops, 1);
}

TEST_F(CreateLogArchiveTest, WithoutArchiveTheFilesMove) {
  request_.DoTgz = false;
  request_.LogDir = "/misc/disk1/logs";
  root_.Mkdir("/misc/disk1/logs");
  EXPECT_EQ(CreateLogArchive("/misc/disk1/logs", files_, retained_, pr_, "",
                             request_),
            "");
  EXPECT_TRUE(TarRuns().empty());
  EXPECT_TRUE(PathExists("/misc/disk1/logs/a.txt"));
  EXPECT_TRUE(PathExists("/misc/disk1/logs/r.txt"));  // retained moves too
  EXPECT_FALSE(PathExists("/misc/disk1/norla_support/a.txt"));
  // q1.json and /var/log/v.log stay where they were. No execution log is written, and the only
  // syslog line is the notice naming the folder.
  EXPECT_TRUE(PathExists("/misc/disk1/norla_support/q1.json"));
  EXPECT_TRUE(PathExists("/var/log/v.log"));
  EXPECT_EQ(ExecLog(), "(none)");
  EXPECT_EQ(Syslog(),
            std::vector<std::string>{
                "/usr/bin/logger \"KEL notice: All commands have been "
                "executed. Outputs are saved under "
                "'/misc/disk1/logs'\""});
}

TEST_F(CreateLogArchiveTest, FailedExecutionLogKeepsTheAnnouncement) {
  // Removing /var/log makes the execution-log update fail.
  root_.Remove("/var/log");
  const std::string got = Run();
  EXPECT_NE(got, "");
  const auto lines = Syslog();
  // The announcement comes first and the failure second, and the step still returns a name.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            "/usr/bin/logger \"KEL: Unable to update TQRS execution log: open "
            "/var/log/kel-tqrs-execution.log: no such file or directory\"");
}

TEST_F(CreateLogArchiveTest, WarnsOfBackgroundCommandsStillRunning) {
  // The cmdline files keep their NUL separators, so the strings carry explicit lengths (19, 19 and
  // 15 bytes) instead of stopping at the first NUL.
  root_.Write("/proc/4711/cmdline",
              std::string("bash\0-c\0sleep \"30\"\0", 19));
  root_.Write("/proc/4712/cmdline", std::string("bash\0-c\0tail -f /x\0", 19));
  root_.Write("/proc/4714/cmdline",
              std::string("bash\0-c\0a\ab\v\x01\\\0", 15));
  request_.DoAsync = true;
  // Entries are "pid::command". 4713 has no /proc entry and is left out of the warning, while the
  // others are listed Go-quoted with their escapes.
  pr_.PidCmds = {"4711::sleep \"30\"", "4712::tail -f /x", "4713::gone",
                 "4714::a\ab\v\x01\\"};
  ::testing::internal::CaptureStdout();
  EXPECT_NE(Run(), "");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "Warning: background CLIs still running at archive time (not "
            "stopped): [\"sleep \\\"30\\\"\" \"tail -f /x\" "
            "\"a\\ab\\v\\x01\\\\\"]\n");
}

TEST_F(CreateLogArchiveTest, GatheredShowTechResultsJoinTheArchive) {
  const std::string dir = "/misc/disk1/norla_support/showtech/";
  const std::string capture =
      dir + "ondemand-rt-showtech_output-2024Jan02-150405.txt";
  const std::string admin_capture =
      dir + "ondemand-ad-showtech_output-2024Jan02-150405.txt";
  // Each capture file ends with a line naming the produced show tech file, and the step reads that
  // target.
  auto finished = [](const std::string& target) {
    return "Show tech output available at 0/RP0/CPU0 : " + target + "\n";
  };
  root_.Write(capture, finished("/misc/disk1/showtech/rt.tgz"));
  root_.Write(admin_capture, finished("/misc/disk1/showtech/admin-x.tgz"));
  root_.Write("/misc/disk1/showtech/rt.tgz", "rt");
  root_.Write("/misc/disk1/showtech/admin-x.tgz", "ad");
  // The presence of this script lets the admin-plane copy run.
  root_.Write("/pkg/sbin/admin-relay-vq_run_cmd_script", "");
  pr_.ShowTechCnt = 1;
  // "logbuf_dump_errors" is cut to "logbuf_dump" in the name.
  pr_.EventType = "logbuf_dump_errors";
  pr_.ShowTechOutputFiles = {capture, admin_capture};
  files_ = {"/misc/disk1/norla_support/a.txt"};
  ::testing::internal::CaptureStdout();
  const std::string got = Run();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(got,
            "harddisk:/norla_support/KEL-tav7700-logbuf_dump-2024Jan02-"
            "150405.tgz");
  ASSERT_EQ(TarRuns().size(), 1u);
  // Gathered files follow the collected ones in the member list.
  EXPECT_EQ(
      TarRuns()[0].argv,
      (std::vector<std::string>{
          "/bin/tar", "czf",
          "/misc/disk1/norla_support/KEL-tav7700-logbuf_dump-2024Jan02-"
          "150405.tgz",
          "--no-unquote", "misc/disk1/norla_support/a.txt",
          "misc/disk1/showtech/admin-x.tgz", "misc/disk1/showtech/rt.tgz"}));
  // Only the path that names the admin plane is fetched from it.
  int relays = 0;
  // Only admin-x.tgz contains "admin"; rt.tgz exists locally, so it is not relayed.
  for (const std::string& line : runner_->Lines()) {
    if (line.find("admin-relay-vq_run_cmd_script") == std::string::npos)
      continue;
    ++relays;
    EXPECT_NE(line.find("admin-x.tgz"), std::string::npos) << line;
  }
  EXPECT_EQ(relays, 1);
  ASSERT_FALSE(Syslog().empty());
  // The last line is the completion message for the show-logging event.
  EXPECT_EQ(Syslog().back().rfind("/usr/bin/logger \"KEL detected errors in "
                                  "show logging. All necessary files",
                                  0),
            0u)
      << Syslog().back();
}

TEST_F(CreateLogArchiveTest, AdminPlanePathCompletionHostAndNodePrefix) {
  // A sysadmin VM makes the host type match the admin branch.
  root_.Write("/proc/cmdline",
              "platform=gorvit boardtype=RP vmtype=sysadmin-vm\n");
  // Only the shell run is the completion host; the facts ask "uname -n"
  // directly for the host name.
  runner_->Answer("-c uname -n", Printed("sysadmin-vm0\r\n"));
  pr_.EventType = "crash";
  // "0/RP0/CPU0" becomes "sysadmin_0_RP0_CPU0" in the name.
  pr_.Node = "0/RP0/CPU0";
  request_.ProcName = "bgp";

  EXPECT_EQ(Run(),
            "harddisk:/norla_support/"
            "KEL-tav7700-crash-sysadmin_0_RP0_CPU0-bgp-2024Jan02-150405.tgz");

  const std::string admin_path =
      "/usr/local/sbin:/usr/bin:/bin:/usr/sbin:/sbin/"
      ":/opt/norla/dorimane/bin/:/opt/norla/dorimane/sbin/:/usr/local/bin/";
  EXPECT_EQ(GetAgentEnv("PATH"), admin_path);
  int hosts = 0;
  // Both the host-name run and tar must carry the admin PATH in their environment, and the
  // host-name shell run must happen exactly once.
  for (const RunRequest& r : runner_->Requests()) {
    const bool host_run =
        r.argv == std::vector<std::string>{"bash", "-c", "uname -n"};
    hosts += host_run;
    if (host_run || r.argv[0] == "/bin/tar") {
      bool found = false;
      for (const std::string& e : r.env) found |= e == "PATH=" + admin_path;
      EXPECT_TRUE(found) << r.argv[0];
    }
  }
  EXPECT_EQ(hosts, 1);
  // With no netns prefix, the admin-plane logger line starts with a space.
  EXPECT_EQ(Syslog(),
            std::vector<std::string>{
                " /opt/norla/dorimane/bin/dor_logger -s warning \"KEL "
                "detected for bgp on 0_RP0_CPU0. All necessary files for "
                "debug have been collected and saved at sysadmin-vm0 : "
                "harddisk:/norla_support/"
                "KEL-tav7700-crash-sysadmin_0_RP0_CPU0-bgp-2024Jan02-150405."
                "tgz (Please copy tgz file out of the router and send to "
                "Norla support. This tgz file will be removed after 14 "
                "days.)\""});
}

// On these platforms nothing outstanding is settled: no background-command
// check, no show tech results, no admin-plane copy, and the event type is
// not rewritten. The gorvit row shows that the same request gathers
// elsewhere.
TEST_F(CreateLogArchiveTest, NoGatheringOnCorvelAndDrimo) {
  // The same capture, background process and event are set for every platform row.
  const std::string capture =
      "/misc/disk1/norla_support/showtech/"
      "ondemand-ad-showtech_output-2024Jan02-150405.txt";
  root_.Write("/misc/disk1/showtech/admin-x.tgz", "ad");
  root_.Write("/pkg/sbin/admin-relay-vq_run_cmd_script", "");
  root_.Write("/proc/4711/cmdline", std::string("bash\0-c\0sleep 30\0", 18));
  request_.DoAsync = true;
  pr_.PidCmds = {"4711::sleep 30"};
  pr_.ShowTechCnt = 1;
  pr_.EventType = "logbuf_dump_errors";
  pr_.ShowTechOutputFiles = {capture};
  pr_.DeleteOriginal = false;
  files_ = {"/misc/disk1/norla_support/a.txt"};
  struct Case {
    std::string platform;
    bool gathered;
    std::string archive;
  } cases[] = {
      {"corvel", false,
       "/misc/disk1/norla_support/"
       "KEL-tav3k-logbuf_dump_errors-2024Jan02-150405.tgz"},
      {"xDRIMO-2", false,
       "/misc/disk1/norla_support/"
       "KEL-tav2k-logbuf_dump_errors-2024Jan02-150405.tgz"},
      {"gorvit", true,
       "/misc/disk1/norla_support/KEL-tav7700-logbuf_dump-2024Jan02-150405."
       "tgz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform);
    // Each row rewrites /proc/cmdline and the capture, since gathering removes the capture. The
    // runner record is cleared and the clock's sleep count is remembered first.
    root_.Write("/proc/cmdline",
                "platform=" + c.platform + " boardtype=RP vmtype=hostos\n");
    root_.Write(capture,
                "Show tech output available at 0/RP0/CPU0 : "
                "/misc/disk1/showtech/admin-x.tgz\n");
    runner_->Clear();
    const size_t sleeps = clock_->Sleeps().size();
    ::testing::internal::CaptureStdout();
    Run();
    const std::string out = ::testing::internal::GetCapturedStdout();

    ASSERT_EQ(TarRuns().size(), 1u);
    const std::vector<std::string> argv = TarRuns()[0].argv;
    // The model part follows the platform, and only the gathering row rewrites the event.
    EXPECT_EQ(argv[2], c.archive);
    std::vector<std::string> members(argv.begin() + 4, argv.end());
    std::vector<std::string> want = {"misc/disk1/norla_support/a.txt"};
    if (c.gathered) want.push_back("misc/disk1/showtech/admin-x.tgz");
    EXPECT_EQ(members, want);
    // Gathering shows as one relay run, the "sleep 30" warning on stdout, added clock sleeps and
    // the capture removed; none of these appear on the other rows.
    int relays = 0;
    for (const std::string& line : runner_->Lines()) {
      relays += line.find("admin-relay-vq_run_cmd") != std::string::npos;
    }
    EXPECT_EQ(relays, c.gathered ? 1 : 0);
    EXPECT_EQ(out.find("sleep 30") != std::string::npos, c.gathered) << out;
    EXPECT_EQ(clock_->Sleeps().size() > sleeps, c.gathered);
    EXPECT_EQ(PathExists(capture), !c.gathered);
  }
}

// A failed admin-plane copy is told through syslog with its own text; the
// step goes on and packs what is there.
TEST_F(CreateLogArchiveTest, FailedAdminCopyIsAWarningWithItsMessage) {
  // vmtype "vq-vm" gives the netns-prefixed logger used below.
  root_.Write("/proc/cmdline", "platform=gorvit boardtype=RP vmtype=vq-vm\n");
  const std::string capture =
      "/misc/disk1/norla_support/showtech/"
      "ondemand-ad-showtech_output-2024Jan02-150405.txt";
  pr_.ShowTechCnt = 1;
  pr_.ShowTechOutputFiles = {capture};
  files_ = {"/misc/disk1/norla_support/a.txt"};
  const std::string logger =
      "/sbin/ip netns exec vqnns /pkg/bin/logger  -s warning \"";
  constexpr char kDone[] =
      "KEL has completed on-demand data collection for r1. All files are "
      "archived and saved at  : harddisk:/norla_support/"
      "KEL-tav7700-ondemand-vq-r1-2024Jan02-150405.tgz (Please copy tgz file "
      "out of the router and send to Norla support. This tgz file will be "
      "removed after 14 days.)\"";
  struct Case {
    const char* name;
    bool relay;
    RunResult answer;
    std::string warning;  // "" when none is due
  } cases[] = {
      {"output without success", true,
       Printed("%Error: admin-x.tgz: \"no such file\"\n"),
       "%Error: admin-x.tgz: \\\"no such file\\\"\n"},
      {"relay failed", true, Exited(1, "x copied successfully\n"),
       "The following error was hit during copying show tech data from "
       "Dorimane to VQ: exit status 1"},
      {"no relay", false, Printed(""),
       "The following error was hit during copying show tech data from "
       "Dorimane to VQ: stat /pkg/sbin/admin-relay-vq_run_cmd: no such file "
       "or directory"},
      {"copied", true, Printed("admin-x.tgz copied successfully\n"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture and its target are rewritten for every row, and the relay script is created or
    // /pkg removed to suit the row.
    root_.Write(capture,
                "Show tech output available at 0/RP0/CPU0 : "
                "/misc/disk1/showtech/admin-x.tgz\n");
    root_.Write("/misc/disk1/showtech/admin-x.tgz", "ad");
    if (c.relay) {
      root_.Write("/pkg/sbin/admin-relay-vq_run_cmd_script", "");
    } else {
      root_.Remove("/pkg");
    }
    runner_->Answer("admin-relay-vq_run_cmd", c.answer);
    runner_->Clear();
    EXPECT_NE(Run(), "");
    std::vector<std::string> want;
    // A warning, when due, comes before the completion line, and the file is packed either way.
    if (!c.warning.empty()) want.push_back(logger + c.warning + "\"");
    want.push_back(logger + kDone);
    EXPECT_EQ(Syslog(), want);
    ASSERT_EQ(TarRuns().size(), 1u);
    EXPECT_EQ(TarRuns()[0].argv.back(), "misc/disk1/showtech/admin-x.tgz");
  }
}

}  // namespace
}  // namespace kellibrary
