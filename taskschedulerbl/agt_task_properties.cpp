// Property access one key at a time: the integer and text setters and
// getters, and their select-and-set forms.
#include "taskschedulerbl/agt_task_properties.h"

#include <string.h>

#include <cstdint>
#include <cwchar>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "hostcontracts/logging.h"
#include "platform/text_case.h"
#include "taskschedulerbl/agt_task_properties_internal.h"
#include "taskschedulerbl/schedule_date_time.h"
#include "taskschedulerbl/schedule_key_table.h"

namespace {

using K = ScheduleKey;

using task_properties_internal::CheckIntValue;
using task_properties_internal::HasStart;
using task_properties_internal::IsSameTemplate;
using task_properties_internal::KeptWhenDone;
using task_properties_internal::kLogTag;
using task_properties_internal::kWrongType;
using task_properties_internal::ParseDecimal;
using task_properties_internal::RecordRestore;
using task_properties_internal::Refusal;
using task_properties_internal::RefuseNeverRunning;
using task_properties_internal::SetEndDateText;
using task_properties_internal::SetStartDateText;
using task_properties_internal::SetStartTimeText;
using task_properties_internal::SetUntilTimeText;
using task_properties_internal::TextOf;
using task_properties_internal::WipeText;

// Only space and tab count as blanks here; other whitespace such as a line break is left in place.
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Used by ParseDecimal, so " 42\t" reads as 42, while text that is only blanks trims to empty and
// is refused.
std::wstring_view TrimBlanks(std::wstring_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// 255 without a current task, 43 for another task's name, 1 for a null key.
int32_t CheckTarget(const AgtTaskScheduleClass* task, const wchar_t* taskName, const wchar_t* key) {
  // The checks run in a fixed order, so a null key on a task whose name does not match reports the
  // wrong task, not the null key.
  if (task == nullptr) {
    return kPropertyNoTask;
  }
  // Names are compared without regard to case, so "nightly" targets a current task named
  // "Nightly".
  if (!platform::EqualsNoCase(task->taskName, TextOf(taskName))) {
    return kPropertyWrongTask;
  }
  return key == nullptr ? kPropertyNullKey : 0;
}

// The task field behind each plain integer key: a number or a flag.
struct IntField {
  ScheduleKey id;
  int32_t AgtTaskScheduleClass::*number;
  bool AgtTaskScheduleClass::*flag;
};

using T = AgtTaskScheduleClass;
// Each key appears once, so IntFieldOf's first match is the only one; an entry sets exactly one of
// number or flag, and a non-null flag selects the boolean path in both setter and getter.
constexpr IntField kIntFields[] = {
    {K::kEnabled, nullptr, &T::enabled},
    {K::kEndDateEnabled, nullptr, &T::endDateEnabled},
    {K::kRepeatable, nullptr, &T::repeatable},
    {K::kRepeatInterval, &T::repeatInterval, nullptr},
    {K::kRepeatOption, &T::repeatOption, nullptr},
    {K::kUntilOption, &T::untilOption, nullptr},
    {K::kUntilDuration, &T::untilDuration, nullptr},
    {K::kRandomizationEnabled, nullptr, &T::randomizationEnabled},
    {K::kRandomizationWndMins, &T::randomizationWndMins, nullptr},
    {K::kOnceADayEnabled, nullptr, &T::onceADayEnabled},
    {K::kScheduleType, &T::scheduleType, nullptr},
    {K::kDailyRepeatDays, &T::dailyRepeatDays, nullptr},
    {K::kWeeklyRepeatWeeks, &T::weeklyRepeatWeeks, nullptr},
    {K::kWeeklyMaskDaysOfWeek, &T::weeklyMaskDaysOfWeek, nullptr},
    {K::kMonthlyMonthlyOption, &T::monthlyOption, nullptr},
    {K::kMonthlyDayNumOfMonth, &T::monthlyDayNumOfMonth, nullptr},
    {K::kMonthlyWeekNumOfMonth, &T::monthlyWeekNumOfMonth, nullptr},
    {K::kMonthlyDayOfWeek, &T::monthlyDayOfWeek, nullptr},
    {K::kMonthlyMaskMonthsOfYear, &T::monthlyMaskMonthsOfYear, nullptr},
    {K::kIdleIdleMinutes, &T::idleMinutes, nullptr},
    // The crossed pair: STOPSCANPERIOD is the period, SCANPERIOD the flag.
    {K::kStopScanPeriod, &T::scanPeriod, nullptr},
    {K::kScanPeriod, nullptr, &T::stopScanPeriod},
    {K::kRunIfMissed, nullptr, &T::runIfMissed},
    {K::kMissedTaskDelay, &T::missedTaskDelay, nullptr},
    {K::kStartupDelay, &T::startupDelay, nullptr},
    {K::kScheduleTemplate, &T::scheduleTemplate, nullptr},
};

// Null for keys that are not plain integer fields (text keys, until time).
const IntField* IntFieldOf(ScheduleKey id) {
  // A linear scan of the table.
  for (const IntField& field : kIntFields) {
    if (field.id == id) {
      return &field;
    }
  }
  return nullptr;
}

// The template a value stands for: 1, 2 and 255 as given, anything else 0.
int32_t TemplateCode(int32_t value) {
  // For example, 7 maps to none; the named template values pass through unchanged.
  switch (value) {
    case kScheduleTemplateDaily:
    case kScheduleTemplateWeekly:
    case kScheduleTemplateCustom:
      return value;
    default:
      return kScheduleTemplateNone;
  }
}

// A template reapplied would move the start to today and wipe the fields the
// user set since, so only a new template reshapes the schedule.
int32_t SetTemplate(AgtTaskScheduleClass& task, int32_t value) {
  // IsSameTemplate also treats an unknown value as equal to a current none: with current 0,
  // setting 7 maps to 0 and returns without marking the task changed.
  if (IsSameTemplate(value, task.scheduleTemplate)) {
    return 0;
  }
  const int32_t code = TemplateCode(value);
  // Custom only records the code and leaves every schedule field as it is; every other code, none
  // included, goes through ApplyTemplate.
  if (code == kScheduleTemplateCustom) {
    task.scheduleTemplate = code;
  } else {
    task.ApplyTemplate(code);
  }
  task.changed = true;
  return 0;
}

void SetPasswordText(AgtTaskScheduleClass& task, std::wstring_view text) {
  // The old clear password is overwritten before it is replaced or dropped. Empty text also clears
  // the protected form, so both are empty; other text replaces only the clear form and leaves the
  // protected text untouched.
  WipeText(task.runAsPassword);
  if (text.empty()) {
    task.protectedPassword.clear();
  } else {
    task.runAsPassword = text;
  }
}

// "0n" below 10, else the number as it is.
std::wstring UntilPiece(int32_t value) {
  // For example, 5 gives "05", 12 gives "12", and -3 stays "-3".
  std::wstring text = std::to_wstring(value);
  return value >= 0 && value < 10 ? L"0" + text : text;
}

void LogFailedSelectAndSet(int32_t status, const wchar_t* key, const wchar_t* taskName) {
  TSCHED_LOG(3, kLogTag, L"Failed(%d) to set property '%s' for '%s' task", status,
             TextOf(key).data(), TextOf(taskName).data());
}

}  // namespace

namespace task_properties_internal {

// Accepts optional blanks, one optional sign and decimal digits only; no digits, a second sign or
// any other character gives nullopt.
std::optional<int32_t> ParseDecimal(std::wstring_view text) {
  text = TrimBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == L'+' || text.front() == L'-')) {
    negative = text.front() == L'-';
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  // The limit is one past the largest int32, so "-2147483648" parses while "2147483648" passes the
  // loop and is refused at the final range check.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t magnitude = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') {
      return std::nullopt;
    }
    magnitude = magnitude * 10 + (c - L'0');
    // Stopping as soon as the limit is passed keeps a long run of digits from overflowing the
    // 64-bit accumulator.
    if (magnitude > kLimit) {
      return std::nullopt;
    }
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

void WipeText(std::wstring& text) {
  if (!text.empty()) {
    // explicit_bzero overwrites the characters in place before clear, so they do not remain in the
    // string's buffer.
    explicit_bzero(text.data(), text.size() * sizeof(wchar_t));
  }
  text.clear();
}

bool IsSameTemplate(int32_t value, int32_t current) {
  return value == current || TemplateCode(value) == current;
}

}  // namespace task_properties_internal

