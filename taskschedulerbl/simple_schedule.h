// The schedule of a managed agent task in text-and-number form, read from
// the task's settings text and turned into a task node whose children carry
// the SCHEDULER_ keys (the detail list), so that managed tasks can be added
// to a read of the whole business object as if they were container tasks.
//
// Settings text: entries key=value separated by white space (blank, tab,
// line breaks); the key runs to the first "=". Keys are compared exactly
// (letter case counts). Entries that begin with "[" (section heads) and
// entries without "=" are skipped. A key given twice keeps its last value.
// Numbers are decimal with an optional sign, read up to the first character
// that is not an ASCII digit, and must fit 32 bits. Dates and times:
//   StartDateTime  YYYYMMDDhhmm  -> startDateTime "hh:mm mm/dd/yyyy[ GMT]",
//                                   startTime "hh:mm"
//   StopDateTime   YYYYMMDD      -> endDate "mm/dd/yyyy[ GMT]"
//   UntilTime      hhmm          -> untilTime "hh:mm"
// " GMT" is added while the GMT flag is set: it starts set, and each
// GMTTime entry sets or clears it for the date entries after it.
// See simple_schedule.cpp for the table of keys.
//
// Stateless; any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hostcontracts/bl_allocator.h"
#include "hostcontracts/bl_errors.h"
#include "hostcontracts/vm_variant.h"

struct SimpleSchedule {
  std::wstring taskId;
  int32_t enabled = 0;
  std::wstring taskName;
  std::wstring taskType;
  std::wstring startDateTime;  // "hh:mm mm/dd/yyyy[ GMT]"
  std::wstring endDate;        // "mm/dd/yyyy[ GMT]"
  int32_t endDateEnabled = 0;
  int32_t repeatable = 0;
  int32_t repeatInterval = 0;
  int32_t repeatOption = 0;
  int32_t untilOption = 0;
  std::wstring untilTime;  // "hh:mm"
  std::wstring startTime;  // "hh:mm"
  int32_t untilDuration = 0;
  int32_t randomizationEnabled = 0;
  int32_t randomizationWndMins = 0;
  int32_t onceADayEnabled = 0;
  int32_t scheduleType = 0;
  int32_t dailyRepeatDays = 0;
  int32_t weeklyRepeatWeeks = 0;
  int32_t weeklyMaskDaysOfWeek = 0;
  int32_t monthlyOption = 0;
  int32_t monthlyDayNumOfMonth = 0;
  int32_t monthlyWeekNumOfMonth = 0;
  int32_t monthlyDayOfWeek = 0;
  int32_t monthlyMaskMonthsOfYear = 0;
  int32_t idleMinutes = 0;
  int32_t stopScanPeriod = 0;
  int32_t scanPeriod = 0;
  int32_t runIfMissed = 0;
  int32_t missedTaskDelay = 0;
  int32_t startupDelay = 0;
  std::wstring runAsUser;
  std::wstring runAsDomain;
  std::wstring runAsPassword;  // in clear while parsed; emitted protected
  int32_t scheduleTemplate = 255;
  std::wstring assignTo;
  std::wstring softwareId;
  std::wstring callerId;

  bool operator==(const SimpleSchedule&) const = default;
};

// Fills `record` (which the caller created with its defaults) from a
// settings text. A null record or a null or empty text reports 0xC0130001
// "Invalid parameter" into `errors` and changes nothing. Entries that do not
// read are skipped with the detail line "Did not parse: %s" naming the key:
// an unknown key, a number without leading digits or beyond 32 bits, an
// UntilTime shorter than 4 characters or holding a non-digit, a date of the
// right length holding a non-digit. Dates of another length are skipped
// silently. No range test is made on the parts of a date.
void ParseIniData(const wchar_t* text, SimpleSchedule* record, blframework::IBLErrors& errors);

// A new task node "Task" (attribute "id" = taskId) with the 40 detail
// children in order, built with `allocator` (the process heap when null).
// The run-as password is carried in its protected text form, and as the
// empty text when there is none or protecting it fails. The caller owns the
// node. Null when memory ran out.
VmVariant* SchDetailtoVariant(const SimpleSchedule& record, blframework::IBLAllocator* allocator);

// Children of a task node from SchDetailtoVariant.
inline constexpr size_t kDetailChildCount = 40;

// The settings text with the value of every "Password" entry (key compared
// ignoring case) removed; the key and its "=" stay, every other character
// is kept as it was. For answers that hand a settings text on.
std::wstring WithoutPasswordValue(std::wstring_view text);
