/*
 * Checks schedule values against per-field ranges held in one table. CheckScheduleNumber scans
 * kRanges for the field and words any miss through OutOfRange. CheckScheduleDate bounds month, day
 * and year, then asks std::chrono whether the day exists in its month. CheckScheduleValues walks
 * the record in a fixed order: type, start, repetition, end date, then the type's own fields. It
 * uses the Number and Date wrappers, which tag each message with its field, and returns at the
 * first problem, so a later field is reported only when every earlier one passes.
 */
#include "hostsharedsource/HssVA/schedule_value_check.h"

#include <chrono>
#include <cstdint>

namespace {

using F = ScheduleValueField;

// The agent scheduler's codes beyond daily and weekly (its enumerations;
// this layer sits above the agent and does not include it).
constexpr int32_t kTypeMonthly = 2;
constexpr int32_t kTypeOnce = 3;
constexpr int32_t kTypeAtStartup = 4;
constexpr int32_t kTypeOnIdle = 6;
// Repeat option 1 measures the interval in hours; the interval's table range is in minutes.
constexpr int32_t kRepeatHours = 1;
// Until option 0 ends the series at nUntilHour:nUntilMinute, and option 1 ends it after
// nUntilDuration.
constexpr int32_t kUntilTime = 0;
constexpr int32_t kUntilDuration = 1;
constexpr int32_t kMonthlyDayNumber = 0;  // else the Nth weekday

// One row of kRanges: a value outside low..high, both ends included, is refused, and `what` starts
// the message.
struct NumberRange {
  ScheduleValueField field;
  const char* what;  // the word in front of the value
  int32_t low;
  int32_t high;
};

// The agent's ranges (agent/agt_next_run.cpp reads any other value as "no
// occurrence"). Counts of 0 read as 1 there, so they are allowed.
constexpr NumberRange kRanges[] = {
    {F::kStartHour, "hour", 0, 23},
    {F::kStartMinute, "minute", 0, 59},
    {F::kScheduleType, "schedule type", 0, 6},
    {F::kRepeatOption, "repeat unit", 0, 1},
    {F::kRepeatInterval, "interval", 1, kLongestSeriesMinutes},
    {F::kUntilOption, "until option", 0, 1},
    {F::kUntilHour, "hour", 0, 23},
    {F::kUntilMinute, "minute", 0, 59},
    {F::kUntilDuration, "duration", 0, kLongestSeriesMinutes},
    {F::kDailyRepeatDays, "day count", 0, 100000},
    {F::kWeeklyRepeatWeeks, "week count", 0, 10000},
    {F::kWeeklyMaskDaysOfWeek, "weekday mask", 1, 0x7F},
    {F::kMonthlyOption, "monthly option", 0, 1},
    {F::kMonthlyDayNumOfMonth, "day", 1, 31},
    {F::kMonthlyWeekNumOfMonth, "week", 1, 5},
    {F::kMonthlyDayOfWeek, "weekday", 0, 6},
    {F::kMonthlyMaskMonthsOfYear, "month mask", 0, 0xFFF},
    {F::kStartupDelay, "delay", 0, kLongestSeriesMinutes},
    {F::kIdleMinutes, "idle minutes", 0, kLongestSeriesMinutes},
    {F::kRandomizationWindow, "random window", 0, INT32_MAX},
    {F::kScanPeriod, "stop-after period", 0, INT32_MAX},
    {F::kMissedTaskDelay, "missed-run delay", 0, INT32_MAX},
};

// Indexed by month - 1, only after CheckScheduleDate has held the month to 1-12.
constexpr const char* kMonthNames[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};

std::string OutOfRange(const char* what, int32_t value, int32_t low, int32_t high) {
  // A range of 0 to INT32_MAX can only be missed below, so it is worded as negative: -5 for the
  // random window gives "random window -5 is negative (minutes, 0 or more)".
  if (low == 0 && high == INT32_MAX) {
    return std::string(what) + " " + std::to_string(value) + " is negative (minutes, 0 or more)";
  }
  return std::string(what) + " " + std::to_string(value) + " is not in " + std::to_string(low) +
         "-" + std::to_string(high);
}

std::optional<ScheduleValueProblem> Number(ScheduleValueField field, int32_t value) {
  if (auto detail = CheckScheduleNumber(field, value)) {
    return ScheduleValueProblem{field, std::move(*detail)};
  }
  return std::nullopt;
}

std::optional<ScheduleValueProblem> Date(ScheduleValueField field, int32_t year, int32_t month,
                                         int32_t day) {
  // Only an end date may reach kLatestEndYear; a start date stops at kLatestScheduleYear.
  const int32_t latest =
      field == ScheduleValueField::kEndDate ? kLatestEndYear : kLatestScheduleYear;
  if (auto detail = CheckScheduleDate(year, month, day, latest)) {
    return ScheduleValueProblem{field, std::move(*detail)};
  }
  return std::nullopt;
}

std::optional<ScheduleValueProblem> CheckRepetition(const ScheduleInfo& s) {
  if (auto problem = Number(F::kRepeatOption, s.eRepeatOption)) return problem;
  if (auto problem = Number(F::kRepeatInterval, s.nRepeatInterval)) return problem;
  // The table checks the interval as minutes (1-527040). In hours the same longest series is
  // 527040 / 60 = 8784, so 8785 hours is refused with that bound and " hours" appended.
  if (s.eRepeatOption == kRepeatHours && s.nRepeatInterval > kLongestSeriesMinutes / 60) {
    return ScheduleValueProblem{
        F::kRepeatInterval,
        OutOfRange("interval", s.nRepeatInterval, 1, kLongestSeriesMinutes / 60) + " hours"};
  }
  if (auto problem = Number(F::kUntilOption, s.eUntilOption)) return problem;
  // The option was held to 0-1 just above; only the until fields of the chosen option are checked.
  if (s.eUntilOption == kUntilTime) {
    if (auto problem = Number(F::kUntilHour, s.nUntilHour)) return problem;
    return Number(F::kUntilMinute, s.nUntilMinute);
  }
  if (s.eUntilOption == kUntilDuration) {
    return Number(F::kUntilDuration, s.nUntilDuration);
  }
  return std::nullopt;
}

std::optional<ScheduleValueProblem> CheckTypeFields(const ScheduleInfo& s) {
  // Each type checks only its own fields. Once (3), 5 and any type not listed fall to the default
  // and have nothing of their own to check.
  switch (s.eScheduleType) {
    case kScheduleTypeDaily:
      return Number(F::kDailyRepeatDays, s.Daily_nRepeatDays);
    case kScheduleTypeWeekly:
      if (auto problem = Number(F::kWeeklyRepeatWeeks, s.Weekly_nRepeatWeeks)) return problem;
      return Number(F::kWeeklyMaskDaysOfWeek, s.Weekly_maskDaysOfWeek);
    case kTypeMonthly:
      // The month mask is checked for both monthly options; a mask of 0 passes because its range
      // starts at 0.
      if (auto problem = Number(F::kMonthlyMaskMonthsOfYear, s.Monthly_maskMonthsOfYear)) {
        return problem;
      }
      if (auto problem = Number(F::kMonthlyOption, s.Monthly_eMonthlyOption)) return problem;
      // The day-number option checks only the day. The Nth-weekday option checks the week, then
      // the weekday.
      if (s.Monthly_eMonthlyOption == kMonthlyDayNumber) {
        return Number(F::kMonthlyDayNumOfMonth, s.Monthly_nDayNumOfMonth);
      }
      if (auto problem = Number(F::kMonthlyWeekNumOfMonth, s.Monthly_nWeekNumOfMonth)) {
        return problem;
      }
      return Number(F::kMonthlyDayOfWeek, s.Monthly_nDayOfWeek);
    case kTypeAtStartup:
      return Number(F::kStartupDelay, s.uStartupDelay);
    case kTypeOnIdle:
      return Number(F::kIdleMinutes, s.Idle_nIdleMinutes);
    default:
      return std::nullopt;
  }
}

// Types that start at a calendar date and time. At start-up and on idle are not among them, so
// their start fields are never looked at.
bool IsCalendarType(int32_t type) {
  return type == kScheduleTypeDaily || type == kScheduleTypeWeekly || type == kTypeMonthly ||
         type == kTypeOnce;
}

}  // namespace

