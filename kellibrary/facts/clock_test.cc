/*
 * Tests the clock seam and the two time layouts. The layout cases set a time zone per case through
 * ScopedTimeZone. Once per test, ScopedLocale sets a non-C locale when the system has one, so that
 * names that followed the locale would show up as wrong names. The seam tests install
 * ScopedFakeClock, ScopedFastClock or ScopedCallbackClock and check that Now, MonotonicNow and
 * SleepFor reach the installed clock while it is in scope, and the real clock after it is gone.
 */
#include "kellibrary/facts/clock.h"

#include <clocale>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

using ::kellibrary::testing::FakeClock;
using ::kellibrary::testing::ScopedFakeClock;
using ::kellibrary::testing::ScopedTimeZone;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The offset may be negative, to land just before a whole second.
TimePoint At(int64_t unix_seconds, milliseconds extra = milliseconds(0)) {
  return TimePoint(seconds(unix_seconds)) + extra;
}

// Sets a non-C locale while in scope when the system has one.
class ScopedLocale {
 public:
  // Tries the names in order and keeps the first one the system accepts. If none is accepted, the
  // locale is left as it was and name() stays empty.
  ScopedLocale() {
    const char* old = setlocale(LC_ALL, nullptr);
    // A later setlocale call may overwrite the returned string, so it is copied before the names
    // are tried.
    old_ = old != nullptr ? old : "C";
    for (const char* name :
         {"de_DE.UTF-8", "fr_FR.UTF-8", "ja_JP.UTF-8", "C.UTF-8", "C.utf8"}) {
      if (setlocale(LC_ALL, name) != nullptr) {
        name_ = name;
        return;
      }
    }
  }
  ~ScopedLocale() { setlocale(LC_ALL, old_.c_str()); }
  const std::string& name() const { return name_; }

 private:
  std::string old_;
  std::string name_;
};

TEST(TimeLayoutTest, LocalTimeWithEnglishNames) {
  struct Case {
    const char* tz;
    TimePoint t;
    const char* log_time;
    const char* prefix;
  } cases[] = {
      {"UTC", At(1704207845, milliseconds(900)), "Tue Jan 02 15:04:05 2024",
       "2024/01/02 15:04:05 "},
      // Half-hour zone given as a POSIX rule: no tzdata needed.
      {"XST-5:30", At(1704207845), "Tue Jan 02 20:34:05 2024",
       "2024/01/02 20:34:05 "},
      // West of UTC the local date is the day before.
      {"YST8", At(1704153600), "Mon Jan 01 16:00:00 2024",
       "2024/01/01 16:00:00 "},
      {"UTC", At(0), "Thu Jan 01 00:00:00 1970", "1970/01/01 00:00:00 "},
      // Just before the epoch: the second before, not the one after.
      {"UTC", At(0, milliseconds(-1)), "Wed Dec 31 23:59:59 1969",
       "1969/12/31 23:59:59 "},
      {"UTC", At(1709802303), "Thu Mar 07 09:05:03 2024",
       "2024/03/07 09:05:03 "},
      {"UTC", At(1709251199), "Thu Feb 29 23:59:59 2024",
       "2024/02/29 23:59:59 "},
      {"UTC", At(1704067199), "Sun Dec 31 23:59:59 2023",
       "2023/12/31 23:59:59 "},
      {"UTC", At(1718438400), "Sat Jun 15 08:00:00 2024",
       "2024/06/15 08:00:00 "},
      {"UTC", At(1696204800), "Mon Oct 02 00:00:00 2023",
       "2023/10/02 00:00:00 "},
  };
  ScopedLocale locale;
  SCOPED_TRACE("locale " + locale.name());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log_time);
    // The zone object lives for one iteration, so each case runs under its own zone only.
    ScopedTimeZone tz(c.tz);
    EXPECT_EQ(FormatLogTime(c.t), c.log_time);
    EXPECT_EQ(StderrPrefix(c.t), c.prefix);
  }
}

TEST(TimeLayoutTest, EveryWeekdayAndMonthName) {
  ScopedTimeZone tz("UTC");
  const char* weekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  // 2024-01-01 was a Monday.
  for (int d = 0; d < 7; ++d) {
    // Days step by 86400 seconds from midnight UTC on 2024-01-01, so each weekday name is checked
    // once.
    std::string s = FormatLogTime(At(1704067200 + d * 86400));
    EXPECT_EQ(s.substr(0, 3), weekdays[d]) << s;
  }
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The 15th of each month of 2023 at noon: 2023-01-15 12:00 UTC onwards.
  const int64_t month_starts[] = {
      1673784000, 1676462400, 1678881600, 1681560000, 1684152000, 1686830400,
      1689422400, 1692100800, 1694779200, 1697371200, 1700049600, 1702641600};
  for (int m = 0; m < 12; ++m) {
    std::string s = FormatLogTime(At(month_starts[m]));
    // Characters 4 to 9 hold the month name, a space and the day, e.g. "Jan 15".
    EXPECT_EQ(s.substr(4, 6), std::string(months[m]) + " 15") << s;
  }
}

