/*
 * Tests the agent's next-run calculation (NextOccurrence, NextOccurrences, FireTime and
 * FormatIso8601) by building schedule records, asking for the moments after a given instant and
 * comparing them as local ISO-8601 text. Small builders start from a daily schedule and then
 * switch the kind, add repetition, an end date or flags, so each case states only what differs. At
 * parses an offset-qualified time into a moment. Expectations come from hand-written series, from
 * output of the systemd-analyze program when it is installed, and from a slow day-by-day reference
 * run on thousands of seeded random schedules. Separate tests cover run facts (agent start, idle,
 * last run), the randomized fire delay and the year limits of formatting and scheduling.
 */
#include "agent/agt_next_run.h"

#include <date/date.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace agent {
namespace {

using std::chrono::minutes;

// Looks up a named zone and records a test failure carrying the lookup's error text when it fails.
// It then falls back to UTC, so the calling test goes on and fails on its comparisons instead of
// dereferencing a null zone.
std::shared_ptr<const AgtTimeZone> Zone(const std::string& name) {
  std::string error;
  auto zone = AgtTimeZone::Named(name, &error);
  EXPECT_TRUE(zone) << name << ": " << error;
  return zone ? zone : AgtTimeZone::Utc();
}

// "2026-03-29T03:00:00+02:00" to the moment it names.
SysSeconds At(const std::string& text) {
  // All nine fields must be read, or the EXPECT_EQ below fails the test. The sign is read as a
  // separate character, so "+02:00" gives sign '+', oh 2, om 0.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, oh = 0, om = 0;
  char sign = 0;
  // Each %d stops at the first non-digit. The seconds field therefore stops before '+' or '-', and
  // %c then takes that sign; "-09:30" yields sign '-', oh 9, om 30.
  const int got = std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d%c%d:%d", &y, &mo, &d, &h, &mi, &sec,
                              &sign, &oh, &om);
  EXPECT_EQ(got, 9) << text;
  const auto day = date::sys_days{date::year{y} / mo / d};
  const std::chrono::seconds offset = std::chrono::hours{oh} + minutes{om};
  // The result is local wall time minus the offset. "2026-03-29T03:00:00+02:00" gives 01:00 UTC.
  // "2026-01-01T00:00:00-05:00" negates the offset to -5h and gives 05:00 UTC.
  return SysSeconds{day.time_since_epoch() + std::chrono::hours{h} + minutes{mi} +
                    std::chrono::seconds{sec} - (sign == '-' ? -offset : offset)};
}

// Every test task is enabled and carries the same name. The fire-time test pins its delay against
// this name and checks that an upper-case copy of it gives the same delay.
AgtTaskRecord Task(const AgtScheduleValues& schedule) {
  AgtTaskRecord task;
  task.name = L"Nightly Scan";
  task.enabled = 1;
  task.schedule = schedule;
  return task;
}

// Schedules by kind; a case changes what it needs afterwards.
AgtScheduleValues Daily(int year, int month, int day, int hour, int minute, int everyDays = 1) {
  // The base builder: Once, Weekly and the monthly builders call it and then change scheduleType,
  // so all kinds share the same start date and time fields.
  AgtScheduleValues s;
  s.scheduleType = kAgtScheduleDaily;
  s.startYear = year;
  s.startMonth = static_cast<SHORT>(month);
  s.startDay = day;
  s.startHour = hour;
  s.startMinute = minute;
  // Defaults to every day. The "0 days reads as 1" case passes 0 here and expects daily runs.
  s.dailyRepeatDays = everyDays;
  return s;
}

AgtScheduleValues Once(int year, int month, int day, int hour, int minute) {
  // Uses Daily for the start fields and then changes only the kind, so dailyRepeatDays stays at 1
  // in the record.
  AgtScheduleValues s = Daily(year, month, day, hour, minute);
  s.scheduleType = kAgtScheduleOnce;
  return s;
}

AgtScheduleValues Weekly(int year, int month, int day, int hour, int minute, int everyWeeks,
                         int mask) {
  // The mask has one bit per weekday, bit 0 being Sunday, as the weekly cases and the reference
  // below use it.
  AgtScheduleValues s = Daily(year, month, day, hour, minute);
  s.scheduleType = kAgtScheduleWeekly;
  s.weeklyRepeatWeeks = everyWeeks;
  s.weeklyMaskDaysOfWeek = mask;
  return s;
}

AgtScheduleValues MonthlyDay(int year, int month, int day, int hour, int minute, int dayOfMonth,
                             int monthMask = 0) {
  // A monthMask of 0 means every month, as the reference reads it. Otherwise bit 0 is January and
  // bit 11 is December.
  AgtScheduleValues s = Daily(year, month, day, hour, minute);
  s.scheduleType = kAgtScheduleMonthly;
  s.monthlyOption = kAgtMonthlyDayNumber;
  s.monthlyDayNumOfMonth = dayOfMonth;
  s.monthlyMaskMonthsOfYear = monthMask;
  return s;
}

AgtScheduleValues MonthlyWeekday(int year, int month, int day, int hour, int minute, int week,
                                 int weekday, int monthMask = 0) {
  // Starts from a day-number schedule with day 1, then switches the option, so
  // monthlyDayNumOfMonth keeps that 1.
  AgtScheduleValues s = MonthlyDay(year, month, day, hour, minute, 1, monthMask);
  s.monthlyOption = kAgtMonthlyWeekAndDay;
  s.monthlyWeekNumOfMonth = week;
  s.monthlyDayOfWeek = weekday;
  return s;
}

// Repeats within each active day every `every` units until the wall-clock time
// untilHour:untilMinute. An until time at or before the start reaches into the next day, as the
// "hourly until 01:00" case shows.
AgtScheduleValues Repeat(AgtScheduleValues s, int every, SHORT unit, int untilHour,
                         int untilMinute) {
  s.repeatable = 1;
  s.repeatInterval = every;
  s.repeatOption = unit;
  s.untilOption = kAgtUntilTime;
  s.untilHour = untilHour;
  s.untilMinute = untilMinute;
  return s;
}

// The repetition unit is fixed to minutes here, and the series lasts durationMinutes from the
// start instead of ending at a clock time.
AgtScheduleValues RepeatFor(AgtScheduleValues s, int everyMinutes, int durationMinutes) {
  s.repeatable = 1;
  s.repeatInterval = everyMinutes;
  s.repeatOption = kAgtRepeatMinutes;
  s.untilOption = kAgtUntilDuration;
  s.untilDuration = durationMinutes;
  return s;
}

// Sets and enables an inclusive end date. The end-date cases expect nothing on any local day after
// it, including the tail of a series that crosses midnight.
AgtScheduleValues EndOn(AgtScheduleValues s, int year, int month, int day) {
  s.endDateEnabled = 1;
  s.endYear = year;
  s.endMonth = month;
  s.endDay = day;
  return s;
}

// Per the GMT case, the start time is then read in UTC: 12:00 shows as 13:00 in Berlin in winter
// and 14:00 in summer.
AgtScheduleValues Gmt(AgtScheduleValues s) {
  s.gmtTime = 1;
  return s;
}

