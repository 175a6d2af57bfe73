// The 36 schedule property keys, in the order in which a task's properties
// are produced (that order is binding), with the kind of value each carries
// and the fields that hold it in the agent task and in ScheduleInfo.
//
// Integer rows travel as 32-bit integers and go to the integer setter and
// getter; text rows travel as wide strings and go to the text ones.
//
// Two pairs cross over on purpose: SCHEDULER_STOPSCANPERIOD carries the
// period (dwScanPeriod) and SCHEDULER_SCANPERIOD the flag (bStopScanPeriod);
// SCHEDULER_RUNASPASSWORD is written in clear but read back protected.
//
// Everything here is immutable; any thread may read it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "hostsharedsource/HssVA/schedule_info_fields.h"

// Row numbers of the table, 1 to 36.
enum class ScheduleKey : uint8_t {
  kEnabled = 1,
  kTaskName,
  kTaskId,
  kTaskType,
  kStartDate,
  kEndDate,
  kEndDateEnabled,
  kRepeatable,
  kRepeatInterval,
  kRepeatOption,
  kUntilOption,
  kUntilTime,
  kUntilDuration,
  kRandomizationEnabled,
  kRandomizationWndMins,
  kOnceADayEnabled,
  kScheduleType,
  kDailyRepeatDays,
  kWeeklyRepeatWeeks,
  kWeeklyMaskDaysOfWeek,
  kMonthlyMonthlyOption,
  kMonthlyDayNumOfMonth,
  kMonthlyWeekNumOfMonth,
  kMonthlyDayOfWeek,
  kMonthlyMaskMonthsOfYear,
  kIdleIdleMinutes,
  kStopScanPeriod,
  kScanPeriod,
  kRunIfMissed,
  kMissedTaskDelay,
  kStartupDelay,
  kRunAsUser,
  kRunAsDomain,
  kRunAsPassword,
  kStartTime,
  kScheduleTemplate,
};

enum class ScheduleKeyKind : uint8_t { kInteger, kText };

// Where a row lives in the registry form of a task.
enum class ScheduleKeyStorage : uint8_t {
  kInfoFields,     // the ScheduleInfo fields of the row, named as the fields
  kRegistryValue,  // a value of its own (registryValue)
  kKeyName,        // the name of the task's registry key
  kNone,           // not kept (does not survive the registry form)
};

struct ScheduleKeyRow {
  ScheduleKey id;
  const wchar_t* key;
  ScheduleKeyKind kind;
  // Field(s) of the agent task that the key writes and reads, comma
  // separated ("start.hour" is a member of the start moment).
  const char* taskField;
  // The field the key reads from when it differs from taskField, else null.
  const char* taskFieldRead;
  ScheduleKeyStorage storage;
  const wchar_t* registryValue;                 // kRegistryValue rows only, else null
  std::array<ScheduleInfoField, 6> infoFields;  // first infoFieldCount are used
  uint8_t infoFieldCount;

  std::span<const ScheduleInfoField> InfoFields() const {
    return {infoFields.data(), infoFieldCount};
  }
};

inline constexpr size_t kScheduleKeyCount = 36;
// Keys are compared over at most this many wide characters.
inline constexpr size_t kScheduleKeyMaxLength = 256;

class ScheduleKeyTable {
 public:
  ScheduleKeyTable() = delete;

  // All rows in binding order; Rows()[i] is row number i + 1.
  static std::span<const ScheduleKeyRow, kScheduleKeyCount> Rows();

  // The row of `id`. REQUIRES: id is one of the 36 enumerators.
  static const ScheduleKeyRow& Row(ScheduleKey id);

  // Row number (1 to 36) of `key`, compared whole and case-sensitive, rows
  // searched in order; 0 when the key is absent or null.
  static int Find(const wchar_t* key);

  // The row of `key`, or nullptr when absent or null.
  static const ScheduleKeyRow* FindRow(const wchar_t* key);
};

// Keys accepted or read around the table but never produced by its walk.
inline constexpr const wchar_t* kSchedulerRunAsPasswordEncrypted =
    L"SCHEDULER_RUNAS_PASSWORD_ENCRYPTED";
inline constexpr const wchar_t* kSchedulerActionAssign = L"SCHEDULER_ACTION_ASSIGN";
inline constexpr const wchar_t* kSchedulerSoftwareId = L"SCHEDULER_SOFTWARE_ID";
inline constexpr const wchar_t* kSchedulerCallerId = L"SCHEDULER_CALLER_ID";
inline constexpr const wchar_t* kSchedulerManagedTask = L"SCHEDULER_MANAGED_TASK";
inline constexpr const wchar_t* kSchedulerAssignMissed = L"SCHEDULER_ASSIGN_MISSED";
inline constexpr const wchar_t* kSchedulerExternalId = L"SCHEDULER_EXTERNAL_ID";
inline constexpr const wchar_t* kSchedulerExternalType = L"SCHEDULER_EXTERNAL_TYPE";
inline constexpr const wchar_t* kSchedulerAssociatedTasks =
    L"SCHEDULER_OBJECT_PROPERY_ASSOCIATED_TASKS";
// Registry value of the task's display name.
inline constexpr const wchar_t* kTaskNameValue = L"szTaskName";
