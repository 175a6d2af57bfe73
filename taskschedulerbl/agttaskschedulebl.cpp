/*
 * Builds the agent-side task record and converts it to and from the fixed-size ScheduleInfo
 * struct. Reset and ClearShapeFields bring a record back to defaults. The Apply methods first
 * clear every shape field, then set one schedule shape that starts today. UpsertSetting maintains
 * the settings list. ToScheduleInfo cuts texts to their fields, always leaving a terminator, while
 * FromScheduleInfo reads each field up to its terminator or its end. Because the struct holds the
 * run-as password in clear, callers zero it afterwards with WipeScheduleInfo.
 */
#include "taskschedulerbl/agttaskschedulebl.h"

#include <string.h>

#include <algorithm>
#include <cwchar>

#include "platform/clock.h"
#include "platform/guid.h"

namespace {

// Copies `text` into a record's text field, cut to fit. Returns false when
// it was cut.
template <size_t N>
bool CopyToField(std::wstring_view text, wchar_t (&field)[N]) {
  // N - 1 keeps room for the terminator. For example, with N = 4 the text "abcdef" stores "abc"
  // and returns false, while an empty text stores only the terminator and returns true.
  const size_t length = std::min(text.size(), N - 1);
  std::wmemcpy(field, text.data(), length);
  field[length] = L'\0';
  return length == text.size();
}

// Copies a password into szPswd, cut to kRunAsTextMaxLength UTF-16 code units
// (the form it is protected in) without splitting a character. Returns false
// when it was cut.
bool CopyPasswordToField(std::wstring_view password, wchar_t (&field)[kScheduleTextFieldLength]) {
  // A character above 0xFFFF counts as two units, a surrogate pair in UTF-16. If only one unit is
  // left, such a character ends the copy before it rather than being split.
  size_t units = 0;
  size_t length = 0;
  for (; length < password.size(); ++length) {
    units += static_cast<uint32_t>(password[length]) > 0xFFFF ? 2 : 1;
    if (units > kRunAsTextMaxLength) break;
  }
  // The loop already keeps the character count within the field, so a false result comes from the
  // length check, meaning some characters were left out.
  return CopyToField(password.substr(0, length), field) && length == password.size();
}

// A record's text field up to its terminator, never past its end (a record
// read from elsewhere need not be terminated).
template <size_t N>
std::wstring FromField(const wchar_t (&field)[N]) {
  // The search is bounded to N characters, so an unterminated field yields all N of them.
  return std::wstring(field, std::find(field, field + N, L'\0'));
}

}  // namespace

void AgtTaskScheduleClass::Reset() {
  // Assigning a fresh base resets only the identity part; taskType gets its default from
  // AgtTaskScheduleId's member initializer.
  static_cast<AgtTaskScheduleId&>(*this) = AgtTaskScheduleId{};
  ClearShapeFields();
  runAsUser.clear();
  runAsDomain.clear();
  runAsPassword.clear();
  protectedPassword.clear();
  settings.clear();
  endDateEnabled = false;
  enabled = false;
  stopScanPeriod = false;
  scanPeriod = 0;
  runIfMissed = false;
  missedTaskDelay = 0;
  startupDelay = 0;
  randomizationEnabled = false;
  randomizationWndMins = 0;
  changed = false;
  assignments.clear();
  assignmentAliases.clear();
  scheduleType = kScheduleTypeReset;
  scheduleTemplate = kScheduleTemplateCustom;
}

// Reset has already emptied taskId, so a failed CoCreateGuid leaves it empty. The shape is still
// applied, and the result is false.
bool AgtTaskScheduleClass::InitNewTask(std::wstring_view name) {
  Reset();
  taskName = name;
  GUID guid{};
  if (CoCreateGuid(&guid) == S_OK) {
    taskId = platform::GuidToString(guid);
  }
  taskType = kDefaultTaskType;
  ApplyCustomDaily();
  return !taskId.empty();
}

int AgtTaskScheduleClass::StartToday() {
  SYSTEMTIME today{};
  // wDayOfWeek counts from 0 for Sunday; it is the value returned below.
  GetLocalTime(&today);
  start = ScheduleDateTime{};
  start.year = today.wYear;
  start.month = today.wMonth;
  start.day = today.wDay;
  start.hour = kTodayStartHour;
  start.minute = kTodayStartMinute;
  start.isGmt = false;
  start.hasDate = true;
  start.hasTime = true;
  // This sets enabled to true on every shape. ApplyTemplateNone relies on calling this before it
  // sets enabled back to false.
  enabled = true;
  startupDelay = 0;
  return today.wDayOfWeek;
}

