// The object's side of the shared schedule value check: which property key
// stands for which checked field, and the refusal that names the key.
#include <optional>
#include <string>

#include "hostcontracts/logging.h"
#include "hostsharedsource/HssVA/schedule_value_check.h"
#include "platform/codepage.h"
#include "taskschedulerbl/agt_task_properties.h"
#include "taskschedulerbl/agt_task_properties_internal.h"
#include "taskschedulerbl/schedule_key_table.h"

namespace {

using F = ScheduleValueField;
using K = ScheduleKey;

struct CheckedKey {
  ScheduleKey key;
  ScheduleValueField field;
};

// The integer keys whose values are checked one by one, and the key each
// checked field is reported under (several fields share a text key).
constexpr CheckedKey kCheckedKeys[] = {
    {K::kScheduleType, F::kScheduleType},
    {K::kRepeatOption, F::kRepeatOption},
    {K::kRepeatInterval, F::kRepeatInterval},
    {K::kUntilOption, F::kUntilOption},
    {K::kUntilDuration, F::kUntilDuration},
    {K::kDailyRepeatDays, F::kDailyRepeatDays},
    {K::kWeeklyRepeatWeeks, F::kWeeklyRepeatWeeks},
    {K::kWeeklyMaskDaysOfWeek, F::kWeeklyMaskDaysOfWeek},
    {K::kMonthlyMonthlyOption, F::kMonthlyOption},
    {K::kMonthlyDayNumOfMonth, F::kMonthlyDayNumOfMonth},
    {K::kMonthlyWeekNumOfMonth, F::kMonthlyWeekNumOfMonth},
    {K::kMonthlyDayOfWeek, F::kMonthlyDayOfWeek},
    {K::kMonthlyMaskMonthsOfYear, F::kMonthlyMaskMonthsOfYear},
    {K::kStartupDelay, F::kStartupDelay},
    {K::kIdleIdleMinutes, F::kIdleMinutes},
    {K::kRandomizationWndMins, F::kRandomizationWindow},
    {K::kStopScanPeriod, F::kScanPeriod},  // the period; SCANPERIOD is its flag
    {K::kMissedTaskDelay, F::kMissedTaskDelay},
    // Reported only: these fields are set through text keys.
    {K::kStartTime, F::kStartHour},
    {K::kStartTime, F::kStartMinute},
    {K::kStartDate, F::kStartDate},
    {K::kEndDate, F::kEndDate},
    {K::kUntilTime, F::kUntilHour},
    {K::kUntilTime, F::kUntilMinute},
};

const wchar_t* KeyOfField(ScheduleValueField field) {
  for (const CheckedKey& checked : kCheckedKeys) {
    if (checked.field == field) {
      return ScheduleKeyTable::Row(checked.key).key;
    }
  }
  return L"";
}

std::optional<ScheduleValueProblem> ProblemOf(const AgtTaskScheduleClass& task) {
  ScheduleInfo info{};
  task.ToScheduleInfo(info);
  std::optional<ScheduleValueProblem> problem = CheckScheduleValues(info);
  WipeScheduleInfo(info);
  return problem;
}

}  // namespace

namespace task_properties_internal {

std::wstring Refusal(const wchar_t* key, const std::string& detail) {
  return std::wstring(key) + L": " + platform::Utf8ToWide(detail);
}

std::wstring FormRefusal(ScheduleKey key, std::wstring_view value, const std::string& expected) {
  // A long value is shown by its start: the message stays one line.
  constexpr std::size_t kShown = 40;
  std::wstring shown(value.substr(0, kShown));
  if (value.size() > kShown) shown += L"...";
  return std::wstring(ScheduleKeyTable::Row(key).key) + L": '" + shown + L"' is not " +
         platform::Utf8ToWide(expected);
}

std::optional<std::wstring> CheckIntValue(ScheduleKey key, int32_t value) {
  const ScheduleKeyRow& row = ScheduleKeyTable::Row(key);
  if (key == K::kUntilTime) {
    // Minutes after midnight.
    if (value < 0 || value >= 24 * 60) {
      return Refusal(row.key, std::to_string(value) + " minutes after midnight is not in 0-1439");
    }
    return std::nullopt;
  }
  for (const CheckedKey& checked : kCheckedKeys) {
    if (checked.key == key) {
      if (auto detail = CheckScheduleNumber(checked.field, value)) {
        return Refusal(row.key, *detail);
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::wstring> CheckClock(ScheduleKey key, int32_t hour, int32_t minute) {
  const bool start = key == K::kStartTime;
  std::optional<std::string> detail =
      CheckScheduleNumber(start ? F::kStartHour : F::kUntilHour, hour);
  if (!detail) detail = CheckScheduleNumber(start ? F::kStartMinute : F::kUntilMinute, minute);
  if (detail) return Refusal(ScheduleKeyTable::Row(key).key, *detail);
  return std::nullopt;
}

std::optional<std::wstring> CheckDate(ScheduleKey key, const ScheduleDateTime& date) {
  const int32_t latest = key == K::kEndDate ? kLatestEndYear : kLatestScheduleYear;
  if (auto detail = CheckScheduleDate(date.year, date.month, date.day, latest)) {
    return Refusal(ScheduleKeyTable::Row(key).key, *detail);
  }
  return std::nullopt;
}

int32_t RefuseNeverRunning(AgtTaskStore& store, const AgtTaskScheduleClass& before,
                           const AgtTaskScheduleClass& after) {
  const std::optional<ScheduleValueProblem> problem = ProblemOf(after);
  // A schedule stored before these checks may already be out of range; it
  // stays writable (a whole read written back, a fix of another field).
  if (!problem || ProblemOf(before)) {
    return 0;
  }
  std::wstring why = Refusal(KeyOfField(problem->field), problem->detail);
  TSCHED_LOG(3, kLogTag, L"Task '%s' not changed: it would never run (%s)", after.taskName,
             why.c_str());
  store.NoteRefusal(std::move(why));
  return kPropertyTextRejected;
}

}  // namespace task_properties_internal
