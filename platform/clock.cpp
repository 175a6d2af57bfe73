/*
 * Converts between system_clock moments and broken-down SYSTEMTIME values, and sends every reading
 * of "now" through one atomic clock pointer that tests can swap. CurrentClock falls back to a
 * lazily built RealClock while the pointer is null. RealClock takes local time from the C
 * library's time zone. SimulatedClock keeps a UTC moment under its mutex and gets local time by
 * adding its fixed offset.
 */
#include "platform/clock.h"

#include <atomic>

namespace platform {
namespace {

using std::chrono::days;
using std::chrono::milliseconds;

const RealClock& TheRealClock() {
  static const RealClock clock;
  return clock;
}

std::atomic<const Clock*> currentClock{nullptr};

}  // namespace

SYSTEMTIME ToSystemTime(TimePoint moment) {
  // Flooring rather than truncating keeps moments before the epoch on the right day, and it makes
  // ms - day non-negative, so hh_mm_ss reads a plain time of day.
  const auto ms = std::chrono::floor<milliseconds>(moment);
  const auto day = std::chrono::floor<days>(ms);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss<milliseconds> clockTime{ms - day};
  SYSTEMTIME result{};
  result.wYear = static_cast<WORD>(static_cast<int>(date.year()));
  result.wMonth = static_cast<WORD>(static_cast<unsigned>(date.month()));
  result.wDay = static_cast<WORD>(static_cast<unsigned>(date.day()));
  // c_encoding numbers Sunday 0 through Saturday 6, which is the wDayOfWeek rule.
  result.wDayOfWeek = static_cast<WORD>(std::chrono::weekday{day}.c_encoding());
  result.wHour = static_cast<WORD>(clockTime.hours().count());
  result.wMinute = static_cast<WORD>(clockTime.minutes().count());
  result.wSecond = static_cast<WORD>(clockTime.seconds().count());
  result.wMilliseconds = static_cast<WORD>(clockTime.subseconds().count());
  return result;
}

TimePoint FromSystemTime(const SYSTEMTIME& time) {
  // Counting months from year/January lets out-of-range fields carry over.
  const auto firstOfMonth =
      std::chrono::year_month_day{std::chrono::year{time.wYear} / std::chrono::January / 1} +
      std::chrono::months{time.wMonth - 1};
  // Example: year 2024, month 13, day 1 gives January 2024 plus 12 months, which is 2025-01-01. A
  // day past the month's end likewise rolls forward through sys_days.
  const std::chrono::sys_days day = std::chrono::sys_days{firstOfMonth} + days{time.wDay - 1};
  return TimePoint{day} + std::chrono::hours{time.wHour} + std::chrono::minutes{time.wMinute} +
         std::chrono::seconds{time.wSecond} + milliseconds{time.wMilliseconds};
}

SYSTEMTIME Clock::UtcTime() const { return ToSystemTime(Now()); }

TimePoint RealClock::Now() const { return std::chrono::system_clock::now(); }

SYSTEMTIME RealClock::LocalTime() const {
  const TimePoint now = Now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  // The seconds come from the C library's local conversion and the milliseconds from the same now,
  // so both parts describe one moment.
  localtime_r(&seconds, &local);
  SYSTEMTIME result{};
  result.wYear = static_cast<WORD>(local.tm_year + 1900);
  result.wMonth = static_cast<WORD>(local.tm_mon + 1);
  result.wDayOfWeek = static_cast<WORD>(local.tm_wday);
  result.wDay = static_cast<WORD>(local.tm_mday);
  result.wHour = static_cast<WORD>(local.tm_hour);
  result.wMinute = static_cast<WORD>(local.tm_min);
  // A leap second reads as the last ordinary one.
  result.wSecond = static_cast<WORD>(local.tm_sec > 59 ? 59 : local.tm_sec);
  const auto sinceSecond = now - std::chrono::floor<std::chrono::seconds>(now);
  result.wMilliseconds =
      static_cast<WORD>(std::chrono::duration_cast<milliseconds>(sinceSecond).count());
  return result;
}

SimulatedClock::SimulatedClock(const SYSTEMTIME& local, std::chrono::minutes utcOffset)
    : utcOffset_(utcOffset), now_(FromSystemTime(local) - utcOffset) {}

TimePoint SimulatedClock::Now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

// utcOffset_ is const, so only the read of now_ inside Now() needs the lock.
SYSTEMTIME SimulatedClock::LocalTime() const { return ToSystemTime(Now() + utcOffset_); }

void SimulatedClock::SetLocalTime(const SYSTEMTIME& local) {
  std::lock_guard lock(mutex_);
  now_ = FromSystemTime(local) - utcOffset_;
}

void SimulatedClock::AdvanceTime(std::chrono::milliseconds delta) {
  std::lock_guard lock(mutex_);
  now_ += delta;
}

const Clock& CurrentClock() {
  const Clock* clock = currentClock.load();
  // The fallback is a function-local static, built once on first use.
  return clock != nullptr ? *clock : TheRealClock();
}

// exchange hands back the prior pointer, so nested ScopedClockForTesting objects restore clocks in
// reverse order.
const Clock* SetClockForTesting(const Clock* clock) { return currentClock.exchange(clock); }

std::time_t CurrentTimeT() { return std::chrono::system_clock::to_time_t(CurrentClock().Now()); }

}  // namespace platform

void GetLocalTime(SYSTEMTIME* time) {
  if (time != nullptr) *time = platform::CurrentClock().LocalTime();
}

void GetSystemTime(SYSTEMTIME* time) {
  if (time != nullptr) *time = platform::CurrentClock().UtcTime();
}
