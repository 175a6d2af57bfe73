/*
 * Checks that ScheduleInWords and ScheduleFromWords agree with each other. Fixed cases read words
 * into settings, check a few keys, turn the settings into stored fields with Applied and print
 * those fields back. Other cases cover other spellings, the start-date rule, values the words
 * leave out, out-of-range values and the wording of refusals. A property test draws random field
 * sets from RandomSchedule, prints them, reads them back and compares both their Meaning and the
 * reprinted words. Every case measures start dates against the fixed kToday, so results never
 * depend on the clock.
 */
#include "host/schedule_words.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "host/schedule_from_words.h"

namespace tsched {
namespace {

// A fixed "today": stored dates of 12/14/2026 are today, and earlier ones are past, in every test
// below.
constexpr CalendarDate kToday{2026, 12, 14};

// Zero-pads to two digits, e.g. 3 gives "03", for the hh:mm and mm/dd/yyyy forms; the 16-byte
// buffer holds any int, so larger values print wider rather than being cut.
std::string Two(int value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%02d", value);
  return text;
}

// Converts each wide character to one char, which keeps ASCII text unchanged; the schedule texts
// compared here are ASCII.
std::string Narrow(const std::wstring& wide) { return std::string(wide.begin(), wide.end()); }

// The task's fields after the object applied `settings` to it, in the forms
// it reads them back: an empty start date is today at 23:59 and the start
// time then sets the hour and minute (and GMT); an empty end date keeps
// none.
TaskFields Applied(const std::vector<TaskSetting>& settings, CalendarDate today = kToday) {
  // Numbers are stored as decimal text. The start date and start time are held back until the loop
  // ends, and other texts are stored only when non-empty.
  TaskFields fields;
  std::string startDate;
  std::string startTime;
  for (const TaskSetting& setting : settings) {
    if (!setting.isText) {
      fields[setting.key] = std::to_string(setting.number);
    } else if (setting.key == "SCHEDULER_STARTDATE") {
      startDate = Narrow(setting.text);
    } else if (setting.key == "SCHEDULER_START_TIME") {
      startTime = Narrow(setting.text);
    } else if (!setting.text.empty()) {
      fields[setting.key] = Narrow(setting.text);
    }
  }
  // For example, "daily at 02:30 GMT" yields an empty start date and a start time of "02:30 GMT";
  // this gives clock "02:30", gmt true and a start date of "02:30 12/14/2026 GMT".
  if (startDate.empty()) {
    // substr(0, 5) keeps HH:MM and drops any " GMT" suffix, which the gmt flag carries separately.
    const std::string clock = startTime.empty() ? "23:59" : startTime.substr(0, 5);
    const bool gmt = startTime.find("GMT") != std::string::npos;
    startDate = clock + " " + Two(today.month) + "/" + Two(today.day) + "/" +
                std::to_string(today.year) + (gmt ? " GMT" : "");
  }
  fields["SCHEDULER_STARTDATE"] = startDate;
  // The start time is rebuilt from the start date's first five characters, so after Applied it
  // never carries " GMT", whatever the setting held.
  fields["SCHEDULER_START_TIME"] = startDate.substr(0, 5);
  return fields;
}

// Expects the words to be accepted and reports the refusal beside them if not; the settings are
// returned either way, so the later checks still run and show more detail.
std::vector<TaskSetting> Read(const std::string& text) {
  std::vector<TaskSetting> settings;
  std::string refusal;
  EXPECT_TRUE(ScheduleFromWords(text, &settings, &refusal)) << text << ": " << refusal;
  return settings;
}

// Returns "(missing)" for an absent key, so an expected empty value (an empty start date) fails
// visibly instead of matching by accident.
std::string ValueOf(const std::vector<TaskSetting>& settings, const std::string& key) {
  for (const TaskSetting& setting : settings) {
    if (setting.key == key) {
      return setting.isText ? Narrow(setting.text) : std::to_string(setting.number);
    }
  }
  return "(missing)";
}

// Each case must survive words to settings to stored fields to the same words again. The key lists
// confirm that the reader chose the right values.
TEST(ScheduleWordsTest, EveryFormReadsToItsKeysAndPrintsBackTheSame) {
  struct Case {
    const char* words;
    std::vector<std::pair<const char*, const char*>> keys;  // a telling subset
  };
  // Mask values follow bit i for the i-th name: Mon,Wed is 2+8 = 10, Fri is 32, Sat,Sun is 64+1 =
  // 65, Jan,Jul is 1+64 = 65, and Dec is 2048. "every hour for 6 hours" stores interval 1 with
  // REPEATOPTION 1 and a duration of 360 minutes. A window from 23:50 to 00:20 crosses midnight
  // and is 30 minutes.
  const Case cases[] = {
      {"once on 2027-01-15 at 09:00",
       {{"SCHEDULER_SCHEDULETYPE", "3"}, {"SCHEDULER_STARTDATE", "09:00 01/15/2027"}}},
      {"daily at 02:30",
       {{"SCHEDULER_SCHEDULETYPE", "0"},
        {"SCHEDULER_DAILY_REPEATDAYS", "1"},
        {"SCHEDULER_STARTDATE", ""},
        {"SCHEDULER_START_TIME", "02:30"}}},
      {"every 3 days at 02:30",
       {{"SCHEDULER_SCHEDULETYPE", "0"}, {"SCHEDULER_DAILY_REPEATDAYS", "3"}}},
      {"weekly on Mon,Wed at 02:30",
       {{"SCHEDULER_SCHEDULETYPE", "1"},
        {"SCHEDULER_WEEKLY_REPEATWEEKS", "1"},
        {"SCHEDULER_WEEKLY_MASKDAYSOFWEEK", "10"}}},
      {"every 2 weeks on Fri at 18:00",
       {{"SCHEDULER_WEEKLY_REPEATWEEKS", "2"}, {"SCHEDULER_WEEKLY_MASKDAYSOFWEEK", "32"}}},
      {"weekly on Mon,Tue,Wed,Thu,Fri,Sat,Sun at 00:00",
       {{"SCHEDULER_WEEKLY_MASKDAYSOFWEEK", "127"}}},
      {"monthly on day 31 at 01:00",
       {{"SCHEDULER_SCHEDULETYPE", "2"},
        {"SCHEDULER_MONTHLY_MONTHLYOPTION", "0"},
        {"SCHEDULER_MONTHLY_DAYNUMOFMONTH", "31"},
        {"SCHEDULER_MONTHLY_MASKMONTHSOFYEAR", "4095"}}},
      {"monthly on the last Fri at 22:00",
       {{"SCHEDULER_MONTHLY_MONTHLYOPTION", "1"},
        {"SCHEDULER_MONTHLY_WEEKNUMOFMONTH", "5"},
        {"SCHEDULER_MONTHLY_DAYOFWEEK", "5"}}},
      {"in Jan,Jul on day 1 at 03:00",
       {{"SCHEDULER_SCHEDULETYPE", "2"}, {"SCHEDULER_MONTHLY_MASKMONTHSOFYEAR", "65"}}},
      {"in Dec on the second Sun at 03:00 GMT",
       {{"SCHEDULER_MONTHLY_MASKMONTHSOFYEAR", "2048"},
        {"SCHEDULER_MONTHLY_WEEKNUMOFMONTH", "2"},
        {"SCHEDULER_START_TIME", "03:00 GMT"}}},
      {"at startup", {{"SCHEDULER_SCHEDULETYPE", "4"}, {"SCHEDULER_STARTUPDELAY", "0"}}},
      {"at startup after 5 minutes", {{"SCHEDULER_STARTUPDELAY", "5"}}},
      {"when idle for 10 minutes",
       {{"SCHEDULER_SCHEDULETYPE", "6"}, {"SCHEDULER_IDLE_IDLEMINUTES", "10"}}},
      {"when idle", {{"SCHEDULER_IDLE_IDLEMINUTES", "0"}}},
      {"never", {{"SCHEDULER_SCHEDULETYPE", "5"}}},
      {"daily at 08:00, every 15 minutes until 18:00",
       {{"SCHEDULER_REPEATABLE", "1"},
        {"SCHEDULER_REPEATOPTION", "0"},
        {"SCHEDULER_REPEATINTERVAL", "15"},
        {"SCHEDULER_UNTILOPTION", "0"},
        {"SCHEDULER_UNTILTIME", "18:00"}}},
      {"daily at 08:00, every hour for 6 hours",
       {{"SCHEDULER_REPEATOPTION", "1"},
        {"SCHEDULER_REPEATINTERVAL", "1"},
        {"SCHEDULER_UNTILOPTION", "1"},
        {"SCHEDULER_UNTILDURATION", "360"}}},
      {"once on 2027-01-15 at 09:00, every 120 minutes for 90 minutes",
       {{"SCHEDULER_REPEATOPTION", "0"},
        {"SCHEDULER_REPEATINTERVAL", "120"},
        {"SCHEDULER_UNTILDURATION", "90"}}},
      {"daily at 02:00, between 02:00 and 02:30 at random",
       {{"SCHEDULER_RANDOMIZATIONENABLED", "1"}, {"SCHEDULER_RANDOMIZATIONWNDMINS", "30"}}},
      {"daily at 23:50, between 23:50 and 00:20 at random",
       {{"SCHEDULER_RANDOMIZATIONWNDMINS", "30"}}},
      {"daily at 02:00, at random within 25 hours", {{"SCHEDULER_RANDOMIZATIONWNDMINS", "1500"}}},
      {"at startup, at random within 10 minutes", {{"SCHEDULER_RANDOMIZATIONWNDMINS", "10"}}},
      {"weekly on Mon at 02:30, from 2027-01-01",
       {{"SCHEDULER_STARTDATE", "02:30 01/01/2027"}, {"SCHEDULER_START_TIME", "02:30"}}},
      {"daily at 02:30 GMT, from 2027-01-01",
       {{"SCHEDULER_STARTDATE", "02:30 01/01/2027 GMT"}, {"SCHEDULER_START_TIME", "02:30 GMT"}}},
      {"daily at 02:30, until 2027-06-30",
       {{"SCHEDULER_ENDDATEENABLED", "1"}, {"SCHEDULER_ENDDATE", "06/30/2027"}}},
      {"daily at 02:30, until 9999-12-31", {{"SCHEDULER_ENDDATE", "12/31/9999"}}},
      {"daily at 02:30, at most once a day", {{"SCHEDULER_ONCEADAYENABLED", "1"}}},
      {"daily at 02:30, catching up missed runs",
       {{"SCHEDULER_RUNIFMISSED", "1"}, {"SCHEDULER_MISSEDTASKDELAY", "0"}}},
      {"when idle for 1 hour, catching up missed runs after 1 minute",
       {{"SCHEDULER_IDLE_IDLEMINUTES", "60"}, {"SCHEDULER_MISSEDTASKDELAY", "1"}}},
      {"never, stopping each run after 90 minutes",
       {{"SCHEDULER_STOPSCANPERIOD", "90"}, {"SCHEDULER_SCANPERIOD", "1"}}},
      {"every 2 weeks on Sat,Sun at 04:00, every 30 minutes until 06:00, between 04:00 and "
       "04:10 at random, from 2027-01-02, until 2027-12-31, catching up missed runs after 5 "
       "minutes, stopping each run after 2 hours",
       {{"SCHEDULER_WEEKLY_MASKDAYSOFWEEK", "65"},
        {"SCHEDULER_RANDOMIZATIONWNDMINS", "10"},
        {"SCHEDULER_STOPSCANPERIOD", "120"}}},
  };
  // SCOPED_TRACE names the words in any failure inside the loop, since the cases share the same
  // checks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    const std::vector<TaskSetting> settings = Read(c.words);
    // The number of settings equals the number of ScheduleWordKeys, so a reading sets its whole
    // key set and not only the keys its words mention.
    EXPECT_EQ(settings.size(), ScheduleWordKeys().size());
    for (const auto& [key, value] : c.keys) EXPECT_EQ(ValueOf(settings, key), value) << key;
    EXPECT_EQ(ScheduleInWords(Applied(settings), kToday), c.words);
  }
}

// Case, spacing, day order, a list of all twelve months, counts of one, and qualifier order may
// differ in typed text. The printed form is the single canonical spelling each of these normalizes
// to.
TEST(ScheduleWordsTest, OtherSpellingsOfTheSameScheduleReadTheSame) {
  const std::pair<const char*, const char*> cases[] = {
      {"DAILY AT 2:30", "daily at 02:30"},
      {"  weekly   on wed,MON at 02:30  ", "weekly on Mon,Wed at 02:30"},
      {"in Jan,Feb,Mar,Apr,May,Jun,Jul,Aug,Sep,Oct,Nov,Dec on day 2 at 01:00",
       "monthly on day 2 at 01:00"},
      {"every 1 days at 02:30", "daily at 02:30"},
      {"daily at 08:00, every 1 hour for 120 minutes", "daily at 08:00, every hour for 2 hours"},
      {"daily at 08:00, at random within 30 minutes",
       "daily at 08:00, between 08:00 and 08:30 at random"},
      {"at startup, stopping each run after 60 minutes, catching up missed runs",
       "at startup, catching up missed runs, stopping each run after 1 hour"},
  };
  // Only the printed result is compared here; the key values are covered by the previous test.
  for (const auto& [typed, printed] : cases) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(ScheduleInWords(Applied(Read(typed)), kToday), printed);
  }
}