namespace {

int32_t SetIntField(AgtTaskScheduleClass& task, const wchar_t* key, int32_t value,
                    std::wstring* why) {
  const ScheduleKeyRow* row = ScheduleKeyTable::FindRow(key);
  // The template key is handled before the custom marking below, because setting a template must
  // not itself turn the schedule custom.
  if (row != nullptr && row->id == K::kScheduleTemplate) {
    return SetTemplate(task, value);
  }
  // Any field set one by one makes the schedule custom.
  task.scheduleTemplate = kScheduleTemplateCustom;
  // The custom marking above already happens for an unknown key; what survives a refusal is
  // decided by SetOne's restore handling.
  if (row == nullptr) {
    return kPropertyKeyRejected;
  }
  if (row->id == K::kUntilTime) {
    // Computed in 64 bits so hour times 60 cannot overflow. A value equal to the current one skips
    // CheckIntValue, so re-setting the current value is never refused.
    if (value != int64_t{task.untilHour} * 60 + task.untilMinute) {
      if (auto refusal = CheckIntValue(row->id, value)) {
        *why = std::move(*refusal);
        return kPropertyTextRejected;
      }
    }
    // The value is minutes past midnight: 135 gives hour 2 and minute 15.
    task.untilHour = value / 60;
    task.untilMinute = value - 60 * task.untilHour;
  } else {
    const IntField* field = IntFieldOf(row->id);
    if (field == nullptr) {
      return kPropertyKeyRejected;
    }
    if (field->flag != nullptr) {
      // Any nonzero value sets the flag; flags skip CheckIntValue.
      task.*field->flag = value != 0;
    } else {
      // As with the until time, only a changed number is checked.
      if (value != task.*field->number) {
        if (auto refusal = CheckIntValue(row->id, value)) {
          *why = std::move(*refusal);
          return kPropertyTextRejected;
        }
      }
      task.*field->number = value;
    }
  }
  // Runs after the type is stored, so a daily type with 0 repeat days becomes every 1 day; a
  // weekly type gets 1 for a zero week count and 1 for a zero day mask.
  if (row->id == K::kScheduleType) {
    // A bare type still has to run: every day, or every week on Sunday.
    if (task.scheduleType == kScheduleTypeDaily && task.dailyRepeatDays == 0) {
      task.dailyRepeatDays = 1;
    } else if (task.scheduleType == kScheduleTypeWeekly) {
      if (task.weeklyRepeatWeeks == 0) task.weeklyRepeatWeeks = 1;
      if (task.weeklyMaskDaysOfWeek == 0) task.weeklyMaskDaysOfWeek = 1;
    }
  }
  task.changed = true;
  return 0;
}

// A run-as text the registry form cannot hold whole would make every later
// save of the task fail: refused here, where the write can still say so.
bool RunAsFits(const AgtTaskScheduleClass& task) {
  ScheduleInfo info{};
  // The result of the conversion is the only answer needed; the converted form is wiped whether or
  // not it fit.
  const bool fits = task.ToScheduleInfo(info);
  WipeScheduleInfo(info);
  return fits;
}

// The registry form keeps a run-as user or domain on one line.
bool HoldsLineBreak(std::wstring_view text) { return text.find_first_of(L"\r\n") != text.npos; }

int32_t SetTextField(AgtTaskScheduleClass& task, const wchar_t* key, std::wstring_view value,
                     std::wstring* why) {
  const ScheduleKeyRow* row = ScheduleKeyTable::FindRow(key);
  if (row == nullptr) {
    return kPropertyKeyRejected;
  }
  switch (row->id) {
    // Nothing is stored, but the call still returns 0 and marks the task changed below.
    case K::kTaskId:
    case K::kTaskName:
      // Identity is not changed through properties.
      break;
    case K::kTaskType:
      if (value.empty()) {
        *why = Refusal(row->key, "a task type cannot be empty");
        return kPropertyTextRejected;
      }
      task.taskType = value;
      break;
    case K::kUntilTime:
      // The date and time helpers return directly, so the run-as length check and the changed
      // marking below do not apply to them.
      return SetUntilTimeText(task, value, why);
    case K::kStartDate:
      return SetStartDateText(task, value, why);
    case K::kStartTime:
      return SetStartTimeText(task, value, why);
    case K::kEndDate:
      return SetEndDateText(task, value, why);
    case K::kRunAsUser:
    case K::kRunAsDomain:
      if (HoldsLineBreak(value)) {
        *why = Refusal(row->key, "a line break cannot be kept");
        return kPropertyTextRejected;
      }
      (row->id == K::kRunAsUser ? task.runAsUser : task.runAsDomain) = value;
      break;
    case K::kRunAsPassword:
      // Setting the password performs no line-break check, unlike the user and domain fields.
      SetPasswordText(task, value);
      break;
    default:
      return kPropertyKeyRejected;
  }
  // The whole run-as set is converted, so a user that fits alone can still be refused once domain
  // and password are counted.
  if ((row->id == K::kRunAsUser || row->id == K::kRunAsDomain || row->id == K::kRunAsPassword) &&
      !RunAsFits(task)) {
    // The password's own length is never told.
    *why =
        Refusal(row->key, row->id == K::kRunAsPassword
                              ? "longer than " + std::to_string(kRunAsTextMaxLength) + " characters"
                              : std::to_string(value.size()) + " characters; at most " +
                                    std::to_string(kRunAsTextMaxLength) + " are kept");
    return kPropertyTextRejected;
  }
  task.changed = true;
  return 0;
}

}  // namespace

