/*
 * Tests the folder watch in two layers. DecodeEvent and ParseEvents run on hand-built events with
 * a stubbed existence check. A real inotify watch on a temp folder then covers re-adding the
 * watch, the error line of a failed re-add, and the watch thread's wake-ups.
 */
#include "agent/watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kellibrary/facts/files.h"
#include "kellibrary/testing/testing.h"

namespace agent {
namespace {

constexpr char kFolder[] = "/misc/disk1/norla_support/tqrs/";
using Lines = std::vector<std::string>;

// Each case runs twice, quiet and with debug. Both runs must agree on the wake-up, and only the
// debug run may give lines.
TEST(DecodeEventTest, Table) {
  struct Case {
    const char* name;
    uint32_t mask;
    std::string file;
    bool exists;
    bool wake;
    Lines debug_lines;
  };
  // The Go-quoted form of the full path, quotes included, as it appears in the event-type line.
  const std::string kPath = "\"/misc/disk1/norla_support/tqrs/a.json\"";
  const Case cases[] = {
      {"create",
       IN_CREATE,
       "a.json",
       true,
       true,
       {"Inotify event type:  " + kPath + ": CREATE"}},
      {"moved in counts as create",
       IN_MOVED_TO,
       "a.json",
       false,
       true,
       {"Inotify event type:  " + kPath + ": CREATE"}},
      {"modify adds the modified line",
       IN_MODIFY,
       "a.json",
       true,
       true,
       {"Inotify event type:  " + kPath + ": WRITE",
        "Inotify file modified:  /misc/disk1/norla_support/tqrs/a.json"}},
      {"delete of a gone file still counts",
       IN_DELETE,
       "a.json",
       false,
       true,
       {"Inotify event type:  " + kPath + ": REMOVE"}},
      {"moved out",
       IN_MOVED_FROM,
       "a.json",
       false,
       true,
       {"Inotify event type:  " + kPath + ": RENAME"}},
      {"attributes",
       IN_ATTRIB,
       "a.json",
       true,
       true,
       {"Inotify event type:  " + kPath + ": CHMOD"}},
      {"kinds in their order",
       IN_ATTRIB | IN_MODIFY | IN_CREATE,
       "a.json",
       true,
       true,
       {"Inotify event type:  " + kPath + ": CREATE|WRITE|CHMOD",
        "Inotify file modified:  /misc/disk1/norla_support/tqrs/a.json"}},
      {"folder deleted: folder path without final slash",
       IN_DELETE_SELF,
       "",
       false,
       true,
       {"Inotify event type:  \"/misc/disk1/norla_support/tqrs\": REMOVE"}},
      {"folder moved",
       IN_MOVE_SELF,
       "",
       false,
       true,
       {"Inotify event type:  \"/misc/disk1/norla_support/tqrs\": RENAME"}},
      {"create of a file already gone gives nothing",
       IN_CREATE,
       "a.json",
       false,
       false,
       {}},
      {"modify of a file already gone gives nothing",
       IN_MODIFY,
       "a.json",
       false,
       false,
       {}},
      {"a name with a quote and a line feed is escaped",
       IN_CREATE,
       "x\"\n.json",
       true,
       true,
       {"Inotify event type:  \"/misc/disk1/norla_support/tqrs/x\\\"\\n.json\""
        ": CREATE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string asked;
    // The stub records the last path it was asked about, so a dropped event can be checked against
    // the folder joined with the file name.
    auto exists = [&](const std::string& p) {
      asked = p;
      return c.exists;
    };
    const DecodedEvent quiet =
        DecodeEvent(kFolder, {1, c.mask, c.file}, false, exists);
    EXPECT_EQ(quiet.wake, c.wake);
    EXPECT_EQ(quiet.lines, Lines{});
    EXPECT_FALSE(quiet.watch_removed);
    const DecodedEvent loud =
        DecodeEvent(kFolder, {1, c.mask, c.file}, true, exists);
    EXPECT_EQ(loud.wake, c.wake);
    EXPECT_EQ(loud.lines, c.debug_lines);
    // Only for dropped events, because they are the ones decided by the existence check. The
    // expected path shows that kFolder's final slash is not doubled.
    if (!c.wake) {
      EXPECT_EQ(asked, "/misc/disk1/norla_support/tqrs/" + c.file);
    }
  }
}

// IN_IGNORED only flags the removed watch: no wake-up and no line, even with debug.
TEST(DecodeEventTest, WatchRemovedGivesNoWakeUp) {
  auto never = [](const std::string&) { return false; };
  const DecodedEvent d = DecodeEvent(kFolder, {1, IN_IGNORED, ""}, true, never);
  EXPECT_FALSE(d.wake);
  EXPECT_TRUE(d.watch_removed);
  EXPECT_EQ(d.lines, Lines{});
}

// An overflow wakes and logs its line with debug off as well, since events were lost.
TEST(DecodeEventTest, OverflowIsLoggedWhateverTheSwitchAndWakes) {
  auto never = [](const std::string&) { return false; };
  for (bool debug : {false, true}) {
    const DecodedEvent d =
        DecodeEvent(kFolder, {-1, IN_Q_OVERFLOW, ""}, debug, never);
    EXPECT_TRUE(d.wake);
    EXPECT_EQ(d.lines, Lines{"Inotify error:  queue or buffer overflow"});
  }
}

// Packs events the way the kernel does: header, then the name padded with
// NULs.
std::string Pack(int wd, uint32_t mask, const std::string& name, size_t pad) {
  // len counts the name plus its padding NULs: "a.json" with a pad of 2 gives len 8. An empty name
  // gives len 0 and no bytes after the header.
  struct inotify_event h {};
  h.wd = wd;
  h.mask = mask;
  h.len = name.empty() ? 0 : name.size() + pad;
  std::string out(reinterpret_cast<const char*>(&h), sizeof h);
  if (!name.empty()) out += name + std::string(pad, '\0');
  return out;
}

// The middle event has no name, so the third event starts right after its header. Cutting one byte
// leaves the last name short of its len, which drops that event and keeps the first two.
TEST(ParseEventsTest, NamesAndPaddingAndTruncatedTail) {
  const std::string buf = Pack(3, IN_CREATE, "a.json", 2) +
                          Pack(3, IN_DELETE_SELF, "", 0) +
                          Pack(4, IN_MODIFY, "bb.json", 9);
  const std::vector<WatchEvent> events = ParseEvents(buf.data(), buf.size());
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "a.json");
  EXPECT_EQ(events[0].wd, 3);
  EXPECT_EQ(events[1].name, "");
  EXPECT_EQ(events[1].mask, uint32_t{IN_DELETE_SELF});
  EXPECT_EQ(events[2].name, "bb.json");
  // A read cut inside an event never reads past the buffer.
  EXPECT_EQ(ParseEvents(buf.data(), buf.size() - 1).size(), 2u);
}

// A real watch on a temp folder.
class FolderWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder path ends in a slash, as the request folder does.
    watch_.folder = dir_.path() + "/tqrs/";
    ASSERT_TRUE(kellibrary::MkdirAll(watch_.folder, 0777));
    watch_.fd = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch_.fd, 0);
    std::string err;
    ASSERT_TRUE(AddFolderWatch(&watch_, &err)) << err;
  }
  // Closing the inotify descriptor also ends its watch.
  void TearDown() override { close(watch_.fd); }