void AgtTaskScheduleClass::ClearShapeFields() {
  start = ScheduleDateTime{};
  endDate = ScheduleDateTime{};
  untilOption = 0;
  untilHour = 0;
  untilMinute = 0;
  untilDuration = 0;
  repeatable = false;
  repeatOption = 0;
  repeatInterval = 0;
  onceADayEnabled = false;
  dailyRepeatDays = 0;
  weeklyRepeatWeeks = 0;
  weeklyMaskDaysOfWeek = 0;
  monthlyOption = 0;
  monthlyDayNumOfMonth = 0;
  monthlyWeekNumOfMonth = 0;
  monthlyDayOfWeek = 0;
  monthlyMaskMonthsOfYear = 0;
  idleMinutes = 0;
}

void AgtTaskScheduleClass::ApplyCustomDaily() {
  // Clearing first drops values left by a previous shape, such as a weekly mask, before the daily
  // fields are set.
  ClearShapeFields();
  StartToday();
  scheduleTemplate = kScheduleTemplateCustom;
  scheduleType = kScheduleTypeDaily;
  dailyRepeatDays = 1;
}

void AgtTaskScheduleClass::ApplyTemplateNone() {
  ClearShapeFields();
  StartToday();
  // Template None still stores a daily schedule with a repeat of 1; only enabled differs from
  // Daily.
  scheduleTemplate = kScheduleTemplateNone;
  scheduleType = kScheduleTypeDaily;
  dailyRepeatDays = 1;
  // This must follow StartToday, which would otherwise turn the task back on.
  enabled = false;
}

void AgtTaskScheduleClass::ApplyTemplateDaily() {
  ClearShapeFields();
  StartToday();
  scheduleTemplate = kScheduleTemplateDaily;
  scheduleType = kScheduleTypeDaily;
  dailyRepeatDays = 1;
}

void AgtTaskScheduleClass::ApplyTemplateWeekly() {
  ClearShapeFields();
  const int weekday = StartToday();
  scheduleTemplate = kScheduleTemplateWeekly;
  scheduleType = kScheduleTypeWeekly;
  weeklyRepeatWeeks = 1;
  // The mask holds one bit per weekday. For example, Wednesday (3) gives 1 << 3 = 8.
  weeklyMaskDaysOfWeek = 1 << weekday;
}

void AgtTaskScheduleClass::ApplyTemplate(int32_t code) {
  // Any code other than Daily or Weekly, including the custom template, falls to None.
  switch (code) {
    case kScheduleTemplateDaily:
      ApplyTemplateDaily();
      break;
    case kScheduleTemplateWeekly:
      ApplyTemplateWeekly();
      break;
    default:
      ApplyTemplateNone();
      break;
  }
}

void AgtTaskScheduleClass::UpsertSetting(std::wstring_view section, std::wstring_view name,
                                         std::wstring_view value) {
  // The search is linear and matches section and name case-sensitively. Only the first matching
  // entry is updated, so a duplicate appended elsewhere stays as it is.
  for (TaskSetting& setting : settings) {
    if (setting.section == section && setting.name == name) {
      setting.value = value;
      return;
    }
  }
  settings.push_back(TaskSetting{std::wstring(section), std::wstring(name), std::wstring(value)});
}