namespace {

// With kNow, SetOne runs the whole-schedule check after each key; kByCaller leaves it to the
// caller.
enum class WholeCheck { kNow, kByCaller };

// One key, with the refusal's reason noted in the store; the whole schedule
// is checked here unless the caller does it once for several keys.
template <typename Setter>
int32_t SetOne(AgtTaskStore& store, const wchar_t* taskName, const wchar_t* key, WholeCheck check,
               Setter setter) {
  AgtTaskScheduleClass* task = store.CurrentTask();
  // The target is checked before any snapshot, so a refused target leaves the task and the store's
  // refusal untouched.
  if (const int32_t status = CheckTarget(task, taskName, key); status != 0) {
    return status;
  }
  // The snapshot is taken before the setter runs, so RefuseNeverRunning can compare against the
  // task as it was and KeptWhenDone has the earlier state at hand.
  RecordRestore restore(*task);
  std::wstring why;
  int32_t status = setter(*task, &why);
  // A refusal with an empty reason, such as an unknown key, records no reason in the store.
  if (status != 0 && !why.empty()) {
    store.NoteRefusal(std::move(why));
  }
  // The never-running check applies only to a setter that succeeded; a setter's own failure status
  // is returned as it is.
  if (status == 0 && check == WholeCheck::kNow) {
    status = RefuseNeverRunning(store, restore.Saved(), *task);
  }
  return KeptWhenDone(restore, status);
}

int32_t SetInt(AgtTaskStore& store, const wchar_t* taskName, const wchar_t* key, int32_t value,
               WholeCheck check) {
  return SetOne(store, taskName, key, check, [&](AgtTaskScheduleClass& task, std::wstring* why) {
    return SetIntField(task, key, value, why);
  });
}

int32_t SetText(AgtTaskStore& store, const wchar_t* taskName, const wchar_t* key,
                const wchar_t* text, WholeCheck check) {
  return SetOne(store, taskName, key, check, [&](AgtTaskScheduleClass& task, std::wstring* why) {
    return SetTextField(task, key, TextOf(text), why);
  });
}

}  // namespace