// Per the once-a-day cases, only the first point of each local day's series runs, and a day that
// already had a run is skipped.
AgtScheduleValues OnceADay(AgtScheduleValues s) {
  s.onceADayEnabled = 1;
  return s;
}

// Turns moments into zone-local ISO text, so a failing comparison prints readable times with their
// offsets.
std::vector<std::string> Formatted(const std::vector<SysSeconds>& moments,
                                   const AgtTimeZone& zone) {
  std::vector<std::string> out;
  for (const SysSeconds m : moments) out.push_back(FormatIso8601(m, zone));
  return out;
}

// One row of the calendar table. The label, zone name and `after` text also go into the failure
// trace.
struct SeriesCase {
  const char* what;
  const char* zone;
  AgtScheduleValues schedule;
  const char* after;
  // All occurrences after `after` up to a few, in the zone's local time; a
  // list shorter than kAsked says the schedule ends there.
  std::vector<std::string> expected;
};
// Each case asks for six moments. An expected list of exactly six is compared as a prefix, and a
// shorter list means the series must end after its last entry.
constexpr std::size_t kAsked = 6;

// Runs one table row with empty run facts. The SCOPED_TRACE attaches the case's label, zone and
// start instant to any failure inside.
void CheckSeries(const SeriesCase& c) {
  SCOPED_TRACE(std::string(c.what) + " in " + c.zone + " after " + c.after);
  const auto zone = Zone(c.zone);
  const auto got = NextOccurrences(Task(c.schedule), At(c.after), *zone, {}, kAsked);
  std::vector<std::string> want = c.expected;
  std::vector<std::string> have = Formatted(got, *zone);
  // A short expected list demands exact equality, so an extra moment beyond the schedule's end
  // fails the case.
  if (want.size() < kAsked) {
    EXPECT_EQ(have, want);
  } else {
    // Trims what came back to the expected length before comparing. If fewer came back, the sizes
    // still differ and the comparison fails.
    have.resize(std::min(have.size(), want.size()));
    EXPECT_EQ(have, want);
  }
  // Whatever the text says, the moments themselves must rise strictly: no duplicates and no
  // out-of-order points, even where DST makes local times repeat.
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_LT(got[i - 1], got[i]);
}