// A start date is printed only when it changes the runs from kToday on.
TEST(ScheduleWordsTest, StartDateIsToldWhereItChangesTheRuns) {
  const auto daily = [](const char* start, const char* days) {
    return TaskFields{{"SCHEDULER_SCHEDULETYPE", "0"},
                      {"SCHEDULER_DAILY_REPEATDAYS", days},
                      {"SCHEDULER_STARTDATE", start}};
  };
  // Today, or past while each day runs: nothing to tell.
  EXPECT_EQ(ScheduleInWords(daily("02:30 12/14/2026", "1"), kToday), "daily at 02:30");
  // March 2020 is past, and a schedule that runs every day counts nothing from it, so it prints
  // the same as a start of today.
  EXPECT_EQ(ScheduleInWords(daily("02:30 03/01/2020", "1"), kToday), "daily at 02:30");
  // Past, but days are counted from it; or still to come.
  EXPECT_EQ(ScheduleInWords(daily("02:30 03/01/2020", "3"), kToday),
            "every 3 days at 02:30, from 2020-03-01");
  // 12/15/2026 is one day after kToday, so runs wait for it and "from" is printed.
  EXPECT_EQ(ScheduleInWords(daily("02:30 12/15/2026", "1"), kToday),
            "daily at 02:30, from 2026-12-15");
  // Without today the date is always told.
  EXPECT_EQ(ScheduleInWords(daily("02:30 12/14/2026", "1")), "daily at 02:30, from 2026-12-14");
}

