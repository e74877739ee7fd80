#include "kellibrary/facts/patterns.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace kellibrary {
namespace {

using Strings = std::vector<std::string>;
using Matches = std::vector<Strings>;

TEST(MatchStringTest, FollowsGoSyntaxAndAnchors) {
  struct Case {
    const char* pattern;
    const char* text;
    bool want;
  } cases[] = {
      {R"((?i)R[S]?P)", "0/rp0/CPU0", true},
      {R"((?i)R[S]?P|\d+/CB\d+)", "0/RSP0/CPU0", true},
      {R"((?i)R[S]?P|\d+/CB\d+)", "0/CB0", true},
      {R"((?i)R[S]?P|\d+/CB\d+)", "0/LC1/CPU0", false},
      {R"((?i)é)", "É", true},
      // ^ and $ are text anchors unless (?m); $ does not match before a
      // final newline as it would in Perl.
      {"^abc$", "abc", true},
      {"^b", "ab", false},
      {"a$", "a\n", false},
      {"(?m)a$", "a\nb", true},
      {"(?m)^b", "a\nb", true},
      // `.` skips newlines unless (?s).
      {"a.b", "a\nb", false},
      {"(?s)a.b", "a\nb", true},
      {R"(\d)", "abc", false},
      {R"(\s)", "a\tb", true},
      {R"(^\w+$)", "ab_9", true},
      {R"(^\w+$)", "a-b", false},
      {R"(\bfoo\b)", "a foo.", true},
      {R"(\bfoo\b)", "afoo", false},
      {"", "", true},
      // An invalid pattern matches nothing, not even the empty text.
      {"(", "(", false},
      {"a[", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchString(c.pattern, c.text), c.want)
        << c.pattern << " on " << c.text;
  }
}

TEST(FindTest, LeftmostFirstWithGroups) {
  struct Case {
    const char* pattern;
    const char* text;
    Strings want;
  } cases[] = {
      {R"((\d+)\.(\d+))", "v 1.22", {"1.22", "1", "22"}},
      {R"((?P<slot>\d+)/CPU)", "0/RP1/CPU0", {"1/CPU", "1"}},
      // A group that took no part gives "".
      {"a(x)?b", "ab", {"ab", ""}},
      {"(a)|(b)", "b", {"b", "", "b"}},
      // Leftmost-first, not leftmost-longest.
      {"a|ab", "ab", {"a"}},
      {"a.*?b", "aXbYb", {"aXb"}},
      {"a.*b", "aXbYb", {"aXbYb"}},
      {"a*?", "aaa", {""}},
      {"x", "abc", {}},
      {"(", "(", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindStringSubmatch(c.pattern, c.text), c.want)
        << c.pattern << " on " << c.text;
    const std::string whole = c.want.empty() ? "" : c.want[0];
    EXPECT_EQ(FindString(c.pattern, c.text), whole)
        << c.pattern << " on " << c.text;
  }
}

TEST(FindAllTest, GoEmptyMatchRules) {
  struct Case {
    const char* pattern;
    std::string text;
    int n;
    Matches want;
  } cases[] = {
      {"a(x*)b", "-ab-axxb-", -1, {{"ab", ""}, {"axxb", "xx"}}},
      {"a(x*)b", "-ab-axxb-", 1, {{"ab", ""}}},
      {"a(x*)b", "-ab-axxb-", 0, {}},
      {"a(x*)b", "-axxb-ab-", -1, {{"axxb", "xx"}, {"ab", ""}}},
      {"a.", "paranormal", -1, {{"ar"}, {"an"}, {"al"}}},
      {"a.", "paranormal", 2, {{"ar"}, {"an"}}},
      {"a.", "graal", -1, {{"aa"}}},
      {"a.", "none", -1, {}},
      // The empty match at 4 abuts the "aaa" ending there and is skipped;
      // the one at the end of the text is delivered.
      {"a*", "baaab", -1, {{""}, {"aaa"}, {""}}},
      {"a*", "baaac", -1, {{""}, {"aaa"}, {""}}},
      {"", "abc", -1, {{""}, {""}, {""}, {""}}},
      {"", "", -1, {{""}}},
      // After an empty match the search steps a whole character, never
      // into the middle of é.
      {"x*", "éa", -1, {{""}, {""}, {""}}},
      {R"(\w+)", "a bb ccc", -1, {{"a"}, {"bb"}, {"ccc"}}},
      // Later searches see the text before them: ^ and \b do not match
      // at the place a search restarts.
      {"^a", "aaa", -1, {{"a"}}},
      {"(?m)^\\w", "ab\ncd", -1, {{"a"}, {"c"}}},
      {R"(\ba)", "aaa ab", -1, {{"a"}, {"a"}}},
      {R"((\d+)/(?:LC|RP)(\d+)?)",
       "0/LC1 0/RP",
       -1,
       {{"0/LC1", "0", "1"}, {"0/RP", "0", ""}}},
      {"(", "(", -1, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindAllStringSubmatch(c.pattern, c.text, c.n), c.want)
        << c.pattern << " on " << c.text << " n=" << c.n;
  }
}

TEST(ReplaceAllTest, ExpandsTemplatesAsGo) {
  struct Case {
    const char* pattern;
    std::string text;
    const char* repl;
    std::string want;
  } cases[] = {
      {"a(x*)b", "-ab-axxb-", "T", "-T-T-"},
      {"a(x*)b", "-ab-axxb-", "$1", "--xx-"},
      // $1W names the group "1W", which does not exist.
      {"a(x*)b", "-ab-axxb-", "$1W", "---"},
      {"a(x*)b", "-ab-axxb-", "${1}W", "-W-xxW-"},
      {"a(?P<1W>x*)b", "-ab-axxb-", "$1W", "--xx-"},
      {"a(?P<1W>x*)b", "-ab-axxb-", "${1}W", "-W-xxW-"},
      {R"((?P<word>\w+))", "hi there", "<${word}>", "<hi> <there>"},
      {R"((?P<word>\w+))", "hi", "<$word>", "<hi>"},
      {R"((\w+)@(\w+))", "ann@host", "$2:$1", "host:ann"},
      {"(a)", "a", "${1}0", "a0"},
      {"a", "a", "$$1", "$1"},
      // A $ that starts no valid reference stays as it is.
      {"a", "a", "x$", "x$"},
      {"a", "ba", "$ y", "b$ y"},
      {"(a)", "a", "${1", "${1"},
      {"(a)", "a", "${}", "${}"},
      // Out of range, leading zero (a name, not an index), unmatched.
      {"(a)", "xa", "[$5]", "x[]"},
      {"(a)", "a", "[$01]", "[]"},
      {"(a)|(b)", "b", "[$1]", "[]"},
      // Empty matches: one replacement each, none right after a match.
      {"a*", "baaac", "X", "XbXcX"},
      {"x*", "é", "-", "-é-"},
      {"^", "abc", ">", ">abc"},
      {"$", "abc", "<", "abc<"},
      // Patterns the agent uses.
      {R"(.*(\d+)\/LC\d+.*)", "12/LC0", "$1", "2"},
      {R"(.*(\d+)/LC\d+.*)", "0/LC3/CPU0", "$1", "0"},
      {R"(\s+.*)", "RSP0 extra words", "", "RSP0"},
      {".*platform=", "a\xff b platform=x", "", "x"},
      {R"((?i)R[S]?P)", "0/rsp0/CPU0", "X", "0/X0/CPU0"},
      {"x", "abc", "y", "abc"},
      {"(", "a(b", "y", "a(b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceAllString(c.pattern, c.text, c.repl), c.want)
        << c.pattern << " on " << c.text << " with " << c.repl;
  }
}

TEST(SplitRegexTest, GoSplit) {
  struct Case {
    const char* pattern;
    std::string text;
    int n;
    Strings want;
  } cases[] = {
      {"a*", "abaabaccadaaae", 5, {"", "b", "b", "c", "cadaaae"}},
      {"a", "banana", -1, {"b", "n", "n", ""}},
      {"a", "apple", -1, {"", "pple"}},
      {"a", "grape", -1, {"gr", "pe"}},
      {"a", "plum", -1, {"plum"}},
      {"z+", "pizza", -1, {"pi", "a"}},
      {"z+", "pizza", 0, {}},
      {"z+", "pizza", 1, {"pizza"}},
      {"z+", "pizza", 2, {"pi", "a"}},
      {";", "a;;b", -1, {"a", "", "b"}},
      {R"(\s+)", "  a b  ", -1, {"", "a", "b", ""}},
      {R"(\s+)", "", -1, {""}},
      {"", "abc", -1, {"a", "b", "c"}},
      {"", "", -1, {}},
      {"x*", "é", -1, {"é"}},
      {"", "aé", -1, {"a", "é"}},
      // An invalid pattern splits nothing.
      {"(", "a(b", -1, {"a(b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitRegex(c.pattern, c.text, c.n), c.want)
        << c.pattern << " on " << c.text << " n=" << c.n;
  }
}

// Go reads each byte of an invalid sequence as one character (U+FFFD);
// RE2 alone would match none of them.
TEST(InvalidUtf8Test, EachBadByteIsOneCharacter) {
  EXPECT_TRUE(MatchString("^a.b$",
                          "a\xff"
                          "b"));
  EXPECT_TRUE(MatchString(R"(^a\Sb$)",
                          "a\xff"
                          "b"));
  EXPECT_TRUE(MatchString("^a[^x]b$",
                          "a\xff"
                          "b"));
  // A valid é next to a bad byte is still one character.
  EXPECT_TRUE(MatchString("(?s)^..$", "é\xff"));
  EXPECT_FALSE(MatchString("(?s)^...$", "é\xff"));

  EXPECT_EQ(FindAllStringSubmatch(".",
                                  "a\xff"
                                  "b"),
            (Matches{{"a"}, {"\xff"}, {"b"}}));
  // A truncated sequence is two bad bytes.
  EXPECT_EQ(FindAllStringSubmatch(".", "\xe2\x82"),
            (Matches{{"\xe2"}, {"\x82"}}));
  // Encoded surrogates and overlong forms are invalid too.
  EXPECT_EQ(FindAllStringSubmatch(".", "\xed\xa0\x80").size(), 3u);
  EXPECT_EQ(FindAllStringSubmatch(".", "\xc0\xaf").size(), 2u);

  EXPECT_EQ(FindStringSubmatch(R"((\S+) (\S+))", "\xc3 é"),
            (Strings{"\xc3 é", "\xc3", "é"}));
  EXPECT_EQ(ReplaceAllString("x*", "\xffé", "-"), "-\xff-é-");
  EXPECT_EQ(ReplaceAllString("b",
                             "\xff"
                             "b\xfe",
                             "[$0]"),
            "\xff[b]\xfe");
  EXPECT_EQ(SplitRegex(" ", "a\xff b"), (Strings{"a\xff", "b"}));
  EXPECT_EQ(SplitRegex("",
                       "\xff"
                       "a"),
            (Strings{"\xff", "a"}));
}

TEST(PatternErrorTest, TellsWhy) {
  EXPECT_EQ(PatternError(R"((?i)R[S]?P|\d+/CB\d+)"), "");
  EXPECT_EQ(PatternError(""), "");
  EXPECT_NE(PatternError("("), "");
  EXPECT_NE(PatternError("a{2,1}"), "");
  EXPECT_NE(PatternError("\xff"), "");  // patterns must be UTF-8
}

// Many threads share the cache while more patterns than it keeps pass
// through, and another thread keeps dropping it (as the idle agent does),
// so entries are dropped while others are still matching.
TEST(PatternsConcurrencyTest, ThreadsShareTheCache) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 400;
  std::atomic<int> failures{0};
  std::atomic<bool> done{false};
  std::thread dropper([&done] {
    while (!done.load()) {
      DropCompiledPatterns();
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string unique =
            "t" + std::to_string(t) + "_" + std::to_string(i) + R"((\d+))";
        const std::string text =
            "x t" + std::to_string(t) + "_" + std::to_string(i) + "42";
        if (FindStringSubmatch(unique, text) != Strings{text.substr(2), "42"}) {
          ++failures;
        }
        if (ReplaceAllString(R"(.*(\d+)\/LC\d+.*)", "12/LC0", "$1") != "2") {
          ++failures;
        }
        if (FindAllStringSubmatch("a*", "baaab").size() != 3) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  done = true;
  dropper.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace kellibrary
