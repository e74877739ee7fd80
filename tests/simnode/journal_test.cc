/*
 * Unit tests for the journal decoder and reader. One table lists lines that must decode to an
 * exact tool, argument list and environment. A second table lists lines that must be refused with
 * a given error fragment while leaving the output entry untouched. Each ReadJournal test works on
 * a fresh temporary directory and covers file order, a missing or empty file, an unreadable path
 * and the keeping of undecodable lines.
 */
#include "tests/simnode/journal.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace simnode {
namespace {

using Env = std::map<std::string, std::string>;

// Every byte that the stand-ins' library writes as it is: all but NUL
// (argv cannot hold it), TAB, LF, CR and backslash.
std::string RawBytes() {
  // Byte values 1 to 255 without the four that need escaping, which gives 251 bytes. They must
  // pass through Unescape unchanged.
  std::string s;
  for (int c = 1; c < 256; ++c) {
    if (c != '\t' && c != '\n' && c != '\r' && c != '\\') {
      s.push_back(static_cast<char>(c));
    }
  }
  return s;
}

TEST(DecodeJournalLineTest, DecodesFieldsExactly) {
  struct Case {
    const char* name;
    std::string line;
    JournalEntry want;
  };
  // The cases cover empty arguments, an empty environment value (the name still comes before the
  // '='), backslash pairs next to letters, the whole byte range, and an argument shaped like
  // NAME=value, which stays an argument because the count says so.
  const Case cases[] = {
      {"no arguments, no environment",
       "/pkg/bin/hostname\t0",
       {"/pkg/bin/hostname", {}, {}}},
      {"one empty argument",
       "/usr/bin/logger\t1\t",
       {"/usr/bin/logger", {""}, {}}},
      {"two empty arguments then an empty variable",
       "/usr/bin/logger\t2\t\t\tAAA_USER=",
       {"/usr/bin/logger", {"", ""}, {{"AAA_USER", ""}}}},
      {"each escape",
       "/t\t4\ta\\tb\tc\\nd\te\\rf\tg\\\\h",
       {"/t", {"a\tb", "c\nd", "e\rf", "g\\h"}, {}}},
      // An escaped backslash followed by a letter is not an escape sequence.
      {"escaped backslash before t, n, r",
       "/t\t3\t\\\\t\t\\\\n\t\\\\r",
       {"/t", {"\\t", "\\n", "\\r"}, {}}},
      {"escaped backslash then escaped line feed",
       "/t\t1\t\\\\\\n",
       {"/t", {"\\\n"}, {}}},
      {"only escapes", "/t\t1\t\\t\\n\\r\\\\", {"/t", {"\t\n\r\\"}, {}}},
      {"shell text stays as is",
       "/t\t1\t$(touch /tmp/canary) `id` \"'!*",
       {"/t", {"$(touch /tmp/canary) `id` \"'!*"}, {}}},
      {"every other byte raw",
       "/t\t1\t" + RawBytes(),
       {"/t", {RawBytes()}, {}}},
      {"an argument that looks like a variable is an argument",
       "/sbin/ip\t1\tPATH=/x\tPATH=/usr/bin",
       {"/sbin/ip", {"PATH=/x"}, {{"PATH", "/usr/bin"}}}},
      {"all four variables, value split at the first =",
       "/pkg/bin/logger\t1\tm\tLD_LIBRARY_PATH=/pkg/lib:/x\tPATH=/a=b\t"
       "AAA_USER=root\taaa_user=a\\tb",
       {"/pkg/bin/logger",
        {"m"},
        {{"LD_LIBRARY_PATH", "/pkg/lib:/x"},
         {"PATH", "/a=b"},
         {"AAA_USER", "root"},
         {"aaa_user", "a\tb"}}}},
      {"escaped tool path", "/a\\tb\t0", {"/a\tb", {}, {}}},
      {"ten arguments",
       "/t\t10\t0\t1\t2\t3\t4\t5\t6\t7\t8\t9",
       {"/t", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}, {}}},
  };
  // Tool, arguments and environment are compared one at a time, so a failure shows which part
  // differs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JournalEntry got;
    std::string err;
    ASSERT_TRUE(DecodeJournalLine(c.line, &got, &err)) << err;
    EXPECT_EQ(got.tool, c.want.tool);
    EXPECT_EQ(got.args, c.want.args);
    EXPECT_EQ(got.env, c.want.env);
  }
}

