// The agent-side picture of one scheduled task: its identity, its schedule in
// the shape the agent scheduler takes, its run-as account, its free-form
// settings and the record of which products have assigned it.
//
// Both classes are value types: copying copies every text, the settings list
// and both maps. Nothing here is thread-safe; the owner (the task store)
// is used under the business object's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "hostsharedsource/HssVA/schedule_info.h"
#include "taskschedulerbl/schedule_date_time.h"

// Default task type of a task built here.
inline constexpr const wchar_t* kDefaultTaskType = L"SCAN";
// Characters of a run-as user or domain that fit a ScheduleInfo text field;
// for the run-as password, UTF-16 code units, the form it is protected in,
// so that its protected text recovers into the field.
inline constexpr size_t kRunAsTextMaxLength = kScheduleTextFieldLength - 1;
// Hour and minute of a start moment set to "today".
inline constexpr int32_t kTodayStartHour = 23;
inline constexpr int32_t kTodayStartMinute = 59;

// The identity of an agent task; lists of it are what task listings return.
struct AgtTaskScheduleId {
  std::wstring taskId;    // a braced GUID for tasks made here (and their registry
                          // key's name); the agent's task name for tasks read
                          // from the agent
  std::wstring taskName;  // display name; the store finds tasks by it
  std::wstring taskType = kDefaultTaskType;
  std::wstring creatorId;      // product that created the task in the agent
  std::wstring agentText;      // software id of the product owning it in the agent
  std::wstring taskData;       // further text the agent reports for the task
  std::wstring scheduledTask;  // local task that claims the agent task (listings)

  bool operator==(const AgtTaskScheduleId&) const = default;
};

// One free-form setting handed to the agent's task.
struct TaskSetting {
  std::wstring section;
  std::wstring name;
  std::wstring value;

  bool operator==(const TaskSetting&) const = default;
};

// One assignment of the task to a product. An entry with an empty software id
// counts as absent when the assignments are written out.
struct TaskAssignment {
  std::wstring softwareId;
  std::wstring callerId;

  bool operator==(const TaskAssignment&) const = default;
};

// Orders ids as the agent compares its task names: ignoring letter case
// (platform::FoldCase), a shorter prefix first. Two ids that differ only in
// case are one id, so each map holds at most one of them.
struct IdLess {
  using is_transparent = void;
  bool operator()(std::wstring_view a, std::wstring_view b) const;
};

// The characters that separate the records of the "AssignedTasks" text: an
// id holding one would be read back as other records.
inline constexpr std::wstring_view kAssignmentRecordSeparators = L";:";
// The first record separator in `id`, or L'\0' when it holds none.
wchar_t RecordSeparatorIn(std::wstring_view id);

using TaskAssignmentMap = std::map<std::wstring, TaskAssignment, IdLess>;  // key -> assignment
using AssignmentAliasMap = std::map<std::wstring, std::wstring, IdLess>;   // alias name -> text

class AgtTaskScheduleClass : public AgtTaskScheduleId {
 public:
  // Every field zero, false or empty, then Reset().
  AgtTaskScheduleClass() { Reset(); }

  // Identity emptied (taskType "SCAN"), every schedule field 0 or false,
  // start and endDate cleared, run-as texts, settings and both maps emptied;
  // then scheduleType 5 and scheduleTemplate 255.
  void Reset();

  // Makes this a new task named `name`: Reset(), taskName, a fresh GUID in
  // its 38-character braced upper-case form as taskId, then the custom-daily
  // shape starting today. Returns false when no GUID could be made; taskId
  // is then empty and the task must not be stored (its registry key would be
  // the store's root).
  bool InitNewTask(std::wstring_view name);

  // start becomes today (local date from the current clock) at 23:59, not
  // GMT; enabled true, startupDelay 0. Returns today's weekday, 0 for Sunday
  // to 6 for Saturday.
  int StartToday();

  // The schedule shapes. Each clears the start and end moments, the until,
  // repeat, once-a-day, daily, weekly, monthly and idle fields, applies
  // StartToday() and sets its own fields; every other field keeps its value.
  void ApplyCustomDaily();     // template 255, daily every day (new tasks)
  void ApplyTemplateNone();    // template 0, daily every day, disabled
  void ApplyTemplateDaily();   // template 1, daily every day
  void ApplyTemplateWeekly();  // template 2, weekly on today's weekday
  // Template 1 or 2 by code; any other code gives template 0. (Keeping 255
  // as "custom" is the caller's decision, not a shape.)
  void ApplyTemplate(int32_t code);

  // The first setting with exactly this section and name (case-sensitive)
  // takes `value`; without one, (section, name, value) is appended.
  void UpsertSetting(std::wstring_view section, std::wstring_view name, std::wstring_view value);

  // Copies schedule, run-as account and flags into `info`, which the caller
  // zero-fills first. With runAsPassword, szPswd holds it and szPassword is
  // cleared (the registry form derives it). Without, but with a
  // protectedPassword (a load could not recover the stored password), szPswd
  // is empty and szPassword carries that text, which the registry form then
  // stores unchanged; bPasswordSet is true in both cases. Only with neither
  // is there no password. Run-as texts longer than kRunAsTextMaxLength (the
  // password counted in UTF-16 code units) are cut to fit without splitting
  // a character, as is a protectedPassword longer than its field; the result
  // is false when any was cut, true otherwise. `info` holds the password in
  // clear: callers wipe it when done (WipeScheduleInfo).
  bool ToScheduleInfo(ScheduleInfo& info) const;