// Stored values that the agent ignores must not appear in the words, while the values it uses
// still do.
TEST(ScheduleWordsTest, LeavesOutWhatTheAgentIgnores) {
  const TaskFields daily = {{"SCHEDULER_SCHEDULETYPE", "0"},
                            {"SCHEDULER_DAILY_REPEATDAYS", "1"},
                            {"SCHEDULER_STARTDATE", "08:00 12/14/2026"}};
  // map::insert does not overwrite existing keys, so a key named in a case keeps the case's value
  // over the daily base.
  const auto with = [&daily](TaskFields more) {
    more.insert(daily.begin(), daily.end());
    return more;
  };
  // Repetition values without REPEATABLE, repetition under at most once a day, a window without
  // RANDOMIZATIONENABLED, an end date without ENDDATEENABLED and a catch-up delay without
  // RUNIFMISSED all vanish. The time limit prints from STOPSCANPERIOD alone, regardless of
  // SCANPERIOD.
  const std::pair<TaskFields, const char*> cases[] = {
      {with({{"SCHEDULER_REPEATINTERVAL", "30"}, {"SCHEDULER_UNTILTIME", "18:00"}}),
       "daily at 08:00"},
      {with({{"SCHEDULER_REPEATABLE", "1"},
             {"SCHEDULER_REPEATINTERVAL", "30"},
             {"SCHEDULER_ONCEADAYENABLED", "1"}}),
       "daily at 08:00, at most once a day"},
      {with({{"SCHEDULER_RANDOMIZATIONWNDMINS", "15"}}), "daily at 08:00"},
      {with({{"SCHEDULER_ENDDATE", "12/31/2027"}}), "daily at 08:00"},
      {with({{"SCHEDULER_MISSEDTASKDELAY", "5"}}), "daily at 08:00"},
      // The agent limits a run by the period, whatever the flag says.
      {with({{"SCHEDULER_SCANPERIOD", "1"}}), "daily at 08:00"},
      {with({{"SCHEDULER_STOPSCANPERIOD", "30"}}),
       "daily at 08:00, stopping each run after 30 minutes"},
      {{{"SCHEDULER_SCHEDULETYPE", "4"},
        {"SCHEDULER_STARTDATE", "08:00 01/01/2030 GMT"},
        {"SCHEDULER_REPEATABLE", "1"},
        {"SCHEDULER_REPEATINTERVAL", "5"}},
       "at startup"},
      {{{"SCHEDULER_SCHEDULETYPE", "5"},
        {"SCHEDULER_RUNIFMISSED", "1"},
        {"SCHEDULER_ENDDATEENABLED", "1"},
        {"SCHEDULER_ENDDATE", "12/31/2027"}},
       "never"},
  };
  for (const auto& [fields, words] : cases) {
    SCOPED_TRACE(words);
    EXPECT_EQ(ScheduleInWords(fields, kToday), words);
  }
}

