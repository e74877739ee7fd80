// Show tech results, the background-command check, the admin-plane copy
// and the event summary, for real on a simulated node: show techs launched
// through the CLI runner stand-in (finishing, silent, or never finishing),
// the watch thread and the gathering meeting through the capture files,
// the admin relay copying from the admin disk, a real background process,
// and the summary with the node's own tools. Clocks run 200 to 1000 times
// fast, so that half an hour of gathering passes in seconds.
//
//   tests/simnode/simnode -- build/tests/e2e/showtech_results_e2e_test
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/archive/admin_copy.h"
#include "kellibrary/archive/async_check.h"
#include "kellibrary/archive/event_summary.h"
#include "kellibrary/exec/showtech.h"
#include "kellibrary/exec/showtech_data.h"
#include "kellibrary/exec/showtech_watch.h"
#include "kellibrary/facts/agent_env.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/patterns.h"
#include "kellibrary/facts/process_runner.h"
#include "kellibrary/facts/quoting.h"
#include "kellibrary/testing/testing.h"
#include "tests/simnode/on_node.h"

namespace {

using simnode::JournalEntry;
using simnode::ReadText;
using Paths = std::vector<std::string>;

// Launch writes capture files into this directory and GetShowtechData reads them from it; SetUp
// creates it before every test.
constexpr char kCaptureDir[] = "/misc/disk1/norla_support/showtech/";
// Launch appends the double-quoted show tech command to this prefix, so the whole command line is
// passed after it as one quoted argument.
constexpr char kLine[] = "/sbin/ip netns exec vqnns /pkg/bin/vq_cli ";

// OS facts for a "vq" host on the "gorvit" platform, passed to each DoVqShowtech call.
datastructs::OsTypeInfo Vq() {
  return kellibrary::testing::Facts("vq", "gorvit");
}

class ShowTechResultsTest : public ::testing::Test {
 protected:
  // Every test needs the sandbox, both directories and the agent environment set here before
  // anything is launched.
  void SetUp() override {
    ASSERT_TRUE(simnode::InsideNode());
    ASSERT_TRUE(kellibrary::MkdirAll(kCaptureDir, 0755));
    ASSERT_TRUE(kellibrary::MkdirAll("/misc/disk1/showtech", 0755));
    kellibrary::SetAgentEnv("SHOWTECH_SECONDS", "0.2");
    // Both spellings are set, and AdminDiskFileCopied checks that each one reaches the relay
    // tool's environment.
    kellibrary::SetAgentEnv("AAA_USER", "root");
    kellibrary::SetAgentEnv("aaa_user", "root");
    // Remembers the journal length, so CallsOf only sees calls made during this test.
    mark_ = simnode::ReadJournal().size();
  }

  // Launches `cmd` as the request pipeline does; the capture file exists.
  datastructs::ShowTechInfo Launch(const std::string& cmd) {
    datastructs::ShowTechInfo info =
        kellibrary::DoVqShowtech(Vq(), kCaptureDir, "ondemand",
                                 kLine + kellibrary::DoubleQuoted(cmd), false);
    // In these results 1 marks success and -1 failure, as the later checks on GetShowtechData and
    // CopyFromDorimaneToVq show.
    EXPECT_EQ(info.RC, 1);
    EXPECT_TRUE(kellibrary::PathExists(info.OutputFile)) << info.OutputFile;
    return info;
  }

  std::vector<JournalEntry> CallsOf(const std::string& tool) const {
    // The entries since mark_, kept only where the tool path matches exactly.
    return simnode::OfTool(simnode::JournalSince(mark_), tool);
  }