  // Takes schedule, run-as account (protectedPassword from szPassword, whole)
  // and flags from `info`. Identity, settings, maps, endDateEnabled and changed
  // are not touched. Texts are read up to their terminator or the field's
  // end, whichever comes first.
  void FromScheduleInfo(const ScheduleInfo& info);

  // --- Assignment records (agt_task_assignments.cpp) ---
  //
  // An alias "stands for" an id when its text is that whole id, ignoring
  // case, and its name is not empty; an empty text or name stands for
  // nothing. Ids are never matched as prefixes: with "1" and "12" recorded,
  // "12" never reaches "1".

  // Keys and alias names are found ignoring letter case (IdLess), as the
  // agent finds its task names.

  // The entry for `key` becomes (softwareId, callerId), inserted or replaced
  // (an entry whose key differs only in case is replaced, key and all).
  void SetAssignment(std::wstring_view key, std::wstring_view softwareId,
                     std::wstring_view callerId);
  // The software id recorded for `key`, directly (as a key) or through an
  // alias that stands for `key` and whose name is assigned (the last such
  // alias in key order wins). On false *softwareId is unchanged.
  bool LookupSoftwareId(std::wstring_view key, std::wstring* softwareId) const;
  // `key` is assigned directly or through an alias as above.
  bool IsAssigned(std::wstring_view key) const;
  // Erases the assignment of `key`, or else the one named by the first alias
  // (key order) that stands for `key`. Returns whether one went.
  bool RemoveAssignment(std::wstring_view key);
  // When an alias is named `key`: its text into *aliasText and true;
  // and when `key` is also assigned, its ids into *softwareId and *callerId.
  // Outputs that are not found are unchanged. Null outputs are skipped.
  bool LookupAlias(std::wstring_view key, std::wstring* aliasText, std::wstring* softwareId,
                   std::wstring* callerId) const;
  // The alias `aliasName` gets `aliasText`, inserted or replaced.
  void SetAlias(std::wstring_view aliasName, std::wstring_view aliasText);
  // Some alias is named `key` (whole text, ignoring case; `key` not empty).
  bool AliasNameCoversKey(std::wstring_view key) const;
  // The name of the first alias (key order) that stands for `key`. On false
  // *aliasName is unchanged.
  bool AliasNameForKey(std::wstring_view key, std::wstring* aliasName) const;
  // An alias named *key, or else the first one that stands for *key:
  // its text into *aliasText, *key replaced by its name as recorded, the
  // alias erased, true. On false both outputs are unchanged.
  bool TakeAlias(std::wstring* key, std::wstring* aliasText);

  // The "AssignedTasks" text: "key:softwareId:callerId" for every assignment
  // with a software id, in key order, joined by ";".
  std::wstring AssignmentsToText() const;
  // Sets one assignment per entry of an "AssignedTasks" text (existing
  // entries stay unless replaced). See agt_task_assignments.cpp for the
  // treatment of odd entries.
  void AssignmentsFromText(std::wstring_view text);

  // --- Fields, in this order ---
  ScheduleDateTime start;
  ScheduleDateTime endDate;
  int32_t untilOption = 0;
  int32_t untilHour = 0;
  int32_t untilMinute = 0;
  int32_t untilDuration = 0;
  bool repeatable = false;
  int32_t repeatOption = 0;
  int32_t repeatInterval = 0;
  bool onceADayEnabled = false;
  int32_t dailyRepeatDays = 0;
  int32_t weeklyRepeatWeeks = 0;
  int32_t weeklyMaskDaysOfWeek = 0;
  int32_t monthlyOption = 0;
  int32_t monthlyDayNumOfMonth = 0;
  int32_t monthlyWeekNumOfMonth = 0;
  int32_t monthlyDayOfWeek = 0;
  int32_t monthlyMaskMonthsOfYear = 0;
  int32_t idleMinutes = 0;
  std::wstring runAsUser;
  std::wstring runAsDomain;
  std::wstring runAsPassword;      // in clear; empty when cleared or not recovered
  std::wstring protectedPassword;  // protected text form, as stored
  std::vector<TaskSetting> settings;
  int32_t scheduleType = 0;
  bool endDateEnabled = false;
  bool enabled = false;
  bool stopScanPeriod = false;  // the flag
  int32_t scanPeriod = 0;       // the period
  bool runIfMissed = false;
  int32_t missedTaskDelay = 0;
  int32_t startupDelay = 0;
  bool randomizationEnabled = false;
  int32_t randomizationWndMins = 0;
  int32_t scheduleTemplate = 0;
  bool changed = false;  // a property was set since built, loaded or committed
  TaskAssignmentMap assignments;
  AssignmentAliasMap assignmentAliases;

  bool operator==(const AgtTaskScheduleClass&) const = default;

 private:
  void ClearShapeFields();
};

// Overwrites the whole record with zeros in a way the compiler keeps, so the
// clear password does not linger in memory.
void WipeScheduleInfo(ScheduleInfo& info);
