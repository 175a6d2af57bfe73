// The fixed schedule record of the registry form, and the codes this system
// gives meaning to.
//
// A plain record: no behaviour, copied by value. A zero-filled record
// (ScheduleInfo{}) is the empty schedule. Booleans are 8-bit, every integer
// is 32-bit signed (also the dw/u ones), texts are 100 wide characters with
// the terminator, except szPassword (kProtectedTextFieldLength). The field
// names are also the registry value names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

inline constexpr size_t kScheduleTextFieldLength = 100;
// Characters of szPassword, terminator included: as long as the longest text
// the registry form writes, so a stored protected text is always carried
// whole. (The protected text of a 99-unit password has 268 characters; a
// text with line breaks in it may be longer.)
inline constexpr size_t kProtectedTextFieldLength = 1000;

struct ScheduleInfo {
  bool bGMTTime;  // start time and end date are in GMT
  int32_t nStartHour;
  int32_t nStartMinute;
  int32_t nStartDay;    // 0: no start date
  int32_t nStartMonth;  // 0: no start date
  int32_t nStartYear;
  bool bStopDateValid;  // kept by the schedule text forms only
  int32_t nStopDay;     // 0: no end date
  int32_t nStopMonth;   // 0: no end date
  int32_t nStopYear;
  bool bRepeatable;
  int32_t eRepeatOption;  // agent scheduler's code, passed through
  int32_t nRepeatInterval;
  int32_t eUntilOption;  // agent scheduler's code, passed through
  int32_t nUntilHour;
  int32_t nUntilMinute;
  int32_t nUntilDuration;
  bool bRandomizationEnabled;
  int32_t nRandomizationWndMins;
  bool bOnceADayEnabled;
  int32_t eScheduleType;
  int32_t Daily_nRepeatDays;
  int32_t Weekly_nRepeatWeeks;
  int32_t Weekly_maskDaysOfWeek;  // bit 0 Sunday .. bit 6 Saturday
  int32_t Monthly_eMonthlyOption;
  int32_t Monthly_nDayNumOfMonth;
  int32_t Monthly_nWeekNumOfMonth;
  int32_t Monthly_nDayOfWeek;
  int32_t Monthly_maskMonthsOfYear;
  int32_t Idle_nIdleMinutes;
  bool bStopScanPeriod;  // the flag
  int32_t dwScanPeriod;  // the period
  bool bRunIfMissed;
  int32_t uMissedTaskDelay;  // minutes
  int32_t uStartupDelay;     // minutes
  wchar_t szUser[kScheduleTextFieldLength];
  wchar_t szDomain[kScheduleTextFieldLength];
  wchar_t szPswd[kScheduleTextFieldLength];       // run-as password in clear
  wchar_t szPassword[kProtectedTextFieldLength];  // run-as password, protected text
  int32_t nScheduleTemplate;
  bool bPasswordSet;  // governs whether the password fields are written and read
  bool bSchedEnabled;
  bool bSchConfigChanged;  // written to the registry form only when true
};

static_assert(std::is_standard_layout_v<ScheduleInfo> && std::is_trivially_copyable_v<ScheduleInfo>,
              "ScheduleInfo is a plain record");
static_assert(sizeof(bool) == 1, "booleans of the record are 8-bit");

