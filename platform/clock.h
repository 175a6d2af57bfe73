// The one source of the current time. Every reading of "now" or "today"
// goes through CurrentClock(), so tests choose the date with a simulated
// clock instead of reading the wall clock.
//
// Any thread may read the current clock. Replacing it (SetClockForTesting,
// ScopedClockForTesting) is for tests, while no other thread reads it.
#pragma once

#include <chrono>
#include <ctime>
#include <mutex>

#include "platform/wintypes.h"

// A broken-down date and time. wMonth counts from 1, wDayOfWeek from 0 for
// Sunday.
struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

// The current local time and UTC time, from the current clock. Null is
// ignored.
void GetLocalTime(SYSTEMTIME* time);
void GetSystemTime(SYSTEMTIME* time);

namespace platform {

using TimePoint = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  // The current moment (UTC based).
  virtual TimePoint Now() const = 0;
  // The current local date and time.
  virtual SYSTEMTIME LocalTime() const = 0;
  // The current UTC date and time.
  SYSTEMTIME UtcTime() const;
};

// The system's clock and time zone.
class RealClock final : public Clock {
 public:
  TimePoint Now() const override;
  SYSTEMTIME LocalTime() const override;
};

// A clock that stands still until told to move, in a time zone with a fixed
// offset from UTC (local = UTC + utcOffset). Thread-safe.
class SimulatedClock final : public Clock {
 public:
  // Starts at the given local date and time; wDayOfWeek is ignored and
  // fields out of range carry over (month 13 is January of the next year).
  explicit SimulatedClock(const SYSTEMTIME& local,
                          std::chrono::minutes utcOffset = std::chrono::minutes(0));
  TimePoint Now() const override;
  SYSTEMTIME LocalTime() const override;

  void SetLocalTime(const SYSTEMTIME& local);
  void AdvanceTime(std::chrono::milliseconds delta);

 private:
  const std::chrono::minutes utcOffset_;
  mutable std::mutex mutex_;
  TimePoint now_;  // guarded by mutex_
};

// The clock every reading goes through; a RealClock unless a test set one.
const Clock& CurrentClock();
// Makes clock (not owned; null restores the real clock) the current clock
// and returns the previous one.
const Clock* SetClockForTesting(const Clock* clock);

// Sets a clock for its own lifetime and puts the previous one back.
class ScopedClockForTesting {
 public:
  explicit ScopedClockForTesting(const Clock* clock) : previous_(SetClockForTesting(clock)) {}
  ~ScopedClockForTesting() { SetClockForTesting(previous_); }
  ScopedClockForTesting(const ScopedClockForTesting&) = delete;
  ScopedClockForTesting& operator=(const ScopedClockForTesting&) = delete;

 private:
  const Clock* previous_;
};

// The broken-down UTC form of a moment, and back.
SYSTEMTIME ToSystemTime(TimePoint moment);
TimePoint FromSystemTime(const SYSTEMTIME& time);

// Seconds since the epoch from the current clock, like time(nullptr).
std::time_t CurrentTimeT();

}  // namespace platform
