/*
 * Routes the process-wide clock calls Now, MonotonicNow and SleepFor to a test clock when one is
 * installed, and otherwise to a static SystemClock. The test pointer is atomic, stored with
 * release and loaded with acquire, so a thread that sees an installed clock also sees it fully
 * built. FormatLogTime and StderrPrefix both convert through LocalTime and print with snprintf,
 * using fixed English name tables.
 */
#include "kellibrary/facts/clock.h"

#include <errno.h>
#include <time.h>

#include <atomic>
#include <cstdio>

namespace kellibrary {
namespace {

class SystemClock : public Clock {
 public:
  TimePoint Now() override { return std::chrono::system_clock::now(); }

  void SleepFor(std::chrono::nanoseconds duration) override {
    // Zero and negative waits return at once, which keeps both timespec fields non-negative for
    // nanosleep.
    if (duration <= std::chrono::nanoseconds::zero()) return;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(duration);
    struct timespec req;
    req.tv_sec = static_cast<time_t>(secs.count());
    // The remainder after whole seconds goes into tv_nsec: 1.5 s gives tv_sec 1 and tv_nsec
    // 500000000.
    req.tv_nsec = static_cast<long>((duration - secs).count());
    struct timespec rem;
    // A signal handler must not cut a wait short.
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
  }
};

SystemClock real_clock;
std::atomic<Clock*> test_clock{nullptr};

Clock* Current() {
  Clock* c = test_clock.load(std::memory_order_acquire);
  return c != nullptr ? c : &real_clock;
}

// Fixed English names: strftime's %a and %b follow the locale.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed",
                                     "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Broken-down local time of `t`, to the whole second (floored, so a time
// just before the epoch falls in the second before it).
struct tm LocalTime(TimePoint t) {
  time_t secs = static_cast<time_t>(
      std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
  struct tm parts = {};
  // If the conversion fails, the fields fall back to 1 January 1970, a Thursday (tm_wday 4), so
  // the formatters still print a date.
  if (localtime_r(&secs, &parts) == nullptr) {
    parts = {};
    parts.tm_mday = 1;
    parts.tm_year = 70;
    parts.tm_wday = 4;
  }
  return parts;
}

}  // namespace

Clock* RealClock() { return &real_clock; }

void SetClockForTest(Clock* clock) {
  test_clock.store(clock, std::memory_order_release);
}

TimePoint Now() { return Current()->Now(); }

MonoTime MonotonicNow() { return Current()->MonotonicNow(); }

void SleepFor(std::chrono::nanoseconds duration) {
  Current()->SleepFor(duration);
}

// "Tue Jan 02 15:04:05 2024"
std::string FormatLogTime(TimePoint t) {
  struct tm p = LocalTime(t);
  char buf[64];
  // The double modulo keeps both table indexes in range even for a negative or oversized field.
  snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %04d",
           kWeekdays[(p.tm_wday % 7 + 7) % 7],
           kMonths[(p.tm_mon % 12 + 12) % 12], p.tm_mday, p.tm_hour, p.tm_min,
           p.tm_sec, p.tm_year + 1900);
  return buf;
}

// "2024/01/02 15:04:05 "
std::string StderrPrefix(TimePoint t) {
  struct tm p = LocalTime(t);
  char buf[64];
  snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", p.tm_year + 1900,
           p.tm_mon + 1, p.tm_mday, p.tm_hour, p.tm_min, p.tm_sec);
  return buf;
}

}  // namespace kellibrary