TEST(DecodeJournalLineTest, RejectsLinesTheStandInsDoNotWrite) {
  struct Case {
    std::string line;
    const char* why;
  };
  // "/t\t" splits into "/t" and an empty count field. "9999999999" is ten digits, one over the
  // limit. "/t\t2\ta" promises two arguments but gives only one.
  const Case cases[] = {
      {"", "no argument count"},
      {"/pkg/bin/logger", "no argument count"},
      {"\t0", "empty tool path"},
      {"/t\t", "bad argument count \"\""},
      {"/t\t-1", "bad argument count"},
      {"/t\t1a", "bad argument count"},
      {"/t\t01\tx", "bad argument count"},
      {"/t\t9999999999", "bad argument count"},
      {"/t\t2\ta", "argument count 2 but 1 fields follow"},
      {"/t\t0\tPATH", "environment field without NAME="},
      {"/t\t0\t=x", "environment field without NAME="},
      {"/t\t0\tPATH=/a\tPATH=/b", "environment variable PATH twice"},
      {"/t\t1\tab\\", "backslash at the end of a field"},
      {"/t\t1\ta\\x", "unknown escape \\x"},
      {"/t\t1\ta\\\"", "unknown escape \\\""},
      {"/t\t1\ta\rb", "unescaped line break"},
      {"/t\t1\ta\nb", "unescaped line break"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Starting from the tool name "unchanged" shows that a refused line leaves the caller's entry
    // untouched.
    JournalEntry got{"unchanged", {}, {}};
    std::string err;
    EXPECT_FALSE(DecodeJournalLine(c.line, &got, &err));
    EXPECT_NE(err.find(c.why), std::string::npos) << err;
    EXPECT_EQ(got.tool, "unchanged");
  }
}

class ReadJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place and creates the directory, so every test has
    // its own journal path.
    char tmpl[] = "/tmp/journal_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/journal";
  }
  // The file is unlinked first because rmdir only removes an empty directory.
  void TearDown() override {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  void Write(const std::string& content) {
    // Binary mode writes the bytes exactly as given. The temporary stream flushes and closes at
    // the end of the statement, before the test reads the file.
    std::ofstream(path_, std::ios::binary) << content;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(ReadJournalTest, ReturnsEntriesInFileOrder) {
  Write(
      "/pkg/bin/hostname\t1\t-n\tPATH=/bin\n"
      "/usr/bin/logger\t1\ta\\nb\n"
      "/sbin/ip\t0\n");
  // The error is preset to "stale" so the test can see ReadJournal overwrite it with "" on
  // success.
  std::string err = "stale";
  std::vector<JournalEntry> got = ReadJournal(path_, &err);
  EXPECT_EQ(err, "");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0],
            (JournalEntry{"/pkg/bin/hostname", {"-n"}, {{"PATH", "/bin"}}}));
  EXPECT_EQ(got[1], (JournalEntry{"/usr/bin/logger", {"a\nb"}, {}}));
  EXPECT_EQ(got[2], (JournalEntry{"/sbin/ip", {}, {}}));
}

// The first call runs before anything is written, so it covers a journal file that does not exist.
TEST_F(ReadJournalTest, MissingOrEmptyFileHasNoEntries) {
  std::string err = "stale";
  EXPECT_TRUE(ReadJournal(path_, &err).empty());
  EXPECT_EQ(err, "");
  Write("");
  EXPECT_TRUE(ReadJournal(path_, &err).empty());
  EXPECT_EQ(err, "");
}

TEST_F(ReadJournalTest, UnreadableJournalIsAnError) {
  std::string err;
  // The directory itself is passed as the journal. On Linux, opening it read-only succeeds but
  // read fails, so the error must come from the read step.
  EXPECT_TRUE(ReadJournal(dir_, &err).empty());
  EXPECT_NE(err.find("read " + dir_), std::string::npos) << err;
}

// A bad line, or a last line cut short by a write that did not finish, must
// show up in the result rather than vanish.
TEST_F(ReadJournalTest, KeepsUndecodableLinesAsMarkedEntries) {
  Write(
      "/a\t0\n"
      "/b\t2\tonly-one\n"
      "/c\t0\n"
      "/d\t1\tcut");
  std::string err;
  std::vector<JournalEntry> got = ReadJournal(path_, &err);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].tool, "/a");
  EXPECT_EQ(got[1], (JournalEntry{
                        std::string(kMalformedTool), {"/b\t2\tonly-one"}, {}}));
  EXPECT_EQ(got[2].tool, "/c");
  EXPECT_EQ(got[3],
            (JournalEntry{std::string(kMalformedTool), {"/d\t1\tcut"}, {}}));
  EXPECT_EQ(err, path_ + " line 2: argument count 2 but 1 fields follow");
}

}  // namespace
}  // namespace simnode
