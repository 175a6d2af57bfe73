#include "host/schedule_words.h"

#include <gtest/gtest.h>

namespace tsched {
namespace {

struct WordsCase {
  const char* what;
  TaskFields fields;
  const char* words;
};

TEST(ScheduleInWordsTest, TellsEveryScheduleType) {
  const WordsCase cases[] = {
      {"weekly on two days",
       {{"SCHEDULER_SCHEDULETYPE", "1"},
        {"SCHEDULER_WEEKLY_REPEATWEEKS", "1"},
        {"SCHEDULER_WEEKLY_MASKDAYSOFWEEK", "10"},
        {"SCHEDULER_STARTDATE", "02:30 03/01/2025"}},
       "weekly on Mon, Wed at 02:30"},
      {"weekly every second week, every day",
       {{"SCHEDULER_SCHEDULETYPE", "1"},
        {"SCHEDULER_WEEKLY_REPEATWEEKS", "2"},
        {"SCHEDULER_WEEKLY_MASKDAYSOFWEEK", "127"},
        {"SCHEDULER_START_TIME", "23:05"}},
       "weekly every 2 weeks on every day at 23:05"},
      {"weekly without days",
       {{"SCHEDULER_SCHEDULETYPE", "1"}, {"SCHEDULER_START_TIME", "1:5"}},
       "weekly on no day at 01:05"},
      {"daily every other day",
       {{"SCHEDULER_SCHEDULETYPE", "0"},
        {"SCHEDULER_DAILY_REPEATDAYS", "2"},
        {"SCHEDULER_STARTDATE", "14:00 12/31/2026"}},
       "daily every 2 days at 14:00"},
      {"daily in GMT",
       {{"SCHEDULER_SCHEDULETYPE", "0"},
        {"SCHEDULER_DAILY_REPEATDAYS", "1"},
        {"SCHEDULER_STARTDATE", "07:05 03/04/2024GMT"}},
       "daily at 07:05 GMT"},
      {"monthly on a day number",
       {{"SCHEDULER_SCHEDULETYPE", "2"},
        {"SCHEDULER_MONTHLY_MONTHLYOPTION", "0"},
        {"SCHEDULER_MONTHLY_DAYNUMOFMONTH", "31"},
        {"SCHEDULER_MONTHLY_MASKMONTHSOFYEAR", "4095"},
        {"SCHEDULER_START_TIME", "03:00"}},
       "monthly on day 31 at 03:00"},
      {"monthly on the last Friday of two months",
       {{"SCHEDULER_SCHEDULETYPE", "2"},
        {"SCHEDULER_MONTHLY_MONTHLYOPTION", "1"},
        {"SCHEDULER_MONTHLY_WEEKNUMOFMONTH", "5"},
        {"SCHEDULER_MONTHLY_DAYOFWEEK", "5"},
        {"SCHEDULER_MONTHLY_MASKMONTHSOFYEAR", "65"},
        {"SCHEDULER_START_TIME", "04:15"}},
       "monthly on the last Fri in Jan, Jul at 04:15"},
      {"once, the date from month/day/year",
       {{"SCHEDULER_SCHEDULETYPE", "3"}, {"SCHEDULER_STARTDATE", "09:15 01/05/2027"}},
       "once on 2027-01-05 at 09:15"},
      {"at start-up", {{"SCHEDULER_SCHEDULETYPE", "4"}}, "at start-up"},
      {"at start-up with a delay",
       {{"SCHEDULER_SCHEDULETYPE", "4"}, {"SCHEDULER_STARTUPDELAY", "5"}},
       "at start-up, after 5 minutes"},
      {"when idle", {{"SCHEDULER_SCHEDULETYPE", "6"}}, "when idle"},
      {"when idle for a while",
       {{"SCHEDULER_SCHEDULETYPE", "6"}, {"SCHEDULER_IDLE_IDLEMINUTES", "1"}},
       "when idle for 1 minute"},
      {"never", {{"SCHEDULER_SCHEDULETYPE", "5"}, {"SCHEDULER_START_TIME", "02:00"}}, "never"},
      {"a type the agent does not define", {{"SCHEDULER_SCHEDULETYPE", "9"}}, "schedule type 9"},
  };
  for (const WordsCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ScheduleInWords(c.fields), c.words);
  }
}

TEST(ScheduleInWordsTest, AddsRepetitionRandomisationAndEndDate) {
  const TaskFields daily = {{"SCHEDULER_SCHEDULETYPE", "0"},
                            {"SCHEDULER_DAILY_REPEATDAYS", "1"},
                            {"SCHEDULER_START_TIME", "08:00"}};
  const auto with = [&daily](TaskFields more) {
    more.insert(daily.begin(), daily.end());
    return more;
  };
  const WordsCase cases[] = {
      {"every 30 minutes until a time",
       with({{"SCHEDULER_REPEATABLE", "1"},
             {"SCHEDULER_REPEATINTERVAL", "30"},
             {"SCHEDULER_REPEATOPTION", "0"},
             {"SCHEDULER_UNTILOPTION", "0"},
             {"SCHEDULER_UNTILTIME", "18:00"}}),
       "daily at 08:00, every 30 minutes until 18:00"},
      {"every hour for a duration",
       with({{"SCHEDULER_REPEATABLE", "1"},
             {"SCHEDULER_REPEATINTERVAL", "1"},
             {"SCHEDULER_REPEATOPTION", "1"},
             {"SCHEDULER_UNTILOPTION", "1"},
             {"SCHEDULER_UNTILDURATION", "240"}}),
       "daily at 08:00, every hour for 240 minutes"},
      {"an interval without the repeat flag is no repetition",
       with({{"SCHEDULER_REPEATINTERVAL", "30"}, {"SCHEDULER_UNTILTIME", "18:00"}}),
       "daily at 08:00"},
      {"an until time that is no time is left out",
       with({{"SCHEDULER_REPEATABLE", "1"},
             {"SCHEDULER_REPEATINTERVAL", "10"},
             {"SCHEDULER_UNTILTIME", "\x1b[31m"}}),
       "daily at 08:00, every 10 minutes"},
      {"randomised start",
       with({{"SCHEDULER_RANDOMIZATIONENABLED", "1"}, {"SCHEDULER_RANDOMIZATIONWNDMINS", "15"}}),
       "daily at 08:00, randomised over 15 minutes"},
      {"end date only when enabled", with({{"SCHEDULER_ENDDATE", "12/31/2027"}}), "daily at 08:00"},
      {"end date",
       with({{"SCHEDULER_ENDDATEENABLED", "1"}, {"SCHEDULER_ENDDATE", "12/31/2027 GMT"}}),
       "daily at 08:00, ending 2027-12-31"},
  };
  for (const WordsCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ScheduleInWords(c.fields), c.words);
  }
}

TEST(ScheduleInWordsTest, UnreadableValuesCountAsZero) {
  // No type reads as daily (0); a start text that is no moment gives no time.
  EXPECT_EQ(ScheduleInWords({}), "daily");
  EXPECT_EQ(ScheduleInWords({{"SCHEDULER_SCHEDULETYPE", "1x"},
                             {"SCHEDULER_STARTDATE", "tomorrow"},
                             {"SCHEDULER_WEEKLY_MASKDAYSOFWEEK", "2"}}),
            "daily");
  EXPECT_EQ(ScheduleInWords({{"SCHEDULER_SCHEDULETYPE", "1"},
                             {"SCHEDULER_WEEKLY_MASKDAYSOFWEEK", "99999999999"}}),
            "weekly on no day");
}

}  // namespace
}  // namespace tsched