#define TSCHED_INFO_FIELD_IS(field, type) \
  static_assert(std::is_same_v<decltype(ScheduleInfo::field), type>, #field " has the wrong type")
TSCHED_INFO_FIELD_IS(bGMTTime, bool);
TSCHED_INFO_FIELD_IS(nStartHour, int32_t);
TSCHED_INFO_FIELD_IS(nStartMinute, int32_t);
TSCHED_INFO_FIELD_IS(nStartDay, int32_t);
TSCHED_INFO_FIELD_IS(nStartMonth, int32_t);
TSCHED_INFO_FIELD_IS(nStartYear, int32_t);
TSCHED_INFO_FIELD_IS(bStopDateValid, bool);
TSCHED_INFO_FIELD_IS(nStopDay, int32_t);
TSCHED_INFO_FIELD_IS(nStopMonth, int32_t);
TSCHED_INFO_FIELD_IS(nStopYear, int32_t);
TSCHED_INFO_FIELD_IS(bRepeatable, bool);
TSCHED_INFO_FIELD_IS(eRepeatOption, int32_t);
TSCHED_INFO_FIELD_IS(nRepeatInterval, int32_t);
TSCHED_INFO_FIELD_IS(eUntilOption, int32_t);
TSCHED_INFO_FIELD_IS(nUntilHour, int32_t);
TSCHED_INFO_FIELD_IS(nUntilMinute, int32_t);
TSCHED_INFO_FIELD_IS(nUntilDuration, int32_t);
TSCHED_INFO_FIELD_IS(bRandomizationEnabled, bool);
TSCHED_INFO_FIELD_IS(nRandomizationWndMins, int32_t);
TSCHED_INFO_FIELD_IS(bOnceADayEnabled, bool);
TSCHED_INFO_FIELD_IS(eScheduleType, int32_t);
TSCHED_INFO_FIELD_IS(Daily_nRepeatDays, int32_t);
TSCHED_INFO_FIELD_IS(Weekly_nRepeatWeeks, int32_t);
TSCHED_INFO_FIELD_IS(Weekly_maskDaysOfWeek, int32_t);
TSCHED_INFO_FIELD_IS(Monthly_eMonthlyOption, int32_t);
TSCHED_INFO_FIELD_IS(Monthly_nDayNumOfMonth, int32_t);
TSCHED_INFO_FIELD_IS(Monthly_nWeekNumOfMonth, int32_t);
TSCHED_INFO_FIELD_IS(Monthly_nDayOfWeek, int32_t);
TSCHED_INFO_FIELD_IS(Monthly_maskMonthsOfYear, int32_t);
TSCHED_INFO_FIELD_IS(Idle_nIdleMinutes, int32_t);
TSCHED_INFO_FIELD_IS(bStopScanPeriod, bool);
TSCHED_INFO_FIELD_IS(dwScanPeriod, int32_t);
TSCHED_INFO_FIELD_IS(bRunIfMissed, bool);
TSCHED_INFO_FIELD_IS(uMissedTaskDelay, int32_t);
TSCHED_INFO_FIELD_IS(uStartupDelay, int32_t);
TSCHED_INFO_FIELD_IS(szUser, wchar_t[kScheduleTextFieldLength]);
TSCHED_INFO_FIELD_IS(szDomain, wchar_t[kScheduleTextFieldLength]);
TSCHED_INFO_FIELD_IS(szPswd, wchar_t[kScheduleTextFieldLength]);
TSCHED_INFO_FIELD_IS(szPassword, wchar_t[kProtectedTextFieldLength]);
TSCHED_INFO_FIELD_IS(nScheduleTemplate, int32_t);
TSCHED_INFO_FIELD_IS(bPasswordSet, bool);
TSCHED_INFO_FIELD_IS(bSchedEnabled, bool);
TSCHED_INFO_FIELD_IS(bSchConfigChanged, bool);
#undef TSCHED_INFO_FIELD_IS

// Codes the system gives meaning to; every other value is the agent
// scheduler's and is carried through unchanged.
inline constexpr int32_t kScheduleTypeDaily = 0;
inline constexpr int32_t kScheduleTypeWeekly = 1;
inline constexpr int32_t kScheduleTypeReset = 5;  // a freshly reset task

inline constexpr int32_t kScheduleTemplateNone = 0;    // daily, every day, disabled
inline constexpr int32_t kScheduleTemplateDaily = 1;   // daily, every day, enabled
inline constexpr int32_t kScheduleTemplateWeekly = 2;  // weekly, today's weekday, enabled
inline constexpr int32_t kScheduleTemplateCustom = 255;

// Weekday bits of Weekly_maskDaysOfWeek: 1 << weekday, Sunday being 0.
inline constexpr int32_t kSunday = 1, kMonday = 2, kTuesday = 4, kWednesday = 8, kThursday = 16,
                         kFriday = 32, kSaturday = 64;

// Delay in minutes that the registry form presets before reading.
inline constexpr int32_t kDefaultScheduleDelay = 5;
