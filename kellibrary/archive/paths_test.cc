#include "kellibrary/archive/paths.h"

#include <limits.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

using ::kellibrary::testing::FakeRoot;

// A node's disk: /misc/disk1 behind "/harddisk:", /tmp, /etc, and links
// that lead out of the disk.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.Mkdir("/misc/disk1/norla_support");
    root_.Mkdir("/tmp");
    root_.Mkdir("/var/log");
    root_.Write("/etc/passwd", "root:x:0:0\n");
    root_.Write("/misc/disk1/norla_support/a.txt", "a");
    root_.Write("/tmp/t.txt", "t");
    root_.Write("/var/log/v.log", "v");
    Link("/misc/disk1", "/harddisk:");
    Link("../../etc", "/misc/disk1/etc_link");
    Link("/etc", "/tmp/abs_etc_link");
    Link("/etc/passwd", "/misc/disk1/passwd_link");
    Link("/tmp", "/misc/disk1/tmp_link");
    Link("norla_support", "/misc/disk1/support_link");
  }
  void Link(const std::string& target, const std::string& at) {
    ASSERT_EQ(symlink(target.c_str(), root_.Path(at).c_str()), 0) << at;
  }
  FakeRoot root_;
};

TEST_F(PathsTest, LogFolderVerdicts) {
  struct Case {
    std::string dir;
    bool allowed;
    std::string folder;
  } cases[] = {
      {"/misc/disk1/norla_support/", true, "/misc/disk1/norla_support"},
      {"/misc/disk1//norla_support", true, "/misc/disk1/norla_support"},
      {"/misc/disk1/new/deeper", true, "/misc/disk1/new/deeper"},
      {"harddisk:/logs", true, "/misc/disk1/logs"},
      {"/harddisk:/logs", true, "/misc/disk1/logs"},
      {"harddisk:", true, "/misc/disk1"},
      {"harddisk:/../../etc", false, ""},
      {"/misc/disk1/../../etc", false, ""},
      {"/misc/disk1/norla_support/../../../etc/", false, ""},
      {" /misc/disk1/x", false, ""},  // a leading blank: "/ /misc/..."
      {"/misc/disk10/x", false, ""},  // a sibling, not below
      {"/tmp/x", false, ""},
      {"/misc/disk1/etc_link", false, ""},      // linked folder
      {"/misc/disk1/etc_link/sub", false, ""},  // below a linked folder
      {std::string("/misc/disk1/a\0/../../../etc", 27), false, ""},
  };
  for (const Case& c : cases) {
    std::string folder = "stale";
    EXPECT_EQ(LogFolderAllowed(c.dir, &folder), c.allowed) << c.dir;
    EXPECT_EQ(folder, c.folder) << c.dir;
  }
}

// What the archive step refuses must fail here too: the pipeline keeps a
// folder that passes as the current one for later requests.
TEST_F(PathsTest, LogFolderAcceptedAsTheArchiveStepDoes) {
  struct Case {
    std::string dir;
    bool accepted;
  } cases[] = {
      {"/misc/disk1/a", true},
      {"harddisk:/logs", true},
      {"/harddisk:/logs", true},
      {"//misc/disk1/a", true},
      {"/misc/disk1", false},   // allowed as a folder, not in the form
      {"misc/disk1/a", false},  // relative
      {"harddisk:/../../etc", false},
      {"/misc/disk1/../../etc", false},
      {"/misc/disk1/etc_link", false},
      {"/tmp/x", false},
      {"  ", false},
      // A current log folder with a line feed would fail every later
      // request's archive: the member list cannot carry it.
      {"/misc/disk1/a\nb", false},
      {"/misc/disk1/a\rb", false},
      {"harddisk:/a\tb", false},
      {"/misc/disk1/a\x7f", false},
      {"/misc/disk1/caf\xc3\xa9", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogFolderAccepted(c.dir), c.accepted) << c.dir;
  }
}

