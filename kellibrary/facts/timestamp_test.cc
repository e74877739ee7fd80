/*
 * Tests the stamp and the uptime against a fake clock, a scoped time zone and a temporary
 * reference directory, so the results do not depend on the real time, zone or boot. The stamp
 * cases cover dropped fractions, year and leap-day boundaries, every month name, and zone offsets
 * in both directions. The uptime cases check truncation toward zero on either side of the
 * reference mtime, a missing reference, and the real /proc/sys where it exists.
 */
#include "kellibrary/facts/timestamp.h"

#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <string>

#include "gtest/gtest.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

using ::kellibrary::testing::ScopedFakeClock;
using ::kellibrary::testing::ScopedFileRoot;
using ::kellibrary::testing::ScopedTimeZone;
using ::kellibrary::testing::TempDir;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// At(1704207845, milliseconds(900)) is 15:04:05.900 UTC on 2 January 2024.
TimePoint At(int64_t unix_seconds, milliseconds extra = milliseconds(0)) {
  return TimePoint(seconds(unix_seconds)) + extra;
}

// In POSIX TZ form the sign is inverted: XST-5:30 is five and a half hours ahead of UTC, and YST8
// is eight hours behind it.
TEST(TimeStampTest, CompactLocalTime) {
  struct Case {
    const char* tz;
    TimePoint now;
    const char* want;
  } cases[] = {
      {"UTC", At(1709802303), "2024Mar07-090503"},
      {"UTC", At(1704067199), "2023Dec31-235959"},
      // The fraction is dropped, never rounded up.
      {"UTC", At(1704207845, milliseconds(900)), "2024Jan02-150405"},
      {"UTC", At(0), "1970Jan01-000000"},
      // Local time, not UTC: the same instant in other zones.
      {"XST-5:30", At(1704067199), "2024Jan01-052959"},
      {"YST8", At(1704067199), "2023Dec31-155959"},
      {"UTC", At(1709251199), "2024Feb29-235959"},
      {"UTC", At(1696204800), "2023Oct02-000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // The zone and the clock objects live for one iteration only, so each case starts from its own
    // settings.
    ScopedTimeZone tz(c.tz);
    ScopedFakeClock clock(c.now);
    EXPECT_EQ(GetTimeStamp(), c.want);
  }
}

TEST(TimeStampTest, EveryMonthName) {
  ScopedTimeZone tz("UTC");
  // The 15th of each month of 2023 at noon.
  const int64_t mid_month[] = {1673784000, 1676462400, 1678881600, 1681560000,
                               1684152000, 1686830400, 1689422400, 1692100800,
                               1694779200, 1697371200, 1700049600, 1702641600};
  const char* want[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int m = 0; m < 12; ++m) {
    ScopedFakeClock clock(At(mid_month[m]));
    EXPECT_EQ(GetTimeStamp(), std::string("2023") + want[m] + "15-120000");
  }
}

TEST(TimeStampTest, SameSecondSameStampAndZoneChangeChangesIt) {
  ScopedTimeZone utc("UTC");
  ScopedFakeClock clock(At(1704207845, milliseconds(100)));
  const std::string first = GetTimeStamp();
  // Advancing to .999 stays within the same second, so the stamp must not change; one more
  // millisecond crosses into 150406.
  clock->Advance(milliseconds(899));
  EXPECT_EQ(GetTimeStamp(), first);
  clock->Advance(milliseconds(1));
  EXPECT_EQ(GetTimeStamp(), "2024Jan02-150406");
  {
    // Changing the zone while the clock stands still moves only the local fields: 15:04:06 UTC
    // becomes 20:34:06 at +5:30, and UTC applies again once the block ends.
    ScopedTimeZone india("XST-5:30");
    EXPECT_EQ(GetTimeStamp(), "2024Jan02-203406");
  }
  EXPECT_EQ(GetTimeStamp(), "2024Jan02-150406");
}

TEST(ReverseMapTest, InvertsWithoutChangingTheInput) {
  const std::map<int64_t, std::string> want = {
      {1, "Jan"}, {2, "Feb"}, {3, "Mar"}, {4, "Apr"},  {5, "May"},  {6, "Jun"},
      {7, "Jul"}, {8, "Aug"}, {9, "Sep"}, {10, "Oct"}, {11, "Nov"}, {12, "Dec"},
  };
  EXPECT_EQ(months.size(), 12u);
  EXPECT_EQ(reverseMap(months), want);
  EXPECT_TRUE(reverseMap({}).empty());

  // Negative and zero values invert like any other number.
  const std::map<std::string, int64_t> input = {{"a", -1}, {"b", 0}};
  const std::map<std::string, int64_t> copy = input;
  EXPECT_EQ(reverseMap(input),
            (std::map<int64_t, std::string>{{-1, "a"}, {0, "b"}}));
  EXPECT_EQ(input, copy);
}

// Fake "now" at the modification time of `path` plus `offset`.
TimePoint MtimePlus(const std::string& path, nanoseconds offset) {
  struct stat st;
  // A failed stat yields the default TimePoint, so the case then fails on its expected value.
  if (stat(path.c_str(), &st) != 0) return TimePoint();
  return TimePoint(seconds(st.st_mtim.tv_sec) +
                   nanoseconds(st.st_mtim.tv_nsec) + offset);
}

TEST(UpTimeTest, SecondsSinceReferenceTruncatedTowardZero) {
  TempDir dir;
  const std::string ref = dir.path() + "/sys";
  ASSERT_TRUE(MkdirAll(ref, 0755));
  // The offsets straddle whole seconds: +100.9 s gives 100, -100.5 s gives -100, and both ±0.999 s
  // give 0, because the age is truncated toward zero rather than floored.
  struct Case {
    nanoseconds offset;
    int64_t want;
  } cases[] = {
      {seconds(86400), 86400},       {milliseconds(100900), 100},
      {milliseconds(-100500), -100}, {milliseconds(-999), 0},
      {milliseconds(999), 0},        {seconds(0), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset.count());
    // The fake now is set relative to the directory's own mtime, so the expected age is exact no
    // matter when the directory was made.
    ScopedFakeClock clock(MtimePlus(ref, c.offset));
    EXPECT_EQ(internal::GetUpTimeOf(ref), c.want);
  }
}

TEST(UpTimeTest, MissingReferenceGivesMinusOne) {
  TempDir dir;
  ScopedFakeClock clock;
  EXPECT_EQ(internal::GetUpTimeOf(dir.path() + "/missing"), -1);
  // "/proc/sys" reached through the files seam, which has none.
  ScopedFileRoot root(dir.path());
  EXPECT_EQ(GetUpTime(), -1);
}

TEST(UpTimeTest, UsesProcSys) {
  struct stat st;
  if (stat("/proc/sys", &st) != 0) GTEST_SKIP() << "no /proc/sys here";
  // 3600.4 s after the mtime truncates to 3600.
  ScopedFakeClock clock(MtimePlus("/proc/sys", milliseconds(3600400)));
  EXPECT_EQ(GetUpTime(), 3600);
}

}  // namespace
}  // namespace kellibrary