int32_t SetTaskIntProperty(AgtTaskStore& store, const wchar_t* taskName, const wchar_t* key,
                           int32_t value) {
  // Cleared first, so a reason the store reports afterwards belongs to this call, not an earlier
  // one.
  store.ClearRefusal();
  return SetInt(store, taskName, key, value, WholeCheck::kNow);
}

int32_t SetTaskTextProperty(AgtTaskStore& store, const wchar_t* taskName, const wchar_t* key,
                            const wchar_t* text) {
  store.ClearRefusal();
  return SetText(store, taskName, key, text, WholeCheck::kNow);
}

namespace task_properties_internal {

int32_t SetTaskIntValue(AgtTaskStore& store, const wchar_t* taskName, const wchar_t* key,
                        int32_t value) {
  // Leaves refusal clearing and the whole-schedule check to the caller, which sets several keys
  // and checks once.
  return SetInt(store, taskName, key, value, WholeCheck::kByCaller);
}

int32_t SetTaskTextValue(AgtTaskStore& store, const wchar_t* taskName, const wchar_t* key,
                         const wchar_t* text) {
  return SetText(store, taskName, key, text, WholeCheck::kByCaller);
}

}  // namespace task_properties_internal

int32_t GetTaskIntProperty(const AgtTaskStore& store, const wchar_t* key, int32_t* value) {
  // Unlike the text getter, this one checks no task name and reads whatever task is current.
  const AgtTaskScheduleClass* task = store.CurrentTask();
  if (task == nullptr) {
    return kPropertyNoTask;
  }
  if (key == nullptr) {
    return kPropertyNullKey;
  }
  const ScheduleKeyRow* row = ScheduleKeyTable::FindRow(key);
  if (row == nullptr) {
    // Unknown keys and text keys both report the wrong type, never a rejected key.
    return kWrongType;
  }
  if (row->id == K::kUntilTime) {
    // The stored hour and minute are recombined in 64 bits and must fit an int32; hour 2 and
    // minute 15 give 135.
    const int64_t minutes = int64_t{task->untilHour} * 60 + task->untilMinute;
    if (minutes < std::numeric_limits<int32_t>::min() ||
        minutes > std::numeric_limits<int32_t>::max()) {
      return kWrongType;
    }
    *value = static_cast<int32_t>(minutes);
    return 0;
  }
  const IntField* field = IntFieldOf(row->id);
  if (field == nullptr) {
    return kWrongType;
  }
  *value = field->flag != nullptr ? (task->*field->flag ? 1 : 0) : task->*field->number;
  return 0;
}

