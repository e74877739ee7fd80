/*
 * Tests the rights-line pattern on a table of lines, then drives IsAAAUser through a recording
 * runner that answers the namespace identify test and the user task tool. The fixture sets a known
 * environment first, so each case can check which values every child run saw and which ones stay
 * set afterwards. The cases cover how the printed lines decide the answer, the exact command line
 * for each platform and namespace state, an empty user, and a user name full of shell characters.
 */
#include "kellibrary/exec/aaa_rights.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/facts/agent_env.h"
#include "kellibrary/facts/netns.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

namespace kt = kellibrary::testing;

using Lines = std::vector<std::string>;

// The expected PATH is written out as text rather than taken from the library constant, so the
// exact search path is pinned.
constexpr char kToolPath[] =
    "/pkg/sbin/:/pkg/bin/:/bin/:/sbin:/usr/bin:/usr/sbin:/usr/local/bin/";
// The expected LD_LIBRARY_PATH is the fixed library path followed by the three third-party
// folders; the first folder text brings its own leading colon.
const std::string kRightsLibraryPath =
    std::string(kFixedLibraryPath) +
    ":/pkg/thirdparty_lib/lib64:/pkg/thirdparty_lib/lib:"
    "/pkg/thirdparty_lib/usr/lib64";

using kt::Facts;
using kt::IdentifyLine;
using kt::Printed;

