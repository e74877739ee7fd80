#include "bench/child_replay.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/facts/process_runner.h"

namespace kellibrary::bench {
namespace {

// A script line must start the program with exactly the recorded
// arguments, whatever they hold, or the comparison times other children.
TEST(ScriptLineTest, BashGetsTheRecordedArguments) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"plain", {"-name", "show"}},
      {"blanks and double quotes",
       {"-c", "/sbin/ip netns exec vqnns /pkg/bin/vq_cli \"show clock\""}},
      {"single quotes", {"it's", "'", "''"}},
      {"shell syntax", {"$(touch /nonexistent/x)", "`id`", "a;b", "a|b", "*"}},
      {"line feed and empty", {"a\nb", ""}},
  };
  for (const Case& c : cases) {
    Child child;
    child.argv = {"printf", "[%s]"};
    child.argv.insert(child.argv.end(), c.args.begin(), c.args.end());
    std::string want;
    for (const std::string& a : c.args) want += "[" + a + "]";

    // The line sends standard output to a file; read it back through cat.
    const std::string out = ::testing::TempDir() + "script_line_out.txt";
    const RunResult r =
        RunBash(ScriptLine(child, out) + " && cat " + out + " && rm " + out);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error;
    EXPECT_EQ(r.out, want) << c.name;
  }
}

TEST(ScriptLineTest, OutputGoesToDevNullWhenCaptured) {
  Child child;
  child.argv = {"echo", "x"};
  const RunResult r = RunBash(ScriptLine(child, ""));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.out, "");
}

TEST(SwappedTest, ReplacesEveryOccurrence) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* want;
  };
  const Case cases[] = {
      {"misc/d/a misc/d/b", "misc/d/", "misc/bash/", "misc/bash/a misc/bash/b"},
      // A replacement that holds the pattern is not replaced again.
      {"/x/", "/x/", "/x/x/", "/x/x/"},
      {"abc", "", "z", "abc"},
      {"aaa", "a", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Swapped(c.text, c.from, c.to), c.want) << c.text;
  }
}

}  // namespace
}  // namespace kellibrary::bench
