/*
 * Tests for the schedule task class and its schedule record: each builds a task, often pinning a
 * simulated local clock, calls reset, template, new-task, setting or conversion methods, and
 * compares whole tasks or record fields with what it expects. BusyTask supplies a task that
 * differs from the default everywhere, so comparing it with an adjusted copy shows exactly which
 * fields an operation touched. The clock and GUID hooks act only while their scoped objects live,
 * so each test creates them before calling the methods that read the date or make an id.
 */
#include "taskschedulerbl/agttaskschedulebl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <regex>
#include <string>

#include "platform/clock.h"
#include "platform/guid.h"

namespace {

// Fields not set here, such as seconds and wDayOfWeek, stay zero; since wDayOfWeek is 0 for every
// date, the weekday masks expected below cannot come from this field as passed. The default 09:30
// means a start of 23:59 in an expectation can only come from the code under test.
SYSTEMTIME LocalDate(WORD year, WORD month, WORD day, WORD hour = 9, WORD minute = 30) {
  SYSTEMTIME time{};
  time.wYear = year;
  time.wMonth = month;
  time.wDay = day;
  time.wHour = hour;
  time.wMinute = minute;
  return time;
}

// The start that any "start today" operation must produce: the given date at 23:59 with both the
// date and time flags set, and every other member of ScheduleDateTime left at its default.
ScheduleDateTime TodayAt2359(int32_t year, int32_t month, int32_t day) {
  ScheduleDateTime expected;
  expected.year = year;
  expected.month = month;
  expected.day = day;
  expected.hour = 23;
  expected.minute = 59;
  expected.hasDate = true;
  expected.hasTime = true;
  return expected;
}

// A task with every field away from its default, so a test sees which ones
// an operation touches.
AgtTaskScheduleClass BusyTask() {
  AgtTaskScheduleClass task;
  task.taskId = L"{ID}";
  task.taskName = L"Daily Scan";
  task.taskType = L"UPDATE";
  task.creatorId = L"creator";
  task.agentText = L"agent";
  task.taskData = L"data";
  task.scheduledTask = L"local";
  // The conversion test reads this start back as nStartDay 2 and nStartMonth 3; the last flag is
  // the GMT flag, which the conversion test relies on through endDate's false value.
  task.start = ScheduleDateTime{2020, 2, 3, 4, 5, true, true, true};
  task.endDate = ScheduleDateTime{2021, 6, 7, 0, 0, true, true, false};
  task.untilOption = 1;
  task.untilHour = 2;
  task.untilMinute = 3;
  task.untilDuration = 4;
  task.repeatable = true;
  task.repeatOption = 5;
  task.repeatInterval = 6;
  task.onceADayEnabled = true;
  task.dailyRepeatDays = 7;
  task.weeklyRepeatWeeks = 8;
  task.weeklyMaskDaysOfWeek = 9;
  task.monthlyOption = 10;
  task.monthlyDayNumOfMonth = 11;
  task.monthlyWeekNumOfMonth = 12;
  task.monthlyDayOfWeek = 13;
  task.monthlyMaskMonthsOfYear = 14;
  task.idleMinutes = 15;
  task.runAsUser = L"user";
  task.runAsDomain = L"domain";
  task.runAsPassword = L"secret";
  task.protectedPassword = L"protected";
  task.settings = {{L"General", L"TaskType", L"SCAN"}};
  task.scheduleType = 3;
  task.endDateEnabled = true;
  task.enabled = true;
  task.stopScanPeriod = true;
  task.scanPeriod = 16;
  task.runIfMissed = true;
  task.missedTaskDelay = 17;
  task.startupDelay = 18;
  task.randomizationEnabled = true;
  task.randomizationWndMins = 19;
  task.scheduleTemplate = 20;
  task.changed = true;
  task.assignments = {{L"K1", {L"HOST_TP_2200", L"C1"}}};
  task.assignmentAliases = {{L"{G}", L"E1"}};
  return task;
}

// Only taskType has a non-empty default; every other identity text starts empty.
TEST(AgtTaskScheduleId, DefaultsToAnEmptyScanIdentity) {
  const AgtTaskScheduleId id;
  EXPECT_EQ(id.taskType, L"SCAN");
  EXPECT_TRUE(id.taskId.empty() && id.taskName.empty() && id.creatorId.empty() &&
              id.agentText.empty() && id.taskData.empty() && id.scheduledTask.empty());
}

// A fresh task and a reset task share one state: scheduleType 5, template 255, taskType "SCAN",
// default moments, disabled, and no settings or maps.
TEST(AgtTaskScheduleClass, DefaultIsResetStateAndResetClearsEverything) {
  const AgtTaskScheduleClass fresh;
  EXPECT_EQ(fresh.scheduleType, 5);
  EXPECT_EQ(fresh.scheduleTemplate, 255);
  EXPECT_EQ(fresh.taskType, L"SCAN");
  EXPECT_EQ(fresh.start, ScheduleDateTime{});
  EXPECT_EQ(fresh.endDate, ScheduleDateTime{});
  EXPECT_FALSE(fresh.enabled);
  EXPECT_EQ(fresh.missedTaskDelay, 0);
  EXPECT_TRUE(fresh.settings.empty() && fresh.assignments.empty() &&
              fresh.assignmentAliases.empty());

  // A busy task compares unequal to a fresh one in every field; after reset
  // it compares equal, so no field survives a reset.
  AgtTaskScheduleClass task = BusyTask();
  task.Reset();
  EXPECT_EQ(task, fresh);
}

// The day is always weekday + 2, because June 2 2024 is a Sunday; for example weekday 3 pairs with
// June 5.
struct WeekdayCase {
  int weekday;  // 0 Sunday
  WORD day;     // of June 2024; June 2 2024 is a Sunday
};

// Parameterised over all seven weekdays so that the weekly template's day mask, 1 << weekday, is
// checked for every bit from 1 to 64.
class TemplateShapes : public ::testing::TestWithParam<WeekdayCase> {};

TEST_P(TemplateShapes, StartTodayAt2359WithTheShapeOfEachTemplate) {
  const WeekdayCase c = GetParam();
  platform::SimulatedClock clock(LocalDate(2024, 6, c.day));
  platform::ScopedClockForTesting useClock(&clock);
  const ScheduleDateTime today = TodayAt2359(2024, 6, c.day);

  struct Shape {
    const char* name;
    // Pointer to the member function under test, called on a fresh busy task in the loop below.
    void (AgtTaskScheduleClass::*apply)();
    int32_t scheduleTemplate;
    int32_t scheduleType;
    bool enabled;
    int32_t dailyRepeatDays;
    int32_t weeklyRepeatWeeks;
    int32_t weeklyMask;
  };
  // Custom daily and template 1 differ only in the template number; template 0 has the same daily
  // shape but leaves the task disabled; template 2 is weekly (type 1), every week, on today's
  // weekday bit and no daily repeat.
  const Shape shapes[] = {
      {"custom daily", &AgtTaskScheduleClass::ApplyCustomDaily, 255, 0, true, 1, 0, 0},
      {"template 0", &AgtTaskScheduleClass::ApplyTemplateNone, 0, 0, false, 1, 0, 0},
      {"template 1", &AgtTaskScheduleClass::ApplyTemplateDaily, 1, 0, true, 1, 0, 0},
      {"template 2", &AgtTaskScheduleClass::ApplyTemplateWeekly, 2, 1, true, 0, 1, 1 << c.weekday},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    // A new busy task for each shape, so that no shape sees what another one changed.
    AgtTaskScheduleClass task = BusyTask();
    (task.*shape.apply)();

    EXPECT_EQ(task.start, today);
    EXPECT_EQ(task.endDate, ScheduleDateTime{});
    EXPECT_EQ(task.scheduleTemplate, shape.scheduleTemplate);
    EXPECT_EQ(task.scheduleType, shape.scheduleType);
    EXPECT_EQ(task.enabled, shape.enabled);
    EXPECT_EQ(task.startupDelay, 0);
    EXPECT_EQ(task.dailyRepeatDays, shape.dailyRepeatDays);
    EXPECT_EQ(task.weeklyRepeatWeeks, shape.weeklyRepeatWeeks);
    EXPECT_EQ(task.weeklyMaskDaysOfWeek, shape.weeklyMask);
    // Cleared by every shape.
    EXPECT_EQ(task.untilOption | task.untilHour | task.untilMinute | task.untilDuration |
                  task.repeatOption | task.repeatInterval | task.monthlyOption |
                  task.monthlyDayNumOfMonth | task.monthlyWeekNumOfMonth | task.monthlyDayOfWeek |
                  task.monthlyMaskMonthsOfYear | task.idleMinutes,
              0);
    // Both repeat flags end up false, which is what the bitwise OR above cannot check for
    // booleans.
    EXPECT_FALSE(task.repeatable || task.onceADayEnabled);

    // Kept by every shape: put the shape's own fields back and the rest must
    // equal the task before.
    AgtTaskScheduleClass before = BusyTask();
    before.start = task.start;
    before.endDate = task.endDate;
    before.untilOption = before.untilHour = before.untilMinute = before.untilDuration = 0;
    before.repeatable = before.onceADayEnabled = false;
    before.repeatOption = before.repeatInterval = 0;
    before.dailyRepeatDays = task.dailyRepeatDays;
    before.weeklyRepeatWeeks = task.weeklyRepeatWeeks;
    before.weeklyMaskDaysOfWeek = task.weeklyMaskDaysOfWeek;
    before.monthlyOption = before.monthlyDayNumOfMonth = before.monthlyWeekNumOfMonth = 0;
    before.monthlyDayOfWeek = before.monthlyMaskMonthsOfYear = before.idleMinutes = 0;
    before.scheduleTemplate = task.scheduleTemplate;
    before.scheduleType = task.scheduleType;
    before.enabled = task.enabled;
    before.startupDelay = 0;
    // Any field a shape changes beyond those restored above, such as identity, settings, run-as
    // texts or missedTaskDelay, makes this comparison fail.
    EXPECT_EQ(task, before);
  }
}

// Seven cases, June 2 to June 8; the name generator gives test names such as Weekday3.
INSTANTIATE_TEST_SUITE_P(EveryWeekday, TemplateShapes,
                         ::testing::Values(WeekdayCase{0, 2}, WeekdayCase{1, 3}, WeekdayCase{2, 4},
                                           WeekdayCase{3, 5}, WeekdayCase{4, 6}, WeekdayCase{5, 7},
                                           WeekdayCase{6, 8}),
                         [](const auto& info) {
                           return "Weekday" + std::to_string(info.param.weekday);
                         });

TEST(AgtTaskScheduleClass, StartTodayReturnsTheWeekdayAndUsesTheLocalDate) {
  // 23:30 on Dec 31 in a zone two hours ahead of UTC: the local date is the
  // one that counts, not UTC's.
  platform::SimulatedClock clock(LocalDate(2025, 12, 31, 23, 30), std::chrono::hours(2));
  platform::ScopedClockForTesting useClock(&clock);
  AgtTaskScheduleClass task;
  EXPECT_EQ(task.StartToday(), 3);  // Dec 31 2025 is a Wednesday
  EXPECT_EQ(task.start, TodayAt2359(2025, 12, 31));
  // StartToday enables the task by itself, not only the template methods that call it.
  EXPECT_TRUE(task.enabled);
}

// Codes 1 and 2 select their templates; every other code, including 255 (the custom value), 7 and
// -1, gives template 0 and a disabled task.
TEST(AgtTaskScheduleClass, ApplyTemplateMapsUnknownCodesToTemplateNone) {
  platform::SimulatedClock clock(LocalDate(2024, 6, 5));  // Wednesday
  platform::ScopedClockForTesting useClock(&clock);
  struct Case {
    int32_t code;
    int32_t scheduleTemplate;
  };
  for (const Case c : {Case{1, 1}, Case{2, 2}, Case{0, 0}, Case{7, 0}, Case{255, 0}, Case{-1, 0}}) {
    SCOPED_TRACE(c.code);
    AgtTaskScheduleClass task;
    task.ApplyTemplate(c.code);
    EXPECT_EQ(task.scheduleTemplate, c.scheduleTemplate);
    if (c.code == 2) {
      // June 5 2024 is a Wednesday, weekday 3, so the weekly mask is 1 << 3 = 8.
      EXPECT_EQ(task.weeklyMaskDaysOfWeek, 8);
    }
    EXPECT_EQ(task.enabled, c.scheduleTemplate != 0);
  }
}

TEST(AgtTaskScheduleClass, NewTaskHasAFreshBracedUpperCaseGuidAndTheCustomDailyShape) {
  platform::SimulatedClock clock(LocalDate(2024, 2, 29));
  platform::ScopedClockForTesting useClock(&clock);
  AgtTaskScheduleClass first = BusyTask();
  ASSERT_TRUE(first.InitNewTask(L"Nightly"));
  AgtTaskScheduleClass second;
  ASSERT_TRUE(second.InitNewTask(L"Nightly"));

  // Braces around upper-case hex in 8-4-4-4-12 groups: 32 digits, 4 hyphens and 2 braces make the
  // 38 characters checked next.
  const std::wregex guidForm(L"\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
  EXPECT_EQ(first.taskId.size(), 38u);
  EXPECT_TRUE(std::regex_match(first.taskId, guidForm));
  // Two calls give different ids, so the id is made fresh each time and is not a constant.
  EXPECT_NE(first.taskId, second.taskId);

  EXPECT_EQ(first.taskName, L"Nightly");
  EXPECT_EQ(first.taskType, L"SCAN");
  EXPECT_EQ(first.scheduleTemplate, 255);
  EXPECT_EQ(first.scheduleType, 0);
  EXPECT_EQ(first.dailyRepeatDays, 1);
  EXPECT_TRUE(first.enabled);
  EXPECT_EQ(first.start, TodayAt2359(2024, 2, 29));
  // Built from a reset: nothing of the busy task survives.
  EXPECT_TRUE(first.settings.empty() && first.assignments.empty() && first.runAsUser.empty());
  EXPECT_FALSE(first.changed || first.runIfMissed);
}

// While noGuids lives, GUID creation fails: InitNewTask reports false and leaves the id empty, yet
// it still stores the name.
TEST(AgtTaskScheduleClass, NewTaskWithoutAGuidReportsItAndHasNoId) {
  platform::ScopedGuidFailure noGuids;
  AgtTaskScheduleClass task;
  EXPECT_FALSE(task.InitNewTask(L"Nightly"));
  EXPECT_TRUE(task.taskId.empty());
  EXPECT_EQ(task.taskName, L"Nightly");
}

// Matching needs section and key to be equal with case; only the first match is replaced, so the
// later "second" entry survives, and an entry with no match goes to the end.
TEST(AgtTaskScheduleClass, UpsertSettingReplacesTheFirstExactMatchOrAppends) {
  AgtTaskScheduleClass task;
  task.settings = {{L"General", L"TaskType", L"SCAN"},
                   {L"Other", L"TaskType", L"x"},
                   {L"General", L"TaskType", L"second"}};
  task.UpsertSetting(L"General", L"TaskType", L"UPDATE");
  task.UpsertSetting(L"general", L"TaskType", L"lower");  // case matters: appended
  task.UpsertSetting(L"General", L"szTaskName", L"New Scan Task");
  const std::vector<TaskSetting> expected = {{L"General", L"TaskType", L"UPDATE"},
                                             {L"Other", L"TaskType", L"x"},
                                             {L"General", L"TaskType", L"second"},
                                             {L"general", L"TaskType", L"lower"},
                                             {L"General", L"szTaskName", L"New Scan Task"}};
  EXPECT_EQ(task.settings, expected);
}

TEST(AgtTaskScheduleClass, ConversionToTheRecordAndBackKeepsTheSchedule) {
  const AgtTaskScheduleClass task = BusyTask();
  ScheduleInfo info{};
  ASSERT_TRUE(task.ToScheduleInfo(info));

  // The record's single GMT flag is taken from the start, whose GMT flag BusyTask sets.
  EXPECT_TRUE(info.bGMTTime);
  EXPECT_EQ(info.nStartYear, 2020);
  EXPECT_EQ(info.nStartDay, 2);
  EXPECT_EQ(info.nStartMonth, 3);
  EXPECT_EQ(info.nStartHour, 4);
  EXPECT_EQ(info.nStartMinute, 5);
  EXPECT_EQ(info.nStopYear, 2021);
  EXPECT_EQ(info.nStopDay, 6);
  EXPECT_EQ(info.nStopMonth, 7);
  // False although BusyTask sets endDateEnabled, so the record's flag is not a copy of
  // endDateEnabled.
  EXPECT_FALSE(info.bStopDateValid);
  // The crossed pair: the flag and the period keep their own fields.
  EXPECT_TRUE(info.bStopScanPeriod);
  EXPECT_EQ(info.dwScanPeriod, 16);
  EXPECT_EQ(info.uMissedTaskDelay, 17);
  EXPECT_EQ(info.uStartupDelay, 18);
  EXPECT_EQ(info.eScheduleType, 3);
  EXPECT_EQ(info.nScheduleTemplate, 20);
  EXPECT_TRUE(info.bSchedEnabled);
  // False although BusyTask sets changed to true, so the record's flag does not follow the task's
  // changed field.
  EXPECT_FALSE(info.bSchConfigChanged);
  EXPECT_STREQ(info.szUser, L"user");
  EXPECT_STREQ(info.szDomain, L"domain");
  EXPECT_STREQ(info.szPswd, L"secret");
  EXPECT_TRUE(info.bPasswordSet);
  EXPECT_STREQ(info.szPassword, L"");  // the registry form derives it

  // Back into a default task: the schedule matches, the protected password
  // comes from szPassword, and identity, settings, maps, endDateEnabled and
  // changed are untouched.
  std::wcscpy(info.szPassword, L"PROTECTED==");
  AgtTaskScheduleClass back;
  back.FromScheduleInfo(info);
  AgtTaskScheduleClass expected = task;
  // Assigning a default base subobject clears only the identity fields and keeps the schedule
  // fields of the copy.
  static_cast<AgtTaskScheduleId&>(expected) = AgtTaskScheduleId{};
  expected.settings.clear();
  expected.assignments.clear();
  expected.assignmentAliases.clear();
  expected.endDateEnabled = false;
  expected.changed = false;
  expected.protectedPassword = L"PROTECTED==";
  expected.endDate.isGmt = true;  // the record has one GMT flag for both
  EXPECT_EQ(back, expected);
}

// The record's password fields follow what the task knows: a clear password
// is protected by the save; a protected text alone (a load could not recover
// it) is carried so that the save keeps it; neither means no password.
TEST(AgtTaskScheduleClass, RecordPasswordFieldsFollowWhatTheTaskKnows) {
  const std::wstring longText(268, L'Q');  // protected text of a 99-unit password
  struct Case {
    const char* name;
    std::wstring runAsPassword;
    std::wstring protectedPassword;
    bool passwordSet;
    std::wstring szPswd;
    std::wstring szPassword;
  };
  // A clear password takes precedence over a stale protected text and leaves szPassword empty; a
  // protected text alone is carried in szPassword with bPasswordSet true; neither gives false and
  // two empty fields.
  const Case cases[] = {
      {"clear password", L"secret", L"stale", true, L"secret", L""},
      {"protected text only", L"", longText, true, L"", longText},
      {"no password", L"", L"", false, L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgtTaskScheduleClass task;
    task.runAsUser = L"user";
    task.runAsPassword = c.runAsPassword;
    task.protectedPassword = c.protectedPassword;
    ScheduleInfo info{};
    // Writing "stale" first proves that ToScheduleInfo empties szPassword itself whenever a case
    // expects it empty.
    std::wcscpy(info.szPassword, L"stale");
    EXPECT_TRUE(task.ToScheduleInfo(info));
    EXPECT_EQ(info.bPasswordSet, c.passwordSet);
    EXPECT_EQ(info.szPswd, c.szPswd);
    EXPECT_EQ(info.szPassword, c.szPassword);

    // What the record carries comes back whole.
    AgtTaskScheduleClass back;
    back.FromScheduleInfo(info);
    EXPECT_EQ(back.runAsPassword, c.runAsPassword);
    // Reading back, the protected password is whatever szPassword held, so the clear password case
    // comes back with an empty protected text.
    EXPECT_EQ(back.protectedPassword, c.szPassword);
  }
}

// A moment has a date only when both its day and its month are non-zero; the start always has a
// time and the end never does, its hour staying 0, whatever bStopDateValid says.
TEST(AgtTaskScheduleClass, RecordDatesDecideWhetherMomentsHaveADate) {
  struct Case {
    const char* name;
    int32_t startDay, startMonth, stopDay, stopMonth;
    bool startHasDate, endHasDate;
  };
  const Case cases[] = {
      {"all set", 4, 3, 5, 6, true, true},        {"start day 0", 0, 3, 5, 6, false, true},
      {"start month 0", 4, 0, 5, 6, false, true}, {"end day 0", 4, 3, 0, 6, true, false},
      {"end month 0", 4, 3, 5, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScheduleInfo info{};
    info.nStartDay = c.startDay;
    info.nStartMonth = c.startMonth;
    info.nStartYear = 2024;
    info.nStartHour = 7;
    info.nStopDay = c.stopDay;
    info.nStopMonth = c.stopMonth;
    info.nStopYear = 2025;
    info.bStopDateValid = false;  // not consulted
    AgtTaskScheduleClass task;
    task.FromScheduleInfo(info);
    EXPECT_EQ(task.start.hasDate, c.startHasDate);
    EXPECT_TRUE(task.start.hasTime);
    EXPECT_EQ(task.start.hour, 7);
    EXPECT_EQ(task.endDate.hasDate, c.endHasDate);
    EXPECT_FALSE(task.endDate.hasTime);
    EXPECT_EQ(task.endDate.hour, 0);
  }
}

// The password's limit counts UTF-16 code units, the form it is protected in
// (a character outside the Basic Multilingual Plane takes two); a cut never
// splits a character.
TEST(AgtTaskScheduleClass, RunAsTextsThatDoNotFitAreCutAndReported) {
  const wchar_t pair = L'\U0001F600';
  struct Case {
    const char* name;
    std::wstring user;
    std::wstring password;
    std::wstring protectedPassword;
    bool fits;
    std::wstring szUser;
    std::wstring szPswd;
  };
  const std::wstring u99(99, L'u'), p99(99, L'p');
  // The limit is 99 units per text: a user of 100 or a password of 150 is cut to 99. 49 pairs plus
  // one unit is 99 units and fits; 50 pairs is 100 units and is cut to 49 pairs; 98 units plus a
  // pair is 100 units and drops the whole pair. A protected text as long as its field does not fit
  // either.
  const Case cases[] = {
      {"99 characters each", u99, p99, L"", true, u99, p99},
      {"user of 100 characters", u99 + L"u", L"p", L"", false, u99, L"p"},
      {"password of 150 characters", L"u", std::wstring(150, L'p'), L"", false, L"u", p99},
      {"password of 49 pairs and a unit", L"u", std::wstring(49, pair) + L"x", L"", true, L"u",
       std::wstring(49, pair) + L"x"},
      {"password of 50 pairs", L"u", std::wstring(50, pair), L"", false, L"u",
       std::wstring(49, pair)},
      {"password of 98 units and a pair", L"u", std::wstring(98, L'p') + pair, L"", false, L"u",
       std::wstring(98, L'p')},
      {"protected text longer than its field", L"u", L"",
       std::wstring(kProtectedTextFieldLength, L'Q'), false, L"u", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgtTaskScheduleClass task;
    task.runAsUser = c.user;
    task.runAsDomain = L"d";
    task.runAsPassword = c.password;
    task.protectedPassword = c.protectedPassword;
    ScheduleInfo info{};
    // The return value reports the cut, while the record still receives the shortened texts
    // checked below.
    EXPECT_EQ(task.ToScheduleInfo(info), c.fits);
    EXPECT_EQ(info.szUser, c.szUser);
    EXPECT_EQ(info.szPswd, c.szPswd);
  }
}

// A text field filled to its full length without a terminator is read as exactly
// kScheduleTextFieldLength characters, and the domain field after it still reads as empty.
TEST(AgtTaskScheduleClass, UnterminatedRecordTextsAreReadToTheFieldsEnd) {
  ScheduleInfo info{};
  std::wmemset(info.szUser, L'u', kScheduleTextFieldLength);  // no terminator
  AgtTaskScheduleClass task;
  task.FromScheduleInfo(info);
  EXPECT_EQ(task.runAsUser, std::wstring(kScheduleTextFieldLength, L'u'));
  EXPECT_TRUE(task.runAsDomain.empty());
}

// After the wipe, every byte of the record, the password text and the dates included, equals that
// of a value-initialised record.
TEST(WipeScheduleInfo, ZeroesTheWholeRecord) {
  ScheduleInfo info{};
  std::wcscpy(info.szPswd, L"secret");
  info.nStartYear = 2024;
  WipeScheduleInfo(info);
  const ScheduleInfo zero{};
  EXPECT_EQ(std::memcmp(&info, &zero, sizeof(info)), 0);
}

}  // namespace
