/*
 * Tests the library-path prepend, its cap on leading copies and the two prefix functions through
 * the agent environment. Each test starts from a known environment set by SetLd and restores the
 * old one through the fixture. A recording runner supplies the namespace test's result through
 * Answer and keeps the lines it was asked to run, so rows check the prefix, the path before and
 * after, and whether the test ran.
 */
#include "kellibrary/facts/netns.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/facts/agent_env.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

using Ld = std::optional<std::string>;  // nullopt: LD_LIBRARY_PATH unset

// F4 is the longest leading run the cap keeps: four copies joined by ':'.
const std::string F = kFixedLibraryPath;
const std::string F4 = F + ":" + F + ":" + F + ":" + F;
// Spelled out as text rather than taken from kNamespacePrefix, so the returned prefix is checked
// against the literal.
constexpr char kPrefix[] = "/sbin/ip netns exec vqnns ";

using testing::Facts;
using testing::IdentifyLine;

// Every test starts from a small known environment and leaves the agent
// environment as it found it.
class NetnsTest : public ::testing::Test {
 protected:
  // Replaces the whole agent environment; nullopt leaves LD_LIBRARY_PATH unset, which is a
  // different case from an empty value.
  static void SetLd(const Ld& value) {
    std::map<std::string, std::string> vars = {{"PATH", "/usr/bin:/bin"}};
    if (value) vars["LD_LIBRARY_PATH"] = *value;
    ResetAgentEnvForTest(vars);
  }
  // The found flag tells an unset variable from one set to empty.
  static Ld GetLd() {
    bool found = false;
    std::string value = GetAgentEnv("LD_LIBRARY_PATH", &found);
    return found ? Ld(value) : std::nullopt;
  }

 private:
  testing::ScopedAgentEnv saved_;
};

TEST_F(NetnsTest, PrependFixedLibraryPath) {
  struct Case {
    Ld before;
    std::string after;
  };
  const Case cases[] = {
      {std::nullopt, F},
      {"", F},
      {"/x", F + ":/x"},
      {F + ":/x", F + ":" + F + ":/x"},
      {F + ":" + F + ":" + F + ":/x", F4 + ":/x"},
      // A fifth leading copy is dropped; what follows the run stays.
      {F4 + ":/x", F4 + ":/x"},
      {F4, F4},
      {F4 + ":" + F4 + ":" + F + ":/x", F4 + ":/x"},
      {F4 + ":" + F4 + ":" + F, F4},
      // Only whole copies of the path count.
      {F + "/extra:/y", F + ":" + F + "/extra:/y"},
      {":/x", F + "::/x"},
      {F + "::" + F4, F + ":" + F + "::" + F4},
      // Copies behind another folder are the caller's and stay.
      {"/x:" + F4 + ":" + F, F + ":/x:" + F4 + ":" + F},
  };
  // For F4:F4:F:/x the call makes ten leading copies; six of them, each F plus ':', are erased,
  // leaving F4:/x.
  for (const Case& c : cases) {
    SetLd(c.before);
    PrependFixedLibraryPath();
    EXPECT_EQ(GetLd(), c.after) << "before: " << c.before.value_or("(unset)");
  }
}

// Checks the cap after every call, not only at the end: F stays in front, ':/x' stays last, and
// the length never passes F4 plus three bytes.
TEST_F(NetnsTest, RepeatedPrependStaysBoundedAndKeepsTheOldValue) {
  SetLd("/x");
  for (int i = 0; i < 10000; ++i) {
    PrependFixedLibraryPath();
    const std::string value = GetLd().value_or("");
    ASSERT_EQ(value.rfind(F, 0), 0u) << "call " << i;
    ASSERT_EQ(value.substr(value.size() - 3), ":/x") << "call " << i;
    ASSERT_LE(value.size(), F4.size() + 3) << "call " << i;
  }
  EXPECT_EQ(GetLd(), F4 + ":/x");
}

// Outside the namespace on the thin variant each call returns the prefix and prepends once, so the
// unset value reaches F4 after four calls and then stays there.
TEST_F(NetnsTest, TenThousandChangingCallsOfTheThinVariant) {
  SetLd(std::nullopt);
  testing::ScopedRecordingRunner runner;
  const auto os = Facts("vq", "gorvit", /*thin=*/true);
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(GetNetNsEnv(os), kPrefix);
  }
  EXPECT_EQ(GetLd(), F4);
  const std::vector<std::string> seen = runner->EnvValues("LD_LIBRARY_PATH");
  ASSERT_EQ(seen.size(), 10000u);
  // The namespace test runs before the change, so it sees the value of the
  // call before.
  EXPECT_EQ(seen[0], "");
  // The second call's test sees F, the value the first call left.
  EXPECT_EQ(seen[1], F);
  EXPECT_EQ(seen.back(), F4);
}