  kellibrary::testing::TempDir dir_;
  FolderWatch watch_;
};

TEST_F(FolderWatchTest, RecreatedFolderGetsANewWatch) {
  // The folder is moved away and a new one made at the same path. The first refresh sees a new
  // inode and re-adds the watch; the second finds nothing changed.
  EXPECT_EQ(RefreshFolderWatch(&watch_), WatchCheck::kUnchanged);
  // Moved away, not removed: the old folder keeps its inode, so the new
  // one cannot reuse it (a removed folder's inode may come back at once).
  ASSERT_EQ(rename(watch_.folder.c_str(), (dir_.path() + "/old").c_str()), 0);
  ASSERT_TRUE(kellibrary::MkdirAll(watch_.folder, 0777));
  EXPECT_EQ(RefreshFolderWatch(&watch_), WatchCheck::kReAdded);
  EXPECT_EQ(RefreshFolderWatch(&watch_), WatchCheck::kUnchanged);
}

TEST_F(FolderWatchTest, LostWatchIsReAdded) {
  // Set by hand, as the watch thread does when the kernel drops the watch.
  watch_.lost = true;
  EXPECT_EQ(RefreshFolderWatch(&watch_), WatchCheck::kReAdded);
  EXPECT_FALSE(watch_.lost.load());
}

TEST_F(FolderWatchTest, FailedReAddWritesTheStartUpLine) {
  // With the folder gone, inotify_add_watch fails. The line must carry the folder as given and the
  // system's error text.
  ASSERT_EQ(rmdir(watch_.folder.c_str()), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RefreshFolderWatch(&watch_), WatchCheck::kFailed);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Watch creation for '" + watch_.folder +
                     "' failed: no such file or directory\n"),
            std::string::npos)
      << err;
}

TEST_F(FolderWatchTest, WatchThreadHandsOneWakeUpPerEvent) {
  // The thread never returns: it and what it uses live to the process end.
  auto* watch = new FolderWatch;
  watch->folder = watch_.folder;
  watch->fd = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch->fd, 0);
  std::string err;
  ASSERT_TRUE(AddFolderWatch(watch, &err)) << err;
  auto* handover = new Handover;
  // Detached, because monitorFSRoutine never returns and a joined thread would block the test.
  std::thread(monitorFSRoutine, watch, handover).detach();

  const std::string file = watch_.folder + "a.json";
  ASSERT_TRUE(kellibrary::WriteFile(file, "{}", 0644));  // CREATE, WRITE
  // Each Take blocks until a Give, so a missing wake-up hangs the test, while an extra one is left
  // unchecked.
  handover->Take();
  handover->Take();
  ASSERT_TRUE(kellibrary::RemovePath(file));  // REMOVE
  handover->Take();
  ASSERT_EQ(rmdir(watch_.folder.c_str()), 0);  // REMOVE of the folder
  handover->Take();
  // The kernel then drops the watch; the thread flags it for the main
  // thread, which re-adds it once the folder is back.
  for (int i = 0; i < 1000 && !watch->lost.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(watch->lost.load());
}

}  // namespace
}  // namespace agent