TEST(ClockSeamTest, FakeClockReplacesNowAndSleep) {
  TimePoint real_before = Now();
  {
    ScopedFakeClock fake(At(1704207845));
    EXPECT_EQ(Now(), At(1704207845));
    // The fake's time moves by each sleep without waiting: 60 s plus 1.5 s puts it 61.5 s past the
    // start.
    SleepFor(seconds(60));
    SleepFor(milliseconds(1500));
    EXPECT_EQ(Now(), At(1704207845 + 61, milliseconds(500)));
    fake->Advance(seconds(10));
    EXPECT_EQ(Now(), At(1704207916, milliseconds(500)));
    // Only sleeps are recorded, in order; the Advance call does not appear.
    EXPECT_EQ(fake->Sleeps(), (std::vector<std::chrono::nanoseconds>{
                                  seconds(60), milliseconds(1500)}));
  }
  // Restored: the real clock again.
  EXPECT_GE(Now(), real_before);
  // A real reading well under the fake's 71.5 s of movement shows that the real clock is back.
  EXPECT_LT(Now() - real_before, seconds(60));
}

TEST(ClockSeamTest, RealSleepWaitsAtLeastTheDuration) {
  auto start = std::chrono::steady_clock::now();
  RealClock()->SleepFor(milliseconds(20));
  RealClock()->SleepFor(milliseconds(-5));  // returns at once
  // Measured on steady_clock directly, so that the check does not depend on the seam under test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(20));
}

// Limits are measured on the monotonic reading: a fake's wall-clock step
// (Set) must not move it, while sleeps and advances move both readings.
TEST(ClockSeamTest, MonotonicReadingIgnoresWallClockSteps) {
  ScopedFakeClock clock;
  const MonoTime m0 = MonotonicNow();
  const TimePoint t0 = Now();
  clock->Set(t0 + std::chrono::hours(5));
  EXPECT_EQ(MonotonicNow(), m0);
  clock->Set(t0 - std::chrono::hours(5));
  EXPECT_EQ(MonotonicNow(), m0);
  SleepFor(seconds(5));
  clock->Advance(seconds(2));
  clock->Advance(seconds(-30));  // a step back of the wall clock only
  // The monotonic reading keeps only the forward movement: 5 s slept plus 2 s advanced.
  EXPECT_EQ(MonotonicNow() - m0, seconds(7));
  // The wall reading takes every step: the last Set, then +7 s, then -30 s.
  EXPECT_EQ(Now(), t0 - std::chrono::hours(5) + seconds(7) - seconds(30));
}

TEST(ClockSeamTest, FastClockRunsAThousandTimesFast) {
  ::kellibrary::testing::ScopedFastClock fast;
  const auto real0 = std::chrono::steady_clock::now();
  const MonoTime m0 = MonotonicNow();
  const TimePoint t0 = Now();
  SleepFor(seconds(5));
  const auto real = std::chrono::steady_clock::now() - real0;
  // A 5 s sleep must move both readings by at least 5 s while taking between 5 ms and 1 s of real
  // time.
  EXPECT_GE(MonotonicNow() - m0, seconds(5));
  EXPECT_GE(Now() - t0, seconds(5));
  EXPECT_GE(real, milliseconds(5));
  EXPECT_LT(real, seconds(1));
}

TEST(ClockSeamTest, CallbackClockCallsBackAfterEachSleep) {
  std::vector<std::pair<int, int64_t>> calls;
  ::kellibrary::testing::ScopedCallbackClock clock(
      [&](int n, std::chrono::nanoseconds d) {
        // The callback receives the running count of sleeps, starting at 1, and the duration asked
        // for.
        calls.push_back({n, std::chrono::duration_cast<seconds>(d).count()});
      });
  const TimePoint t0 = Now();
  SleepFor(seconds(60));
  SleepFor(seconds(5));
  EXPECT_EQ(calls, (std::vector<std::pair<int, int64_t>>{{1, 60}, {2, 5}}));
  // The sleeps still move the wall reading: 60 s plus 5 s.
  EXPECT_EQ(Now() - t0, seconds(65));
}

}  // namespace
}  // namespace kellibrary
