/*
 * Tests ExecutionLogLine's escaping and UpdateTqrsJsonLog on a FakeRoot with a recording runner
 * that stands for logrotate and logger. The fixture appends a fixed entry to one log path; the
 * tests check creation and mode, the rotation limit, reporting of rotation problems, an open
 * failure, and taking back a write that fails part way.
 */
#include "kellibrary/archive/exec_log.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

using ::kellibrary::testing::Exited;
using ::kellibrary::testing::Facts;
using ::kellibrary::testing::FakeRoot;
using ::kellibrary::testing::ScopedRecordingRunner;

constexpr char kLog[] = "/var/log/kel-tqrs-execution.log";
constexpr char kConf[] = "/pkg/opt/norla/kel/kel_logrotate.conf";
constexpr char kAgentLog[] = "/misc/disk1/norla_support/kel-tqrs.log";

// Through the files seam, which the fixture's FakeRoot points at itself.
std::string Read(const FakeRoot&, const std::string& path) {
  std::string s;
  // An unreadable file gives a marker naming the path, so a comparison fails with the path
  // visible.
  if (!ReadFile(path, &s)) return "(unreadable " + path + ")";
  return s;
}

TEST(ExecutionLogLineTest, Lines) {
  struct Case {
    datastructs::TqrsLogInfo in;
    std::string line;
  } cases[] = {
      {{"r1", "", "harddisk:/x.tgz", ""},
       R"({"Identifier":"r1","Tag":"","LogFile":"harddisk:/x.tgz","SubmitTime":""})"},
      {{"a<b&c>", "t\"1\\", "harddisk:/y.tgz", "2024-01-02 15:04:05"},
       R"({"Identifier":"a\u003cb\u0026c\u003e","Tag":"t\"1\\","LogFile":"harddisk:/y.tgz","SubmitTime":"2024-01-02 15:04:05"})"},
      {{"x\ny", "\xff", "\xe2\x80\xa8", "\x01"},
       R"({"Identifier":"x\ny","Tag":"\ufffd","LogFile":"\u2028","SubmitTime":"\u0001"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExecutionLogLine(c.in), c.line + "\n") << c.line;
  }
}

class UpdateTqrsJsonLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.Mkdir("/var/log");
    root_.Mkdir("/misc/disk1/norla_support");
  }
  // Default limit 1 MiB; err_ is cleared so each check sees only this call's error.
  int64_t Update(int64_t max = 1048576) {
    err_.clear();
    return UpdateTqrsJsonLog(Facts("host", "gorvit"), entry_, kLog, max, &err_);
  }
  std::vector<std::string> RotateRuns() {
    std::vector<std::string> out;
    for (const auto& line : runner_->Lines()) {
      // rfind from 0 is a prefix test: only runs that begin with logrotate count.
      if (line.rfind("logrotate", 0) == 0) out.push_back(line);
    }
    return out;
  }
  FakeRoot root_;
  ScopedRecordingRunner runner_;
  datastructs::TqrsLogInfo entry_{"r1", "", "harddisk:/x.tgz", ""};
  std::string err_;
  const std::string line_ =
      "{\"Identifier\":\"r1\",\"Tag\":\"\",\"LogFile\":\"harddisk:/x.tgz\","
      "\"SubmitTime\":\"\"}\n";
};

