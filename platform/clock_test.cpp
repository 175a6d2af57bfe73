/*
 * Checks the clock layer through its public entry points. Simulated clocks are installed with
 * ScopedClockForTesting and read back through GetLocalTime and GetSystemTime. The tests cover
 * weekday derivation, rollover across days, months and years, the UTC offset, nested clock
 * replacement, and RealClock under a fixed TZ.
 */
#include "platform/clock.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

SYSTEMTIME Make(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                int ms = 0) {
  // Value-initialized, so wDayOfWeek stays 0; the clock ignores it on input anyway.
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(year);
  t.wMonth = static_cast<WORD>(month);
  t.wDay = static_cast<WORD>(day);
  t.wHour = static_cast<WORD>(hour);
  t.wMinute = static_cast<WORD>(minute);
  t.wSecond = static_cast<WORD>(second);
  t.wMilliseconds = static_cast<WORD>(ms);
  return t;
}

void ExpectTime(const SYSTEMTIME& t, int year, int month, int day, int dayOfWeek, int hour,
                int minute, int second = 0, int ms = 0) {
  EXPECT_EQ(t.wYear, year);
  EXPECT_EQ(t.wMonth, month);
  EXPECT_EQ(t.wDay, day);
  EXPECT_EQ(t.wDayOfWeek, dayOfWeek);
  EXPECT_EQ(t.wHour, hour);
  EXPECT_EQ(t.wMinute, minute);
  EXPECT_EQ(t.wSecond, second);
  EXPECT_EQ(t.wMilliseconds, ms);
}

// Make never sets wDayOfWeek, so the expected weekday is derived only by the clock's own date
// arithmetic.
TEST(ClockTest, SimulatedClockGivesTheChosenDayAndWeekday) {
  struct Case {
    const char* what;
    SYSTEMTIME local;
    int dayOfWeek;
  };
  const Case cases[] = {
      {"a Wednesday", Make(2024, 3, 6, 10, 30), 3},
      {"a Sunday", Make(2024, 3, 10), 0},
      {"a Saturday", Make(2023, 12, 30, 23, 59), 6},
      {"leap day", Make(2024, 2, 29, 12), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::SimulatedClock clock(c.local);
    // Declared after clock, so it is destroyed first and the real clock is restored before the
    // simulated one dies.
    platform::ScopedClockForTesting scoped(&clock);
    SYSTEMTIME local{};
    GetLocalTime(&local);
    ExpectTime(local, c.local.wYear, c.local.wMonth, c.local.wDay, c.dayOfWeek, c.local.wHour,
               c.local.wMinute);
  }
}

TEST(ClockTest, AdvanceTimeCrossesDaysMonthsAndYears) {
  platform::SimulatedClock clock(Make(2023, 12, 31, 23, 59, 59, 500));
  platform::ScopedClockForTesting scoped(&clock);
  // 23:59:59.500 plus 600 ms carries through seconds, minutes, hours, day, month and year to
  // 2024-01-01 00:00:00.100, a Monday.
  clock.AdvanceTime(std::chrono::milliseconds(600));
  SYSTEMTIME local{};
  GetLocalTime(&local);
  ExpectTime(local, 2024, 1, 1, 1, 0, 0, 0, 100);

  // From January 1, 31 days reach February 1 and 28 more reach February 29, a Thursday. The 100 ms
  // carry along unchanged.
  clock.AdvanceTime(std::chrono::hours(24 * 59));
  GetLocalTime(&local);
  ExpectTime(local, 2024, 2, 29, 4, 0, 0, 0, 100);

  clock.SetLocalTime(Make(2024, 13, 1));  // month 13 carries into the next year
  GetLocalTime(&local);
  ExpectTime(local, 2025, 1, 1, 3, 0, 0);
}

TEST(ClockTest, UtcAndLocalDifferByTheOffset) {
  // Local time one hour ahead of UTC: local midnight is 23:00 the day before.
  platform::SimulatedClock clock(Make(2024, 3, 1, 0, 30), std::chrono::minutes(60));
  platform::ScopedClockForTesting scoped(&clock);
  SYSTEMTIME utc{};
  GetSystemTime(&utc);
  // Local 00:30 at +60 minutes is UTC 23:30 on the previous day, which crosses a month boundary in
  // a leap year.
  ExpectTime(utc, 2024, 2, 29, 4, 23, 30);
  EXPECT_EQ(platform::CurrentTimeT(), 1709249400);  // 2024-02-29T23:30:00Z
  // The simulated moment has no sub-millisecond part, so the round trip through SYSTEMTIME is
  // exact.
  EXPECT_EQ(platform::FromSystemTime(utc), clock.Now());
}

TEST(ClockTest, ScopedClockRestoresTheRealClock) {
  const platform::Clock* real = &platform::CurrentClock();
  {
    platform::SimulatedClock clock(Make(2000, 1, 1));
    platform::ScopedClockForTesting scoped(&clock);
    EXPECT_EQ(&platform::CurrentClock(), &clock);
    {
      platform::SimulatedClock inner(Make(2010, 1, 1));
      platform::ScopedClockForTesting nested(&inner);
      EXPECT_EQ(platform::CurrentClock().LocalTime().wYear, 2010);
    }
    EXPECT_EQ(platform::CurrentClock().LocalTime().wYear, 2000);
  }
  EXPECT_EQ(&platform::CurrentClock(), real);
  GetLocalTime(nullptr);  // ignored
}

TEST(ClockTest, RealClockFollowsTheSystemTimeZone) {
  // A fixed zone makes the real clock's local reading checkable.
  const char* old = std::getenv("TZ");
  // Copied, because setenv may overwrite the storage getenv pointed into.
  const std::string saved = old != nullptr ? old : "";
  setenv("TZ", "UTC+5", 1);  // POSIX sign: five hours behind UTC
  tzset();
  platform::RealClock clock;
  const SYSTEMTIME utc = clock.UtcTime();
  const SYSTEMTIME local = clock.LocalTime();
  const auto utcMinutes = platform::FromSystemTime(utc);
  const auto localMinutes = platform::FromSystemTime(local);
  // Both readings are taken at slightly different instants and truncated to minutes, so a
  // 300-minute gap can read as 299. EXPECT_NEAR allows for that.
  const auto difference =
      std::chrono::duration_cast<std::chrono::minutes>(utcMinutes - localMinutes);
  EXPECT_NEAR(difference.count(), 300, 1);
  if (old != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
