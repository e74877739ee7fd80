/*
 * Runs GetAsyncData against a fake "/proc" tree and a fake clock, and checks both the commands it
 * returns and the pauses it takes. Each test fills the tree through Processes, installs a clock
 * that records its sleeps, calls GetAsyncData and compares the recorded sleeps afterwards. A match
 * that still holds at the first look gives two 5 s pauses: look, pause, look, pause, then the 10 s
 * limit ends the check. A miss at the first look gives no pause at all.
 */
#include "kellibrary/archive/async_check.h"

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

namespace kt = ::kellibrary::testing;
using Texts = std::vector<std::string>;

// "bash", "-c", "sleep 30" as the kernel keeps them.
std::string Argv(const Texts& args) {
  std::string raw;
  // Every argument ends in a NUL, the last one included, so the command line built from it ends in
  // a blank, e.g. " bash -c sleep 30 ".
  for (const std::string& a : args) raw += a + '\0';
  return raw;
}

class AsyncCheckTest : public ::testing::Test {
 protected:
  // The fake process table: pid -> cmdline content.
  void Processes(const std::map<std::string, std::string>& table) {
    // Removing "/proc" first keeps the pids of an earlier case out of the next one. "self" keeps
    // the directory present, and because it is not all digits it is never a candidate.
    root_.Remove("/proc");
    root_.Mkdir("/proc/self");
    for (const auto& [pid, cmdline] : table) {
      root_.Write("/proc/" + pid + "/cmdline", cmdline);
    }
  }

  kt::FakeRoot root_;
};

