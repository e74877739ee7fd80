/*
 * Table-driven tests for the text helpers. Each case runs one input through a function and
 * compares the whole result, so a wrong piece count, order or escape fails that case. The cases
 * pin down edge behaviour: trailing separators, empty input, non-overlapping matches, truncated or
 * invalid UTF-8, and bytes that need hex escapes.
 */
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
    // The trace prints the text and separator raw, so control characters in a failing case show up
    // unescaped.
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

// Every invalid form, a truncated sequence included, must give 0 at position 0 rather than a
// partial length.
TEST(Utf8SequenceLengthTest, AcceptsWhatGoDecodes) {
  struct Case {
    std::string text;
    size_t want;
  } cases[] = {
      {"a", 1},
      {"\xC3\xA9", 2},
      {"\xE2\x82\xAC", 3},
      {"\xF0\x9F\x98\x80", 4},
      {"\xC3", 0},              // cut short
      {"\xC0\xAF", 0},          // overlong "/"
      {"\xE0\x80\xAF", 0},      // overlong
      {"\xED\xA0\x80", 0},      // surrogate
      {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
      {"\x80", 0},              // stray continuation byte
      {"\xFF", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8SequenceLength(c.text, 0), c.want) << c.text;
  }
}

// Raw string literals hold the expected output exactly as Go prints it, with literal backslashes;
// the "é" case needs none, because bytes above 0x7f pass through.
TEST(GoQuotedTest, EscapesAsGoPercentQ) {
  struct Case {
    std::string text;
    const char* want;
  } cases[] = {
      {"sleep \"30\"", R"("sleep \"30\"")"},
      {"a\\b", R"("a\\b")"},
      {"\n\r\t\a\b\f\v", R"("\n\r\t\a\b\f\v")"},
      {std::string("x\0y", 3), R"("x\x00y")"},
      {"\x1b\x7f", R"("\x1b\x7f")"},
      {"é", "\"é\""},
      {"", R"("")"},
  };
  for (const Case& c : cases) EXPECT_EQ(GoQuoted(c.text), c.want);
}

}  // namespace
}  // namespace kellibrary