bool AgtTaskScheduleClass::ToScheduleInfo(ScheduleInfo& info) const {
  // endDateEnabled, identity, settings and the assignment maps are not copied.
  info.bGMTTime = start.isGmt;
  info.nStartHour = start.hour;
  info.nStartMinute = start.minute;
  info.nStartDay = start.day;
  info.nStartMonth = start.month;
  info.nStartYear = start.year;
  info.nStopDay = endDate.day;
  info.nStopMonth = endDate.month;
  info.nStopYear = endDate.year;
  info.bRepeatable = repeatable;
  info.eRepeatOption = repeatOption;
  info.nRepeatInterval = repeatInterval;
  info.eUntilOption = untilOption;
  info.nUntilHour = untilHour;
  info.nUntilMinute = untilMinute;
  info.nUntilDuration = untilDuration;
  info.bRandomizationEnabled = randomizationEnabled;
  info.nRandomizationWndMins = randomizationWndMins;
  info.bOnceADayEnabled = onceADayEnabled;
  info.eScheduleType = scheduleType;
  info.Daily_nRepeatDays = dailyRepeatDays;
  info.Weekly_nRepeatWeeks = weeklyRepeatWeeks;
  info.Weekly_maskDaysOfWeek = weeklyMaskDaysOfWeek;
  info.Monthly_eMonthlyOption = monthlyOption;
  info.Monthly_nDayNumOfMonth = monthlyDayNumOfMonth;
  info.Monthly_nWeekNumOfMonth = monthlyWeekNumOfMonth;
  info.Monthly_nDayOfWeek = monthlyDayOfWeek;
  info.Monthly_maskMonthsOfYear = monthlyMaskMonthsOfYear;
  info.Idle_nIdleMinutes = idleMinutes;
  info.bStopScanPeriod = stopScanPeriod;
  info.dwScanPeriod = scanPeriod;
  info.bRunIfMissed = runIfMissed;
  info.uMissedTaskDelay = missedTaskDelay;
  info.uStartupDelay = startupDelay;
  info.bSchedEnabled = enabled;
  info.nScheduleTemplate = scheduleTemplate;

  // Each copy is the left operand of &&, so it runs even after an earlier cut, and every field is
  // written.
  bool fitted = CopyToField(runAsUser, info.szUser);
  fitted = CopyToField(runAsDomain, info.szDomain) && fitted;
  fitted = CopyPasswordToField(runAsPassword, info.szPswd) && fitted;
  // A protected text without its clear password is one a load could not
  // recover: carried, so that the save keeps the stored password.
  info.bPasswordSet = !runAsPassword.empty() || !protectedPassword.empty();
  const std::wstring_view carried =
      runAsPassword.empty() ? std::wstring_view(protectedPassword) : std::wstring_view();
  fitted = CopyToField(carried, info.szPassword) && fitted;
  return fitted;
}

void AgtTaskScheduleClass::FromScheduleInfo(const ScheduleInfo& info) {
  start = ScheduleDateTime{};
  start.year = info.nStartYear;
  start.day = info.nStartDay;
  start.month = info.nStartMonth;
  start.hour = info.nStartHour;
  start.minute = info.nStartMinute;
  start.isGmt = info.bGMTTime;
  // Both day and month must be non-zero for a date to count; the year is not checked. hasTime is
  // always set for the start.
  start.hasDate = info.nStartDay != 0 && info.nStartMonth != 0;
  start.hasTime = true;

  endDate = ScheduleDateTime{};
  endDate.year = info.nStopYear;
  endDate.day = info.nStopDay;
  endDate.month = info.nStopMonth;
  // The end date takes the start's GMT flag and never has a time.
  endDate.isGmt = info.bGMTTime;
  endDate.hasDate = info.nStopDay != 0 && info.nStopMonth != 0;
  endDate.hasTime = false;

  repeatable = info.bRepeatable;
  repeatOption = info.eRepeatOption;
  repeatInterval = info.nRepeatInterval;
  untilOption = info.eUntilOption;
  untilHour = info.nUntilHour;
  untilMinute = info.nUntilMinute;
  untilDuration = info.nUntilDuration;
  randomizationEnabled = info.bRandomizationEnabled;
  randomizationWndMins = info.nRandomizationWndMins;
  onceADayEnabled = info.bOnceADayEnabled;
  scheduleType = info.eScheduleType;
  dailyRepeatDays = info.Daily_nRepeatDays;
  weeklyRepeatWeeks = info.Weekly_nRepeatWeeks;
  weeklyMaskDaysOfWeek = info.Weekly_maskDaysOfWeek;
  monthlyOption = info.Monthly_eMonthlyOption;
  monthlyDayNumOfMonth = info.Monthly_nDayNumOfMonth;
  monthlyWeekNumOfMonth = info.Monthly_nWeekNumOfMonth;
  monthlyDayOfWeek = info.Monthly_nDayOfWeek;
  monthlyMaskMonthsOfYear = info.Monthly_maskMonthsOfYear;
  idleMinutes = info.Idle_nIdleMinutes;
  stopScanPeriod = info.bStopScanPeriod;
  scanPeriod = info.dwScanPeriod;
  runIfMissed = info.bRunIfMissed;
  missedTaskDelay = info.uMissedTaskDelay;
  startupDelay = info.uStartupDelay;
  enabled = info.bSchedEnabled;
  scheduleTemplate = info.nScheduleTemplate;

  runAsUser = FromField(info.szUser);
  runAsDomain = FromField(info.szDomain);
  // Both password forms are read as stored, so a record round-trips through ToScheduleInfo.
  runAsPassword = FromField(info.szPswd);
  protectedPassword = FromField(info.szPassword);
}

// explicit_bzero is not removed as a dead store the way memset could be, so the clear password is
// actually overwritten.
void WipeScheduleInfo(ScheduleInfo& info) { explicit_bzero(&info, sizeof(info)); }
