/*
 * Tests the agent log writer and the syslog sender against fakes. A recording runner keeps each
 * bash line CreateSyslog would run and the LD_LIBRARY_PATH each child sees; a fake root holds the
 * files, and a fake clock and time zone fix the entry stamp. The syslog tests compare whole
 * command lines, which shows the plane choice, the severity fallback, the quoting and the cutting
 * together. The KelLogger tests cover the entry frame, appending, the created mode and failures,
 * and count open descriptors to show the file is closed on each path.
 */
#include "kellibrary/facts/agentlog.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/facts/agent_env.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/netns.h"
#include "kellibrary/facts/quoting.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

using testing::Facts;

// The library path CreateSyslog puts in the agent environment before it runs the logger.
const std::string F = kFixedLibraryPath;

TEST(StringInSliceTest, ExactByteComparison) {
  const std::vector<std::string> list = {"emerg", "warning", ""};
  struct Case {
    std::vector<std::string> list;
    std::string a;
    bool want;
  };
  const Case cases[] = {
      {{}, "", false},
      {{}, "warning", false},
      {list, "emerg", true},
      {list, "warning", true},
      {list, "", true},
      {list, "WARNING", false},
      {list, "warn", false},
      {list, "warning ", false},
      {{"a"}, std::string("a\0", 2), false},
  };
  // Whole strings are compared. An empty element matches "", while a change of case, a trailing
  // space, a prefix, or "a" against the two bytes "a\0" all fail.
  for (const Case& c : cases) {
    EXPECT_EQ(stringInSlice(c.list, c.a), c.want) << "a=" << c.a;
  }
}

// Runs CreateSyslog against the recording runner from a known environment
// and puts the environment back afterwards.
class SyslogTest : public ::testing::Test {
 protected:
  // The logger line of one CreateSyslog call on a plane without a
  // namespace test.
  static std::string AdminLine(const std::string& msg,
                               const std::string& severity) {
    testing::ScopedRecordingRunner runner;
    // A dorimane host on gorvit matches "dori" but not the invrf platforms, so the line starts
    // with the space before the logger path.
    CreateSyslog(Facts("dorimane", "gorvit"), msg, severity);
    const std::vector<std::string> lines = runner->Lines();
    // Any count other than one is returned as "runs: N", so a wrong count shows in the failure
    // text instead of a line.
    return lines.size() == 1 ? lines[0]
                             : "runs: " + std::to_string(lines.size());
  }

 private:
  // Restores the environment after each test, since CreateSyslog always overwrites
  // LD_LIBRARY_PATH.
  testing::ScopedAgentEnv saved_{
      {{"PATH", "/usr/bin:/bin"}, {"LD_LIBRARY_PATH", "/x"}}};
};

TEST_F(SyslogTest, SeverityOutsideTheListBecomesInfo) {
  struct Case {
    std::string severity;
    std::string sent;
  };
  // Only exact list entries pass. "WARNING", "warn", "", the padded forms, a trailing line feed
  // and "error" all become "info".
  const Case cases[] = {
      {"emerg", "emerg"},    {"alert", "alert"},     {"crit", "crit"},
      {"err", "err"},        {"warning", "warning"}, {"notice", "notice"},
      {"info", "info"},      {"debug", "debug"},     {"WARNING", "info"},
      {"warn", "info"},      {"", "info"},           {" warning", "info"},
      {"warning\n", "info"}, {"error", "info"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AdminLine("m", c.severity),
              " /opt/norla/dorimane/bin/dor_logger -s " + c.sent + " \"m\"")
        << "severity: " << c.severity;
  }
}

