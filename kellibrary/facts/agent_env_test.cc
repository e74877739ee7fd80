/*
 * Checks the agent's environment map. It is seeded from the process environment on first use and
 * kept apart from it afterwards. Get tells unset from empty, and names setenv would refuse are
 * refused. The snapshot comes out sorted as NAME=value entries, and concurrent writers and readers
 * keep it whole. The fixture saves the map and restores it after each test, since the map lives as
 * long as the process.
 */
#include "kellibrary/facts/agent_env.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace kellibrary {
namespace {

// Restores the agent environment each test replaces.
class AgentEnvTest : public ::testing::Test {
 protected:
  // Splits each entry at its first "=", so a value that itself holds "=" comes back whole.
  void SetUp() override {
    for (const std::string& entry : AgentEnvSnapshot()) {
      size_t eq = entry.find('=');
      saved_[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  void TearDown() override { ResetAgentEnvForTest(saved_); }

  std::map<std::string, std::string> saved_;
};

// The seed is taken on first use, so it is checked in a fresh process (the
// threadsafe style re-executes the binary), before anything reads the map.
TEST(AgentEnvDeathTest, SeededFromTheProcessEnvironment) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits 0 only if every check holds, so a failure shows as a wrong exit code rather
  // than by name.
  EXPECT_EXIT(
      {
        setenv("KEL_SEED_PROBE", "a=b c", 1);
        setenv("KEL_SEED_EMPTY", "", 1);
        bool found_empty = false;
        GetAgentEnv("KEL_SEED_EMPTY", &found_empty);
        std::vector<std::string> snap = AgentEnvSnapshot();
        bool has_probe = std::find(snap.begin(), snap.end(),
                                   "KEL_SEED_PROBE=a=b c") != snap.end();
        bool same_path = GetAgentEnv("PATH") == getenv("PATH");
        // Later process changes are not seen: the map is the agent's own.
        setenv("KEL_SEED_LATE", "1", 1);
        bool late_unseen = GetAgentEnv("KEL_SEED_LATE").empty();
        // Setting the map leaves the process environment alone.
        SetAgentEnv("KEL_SEED_PROBE", "changed");
        bool process_kept = std::string(getenv("KEL_SEED_PROBE")) == "a=b c";
        exit(found_empty && has_probe && same_path && late_unseen &&
                     process_kept
                 ? 0
                 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(AgentEnvTest, SetGetAndFound) {
  ResetAgentEnvForTest({{"PATH", "/bin"}, {"EMPTY", ""}});
  SetAgentEnv("PATH", "/pkg/sbin/:/pkg/bin/");
  SetAgentEnv("AAA_USER", "root");
  SetAgentEnv("aaa_user", "root");
  // A name a child could not read back is refused, as setenv refuses it.
  SetAgentEnv("", "x");
  SetAgentEnv("A=B", "x");

  struct Case {
    std::string name;
    std::string value;
    bool found;
  };
  // "A" is absent because "A=B" was refused whole rather than split into a name and a value.
  const Case cases[] = {
      {"PATH", "/pkg/sbin/:/pkg/bin/", true},
      {"AAA_USER", "root", true},
      {"aaa_user", "root", true},
      {"EMPTY", "", true},
      {"MISSING", "", false},
      {"A", "", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // found starts as the opposite of the expected answer, so the check fails unless GetAgentEnv
    // writes it.
    bool found = !c.found;
    EXPECT_EQ(GetAgentEnv(c.name, &found), c.value);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(GetAgentEnv(c.name), c.value);  // found may be omitted
  }
}

TEST_F(AgentEnvTest, SnapshotIsSortedNameValueEntries) {
  ResetAgentEnvForTest({{"PATH", "/bin"}, {"HOME", "/root"}});
  SetAgentEnv("LD_LIBRARY_PATH", "");
  SetAgentEnv("AAA_USER", "x=y");
  SetAgentEnv("HOME", "/home/a");
  // Map order puts "AAA_USER" < "HOME" < "LD_LIBRARY_PATH" < "PATH". HOME shows its later value,
  // and an empty value still yields "LD_LIBRARY_PATH=".
  EXPECT_EQ(AgentEnvSnapshot(),
            (std::vector<std::string>{"AAA_USER=x=y", "HOME=/home/a",
                                      "LD_LIBRARY_PATH=", "PATH=/bin"}));
  ResetAgentEnvForTest({});
  EXPECT_EQ(AgentEnvSnapshot(), std::vector<std::string>{});
}

TEST_F(AgentEnvTest, ConcurrentSetAndSnapshotAreSafe) {
  ResetAgentEnvForTest({});
  constexpr int kWriters = 4;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([w] {
      const std::string name = "VAR" + std::to_string(w);
      for (int i = 0; i < kRounds; ++i) SetAgentEnv(name, std::to_string(i));
    });
  }
  std::atomic<bool> well_formed{true};
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&well_formed] {
      bool ok = true;
      for (int i = 0; i < kRounds; ++i) {
        std::vector<std::string> snap = AgentEnvSnapshot();
        ok = ok && std::is_sorted(snap.begin(), snap.end());
        for (const std::string& entry : snap) {
          // Every name is four bytes long ("VAR0" to "VAR3"), so byte 4 of a whole entry must be
          // "=".
          ok = ok && entry.rfind("VAR", 0) == 0 && entry[4] == '=';
        }
        GetAgentEnv("VAR0");
      }
      // Each reader folds its checks into one flag, read only after every thread is joined.
      if (!ok) well_formed = false;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(well_formed);
  // Each writer's last value, 1999, is what must remain.
  std::vector<std::string> want;
  for (int w = 0; w < kWriters; ++w) {
    want.push_back("VAR" + std::to_string(w) + "=" +
                   std::to_string(kRounds - 1));
  }
  EXPECT_EQ(AgentEnvSnapshot(), want);
}

}  // namespace
}  // namespace kellibrary