int32_t GetTaskTextProperty(const AgtTaskStore& store, const wchar_t* taskName, const wchar_t* key,
                            std::wstring* text) {
  // Cleared first, so every failing path leaves the output empty.
  text->clear();
  const AgtTaskScheduleClass* task = store.CurrentTask();
  if (const int32_t status = CheckTarget(task, taskName, key); status != 0) {
    return status;
  }
  // This key is matched before the table lookup.
  if (TextOf(key) == kSchedulerAssociatedTasks) {
    *text = task->AssignmentsToText();
    return 0;
  }
  const ScheduleKeyRow* row = ScheduleKeyTable::FindRow(key);
  if (row == nullptr) {
    return kPropertyKeyRejected;
  }
  wchar_t buffer[kScheduleDateTextCapacity];
  switch (row->id) {
    case K::kTaskName:
      *text = task->taskName;
      return 0;
    case K::kTaskId:
      *text = task->taskId;
      return 0;
    case K::kTaskType:
      *text = task->taskType;
      return 0;
    case K::kUntilTime:
      *text = UntilPiece(task->untilHour) + L":" + UntilPiece(task->untilMinute);
      return 0;
    case K::kStartDate:
      if (!HasStart(task->start)) {
        return kPropertyNoStart;
      }
      FormatDateTimeText(task->start, buffer);
      *text = buffer;
      return 0;
    case K::kStartTime:
      if (!HasStart(task->start)) {
        return kPropertyNoStart;
      }
      // For example, 7 and 5 give "07:05".
      std::swprintf(buffer, kScheduleDateTextCapacity, L"%.2d:%.2d", task->start.hour,
                    task->start.minute);
      *text = buffer;
      return 0;
    case K::kEndDate:
      // An end date with neither date nor time still succeeds, with empty text.
      if (task->endDate.hasDate || task->endDate.hasTime) {
        FormatDateText(task->endDate, buffer);
        *text = buffer;
      }
      return 0;
    case K::kRunAsUser:
      *text = task->runAsUser;
      return 0;
    case K::kRunAsDomain:
      *text = task->runAsDomain;
      return 0;
    case K::kRunAsPassword:
      *text = task->protectedPassword;  // the clear password never leaves
      return 0;
    default:
      return kPropertyKeyRejected;
  }
}

int32_t SelectAndSetTaskIntProperty(AgtTaskStore& store, const wchar_t* taskName,
                                    const wchar_t* key, int32_t value) {
  // Any selection failure is reported as the wrong task, and nothing is logged for it.
  if (store.SelectTask(TextOf(taskName)) != kStoreOk) {
    return kPropertyWrongTask;
  }
  // The setter repeats the target check against the task just selected and clears the store's old
  // refusal itself.
  const int32_t status = SetTaskIntProperty(store, taskName, key, value);
  if (status != 0) {
    LogFailedSelectAndSet(status, key, taskName);
  }
  return status;
}

int32_t SelectAndSetTaskTextProperty(AgtTaskStore& store, const wchar_t* taskName,
                                     const wchar_t* key, const wchar_t* text) {
  if (store.SelectTask(TextOf(taskName)) != kStoreOk) {
    return kPropertyWrongTask;
  }
  const int32_t status = SetTaskTextProperty(store, taskName, key, text);
  if (status != 0) {
    LogFailedSelectAndSet(status, key, taskName);
  }
  return status;
}