  size_t mark_ = 0;
};

TEST_F(ShowTechResultsTest, FinishedShowTechIsGathered) {
  datastructs::ShowTechInfo info =
      Launch("show tech-support routing file harddisk:/showtech/rt.tgz");
  // 200 times fast: the limit (9 s) leaves room for a loaded machine.
  kellibrary::testing::ScopedFastClock fast(200);

  // The capture files are passed as a list; here there is one per launch.
  datastructs::ExecData r =
      kellibrary::GetShowtechData(kCaptureDir, "ondemand", {info.OutputFile});

  EXPECT_EQ(r.RC, 1);
  // The reported path has a single slash after "harddisk:", and the file exists at that path.
  EXPECT_EQ(r.LogFiles, Paths{"/harddisk:/showtech/rt.tgz"});
  EXPECT_TRUE(kellibrary::PathExists("/harddisk:/showtech/rt.tgz"));
  // Once gathered, the capture file is removed.
  EXPECT_FALSE(kellibrary::PathExists(info.OutputFile));
}

TEST_F(ShowTechResultsTest, SilentShowTechAnsweredByTheWatch) {
  datastructs::ShowTechInfo info =
      Launch("show tech-support silent file harddisk:/showtech/st.tgz");
  // The path DoVqShowtech records keeps a double slash after "harddisk:", while the gathered
  // LogFiles entry below has a single slash.
  ASSERT_EQ(info.ShowTechFilePath, "/harddisk://showtech/st.tgz");
  // 200 times fast: the limit (9 s) leaves room for a loaded machine.
  kellibrary::testing::ScopedFastClock fast(200);

  // The watch runs beside the gathering and maps each capture file to its show tech file. It must
  // be joined before the checks, or the checks could run before it finishes.
  std::thread watch(kellibrary::HandleShowTechFilePaths,
                    std::map<std::string, std::string>{
                        {info.OutputFile, info.ShowTechFilePath}});
  datastructs::ExecData r =
      kellibrary::GetShowtechData(kCaptureDir, "ondemand", {info.OutputFile});
  watch.join();

  EXPECT_EQ(r.RC, 1);
  EXPECT_EQ(r.LogFiles, Paths{"/harddisk:/showtech/st.tgz"});
  // The gathered file on the disk must begin with these two bytes, not merely exist.
  EXPECT_EQ(ReadText("/misc/disk1/showtech/st.tgz").substr(0, 2), "\x1f\x8b");
  EXPECT_FALSE(kellibrary::PathExists(info.OutputFile));
  // Scans the capture directory for files whose names contain these fragments; none may be left
  // behind once both threads are done.
  std::vector<std::string> left;
  ASSERT_TRUE(kellibrary::ListDir(kCaptureDir, &left));
  for (const std::string& name : left) {
    EXPECT_EQ(name.find("-st.tgz-"), std::string::npos) << name;
    EXPECT_EQ(name.find(".kel-output-"), std::string::npos) << name;
  }
}

TEST_F(ShowTechResultsTest, UnfinishedShowTechGivesUpAtTheLimit) {
  datastructs::ShowTechInfo info =
      Launch("show tech-support unfinished file harddisk:/showtech/uf.tgz");
  // Runs at the default speed-up, so waiting out the whole limit takes only seconds of real time.
  kellibrary::testing::ScopedFastClock fast;

  std::thread watch(kellibrary::HandleShowTechFilePaths,
                    std::map<std::string, std::string>{
                        {info.OutputFile, info.ShowTechFilePath}});
  datastructs::ExecData r =
      kellibrary::GetShowtechData(kCaptureDir, "ondemand", {info.OutputFile});
  watch.join();

  // When the limit passes, the gathering reports -1 and no files. The ".part" file stays and the
  // final name is never created, but the capture file is still removed.
  EXPECT_EQ(r.RC, -1);
  EXPECT_TRUE(r.LogFiles.empty());
  EXPECT_TRUE(kellibrary::PathExists("/misc/disk1/showtech/uf.tgz.part"));
  EXPECT_FALSE(kellibrary::PathExists("/misc/disk1/showtech/uf.tgz"));
  EXPECT_FALSE(kellibrary::PathExists(info.OutputFile));
}

TEST_F(ShowTechResultsTest, AdminDiskFileCopied) {
  // The admin disk lives under this sandbox path; the copy must bring the file to
  // /misc/disk1/showtech.
  ASSERT_TRUE(kellibrary::MkdirAll("/tmp/dorimane/disk1/showtech", 0755));
  ASSERT_TRUE(kellibrary::WriteFile("/tmp/dorimane/disk1/showtech/a.tgz",
                                    "admin tgz", 0644));
  datastructs::TqrsData request;  // no user: root

  datastructs::ExecData r = kellibrary::CopyFromDorimaneToVq(
      "0/RP0/CPU0/VM1", "/harddisk:/showtech/a.tgz", request);

  EXPECT_EQ(r.RC, 1) << r.Msg;
  EXPECT_NE(r.Msg.find("harddisk:/showtech/a.tgz copied successfully"),
            std::string::npos);
  EXPECT_EQ(ReadText("/misc/disk1/showtech/a.tgz"), "admin tgz");
  // Exactly one relay call is expected. Its first argument is a single command string, built from
  // the source path without its leading slash, the target directory and the location.
  std::vector<JournalEntry> calls =
      CallsOf("/pkg/sbin/admin-relay-vq_run_cmd_script");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args,
            (Paths{"copy harddisk:/showtech/a.tgz harddisk:/showtech/ "
                   "location 0/RP0/CPU0/VM1",
                   "-no_vty_present"}));
  // Both values come from SetUp, since the request names no user.
  EXPECT_EQ(calls[0].env["AAA_USER"], "root");
  EXPECT_EQ(calls[0].env["aaa_user"], "root");
}

