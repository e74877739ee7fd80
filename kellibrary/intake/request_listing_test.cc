/*
 * Drives GetTQRSFiles and CleanupOldTqrsFiles over a request folder under a FakeRoot, with a fixed
 * fake clock and the UTC time zone, so ages and printed removal notices are exact. MakeFile and
 * SetAge set modification times in whole seconds before kNow. Exists checks entries without
 * following links, and Cleanup captures what the clean-up prints into out_. kDir ends in a slash,
 * so expected paths carry a double slash, matching the code's plain joining.
 */
#include "kellibrary/intake/request_listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

using ::kellibrary::testing::FakeRoot;
using ::kellibrary::testing::ScopedFakeClock;
using ::kellibrary::testing::ScopedTimeZone;

constexpr char kDir[] = "/misc/disk1/norla_support/tqrs/";
constexpr int64_t kNow = 1704207845;  // Tue Jan 02 15:04:05 2024 UTC
constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 86400;

std::string InDir(const std::string& name) {
  return std::string(kDir) + "/" + name;
}

std::string Notice(const std::string& name) {
  // The timestamp is kNow formatted in UTC; the clock's extra 0.9 s does not show in it.
  return "Tue Jan 02 15:04:05 2024: Remove " + InDir(name) + ".\n\n";
}

// The request folder under a test root, a clock 0.9 s past kNow (so an age
// taken with fractions would differ from one in whole seconds), and what
// the clean-up printed.
class RequestListingTest : public ::testing::Test {
 protected:
  RequestListingTest()
      : clock_(TimePoint(std::chrono::seconds(kNow) +
                         std::chrono::milliseconds(900))),
        tz_("UTC") {
    // The folder is made under root_ before any test writes files into it.
    EXPECT_TRUE(MkdirAll(kDir, 0755));
  }

  // A file modified `age` whole seconds before kNow.
  void MakeFile(const std::string& name, int64_t age) {
    ASSERT_TRUE(WriteFile(InDir(name), "{}", 0644));
    SetAge(name, age);
  }

  void SetAge(const std::string& name, int64_t age) {
    // Sets both access and modification times to kNow - age. AT_SYMLINK_NOFOLLOW sets a link's own
    // times and leaves its target untouched.
    struct timespec times[2] = {{kNow - age, 0}, {kNow - age, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, root_.Path(InDir(name)).c_str(), times,
                        AT_SYMLINK_NOFOLLOW),
              0);
  }

  bool Exists(const std::string& name) const {
    struct stat st;
    // Uses lstat, so a dangling link still counts as existing.
    return lstat(root_.Path(InDir(name)).c_str(), &st) == 0;
  }

  bool Cleanup(const std::string& dir = kDir, int64_t max_age = kDay) {
    ::testing::internal::CaptureStdout();
    bool ok = CleanupOldTqrsFiles(dir, max_age);
    out_ = ::testing::internal::GetCapturedStdout();
    return ok;
  }

  FakeRoot root_;
  ScopedFakeClock clock_;
  ScopedTimeZone tz_;
  std::string out_;
};

TEST_F(RequestListingTest, ListsYoungRequestsAndRemovesOldOnes) {
  MakeFile("r2.json", 1 * kHour);
  MakeFile("r1.json", 2 * kHour);
  MakeFile("notes.txt", 2 * kDay);
  MakeFile("old.json", 2 * kDay);

  EXPECT_EQ(
      GetTQRSFiles(kDir, 0),
      (std::vector<std::string>{"/misc/disk1/norla_support/tqrs//r1.json",
                                "/misc/disk1/norla_support/tqrs//r2.json"}));

  EXPECT_TRUE(Cleanup());
  EXPECT_EQ(out_, Notice("old.json"));
  EXPECT_FALSE(Exists("old.json"));
  EXPECT_TRUE(Exists("r1.json"));
  EXPECT_TRUE(Exists("r2.json"));
  EXPECT_TRUE(Exists("notes.txt"));
}

