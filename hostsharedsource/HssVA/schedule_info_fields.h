// Describes every field of ScheduleInfo by name, type and offset, in record
// order, so that conversions by field name (the registry form) and the key
// table can address fields without a hand-written switch each.
//
// The name of a field is also its registry value name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "hostsharedsource/HssVA/schedule_info.h"

enum class ScheduleFieldType : uint8_t { kBoolean, kInteger, kText };

// X(field, type): every field of ScheduleInfo, in record order.
// clang-format off
#define TSCHED_SCHEDULE_INFO_FIELDS(X)  \
  X(bGMTTime, kBoolean)                 \
  X(nStartHour, kInteger)               \
  X(nStartMinute, kInteger)             \
  X(nStartDay, kInteger)                \
  X(nStartMonth, kInteger)              \
  X(nStartYear, kInteger)               \
  X(bStopDateValid, kBoolean)           \
  X(nStopDay, kInteger)                 \
  X(nStopMonth, kInteger)               \
  X(nStopYear, kInteger)                \
  X(bRepeatable, kBoolean)              \
  X(eRepeatOption, kInteger)            \
  X(nRepeatInterval, kInteger)          \
  X(eUntilOption, kInteger)             \
  X(nUntilHour, kInteger)               \
  X(nUntilMinute, kInteger)             \
  X(nUntilDuration, kInteger)           \
  X(bRandomizationEnabled, kBoolean)    \
  X(nRandomizationWndMins, kInteger)    \
  X(bOnceADayEnabled, kBoolean)         \
  X(eScheduleType, kInteger)            \
  X(Daily_nRepeatDays, kInteger)        \
  X(Weekly_nRepeatWeeks, kInteger)      \
  X(Weekly_maskDaysOfWeek, kInteger)    \
  X(Monthly_eMonthlyOption, kInteger)   \
  X(Monthly_nDayNumOfMonth, kInteger)   \
  X(Monthly_nWeekNumOfMonth, kInteger)  \
  X(Monthly_nDayOfWeek, kInteger)       \
  X(Monthly_maskMonthsOfYear, kInteger) \
  X(Idle_nIdleMinutes, kInteger)        \
  X(bStopScanPeriod, kBoolean)          \
  X(dwScanPeriod, kInteger)             \
  X(bRunIfMissed, kBoolean)             \
  X(uMissedTaskDelay, kInteger)         \
  X(uStartupDelay, kInteger)            \
  X(szUser, kText)                      \
  X(szDomain, kText)                    \
  X(szPswd, kText)                      \
  X(szPassword, kText)                  \
  X(nScheduleTemplate, kInteger)        \
  X(bPasswordSet, kBoolean)             \
  X(bSchedEnabled, kBoolean)            \
  X(bSchConfigChanged, kBoolean)
// clang-format on

enum class ScheduleInfoField : uint8_t {
#define TSCHED_X(field, type) field,
  TSCHED_SCHEDULE_INFO_FIELDS(TSCHED_X)
#undef TSCHED_X
};

struct ScheduleInfoFieldDesc {
  ScheduleInfoField id;
  const wchar_t* name;  // field name and registry value name
  ScheduleFieldType type;
  size_t offset;  // offsetof(ScheduleInfo, field)
  size_t length;  // characters of a text field, terminator included; 0 for others
};

inline constexpr std::array kScheduleInfoFields = {
#define TSCHED_X(field, type)                                                          \
  ScheduleInfoFieldDesc{ScheduleInfoField::field, L## #field, ScheduleFieldType::type, \
                        offsetof(ScheduleInfo, field),                                 \
                        std::extent_v<decltype(ScheduleInfo::field)>},
    TSCHED_SCHEDULE_INFO_FIELDS(TSCHED_X)
#undef TSCHED_X
};

inline constexpr size_t kScheduleInfoFieldCount = kScheduleInfoFields.size();

constexpr const ScheduleInfoFieldDesc& DescribeScheduleInfoField(ScheduleInfoField field) {
  return kScheduleInfoFields[static_cast<size_t>(field)];
}

// Typed access to one field of a record. Each returns nullptr when the field
// is not of that type. The pointer lives as long as `info`.
bool* ScheduleInfoBoolean(ScheduleInfo& info, ScheduleInfoField field);
int32_t* ScheduleInfoInteger(ScheduleInfo& info, ScheduleInfoField field);
// A text field holds DescribeScheduleInfoField(field).length characters.
wchar_t* ScheduleInfoText(ScheduleInfo& info, ScheduleInfoField field);
