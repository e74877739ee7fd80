#include "kellibrary/facts/text.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace kellibrary {
namespace {

TEST(SplitStringTest, EveryPieceCounts) {
  struct Case {
    std::string text;
    std::string sep;
    std::vector<std::string> want;
  } cases[] = {
      {"a\n\nb", "\n", {"a", "", "b"}},
      {"", "\n", {""}},
      {"a\n", "\n", {"a", ""}},
      {"\n", "\n", {"", ""}},
      {"abc", "x", {"abc"}},
      {"a, b, c", ", ", {"a", "b", "c"}},
      {"aaa", "aa", {"", "a"}},
      // An empty separator splits after each character, as in Go.
      {"aé\xff", "", {"a", "é", "\xff"}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitString(c.text, c.sep), c.want)
        << "text=" << c.text << " sep=" << c.sep;
  }
}

TEST(RemoveCrLfTest, DropsOnlyLineEnds) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"x\r\ny\n", "xy"},
      {"\r\n\r\n", ""},
      {"", ""},
      {"a b\tc", "a b\tc"},
  };
  for (const Case& c : cases) EXPECT_EQ(RemoveCrLf(c.text), c.want);
}

}  // namespace
}  // namespace kellibrary