// Stored values outside the agent's ranges print in words that say what is there, such as "no
// day", "week 7 weekday 9" or "no time", rather than being dropped or clamped.
TEST(ScheduleWordsTest, StoredValuesOutOfRangeAreNamedNotHidden) {
  const std::pair<TaskFields, const char*> cases[] = {
      {{{"SCHEDULER_SCHEDULETYPE", "9"}}, "schedule type 9"},
      {{{"SCHEDULER_SCHEDULETYPE", "1"}, {"SCHEDULER_STARTDATE", "01:05 01/01/2027"}},
       "weekly on no day at 01:05, from 2027-01-01"},
      {{{"SCHEDULER_SCHEDULETYPE", "2"},
        {"SCHEDULER_MONTHLY_MONTHLYOPTION", "1"},
        {"SCHEDULER_MONTHLY_WEEKNUMOFMONTH", "7"},
        {"SCHEDULER_MONTHLY_DAYOFWEEK", "9"},
        {"SCHEDULER_STARTDATE", "04:15 12/14/2026"}},
       "monthly on the week 7 weekday 9 at 04:15"},
      {{{"SCHEDULER_SCHEDULETYPE", "0"},
        {"SCHEDULER_STARTDATE", "08:00 12/14/2026"},
        {"SCHEDULER_REPEATABLE", "1"},
        {"SCHEDULER_REPEATINTERVAL", "10"},
        {"SCHEDULER_UNTILTIME", "\x1b[31m"}},
       "daily at 08:00, every 10 minutes until no time"},
      // Unreadable numbers count as 0: a daily schedule without a start.
      {{{"SCHEDULER_SCHEDULETYPE", "1x"}, {"SCHEDULER_STARTDATE", "tomorrow"}}, "daily"},
  };
  // Each case checks only the printer; the reader is expected to refuse these words, as the header
  // states.
  for (const auto& [fields, words] : cases) {
    SCOPED_TRACE(words);
    EXPECT_EQ(ScheduleInWords(fields, kToday), words);
  }
}