TEST_F(AsyncCheckTest, Looks) {
  const std::string sleep30 = Argv({"bash", "-c", "sleep 30"});
  struct Case {
    const char* label;
    std::map<std::string, std::string> table;
    // In the "no \"::\"" case, "4711::::sleep 30" gives an empty command, because the second "::"
    // starts exactly where the command would begin.
    Texts pid_cmds;
    std::vector<int64_t> opts;
    Texts want;
    int sleeps;
  };
  // "blanks in the text collapse" finds nothing: "tail   -f  /x" collapses to "tail -f /x", and
  // the process line keeps its own double blank. Pid 100 fails because a pid must be strictly
  // above the floor. "04711" never equals the directory name "4711". "1000" comes before "200" in
  // the listing's text order. Two texts matching one pid give two entries at each look, while the
  // pid is read only once.
  const Case cases[] = {
      {"still running at the second look",
       {{"4711", sleep30}},
       {"4711::sleep 30"},
       {},
       {"sleep 30"},
       2},
      {"that pid now runs another command",
       {{"4711", Argv({"bash", "-c", "sleep 31"})}},
       {"4711::sleep 30"},
       {},
       {},
       0},
      {"blanks in the text collapse",
       {{"4711", Argv({"bash", "-c", "tail -f  /x"})}},
       {"4711::sleep\t  30", "4711::tail   -f  /x"},
       {},
       {},
       0},
      {"collapsed text against single blanks",
       {{"4711", Argv({"bash", "-c", "tail -f /x"})}},
       {"4711::tail   -f /x"},
       {},
       {"tail -f /x"},
       2},
      {"words as separate arguments",
       {{"4711", Argv({"tail", "-f", "/x"})}},
       {"4711::tail -f /x"},
       {},
       {"tail -f /x"},
       2},
      {"floor 100: pid 100 never looked at, 101 is",
       {{"100", sleep30}, {"101", sleep30}},
       {"100::sleep 30", "101::sleep 30"},
       {},
       {"sleep 30"},
       2},
      {"floor given",
       {{"5", sleep30}},
       {"5::sleep 30"},
       {0, 4},
       {"sleep 30"},
       2},
      {"further options ignored",
       {{"5", sleep30}},
       {"5::sleep 30"},
       {0, 4, 9999},
       {"sleep 30"},
       2},
      {"excluded pid never looked at",
       {{"4711", sleep30}},
       {"4711::sleep 30"},
       {4711},
       {},
       0},
      {"no \"::\", or nothing after it",
       {{"4711", sleep30}},
       {"4711 sleep 30", "4711::", "4711::::sleep 30"},
       {},
       {},
       0},
      {"a further \"::\" cuts the command",
       {{"4711", sleep30}},
       {"4711::sleep 30::ignored"},
       {},
       {"sleep 30"},
       2},
      {"pid text compared as text",
       {{"4711", sleep30}},
       {"04711::sleep 30"},
       {},
       {},
       0},
      {"text order of pids: 1000 before 200",
       {{"200", Argv({"sleep", "200"})}, {"1000", Argv({"sleep", "1000"})}},
       {"200::sleep 200", "1000::sleep 1000"},
       {},
       {"sleep 1000", "sleep 200"},
       2},
      {"two texts match one process: listed twice, looked at once",
       {{"4711", sleep30}},
       {"4711::sleep 30", "4711::sleep"},
       {},
       {"sleep 30", "sleep"},
       2},
      {"empty command line counts as ended",
       {{"4711", ""}},
       {"4711::sleep 30"},
       {},
       {},
       0},
      {"nothing to look for: no pause", {{"4711", sleep30}}, {}, {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Processes(c.table);
    // A fresh clock for each case, so the recorded sleeps belong to this call alone.
    kt::ScopedFakeClock clock;
    EXPECT_EQ(GetAsyncData(c.pid_cmds, c.opts), c.want);
    EXPECT_EQ(clock->Sleeps(), std::vector<std::chrono::nanoseconds>(
                                   c.sleeps, std::chrono::seconds(5)));
  }
}

TEST_F(AsyncCheckTest, ProcessEndingInTheFirstPause) {
  Processes({{"4711", Argv({"sleep", "30"})}, {"4712", Argv({"sleep", "40"})}});
  // Removing 4711 during the first pause leaves only 4712 for the second look. It still matches,
  // so a second pause follows before the limit is reached.
  kt::ScopedCallbackClock clock([&](int n, std::chrono::nanoseconds) {
    if (n == 1) root_.Remove("/proc/4711");
  });
  EXPECT_EQ(GetAsyncData({"4711::sleep 30", "4712::sleep 40"}),
            Texts{"sleep 40"});
  EXPECT_EQ(clock->Sleeps().size(), 2u);

  Processes({{"4711", Argv({"sleep", "30"})}});
  kt::ScopedCallbackClock clock2([&](int n, std::chrono::nanoseconds) {
    if (n == 1) root_.Remove("/proc/4711");
  });
  // With 4711 as the only process, the second look finds nothing, so the call returns an empty
  // list right after the first pause.
  EXPECT_EQ(GetAsyncData({"4711::sleep 30"}), Texts{});
  EXPECT_EQ(clock2->Sleeps().size(), 1u);
}

TEST_F(AsyncCheckTest, WallClockStepDoesNotShortenTheCheck) {
  Processes({{"4711", Argv({"sleep", "30"})}});
  // The callback needs the clock it belongs to, so it captures in_use by reference, and in_use is
  // set once the clock exists and before GetAsyncData runs.
  kt::CallbackClock* in_use = nullptr;
  kt::ScopedCallbackClock clock([&](int n, std::chrono::nanoseconds) {
    // The check is expected to keep its two pauses after the clock is set back three hours,
    // because GetAsyncData takes elapsed time from MonotonicNow.
    if (n == 1) in_use->Set(in_use->Now() - std::chrono::hours(3));
  });
  in_use = &*clock;
  EXPECT_EQ(GetAsyncData({"4711::sleep 30"}), Texts{"sleep 30"});
  EXPECT_EQ(clock->Sleeps().size(), 2u);
}

// Processes is never called here; the expected result is an empty list with no pause.
TEST_F(AsyncCheckTest, NoProcessTable) {
  kt::ScopedFakeClock clock;
  EXPECT_EQ(GetAsyncData({"4711::sleep 30"}), Texts{});
  EXPECT_TRUE(clock->Sleeps().empty());
}

}  // namespace
}  // namespace kellibrary
