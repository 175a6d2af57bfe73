// The agent scheduler's codes: schedule types, repeat, until and monthly
// options, task status values and callback events. The business object
// stores and forwards these numbers unchanged; the scheduler runs tasks by
// them.
#pragma once

#include "platform/wintypes.h"

// IAgtSchedule::get_ScheduleType. Daily and weekly are fixed by the stored
// task forms; the rest are the scheduler's own.
enum AgtScheduleType : LONG {
  kAgtScheduleDaily = 0,      // every DailyRepeatDays days at the start time
  kAgtScheduleWeekly = 1,     // every WeeklyRepeatWeeks weeks on the masked days
  kAgtScheduleMonthly = 2,    // see AgtMonthlyOption
  kAgtScheduleOnce = 3,       // once, at the start date and time
  kAgtScheduleAtStartup = 4,  // when the agent starts, after StartupDelay minutes
  kAgtScheduleNever = 5,      // not scheduled (the shape of a reset task)
  kAgtScheduleOnIdle = 6,     // after IdleMinutes minutes of idleness
};

// IAgtSchedule::get_RepeatOption: the unit of RepeatInterval.
enum AgtRepeatOption : SHORT {
  kAgtRepeatMinutes = 0,
  kAgtRepeatHours = 1,
};

// IAgtSchedule::get_UntilOption: how a repeating task's day ends.
enum AgtUntilOption : SHORT {
  kAgtUntilTime = 0,      // at UntilHour:UntilMinute
  kAgtUntilDuration = 1,  // UntilDuration minutes after the start
};

// IAgtSchedule::get_MonthlyOption.
enum AgtMonthlyOption : SHORT {
  kAgtMonthlyDayNumber = 0,   // on day MonthlyDayNumOfMonth
  kAgtMonthlyWeekAndDay = 1,  // on weekday MonthlyDayOfWeek (0 Sunday) of week
                              // MonthlyWeekNumOfMonth (1-4, 5 = last)
};

// IAgtScheduler::GetTaskStatus and IAgtTask::get_Status.
enum AgtTaskStatusValue : LONG {
  kAgtTaskHasFailed = -1,
  kAgtTaskIsStillRunning = 0,
  kAgtTaskIsSuccessful = 1,
  kAgtTaskStoppedByScheduler = 2,
  kAgtTaskToBeInvokedByScheduler = 3,  // waiting for its next run
  kAgtTaskUnknown = 4,                 // never ran
  kAgtFailedToGetStatus = 5,
  kAgtProductManagerUnavailable = 6,
};

// The two further per-task values of IAgtScheduler (positions 20 and 21):
// the exit code of the last run (0 when the task never ran) and the number of
// runs so far.

// IFrameworkCallback::OnTaskEvent.
enum AgtCallbackEvent : LONG {
  kAgtEventTaskStarted = 1,
  kAgtEventTaskFinished = 2,
  kAgtEventTaskChanged = 3,
  kAgtEventTaskDeleted = 4,
};