// Each refusal names the offending word in quotes and then what was expected, or the range it
// broke.
TEST(ScheduleWordsTest, RefusalsNameTheWordAndWhatWasExpected) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "'': the schedule is empty; start with never"},
      {"fortnightly at 02:30", "'fortnightly': start with never"},
      {"weekly on Mon,Wdn at 02:30", "'Mon,Wdn': 'Wdn' is not a day; use Mon..Sun"},
      {"weekly on Mon,Mon at 02:30", "'Mon,Mon': 'Mon' is named twice"},
      {"weekly on Mon, Wed at 02:30", "'Wed': write a list of days with no space: Mon,Wed"},
      {"in Jan,Jux on day 1 at 03:00", "'Jan,Jux': 'Jux' is not a month; use Jan..Dec"},
      {"daily", "'daily': expected 'at' and a time next"},
      {"daily on 02:30", "'on': expected 'at' here"},
      {"daily at 25:00", "'25:00': hour 25 is not in 0-23"},
      {"daily at 02:60", "'02:60': minute 60 is not in 0-59"},
      {"daily at 2.30", "'2.30': expected a time as HH:MM"},
      {"daily at 02:30 CET", "'CET': unexpected after 'daily at 02:30'"},
      {"every 0 days at 02:30", "'0': day count 0 is not in 1-100000"},
      {"every 10001 weeks on Mon at 02:30", "'10001': week count 10001 is not in 1-10000"},
      {"every 3 fortnights at 02:30", "'3 fortnights': expected 'every N days' or 'every N weeks'"},
      {"monthly on day 32 at 01:00", "'32': day 32 is not in 1-31"},
      {"monthly on the fifth Fri at 01:00",
       "'fifth': expected first, second, third, fourth or last"},
      {"monthly on the last Mon,Fri at 01:00", "'Mon,Fri': expected one day"},
      {"once on 2027-02-29 at 09:00", "'2027-02-29': February 29 of 2027 is not a date"},
      {"once on 2100-01-01 at 09:00", "'2100-01-01': year 2100 is not in 1900-2099"},
      {"once on 15/01/2027 at 09:00", "'15/01/2027': expected a date as YYYY-MM-DD"},
      {"daily at 02:30, until 10000-01-01", "'10000-01-01': expected a date as YYYY-MM-DD"},
      {"at startup after 527041 minutes",
       "'527041 minutes': delay 527041 minutes is not in 0-527040 minutes"},
      {"at startup after 5 seconds", "'seconds': expected 'minutes' or 'hours'"},
      {"daily at 08:00, every 0 minutes until 18:00", "'0': interval 0 is not in 1-527040"},
      {"daily at 08:00, every 8785 hours until 18:00", "'8785': interval 8785 is not in 1-8784"},
      {"daily at 08:00, every 15 minutes", "'every 15 minutes': expected 'until HH:MM' or 'for'"},
      {"daily at 08:00, every minutes until 09:00", "'minutes': expected a number of minutes"},
      {"daily at 08:00, every 15 minutes until 18:00, every hour for 2 hours",
       "'every hour for 2 hours': the repetition is given twice"},
      {"at startup, every 15 minutes until 18:00",
       "'every 15 minutes until 18:00': 'at startup' "
       "takes no repetition within the day"},
      {"daily at 08:00, between 09:00 and 09:30 at random",
       "'09:00': the window starts at the start time, 08:00"},
      {"daily at 08:00, between 08:00 and 08:00 at random", "'08:00': the window is empty"},
      {"when idle, between 08:00 and 08:30 at random",
       "'between 08:00 and 08:30 at random': 'when idle' has no time to start the window at"},
      {"once on 2027-01-15 at 09:00, from 2027-01-01",
       "'from 2027-01-01': 'once' takes no start date beside the date of 'once on'"},
      {"never, until 2027-01-01", "'until 2027-01-01': 'never' takes no end date"},
      {"daily at 02:30, stopping each run after 0 minutes",
       "'0 minutes': time limit 0 minutes is not in 1-527040 minutes"},
      {"daily at 02:30, soon", "'soon': expected a qualifier"},
      {"daily at 02:30,, until 2027-01-01", "'02:30,': expected a time as HH:MM"},
      {"daily at 02:30, ", "a qualifier is empty"},
      {"weekly on Mon at 02:30 GMT, at most once a week", "'week': expected 'day' here"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    std::vector<TaskSetting> settings;
    std::string refusal;
    // The message is matched as a substring, so a refusal may carry more text around the expected
    // part.
    EXPECT_FALSE(ScheduleFromWords(text, &settings, &refusal));
    EXPECT_NE(refusal.find(message), std::string::npos) << refusal;
  }
}

