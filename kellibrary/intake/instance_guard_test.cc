/*
 * Checks the single-instance guard against a fake process table. Each test writes
 * /proc/PID/cmdline files under a FakeRoot and asserts one of three things: which PIDs
 * CheckProcess reports, what GetProcArgs reads from one command line, or how CreatePidFile writes
 * and fails. Entries are made only through the fixture's Process helper, which stores the
 * NUL-separated bytes that Cmdline builds. Expected PID lists follow byte order of the PID
 * strings, so "1200" comes before "201".
 */
#include "kellibrary/intake/instance_guard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kellibrary/facts/files.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

using testing::FakeRoot;
using Pids = std::vector<std::string>;

// NUL-separated command line, as /proc/PID/cmdline holds it.
std::string Cmdline(const std::vector<std::string>& argv) {
  std::string out;
  for (const std::string& a : argv) {
    out += a;
    // Every argument, the last one included, ends in a NUL, so an empty argument still leaves its
    // own NUL and differs from a missing one.
    out += '\0';
  }
  return out;
}

datastructs::OsTypeInfo WithHostType(const std::string& host_type) {
  datastructs::OsTypeInfo os;
  os.HostType = host_type;
  return os;
}

// A process table under a test root.
class GuardTest : public ::testing::Test {
 protected:
  // Writing to the same pid again replaces its command line; the table tests rely on this when
  // they reuse one pid.
  void Process(const std::string& pid, const std::string& cmdline) {
    root_.Write("/proc/" + pid + "/cmdline", cmdline);
  }
  FakeRoot root_;
};

TEST_F(GuardTest, PlainTestOnTheProcessTable) {
  const std::string kAgent = Cmdline({"/usr/bin/kel_cli_agent", "-debug"});
  Process("150", kAgent);
  Process("200", kAgent);
  Process("201", kAgent);
  Process("300", kAgent);
  Process("1200", kAgent);
  Process("4711", kAgent);  // left out as our own
  Process("500", Cmdline({"vi", "/tmp/kel_cli_agent.notes"}));  // mentions it
  Process("501", Cmdline({"bash"}));
  Process("502", "");                         // kernel thread
  root_.Mkdir("/proc/503");                   // no cmdline: ended
  root_.Write("/proc/self/cmdline", kAgent);  // not a number
  root_.Write("/proc/cpuinfo", "kel_cli_agent");
  // 150 and 200 fall at or below the default bound and 4711 is the skipped pid. 501 to 503 and the
  // non-numeric or non-folder entries do not match. 500 counts because its command line contains
  // the name.
  EXPECT_EQ(CheckProcess("kel_cli_agent", WithHostType("vq"), 4711),
            (Pids{"1200", "201", "300", "500"}));
}

