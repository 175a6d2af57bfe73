// The management agent's scheduler as its COM clients see it: the class of
// the scheduler server and its interfaces IAgtScheduler, IAgtTask,
// IAgtSchedule and IAgtTaskEnum, and the callback interface
// IFrameworkCallback.
//
// Positions count each interface's method table from 0: 0-2 are IUnknown's,
// 3-6 IDispatch's. Clients call by position, so the order of the methods
// below is the contract and must never change; a method that a server does
// not offer answers E_NOTIMPL. Every method returns an HRESULT, negative on
// failure. Texts cross as BSTR: the caller allocates what goes in and frees
// it after the call; the callee allocates what comes out and the caller
// frees it with SysFreeString. Interface pointers that come out are AddRef'd
// for the caller, who releases them.
//
// Booleans cross as 32-bit integers: a get answers 0 or 1 (any non-zero
// value counts as true), a put takes 0 or 1.
#pragma once

#include "agent/agt_scheduler_codes.h"
#include "platform/bstr.h"
#include "platform/unknown.h"

// The scheduler server's class. {6A1C2F40-8E3B-4D1A-9C55-2B7E10F3A901}
inline constexpr CLSID CLSID_VaComServer = {
    0x6A1C2F40, 0x8E3B, 0x4D1A, {0x9C, 0x55, 0x2B, 0x7E, 0x10, 0xF3, 0xA9, 0x01}};

// The context in which clients create the server: in-process server and
// handler, local and remote server.
inline constexpr DWORD kAgtSchedulerClassContext = 23;

struct IAgtTask;
struct IAgtSchedule;
struct IAgtTaskEnum;

// {6A1C2F41-8E3B-4D1A-9C55-2B7E10F3A901}
struct IAgtScheduler : IDispatch {
  static constexpr IID kIid = {
      0x6A1C2F41, 0x8E3B, 0x4D1A, {0x9C, 0x55, 0x2B, 0x7E, 0x10, 0xF3, 0xA9, 0x01}};

  // 7: stores a task that CreateTask made under `name`. Fails for a name
  // that already exists or was not created.
  virtual HRESULT AddTask(BSTR name) = 0;
  // 8: a new, unsaved task. An empty *name gets a fresh name, handed back in
  // *name (the old BSTR is freed).
  virtual HRESULT CreateTask(BSTR* name, IAgtTask** task) = 0;
  // 9: the stored task for reading; fails when there is none.
  virtual HRESULT GetTask(BSTR name, IAgtTask** task) = 0;
  // 10: ends the caller's use of a name (drops an unsaved created task).
  virtual HRESULT FreeTask(BSTR name) = 0;
  // 11: removes a stored task.
  virtual HRESULT DeleteTask(BSTR name, BSTR softwareId) = 0;
  // 12: the names of the stored tasks whose creator and owning software
  // match the filters. A value matches a filter when its first characters
  // equal the filter, ignoring letter case (so an empty filter matches only
  // an empty value); but an empty creator filter takes every creator and a
  // software filter beginning with "*" every software.
  virtual HRESULT EnumTasks(IAgtTaskEnum** tasks, BSTR creatorFilter, BSTR softwareFilter) = 0;
  // 13: starts a stored task now.
  virtual HRESULT RunTask(BSTR name) = 0;
  // 14: a stored task, open for changes; IAgtTask::Save stores them.
  virtual HRESULT OpenTask(BSTR name, BSTR softwareId, IAgtTask** task) = 0;
  // 15: stops a running task.
  virtual HRESULT StopTask(BSTR name) = 0;
  // 16: the task's status, one of AgtTaskStatusValue.
  virtual HRESULT GetTaskStatus(BSTR name, LONG* status) = 0;
  // 17: whether the agent service runs (1) or is stopped (0).
  virtual HRESULT GetServiceState(LONG* running) = 0;
  // 18, 19: reserved.
  virtual HRESULT Reserved18() = 0;
  virtual HRESULT Reserved19() = 0;
  // 20: the exit code of the task's last run; 0 when it never ran.
  virtual HRESULT GetTaskLastRunResult(BSTR name, LONG* result) = 0;
  // 21: how many times the task has run.
  virtual HRESULT GetTaskRunCount(BSTR name, LONG* count) = 0;