TEST(AgtNextRunTest, CalendarSchedules) {
  // Times read in each zone's local offset. In "every 2 weeks on Mon+Fri", mask 0x22 is Monday and
  // Friday. The start, Wednesday 01-07, is in the week of Sunday 01-04, so Friday 01-09 runs, the
  // week of 01-11 is skipped, then 01-19 and 01-23. In "a series longer than a day", 600-minute
  // steps over 1800 minutes from 12:00 give 12:00, 22:00, 08:00 and 18:00 the next day. Each day's
  // series overlaps the next day's, so 01-02 shows 08:00, 12:00, 18:00, 22:00.
  const SeriesCase cases[] = {
      {"daily",
       "UTC",
       Daily(2026, 1, 1, 9, 30),
       "2026-01-31T12:00:00+00:00",
       {"2026-02-01T09:30:00+00:00", "2026-02-02T09:30:00+00:00", "2026-02-03T09:30:00+00:00",
        "2026-02-04T09:30:00+00:00", "2026-02-05T09:30:00+00:00", "2026-02-06T09:30:00+00:00"}},
      {"daily, 0 days reads as 1",
       "UTC",
       Daily(2026, 1, 1, 9, 30, 0),
       "2026-01-01T09:30:00+00:00",
       {"2026-01-02T09:30:00+00:00", "2026-01-03T09:30:00+00:00", "2026-01-04T09:30:00+00:00",
        "2026-01-05T09:30:00+00:00", "2026-01-06T09:30:00+00:00", "2026-01-07T09:30:00+00:00"}},
      {"daily, not before the start",
       "UTC",
       Daily(2026, 5, 10, 6, 0),
       "2026-01-01T00:00:00+00:00",
       {"2026-05-10T06:00:00+00:00", "2026-05-11T06:00:00+00:00", "2026-05-12T06:00:00+00:00",
        "2026-05-13T06:00:00+00:00", "2026-05-14T06:00:00+00:00", "2026-05-15T06:00:00+00:00"}},
      {"every 3 days, counted from the start across DST",
       "Europe/Berlin",
       Daily(2026, 3, 20, 10, 0, 3),
       "2026-03-24T00:00:00+01:00",
       {"2026-03-26T10:00:00+01:00", "2026-03-29T10:00:00+02:00", "2026-04-01T10:00:00+02:00",
        "2026-04-04T10:00:00+02:00", "2026-04-07T10:00:00+02:00", "2026-04-10T10:00:00+02:00"}},
      {"every 7 days, a year on",
       "America/New_York",
       Daily(2025, 12, 31, 23, 59, 7),
       "2026-12-25T00:00:00-05:00",
       {"2026-12-30T23:59:00-05:00", "2027-01-06T23:59:00-05:00", "2027-01-13T23:59:00-05:00",
        "2027-01-20T23:59:00-05:00", "2027-01-27T23:59:00-05:00", "2027-02-03T23:59:00-05:00"}},
      {"spring gap: at the gap's end",
       "Europe/Berlin",
       Daily(2026, 1, 1, 2, 30),
       "2026-03-28T12:00:00+01:00",
       {"2026-03-29T03:00:00+02:00", "2026-03-30T02:30:00+02:00", "2026-03-31T02:30:00+02:00",
        "2026-04-01T02:30:00+02:00", "2026-04-02T02:30:00+02:00", "2026-04-03T02:30:00+02:00"}},
      {"autumn overlap: the first instance only",
       "Europe/Berlin",
       Daily(2026, 1, 1, 2, 30),
       "2026-10-24T12:00:00+02:00",
       {"2026-10-25T02:30:00+02:00", "2026-10-26T02:30:00+01:00", "2026-10-27T02:30:00+01:00",
        "2026-10-28T02:30:00+01:00", "2026-10-29T02:30:00+01:00", "2026-10-30T02:30:00+01:00"}},
      {"half-hour gap",
       "Australia/Lord_Howe",
       Daily(2026, 1, 1, 2, 10),
       "2026-10-03T12:00:00+10:30",
       {"2026-10-04T02:30:00+11:00", "2026-10-05T02:10:00+11:00", "2026-10-06T02:10:00+11:00",
        "2026-10-07T02:10:00+11:00", "2026-10-08T02:10:00+11:00", "2026-10-09T02:10:00+11:00"}},
      {"half-hour overlap",
       "Australia/Lord_Howe",
       Daily(2026, 1, 1, 1, 45),
       "2026-04-04T12:00:00+11:00",
       {"2026-04-05T01:45:00+11:00", "2026-04-06T01:45:00+10:30", "2026-04-07T01:45:00+10:30",
        "2026-04-08T01:45:00+10:30", "2026-04-09T01:45:00+10:30", "2026-04-10T01:45:00+10:30"}},
      {"DST after the zone files' last listed year",
       "Europe/Berlin",
       Daily(2040, 1, 1, 12, 0),
       "2040-03-24T13:00:00+01:00",
       {"2040-03-25T12:00:00+02:00", "2040-03-26T12:00:00+02:00", "2040-03-27T12:00:00+02:00",
        "2040-03-28T12:00:00+02:00", "2040-03-29T12:00:00+02:00", "2040-03-30T12:00:00+02:00"}},
      // Weekly: 2026-01-04 is a Sunday; mask bit 0 is Sunday.
      {"weekly on Sunday",
       "UTC",
       Weekly(2026, 1, 1, 8, 0, 1, 0x01),
       "2025-12-01T00:00:00+00:00",
       {"2026-01-04T08:00:00+00:00", "2026-01-11T08:00:00+00:00", "2026-01-18T08:00:00+00:00",
        "2026-01-25T08:00:00+00:00", "2026-02-01T08:00:00+00:00", "2026-02-08T08:00:00+00:00"}},
      {"every 2 weeks on Mon+Fri from a Wednesday",
       "America/New_York",
       Weekly(2026, 1, 7, 9, 0, 2, 0x22),
       "2026-01-01T00:00:00-05:00",
       {"2026-01-09T09:00:00-05:00", "2026-01-19T09:00:00-05:00", "2026-01-23T09:00:00-05:00",
        "2026-02-02T09:00:00-05:00", "2026-02-06T09:00:00-05:00", "2026-02-16T09:00:00-05:00"}},
      {"every 2 weeks, anchor kept months later",
       "America/New_York",
       Weekly(2026, 1, 7, 9, 0, 2, 0x22),
       "2026-06-01T00:00:00-04:00",
       {"2026-06-08T09:00:00-04:00", "2026-06-12T09:00:00-04:00", "2026-06-22T09:00:00-04:00",
        "2026-06-26T09:00:00-04:00", "2026-07-06T09:00:00-04:00", "2026-07-10T09:00:00-04:00"}},
      {"every 3 weeks on Saturday, over a year end",
       "Australia/Lord_Howe",
       Weekly(2026, 12, 1, 18, 0, 3, 0x40),
       "2026-12-01T00:00:00+11:00",
       {"2026-12-05T18:00:00+11:00", "2026-12-26T18:00:00+11:00", "2027-01-16T18:00:00+11:00",
        "2027-02-06T18:00:00+11:00", "2027-02-27T18:00:00+11:00", "2027-03-20T18:00:00+11:00"}},
      // Monthly.
      {"day 31 runs on shorter months' last day",
       "UTC",
       MonthlyDay(2026, 1, 1, 12, 0, 31),
       "2026-01-31T13:00:00+00:00",
       {"2026-02-28T12:00:00+00:00", "2026-03-31T12:00:00+00:00", "2026-04-30T12:00:00+00:00",
        "2026-05-31T12:00:00+00:00", "2026-06-30T12:00:00+00:00", "2026-07-31T12:00:00+00:00"}},
      {"day 29 of February only: leap days",
       "Europe/Berlin",
       MonthlyDay(2027, 1, 1, 0, 15, 29, 0x002),
       "2027-01-01T00:00:00+01:00",
       {"2027-02-28T00:15:00+01:00", "2028-02-29T00:15:00+01:00", "2029-02-28T00:15:00+01:00",
        "2030-02-28T00:15:00+01:00", "2031-02-28T00:15:00+01:00", "2032-02-29T00:15:00+01:00"}},
      {"day 15 of Jan, Jun and Dec (bit 0 is January)",
       "UTC",
       MonthlyDay(2026, 1, 1, 6, 0, 15, 0x821),
       "2026-01-01T00:00:00+00:00",
       {"2026-01-15T06:00:00+00:00", "2026-06-15T06:00:00+00:00", "2026-12-15T06:00:00+00:00",
        "2027-01-15T06:00:00+00:00", "2027-06-15T06:00:00+00:00", "2027-12-15T06:00:00+00:00"}},
      {"second Tuesday",
       "America/New_York",
       MonthlyWeekday(2026, 1, 1, 7, 0, 2, 2),
       "2026-01-01T00:00:00-05:00",
       {"2026-01-13T07:00:00-05:00", "2026-02-10T07:00:00-05:00", "2026-03-10T07:00:00-04:00",
        "2026-04-14T07:00:00-04:00", "2026-05-12T07:00:00-04:00", "2026-06-09T07:00:00-04:00"}},
      {"last Thursday (week 5), whether a month has four or five",
       "America/New_York",
       MonthlyWeekday(2026, 1, 1, 7, 0, 5, 4),
       "2026-01-01T00:00:00-05:00",
       {"2026-01-29T07:00:00-05:00", "2026-02-26T07:00:00-05:00", "2026-03-26T07:00:00-04:00",
        "2026-04-30T07:00:00-04:00", "2026-05-28T07:00:00-04:00", "2026-06-25T07:00:00-04:00"}},
      {"fourth Sunday, in March: the spring gap",
       "Europe/Berlin",
       MonthlyWeekday(2026, 1, 1, 2, 0, 4, 0, 0x004),
       "2026-01-01T00:00:00+01:00",
       {"2026-03-22T02:00:00+01:00", "2027-03-28T03:00:00+02:00", "2028-03-26T03:00:00+02:00",
        "2029-03-25T03:00:00+02:00", "2030-03-24T02:00:00+01:00", "2031-03-23T02:00:00+01:00"}},
      // Once.
      {"once",
       "Europe/Berlin",
       Once(2026, 5, 5, 7, 15),
       "2026-01-01T00:00:00+01:00",
       {"2026-05-05T07:15:00+02:00"}},
      {"once, already past",
       "Europe/Berlin",
       Once(2026, 5, 5, 7, 15),
       "2026-05-05T07:15:00+02:00",
       {}},
      {"once on a leap day",
       "UTC",
       Once(2028, 2, 29, 23, 59),
       "2028-02-29T23:58:59+00:00",
       {"2028-02-29T23:59:00+00:00"}},
      {"once, repeated until noon",
       "Europe/Berlin",
       Repeat(Once(2026, 5, 5, 7, 15), 2, kAgtRepeatHours, 12, 0),
       "2026-05-05T08:00:00+02:00",
       {"2026-05-05T09:15:00+02:00", "2026-05-05T11:15:00+02:00"}},
      // Repetition.
      {"hourly until 01:00 crosses midnight",
       "UTC",
       Repeat(Daily(2026, 1, 1, 23, 0), 1, kAgtRepeatHours, 1, 0),
       "2026-01-01T22:00:00+00:00",
       {"2026-01-01T23:00:00+00:00", "2026-01-02T00:00:00+00:00", "2026-01-02T01:00:00+00:00",
        "2026-01-02T23:00:00+00:00", "2026-01-03T00:00:00+00:00", "2026-01-03T01:00:00+00:00"}},
      {"the end itself is included when on the interval",
       "UTC",
       RepeatFor(Daily(2026, 1, 1, 8, 0), 15, 30),
       "2026-01-01T07:00:00+00:00",
       {"2026-01-01T08:00:00+00:00", "2026-01-01T08:15:00+00:00", "2026-01-01T08:30:00+00:00",
        "2026-01-02T08:00:00+00:00", "2026-01-02T08:15:00+00:00", "2026-01-02T08:30:00+00:00"}},
      {"an end between points is not a point",
       "UTC",
       RepeatFor(Daily(2026, 1, 1, 8, 0), 20, 30),
       "2026-01-01T08:00:00+00:00",
       {"2026-01-01T08:20:00+00:00", "2026-01-02T08:00:00+00:00", "2026-01-02T08:20:00+00:00",
        "2026-01-03T08:00:00+00:00", "2026-01-03T08:20:00+00:00", "2026-01-04T08:00:00+00:00"}},
      {"a series longer than a day merges with the next",
       "UTC",
       RepeatFor(Daily(2026, 1, 1, 12, 0, 1), 600, 1800),
       "2026-01-02T00:00:00+00:00",
       {"2026-01-02T08:00:00+00:00", "2026-01-02T12:00:00+00:00", "2026-01-02T18:00:00+00:00",
        "2026-01-02T22:00:00+00:00", "2026-01-03T08:00:00+00:00", "2026-01-03T12:00:00+00:00"}},
      {"every 30 minutes over the spring gap",
       "Europe/Berlin",
       Repeat(Daily(2026, 3, 29, 1, 0), 30, kAgtRepeatMinutes, 4, 0),
       "2026-03-29T00:00:00+01:00",
       {"2026-03-29T01:00:00+01:00", "2026-03-29T01:30:00+01:00", "2026-03-29T03:00:00+02:00",
        "2026-03-29T03:30:00+02:00", "2026-03-29T04:00:00+02:00", "2026-03-30T01:00:00+02:00"}},
      {"every 30 minutes over the autumn overlap",
       "Europe/Berlin",
       Repeat(Daily(2026, 10, 25, 1, 30), 30, kAgtRepeatMinutes, 4, 0),
       "2026-10-25T01:00:00+02:00",
       {"2026-10-25T01:30:00+02:00", "2026-10-25T02:00:00+02:00", "2026-10-25T02:30:00+02:00",
        "2026-10-25T03:00:00+01:00", "2026-10-25T03:30:00+01:00", "2026-10-25T04:00:00+01:00"}},
      {"asked from inside the overlap's second pass",
       "Europe/Berlin",
       Repeat(Daily(2026, 10, 25, 1, 30), 30, kAgtRepeatMinutes, 4, 0),
       "2026-10-25T02:10:00+01:00",
       {"2026-10-25T03:00:00+01:00", "2026-10-25T03:30:00+01:00", "2026-10-25T04:00:00+01:00",
        "2026-10-26T01:30:00+01:00", "2026-10-26T02:00:00+01:00", "2026-10-26T02:30:00+01:00"}},
      {"every 20 minutes over the half-hour gap",
       "Australia/Lord_Howe",
       Repeat(Daily(2026, 10, 4, 1, 40), 20, kAgtRepeatMinutes, 3, 0),
       "2026-10-04T00:00:00+10:30",
       {"2026-10-04T01:40:00+10:30", "2026-10-04T02:30:00+11:00", "2026-10-04T02:40:00+11:00",
        "2026-10-04T03:00:00+11:00", "2026-10-05T01:40:00+11:00", "2026-10-05T02:00:00+11:00"}},
      // End date: nothing on a local day after it, not even a series' tail.
      {"end date",
       "America/New_York",
       EndOn(Daily(2026, 1, 1, 10, 0), 2026, 1, 3),
       "2025-12-31T00:00:00-05:00",
       {"2026-01-01T10:00:00-05:00", "2026-01-02T10:00:00-05:00", "2026-01-03T10:00:00-05:00"}},
      {"end date cuts a series at midnight",
       "UTC",
       EndOn(Repeat(Daily(2026, 1, 1, 23, 0), 1, kAgtRepeatHours, 1, 0), 2026, 1, 1),
       "2026-01-01T00:00:00+00:00",
       {"2026-01-01T23:00:00+00:00"}},
      {"end date before the start",
       "UTC",
       EndOn(Daily(2026, 1, 5, 10, 0), 2026, 1, 4),
       "2025-01-01T00:00:00+00:00",
       {}},
      // GMT: the times read in UTC whatever the zone; shown here in Berlin.
      {"GMT flag",
       "Europe/Berlin",
       Gmt(Daily(2026, 3, 28, 12, 0)),
       "2026-03-28T00:00:00+01:00",
       {"2026-03-28T13:00:00+01:00", "2026-03-29T14:00:00+02:00", "2026-03-30T14:00:00+02:00",
        "2026-03-31T14:00:00+02:00", "2026-04-01T14:00:00+02:00", "2026-04-02T14:00:00+02:00"}},
      // Once a day: only the first point of each day's series.
      {"once a day keeps the first of a series",
       "UTC",
       OnceADay(Repeat(Daily(2026, 1, 1, 8, 0), 1, kAgtRepeatHours, 12, 0)),
       "2026-01-01T09:00:00+00:00",
       {"2026-01-02T08:00:00+00:00", "2026-01-03T08:00:00+00:00", "2026-01-04T08:00:00+00:00",
        "2026-01-05T08:00:00+00:00", "2026-01-06T08:00:00+00:00", "2026-01-07T08:00:00+00:00"}},
  };
  // Cases run independently, each under its own trace, so one failing row does not hide the
  // others.
  for (const SeriesCase& c : cases) CheckSeries(c);
}