TEST_F(SyslogTest, CommandLinePerPlane) {
  RunResult inside;
  // With the namespace test answering "vqnns", the expected line carries no "ip netns exec"
  // prefix.
  inside.out = "vqnns\n";
  const std::string identify = testing::IdentifyLine();
  const std::string dor = " /opt/norla/dorimane/bin/dor_logger -s warning";

  struct Case {
    const char* name;
    datastructs::OsTypeInfo os;
    RunResult identify;
    bool runs_test;
    std::string line;
  };
  // The platform test is case-blind: DRIMO, tav2k and tav3k get "/sbin/invrf 0", and tav4k does
  // not. On vq, tav3k and corvel run no namespace test at all. The double space in "logger  -s"
  // comes from the command string itself.
  const Case cases[] = {
      {"vq outside", Facts("vq", "gorvit"), RunResult{}, true,
       "/sbin/ip netns exec vqnns /pkg/bin/logger  -s warning \"KEL done\""},
      {"vq inside", Facts("vq", "gorvit"), inside, true,
       "/pkg/bin/logger  -s warning \"KEL done\""},
      {"VQ thin outside", Facts("VQ", "gorvit", true), RunResult{}, true,
       "/sbin/ip netns exec vqnns /pkg/bin/logger  -s warning \"KEL done\""},
      {"vq tav3k", Facts("vq", "tav3k"), RunResult{}, false,
       "/pkg/bin/logger  -s warning \"KEL done\""},
      {"vq corvel thin", Facts("vq", "corvel", true), RunResult{}, false,
       "/pkg/bin/logger  -s warning \"KEL done\""},
      {"admin corvel", Facts("dorimane", "corvel"), RunResult{}, false,
       "/sbin/invrf 0" + dor + " \"KEL done\""},
      {"admin DRIMO", Facts("dorimane", "DRIMO"), RunResult{}, false,
       "/sbin/invrf 0" + dor + " \"KEL done\""},
      {"admin tav2k", Facts("Dorimane", "tav2k"), RunResult{}, false,
       "/sbin/invrf 0" + dor + " \"KEL done\""},
      {"admin tav3k", Facts("dorimane", "tav3k"), RunResult{}, false,
       "/sbin/invrf 0" + dor + " \"KEL done\""},
      {"admin tav4k", Facts("dorimane", "tav4k"), RunResult{}, false,
       dor + " \"KEL done\""},
      {"admin gorvit", Facts("dorimane", "gorvit"), RunResult{}, false,
       dor + " \"KEL done\""},
      // The admin-plane test here is "dori"; "sysadmin" does not hold it.
      {"sysadmin", Facts("sysadmin", "corvel"), RunResult{}, false,
       "/usr/bin/logger \"KEL done\""},
      {"host", Facts("host", "corvel"), RunResult{}, false,
       "/usr/bin/logger \"KEL done\""},
      {"ild", Facts("ild", "gorvit"), RunResult{}, false,
       "/usr/bin/logger \"KEL done\""},
      {"empty", Facts("", "gorvit", true), RunResult{}, false,
       "/usr/bin/logger \"KEL done\""},
      {"unknown", Facts("unknown", ""), RunResult{}, false,
       "/usr/bin/logger \"KEL done\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each case. The previous case left LD_LIBRARY_PATH at F, which would let the check
    // below pass without this call setting it.
    ResetAgentEnvForTest(
        {{"PATH", "/usr/bin:/bin"}, {"LD_LIBRARY_PATH", "/x"}});
    testing::ScopedRecordingRunner runner;
    runner->Answer("netns identify", c.identify);
    CreateSyslog(c.os, "KEL done", "warning");

    std::vector<std::string> want;
    if (c.runs_test) want.push_back(identify);
    want.push_back(c.line);
    EXPECT_EQ(runner->Lines(), want);
    // Whatever the plane and whatever the namespace call did before, the
    // logger and every later child get exactly the fixed library path.
    EXPECT_EQ(GetAgentEnv("LD_LIBRARY_PATH"), F);
    const std::vector<std::string> seen = runner->EnvValues("LD_LIBRARY_PATH");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), F);
    if (c.runs_test) {
      // The namespace test runs before CreateSyslog sets the path, so that child still sees "/x";
      // only the logger gets F.
      EXPECT_EQ(seen.front(), "/x");
    }
  }
}

TEST_F(SyslogTest, LibraryPathSetWhenUnsetOrEmptyBefore) {
  for (bool set : {false, true}) {
    std::map<std::string, std::string> vars = {{"PATH", "/usr/bin:/bin"}};
    // Both an unset and an empty path end as F.
    if (set) vars["LD_LIBRARY_PATH"] = "";
    ResetAgentEnvForTest(vars);
    testing::ScopedRecordingRunner runner;
    CreateSyslog(Facts("host", ""), "m", "info");
    EXPECT_EQ(GetAgentEnv("LD_LIBRARY_PATH"), F);
  }
}

