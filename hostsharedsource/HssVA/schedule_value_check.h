// The values a schedule can run by, checked in one place: the business
// object checks what a caller sets, and `tsched agent put` what it reads,
// against the ranges the agent's next-run computation accepts. A value
// outside them would be stored and then never run, which nobody could tell
// from a schedule that has finished.
//
// Each problem names its field and says what was wrong in words ("hour 25
// is not in 0-23"); the caller names the field in its own vocabulary (a
// property key, a JSON member).
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "hostsharedsource/HssVA/schedule_info.h"

// Years the agent computes runs for: its zone rules hold to 2099, so a
// schedule starts by then; an end date may lie later (nothing runs past 2099).
inline constexpr int32_t kEarliestScheduleYear = 1900;
inline constexpr int32_t kLatestScheduleYear = 2099;
inline constexpr int32_t kLatestEndYear = 9999;
// The longest repetition series, start-up delay or idle time the agent runs
// by: 366 days in minutes.
inline constexpr int32_t kLongestSeriesMinutes = 366 * 1440;

enum class ScheduleValueField {
  kStartHour,
  kStartMinute,
  kStartDate,  // year, month and day together
  kEndDate,
  kScheduleType,
  kRepeatOption,
  kRepeatInterval,
  kUntilOption,
  kUntilHour,
  kUntilMinute,
  kUntilDuration,
  kDailyRepeatDays,
  kWeeklyRepeatWeeks,
  kWeeklyMaskDaysOfWeek,
  kMonthlyOption,
  kMonthlyDayNumOfMonth,
  kMonthlyWeekNumOfMonth,
  kMonthlyDayOfWeek,
  kMonthlyMaskMonthsOfYear,
  kStartupDelay,
  kIdleMinutes,
  // Checked one by one only (no schedule type uses them): not negative.
  kRandomizationWindow,
  kScanPeriod,
  kMissedTaskDelay,
};

struct ScheduleValueProblem {
  ScheduleValueField field;
  std::string detail;  // "hour 25 is not in 0-23"
};

// One number on its own, whatever the schedule type: nullopt when it is in
// the field's range, else what is wrong. kStartDate and kEndDate are checked
// with CheckScheduleDate instead (this gives nullopt for them). The repeat
// interval's range is that of minutes; the unit is checked with the whole
// schedule.
std::optional<std::string> CheckScheduleNumber(ScheduleValueField field, int32_t value);

// A calendar date the agent can run on: the day exists in its month
// ("February 30 is not a date"), the year in kEarliestScheduleYear to
// `latestYear` (kLatestEndYear for an end date).
std::optional<std::string> CheckScheduleDate(int32_t year, int32_t month, int32_t day,
                                             int32_t latestYear = kLatestScheduleYear);

// The whole schedule, checking only the fields its type uses: the start
// (date and time) of a daily, weekly, monthly or once schedule; the
// repetition of a repeatable one that is not once a day; the end date when
// bStopDateValid says it applies; the type's own fields; the delay of an
// at-start-up and the minutes of an on-idle schedule. The first problem in
// that order, or nullopt when the agent can run it.
std::optional<ScheduleValueProblem> CheckScheduleValues(const ScheduleInfo& schedule);