// The last run's day is taken in the zone's local calendar, not in UTC. The series runs hourly
// from 20:00 to 23:00 but keeps only its first point.
TEST(AgtNextRunTest, OnceADaySkipsTheDayOfTheLastRun) {
  const auto berlin = Zone("Europe/Berlin");
  const AgtTaskRecord task =
      Task(OnceADay(Repeat(Daily(2026, 1, 1, 20, 0), 1, kAgtRepeatHours, 23, 0)));
  AgtRunFacts facts;
  // Run by hand at 00:30 local (23:30 UTC the day before): the rest of that
  // local day is used up, though in UTC it was another day.
  facts.lastRunStart = At("2026-01-05T00:30:00+01:00");
  // The last run was at 00:30 local on 01-05, so 01-05 counts as used and the next run is 20:00 on
  // 01-06.
  EXPECT_EQ(NextOccurrence(task, At("2026-01-05T01:00:00+01:00"), *berlin, facts),
            At("2026-01-06T20:00:00+01:00"));
  // This last run was local 01-04, so the 20:00 series of 01-05 is still open and its first point
  // comes next.
  facts.lastRunStart = At("2026-01-04T23:30:00+01:00");
  EXPECT_EQ(NextOccurrence(task, At("2026-01-05T01:00:00+01:00"), *berlin, facts),
            At("2026-01-05T20:00:00+01:00"));
}