// Each row runs both functions from the same starting value, so their different rules can be
// compared side by side.
TEST_F(NetnsTest, BothOperationsPerPlane) {
  const RunResult kOutside{};  // ran, printed nothing
  RunResult inside;
  inside.out = "vqnns\n";
  RunResult among_others;
  among_others.out = "default\nvqnns\n";
  RunResult upper;
  // Upper-case output is not inside, since the search for vqnns is case-sensitive.
  upper.out = "VQNNS\n";
  RunResult not_started;
  // An error with no output still reads as outside, so both functions return the prefix.
  not_started.error = "exec: \"bash\": executable file not found in $PATH";
  RunResult failed_inside;  // a failure does not hide what was printed
  failed_inside.error = "exit status 1";
  failed_inside.exited = true;
  failed_inside.exit_status = 1;
  failed_inside.out = "vqnns";

  struct Case {
    const char* name;
    const char* host_type;
    const char* platform;
    bool thin;
    RunResult identify;
    Ld before;
    // GetVqCliNetnsEnv
    std::string cli_prefix;
    bool cli_runs_test;
    Ld cli_after;
    // GetNetNsEnv
    std::string ns_prefix;
    bool ns_runs_test;
    Ld ns_after;
  };
  // For "tav3k" the CLI prefix ignores the platform and tests, prefixes and prepends F to /x,
  // while GetNetNsEnv stops at the excluded platform without a test and leaves /x.
  const Case cases[] = {
      {"empty host type", "", "gorvit", true, kOutside, "/x",  //
       "", false, "/x", "", false, "/x"},
      {"unknown", "unknown", "gorvit", true, kOutside, std::nullopt,  //
       "", false, std::nullopt, "", false, std::nullopt},
      {"admin plane", "dorimane", "gorvit", true, kOutside, "",  //
       "", false, "", "", false, ""},
      {"host", "host", "gorvit", true, kOutside, "/x",  //
       "", false, "/x", "", false, "/x"},
      {"vq outside, not thin", "vq", "gorvit", false, kOutside, "/x",  //
       kPrefix, true, F + ":/x", kPrefix, true, "/x"},
      {"VQ upper case, thin", "VQ", "gorvit", true, kOutside, std::nullopt,
       kPrefix, true, F, kPrefix, true, F},
      {"vq inside a word", "thinvq", "gorvit", true, kOutside, "",  //
       kPrefix, true, F, kPrefix, true, F},
      {"tav3k", "vq", "tav3k", true, kOutside, "/x",  //
       kPrefix, true, F + ":/x", "", false, "/x"},
      {"tav2k", "vq", "tav2k", true, kOutside, "/x",  //
       kPrefix, true, F + ":/x", "", false, "/x"},
      {"corvel upper case", "vq", "CORVEL", true, kOutside, "/x",  //
       kPrefix, true, F + ":/x", "", false, "/x"},
      {"drimo inside a word", "vq", "xdrimo2", true, kOutside, "/x",  //
       kPrefix, true, F + ":/x", "", false, "/x"},
      {"tav4k is not excluded", "vq", "tav4k", true, kOutside, "/x",  //
       kPrefix, true, F + ":/x", kPrefix, true, F + ":/x"},
      {"inside, thin", "vq", "gorvit", true, inside, "",  //
       "", true, F, "", true, F},
      {"inside, not thin", "vq", "gorvit", false, among_others, "/x",  //
       "", true, F + ":/x", "", true, "/x"},
      {"name is case-sensitive", "vq", "gorvit", false, upper, "/x",  //
       kPrefix, true, F + ":/x", kPrefix, true, "/x"},
      {"test not started", "vq", "gorvit", true, not_started, "/x",  //
       kPrefix, true, F + ":/x", kPrefix, true, F + ":/x"},
      {"test failed after printing", "vq", "gorvit", false, failed_inside, "/x",
       "", true, F + ":/x", "", true, "/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto os = Facts(c.host_type, c.platform, c.thin);
    // The one line expected whenever a function runs the namespace test.
    const std::vector<std::string> with_test = {IdentifyLine()};
    const std::vector<std::string> without_test = {};
    {
      SetLd(c.before);
      testing::ScopedRecordingRunner runner;
      runner->Answer("netns identify", c.identify);
      EXPECT_EQ(GetVqCliNetnsEnv(os), c.cli_prefix);
      EXPECT_EQ(runner->Lines(), c.cli_runs_test ? with_test : without_test);
      EXPECT_EQ(GetLd(), c.cli_after);
    }
    {
      SetLd(c.before);
      testing::ScopedRecordingRunner runner;
      runner->Answer("netns identify", c.identify);
      EXPECT_EQ(GetNetNsEnv(os), c.ns_prefix);
      EXPECT_EQ(runner->Lines(), c.ns_runs_test ? with_test : without_test);
      EXPECT_EQ(GetLd(), c.ns_after);
    }
  }
}

// The trailing blank separates the prefix from the command text joined to it.
TEST_F(NetnsTest, PrefixIsTwentySixCharactersEndingInABlank) {
  testing::ScopedRecordingRunner runner;
  const std::string prefix = GetNetNsEnv(Facts("vq", "gorvit", false));
  EXPECT_EQ(prefix.size(), 26u);
  EXPECT_EQ(prefix.back(), ' ');
}

// Each call prepends whatever is already there, as long as the run stays within four copies.
TEST_F(NetnsTest, ChangingCallsAddOneCopyEach) {
  testing::ScopedRecordingRunner runner;
  SetLd("/x");
  const auto os = Facts("vq", "gorvit", /*thin=*/true);
  GetVqCliNetnsEnv(os);
  GetVqCliNetnsEnv(os);
  EXPECT_EQ(GetLd(), F + ":" + F + ":/x");
  // Nothing is remembered: each call runs the namespace test anew.
  EXPECT_EQ(runner->Lines().size(), 2u);

  // The command runner's order: the fixed path outright, then both prefixes.
  SetAgentEnv("LD_LIBRARY_PATH", F);
  // Starting from F, each thin-variant call adds one copy, giving three.
  GetVqCliNetnsEnv(os);
  GetNetNsEnv(os);
  EXPECT_EQ(GetLd(), F + ":" + F + ":" + F);
}

}  // namespace
}  // namespace kellibrary