TEST_F(GuardTest, BoundAndSkipArguments) {
  const std::string kAgent = Cmdline({"kel_cli_agent"});
  for (const char* pid : {"5", "150", "200", "201", "7000"})
    Process(pid, kAgent);
  struct Case {
    const char* name;
    int64_t skip;
    int64_t bound;
    Pids want;
  };
  // "defaults" leaves 200 out and keeps 201, so a pid equal to the bound is excluded. With bound
  // zero only the skipped 201 is missing.
  const Case cases[] = {
      {"defaults", 0, 200, {"201", "7000"}},
      {"own pid out", 7000, 200, {"201"}},
      {"a lower bound", 0, 100, {"150", "200", "201", "7000"}},
      {"bound zero", 201, 0, {"150", "200", "5", "7000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        CheckProcess("kel_cli_agent", WithHostType("vq"), c.skip, c.bound),
        c.want);
  }
  // Without skip and bound, the result equals the "defaults" case above.
  EXPECT_EQ(CheckProcess("kel_cli_agent", WithHostType("vq")),
            (Pids{"201", "7000"}));
}

TEST_F(GuardTest, EmptyNameLooksForTheAgentNotForEveryProcess) {
  Process("300", Cmdline({"kel_cli_agent"}));
  Process("301", Cmdline({"sleep", "9"}));
  EXPECT_EQ(CheckProcess("", WithHostType("vq")), Pids{"300"});
}

TEST_F(GuardTest, HostOsTestsTheOValue) {
  struct Case {
    const char* name;
    std::string host_type;
    std::vector<std::string> argv;
    bool counts;
  };
  // Only the host types "host" and "HOST" bring the -o value into play; with "vq" or the
  // one-character "h" the plain name test decides. An -o with no value or an empty one leaves the
  // process counted, and of several -o the last decides.
  const Case cases[] = {
      {"-o hostvm", "host", {"kel_cli_agent", "-o", "hostvm"}, true},
      {"-o vq", "host", {"kel_cli_agent", "-o", "vq"}, false},
      {"no -o", "host", {"kel_cli_agent"}, true},
      {"-o as last argument", "host", {"kel_cli_agent", "-o"}, true},
      {"-o followed by an empty argument",
       "host",
       {"kel_cli_agent", "-o", ""},
       true},
      {"-o Host: case counts", "host", {"kel_cli_agent", "-o", "Host"}, false},
      {"last -o wins", "host", {"kel_cli_agent", "-o", "vq", "-o", "ho"}, true},
      {"one-character value never matches",
       "host",
       {"kel_cli_agent", "-o", "h"},
       false},
      {"one-character host type matches no value",
       "h",
       {"kel_cli_agent", "-o", "h"},
       true},  // "h" is no host OS: plain test
      {"HOST type, -o HOstile",
       "HOST",
       {"kel_cli_agent", "-o", "HOstile"},
       true},
      {"not the host OS: -o plays no part",
       "vq",
       {"kel_cli_agent", "-o", "admin"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Pid 900 is rewritten each round, so every case sees exactly one process.
    Process("900", Cmdline(c.argv));
    EXPECT_EQ(CheckProcess("kel_cli_agent", WithHostType(c.host_type)),
              c.counts ? Pids{"900"} : Pids{});
  }
}

TEST_F(GuardTest, MissingProcFindsNothing) {
  EXPECT_EQ(CheckProcess("kel_cli_agent", WithHostType("vq")), Pids{});
}

TEST_F(GuardTest, GetProcArgs) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    datastructs::InfoProcessArgs want;
  };
  // Fields in want follow the order LowerU, LowerI, LowerP, LowerO, UpperL, UpperP checked below.
  // In the first case "-i" is taken as the value of -u and is still read as an option, with "x" as
  // its value.
  const Case cases[] = {
      {"value looked at as an option",
       {"x", "-u", "-i", "x"},
       {"-i", "x", "", "", 0, ""}},
      {"all options",
       {"x", "-u", "U", "-i", "I", "-p", "P", "-o", "O", "-L", "l", "-P", "PP"},
       {"U", "I", "P", "O", 1, "PP"}},
      {"-L last: no flag", {"x", "-L"}, {"", "", "", "", 0, ""}},
      {"-L before an empty argument: no flag",
       {"x", "-L", ""},
       {"", "", "", "", 0, ""}},
      {"last qualifying occurrence wins",
       {"x", "-o", "a", "-o", "", "-o"},
       {"", "", "", "a", 0, ""}},
      {"options are case-sensitive and whole",
       {"x", "-U", "a", "-uu", "b"},
       {"", "", "", "", 0, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Process("777", Cmdline(c.argv));
    const datastructs::InfoProcessArgs got = GetProcArgs(777);
    EXPECT_EQ(got.LowerU, c.want.LowerU);
    EXPECT_EQ(got.LowerI, c.want.LowerI);
    EXPECT_EQ(got.LowerP, c.want.LowerP);
    EXPECT_EQ(got.LowerO, c.want.LowerO);
    EXPECT_EQ(got.UpperL, c.want.UpperL);
    EXPECT_EQ(got.UpperP, c.want.UpperP);
  }
  // A pid with no cmdline yields the empty defaults rather than a failure.
  const datastructs::InfoProcessArgs gone = GetProcArgs(778);
  EXPECT_EQ(gone.LowerO, "");
  EXPECT_EQ(gone.UpperL, 0);
}

TEST_F(GuardTest, GetProcArgsDefaultsToThisProcess) {
  // The default pid is getpid(), read through the same fake /proc.
  Process(std::to_string(getpid()), Cmdline({"agent", "-o", "mine"}));
  EXPECT_EQ(GetProcArgs().LowerO, "mine");
}

TEST_F(GuardTest, PidFileIsRewrittenWithoutLineFeed) {
  CreatePidFile(12345);
  std::string content;
  ASSERT_TRUE(ReadFile("/var/run/kel_cli_agent.pid", &content));
  EXPECT_EQ(content, "12345");
  // The second write replaces the content instead of appending to it.
  CreatePidFile(678);
  ASSERT_TRUE(ReadFile("/var/run/kel_cli_agent.pid", &content));
  EXPECT_EQ(content, "678");
}

TEST_F(GuardTest, PidFileFailuresArePrintedAndStartUpGoesOn) {
  // A plain file at /var/run makes the folder impossible to create; CreatePidFile still returns
  // normally after printing both messages.
  root_.Write("/var/run", "a file where the folder should be");
  ::testing::internal::CaptureStdout();
  CreatePidFile(5);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Unable to create pid folder '/var/run/'.\n"
            "Unable to save pid to the following file: "
            "/var/run/kel_cli_agent.pid\n");
}

}  // namespace
}  // namespace kellibrary