// --- Property: any schedule the object can hold reads back from its words --

// What makes two schedules the same to the agent, from today on: only the
// values their type and switches use, with the agent's readings of 0 (every
// month, a count of one) and a start date past that counts nothing as today.
std::string Meaning(const TaskFields& f, CalendarDate today) {
  // stoi reads the value's leading number; the number keys that Meaning reads hold decimal text in
  // the fields given to it here.
  const auto num = [&f](const char* key) {
    const auto found = f.find(key);
    return found == f.end() ? 0 : std::stoi(found->second);
  };
  const auto text = [&f](const char* key) {
    const auto found = f.find(key);
    return found == f.end() ? std::string() : found->second;
  };
  // Builds a string that is equal for two field sets exactly when the agent would treat them the
  // same. Ignored values never enter it, and 0 counts, 0 month masks and collapsible past start
  // dates are normalized first.
  const int type = num("SCHEDULER_SCHEDULETYPE");
  std::string m = "type " + std::to_string(type);
  // Types 0 to 3 (daily, weekly, monthly, once) carry a start date and time; startup (4), never
  // (5) and idle (6) do not.
  const bool calendar = type <= 3;
  // A never schedule runs nothing, so only its time limit can tell two of them apart.
  if (type == 5) {
    return m + (num("SCHEDULER_STOPSCANPERIOD") > 0
                    ? " limit " + std::to_string(num("SCHEDULER_STOPSCANPERIOD"))
                    : "");
  }
  if (calendar) {
    // Reads fixed positions of "hh:mm mm/dd/yyyy": for "02:30 12/14/2026", substr(12, 4) is 2026,
    // substr(6, 2) is 12 and substr(9, 2) is 14.
    const std::string start = text("SCHEDULER_STARTDATE");  // "hh:mm mm/dd/yyyy[ GMT]"
    m += " at " + start.substr(0, 5) + (start.find("GMT") != std::string::npos ? " GMT" : "");
    CalendarDate date{std::stoi(start.substr(12, 4)), std::stoi(start.substr(6, 2)),
                      std::stoi(start.substr(9, 2))};
    const bool counts = (type == 0 && num("SCHEDULER_DAILY_REPEATDAYS") > 1) ||
                        (type == 1 && num("SCHEDULER_WEEKLY_REPEATWEEKS") > 1);
    // A past start that counts nothing becomes today: 2020-03-01 every day becomes 2026-12-14, but
    // every 3 days keeps it. A once schedule keeps its own date, and future dates stay as they
    // are.
    if (type != 3 && date < today && !counts) date = today;
    m += " on " + std::to_string(date.year) + "-" + Two(date.month) + "-" + Two(date.day);
  }
  switch (type) {
    case 0:
      // A stored count of 0 is read as a count of one, matching the printer's "daily".
      m += " every " + std::to_string(std::max(1, num("SCHEDULER_DAILY_REPEATDAYS")));
      break;
    case 1:
      m += " every " + std::to_string(std::max(1, num("SCHEDULER_WEEKLY_REPEATWEEKS"))) +
           " weeks on " + std::to_string(num("SCHEDULER_WEEKLY_MASKDAYSOFWEEK"));
      break;
    case 2: {
      const int months = num("SCHEDULER_MONTHLY_MASKMONTHSOFYEAR");
      // A month mask of 0 means every month, so it compares equal to 0xFFF.
      m += " months " + std::to_string(months == 0 ? 0xFFF : months);
      m += num("SCHEDULER_MONTHLY_MONTHLYOPTION") == 0
               ? " day " + std::to_string(num("SCHEDULER_MONTHLY_DAYNUMOFMONTH"))
               : " week " + std::to_string(num("SCHEDULER_MONTHLY_WEEKNUMOFMONTH")) + " weekday " +
                     std::to_string(num("SCHEDULER_MONTHLY_DAYOFWEEK"));
      break;
    }
    case 4:
      m += " delay " + std::to_string(num("SCHEDULER_STARTUPDELAY"));
      break;
    case 6:
      m += " idle " + std::to_string(num("SCHEDULER_IDLE_IDLEMINUTES"));
      break;
    default:
      break;
  }
  const bool onceADay = num("SCHEDULER_ONCEADAYENABLED") != 0;
  // Repetition counts only on calendar types and only without at most once a day, which restricts
  // runs to the first point of each day.
  if (calendar && num("SCHEDULER_REPEATABLE") != 0 && !onceADay) {
    m += " repeat " + std::to_string(num("SCHEDULER_REPEATINTERVAL")) + " unit " +
         std::to_string(num("SCHEDULER_REPEATOPTION"));
    m += num("SCHEDULER_UNTILOPTION") == 0
             ? " until " + text("SCHEDULER_UNTILTIME")
             : " for " + std::to_string(num("SCHEDULER_UNTILDURATION"));
  }
  // The window counts only when enabled and positive; RandomSchedule's negative or zero windows
  // therefore compare the same as having none.
  if (num("SCHEDULER_RANDOMIZATIONENABLED") != 0 && num("SCHEDULER_RANDOMIZATIONWNDMINS") > 0) {
    m += " random " + std::to_string(num("SCHEDULER_RANDOMIZATIONWNDMINS"));
  }
  // The first ten characters keep mm/dd/yyyy and drop any " GMT" that RandomSchedule appends to
  // end dates.
  if (num("SCHEDULER_ENDDATEENABLED") != 0) m += " end " + text("SCHEDULER_ENDDATE").substr(0, 10);
  if (onceADay) m += " once a day";
  if (num("SCHEDULER_RUNIFMISSED") != 0) {
    // max(0, ...) makes a stored delay of -1 compare equal to 0.
    m += " catch up " + std::to_string(std::max(0, num("SCHEDULER_MISSEDTASKDELAY")));
  }
  // The time limit is checked after the never case; every other type reaches this point with its
  // limit added here.
  if (num("SCHEDULER_STOPSCANPERIOD") > 0) {
    m += " limit " + std::to_string(num("SCHEDULER_STOPSCANPERIOD"));
  }
  return m;
}