TEST_F(ShowTechResultsTest, HostileFileNameRunsNothing) {
  // Moving to /tmp means an unquoted "touch canary" would create /tmp/canary, which the test then
  // checks for.
  ASSERT_EQ(chdir("/tmp"), 0);
  datastructs::ExecData r = kellibrary::CopyFromDorimaneToVq(
      "0/RP0/CPU0/VM1",
      "/harddisk:/showtech/a\"$(touch canary)`touch canary`.tgz",
      datastructs::TqrsData{});
  // The name is refused with -1, and no canary file means no shell ran the embedded commands.
  EXPECT_EQ(r.RC, -1);
  EXPECT_FALSE(kellibrary::PathExists("/tmp/canary"));
}

TEST_F(ShowTechResultsTest, RealBackgroundProcessIsSeen) {
  kellibrary::RunRequest request;
  request.argv = {"bash", "-c", "sleep 30"};
  request.detach = true;
  // Detached, the process keeps running until it is killed at the end of the test.
  kellibrary::RunResult bg = kellibrary::RunCommand(request);
  ASSERT_TRUE(bg.started) << bg.error;
  const std::string pid = std::to_string(bg.pid);
  // Until bash has handed over to sleep, a look may meet the command line
  // empty, in the middle of the exec.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Compares all 9 bytes, including the two NULs, which the explicit length keeps in the string.
  // Polling every 5 ms for up to 5 s waits until bash has turned into sleep.
  while (ReadText("/proc/" + pid + "/cmdline") != std::string("sleep\0"
                                                              "30\0",
                                                              9) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kellibrary::testing::ScopedFastClock fast;

  // The sandbox's pids are low: floor 0.
  EXPECT_EQ(kellibrary::GetAsyncData(
                {pid + "::sleep   30", pid + "::sleep 31", "1::sleep 30"},
                {getpid(), 0}),
            Paths{"sleep 30"});

  // Stops the background sleep so it does not outlive the test.
  kill(bg.pid, SIGTERM);
}

TEST(EventSummaryOnNode, WrittenWithTheNodesTools) {
  ASSERT_TRUE(simnode::InsideNode());
  std::string profile;
  ASSERT_TRUE(simnode::ProfileName(&profile));
  ASSERT_TRUE(kellibrary::MkdirAll("/misc/disk1/norla_support", 0755));
  ASSERT_TRUE(kellibrary::MkdirAll("/misc/disk1/showtech", 0755));
  ASSERT_TRUE(kellibrary::WriteFile("/misc/disk1/showtech/rt.tgz", "x", 0644));
  // Unlike the fixture's, this mark only covers calls made by the summary below.
  const size_t mark = simnode::ReadJournal().size();

  // The directory is given with a double slash, yet the returned path has a single slash, as the
  // pattern below requires.
  const std::string path = kellibrary::SaveProcessEventSummary(
      "/misc/disk1//norla_support", {"show clock"},
      {"/harddisk:/showtech/rt.tgz"}, "ondemand");

  ASSERT_TRUE(kellibrary::MatchString(
      "^/misc/disk1/norla_support/ondemand_summary-\\d{4}[A-Z][a-z]{2}\\d{2}-"
      "\\d{6}\\.txt$",
      path))
      << path;
  const std::string text = ReadText(path);
  std::string cmdline = ReadText("/proc/cmdline");
  // On the thin-rp0 profile the whole /proc/cmdline is expected as the platform; on every other
  // profile it is "gorvit".
  const std::string platform =
      profile == "thin-rp0" ? cmdline : std::string("gorvit");
  // rfind from position 0 returning 0 means the text starts with this header.
  EXPECT_EQ(
      text.rfind("Event monitoring summary.\n\n(Node Name: node0_RP0_CPU0).\n"
                 "platform=" +
                     platform + "\n\n",
                 0),
      0u)
      << text;
  EXPECT_NE(text.find("'show clock'.\n"), std::string::npos);
  // The summary lists the gathered file by its disk path, not its "/harddisk:" name.
  EXPECT_NE(text.find("\n/misc/disk1/showtech/rt.tgz\n"), std::string::npos);
  // The text must end with the local time and uptime line; the pattern allows a negative uptime.
  EXPECT_TRUE(kellibrary::MatchString(
      "\n\n--- router localtime: \\w{3} \\w{3} \\d{2} \\d{2}:\\d{2}:\\d{2} "
      "\\d{4}\\. system uptime: -?\\d+ \\(seconds\\) ---\n$",
      text))
      << text;
  // The node name comes from exactly one "uname -n" call.
  std::vector<JournalEntry> uname =
      simnode::OfTool(simnode::JournalSince(mark), "/pkg/bin/uname");
  ASSERT_EQ(uname.size(), 1u);
  EXPECT_EQ(uname[0].args, Paths{"-n"});
}

}  // namespace
