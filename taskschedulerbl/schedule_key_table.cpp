/*
 * Builds the fixed table of 36 schedule keys at compile time and answers lookups by enumerator or
 * by key text. Row makes rows backed by ScheduleInfo fields, Stored makes rows kept some other way
 * or not at all, and ReadsFrom sets a separate read field. A compile-time check ties each position
 * to its ScheduleKey value, which lets Row(id) index directly while Find scans the rows in order.
 */
#include "taskschedulerbl/schedule_key_table.h"

#include <cwchar>
#include <initializer_list>

namespace {

using F = ScheduleInfoField;
using K = ScheduleKey;
constexpr ScheduleKeyKind kInt = ScheduleKeyKind::kInteger;
constexpr ScheduleKeyKind kText = ScheduleKeyKind::kText;

// Copies the listed fields, in order, into the six-slot array and counts them. taskFieldRead and
// registryValue stay null. Because kRows is constexpr, a list longer than six fields stops the
// build instead of writing past the array.
constexpr ScheduleKeyRow Row(K id, const wchar_t* key, ScheduleKeyKind kind, const char* taskField,
                             std::initializer_list<F> fields) {
  ScheduleKeyRow row{id,      key, kind, taskField, nullptr, ScheduleKeyStorage::kInfoFields,
                     nullptr, {},  0};
  for (F field : fields) {
    row.infoFields[row.infoFieldCount++] = field;
  }
  return row;
}

// Makes a row with no ScheduleInfo fields (count 0). The caller chooses the storage, and
// registryValue is set only when storage is kRegistryValue.
constexpr ScheduleKeyRow Stored(K id, const wchar_t* key, ScheduleKeyKind kind,
                                const char* taskField, ScheduleKeyStorage storage,
                                const wchar_t* registryValue) {
  return ScheduleKeyRow{id, key, kind, taskField, nullptr, storage, registryValue, {}, 0};
}

// Takes the row by value and returns a changed copy, so it can wrap a Row(...) call inside the
// constexpr initializer.
constexpr ScheduleKeyRow ReadsFrom(ScheduleKeyRow row, const char* taskFieldRead) {
  row.taskFieldRead = taskFieldRead;
  return row;
}

// Row order must follow the ScheduleKey values, and this order is also the order in which
// properties are produced. START_TIME repeats STARTDATE's six fields, while ENDDATE carries only
// the day, month and year.
constexpr std::array<ScheduleKeyRow, kScheduleKeyCount> kRows = {
    Row(K::kEnabled, L"SCHEDULER_ENABLED", kInt, "enabled", {F::bSchedEnabled}),
    Stored(K::kTaskName, L"SCHEDULER_TASK_NAME", kText, "taskName",
           ScheduleKeyStorage::kRegistryValue, kTaskNameValue),
    Stored(K::kTaskId, L"SCHEDULER_TASK_ID", kText, "taskId", ScheduleKeyStorage::kKeyName,
           nullptr),
    Stored(K::kTaskType, L"SCHEDULER_TASK_TYPE", kText, "taskType", ScheduleKeyStorage::kNone,
           nullptr),
    Row(K::kStartDate, L"SCHEDULER_STARTDATE", kText, "start",
        {F::nStartHour, F::nStartMinute, F::nStartDay, F::nStartMonth, F::nStartYear, F::bGMTTime}),
    Row(K::kEndDate, L"SCHEDULER_ENDDATE", kText, "endDate",
        {F::nStopDay, F::nStopMonth, F::nStopYear}),
    Stored(K::kEndDateEnabled, L"SCHEDULER_ENDDATEENABLED", kInt, "endDateEnabled",
           ScheduleKeyStorage::kNone, nullptr),
    Row(K::kRepeatable, L"SCHEDULER_REPEATABLE", kInt, "repeatable", {F::bRepeatable}),
    Row(K::kRepeatInterval, L"SCHEDULER_REPEATINTERVAL", kInt, "repeatInterval",
        {F::nRepeatInterval}),
    Row(K::kRepeatOption, L"SCHEDULER_REPEATOPTION", kInt, "repeatOption", {F::eRepeatOption}),
    Row(K::kUntilOption, L"SCHEDULER_UNTILOPTION", kInt, "untilOption", {F::eUntilOption}),
    Row(K::kUntilTime, L"SCHEDULER_UNTILTIME", kText, "untilHour,untilMinute",
        {F::nUntilHour, F::nUntilMinute}),
    Row(K::kUntilDuration, L"SCHEDULER_UNTILDURATION", kInt, "untilDuration", {F::nUntilDuration}),
    Row(K::kRandomizationEnabled, L"SCHEDULER_RANDOMIZATIONENABLED", kInt, "randomizationEnabled",
        {F::bRandomizationEnabled}),
    Row(K::kRandomizationWndMins, L"SCHEDULER_RANDOMIZATIONWNDMINS", kInt, "randomizationWndMins",
        {F::nRandomizationWndMins}),
    Row(K::kOnceADayEnabled, L"SCHEDULER_ONCEADAYENABLED", kInt, "onceADayEnabled",
        {F::bOnceADayEnabled}),
    Row(K::kScheduleType, L"SCHEDULER_SCHEDULETYPE", kInt, "scheduleType", {F::eScheduleType}),
    Row(K::kDailyRepeatDays, L"SCHEDULER_DAILY_REPEATDAYS", kInt, "dailyRepeatDays",
        {F::Daily_nRepeatDays}),
    Row(K::kWeeklyRepeatWeeks, L"SCHEDULER_WEEKLY_REPEATWEEKS", kInt, "weeklyRepeatWeeks",
        {F::Weekly_nRepeatWeeks}),
    Row(K::kWeeklyMaskDaysOfWeek, L"SCHEDULER_WEEKLY_MASKDAYSOFWEEK", kInt, "weeklyMaskDaysOfWeek",
        {F::Weekly_maskDaysOfWeek}),
    Row(K::kMonthlyMonthlyOption, L"SCHEDULER_MONTHLY_MONTHLYOPTION", kInt, "monthlyOption",
        {F::Monthly_eMonthlyOption}),
    Row(K::kMonthlyDayNumOfMonth, L"SCHEDULER_MONTHLY_DAYNUMOFMONTH", kInt, "monthlyDayNumOfMonth",
        {F::Monthly_nDayNumOfMonth}),
    Row(K::kMonthlyWeekNumOfMonth, L"SCHEDULER_MONTHLY_WEEKNUMOFMONTH", kInt,
        "monthlyWeekNumOfMonth", {F::Monthly_nWeekNumOfMonth}),
    Row(K::kMonthlyDayOfWeek, L"SCHEDULER_MONTHLY_DAYOFWEEK", kInt, "monthlyDayOfWeek",
        {F::Monthly_nDayOfWeek}),
    Row(K::kMonthlyMaskMonthsOfYear, L"SCHEDULER_MONTHLY_MASKMONTHSOFYEAR", kInt,
        "monthlyMaskMonthsOfYear", {F::Monthly_maskMonthsOfYear}),
    Row(K::kIdleIdleMinutes, L"SCHEDULER_IDLE_IDLEMINUTES", kInt, "idleMinutes",
        {F::Idle_nIdleMinutes}),
    // The crossed pair: STOPSCANPERIOD is the period, SCANPERIOD the flag.
    Row(K::kStopScanPeriod, L"SCHEDULER_STOPSCANPERIOD", kInt, "scanPeriod", {F::dwScanPeriod}),
    Row(K::kScanPeriod, L"SCHEDULER_SCANPERIOD", kInt, "stopScanPeriod", {F::bStopScanPeriod}),
    Row(K::kRunIfMissed, L"SCHEDULER_RUNIFMISSED", kInt, "runIfMissed", {F::bRunIfMissed}),
    Row(K::kMissedTaskDelay, L"SCHEDULER_MISSEDTASKDELAY", kInt, "missedTaskDelay",
        {F::uMissedTaskDelay}),
    Row(K::kStartupDelay, L"SCHEDULER_STARTUPDELAY", kInt, "startupDelay", {F::uStartupDelay}),
    Row(K::kRunAsUser, L"SCHEDULER_RUNASUSER", kText, "runAsUser", {F::szUser}),
    Row(K::kRunAsDomain, L"SCHEDULER_RUNASDOMAIN", kText, "runAsDomain", {F::szDomain}),
    // Written in clear, read back protected.
    ReadsFrom(Row(K::kRunAsPassword, L"SCHEDULER_RUNASPASSWORD", kText, "runAsPassword",
                  {F::szPswd, F::szPassword}),
              "protectedPassword"),
    Row(K::kStartTime, L"SCHEDULER_START_TIME", kText, "start.hour,start.minute,start.isGmt",
        {F::nStartHour, F::nStartMinute, F::nStartDay, F::nStartMonth, F::nStartYear, F::bGMTTime}),
    Row(K::kScheduleTemplate, L"SCHEDULER_SCHEDULE_TEMPLATE", kInt, "scheduleTemplate",
        {F::nScheduleTemplate}),
};

// Any row out of step with its enumerator, such as after inserting a key without renumbering,
// makes this false and fails the static_assert below.
constexpr bool RowsAreNumberedInOrder() {
  for (size_t i = 0; i < kRows.size(); ++i) {
    if (static_cast<size_t>(kRows[i].id) != i + 1) {
      return false;
    }
  }
  return true;
}
static_assert(RowsAreNumberedInOrder(), "row i holds ScheduleKey i + 1");

}  // namespace

std::span<const ScheduleKeyRow, kScheduleKeyCount> ScheduleKeyTable::Rows() { return kRows; }

// Subtracts one from the enumerator value to get the array index. The static_assert guarantees
// that the row found holds that id.
const ScheduleKeyRow& ScheduleKeyTable::Row(ScheduleKey id) {
  return kRows[static_cast<size_t>(id) - 1];
}

// Compares at most kScheduleKeyMaxLength characters. Every table key is shorter than that, so its
// terminator is part of the comparison, which rejects both prefixes and longer texts. The first
// matching row wins, and its 1-based number is returned.
int ScheduleKeyTable::Find(const wchar_t* key) {
  if (key == nullptr) {
    return 0;
  }
  for (size_t i = 0; i < kRows.size(); ++i) {
    if (std::wcsncmp(key, kRows[i].key, kScheduleKeyMaxLength) == 0) {
      return static_cast<int>(i + 1);
    }
  }
  return 0;
}

// Turns Find's 1-based number into a pointer, with 0 meaning no row.
const ScheduleKeyRow* ScheduleKeyTable::FindRow(const wchar_t* key) {
  const int number = Find(key);
  return number == 0 ? nullptr : &kRows[number - 1];
}