// A schedule the object can hold, its values anywhere in the agent's ranges.
class RandomSchedule {
 public:
  explicit RandomSchedule(unsigned seed) : random_(seed) {}

  // Every key gets a value on each call, including keys the chosen type ignores, so the omission
  // rules are exercised as well.
  TaskFields Next() {
    TaskFields f;
    const auto set = [&f](const char* key, int value) { f[key] = std::to_string(value); };
    // Small values often (they print in their own ways), any value sometimes.
    const auto amount = [this](int high) { return Chance(2) ? Between(0, 3) : Between(0, high); };
    set("SCHEDULER_SCHEDULETYPE", Between(0, 6));
    // GMT is chosen one time in four, and the same flag later decides whether the end date carries
    // " GMT".
    const int gmt = Chance(4);
    f["SCHEDULER_STARTDATE"] =
        Two(Between(0, 23)) + ":" + Two(Between(0, 59)) + " " + Date(2099) + (gmt ? " GMT" : "");
    // The start time mirrors the start date's first five characters, the same way Applied stores
    // it.
    f["SCHEDULER_START_TIME"] = f["SCHEDULER_STARTDATE"].substr(0, 5);
    set("SCHEDULER_DAILY_REPEATDAYS", amount(100000));
    set("SCHEDULER_WEEKLY_REPEATWEEKS", amount(10000));
    set("SCHEDULER_WEEKLY_MASKDAYSOFWEEK", Between(1, 127));
    set("SCHEDULER_MONTHLY_MONTHLYOPTION", Between(0, 1));
    set("SCHEDULER_MONTHLY_DAYNUMOFMONTH", Between(1, 31));
    set("SCHEDULER_MONTHLY_WEEKNUMOFMONTH", Between(1, 5));
    set("SCHEDULER_MONTHLY_DAYOFWEEK", Between(0, 6));
    set("SCHEDULER_MONTHLY_MASKMONTHSOFYEAR", Chance(3) ? 0xFFF : Between(0, 0xFFF));
    set("SCHEDULER_STARTUPDELAY", amount(527040));
    set("SCHEDULER_IDLE_IDLEMINUTES", amount(527040));
    set("SCHEDULER_REPEATABLE", Chance(2));
    const int hours = Between(0, 1);
    set("SCHEDULER_REPEATOPTION", hours);
    set("SCHEDULER_REPEATINTERVAL", Chance(3) ? 1 : Between(1, hours ? 8784 : 527040));
    set("SCHEDULER_UNTILOPTION", Between(0, 1));
    f["SCHEDULER_UNTILTIME"] = Two(Between(0, 23)) + ":" + Two(Between(0, 59));
    set("SCHEDULER_UNTILDURATION", Chance(2) ? 60 * Between(0, 24) : amount(527040));
    set("SCHEDULER_RANDOMIZATIONENABLED", Chance(2));
    set("SCHEDULER_RANDOMIZATIONWNDMINS", Chance(2) ? Between(1, 1439) : Between(-5, 527040));
    set("SCHEDULER_ONCEADAYENABLED", Chance(4));
    set("SCHEDULER_ENDDATEENABLED", Chance(2));
    // End years reach 9999, the largest four-digit year the reader accepts in "until".
    if (Chance(2)) f["SCHEDULER_ENDDATE"] = Date(9999) + (gmt ? " GMT" : "");
    // An enabled end date always gets a date, because Meaning reads it whenever the flag is set.
    if (f["SCHEDULER_ENDDATEENABLED"] == "1" && !f.count("SCHEDULER_ENDDATE")) {
      f["SCHEDULER_ENDDATE"] = Date(9999);
    }
    set("SCHEDULER_RUNIFMISSED", Chance(2));
    set("SCHEDULER_MISSEDTASKDELAY", Chance(4) ? -1 : amount(527040));
    // Half of the schedules get no time limit (0).
    const int limit = Chance(2) ? 0 : amount(527040);
    set("SCHEDULER_STOPSCANPERIOD", limit);
    set("SCHEDULER_SCANPERIOD", Chance(2));
    return f;
  }