TEST_F(SyslogTest, MessageReachesTheLoggerAsOneQuotedWord) {
  struct Case {
    std::string msg;
    std::string line;
  };
  // DoubleQuoted puts a backslash before ", \, $ and ` and keeps single quotes and line feeds as
  // they are. The $( ) and backtick forms therefore reach the logger as text.
  const Case cases[] = {
      {"", R"x(/usr/bin/logger "")x"},
      {"KEL archive harddisk:/KEL-x.tgz done",
       R"x(/usr/bin/logger "KEL archive harddisk:/KEL-x.tgz done")x"},
      {"say \"hi\"", R"x(/usr/bin/logger "say \"hi\"")x"},
      {"$(touch CANARY)", R"x(/usr/bin/logger "\$(touch CANARY)")x"},
      {"`touch CANARY`", R"x(/usr/bin/logger "\`touch CANARY\`")x"},
      {"C:\\dir\\", R"x(/usr/bin/logger "C:\\dir\\")x"},
      {"$HOME ${x} 'q'", R"x(/usr/bin/logger "\$HOME \${x} 'q'")x"},
      {"a\"; touch CANARY; echo \"",
       R"x(/usr/bin/logger "a\"; touch CANARY; echo \"")x"},
      {"one\ntwo", "/usr/bin/logger \"one\ntwo\""},
  };
  for (const Case& c : cases) {
    testing::ScopedRecordingRunner runner;
    CreateSyslog(Facts("host", ""), c.msg, "warning");
    EXPECT_EQ(runner->Lines(), std::vector<std::string>{c.line})
        << "msg: " << c.msg;
  }
}

// A message of a few hundred KiB made a bash line too long to start and
// vanished; it is cut instead, never inside a character.
TEST_F(SyslogTest, LongMessagesAreCutOnACharacterBoundary) {
  const std::string e_acute = "\xC3\xA9";
  const std::string euro = "\xE2\x82\xAC";
  struct Case {
    const char* name;
    std::string msg;
    std::string sent;
  };
  // Trace: 8191 "a" + C3 A9 + "z" is 8194 bytes. Byte 8192 (A9) is a continuation byte, so the cut
  // backs up to 8191 and drops the whole character. With 8190 "a" + C3 A9 + "z", byte 8192 is "z",
  // so the cut stays at 8192 and the character is kept.
  const Case cases[] = {
      {"exactly 8192 bytes", std::string(8192, 'a'), std::string(8192, 'a')},
      {"one byte more", std::string(8193, 'a'),
       std::string(8192, 'a') + " [cut]"},
      {"a two-byte character across the limit",
       std::string(8191, 'a') + e_acute + "z",
       std::string(8191, 'a') + " [cut]"},
      {"a three-byte character across the limit",
       std::string(8190, 'a') + euro + "z", std::string(8190, 'a') + " [cut]"},
      {"a character ending at the limit", std::string(8190, 'a') + e_acute +
                                              "z",
       std::string(8190, 'a') + e_acute + " [cut]"},
      {"half a MiB", std::string(512 * 1024, '$'),
       std::string(8192, '$') + " [cut]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedRecordingRunner runner;
    CreateSyslog(Facts("host", ""), c.msg, "warning");
    // The cut is made on the message before quoting: 8192 "$" grow to 16384 bytes once each is
    // escaped.
    EXPECT_EQ(runner->Lines(), std::vector<std::string>{
                                   "/usr/bin/logger " + DoubleQuoted(c.sent)});
  }
}

TEST_F(SyslogTest, EmptyMessageOnTheVqPlane) {
  testing::ScopedRecordingRunner runner;
  runner->Answer("netns identify", RunResult{});
  CreateSyslog(Facts("vq", "gorvit"), "", "alert");
  // Two runs: the namespace test, then the logger with an empty quoted argument.
  ASSERT_EQ(runner->Lines().size(), 2u);
  EXPECT_EQ(runner->Lines()[1],
            "/sbin/ip netns exec vqnns /pkg/bin/logger  -s alert \"\"");
}

TEST_F(SyslogTest, LoggerFailuresAreIgnored) {
  testing::ScopedRecordingRunner runner;
  RunResult missing;
  missing.error = "exec: \"bash\": executable file not found in $PATH";
  // Every line containing "logger" gets an error. CreateSyslog neither retries nor undoes the path
  // it set.
  runner->Answer("logger", missing);
  CreateSyslog(Facts("host", ""), "m", "warning");
  EXPECT_EQ(runner->Lines().size(), 1u);  // no retry
  EXPECT_EQ(GetAgentEnv("LD_LIBRARY_PATH"), F);
}

constexpr char kAgentLog[] = "/misc/disk1/norla_support/kel-tqrs.log";

// A descriptor the listing holds while counting is counted alike in every call, so only a leaked
// one changes the total.
size_t OpenDescriptors() {
  std::error_code ec;
  size_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    ++n;
  }
  return n;
}

// The agent log of a fresh file root, at 15:04:05 on 2 January 2024 (UTC).
class KelLoggerTest : public ::testing::Test {
 protected:
  KelLoggerTest() : zone_("UTC") {}

  // KelLogger creates the file but not its folder.
  void MakeFolder() {
    ASSERT_TRUE(MkdirAll("/misc/disk1/norla_support", 0755));
  }
  std::string Log() {
    std::string content;
    EXPECT_TRUE(ReadFile(kAgentLog, &content));
    return content;
  }
  testing::FakeRoot root_;
  testing::ScopedFakeClock clock_;
  testing::ScopedTimeZone zone_;
};

TEST_F(KelLoggerTest, EntryFormat) {
  MakeFolder();
  struct Case {
    std::string tz;
    std::string msg;
    std::string entry;
  };
  // Every entry ends with " \n", so an empty message leaves a line holding one space. The
  // message's own CR LF stays, since line ends are removed only from the time.
  const Case cases[] = {
      {"UTC", "Command failed",
       "==========Tue Jan 02 15:04:05 2024==========\nCommand failed \n"},
      {"UTC", "", "==========Tue Jan 02 15:04:05 2024==========\n \n"},
      // Line feeds inside the message stay, inside one entry.
      {"UTC", "first\nsecond\r\n",
       "==========Tue Jan 02 15:04:05 2024==========\nfirst\nsecond\r\n \n"},
      // Local time, not UTC.
      {"XST-5:30", "m", "==========Tue Jan 02 20:34:05 2024==========\nm \n"},
  };
  for (const Case& c : cases) {
    // "XST-5:30" is a POSIX zone 5 h 30 min east of UTC, so 15:04:05 UTC is stamped 20:34:05.
    testing::ScopedTimeZone zone(c.tz);
    // Removed first, so each case reads its own entry alone.
    ASSERT_TRUE(RemovePath(kAgentLog) || !PathExists(kAgentLog));
    EXPECT_TRUE(KelLogger(c.msg));
    EXPECT_EQ(Log(), c.entry) << "msg: " << c.msg;
  }
}

TEST_F(KelLoggerTest, AppendsToAnExistingLog) {
  MakeFolder();
  ASSERT_TRUE(WriteFile(kAgentLog, "earlier\n", 0644));
  EXPECT_TRUE(KelLogger("one"));
  // After 61 s the stamp moves from 15:04:05 to 15:05:06; the earlier text and the first entry
  // stay in place.
  clock_->Advance(std::chrono::seconds(61));
  EXPECT_TRUE(KelLogger("two"));
  EXPECT_EQ(Log(),
            "earlier\n"
            "==========Tue Jan 02 15:04:05 2024==========\none \n"
            "==========Tue Jan 02 15:05:06 2024==========\ntwo \n");
}

TEST_F(KelLoggerTest, CreatedWithMode0666) {
  MakeFolder();
  // With a zero umask, the 0666 requested at open shows through unchanged. The mask is restored
  // before any assertion can return early.
  const mode_t old_mask = umask(0);
  const bool ok = KelLogger("m");
  umask(old_mask);
  ASSERT_TRUE(ok);
  struct stat st;
  ASSERT_EQ(StatPath(kAgentLog, &st), PathState::kExists);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
}

TEST_F(KelLoggerTest, MissingFolderCreatesNothing) {
  // The folder is never made, so the open fails and false comes back; not even /misc appears.
  EXPECT_FALSE(KelLogger("lost"));
  EXPECT_FALSE(PathExists("/misc"));
}

TEST_F(KelLoggerTest, FileClosedOnEveryPath) {
  MakeFolder();
  const size_t before = OpenDescriptors();

  EXPECT_TRUE(KelLogger("m"));
  ASSERT_TRUE(RemovePath(kAgentLog));

  // The open fails: the log's path is a folder.
  ASSERT_TRUE(MkdirAll(kAgentLog, 0755));
  EXPECT_FALSE(KelLogger("m"));
  ASSERT_TRUE(RemovePath(kAgentLog));

  // The write fails: every write to /dev/full reports a full device.
  std::error_code ec;
  // The open follows the link to /dev/full and succeeds, so the failure comes at the write.
  std::filesystem::create_symlink("/dev/full", root_.Path(kAgentLog), ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_FALSE(KelLogger("m"));

  // Success, a failed open and a failed write each leave the descriptor count as it was.
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace kellibrary
