// Wall-clock time and waiting, through one seam that tests replace so that
// a minute of waiting passes at once; and the fixed-English time layouts.
//
//   FormatLogTime(t)   -> "Tue Jan 02 15:04:05 2024"   (local time)
//   StderrPrefix(t)    -> "2024/01/02 15:04:05 "       (local time)
#ifndef KELLIBRARY_FACTS_CLOCK_H_
#define KELLIBRARY_FACTS_CLOCK_H_

#include <chrono>
#include <string>

namespace kellibrary {

using TimePoint = std::chrono::system_clock::time_point;
// A reading of a clock that never jumps: for limits and elapsed times, so
// that a step of the wall clock neither ends a wait at once nor stretches
// it for hours. Only differences of two readings mean anything.
using MonoTime = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  virtual void SleepFor(std::chrono::nanoseconds duration) = 0;
  // Fakes override this so that it moves with their sleeps.
  virtual MonoTime MonotonicNow() { return std::chrono::steady_clock::now(); }
};

Clock* RealClock();

// Installs `clock` for every later Now and SleepFor; nullptr restores the
// real one. Only tests call this.
void SetClockForTest(Clock* clock);

TimePoint Now();
MonoTime MonotonicNow();
void SleepFor(std::chrono::nanoseconds duration);

// Local time in the layout "Mon Jan 02 15:04:05 2006", English names
// whatever the locale.
std::string FormatLogTime(TimePoint t);

// The prefix of standard-error lines: "2006/01/02 15:04:05 " in local time.
std::string StderrPrefix(TimePoint t);

}  // namespace kellibrary

#endif  // KELLIBRARY_FACTS_CLOCK_H_