 private:
  // uniform_int_distribution includes both ends, so Between(0, 6) can yield any of the seven
  // types.
  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  // Returns 1 with probability 1/oneIn and 0 otherwise, so the result can be stored directly as a
  // flag.
  int Chance(int oneIn) { return Between(1, oneIn) == 1 ? 1 : 0; }

  // Returns a valid "mm/dd/yyyy" date from 1900 up to latestYear.
  std::string Date(int latestYear) {
    // Near today half of the time, where the start date's omission is decided.
    const int year = Chance(2) ? Between(2025, 2028) : Between(1900, latestYear);
    const int month = Between(1, 12);
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap years: 2000 is a leap year and 1900 is not, so 02/29/1900 is never produced.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int day = Between(1, kDays[month - 1] + (month == 2 && leap ? 1 : 0));
    return Two(month) + "/" + Two(day) + "/" + std::to_string(year);
  }

  std::mt19937 random_;
};

// The fixed seed makes each run draw the same 5000 schedules, so a failing case number always
// points to the same fields.
TEST(ScheduleWordsTest, AnyScheduleReadsBackFromItsWords) {
  RandomSchedule schedules(20261214);
  for (int i = 0; i < 5000; ++i) {
    const TaskFields fields = schedules.Next();
    const std::string words = ScheduleInWords(fields, kToday);
    std::vector<TaskSetting> settings;
    std::string refusal;
    std::string stored;
    // Dumps every stored key=value pair, so a failure message shows the full input that produced
    // it.
    for (const auto& [key, value] : fields) stored += key + "=" + value + " ";
    ASSERT_TRUE(ScheduleFromWords(words, &settings, &refusal))
        << "case " << i << ": \"" << words << "\" refused: " << refusal << "\n"
        << stored;
    // Applied defaults to kToday, the same today the words were printed against.
    const TaskFields back = Applied(settings);
    // Meanings are compared rather than raw fields, because the words rightly drop values the
    // agent ignores.
    ASSERT_EQ(Meaning(back, kToday), Meaning(fields, kToday))
        << "case " << i << ": \"" << words << "\"\n"
        << stored;
    // Printing the read-back fields must reproduce the same words, so printing the reader's result
    // is a fixed point.
    ASSERT_EQ(ScheduleInWords(back, kToday), words) << "case " << i;
  }
}

}  // namespace
}  // namespace tsched