// Each case changes one field of a task that is otherwise valid and expects no occurrence at all,
// not an error and not a guessed time.
TEST(AgtNextRunTest, NoOccurrenceForDisabledNeverOrOutOfRange) {
  struct Case {
    const char* what;
    // A plain function pointer: the lambdas capture nothing, so they convert to it.
    void (*change)(AgtTaskRecord&);
  };
  const Case cases[] = {
      {"disabled", [](AgtTaskRecord& t) { t.enabled = 0; }},
      {"never", [](AgtTaskRecord& t) { t.schedule.scheduleType = kAgtScheduleNever; }},
      {"unknown type", [](AgtTaskRecord& t) { t.schedule.scheduleType = 42; }},
      {"month 13", [](AgtTaskRecord& t) { t.schedule.startMonth = 13; }},
      {"February 30",
       [](AgtTaskRecord& t) { t.schedule.startMonth = 2, t.schedule.startDay = 30; }},
      {"year 0", [](AgtTaskRecord& t) { t.schedule.startYear = 0; }},
      {"hour 24", [](AgtTaskRecord& t) { t.schedule.startHour = 24; }},
      {"minute -1", [](AgtTaskRecord& t) { t.schedule.startMinute = -1; }},
      {"negative days", [](AgtTaskRecord& t) { t.schedule.dailyRepeatDays = -1; }},
      {"bad end date",
       [](AgtTaskRecord& t) {
         // Enables the end date with an invalid month. The builder's other end fields are left as
         // the record's defaults.
         t.schedule.endDateEnabled = 1;
         t.schedule.endMonth = 0;
       }},
      {"repeat every 0",
       [](AgtTaskRecord& t) { t.schedule = Repeat(t.schedule, 0, kAgtRepeatMinutes, 12, 0); }},
      {"repeat unit unknown",
       [](AgtTaskRecord& t) { t.schedule = Repeat(t.schedule, 5, 7, 12, 0); }},
      {"until hour 25",
       [](AgtTaskRecord& t) { t.schedule = Repeat(t.schedule, 5, kAgtRepeatMinutes, 25, 0); }},
      {"negative duration", [](AgtTaskRecord& t) { t.schedule = RepeatFor(t.schedule, 5, -5); }},
      {"weekly, no day", [](AgtTaskRecord& t) { t.schedule = Weekly(2026, 1, 1, 8, 0, 1, 0); }},
      {"weekly, bit past Saturday",
       [](AgtTaskRecord& t) { t.schedule = Weekly(2026, 1, 1, 8, 0, 1, 0x80); }},
      {"monthly day 0", [](AgtTaskRecord& t) { t.schedule = MonthlyDay(2026, 1, 1, 8, 0, 0); }},
      {"monthly day 32", [](AgtTaskRecord& t) { t.schedule = MonthlyDay(2026, 1, 1, 8, 0, 32); }},
      {"monthly week 6",
       [](AgtTaskRecord& t) { t.schedule = MonthlyWeekday(2026, 1, 1, 8, 0, 6, 1); }},
      {"monthly weekday 7",
       [](AgtTaskRecord& t) { t.schedule = MonthlyWeekday(2026, 1, 1, 8, 0, 1, 7); }},
      {"month bit past December",
       [](AgtTaskRecord& t) { t.schedule = MonthlyDay(2026, 1, 1, 8, 0, 1, 0x1000); }},
      {"monthly option unknown",
       [](AgtTaskRecord& t) {
         // A valid day-number schedule whose option is then set to a value outside the two monthly
         // options used in these tests.
         t.schedule = MonthlyDay(2026, 1, 1, 8, 0, 1);
         t.schedule.monthlyOption = 3;
       }},
  };
  const auto utc = AgtTimeZone::Utc();
  const SysSeconds after = At("2026-01-01T00:00:00+00:00");
  const AgtTaskRecord valid = Task(Daily(2026, 1, 1, 8, 0));
  // Proves the unchanged task does produce a run, so each nullopt below can only come from that
  // case's change.
  ASSERT_TRUE(NextOccurrence(valid, after, *utc, {}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AgtTaskRecord task = valid;
    c.change(task);
    EXPECT_EQ(NextOccurrence(task, after, *utc, {}), std::nullopt);
  }
}

// Startup and idle tasks are placed from run facts rather than from the calendar: agent start plus
// startupDelay, or idle start plus idleMinutes, each in minutes.
TEST(AgtNextRunTest, StartupAndIdleRunOncePerEvent) {
  const auto utc = AgtTimeZone::Utc();
  AgtScheduleValues startup;
  startup.scheduleType = kAgtScheduleAtStartup;
  startup.startupDelay = 5;
  AgtScheduleValues idle;
  idle.scheduleType = kAgtScheduleOnIdle;
  idle.idleMinutes = 10;
  const SysSeconds start = At("2026-02-01T08:00:00+00:00");

  AgtRunFacts facts;
  // With default facts there is no known start or idle time, so neither kind has a next run.
  EXPECT_EQ(NextOccurrence(Task(startup), start, *utc, facts), std::nullopt);  // no start known
  EXPECT_EQ(NextOccurrence(Task(idle), start, *utc, facts), std::nullopt);     // not idle
  facts.agentStart = start;
  facts.idleSince = start + minutes{30};
  // 08:00 start plus a 5-minute delay gives 08:05.
  EXPECT_EQ(NextOccurrence(Task(startup), start, *utc, facts), start + minutes{5});
  // Idle since 08:30 plus 10 idle minutes gives 08:40, start + 40.
  EXPECT_EQ(NextOccurrence(Task(idle), start, *utc, facts), start + minutes{40});
  // Asked after the moment: missed, no run.
  EXPECT_EQ(NextOccurrence(Task(startup), start + minutes{5}, *utc, facts), std::nullopt);
  // Once per start, once per idle period.
  EXPECT_EQ(NextOccurrences(Task(startup), start, *utc, facts, 3),
            std::vector<SysSeconds>{start + minutes{5}});
  EXPECT_EQ(NextOccurrences(Task(idle), start, *utc, facts, 3),
            std::vector<SysSeconds>{start + minutes{40}});
  // A later idle period from 09:30 with the last run at 08:40: asked from 08:41, the new run is
  // 09:30 + 10 = 09:40, start + 100.
  facts.idleSince = start + minutes{90};  // a new idle period
  facts.lastRunStart = start + minutes{40};
  EXPECT_EQ(NextOccurrence(Task(idle), start + minutes{41}, *utc, facts), start + minutes{100});
  // An end date ends these too.
  EXPECT_EQ(NextOccurrence(Task(EndOn(idle, 2026, 1, 31)), start, *utc, facts), std::nullopt);
}

// The fire time shifts an occurrence by a delay inside the randomization window. The delay depends
// on the task name (case-insensitively) and on the occurrence, and it is pinned to a fixed value.
TEST(AgtNextRunTest, FireTimeDelayIsStableAndInBounds) {
  AgtScheduleValues s = Daily(2026, 1, 1, 8, 0);
  s.randomizationEnabled = 1;
  s.randomizationWndMins = 30;
  AgtTaskRecord task = Task(s);
  AgtTaskRecord upper = task;
  upper.name = L"NIGHTLY SCAN";
  const SysSeconds occurrence = At("2026-01-01T08:00:00+00:00");

  // The same delay in every build and run, and ignoring letter case.
  EXPECT_EQ(FireTime(task, occurrence, std::nullopt) - occurrence, std::chrono::seconds{1673});
  // Only the name's letter case differs between the two tasks, so their delays must match.
  EXPECT_EQ(FireTime(upper, occurrence, std::nullopt), FireTime(task, occurrence, std::nullopt));

  std::vector<std::chrono::seconds> delays;
  // Two hundred daily occurrences. Each delay must lie in [0, 30 minutes), since the window is 30
  // minutes and the end is excluded.
  for (int day = 0; day < 200; ++day) {
    const SysSeconds occ = occurrence + std::chrono::hours{24 * day};
    const auto delay = FireTime(task, occ, std::nullopt) - occ;
    EXPECT_GE(delay.count(), 0);
    EXPECT_LT(delay.count(), 30 * 60);
    delays.push_back(delay);
    // Never at or past the next occurrence.
    const SysSeconds next = occ + std::chrono::seconds{60};
    EXPECT_LT(FireTime(task, occ, next), next);
    EXPECT_GE(FireTime(task, occ, next), occ);
  }
  // The delay varies by occurrence: not a constant.
  std::sort(delays.begin(), delays.end());
  // After sorting, unique counts the distinct delays. More than half of the 200 must differ, which
  // rules out a constant or near-constant delay.
  EXPECT_GT(std::unique(delays.begin(), delays.end()) - delays.begin(), 100);

  // With randomization off, or on with a zero-minute window, the fire time is the occurrence
  // itself.
  task.schedule.randomizationEnabled = 0;
  EXPECT_EQ(FireTime(task, occurrence, std::nullopt), occurrence);
  task.schedule.randomizationEnabled = 1;
  task.schedule.randomizationWndMins = 0;
  EXPECT_EQ(FireTime(task, occurrence, std::nullopt), occurrence);
}

// One instant, 01:00 UTC on 2026-03-29, shown in several zones. Berlin has just moved to +02:00
// (03:00), New York is at -04:00 on the previous evening, and Lord Howe is at +11:00.
TEST(AgtNextRunTest, FormatsWithTheZoneOffset) {
  const SysSeconds moment = At("2026-03-29T01:00:00+00:00");
  EXPECT_EQ(FormatIso8601(moment, *AgtTimeZone::Utc()), "2026-03-29T01:00:00+00:00");
  EXPECT_EQ(FormatIso8601(moment, *Zone("Europe/Berlin")), "2026-03-29T03:00:00+02:00");
  EXPECT_EQ(FormatIso8601(moment, *Zone("America/New_York")), "2026-03-28T21:00:00-04:00");
  // A fixed offset given in minutes: -570 minutes is -09:30, so 01:00 UTC shows as 15:30 on the
  // previous day.
  EXPECT_EQ(FormatIso8601(moment, *AgtTimeZone::Fixed(minutes{-(9 * 60 + 30)})),
            "2026-03-28T15:30:00-09:30");
  EXPECT_EQ(FormatIso8601(moment, *Zone("Australia/Lord_Howe")), "2026-03-29T12:00:00+11:00");
}

// A moment past the four-digit years (a damaged history row) never prints a
// five-digit year: it is held at the last second of 9999 (or the first of 0).
TEST(AgtNextRunTest, FormatsFourDigitYearsOnly) {
  // Clamped output prints a +00:00 offset even though the zone is Berlin, because the clamp is to
  // a UTC second.
  const auto zone = Zone("Europe/Berlin");
  const SysSeconds lastSecond{std::chrono::seconds{253402300799}};  // 9999-12-31T23:59:59Z
  // One second past the last four-digit second is already clamped.
  EXPECT_EQ(FormatIso8601(lastSecond + std::chrono::seconds{1}, *zone),
            "9999-12-31T23:59:59+00:00");
  EXPECT_EQ(FormatIso8601(SysSeconds{std::chrono::seconds{1'000'000'000'000}}, *zone),
            "9999-12-31T23:59:59+00:00");
  // A moment far before year 0 is held at the first second of year 0.
  EXPECT_EQ(FormatIso8601(SysSeconds{std::chrono::seconds{-100'000'000'000}}, *zone),
            "0000-01-01T00:00:00+00:00");
  // A moment inside year 9999 formats normally, so the clamp applies only outside the range.
  EXPECT_EQ(FormatIso8601(At("9999-06-01T12:00:00+00:00"), *AgtTimeZone::Utc()),
            "9999-06-01T12:00:00+00:00");
}

// The next `count` elapses systemd computes for a calendar expression, as
// "YYYY-MM-DD HH:MM:SS" in UTC; nullopt when the program is not there.
std::optional<std::vector<std::string>> SystemdElapses(const std::string& expression,
                                                       SysSeconds base, std::size_t count) {
  // Probes for the program through the shell. If it is missing, nullopt lets the caller skip
  // rather than fail.
  if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0) return std::nullopt;
  // TZ=UTC and LC_ALL=C fix the zone and locale of the printed elapses, so the text can be parsed
  // below. The base time is given as "@" and epoch seconds. Error output is discarded.
  const std::string command = "TZ=UTC LC_ALL=C systemd-analyze calendar --base-time=@" +
                              std::to_string(base.time_since_epoch().count()) +
                              " --iterations=" + std::to_string(count) + " '" + expression +
                              "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::vector<std::string> out;
  char line[512];
  // Lines longer than the buffer would arrive in pieces. The filter below keeps only pieces that
  // contain one of its markers and a " UTC" with 19 characters before it.
  while (std::fgets(line, sizeof line, pipe)) {
    const std::string text(line);
    // Only the first elapse and the numbered iterations carry times; any other output line is
    // skipped.
    if (text.find("Next elapse:") == std::string::npos &&
        text.find("Iter. #") == std::string::npos) {
      continue;
    }
    // "... Mon 2026-03-30 00:30:00 UTC": the date and time before the zone.
    const std::size_t utc = text.rfind(" UTC");
    // Guards substr from starting before the line's beginning.
    if (utc == std::string::npos || utc < 19) continue;
    out.push_back(text.substr(utc - 19, 19));
  }
  // A non-zero exit status also yields nullopt, so a failing command makes the test skip instead
  // of comparing partial output.
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

// FormatIso8601 in UTC, with the 'T' at index 10 replaced by a space and the offset cut off after
// 19 characters, to match the form systemd prints.
std::string UtcText(SysSeconds moment) {
  std::string text = FormatIso8601(moment, *AgtTimeZone::Utc());
  text[10] = ' ';
  return text.substr(0, 19);
}

// Where both can say a schedule, systemd's calendar timers agree with us.
// Left out by design: a time in the spring gap (systemd skips that day, we
// run at the gap's end) and a day of month past a month's end (systemd skips
// the month, we run on its last day).
TEST(AgtNextRunTest, AgreesWithSystemdCalendarTimers) {
  struct Case {
    const char* zone;
    const char* expression;
    AgtScheduleValues schedule;
    const char* after;
  };
  const Case cases[] = {
      {"UTC", "*-*-* 00:00:00 UTC", Daily(2026, 1, 1, 0, 0), "2026-02-26T12:00:00+00:00"},
      {"Europe/Berlin", "*-*-* 23:45:00 Europe/Berlin", Daily(2026, 1, 1, 23, 45),
       "2026-03-25T12:00:00+01:00"},
      {"Europe/Berlin", "*-*-* 02:30:00 Europe/Berlin", Daily(2026, 1, 1, 2, 30),
       "2026-10-20T12:00:00+02:00"},
      {"America/New_York", "*-*-* 01:30:00 America/New_York", Daily(2026, 1, 1, 1, 30),
       "2026-10-28T12:00:00-04:00"},
      {"Australia/Lord_Howe", "*-*-* 01:45:00 Australia/Lord_Howe", Daily(2026, 1, 1, 1, 45),
       "2026-04-01T12:00:00+11:00"},
      {"Australia/Lord_Howe", "*-*-* 12:00:00 Australia/Lord_Howe", Daily(2026, 1, 1, 12, 0),
       "2026-09-30T12:00:00+10:30"},
      {"Europe/Berlin", "Mon,Fri *-*-* 09:00:00 Europe/Berlin", Weekly(2026, 1, 1, 9, 0, 1, 0x22),
       "2026-03-20T12:00:00+01:00"},
      {"America/New_York", "Sun,Sat *-*-* 06:15:00 America/New_York",
       Weekly(2026, 1, 1, 6, 15, 1, 0x41), "2026-10-20T12:00:00-04:00"},
      {"Europe/Berlin", "*-*-28 12:00:00 Europe/Berlin", MonthlyDay(2026, 1, 1, 12, 0, 28),
       "2027-11-01T00:00:00+01:00"},
      {"America/New_York", "*-01,06,12-15 09:00:00 America/New_York",
       MonthlyDay(2026, 1, 1, 9, 0, 15, 0x821), "2026-01-01T00:00:00-05:00"},
      {"Australia/Lord_Howe", "*-*-01 00:00:00 Australia/Lord_Howe",
       MonthlyDay(2026, 1, 1, 0, 0, 1), "2026-01-15T00:00:00+11:00"},
  };
  // Twelve moments per case, asked from both sides with the same base instant.
  constexpr std::size_t kCount = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.expression) + " after " + c.after);
    const auto theirs = SystemdElapses(c.expression, At(c.after), kCount);
    // GTEST_SKIP returns from the test body, so the remaining cases are not run once the program
    // is found unavailable.
    if (!theirs) GTEST_SKIP() << "systemd-analyze calendar is not available";
    std::vector<std::string> ours;
    // Our side is asked with empty run facts in the case's zone. Theirs is asked with the same
    // instant through --base-time.
    for (const SysSeconds m :
         NextOccurrences(Task(c.schedule), At(c.after), *Zone(c.zone), {}, kCount)) {
      ours.push_back(UtcText(m));
    }
    EXPECT_EQ(ours, *theirs);
  }
}

// A plain reference: walk the days one by one, list every point of every
// active day's series and keep the first after `after`. Slow and obvious, so
// it checks the arithmetic jumps of NextOccurrence.
bool ReferenceDayIsActive(const AgtScheduleValues& s, date::sys_days day, date::sys_days start) {
  // `day` is a local calendar day carried in sys_days. A day before the start day is never active.
  if (day < start) return false;
  const date::year_month_day ymd{day};
  const date::weekday wd{day};
  switch (s.scheduleType) {
    case kAgtScheduleOnce:
      return day == start;
    case kAgtScheduleDaily:
      // A repeat of zero or less counts as 1. Days count from the start day, so every 3 days from
      // 03-20 gives 03-23, 03-26, 03-29 and so on, whatever DST does.
      return (day - start).count() % std::max<LONG>(1, s.dailyRepeatDays) == 0;
    case kAgtScheduleWeekly: {
      // c_encoding gives 0 for Sunday up to 6 for Saturday, matching the mask's bit order.
      if (!(s.weeklyMaskDaysOfWeek & (1 << wd.c_encoding()))) return false;
      // Moves a day back to the Sunday that opens its week. Start Wednesday 2026-01-07 maps to
      // 01-04, Monday 01-19 maps to 01-18, 14 days apart, so 2 weeks and active for an
      // every-2-weeks schedule.
      const auto sundayOf = [](date::sys_days d) {
        return d - date::days{date::weekday{d}.c_encoding()};
      };
      const auto weeks = (sundayOf(day) - sundayOf(start)).count() / 7;
      return weeks % std::max<LONG>(1, s.weeklyRepeatWeeks) == 0;
    }
    case kAgtScheduleMonthly: {
      const unsigned month = static_cast<unsigned>(ymd.month());
      // A month mask of 0 counts as all twelve months.
      const LONG mask = s.monthlyMaskMonthsOfYear == 0 ? 0xFFF : s.monthlyMaskMonthsOfYear;
      if (!(mask & (1 << (month - 1)))) return false;
      const unsigned dom = static_cast<unsigned>(ymd.day());
      const unsigned last = static_cast<unsigned>(
          date::year_month_day_last{ymd.year() / ymd.month() / date::last}.day());
      if (s.monthlyOption == kAgtMonthlyDayNumber) {
        // A day number past the month's end falls on its last day: day 31 in February 2026 gives
        // 28.
        return dom == std::min<unsigned>(static_cast<unsigned>(s.monthlyDayNumOfMonth), last);
      }
      if (wd.c_encoding() != static_cast<unsigned>(s.monthlyDayOfWeek)) return false;
      // Week 5 means the last such weekday: Thursday 2026-04-30 has 30 + 7 > 30. Thursday 04-23
      // has 23 + 7 = 30, not above 30, so it is not the last.
      if (s.monthlyWeekNumOfMonth == 5) return dom + 7 > last;
      // Weeks 1 to 4 count by sevens from the 1st: Tuesday 01-13 gives (13 - 1) / 7 + 1 = 2, the
      // second Tuesday.
      return (dom - 1) / 7 + 1 == static_cast<unsigned>(s.monthlyWeekNumOfMonth);
    }
    default:
      // Any other kind has no active day here.
      return false;
  }
}

// Finds the first point after `after` by brute force: each candidate day's series is expanded in
// local time and mapped to a moment, keeping the smallest moment that is strictly later than
// `after`.
std::optional<SysSeconds> ReferenceNext(const AgtScheduleValues& s, SysSeconds after,
                                        const AgtTimeZone& zone) {
  // Reads local seconds as if on the system clock, only to floor them to a calendar day.
  const auto dayOf = [](LocalSeconds l) {
    return date::floor<date::days>(date::sys_seconds{l.time_since_epoch()});
  };
  const date::sys_days start{date::year{s.startYear} / s.startMonth / s.startDay};
  const std::chrono::seconds startTime{s.startHour * 3600 + s.startMinute * 60};
  // Without repetition the series is one point, offset 0. `every` then only ends the inner loop
  // after that point.
  std::chrono::seconds length{0};
  std::chrono::seconds every{86400};
  if (s.repeatable) {
    // The interval is in hours when the option says hours, otherwise in minutes.
    every =
        std::chrono::seconds{s.repeatInterval * (s.repeatOption == kAgtRepeatHours ? 3600 : 60)};
    if (s.untilOption == kAgtUntilDuration) {
      length = std::chrono::seconds{s.untilDuration * 60};
    } else {
      const std::chrono::seconds until{s.untilHour * 3600 + s.untilMinute * 60};
      // An until time at or before the start wraps to the next day: start 23:00 until 01:00 gives
      // 2 hours, and until equal to the start gives 24 hours.
      length = until > startTime ? until - startTime : until + std::chrono::hours{24} - startTime;
    }
  }
  // Built from the record in every case, but used only when endDateEnabled is set.
  const date::sys_days end{date::year{s.endYear} / s.endMonth / s.endDay};
  std::optional<SysSeconds> best;
  // Starts four days before `after`'s local day, so series begun on earlier days that still run
  // past `after` are seen. The random durations reach 2000 minutes, under two days.
  const date::sys_days first = dayOf(zone.ToLocal(after)) - date::days{4};
  // Bounded at 900 days, so a schedule that never matches ends with no result instead of looping
  // forever.
  for (date::sys_days day = first; day < first + date::days{900}; day += date::days{1}) {
    // Stops only once `day` is two or more days after the best point's local day, since a series
    // starting then cannot come before that point.
    if (best && dayOf(zone.ToLocal(*best)) + date::days{1} < day) break;
    if (!ReferenceDayIsActive(s, day, start)) continue;
    // `<=` keeps a point falling exactly on the series end, as the "end itself is included" case
    // expects.
    for (std::chrono::seconds offset{0}; offset <= length; offset += every) {
      const LocalSeconds local{day.time_since_epoch() + startTime + offset};
      // The end date is checked on each point's own local day, so a series' tail past midnight
      // after the end date is dropped.
      if (s.endDateEnabled && dayOf(local) > end) break;
      const SysSeconds moment = zone.ToMoment(local).first;
      // Strictly after `after`, and the smallest moment wins, because series from several days can
      // interleave.
      if (moment > after && (!best || moment < *best)) best = moment;
    }
  }
  return best;
}

// Compares NextOccurrence with the reference on random schedules, zones and start instants, to
// check its arithmetic jumps over days, weeks and months.
TEST(AgtNextRunTest, AgreesWithADayByDayReference) {
  // A fixed seed makes every run draw the same cases, so the case number in a failure message
  // reproduces it.
  std::mt19937 random(4242);
  const auto pick = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  const char* const zones[] = {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe"};
  // Moments near the transitions of 2026 as well as anywhere.
  const SysSeconds near[] = {At("2026-03-29T01:00:00+00:00"), At("2026-10-25T01:00:00+00:00"),
                             At("2026-03-08T07:00:00+00:00"), At("2026-11-01T06:00:00+00:00"),
                             At("2026-04-04T15:00:00+00:00"), At("2026-10-03T15:30:00+00:00")};
  for (int i = 0; i < 3000; ++i) {
    AgtScheduleValues s;
    s.scheduleType = pick(0, 3);
    s.startYear = pick(2025, 2026);
    s.startMonth = static_cast<SHORT>(pick(1, 12));
    // Start days stop at 28, so every start date exists in every month.
    s.startDay = pick(1, 28);
    // Four times in five the start hour is 0 to 3, where the DST shifts of these zones fall.
    s.startHour = pick(0, 4) == 0 ? pick(0, 23) : pick(0, 3);  // often near the shifts
    s.startMinute = pick(0, 3) * 15;
    s.dailyRepeatDays = pick(0, 9);
    s.weeklyRepeatWeeks = pick(0, 5);
    // The mask is never zero, so weekly schedules always have a day; the zero mask is a rejected
    // input tested elsewhere.
    s.weeklyMaskDaysOfWeek = pick(1, 0x7F);
    s.monthlyOption = static_cast<SHORT>(pick(0, 1));
    s.monthlyDayNumOfMonth = pick(1, 31);
    s.monthlyWeekNumOfMonth = pick(1, 5);
    s.monthlyDayOfWeek = pick(0, 6);
    s.monthlyMaskMonthsOfYear = pick(0, 3) == 0 ? 0 : pick(1, 0xFFF);
    if (pick(0, 1) == 0) {
      s.repeatable = 1;
      s.repeatOption = static_cast<SHORT>(pick(0, 1));
      // Hour steps are 1 to 7, minute steps multiples of 10 from 10 to 120.
      s.repeatInterval = s.repeatOption == kAgtRepeatHours ? pick(1, 7) : pick(1, 12) * 10;
      s.untilOption = static_cast<SHORT>(pick(0, 1));
      s.untilHour = pick(0, 23);
      s.untilMinute = pick(0, 3) * 15;
      // Both until forms are filled in and untilOption picks one. Durations may exceed a day, so
      // series overlap the next day's.
      s.untilDuration = pick(0, 2000);
    }
    if (pick(0, 3) == 0) {
      s.endDateEnabled = 1;
      s.endYear = 2026;
      // End days also stop at 28, keeping the end date valid. The end year is 2026, so some ends
      // fall before the start.
      s.endMonth = pick(1, 12);
      s.endDay = pick(1, 28);
    }
    const char* zoneName = zones[pick(0, 3)];
    const auto zone = Zone(zoneName);
    // Half the instants lie within ten hours of a 2026 transition. The rest fall anywhere in
    // 900000 minutes (625 days) from 2025-06-01.
    const SysSeconds after = pick(0, 1) == 0
                                 ? near[pick(0, 5)] + minutes{pick(-600, 600)}
                                 : At("2025-06-01T00:00:00+00:00") + minutes{pick(0, 900000)};
    const auto want = ReferenceNext(s, after, *zone);
    const auto got = NextOccurrence(Task(s), after, *zone, {});
    // Both sides are compared as optionals, so "none" against a time fails too.
    if (got != want) {
      ADD_FAILURE() << "case " << i << " in " << zoneName << " type " << s.scheduleType << " after "
                    << FormatIso8601(after, *zone) << ": got "
                    << (got ? FormatIso8601(*got, *zone) : "none") << ", want "
                    << (want ? FormatIso8601(*want, *zone) : "none");
      // Stops at the first mismatch so one defect does not flood the output with thousands of
      // similar failures.
      break;
    }
  }
}

// Zone rules are exact to 2099 only: nothing is placed after it, a start
// after it is out of range, and no moment ever needs a five-digit year.
TEST(NextRunYears, NothingRunsPastTheYearsComputedExactly) {
  // Per the comment above, scheduling uses zone rules only to 2099: occurrences stop after that
  // year and a later start yields nothing.
  std::string error;
  const auto berlin = AgtTimeZone::Named("Europe/Berlin", &error);
  ASSERT_NE(berlin, nullptr) << error;
  AgtTaskRecord task;
  task.name = L"far";
  task.enabled = 1;
  task.schedule.scheduleType = kAgtScheduleDaily;
  task.schedule.dailyRepeatDays = 1;
  task.schedule.startYear = 2099;
  task.schedule.startMonth = 12;
  task.schedule.startDay = 30;
  task.schedule.startHour = 12;
  // Asked from the epoch, so every occurrence from the start on is listed.
  const auto runs = NextOccurrences(task, SysSeconds{}, *berlin, {}, 5);
  // A start on 2099-12-30 leaves only the 30th and the 31st, so two of the five asked come back.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(FormatIso8601(runs.back(), *berlin), "2099-12-31T12:00:00+01:00");
  // An end date in 9999 is accepted but cuts nothing; the year limit still ends the series after
  // 2099-12-31.
  task.schedule.endDateEnabled = 1;  // an end date far later is fine
  task.schedule.endYear = 9999;
  task.schedule.endMonth = 12;
  task.schedule.endDay = 31;
  EXPECT_EQ(NextOccurrences(task, SysSeconds{}, *berlin, {}, 5).size(), 2u);
  // Starts in 2100 and later, up to 9999, yield no occurrence at all.
  for (int year : {2100, 2150, 9999}) {
    SCOPED_TRACE(year);
    task.schedule.startYear = year;
    EXPECT_EQ(NextOccurrence(task, SysSeconds{}, *berlin, {}), std::nullopt);
  }
}

}  // namespace
}  // namespace agent
