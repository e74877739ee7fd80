/*
 * Drives CopyFromDorimaneToVq through a table of relay layouts, file paths, users and recorded
 * relay answers. It checks the returned RC and Msg, the exact command line, its timeout and the
 * user values the run saw. Each row resets the file root, the agent environment and the recording
 * runner, so no row depends on an earlier one.
 */
#include "kellibrary/archive/admin_copy.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/facts/agent_env.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

namespace kt = ::kellibrary::testing;

constexpr char kScript[] = "/pkg/sbin/admin-relay-vq_run_cmd_script";
constexpr char kPlain[] = "/pkg/sbin/admin-relay-vq_run_cmd";
constexpr char kNode[] = "0/RP0/CPU0/VM1";
constexpr char kFailure[] =
    "The following error was hit during copying show tech data from Dorimane "
    "to VQ: ";

class AdminCopyTest : public ::testing::Test {
 protected:
  // AAA_USER starts as "before", so a row where nothing runs can show the variable untouched.
  kt::ScopedAgentEnv env_{{{"PATH", "/usr/bin:/bin"}, {"AAA_USER", "before"}}};
  kt::FakeRoot root_;
  kt::ScopedRecordingRunner runner_;
};

TEST_F(AdminCopyTest, LineAndResult) {
  const std::string ok =
      "Copying harddisk:/showtech/a.tgz to harddisk:/showtech/ location "
      "0/RP0/CPU0/VM1\nharddisk:/showtech/a.tgz copied successfully\n";
  // Built from a normal exit, then marked as killed by signal 9 on timeout; its row expects Msg to
  // end with this error text.
  RunResult timed_out = kt::Exited(0);
  timed_out.exited = false;
  timed_out.term_signal = 9;
  timed_out.timed_out = true;
  timed_out.error = "timed out after 1800 s";
  struct Case {
    const char* label;
    bool script, plain;
    std::string file;
    std::string user;
    RunResult answer;
    std::string line;  // "" when nothing may run
    int64_t rc;
    std::string msg;
    std::string env_user;
  };
  // The hostile-name row expects the double quotes, dollar and backquotes in the name to be
  // backslash-escaped inside the quoted copy line; its empty output carries no success words, so
  // RC is -1 and Msg is empty.
  const Case cases[] = {
      {"script relay first", true, true, "/harddisk:/showtech/a.tgz", "",
       kt::Printed(ok),
       std::string(kScript) +
           " \"copy harddisk:/showtech/a.tgz harddisk:/showtech/ location "
           "0/RP0/CPU0/VM1\" -no_vty_present",
       1, ok, "root"},
      {"plain relay when the script is missing", false, true,
       "/misc/disk1/x/a.tgz", "admin", kt::Printed(ok),
       std::string(kPlain) +
           " \"copy harddisk:/showtech/a.tgz harddisk:/showtech/ location "
           "0/RP0/CPU0/VM1\" -no_vty_present",
       1, ok, "admin"},
      {"path ending in a slash: the element before it", true, false,
       "/harddisk:/showtech/dir/", "", kt::Printed(" copied successfully"),
       std::string(kScript) +
           " \"copy harddisk:/showtech/dir harddisk:/showtech/ location "
           "0/RP0/CPU0/VM1\" -no_vty_present",
       1, " copied successfully", "root"},
      {"neither relay: nothing runs",
       false,
       false,
       "a.tgz",
       "admin",
       {},
       "",
       -1,
       std::string(kFailure) +
           "stat /pkg/sbin/admin-relay-vq_run_cmd: no such file or directory",
       "before"},
      {"non-zero exit", true, false, "a.tgz", "", kt::Exited(2, ok),
       std::string(kScript) +
           " \"copy harddisk:/showtech/a.tgz harddisk:/showtech/ location "
           "0/RP0/CPU0/VM1\" -no_vty_present",
       -1, std::string(kFailure) + "exit status 2", "root"},
      {"relay timed out", true, false, "a.tgz", "", timed_out,
       std::string(kScript) +
           " \"copy harddisk:/showtech/a.tgz harddisk:/showtech/ location "
           "0/RP0/CPU0/VM1\" -no_vty_present",
       -1, std::string(kFailure) + "timed out after 1800 s", "root"},
      {"no success words", true, false, "a.tgz", "",
       kt::Printed("Error: copy failed: harddisk:/showtech/a.tgz\n"),
       std::string(kScript) +
           " \"copy harddisk:/showtech/a.tgz harddisk:/showtech/ location "
           "0/RP0/CPU0/VM1\" -no_vty_present",
       -1, "Error: copy failed: harddisk:/showtech/a.tgz\n", "root"},
      {"success words among errors", true, false, "a.tgz", "",
       kt::Printed("Error: x\nb copied successfully, with errors\n"),
       std::string(kScript) +
           " \"copy harddisk:/showtech/a.tgz harddisk:/showtech/ location "
           "0/RP0/CPU0/VM1\" -no_vty_present",
       1, "Error: x\nb copied successfully, with errors\n", "root"},
      {"hostile name runs nothing", true, false,
       "/harddisk:/showtech/a\"; touch canary; \"$(id)`id`.tgz", "",
       kt::Printed(""),
       std::string(kScript) +
           " \"copy harddisk:/showtech/a\\\"; touch canary; "
           "\\\"\\$(id)\\`id\\`.tgz harddisk:/showtech/ location "
           "0/RP0/CPU0/VM1\" -no_vty_present",
       -1, "", "root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Removing /pkg clears any relays left by the previous row before this row writes its own.
    root_.Remove("/pkg");
    if (c.script) root_.Write(kScript, "");
    if (c.plain) root_.Write(kPlain, "");
    // Both spellings go back to "before" so each row's env_user check sees only what this call
    // set.
    SetAgentEnv("AAA_USER", "before");
    SetAgentEnv("aaa_user", "before");
    runner_->Clear();
    // The row's answer is registered under "copy", a word every expected relay line contains.
    runner_->Answer("copy", c.answer);
    datastructs::TqrsData request;
    request.AAA_user = c.user;

    // A row whose expected line is empty is one where the copy must not run at all.
    datastructs::ExecData r = CopyFromDorimaneToVq(kNode, c.file, request);

    EXPECT_EQ(r.RC, c.rc);
    EXPECT_EQ(r.Msg, c.msg);
    // Only RC and Msg may be set; Cmd and LogFiles stay at their defaults.
    EXPECT_EQ(r.Cmd, "");
    EXPECT_TRUE(r.LogFiles.empty());
    if (c.line.empty()) {
      EXPECT_TRUE(runner_->Lines().empty());
    } else {
      EXPECT_EQ(runner_->Lines(), std::vector<std::string>{c.line});
      // Only one request runs per row, so the first one must carry the 1800 s limit.
      EXPECT_EQ(runner_->Requests()[0].timeout_seconds, 1800);
      // Both spellings must have reached the run holding the row's user.
      EXPECT_EQ(runner_->EnvValues("AAA_USER"),
                std::vector<std::string>{c.env_user});
      EXPECT_EQ(runner_->EnvValues("aaa_user"),
                std::vector<std::string>{c.env_user});
    }
    // The user stays set for every later command.
    EXPECT_EQ(GetAgentEnv("AAA_USER"), c.env_user);
    // When nothing runs, both spellings keep "before", since the relay check fails before they are
    // set.
    EXPECT_EQ(GetAgentEnv("aaa_user"), c.line.empty() ? "before" : c.env_user);
  }
}

}  // namespace
}  // namespace kellibrary