// Each row pairs a line with the verdict the pattern must give; the comments inside the table
// group the rows by the rule they pin.
TEST(IsRightsLineTest, Table) {
  struct Case {
    const char* line;
    bool want;
  };
  const Case cases[] = {
      {"admin : READ WRITE EXECUTE DEBUG", true},
      {"aaa : READ WRITE EXECUTE DEBUG", true},
      {"Task:        admin  : READ    WRITE    EXECUTE    DEBUG", true},
      {"Task:          aaa\t:\tREAD\tWRITE\tEXECUTE", true},
      // Exactly one word between the colon and WRITE.
      {"admin : WRITE EXECUTE", false},
      {"admin : READ DEBUG WRITE EXECUTE", false},
      {"admin : WRITE READ EXECUTE", false},
      {"admin : READ WRITE", false},
      {"admin : READ", false},
      // Case-sensitive, anywhere in the line.
      {"sysadmin : READ WRITE EXECUTE", true},
      {"Admin : READ WRITE EXECUTE", false},
      {"AAA : READ WRITE EXECUTE", false},
      {"admin : READ write execute", false},
      {"admin : READ WRITE EXECUTE\r", true},
      // The blanks around the colon are required.
      {"admin: READ WRITE EXECUTE", false},
      {"admin :READ WRITE EXECUTE", false},
      {"interface : READ WRITE EXECUTE", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // SCOPED_TRACE adds the line to any failure message, so a failing row can be found.
    EXPECT_EQ(internal::IsRightsLine(c.line), c.want);
  }
}

// Every test starts from a known environment and with a recording runner in place.
class IsAAAUserTest : public ::testing::Test {
 protected:
  // These starting values all differ from what IsAAAUser sets, so a check can only pass on a value
  // that the call itself wrote.
  kt::ScopedAgentEnv env_{{{"PATH", "/usr/bin:/bin"},
                           {"LD_LIBRARY_PATH", "/old"},
                           {"AAA_USER", "someone"}}};
  // Answers each child run by a text contained in its line, and records the line and the
  // environment of every request.
  kt::ScopedRecordingRunner runner_;
};

// Only the tool's output decides the answer: one matching line anywhere gives true, whatever the
// exit status.
TEST_F(IsAAAUserTest, AnswerFromTheToolOutput) {
  struct Case {
    const char* name;
    RunResult answer;
    bool want;
  };
  const Case cases[] = {
      {"rights line among others",
       Printed("User root has these tasks:\n"
               "Task:    interface  : READ    WRITE    EXECUTE\n"
               "Task:        admin  : READ    WRITE    EXECUTE    DEBUG\n"
               "Task:          bgp  : READ\n"),
       true},
      {"rights line in CRLF output",
       Printed("Task:  aaa  : READ  WRITE  EXECUTE\r\n"), true},
      {"only read rights",
       Printed("Task:  admin  : READ\nTask:  aaa  : READ\n"), false},
      // The pattern is tested per line: rights split over two lines do not
      // count.
      {"rights split over lines", Printed("admin : READ\nWRITE EXECUTE\n"),
       false},
      {"failing tool that still printed the rights",
       kt::Exited(1, "admin : READ WRITE EXECUTE\n"), true},
      {"failing tool without output", kt::Exited(127), false},
      {"no output", Printed(""), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets what the child run whose line contains usertask_dump prints for this case.
    runner_->Answer("usertask_dump", c.answer);
    // The user name is the same in every case, so only the printed lines can change the verdict.
    EXPECT_EQ(IsAAAUser(Facts("vq", "gorvit", false), "root"), c.want);
  }
}

// Pins every child line in order and the environment each one saw. The first run is the namespace
// identify test: empty output gives the ip netns exec prefix, and vqnns gives none. The wyd case,
// with the third Facts argument true, ends up with the fixed path twice.
TEST_F(IsAAAUserTest, ToolLineAndEnvironment) {
  struct Case {
    const char* name;
    datastructs::OsTypeInfo os;
    std::string identify;  // output of the namespace test
    Lines lines;           // every line run, in order
    std::string ld;        // LD_LIBRARY_PATH the tool sees
  };
  // F is the fixed library path alone, used to build the wyd case's expected value.
  const std::string F = kFixedLibraryPath;
  const Case cases[] = {
      // The tool text starts with a blank: two blanks after the prefix.
      {"outside the namespace",
       Facts("vq", "gorvit", false),
       "",
       {IdentifyLine(), "/sbin/ip netns exec vqnns  /pkg/bin/usertask_dump a"},
       kRightsLibraryPath},
      {"inside the namespace",
       Facts("vq", "gorvit", false),
       "vqnns\n",
       {IdentifyLine(), " /pkg/bin/usertask_dump a"},
       kRightsLibraryPath},
      {"thin variant puts the fixed path in front",
       Facts("vq", "wyd", true),
       "",
       {IdentifyLine(), "/sbin/ip netns exec vqnns  /pkg/bin/usertask_dump a"},
       F + ":" + kRightsLibraryPath},
      {"excluded platform: no test, no prefix",
       Facts("vq", "drimo", true),
       "",
       {" /pkg/bin/usertask_dump a"},
       kRightsLibraryPath},
      {"admin plane: no test, no prefix",
       Facts("dorimane", "corvel", false),
       "",
       {" /pkg/bin/usertask_dump a"},
       kRightsLibraryPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // IsAAAUser leaves LD_LIBRARY_PATH set, so it is reset to give every case the same starting
    // value.
    SetAgentEnv("LD_LIBRARY_PATH", "/old");
    // Clear drops the requests of earlier cases, so Lines() holds this case's runs only.
    runner_->Clear();
    // An empty answer means the agent runs outside the namespace, and "vqnns" means it already
    // runs inside.
    runner_->Answer("netns identify", Printed(c.identify));
    IsAAAUser(c.os, "alice");

    EXPECT_EQ(runner_->Lines(), c.lines);
    // The namespace test already runs with the values set before it.
    const size_t n = c.lines.size();
    // Lines(n, value) is n copies of value. Every run, the identify test included, must already
    // see the user and PATH, so these values are set before GetNetNsEnv runs.
    EXPECT_EQ(runner_->EnvValues("AAA_USER"), Lines(n, "alice"));
    EXPECT_EQ(runner_->EnvValues("aaa_user"), Lines(n, "alice"));
    EXPECT_EQ(runner_->EnvValues("PATH"), Lines(n, kToolPath));
    // Only the last run, the tool's, has its library path pinned; what the identify test saw is
    // left open.
    EXPECT_EQ(runner_->EnvValues("LD_LIBRARY_PATH").back(), c.ld);

    // Left set for the admin CLI relay that runs next.
    EXPECT_EQ(GetAgentEnv("AAA_USER"), "alice");
    // The lowercase twin is checked too, because both spellings stay set.
    EXPECT_EQ(GetAgentEnv("aaa_user"), "alice");
    EXPECT_EQ(GetAgentEnv("PATH"), kToolPath);
    EXPECT_EQ(GetAgentEnv("LD_LIBRARY_PATH"), c.ld);
  }
}

// An empty user is still set, as a variable with an empty value rather than an unset one.
TEST_F(IsAAAUserTest, EmptyUserIsSetAsEmptyValues) {
  runner_->Answer("usertask_dump",
                  Printed("Task:  admin  : READ  WRITE  EXECUTE\n"));
  // The dorimane host type skips the namespace test, so exactly one run is recorded.
  EXPECT_TRUE(IsAAAUser(Facts("dorimane", "", false), ""));
  bool found = false;
  // The found flag tells an empty value apart from a missing variable.
  EXPECT_EQ(GetAgentEnv("AAA_USER", &found), "");
  EXPECT_TRUE(found);
  EXPECT_EQ(GetAgentEnv("aaa_user", &found), "");
  EXPECT_TRUE(found);
  const std::vector<RunRequest> runs = runner_->Requests();
  ASSERT_EQ(runs.size(), 1u);
  int seen = 0;
  // The env entries are NAME=value texts, so an empty value leaves nothing after the equals sign.
  for (const std::string& entry : runs[0].env) {
    if (entry == "AAA_USER=" || entry == "aaa_user=") ++seen;
  }
  // Both spellings must appear exactly once each in the tool's environment.
  EXPECT_EQ(seen, 2);
}

// A user name never reaches the line: it travels in the environment only.
TEST_F(IsAAAUserTest, UserNameNeverEntersTheLine) {
  // The semicolon, the $( ) and the blanks would act if the name reached the bash line.
  IsAAAUser(Facts("dorimane", "", false), "x;reboot $(id)");
  // The line stays the fixed tool text with its leading blank.
  EXPECT_EQ(runner_->Lines(), Lines{" /pkg/bin/usertask_dump a"});
  // The whole name, shell characters included, arrives as the value of the variable.
  EXPECT_EQ(runner_->EnvValues("AAA_USER"), Lines{"x;reboot $(id)"});
}

}  // namespace
}  // namespace kellibrary