TEST_F(RequestListingTest, AgeBoundary) {
  struct Case {
    int64_t age;
    int64_t max_age;
    bool young;  // listed, and kept by the clean-up
  } cases[] = {
      {-kHour, 0, true},  // modified in the future
      {0, 0, true},         {kDay - 1, 0, true}, {kDay, 0, true},
      {kDay + 1, 0, false}, {kDay, kDay, true},  {kDay + 1, kDay, false},
      {100, 100, true},     {101, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("age " + std::to_string(c.age) + " limit " +
                 std::to_string(c.max_age));
    // Recreates r.json each round, since an earlier case's clean-up may have removed it.
    MakeFile("r.json", c.age);
    std::vector<std::string> want;
    if (c.young) want.push_back(InDir("r.json"));
    EXPECT_EQ(GetTQRSFiles(kDir, c.max_age), want);
    EXPECT_TRUE(Cleanup(kDir, c.max_age));
    EXPECT_EQ(Exists("r.json"), c.young);
    EXPECT_EQ(out_, c.young ? "" : Notice("r.json"));
  }
}

TEST_F(RequestListingTest, OneDayOldIsKeptUntilTheNextSecond) {
  MakeFile("r.json", kDay);
  EXPECT_TRUE(Cleanup());
  EXPECT_TRUE(Exists("r.json"));
  // Now kNow + 1.9 s truncates to kNow + 1, giving an age of 86401, just over the default.
  clock_->Advance(std::chrono::seconds(1));
  EXPECT_TRUE(GetTQRSFiles(kDir, 0).empty());
  EXPECT_TRUE(Cleanup());
  EXPECT_FALSE(Exists("r.json"));
}

TEST_F(RequestListingTest, OnlyNamesEndingInDotJsonCountInByteOrder) {
  const char* requests[] = {"r9.json",  "r10.json", "a.json",  "B.json",
                            "a.b.json", ".json",    "x y.json"};
  const char* others[] = {"R1.JSON", "a.json.bak", "a.json.",
                          "json",    "a.Json",     "ajson"};
  for (const char* name : requests) MakeFile(name, kHour);
  for (const char* name : others) MakeFile(name, kHour);
  // Byte order puts '.' (0x2E) before 'B' (0x42) before 'a' (0x61). "a.b.json" precedes "a.json"
  // because 'b' < 'j', and "r10" precedes "r9" because '1' < '9'. Among the other names, only the
  // text after the last dot counts, compared case-sensitively.
  EXPECT_EQ(
      GetTQRSFiles(kDir, 0),
      (std::vector<std::string>{
          InDir(".json"), InDir("B.json"), InDir("a.b.json"), InDir("a.json"),
          InDir("r10.json"), InDir("r9.json"), InDir("x y.json")}));

  for (const char* name : requests) SetAge(name, 2 * kDay);
  for (const char* name : others) SetAge(name, 2 * kDay);
  EXPECT_TRUE(Cleanup());
  EXPECT_EQ(out_, Notice(".json") + Notice("B.json") + Notice("a.b.json") +
                      Notice("a.json") + Notice("r10.json") +
                      Notice("r9.json") + Notice("x y.json"));
  for (const char* name : requests) EXPECT_FALSE(Exists(name)) << name;
  for (const char* name : others) EXPECT_TRUE(Exists(name)) << name;
}

TEST_F(RequestListingTest, LinksCountByWhatTheyPointTo) {
  MakeFile("young.dat", kHour);
  MakeFile("old.dat", 2 * kDay);
  ASSERT_EQ(symlink("young.dat", root_.Path(InDir("young.json")).c_str()), 0);
  ASSERT_EQ(symlink("old.dat", root_.Path(InDir("old.json")).c_str()), 0);
  ASSERT_EQ(symlink("missing", root_.Path(InDir("dangling.json")).c_str()), 0);
  // The links themselves look ancient; only their targets' times count.
  SetAge("young.json", 5 * kDay);
  SetAge("dangling.json", 5 * kDay);

  // young.json is listed by its one-hour-old target despite its own five-day time. dangling.json
  // fails the stat and is skipped, in both the listing and the clean-up.
  EXPECT_EQ(GetTQRSFiles(kDir, 0),
            (std::vector<std::string>{InDir("young.json")}));
  EXPECT_TRUE(Cleanup());
  EXPECT_EQ(out_, Notice("old.json"));
  EXPECT_FALSE(Exists("old.json"));  // the link goes, not what it names
  EXPECT_TRUE(Exists("old.dat"));
  EXPECT_TRUE(Exists("young.json"));
  EXPECT_TRUE(Exists("dangling.json"));
}

TEST_F(RequestListingTest, FoldersNamedLikeRequests) {
  ASSERT_TRUE(MkdirAll(InDir("empty.json"), 0755));
  ASSERT_TRUE(MkdirAll(InDir("full.json"), 0755));
  ASSERT_TRUE(WriteFile(InDir("full.json") + "/keep", "x", 0644));
  SetAge("empty.json", 2 * kDay);
  SetAge("full.json", 2 * kDay);

  EXPECT_TRUE(Cleanup());
  // Both are announced; the one that cannot go stays for the next time.
  EXPECT_EQ(out_, Notice("empty.json") + Notice("full.json"));
  EXPECT_FALSE(Exists("empty.json"));
  EXPECT_TRUE(Exists("full.json/keep"));
}

TEST_F(RequestListingTest, MissingOrNonFolderPaths) {
  MakeFile("plain.json", 2 * kDay);
  struct Case {
    std::string dir;
    bool cleanup;
  } cases[] = {
      {"/misc/disk1/norla_support/none/", false},
      {InDir("plain.json"), true},  // exists, but lists nothing
      // Written as the agent writes its folder, with a final slash.
      {InDir("plain.json") + "/", true},
      {InDir("plain.json") + "//", true},
      {InDir("plain.json") + "/sub/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    EXPECT_TRUE(GetTQRSFiles(c.dir, 0).empty());
    EXPECT_EQ(Cleanup(c.dir, 0), c.cleanup);
    EXPECT_EQ(out_, "");
  }
  // plain.json itself is left in place, though two days old, because it served only as the folder.
  EXPECT_TRUE(Exists("plain.json"));
}

}  // namespace
}  // namespace kellibrary
