/*
 * Turns an agent task record into the SCHEDULER_ key map, formatting clock times and dates as text
 * and storing every other value as decimal text. Two local helpers do the zero-padding and the
 * date layout.
 */
#include "host/agent_schedule_fields.h"

#include <cstdio>
#include <string>

namespace tsched {
namespace {

// Pads to at least two digits, so 4 gives "04", while wider values print whole, so 2027 stays
// "2027"; 32 bytes hold any long.
std::string TwoDigits(long value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%02ld", value);
  return text;
}

// Month comes first, e.g. (1, 4, 2027, true) gives "01/04/2027 GMT".
std::string Date(long month, long day, long year, bool gmt) {
  return TwoDigits(month) + "/" + TwoDigits(day) + "/" + TwoDigits(year) + (gmt ? " GMT" : "");
}

}  // namespace

TaskFields AgentScheduleFields(const agent::AgtTaskRecord& task) {
  const agent::AgtScheduleValues& s = task.schedule;
  const bool gmt = s.gmtTime != 0;
  const std::string clock = TwoDigits(s.startHour) + ":" + TwoDigits(s.startMinute);
  TaskFields fields;
  // Flags passed as bool become 1 or 0, e.g. gmtTime 5 stores "1".
  const auto number = [&fields](const char* key, long value) {
    fields[key] = std::to_string(value);
  };
  // A record with zero day or month, as a fresh one has, gets no start date key, yet the start
  // time below is always set.
  if (s.startDay != 0 && s.startMonth != 0) {
    fields["SCHEDULER_STARTDATE"] = clock + " " + Date(s.startMonth, s.startDay, s.startYear, gmt);
  }
  fields["SCHEDULER_START_TIME"] = clock + (gmt ? " GMT" : "");
  if (s.endDay != 0 && s.endMonth != 0) {
    fields["SCHEDULER_ENDDATE"] = Date(s.endMonth, s.endDay, s.endYear, gmt);
  }
  number("SCHEDULER_ENDDATEENABLED", s.endDateEnabled != 0);
  number("SCHEDULER_REPEATABLE", s.repeatable != 0);
  number("SCHEDULER_REPEATINTERVAL", s.repeatInterval);
  number("SCHEDULER_REPEATOPTION", s.repeatOption);
  number("SCHEDULER_UNTILOPTION", s.untilOption);
  fields["SCHEDULER_UNTILTIME"] = TwoDigits(s.untilHour) + ":" + TwoDigits(s.untilMinute);
  number("SCHEDULER_UNTILDURATION", s.untilDuration);
  number("SCHEDULER_RANDOMIZATIONENABLED", s.randomizationEnabled != 0);
  number("SCHEDULER_RANDOMIZATIONWNDMINS", s.randomizationWndMins);
  number("SCHEDULER_ONCEADAYENABLED", s.onceADayEnabled != 0);
  number("SCHEDULER_SCHEDULETYPE", s.scheduleType);
  number("SCHEDULER_DAILY_REPEATDAYS", s.dailyRepeatDays);
  number("SCHEDULER_WEEKLY_REPEATWEEKS", s.weeklyRepeatWeeks);
  number("SCHEDULER_WEEKLY_MASKDAYSOFWEEK", s.weeklyMaskDaysOfWeek);
  number("SCHEDULER_MONTHLY_MONTHLYOPTION", s.monthlyOption);
  number("SCHEDULER_MONTHLY_DAYNUMOFMONTH", s.monthlyDayNumOfMonth);
  number("SCHEDULER_MONTHLY_WEEKNUMOFMONTH", s.monthlyWeekNumOfMonth);
  number("SCHEDULER_MONTHLY_DAYOFWEEK", s.monthlyDayOfWeek);
  number("SCHEDULER_MONTHLY_MASKMONTHSOFYEAR", s.monthlyMaskMonthsOfYear);
  number("SCHEDULER_IDLE_IDLEMINUTES", s.idleMinutes);
  number("SCHEDULER_STARTUPDELAY", s.startupDelay);
  number("SCHEDULER_STOPSCANPERIOD", task.scanPeriod);
  // A zero scan period gives flag "0" beside the period "0".
  number("SCHEDULER_SCANPERIOD", task.scanPeriod != 0);
  number("SCHEDULER_RUNIFMISSED", task.runIfMissed != 0);
  number("SCHEDULER_MISSEDTASKDELAY", task.missedTaskDelay);
  return fields;
}

}  // namespace tsched