TEST_F(UpdateTqrsJsonLogTest, CreatesTheLogWithOneLine) {
  // The file is created with 0666, so umask 022 must leave 0644.
  const mode_t old = umask(022);
  EXPECT_EQ(Update(), static_cast<int64_t>(line_.size())) << err_;
  umask(old);
  EXPECT_EQ(Read(root_, kLog), line_);
  struct stat st;
  ASSERT_EQ(stat(root_.Path(kLog).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(RotateRuns().empty());
}

TEST_F(UpdateTqrsJsonLogTest, RotatesOnlyAboveTheLimit) {
  root_.Write(kConf, "size 1M\n");
  struct Case {
    size_t size;
    bool rotated;
  } cases[] = {{1048576, false}, {1048577, true}};
  for (const Case& c : cases) {
    runner_->Clear();
    root_.Write(kLog, std::string(c.size, 'x'));
    ::testing::internal::CaptureStdout();
    EXPECT_GT(Update(), 0) << err_;
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (c.rotated) {
      EXPECT_EQ(out, "jsonfile too big 1048577 - rotate\n");
      EXPECT_EQ(RotateRuns(),
                std::vector<std::string>{"logrotate " + std::string(kConf)});
      ASSERT_FALSE(runner_->Requests().empty());
      EXPECT_EQ(runner_->Requests()[0].timeout_seconds, 60);
    } else {
      EXPECT_EQ(out, "");
      EXPECT_TRUE(RotateRuns().empty());
    }
    // The stand-in rotation does nothing: the line lands after the old bytes.
    EXPECT_TRUE(Read(root_, kLog) == std::string(c.size, 'x') + line_)
        << c.size;
  }
}

// A 20-byte log over a limit of 10 forces a rotation; both the missing config and logrotate
// exiting 3 must be reported to the agent log and syslog, and the line must still be appended.
TEST_F(UpdateTqrsJsonLogTest, RotationProblemsAreReportedAndTheLineAppended) {
  struct Case {
    const char* name;
    bool conf;
    RunResult rotate;
    std::string logged;
  } cases[] = {
      {"conf missing",
       false,
       {},
       std::string("KEL: logrotation conf ") + kConf + " not found"},
      {"logrotate fails", true, Exited(3),
       "KEL: Unable to perform logrotation: exit status 3\nCommand: "
       "'logrotate /pkg/opt/norla/kel/kel_logrotate.conf'\n"},
  };
  for (const Case& c : cases) {
    // Config and agent log are removed each round, so one case's report cannot satisfy the next.
    root_.Remove(kConf);
    root_.Remove(kAgentLog);
    if (c.conf) root_.Write(kConf, "size 1M\n");
    runner_->Answer("logrotate", c.rotate);
    root_.Write(kLog, std::string(20, 'x'));
    ::testing::internal::CaptureStdout();
    EXPECT_GT(Update(10), 0) << c.name << err_;
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(Read(root_, kLog), std::string(20, 'x') + line_) << c.name;
    EXPECT_NE(Read(root_, kAgentLog).find(c.logged), std::string::npos)
        << c.name;
    bool syslogged = false;
    for (const auto& line : runner_->Lines()) {
      // A syslog report shows as a runner line calling /usr/bin/logger with a KEL message.
      syslogged |= line.find("/usr/bin/logger") != std::string::npos &&
                   line.find("KEL: ") != std::string::npos;
    }
    EXPECT_TRUE(syslogged) << c.name;
  }
}

TEST_F(UpdateTqrsJsonLogTest, OpenFailureIsTheResult) {
  // Without the folder the create fails, and the open's error is the result.
  root_.Remove("/var/log");
  EXPECT_EQ(Update(), 0);
  EXPECT_EQ(err_, std::string("open ") + kLog + ": no such file or directory");
}

// A write that fails half way (here: the file size limit) must not leave a
// half line that the next entry would be glued to.
TEST_F(UpdateTqrsJsonLogTest, FailedWriteTakesBackItsPart) {
  root_.Write(kLog, line_);
  // The limit leaves room for only 10 bytes more than the existing line, so the append fails part
  // way; the file must return to one line, and the next unlimited append must add a whole second
  // line.
  int64_t n;
  {
    ::kellibrary::testing::ScopedFileSizeLimit small(line_.size() + 10);
    n = Update();
  }
  EXPECT_EQ(n, 0);
  EXPECT_EQ(err_, std::string("write ") + kLog + ": file too large");
  EXPECT_EQ(Read(root_, kLog), line_);
  EXPECT_GT(Update(), 0) << err_;
  EXPECT_EQ(Read(root_, kLog), line_ + line_);
}

}  // namespace
}  // namespace kellibrary
