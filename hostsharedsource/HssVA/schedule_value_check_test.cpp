// The whole-schedule check looks only at what the schedule's type uses.
#include "hostsharedsource/HssVA/schedule_value_check.h"

#include <gtest/gtest.h>

namespace {

// A daily schedule starting at 10:00 on 1 March 2027, with every other field zero. It passes
// CheckScheduleValues, and each case below changes it in one way.
ScheduleInfo Daily() {
  ScheduleInfo info{};
  info.eScheduleType = kScheduleTypeDaily;
  info.nStartYear = 2027;
  info.nStartMonth = 3;
  info.nStartDay = 1;
  info.nStartHour = 10;
  return info;
}

TEST(ScheduleValueCheckTest, FieldsTheTypeDoesNotUseAreNotChecked) {
  ScheduleInfo info = Daily();
  info.Weekly_maskDaysOfWeek = 0;
  info.Monthly_nDayNumOfMonth = 40;
  // An interval of 0 would fail its 1-527040 range, but bRepeatable is false, so CheckRepetition
  // never runs.
  info.nRepeatInterval = 0;  // not repeatable
  info.uStartupDelay = -1;
  EXPECT_FALSE(CheckScheduleValues(info).has_value());

  // Type 5 lies within 0-6 but is neither a calendar type nor one CheckTypeFields knows, so the
  // zero start month is never seen.
  info.eScheduleType = 5;  // never: not even a start is needed
  info.nStartMonth = 0;
  EXPECT_FALSE(CheckScheduleValues(info).has_value());
}

TEST(ScheduleValueCheckTest, TheFirstFieldTheTypeCannotRunByIsNamed) {
  struct Case {
    const char* label;
    void (*change)(ScheduleInfo&);
    ScheduleValueField field;
    const char* detail;
  };
  // Each change leaves every earlier check passing, so the expected field is the first one to
  // fail.
  const Case cases[] = {
      {"no start date", [](ScheduleInfo& s) { s.nStartDay = 0; }, ScheduleValueField::kStartDate,
       "day 0 is not in 1-31"},
      {"February 29 of a common year",
       [](ScheduleInfo& s) {
         s.nStartMonth = 2;
         s.nStartDay = 29;
       },
       ScheduleValueField::kStartDate, "February 29 of 2027 is not a date"},
      {"hours past the longest series",
       [](ScheduleInfo& s) {
         s.bRepeatable = true;
         s.eRepeatOption = 1;
         // 8785 passes as minutes (1-527040) but exceeds 527040 / 60 = 8784 hours, so the hours
         // check reports it.
         s.nRepeatInterval = 8785;
         s.eUntilOption = 1;
       },
       ScheduleValueField::kRepeatInterval, "interval 8785 is not in 1-8784 hours"},
      {"an until time past the clock",
       [](ScheduleInfo& s) {
         // With eRepeatOption and eUntilOption left at 0, the interval is in minutes and the
         // series ends at a time, so the until hour is checked.
         s.bRepeatable = true;
         s.nRepeatInterval = 5;
         s.nUntilHour = 24;
       },
       ScheduleValueField::kUntilHour, "hour 24 is not in 0-23"},
      {"monthly by weekday in week 6",
       [](ScheduleInfo& s) {
         // Option 1 picks the Nth weekday. The zero month mask passes, and week 6 fails before the
         // weekday is looked at.
         s.eScheduleType = 2;
         s.Monthly_eMonthlyOption = 1;
         s.Monthly_nWeekNumOfMonth = 6;
       },
       ScheduleValueField::kMonthlyWeekNumOfMonth, "week 6 is not in 1-5"},
      {"an end date that applies and does not exist",
       [](ScheduleInfo& s) {
         s.bStopDateValid = true;
         s.nStopYear = 2027;
         s.nStopMonth = 6;
         s.nStopDay = 31;
       },
       ScheduleValueField::kEndDate, "June 31 of 2027 is not a date"},
      {"at start-up after more than a year",
       [](ScheduleInfo& s) {
         // At start-up is not a calendar type, so only the delay is checked: 527040 + 1 = 527041.
         s.eScheduleType = 4;
         s.uStartupDelay = kLongestSeriesMinutes + 1;
       },
       ScheduleValueField::kStartupDelay, "delay 527041 is not in 0-527040"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScheduleInfo info = Daily();
    c.change(info);
    const auto problem = CheckScheduleValues(info);
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->field, c.field);
    EXPECT_EQ(problem->detail, c.detail);
  }
}

}  // namespace