 protected:
  ~IAgtScheduler() = default;
};

// {6A1C2F42-8E3B-4D1A-9C55-2B7E10F3A901}
struct IAgtTask : IDispatch {
  static constexpr IID kIid = {
      0x6A1C2F42, 0x8E3B, 0x4D1A, {0x9C, 0x55, 0x2B, 0x7E, 0x10, 0xF3, 0xA9, 0x01}};

  virtual HRESULT get_Name(BSTR* name) = 0;                             // 7
  virtual HRESULT get_Enabled(LONG* enabled) = 0;                       // 8
  virtual HRESULT put_Enabled(LONG enabled) = 0;                        // 9
  virtual HRESULT get_Status(LONG* status) = 0;                         // 10
  virtual HRESULT get_MissedTaskDelay(LONG* minutes) = 0;               // 11
  virtual HRESULT put_MissedTaskDelay(LONG minutes) = 0;                // 12
  virtual HRESULT get_RunIfMissed(LONG* runIfMissed) = 0;               // 13
  virtual HRESULT put_RunIfMissed(LONG runIfMissed) = 0;                // 14
  virtual HRESULT Reserved15() = 0;                                     // 15
  virtual HRESULT Reserved16() = 0;                                     // 16
  virtual HRESULT get_ScanPeriod(LONG* period) = 0;                     // 17: 0 = no limit
  virtual HRESULT put_ScanPeriod(LONG period) = 0;                      // 18
  virtual HRESULT get_CreationMark(BSTR* mark) = 0;                     // 19
  virtual HRESULT put_CreationMark(BSTR mark) = 0;                      // 20: "*" at creation
  virtual HRESULT get_DisplayName(BSTR* name) = 0;                      // 21
  virtual HRESULT put_DisplayName(BSTR name) = 0;                       // 22
  virtual HRESULT Reserved23() = 0;                                     // 23
  virtual HRESULT get_Creator(BSTR* creator) = 0;                       // 24
  virtual HRESULT put_Creator(BSTR creator) = 0;                        // 25
  virtual HRESULT get_OwningSoftware(BSTR* softwareId) = 0;             // 26
  virtual HRESULT put_OwningSoftware(BSTR softwareId) = 0;              // 27
  virtual HRESULT GetSetting(BSTR section, BSTR key, BSTR* value) = 0;  // 28: fails when absent
  virtual HRESULT SetSetting(BSTR section, BSTR key, BSTR value) = 0;   // 29
  // 30: the run-as user and domain; the password never comes back.
  virtual HRESULT GetRunAsAccount(BSTR* user, BSTR* domain) = 0;
  // 31: the run-as account; the server keeps the password protected.
  virtual HRESULT SetRunAsAccount(BSTR user, BSTR domain, BSTR password) = 0;
  virtual HRESULT Save() = 0;                                // 32: after OpenTask
  virtual HRESULT Reserved33() = 0;                          // 33
  virtual HRESULT Reserved34() = 0;                          // 34
  virtual HRESULT get_TaskType(BSTR* type) = 0;              // 35
  virtual HRESULT put_TaskType(BSTR type) = 0;               // 36
  virtual HRESULT Reserved37() = 0;                          // 37
  virtual HRESULT GetSchedule(IAgtSchedule** schedule) = 0;  // 38
  virtual HRESULT Reserved39() = 0;                          // 39
  virtual HRESULT Reserved40() = 0;                          // 40
  virtual HRESULT Reserved41() = 0;                          // 41
  virtual HRESULT Reserved42() = 0;                          // 42
  virtual HRESULT get_TaskData(BSTR* data) = 0;              // 43
  virtual HRESULT put_TaskData(BSTR data) = 0;               // 44

