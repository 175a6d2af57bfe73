// One task of the agent scheduler as the agent keeps it: identity, what to
// run, the schedule, the run-as account and the scheduler's status values.
//
// A plain value; copying is deliberate (task objects work on copies and the
// store writes them back whole).
#pragma once

#include <string>
#include <vector>

#include "agent/agt_scheduler_codes.h"
#include "platform/wintypes.h"

namespace agent {

// Every value of IAgtSchedule, with the interface's widths. Booleans are
// 0 or 1.
struct AgtScheduleValues {
  LONG gmtTime = 0;
  LONG startHour = 0;
  LONG startMinute = 0;
  LONG startDay = 0;
  SHORT startMonth = 0;
  LONG startYear = 0;
  LONG endDateEnabled = 0;
  LONG endDay = 0;
  LONG endMonth = 0;
  LONG endYear = 0;
  LONG repeatable = 0;
  SHORT repeatOption = kAgtRepeatMinutes;
  LONG repeatInterval = 0;
  SHORT untilOption = kAgtUntilTime;
  LONG untilHour = 0;
  LONG untilMinute = 0;
  LONG untilDuration = 0;
  LONG randomizationEnabled = 0;
  LONG randomizationWndMins = 0;
  LONG onceADayEnabled = 0;
  LONG dailyRepeatDays = 0;
  LONG weeklyRepeatWeeks = 0;
  LONG weeklyMaskDaysOfWeek = 0;
  SHORT monthlyOption = kAgtMonthlyDayNumber;
  LONG monthlyDayNumOfMonth = 0;
  LONG monthlyWeekNumOfMonth = 0;
  LONG monthlyDayOfWeek = 0;
  LONG monthlyMaskMonthsOfYear = 0;
  LONG idleMinutes = 0;
  LONG scheduleType = kAgtScheduleNever;
  LONG startupDelay = 0;

  friend bool operator==(const AgtScheduleValues&, const AgtScheduleValues&) = default;
};

// One entry of a task's settings; a task keeps them in the order set.
struct AgtTaskSetting {
  std::wstring section;
  std::wstring key;
  std::wstring value;

  friend bool operator==(const AgtTaskSetting&, const AgtTaskSetting&) = default;
};

struct AgtTaskRecord {
  // Compared without regard to letter case; kept as first given.
  std::wstring name;
  std::wstring displayName;
  std::wstring creator;
  std::wstring owningSoftware;
  std::wstring creationMark;  // "*" for tasks that the business object created
  std::wstring taskType;
  std::wstring taskData;
  LONG enabled = 0;
  AgtScheduleValues schedule;
  LONG runIfMissed = 0;
  LONG missedTaskDelay = 0;  // minutes
  LONG scanPeriod = 0;       // minutes; 0 = no limit
  std::wstring runAsUser;
  std::wstring runAsDomain;
  // The run-as password in its protected text form (password_protection.h);
  // empty when there is none. Never the clear text.
  std::wstring protectedPassword;
  std::vector<AgtTaskSetting> settings;
  // The scheduler's own values; Save and AddTask of a client never change
  // them.
  LONG status = kAgtTaskUnknown;
  LONG lastRunResult = 0;
  LONG runCount = 0;

  friend bool operator==(const AgtTaskRecord&, const AgtTaskRecord&) = default;
};

}  // namespace agent
