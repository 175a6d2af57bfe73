// Property access one key at a time: every key reaches its own field,
// templates follow the clock's weekday, dates and times parse or are
// refused, and the task name is checked whole.
#include "taskschedulerbl/agt_task_properties.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "taskschedulerbl/agt_task_properties_test_util.h"
#include "taskschedulerbl/schedule_key_table.h"

namespace {

using property_test::kTask;
using property_test::Moment;
using property_test::Noon;
using property_test::TaskPropertiesTest;
using T = AgtTaskScheduleClass;

// Every integer key but the template, with the field it must land in, stated
// here independently of the code's own table.
struct IntKeyCase {
  // The property name exactly as SetInt and GetInt take it; case matters, since a lower-case name
  // is refused later in this file.
  const wchar_t* key;
  // Reads the field this key must write, widened to int32_t so that boolean and integer fields
  // compare the same way.
  int32_t (*field)(const T&);
  // True for a boolean field: the test then writes a non-zero value other than 1 and expects the
  // field and the getter to give 0 or 1.
  bool flag;
  // The values the agent runs by, where they are few (0, 0: any value).
  int32_t low = 0;
  // Together with low, the inclusive range the setter accepts; high == 0 means the key has no
  // range, and any value is written as is.
  int32_t high = 0;
};

// The order must be the table's order of integer keys, template left out, because the first test
// compares the two lists element by element.
const IntKeyCase kIntKeys[] = {
    {L"SCHEDULER_ENABLED", [](const T& t) { return int32_t{t.enabled}; }, true},
    {L"SCHEDULER_ENDDATEENABLED", [](const T& t) { return int32_t{t.endDateEnabled}; }, true},
    {L"SCHEDULER_REPEATABLE", [](const T& t) { return int32_t{t.repeatable}; }, true},
    {L"SCHEDULER_REPEATINTERVAL", [](const T& t) { return t.repeatInterval; }, false},
    {L"SCHEDULER_REPEATOPTION", [](const T& t) { return t.repeatOption; }, false, 0, 1},
    {L"SCHEDULER_UNTILOPTION", [](const T& t) { return t.untilOption; }, false, 0, 1},
    {L"SCHEDULER_UNTILDURATION", [](const T& t) { return t.untilDuration; }, false},
    {L"SCHEDULER_RANDOMIZATIONENABLED", [](const T& t) { return int32_t{t.randomizationEnabled}; },
     true},
    {L"SCHEDULER_RANDOMIZATIONWNDMINS", [](const T& t) { return t.randomizationWndMins; }, false},
    {L"SCHEDULER_ONCEADAYENABLED", [](const T& t) { return int32_t{t.onceADayEnabled}; }, true},
    {L"SCHEDULER_SCHEDULETYPE", [](const T& t) { return t.scheduleType; }, false, 0, 6},
    {L"SCHEDULER_DAILY_REPEATDAYS", [](const T& t) { return t.dailyRepeatDays; }, false},
    {L"SCHEDULER_WEEKLY_REPEATWEEKS", [](const T& t) { return t.weeklyRepeatWeeks; }, false},
    {L"SCHEDULER_WEEKLY_MASKDAYSOFWEEK", [](const T& t) { return t.weeklyMaskDaysOfWeek; }, false},
    {L"SCHEDULER_MONTHLY_MONTHLYOPTION", [](const T& t) { return t.monthlyOption; }, false, 0, 1},
    {L"SCHEDULER_MONTHLY_DAYNUMOFMONTH", [](const T& t) { return t.monthlyDayNumOfMonth; }, false,
     1, 31},
    {L"SCHEDULER_MONTHLY_WEEKNUMOFMONTH", [](const T& t) { return t.monthlyWeekNumOfMonth; }, false,
     1, 5},
    {L"SCHEDULER_MONTHLY_DAYOFWEEK", [](const T& t) { return t.monthlyDayOfWeek; }, false, 0, 6},
    {L"SCHEDULER_MONTHLY_MASKMONTHSOFYEAR", [](const T& t) { return t.monthlyMaskMonthsOfYear; },
     false},
    {L"SCHEDULER_IDLE_IDLEMINUTES", [](const T& t) { return t.idleMinutes; }, false},
    // The crossed pair: the period, then the flag.
    {L"SCHEDULER_STOPSCANPERIOD", [](const T& t) { return t.scanPeriod; }, false},
    {L"SCHEDULER_SCANPERIOD", [](const T& t) { return int32_t{t.stopScanPeriod}; }, true},
    {L"SCHEDULER_RUNIFMISSED", [](const T& t) { return int32_t{t.runIfMissed}; }, true},
    {L"SCHEDULER_MISSEDTASKDELAY", [](const T& t) { return t.missedTaskDelay; }, false},
    {L"SCHEDULER_STARTUPDELAY", [](const T& t) { return t.startupDelay; }, false},
};

// A table key added without a case here, or a case listed out of order, makes the two vectors
// differ and fails this test.
TEST(TaskPropertyKeysTest, CasesCoverEveryIntegerKeyButTheTemplate) {
  std::vector<std::wstring> tableKeys;
  for (const ScheduleKeyRow& row : ScheduleKeyTable::Rows()) {
    // The template is left out because setting it reshapes the whole schedule rather than landing
    // in one field; it has tests of its own below.
    if (row.kind == ScheduleKeyKind::kInteger && row.id != ScheduleKey::kScheduleTemplate) {
      tableKeys.push_back(row.key);
    }
  }
  std::vector<std::wstring> caseKeys;
  for (const IntKeyCase& c : kIntKeys) caseKeys.push_back(c.key);
  EXPECT_EQ(caseKeys, tableKeys);
}

// Every key is written in one pass and only then read back, so a setter that overwrites another
// key's field is caught by the later reads.
TEST_F(TaskPropertiesTest, EveryIntegerKeyReachesItsOwnField) {
  // Distinct values, and flags alternating both ways round, so that a key
  // writing another key's field shows. Flags store any non-zero as true.
  for (int parity = 0; parity < 2; ++parity) {
    // Worked values: SCHEDULER_SCHEDULETYPE is index 10 with range 0-6, so raw 110 maps to 0 + 110
    // % 7 = 5 (parity 1: 6). SCHEDULER_MONTHLY_DAYNUMOFMONTH is index 15 with range 1-31, so raw
    // 115 maps to 1 + 115 % 31 = 23. A flag alternates 0, 1, 0, ... by index and swaps on the
    // second parity.
    auto expected = [parity](size_t i, bool flag) {
      const IntKeyCase& c = kIntKeys[i];
      const auto raw = static_cast<int32_t>(100 + i + parity);
      return flag          ? static_cast<int32_t>((i + parity) % 2)
             : c.high == 0 ? raw
                           : c.low + raw % (c.high - c.low + 1);
    };
    // Starting from the daily template makes the switch to custom at the end visible, and clearing
    // changed shows that the setters themselves marked the task.
    task_->scheduleTemplate = kScheduleTemplateDaily;
    task_->changed = false;
    for (size_t i = 0; i < std::size(kIntKeys); ++i) {
      const IntKeyCase& c = kIntKeys[i];
      // A flag that should read 1 is written as -3 and one that should read 0 as 0, so the test
      // proves that any non-zero value stores true.
      const int32_t value = c.flag ? expected(i, true) * -3 : expected(i, false);
      ASSERT_EQ(SetInt(c.key, value), 0) << testing::PrintToString(c.key);
    }
    for (size_t i = 0; i < std::size(kIntKeys); ++i) {
      const IntKeyCase& c = kIntKeys[i];
      SCOPED_TRACE(testing::PrintToString(c.key) + " parity " + std::to_string(parity));
      EXPECT_EQ(c.field(*task_), expected(i, c.flag));
      // The getter must agree with the field, which also checks that booleans are read back as 0
      // or 1.
      EXPECT_EQ(GetInt(c.key), expected(i, c.flag));
    }
    // Every key but the template makes the template custom, so after a full pass it is custom
    // whatever it was before.
    EXPECT_EQ(task_->scheduleTemplate, kScheduleTemplateCustom);
    EXPECT_TRUE(task_->changed);
  }
}

// The weekly template takes its weekday from the store's clock, so the test walks one full week of
// local dates.
TEST_F(TaskPropertiesTest, WeeklyTemplateRunsOnTodaysWeekday) {
  // 2 June 2024 is a Sunday; the week runs to Saturday 8 June.
  for (int day = 2; day <= 8; ++day) {
    SCOPED_TRACE("June " + std::to_string(day));
    // Noon keeps the weekday the same in any zone, so the mask depends only on the date.
    clock_.SetLocalTime(Noon(2024, 6, day));
    task_->scheduleTemplate = kScheduleTemplateCustom;
    task_->changed = false;
    ASSERT_EQ(SetInt(L"SCHEDULER_SCHEDULE_TEMPLATE", 2), 0);
    EXPECT_EQ(task_->scheduleTemplate, kScheduleTemplateWeekly);
    EXPECT_EQ(task_->scheduleType, kScheduleTypeWeekly);
    EXPECT_EQ(task_->weeklyRepeatWeeks, 1);
    // Sunday is bit 0, so Wednesday 5 June gives 1 << 3 = 8.
    EXPECT_EQ(task_->weeklyMaskDaysOfWeek, 1 << (day - 2));
    // The template restarts the schedule today at 23:59 local time, not GMT.
    EXPECT_EQ(task_->start, Moment(2024, 6, day, 23, 59));
    EXPECT_TRUE(task_->enabled);
    EXPECT_TRUE(task_->changed);
  }
}

// Each template value is applied to a custom schedule, and the test checks which fields the
// template resets and which it keeps.
TEST_F(TaskPropertiesTest, TemplateValuesGiveTheirShapes) {
  struct Case {
    int32_t value;
    int32_t scheduleTemplate;
    int32_t scheduleType;
    bool enabled;
  };
  // Values other than 1, 2 and 255 (0, 7, -1) all fall back to template 0: daily and disabled.
  const Case cases[] = {
      {1, kScheduleTemplateDaily, kScheduleTypeDaily, true},
      {2, kScheduleTemplateWeekly, kScheduleTypeWeekly, true},
      {0, kScheduleTemplateNone, kScheduleTypeDaily, false},
      {7, kScheduleTemplateNone, kScheduleTypeDaily, false},
      {-1, kScheduleTemplateNone, kScheduleTypeDaily, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // A custom schedule with fields that no template keeps.
    task_->scheduleTemplate = kScheduleTemplateCustom;
    task_->start = Moment(2023, 1, 2, 3, 4, true);
    task_->endDate = Moment(2023, 2, 3, 0, 0);
    task_->monthlyOption = 9;
    task_->untilHour = 5;
    task_->repeatable = true;
    task_->runAsUser = L"scanner";
    ASSERT_EQ(SetInt(L"SCHEDULER_SCHEDULE_TEMPLATE", c.value), 0);
    EXPECT_EQ(task_->scheduleTemplate, c.scheduleTemplate);
    EXPECT_EQ(task_->scheduleType, c.scheduleType);
    EXPECT_EQ(task_->enabled, c.enabled);
    // The start is always today at 23:59; here "today" is 5 June 2024 on the test's clock.
    EXPECT_EQ(task_->start, Moment(2024, 6, 5, 23, 59));
    EXPECT_EQ(task_->endDate, ScheduleDateTime{});
    EXPECT_EQ(task_->monthlyOption, 0);
    EXPECT_EQ(task_->untilHour, 0);
    EXPECT_FALSE(task_->repeatable);
    // The run-as account is not part of the schedule and survives every template.
    EXPECT_EQ(task_->runAsUser, L"scanner");
  }
}

// Template 255 changes only the template number and marks the task changed; every schedule field
// stays as the weekly template left it.
TEST_F(TaskPropertiesTest, CustomTemplateKeepsTheFields) {
  ASSERT_EQ(SetInt(L"SCHEDULER_SCHEDULE_TEMPLATE", 2), 0);
  const AgtTaskScheduleClass before = *task_;
  task_->changed = false;
  ASSERT_EQ(SetInt(L"SCHEDULER_SCHEDULE_TEMPLATE", 255), 0);
  AgtTaskScheduleClass expected = before;
  expected.scheduleTemplate = kScheduleTemplateCustom;
  expected.changed = true;
  EXPECT_EQ(*task_, expected);
}

// Setting the same template again must not restart the schedule, even a day later, or the user's
// own edit would be lost.
TEST_F(TaskPropertiesTest, SameTemplateAgainLeavesTheScheduleAlone) {
  for (int32_t value : {1, 2, 7}) {
    SCOPED_TRACE(value);
    clock_.SetLocalTime(Noon(2024, 6, 5));
    task_->scheduleTemplate = kScheduleTemplateCustom;
    ASSERT_EQ(SetInt(L"SCHEDULER_SCHEDULE_TEMPLATE", value), 0);
    // A day later, with a field the user changed since.
    clock_.SetLocalTime(Noon(2024, 6, 6));
    // A change made after the template was applied; the repeated template must keep it.
    task_->start.hour = 6;
    const AgtTaskScheduleClass before = *task_;
    task_->changed = false;
    // 7 and 0 both stand for template 0.
    ASSERT_EQ(SetInt(L"SCHEDULER_SCHEDULE_TEMPLATE", value == 7 ? 0 : value), 0);
    AgtTaskScheduleClass expected = before;
    // Nothing changes, so the task stays unmarked and no save would be triggered.
    expected.changed = false;
    EXPECT_EQ(*task_, expected);
  }
}

TEST_F(TaskPropertiesTest, AnyOtherKeyMakesTheScheduleCustom) {
  ASSERT_EQ(SetInt(L"SCHEDULER_SCHEDULE_TEMPLATE", 1), 0);
  ASSERT_EQ(SetInt(L"SCHEDULER_RUNIFMISSED", 1), 0);
  EXPECT_EQ(task_->scheduleTemplate, kScheduleTemplateCustom);

  // A key that is then refused leaves the template, and does not mark the
  // task.
  ASSERT_EQ(SetInt(L"SCHEDULER_SCHEDULE_TEMPLATE", 1), 0);
  task_->changed = false;
  // SCHEDULER_TASK_NAME is a text key, so the integer setter refuses it before touching the
  // template or the changed mark.
  EXPECT_EQ(SetInt(L"SCHEDULER_TASK_NAME", 1), kPropertyKeyRejected);
  EXPECT_EQ(task_->scheduleTemplate, 1);
  EXPECT_FALSE(task_->changed);
}

// Each case is given as the counts and mask before the write and after it; only a zero is filled,
// and a value already there stays.
TEST_F(TaskPropertiesTest, BareScheduleTypeGetsARepeat) {
  struct Case {
    int32_t type;
    int32_t daily, weeks, mask;                 // before
    int32_t dailyAfter, weeksAfter, maskAfter;  // after
  };
  // Mask 34 is bits 1 and 5, Monday and Friday. A weekly type fills a zero week count with 1 and a
  // zero mask with Sunday (1). A daily type fills a zero day count with 1. A reset type fills
  // nothing.
  const Case cases[] = {
      {kScheduleTypeWeekly, 0, 0, 0, 0, 1, 1},    // every week on Sunday
      {kScheduleTypeWeekly, 0, 3, 34, 0, 3, 34},  // Monday and Friday kept
      {kScheduleTypeWeekly, 0, 0, 34, 0, 1, 34}, {kScheduleTypeDaily, 0, 0, 0, 1, 0, 0},
      {kScheduleTypeDaily, 4, 0, 0, 4, 0, 0},    {kScheduleTypeReset, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " days " << c.daily << " weeks "
                                    << c.weeks << " mask " << c.mask);
    task_->dailyRepeatDays = c.daily;
    task_->weeklyRepeatWeeks = c.weeks;
    task_->weeklyMaskDaysOfWeek = c.mask;
    ASSERT_EQ(SetInt(L"SCHEDULER_SCHEDULETYPE", c.type), 0);
    EXPECT_EQ(task_->scheduleType, c.type);
    EXPECT_EQ(task_->dailyRepeatDays, c.dailyAfter);
    EXPECT_EQ(task_->weeklyRepeatWeeks, c.weeksAfter);
    EXPECT_EQ(task_->weeklyMaskDaysOfWeek, c.maskAfter);
  }
}

TEST_F(TaskPropertiesTest, UntilTimeTravelsAsMinutesAndAsText) {
  // 545 minutes is 9 * 60 + 5, so the hour is 9 and the minute 5; the text form pads both to two
  // digits.
  ASSERT_EQ(SetInt(L"SCHEDULER_UNTILTIME", 545), 0);
  EXPECT_EQ(task_->untilHour, 9);
  EXPECT_EQ(task_->untilMinute, 5);
  EXPECT_EQ(GetText(L"SCHEDULER_UNTILTIME"), L"09:05");
  EXPECT_EQ(GetInt(L"SCHEDULER_UNTILTIME"), 545);

  ASSERT_EQ(SetText(L"SCHEDULER_UNTILTIME", L"23:59"), 0);
  // 23:59 comes back as 23 * 60 + 59 = 1439, the largest minute count in range.
  EXPECT_EQ(GetInt(L"SCHEDULER_UNTILTIME"), 1439);
  EXPECT_EQ(GetText(L"SCHEDULER_UNTILTIME"), L"23:59");
  // Blanks around each number are allowed, as ParseDecimal allows, and read back padded.
  ASSERT_EQ(SetText(L"SCHEDULER_UNTILTIME", L" 7 : 0 "), 0);
  EXPECT_EQ(GetText(L"SCHEDULER_UNTILTIME"), L"07:00");

  // Minutes that do not fit 32 bits (a record stored before the clock was
  // checked) are not made up.
  task_->untilHour = 40000000;
  int32_t minutes = 17;
  EXPECT_EQ(GetTaskIntProperty(store_, L"SCHEDULER_UNTILTIME", &minutes), 255);
  EXPECT_EQ(minutes, 17);
}

TEST_F(TaskPropertiesTest, UntilTimeTextThatIsNotTwoNumbersIsRefused) {
  const wchar_t* const texts[] = {
      L"",
      L"9",
      L"9:",
      L":5",
      L"a:b",
      L"9:05pm",
      L"9:05:00",
      L"\u0669:05",  // an Arabic-Indic nine is no digit here
      L"99999999999:00",
      L"9:2147483648",
      L"--9:5",
      nullptr,
  };
  for (const wchar_t* text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    task_->untilHour = 1;
    task_->untilMinute = 2;
    task_->changed = false;
    EXPECT_EQ(SetText(L"SCHEDULER_UNTILTIME", text), kPropertyTextRejected);
    EXPECT_EQ(task_->untilHour, 1);
    EXPECT_EQ(task_->untilMinute, 2);
    EXPECT_FALSE(task_->changed);
  }
  // Two numbers, but not a time of day.
  EXPECT_EQ(SetText(L"SCHEDULER_UNTILTIME", L"-1:2147483647"), kPropertyTextRejected);
  EXPECT_EQ(SetText(L"SCHEDULER_UNTILTIME", L"1:60"), kPropertyTextRejected);
  EXPECT_EQ(task_->untilHour, 1);
  EXPECT_EQ(task_->untilMinute, 2);
  // LastRefusal holds the most recent refusal, here the minute 60 of the previous line, named by
  // key.
  EXPECT_EQ(store_.LastRefusal(), L"SCHEDULER_UNTILTIME: minute 60 is not in 0-59");
}

TEST_F(TaskPropertiesTest, StartDateTextEmptyMeansTodayAtNightAndBadChangesNothing) {
  ASSERT_EQ(SetText(L"SCHEDULER_STARTDATE", L"08:15 12/31/2025 GMT"), 0);
  EXPECT_EQ(task_->start, Moment(2025, 12, 31, 8, 15, true));
  EXPECT_EQ(GetText(L"SCHEDULER_STARTDATE"), L"08:15 12/31/2025 GMT");

  clock_.SetLocalTime(Noon(2024, 2, 29));
  // A null text reads as empty, which means today at 23:59 local time on the test's clock, a leap
  // day here.
  ASSERT_EQ(SetText(L"SCHEDULER_STARTDATE", nullptr), 0);
  EXPECT_EQ(task_->start, Moment(2024, 2, 29, 23, 59));
  EXPECT_EQ(GetText(L"SCHEDULER_STARTDATE"), L"23:59 02/29/2024");

  // A refused text leaves the start: a later save must not store a task
  // without one.
  task_->changed = false;
  // 13/45/2024 has neither a time nor a valid month and day; the refusal leaves the start and does
  // not mark the task.
  EXPECT_EQ(SetText(L"SCHEDULER_STARTDATE", L"13/45/2024"), kPropertyTextRejected);
  EXPECT_EQ(task_->start, Moment(2024, 2, 29, 23, 59));
  EXPECT_FALSE(task_->changed);
  EXPECT_EQ(GetText(L"SCHEDULER_STARTDATE"), L"23:59 02/29/2024");

  // A task without a start (none was ever set) has no start text.
  task_->start = ScheduleDateTime{};
  std::wstring text = L"stale";
  // With neither date nor time set, HasStart is false: the getter returns 37 and clears the stale
  // output text.
  EXPECT_EQ(GetTaskTextProperty(store_, kTask, L"SCHEDULER_STARTDATE", &text), kPropertyNoStart);
  EXPECT_EQ(text, L"");
  EXPECT_EQ(GetTaskTextProperty(store_, kTask, L"SCHEDULER_START_TIME", &text), kPropertyNoStart);
}

TEST_F(TaskPropertiesTest, StartTimeKeepsTheDateOrTakesToday) {
  const ScheduleDateTime kNone{};
  const ScheduleDateTime kSet = Moment(2025, 12, 31, 8, 15);
  ScheduleDateTime setGmt = kSet;
  setGmt.isGmt = true;
  struct Case {
    ScheduleDateTime before;
    const wchar_t* text;
    int32_t status;
    ScheduleDateTime after;
  };
  const Case cases[] = {
      {kSet, L"14:30", 0, Moment(2025, 12, 31, 14, 30)},
      {kSet, L"14:30 gmt", 0, Moment(2025, 12, 31, 14, 30, true)},
      {setGmt, L"14:30", 0, Moment(2025, 12, 31, 14, 30, true)},  // GMT stays
      {kSet, L"14", 0, Moment(2025, 12, 31, 14, 0)},
      {kSet, L"14:30 PST", 0, Moment(2025, 12, 31, 14, 30)},
      {kSet, L"", 0, kSet},
      {kSet, L"x:30", kPropertyTextRejected, kSet},
      {kSet, L"14:3O", kPropertyTextRejected, kSet},
      {kSet, L"23:59", 0, Moment(2025, 12, 31, 23, 59)},
      {kSet, L"24:00", kPropertyTextRejected, kSet},  // the agent refuses it
      {kSet, L"14:60", kPropertyTextRejected, kSet},
      {kNone, L"6:07", 0, Moment(2024, 6, 5, 6, 7)},
      {kNone, L"6:07 GMT", 0, Moment(2024, 6, 5, 6, 7, true)},
      {kNone, L"25:00", kPropertyTextRejected, kNone},
      {kNone, L"-1:00", kPropertyTextRejected, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    task_->start = c.before;
    task_->changed = false;
    EXPECT_EQ(SetText(L"SCHEDULER_START_TIME", c.text), c.status);
    EXPECT_EQ(task_->start, c.after);
    EXPECT_EQ(task_->changed, c.status == 0);
  }
  task_->start = Moment(2025, 12, 31, 6, 7, true);
  // The start-time text omits the GMT suffix even when the start is GMT.
  EXPECT_EQ(GetText(L"SCHEDULER_START_TIME"), L"06:07");
}

TEST_F(TaskPropertiesTest, EndDateEmptyKeepsItAndBadIsRefused) {
  ASSERT_EQ(SetText(L"SCHEDULER_ENDDATE", L"12/31/2025"), 0);
  const ScheduleDateTime end{2025, 31, 12, 0, 0, false, true, false};
  EXPECT_EQ(task_->endDate, end);
  EXPECT_EQ(GetText(L"SCHEDULER_ENDDATE"), L"12/31/2025");

  task_->changed = false;
  // An empty end date keeps the stored date, yet counts as a successful write and marks the task.
  EXPECT_EQ(SetText(L"SCHEDULER_ENDDATE", L""), 0);
  EXPECT_EQ(task_->endDate, end);
  EXPECT_TRUE(task_->changed);

  // Day-first order puts 31 in the month position, so the text is refused.
  EXPECT_EQ(SetText(L"SCHEDULER_ENDDATE", L"31/12/2025"), kPropertyTextRejected);
  EXPECT_EQ(task_->endDate, end);

  // Dashes and single-digit parts are accepted here, and the text reads back padded, with slashes.
  ASSERT_EQ(SetText(L"SCHEDULER_ENDDATE", L"1-2-2026 GMT"), 0);
  EXPECT_EQ(GetText(L"SCHEDULER_ENDDATE"), L"01/02/2026 GMT");

  task_->endDate = ScheduleDateTime{};
  EXPECT_EQ(GetText(L"SCHEDULER_ENDDATE"), L"");
}

TEST_F(TaskPropertiesTest, TextKeysOfTheAccountAndIdentity) {
  // A protected password already stored; setting a clear password must leave it untouched.
  task_->protectedPassword = L"PROTECTED==";
  ASSERT_EQ(SetText(L"SCHEDULER_RUNASUSER", L"scanner"), 0);
  ASSERT_EQ(SetText(L"SCHEDULER_RUNASDOMAIN", L"CORP"), 0);
  ASSERT_EQ(SetText(L"SCHEDULER_RUNASPASSWORD", L"s3cret"), 0);
  EXPECT_EQ(task_->runAsPassword, L"s3cret");
  EXPECT_EQ(task_->protectedPassword, L"PROTECTED==");
  EXPECT_EQ(GetText(L"SCHEDULER_RUNASUSER"), L"scanner");
  EXPECT_EQ(GetText(L"SCHEDULER_RUNASDOMAIN"), L"CORP");
  // Read back protected, never in clear.
  EXPECT_EQ(GetText(L"SCHEDULER_RUNASPASSWORD"), L"PROTECTED==");

  // Longer than the registry form holds: refused, the account stays (a
  // later save would refuse the whole task).
  for (const wchar_t* key :
       {L"SCHEDULER_RUNASUSER", L"SCHEDULER_RUNASDOMAIN", L"SCHEDULER_RUNASPASSWORD"}) {
    SCOPED_TRACE(testing::PrintToString(key));
    const AgtTaskScheduleClass before = *task_;
    // One character over kRunAsTextMaxLength is refused for each key, and the whole record
    // compares equal to what it was before.
    EXPECT_EQ(SetText(key, std::wstring(kRunAsTextMaxLength + 1, L'x').c_str()),
              kPropertyTextRejected);
    EXPECT_EQ(*task_, before);
  }
  // Exactly kRunAsTextMaxLength characters is accepted, so the limit is inclusive.
  ASSERT_EQ(SetText(L"SCHEDULER_RUNASDOMAIN", std::wstring(kRunAsTextMaxLength, L'x').c_str()), 0);
  ASSERT_EQ(SetText(L"SCHEDULER_RUNASDOMAIN", L"CORP"), 0);

  // A null password reads as empty, and an empty password clears both the clear and the protected
  // field.
  ASSERT_EQ(SetText(L"SCHEDULER_RUNASPASSWORD", nullptr), 0);
  EXPECT_EQ(task_->runAsPassword, L"");
  EXPECT_EQ(task_->protectedPassword, L"");
  ASSERT_EQ(SetText(L"SCHEDULER_RUNASUSER", L""), 0);
  EXPECT_EQ(task_->runAsUser, L"");

  // Identity does not change through properties, but the call succeeds.
  const std::wstring id = task_->taskId;
  task_->changed = false;
  // Name and id are ignored but still succeed, and the changed mark checked at 649 shows they
  // count as writes.
  EXPECT_EQ(SetText(L"SCHEDULER_TASK_NAME", L"Other"), 0);
  EXPECT_EQ(SetText(L"SCHEDULER_TASK_ID", L"{X}"), 0);
  EXPECT_EQ(GetText(L"SCHEDULER_TASK_NAME"), kTask);
  EXPECT_EQ(GetText(L"SCHEDULER_TASK_ID"), id);
  EXPECT_TRUE(task_->changed);

  ASSERT_EQ(SetText(L"SCHEDULER_TASK_TYPE", L"UPDATE"), 0);
  // An empty task type is refused and the previous type stays.
  EXPECT_EQ(SetText(L"SCHEDULER_TASK_TYPE", L""), kPropertyTextRejected);
  EXPECT_EQ(GetText(L"SCHEDULER_TASK_TYPE"), L"UPDATE");
}

TEST_F(TaskPropertiesTest, KeysOutsideTheirKindAreRefused) {
  // Gives the task an assignment, which the last line reads back as the read-only association
  // list.
  task_->SetAssignment(L"EXT-1", L"HOST_TP_2200", L"");
  task_->changed = false;
  const wchar_t* const textKeys[] = {L"SCHEDULER_TASK_NAME", L"SCHEDULER_STARTDATE",
                                     L"SCHEDULER_RUNAS_PASSWORD_ENCRYPTED", L"scheduler_enabled"};
  for (const wchar_t* key : textKeys) {
    SCOPED_TRACE(testing::PrintToString(key));
    EXPECT_EQ(SetInt(key, 1), kPropertyKeyRejected);
    int32_t value = 17;
    // The integer getter gives 255, not 35, for a key outside its kind, and leaves the caller's
    // value as it was.
    EXPECT_EQ(GetTaskIntProperty(store_, key, &value), 255);
    EXPECT_EQ(value, 17);
  }
  const wchar_t* const intKeys[] = {L"SCHEDULER_ENABLED", L"SCHEDULER_SCHEDULE_TEMPLATE",
                                    L"SCHEDULER_RUNAS_PASSWORD_ENCRYPTED",
                                    L"SCHEDULER_OBJECT_PROPERY_ASSOCIATED_TASKS"};
  for (const wchar_t* key : intKeys) {
    SCOPED_TRACE(testing::PrintToString(key));
    EXPECT_EQ(SetText(key, L"1"), kPropertyKeyRejected);
  }
  std::wstring text = L"stale";
  // The text getter gives 35 for an integer key and still clears the output text.
  EXPECT_EQ(GetTaskTextProperty(store_, kTask, L"SCHEDULER_ENABLED", &text), kPropertyKeyRejected);
  EXPECT_EQ(text, L"");
  EXPECT_FALSE(task_->changed);

  // The read-only assignment list.
  EXPECT_EQ(GetText(L"SCHEDULER_OBJECT_PROPERY_ASSOCIATED_TASKS"), L"EXT-1:HOST_TP_2200:");
}

// Every case runs through all three name-checking operations; each must give the same status.
TEST_F(TaskPropertiesTest, TaskNameIsCheckedWholeIgnoringCase) {
  struct Case {
    const wchar_t* name;
    const wchar_t* key;
    int32_t status;
  };
  const Case cases[] = {
      {L"DAILY scan", L"SCHEDULER_RUNASUSER", 0},
      {L"Daily", L"SCHEDULER_RUNASUSER", kPropertyWrongTask},
      {L"Daily Scan Extra", L"SCHEDULER_RUNASUSER", kPropertyWrongTask},
      {L"", L"SCHEDULER_RUNASUSER", kPropertyWrongTask},
      {nullptr, L"SCHEDULER_RUNASUSER", kPropertyWrongTask},
      {kTask, nullptr, kPropertyNullKey},
      {L"Other", nullptr, kPropertyWrongTask},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.name));
    const int32_t keyOk = c.status;
    EXPECT_EQ(SetTaskTextProperty(store_, c.name, c.key, L"x"), keyOk);
    EXPECT_EQ(
        SetTaskIntProperty(store_, c.name, c.key == nullptr ? nullptr : L"SCHEDULER_ENABLED", 1),
        keyOk);
    std::wstring text;
    EXPECT_EQ(GetTaskTextProperty(store_, c.name, c.key, &text), keyOk);
  }
  int32_t value = 0;
  // The integer getter takes no task name, so a null key gives 1 without any name check.
  EXPECT_EQ(GetTaskIntProperty(store_, nullptr, &value), kPropertyNullKey);

  // A store with no task has no current task, so every operation gives 255 before looking at the
  // name.
  AgtTaskStore empty;
  std::wstring text;
  EXPECT_EQ(SetTaskIntProperty(empty, kTask, L"SCHEDULER_ENABLED", 1), kPropertyNoTask);
  EXPECT_EQ(SetTaskTextProperty(empty, kTask, L"SCHEDULER_RUNASUSER", L"x"), kPropertyNoTask);
  EXPECT_EQ(GetTaskIntProperty(empty, L"SCHEDULER_ENABLED", &value), kPropertyNoTask);
  EXPECT_EQ(GetTaskTextProperty(empty, kTask, L"SCHEDULER_RUNASUSER", &text), kPropertyNoTask);
}

TEST_F(TaskPropertiesTest, SelectAndSetPicksTheTaskAndLogsAFailure) {
  ASSERT_EQ(store_.CreateTask(L"Weekly Update"), 0);
  // Selection ignores case too, and the write lands in the task the selection made current.
  ASSERT_EQ(SelectAndSetTaskIntProperty(store_, L"daily scan", L"SCHEDULER_ENABLED", 0), 0);
  EXPECT_EQ(store_.CurrentTask(), task_);
  EXPECT_FALSE(task_->enabled);

  ASSERT_EQ(SelectAndSetTaskTextProperty(store_, L"Weekly Update", L"SCHEDULER_RUNASUSER", L"u"),
            0);
  EXPECT_EQ(store_.CurrentTask()->runAsUser, L"u");

  log_->Clear();
  // A failed selection gives 43 without writing to the log and leaves the previously current task
  // selected.
  EXPECT_EQ(SelectAndSetTaskIntProperty(store_, L"Weekly", L"SCHEDULER_ENABLED", 1),
            kPropertyWrongTask);
  EXPECT_EQ(SelectAndSetTaskTextProperty(store_, L"Missing", L"SCHEDULER_RUNASUSER", L"u"),
            kPropertyWrongTask);
  EXPECT_EQ(log_->Size(), 0u);
  EXPECT_EQ(store_.CurrentTask()->taskName, L"Weekly Update");

  // The refused start text is logged with its status, key and task name, but not its value, as the
  // final check confirms.
  EXPECT_EQ(SelectAndSetTaskTextProperty(store_, kTask, L"SCHEDULER_STARTDATE", L"garbage"),
            kPropertyTextRejected);
  // An integer write to a text key gives 35, and that failure is logged too.
  EXPECT_EQ(SelectAndSetTaskIntProperty(store_, kTask, L"SCHEDULER_RUNASUSER", 1),
            kPropertyKeyRejected);
  EXPECT_EQ(
      Logged(3, L"Failed(38) to set property 'SCHEDULER_STARTDATE' for 'Daily Scan' task").size(),
      1u);
  EXPECT_EQ(
      Logged(3, L"Failed(35) to set property 'SCHEDULER_RUNASUSER' for 'Daily Scan' task").size(),
      1u);
  EXPECT_EQ(AllLogged().find(L"garbage"), std::wstring::npos);
}

}  // namespace