 protected:
  ~IAgtTask() = default;
};

// {6A1C2F43-8E3B-4D1A-9C55-2B7E10F3A901}
// The schedule of one task. Changes reach the store with the task's Save
// (OpenTask) or AddTask (CreateTask).
struct IAgtSchedule : IDispatch {
  static constexpr IID kIid = {
      0x6A1C2F43, 0x8E3B, 0x4D1A, {0x9C, 0x55, 0x2B, 0x7E, 0x10, 0xF3, 0xA9, 0x01}};

  virtual HRESULT get_GmtTime(LONG* gmt) = 0;                   // 7
  virtual HRESULT put_GmtTime(LONG gmt) = 0;                    // 8
  virtual HRESULT Reserved9() = 0;                              // 9
  virtual HRESULT get_StartHour(LONG* hour) = 0;                // 10
  virtual HRESULT put_StartHour(LONG hour) = 0;                 // 11
  virtual HRESULT get_StartMinute(LONG* minute) = 0;            // 12
  virtual HRESULT put_StartMinute(LONG minute) = 0;             // 13
  virtual HRESULT get_StartDay(LONG* day) = 0;                  // 14
  virtual HRESULT put_StartDay(LONG day) = 0;                   // 15
  virtual HRESULT get_StartMonth(SHORT* month) = 0;             // 16
  virtual HRESULT put_StartMonth(SHORT month) = 0;              // 17
  virtual HRESULT get_StartYear(LONG* year) = 0;                // 18
  virtual HRESULT put_StartYear(LONG year) = 0;                 // 19
  virtual HRESULT get_EndDateEnabled(LONG* enabled) = 0;        // 20
  virtual HRESULT put_EndDateEnabled(LONG enabled) = 0;         // 21
  virtual HRESULT get_EndDay(LONG* day) = 0;                    // 22
  virtual HRESULT put_EndDay(LONG day) = 0;                     // 23
  virtual HRESULT get_EndMonth(LONG* month) = 0;                // 24
  virtual HRESULT put_EndMonth(LONG month) = 0;                 // 25
  virtual HRESULT get_EndYear(LONG* year) = 0;                  // 26
  virtual HRESULT put_EndYear(LONG year) = 0;                   // 27
  virtual HRESULT get_Repeatable(LONG* repeatable) = 0;         // 28
  virtual HRESULT put_Repeatable(LONG repeatable) = 0;          // 29
  virtual HRESULT get_RepeatOption(SHORT* option) = 0;          // 30: AgtRepeatOption
  virtual HRESULT put_RepeatOption(SHORT option) = 0;           // 31
  virtual HRESULT get_RepeatInterval(LONG* interval) = 0;       // 32
  virtual HRESULT put_RepeatInterval(LONG interval) = 0;        // 33
  virtual HRESULT get_UntilOption(SHORT* option) = 0;           // 34: AgtUntilOption
  virtual HRESULT put_UntilOption(SHORT option) = 0;            // 35
  virtual HRESULT get_UntilHour(LONG* hour) = 0;                // 36
  virtual HRESULT put_UntilHour(LONG hour) = 0;                 // 37
  virtual HRESULT get_UntilMinute(LONG* minute) = 0;            // 38
  virtual HRESULT put_UntilMinute(LONG minute) = 0;             // 39
  virtual HRESULT get_UntilDuration(LONG* minutes) = 0;         // 40
  virtual HRESULT put_UntilDuration(LONG minutes) = 0;          // 41
  virtual HRESULT get_RandomizationEnabled(LONG* enabled) = 0;  // 42
  virtual HRESULT put_RandomizationEnabled(LONG enabled) = 0;   // 43
  virtual HRESULT get_RandomizationWndMins(LONG* minutes) = 0;  // 44
  virtual HRESULT put_RandomizationWndMins(LONG minutes) = 0;   // 45
  virtual HRESULT get_OnceADayEnabled(LONG* enabled) = 0;       // 46
  virtual HRESULT put_OnceADayEnabled(LONG enabled) = 0;        // 47
  virtual HRESULT get_DailyRepeatDays(LONG* days) = 0;          // 48
  virtual HRESULT put_DailyRepeatDays(LONG days) = 0;           // 49
  virtual HRESULT get_WeeklyRepeatWeeks(LONG* weeks) = 0;       // 50
  virtual HRESULT put_WeeklyRepeatWeeks(LONG weeks) = 0;        // 51
  virtual HRESULT get_WeeklyMaskDaysOfWeek(LONG* mask) = 0;     // 52: bit 0 Sunday
  virtual HRESULT put_WeeklyMaskDaysOfWeek(LONG mask) = 0;      // 53
  virtual HRESULT get_MonthlyOption(SHORT* option) = 0;         // 54: AgtMonthlyOption
  virtual HRESULT put_MonthlyOption(SHORT option) = 0;          // 55
  virtual HRESULT get_MonthlyDayNumOfMonth(LONG* day) = 0;      // 56
  virtual HRESULT put_MonthlyDayNumOfMonth(LONG day) = 0;       // 57
  virtual HRESULT get_MonthlyWeekNumOfMonth(LONG* week) = 0;    // 58
  virtual HRESULT put_MonthlyWeekNumOfMonth(LONG week) = 0;     // 59
  virtual HRESULT get_MonthlyDayOfWeek(LONG* day) = 0;          // 60
  virtual HRESULT put_MonthlyDayOfWeek(LONG day) = 0;           // 61
  virtual HRESULT get_MonthlyMaskMonthsOfYear(LONG* mask) = 0;  // 62: bit 0 January
  virtual HRESULT put_MonthlyMaskMonthsOfYear(LONG mask) = 0;   // 63
  virtual HRESULT get_IdleMinutes(LONG* minutes) = 0;           // 64
  virtual HRESULT put_IdleMinutes(LONG minutes) = 0;            // 65
  virtual HRESULT get_ScheduleType(LONG* type) = 0;             // 66: AgtScheduleType
  virtual HRESULT put_ScheduleType(LONG type) = 0;              // 67
  virtual HRESULT get_StartupDelay(LONG* minutes) = 0;          // 68
  virtual HRESULT put_StartupDelay(LONG minutes) = 0;           // 69