// A request's folder text has no bound: a name the system could never use
// is refused at once, however many parts it has, and a long text that
// cleans to a short name is judged by that name.
TEST_F(PathsTest, LongLogFolderTexts) {
  std::string many_parts = "/misc/disk1/";
  for (int i = 0; i < 500000; ++i) many_parts += "a/";
  std::string climbs = "/misc/disk1/";
  for (int i = 0; i < 100000; ++i) climbs += "a/../";
  const std::string kBase = "/misc/disk1/";
  // Parts of 200 bytes: a name just under the limit and one at it.
  std::string under = kBase;
  while (under.size() + 201 < PATH_MAX) under += std::string(200, 'b') + "/";
  under += std::string(PATH_MAX - 1 - under.size(), 'c');
  const std::string at = under + "d";
  ASSERT_EQ(under.size(), PATH_MAX - 1u);

  struct Case {
    std::string name;
    std::string dir;
    bool allowed;
    std::string folder;
  } cases[] = {
      {"a million bytes of parts", many_parts + "x", false, ""},
      {"long, cleaned to a short name", climbs + "logs", true,
       "/misc/disk1/logs"},
      {"one byte under the limit", under, true, under},
      {"at the limit", at, false, ""},
      {"under the limit written, at it with harddisk: resolved",
       "harddisk:" + at.substr(11), false, ""},
  };
  for (const Case& c : cases) {
    std::string folder = "stale";
    EXPECT_EQ(LogFolderAllowed(c.dir, &folder), c.allowed) << c.name;
    // Not printed: the texts run to a million bytes.
    EXPECT_TRUE(folder == c.folder)
        << c.name << ": a folder of " << folder.size() << " bytes";
  }
}

TEST_F(PathsTest, RemovableVerdicts) {
  struct Case {
    std::string entry;
    bool removable;
    std::string real;
  } cases[] = {
      {"/misc/disk1/norla_support/a.txt", true,
       "/misc/disk1/norla_support/a.txt"},
      {"harddisk:/norla_support/a.txt", true,
       "/misc/disk1/norla_support/a.txt"},
      {"/harddisk:/norla_support/a.txt", true,
       "/misc/disk1/norla_support/a.txt"},
      {"/tmp/t.txt", true, "/tmp/t.txt"},
      {"/misc/disk1//norla_support/./a.txt", true,
       "/misc/disk1/norla_support/a.txt"},
      // The link itself goes, not what it points at.
      {"/misc/disk1/passwd_link", true, "/misc/disk1/passwd_link"},
      {"/misc/disk1/missing.txt", false, ""},
      {"/var/log/v.log", false, ""},
      {"/tmp/../etc/passwd", false, ""},
      {"/misc/disk1/../../etc/passwd", false, ""},
      {"harddisk:/../../etc/passwd", false, ""},
      {"/harddisk:/../../etc/passwd", false, ""},  // a show tech target
      {"/../../etc/passwd", false, ""},
      {"/misc/disk1/etc_link/passwd", false, ""},
      {"/tmp/abs_etc_link/passwd", false, ""},
      // Inside the own folders, but not where the text points: kept.
      {"/misc/disk1/norla_support/../norla_support/a.txt", false, ""},
      {"harddisk:/x/../norla_support/a.txt", false, ""},
      {"/tmp/../tmp/t.txt", false, ""},
      {"/misc/disk1/tmp_link/t.txt", false, ""},
      {"/misc/disk1/support_link/a.txt", false, ""},
      {" /tmp/t.txt", false, ""},  // taken from "/": "/ /tmp/t.txt"
      {"/misc/disk1", false, ""},
      {"/misc/disk1/", false, ""},
      {"/tmp/", false, ""},
      {"harddisk:", false, ""},
      {std::string("/tmp/t.txt\0/../../etc/passwd", 28), false, ""},
      {std::string("/tmp/t.txt\0", 11), false, ""},
  };
  for (const Case& c : cases) {
    std::string real = "stale";
    EXPECT_EQ(RemovablePath(c.entry, &real), c.removable) << c.entry;
    EXPECT_EQ(real, c.real) << c.entry;
  }
}

TEST_F(PathsTest, UnreadableHarddiskLinkLeavesTheFormAsWritten) {
  root_.Remove("/harddisk:");
  EXPECT_EQ(ResolveHarddisk("harddisk:/x"), "harddisk:/x");
  EXPECT_FALSE(LogFolderAllowed("harddisk:/logs"));
  EXPECT_FALSE(RemovablePath("harddisk:/norla_support/a.txt"));
  EXPECT_TRUE(LogFolderAllowed("/misc/disk1/logs"));
}

TEST_F(PathsTest, HarddiskLinkToRootGivesNoOwnFolder) {
  root_.Remove("/harddisk:");
  Link("/", "/harddisk:");
  EXPECT_FALSE(RemovablePath("harddisk:/etc/passwd"));
  EXPECT_FALSE(LogFolderAllowed("harddisk:/etc"));
}

TEST(AbsoluteFromRootTest, Forms) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a/../b", "/b"}, {" /x", "/ /x"}, {"/a//b/", "/a/b"},
      {"", "/"},        {"../..", "/"},  {"harddisk:/x", "/harddisk:/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(AbsoluteFromRoot(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kellibrary