std::optional<std::string> CheckScheduleNumber(ScheduleValueField field, int32_t value) {
  // Each field has at most one row; kStartDate and kEndDate have none and fall through to nullopt.
  for (const NumberRange& range : kRanges) {
    if (range.field == field && (value < range.low || value > range.high)) {
      return OutOfRange(range.what, value, range.low, range.high);
    }
  }
  return std::nullopt;
}

std::optional<std::string> CheckScheduleDate(int32_t year, int32_t month, int32_t day,
                                             int32_t latestYear) {
  // Month and day are bounded before kMonthNames is indexed and before chrono builds the date. The
  // year comes after them, so a bad month is reported even when the year is also wrong.
  if (month < 1 || month > 12) return OutOfRange("month", month, 1, 12);
  if (day < 1 || day > 31) return OutOfRange("day", day, 1, 31);
  if (year < kEarliestScheduleYear || year > latestYear) {
    return OutOfRange("year", year, kEarliestScheduleYear, latestYear);
  }
  const std::chrono::year_month_day date{std::chrono::year{year},
                                         std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  // Catches a day past its month's end, leap years included: 2027-02-29 gives "February 29 of 2027
  // is not a date", while 2028-02-29 passes.
  if (!date.ok()) {
    return std::string(kMonthNames[month - 1]) + " " + std::to_string(day) + " of " +
           std::to_string(year) + " is not a date";
  }
  return std::nullopt;
}

std::optional<ScheduleValueProblem> CheckScheduleValues(const ScheduleInfo& s) {
  // The type decides which fields matter, so it is checked first; a type outside 0-6 stops here.
  if (auto problem = Number(F::kScheduleType, s.eScheduleType)) return problem;
  if (IsCalendarType(s.eScheduleType)) {
    if (auto problem = Date(F::kStartDate, s.nStartYear, s.nStartMonth, s.nStartDay)) {
      return problem;
    }
    if (auto problem = Number(F::kStartHour, s.nStartHour)) return problem;
    if (auto problem = Number(F::kStartMinute, s.nStartMinute)) return problem;
    // A once-a-day schedule's repetition fields go unchecked even when bRepeatable is set.
    if (s.bRepeatable && !s.bOnceADayEnabled) {
      if (auto problem = CheckRepetition(s)) return problem;
    }
  }
  // Checked for every type, calendar or not, whenever the flag is set.
  if (s.bStopDateValid) {
    if (auto problem = Date(F::kEndDate, s.nStopYear, s.nStopMonth, s.nStopDay)) return problem;
  }
  return CheckTypeFields(s);
}