 protected:
  ~IAgtSchedule() = default;
};

// {6A1C2F44-8E3B-4D1A-9C55-2B7E10F3A901}
// A snapshot of task names taken when the enumerator was made.
struct IAgtTaskEnum : IDispatch {
  static constexpr IID kIid = {
      0x6A1C2F44, 0x8E3B, 0x4D1A, {0x9C, 0x55, 0x2B, 0x7E, 0x10, 0xF3, 0xA9, 0x01}};

  virtual HRESULT get_Count(LONG* count) = 0;  // 7
  virtual HRESULT Reset() = 0;                 // 8
  virtual HRESULT Close() = 0;                 // 9: before the final Release
  // 10, 11: the first and the next name. When no name is left they fail
  // with HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS) and a null name: clients
  // end their walk at the first failure, and a success without a name would
  // send them on with an empty one.
  virtual HRESULT First(BSTR* name) = 0;
  virtual HRESULT Next(BSTR* name) = 0;

 protected:
  ~IAgtTaskEnum() = default;
};

// {6A1C2F45-8E3B-4D1A-9C55-2B7E10F3A901}
// What the agent calls back on a client that registered one.
struct IFrameworkCallback : IDispatch {
  static constexpr IID kIid = {
      0x6A1C2F45, 0x8E3B, 0x4D1A, {0x9C, 0x55, 0x2B, 0x7E, 0x10, 0xF3, 0xA9, 0x01}};

  // 7: something happened to a task (AgtCallbackEvent).
  virtual HRESULT OnTaskEvent(LONG event, BSTR taskName) = 0;
  // 8: the agent is shutting down.
  virtual HRESULT OnShutdown() = 0;

 protected:
  ~IFrameworkCallback() = default;
};
