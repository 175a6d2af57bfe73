// The schedule of a managed agent task in text-and-number form, read from
// the task's settings text and turned into a task node whose children carry
// the SCHEDULER_ keys (the detail list), so that managed tasks can be added
// to a read of the whole business object as if they were container tasks.
//
// Settings text: white-space separated entries key=value; keys compared
// exactly. See simple_schedule.cpp for every key.
//
// Stateless; any thread may call.
#pragma once

#include <cstdint>
#include <string>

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

// Fills `record` from a settings text. A null record or an empty text
// reports 0xC0130001 "Invalid parameter" into `errors` and changes nothing.
void ParseIniData(const wchar_t* text, SimpleSchedule* record, blframework::IBLErrors& errors);

// A new task node "Task" (attribute "id" = taskId) with the 40 detail
// children in order, built with `allocator` (the process heap when null).
// The caller owns it. Null when memory ran out.
VmVariant* SchDetailtoVariant(const SimpleSchedule& record, blframework::IBLAllocator* allocator);
