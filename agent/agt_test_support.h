// Helpers for the agent server's tests.
#pragma once

#include "agent/agt_task_record.h"

namespace agent::testing {

// A task with every value set, and set apart from every other value and from
// the defaults, so that a value written to or read from the wrong place
// shows.
inline AgtTaskRecord FullTask(const std::wstring& name) {
  AgtTaskRecord task;
  task.name = name;
  task.displayName = L"Display \u00e9t\u00e9";
  task.creator = L"HOST_CO_2200";
  task.owningSoftware = L"HOST_TP_2200";
  task.creationMark = L"*";
  task.taskType = L"SCAN";
  task.taskData = L"<data a=\"1\"/>";
  task.enabled = 1;
  task.runIfMissed = 1;
  task.missedTaskDelay = 11;
  task.scanPeriod = 12;
  task.runAsUser = L"scanner";
  task.runAsDomain = L"CORP";
  task.protectedPassword = L"cHJvdGVjdGVk";
  task.settings = {
      {L"General", L"szGuid", L"{G}"}, {L"General", L"TaskType", L"SCAN"}, {L"Extra", L"k", L""}};
  task.status = kAgtTaskIsSuccessful;
  task.lastRunResult = -7;
  task.runCount = 3;
  AgtScheduleValues& s = task.schedule;
  s.gmtTime = 1;
  s.startHour = 13;
  s.startMinute = 14;
  s.startDay = 15;
  s.startMonth = 6;
  s.startYear = 2031;
  s.endDateEnabled = 1;
  s.endDay = 17;
  s.endMonth = 8;
  s.endYear = 2032;
  s.repeatable = 1;
  s.repeatOption = kAgtRepeatHours;
  s.repeatInterval = 19;
  s.untilOption = kAgtUntilDuration;
  s.untilHour = 20;
  s.untilMinute = 21;
  s.untilDuration = 22;
  s.randomizationEnabled = 1;
  s.randomizationWndMins = 23;
  s.onceADayEnabled = 1;
  s.dailyRepeatDays = 24;
  s.weeklyRepeatWeeks = 25;
  s.weeklyMaskDaysOfWeek = 0x2A;
  s.monthlyOption = kAgtMonthlyWeekAndDay;
  s.monthlyDayNumOfMonth = 26;
  s.monthlyWeekNumOfMonth = 4;
  s.monthlyDayOfWeek = 5;
  s.monthlyMaskMonthsOfYear = 0x0F0F;
  s.idleMinutes = 27;
  s.scheduleType = kAgtScheduleMonthly;
  s.startupDelay = 28;
  return task;
}

}  // namespace agent::testing
