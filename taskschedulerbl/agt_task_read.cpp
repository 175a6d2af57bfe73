// Reading agent tasks through the bridge: one task into a record, and the
// listing of a software id's tasks.
#include <vector>

#include "hostcontracts/logging.h"
#include "platform/com_object.h"
#include "platform/text_case.h"
#include "taskschedulerbl/agt_com_properties.h"
#include "taskschedulerbl/agt_task_enum_imp.h"
#include "taskschedulerbl/agttaskschedulebl.h"
#include "taskschedulerbl/agttaskscheduleimp.h"

using namespace agt_props;

namespace {

// Defaults of the delays when the agent does not answer them.
constexpr LONG kDefaultStartupDelay = 5;
constexpr LONG kDefaultMissedTaskDelay = 5;

// Copies every schedule property of the agent into the task record, one getter call per field. The
// month and the option fields are read as shorts and the rest as longs; only the startup delay is
// given an explicit fallback.
void ReadSchedule(IAgtSchedule* schedule, AgtTaskScheduleClass& task) {
  ScheduleDateTime& start = task.start;
  start.year = GetLong(schedule, &IAgtSchedule::get_StartYear);
  start.month = GetShort(schedule, &IAgtSchedule::get_StartMonth);
  start.day = GetLong(schedule, &IAgtSchedule::get_StartDay);
  start.hour = GetLong(schedule, &IAgtSchedule::get_StartHour);
  start.minute = GetLong(schedule, &IAgtSchedule::get_StartMinute);
  start.isGmt = GetBool(schedule, &IAgtSchedule::get_GmtTime);
  // A date counts as set only when both the day and the month are nonzero, whatever the year. For
  // example, day 3, month 4, year 0 has a date, while day 3, month 0 does not; the time is always
  // taken as set, so hour 0, minute 0 means midnight.
  start.hasDate = start.day != 0 && start.month != 0;
  start.hasTime = true;
  task.endDateEnabled = GetBool(schedule, &IAgtSchedule::get_EndDateEnabled);
  // The agent gives no end date back; the record's end is "none".
  task.endDate = ScheduleDateTime{};
  // The empty end date takes the start's GMT flag, so both times of the record carry the same zone
  // setting.
  task.endDate.isGmt = start.isGmt;

  task.repeatable = GetBool(schedule, &IAgtSchedule::get_Repeatable);
  task.repeatOption = GetShort(schedule, &IAgtSchedule::get_RepeatOption);
  task.repeatInterval = GetLong(schedule, &IAgtSchedule::get_RepeatInterval);
  task.untilOption = GetShort(schedule, &IAgtSchedule::get_UntilOption);
  task.untilHour = GetLong(schedule, &IAgtSchedule::get_UntilHour);
  task.untilMinute = GetLong(schedule, &IAgtSchedule::get_UntilMinute);
  task.untilDuration = GetLong(schedule, &IAgtSchedule::get_UntilDuration);
  task.randomizationEnabled = GetBool(schedule, &IAgtSchedule::get_RandomizationEnabled);
  task.randomizationWndMins = GetLong(schedule, &IAgtSchedule::get_RandomizationWndMins);
  task.onceADayEnabled = GetBool(schedule, &IAgtSchedule::get_OnceADayEnabled);
  task.dailyRepeatDays = GetLong(schedule, &IAgtSchedule::get_DailyRepeatDays);
  task.weeklyRepeatWeeks = GetLong(schedule, &IAgtSchedule::get_WeeklyRepeatWeeks);
  task.weeklyMaskDaysOfWeek = GetLong(schedule, &IAgtSchedule::get_WeeklyMaskDaysOfWeek);
  task.monthlyOption = GetShort(schedule, &IAgtSchedule::get_MonthlyOption);
  task.monthlyDayNumOfMonth = GetLong(schedule, &IAgtSchedule::get_MonthlyDayNumOfMonth);
  task.monthlyWeekNumOfMonth = GetLong(schedule, &IAgtSchedule::get_MonthlyWeekNumOfMonth);
  task.monthlyDayOfWeek = GetLong(schedule, &IAgtSchedule::get_MonthlyDayOfWeek);
  task.monthlyMaskMonthsOfYear = GetLong(schedule, &IAgtSchedule::get_MonthlyMaskMonthsOfYear);
  task.idleMinutes = GetLong(schedule, &IAgtSchedule::get_IdleMinutes);
  task.scheduleType = GetLong(schedule, &IAgtSchedule::get_ScheduleType);
  task.startupDelay = GetLong(schedule, &IAgtSchedule::get_StartupDelay, kDefaultStartupDelay);
}

// A value matches a filter when it begins with it, ignoring case; an empty
// filter matches only an empty value.
bool FilterMatches(const std::wstring& value, std::wstring_view filter) {
  // For example, filter "Ab" matches "abc" but not "xab", and an empty filter takes only an empty
  // value.
  return filter.empty() ? value.empty() : platform::HasPrefixNoCase(value, filter);
}

}  // namespace

// A null or empty creator filter takes any creator. A software filter starting with '*' takes any
// owning software, so "*x" takes all. Otherwise the filter must be a case-blind prefix, and a null
// or empty software filter takes only tasks whose owning software is empty.
bool AgtTaskFilterTakes(const std::wstring& creator, const std::wstring& owningSoftware,
                        const wchar_t* creatorFilter, const wchar_t* softwareFilter) {
  const std::wstring_view creators = creatorFilter != nullptr ? creatorFilter : L"";
  const std::wstring_view softwares = softwareFilter != nullptr ? softwareFilter : L"";
  return (creators.empty() || FilterMatches(creator, creators)) &&
         ((!softwares.empty() && softwares.front() == L'*') ||
          FilterMatches(owningSoftware, softwares));
}

bool AgtSchedulerImp::ReadTask(const wchar_t* taskName, AgtTaskScheduleClass& task,
                               AgtTaskStatus& status) {
  // Cleared first, so a false return leaves both the record and the status at their defaults.
  task.Reset();
  status = AgtTaskStatus{};
  if (scheduler_ == nullptr) return false;

  platform::Bstr name(taskName);
  platform::ComPtr<IAgtTask> agentTask;
  if (FAILED(scheduler_->GetTask(name.get(), agentTask.Receive())) || !agentTask) return false;

  // The id is the caller's name, not one the agent reports; a null name is stored as empty.
  task.taskId.assign(taskName != nullptr ? taskName : L"");
  GetText(agentTask.get(), &IAgtTask::get_TaskType, &task.taskType);
  GetText(agentTask.get(), &IAgtTask::get_DisplayName, &task.taskName);
  GetText(agentTask.get(), &IAgtTask::get_Creator, &task.agentText);

  // Each status query is optional: a failed one leaves its field at the default set above. The
  // value is zeroed before every query so none starts from the previous answer.
  LONG value = 0;
  if (SUCCEEDED(scheduler_->GetTaskStatus(name.get(), &value))) {
    status.status = value;
    TSCHED_LOG(8, L"SCHEDULER", L"Task Status:%s", AgtTaskStatusName(value));
  }
  value = 0;
  if (SUCCEEDED(scheduler_->GetTaskLastRunResult(name.get(), &value))) status.lastRunResult = value;
  value = 0;
  if (SUCCEEDED(scheduler_->GetTaskRunCount(name.get(), &value))) status.runCount = value;

  platform::ComPtr<IAgtSchedule> schedule;
  // Without a schedule, the schedule fields keep the values Reset gave them and the read still
  // succeeds.
  if (SUCCEEDED(agentTask->GetSchedule(schedule.Receive())) && schedule) {
    ReadSchedule(schedule.get(), task);
  }
  schedule.Reset();

  task.enabled = GetBool(agentTask.get(), &IAgtTask::get_Enabled);
  task.runIfMissed = GetBool(agentTask.get(), &IAgtTask::get_RunIfMissed);
  task.missedTaskDelay =
      GetLong(agentTask.get(), &IAgtTask::get_MissedTaskDelay, kDefaultMissedTaskDelay);
  task.scanPeriod = GetLong(agentTask.get(), &IAgtTask::get_ScanPeriod);
  // Any nonzero scan period sets the stop flag; for example, 30 gives true and 0 gives false.
  task.stopScanPeriod = task.scanPeriod != 0;
  return true;
}

// Early returns leave out as the caller passed it, because it is cleared only once the enumerator
// is open. The result is E_UNEXPECTED with no scheduler, kAgtStatusNoMemory when no enumerator is
// made, and the open's code when opening fails. Otherwise it is the first failure or S_OK.
LONG AgtSchedulerImp::EnumTasks(const wchar_t* softwareFilter,
                                std::vector<AgtTaskScheduleId>& out) {
  if (scheduler_ == nullptr) return E_UNEXPECTED;
  AgtTaskScheduleEnumImp* names = AgtTaskScheduleEnumImp::Create();
  if (names == nullptr) return kAgtStatusNoMemory;

  // The empty creator filter lets every creator through, so only the software filter narrows the
  // listing, both here and in AgtTaskFilterTakes.
  const wchar_t* const creatorFilter = L"";
  names->Open(scheduler_, creatorFilter, softwareFilter);
  // An open that succeeds without an enumerator returns that success code with nothing listed.
  if (FAILED(names->LastResult()) || !names->HasEnumerator()) {
    const HRESULT result = names->LastResult();
    names->Release();
    return result;
  }

  // A task that cannot be read is left out with an error line and the
  // listing goes on, so one broken task does not hide the others; the first
  // such failure is the result, so an incomplete listing never reports
  // success.
  HRESULT firstFailure = S_OK;
  // Keeps only the first failure: failures E1 then E2 leave firstFailure at E1.
  auto failed = [&firstFailure](HRESULT result) {
    if (FAILED(result) && SUCCEEDED(firstFailure)) firstFailure = result;
    return FAILED(result);
  };

  out.clear();
  platform::Bstr name;
  for (bool more = names->First(name.Receive()); more; more = names->Next(name.Receive())) {
    platform::ComPtr<IAgtTask> agentTask;
    HRESULT result = scheduler_->GetTask(name.get(), agentTask.Receive());
    // A success with no task object is counted as a failure, so the task is skipped rather than
    // dereferenced.
    if (SUCCEEDED(result) && !agentTask) result = E_POINTER;
    if (failed(result)) {
      TSCHED_LOG(3, L"SCHEDULER", L"Agent task %s cannot be opened (%x); not listed", name.view(),
                 result);
      continue;
    }

    AgtTaskScheduleId id;
    // The four texts are read in this order and the first failure stops the loop, leaving that
    // failure in result.
    for (auto [get, field] : {std::pair{&IAgtTask::get_Creator, &id.creatorId},
                              std::pair{&IAgtTask::get_OwningSoftware, &id.agentText},
                              std::pair{&IAgtTask::get_TaskType, &id.taskType},
                              std::pair{&IAgtTask::get_DisplayName, &id.taskName}}) {
      result = GetText(agentTask.get(), get, field);
      if (FAILED(result)) break;
    }
    if (failed(result)) {
      TSCHED_LOG(3, L"SCHEDULER", L"Agent task %s cannot be read (%x); not listed", name.view(),
                 result);
      continue;
    }

    // The filter runs only after the reads, so a task it rejects still costs its reads but is not
    // a failure.
    if (AgtTaskFilterTakes(id.creatorId, id.agentText, creatorFilter, softwareFilter)) {
      id.taskId.assign(name.view());
      // Without its settings text the task is still listed, for the
      // listings that need only its identity.
      result = GetText(agentTask.get(), &IAgtTask::get_TaskData, &id.taskData);
      // This failure still becomes the listing's result, though the task stays in out.
      if (failed(result)) {
        TSCHED_LOG(3, L"SCHEDULER", L"Settings of agent task %s cannot be read (%x)", name.view(),
                   result);
      }
      platform::Bstr section(L"General");
      platform::Bstr key(L"szGuid");
      platform::Bstr guid;
      // When the task has a General/szGuid setting, its value replaces the display name in
      // taskName; otherwise the display name stays.
      if (SUCCEEDED(agentTask->GetSetting(section.get(), key.get(), guid.Receive()))) {
        id.taskName.assign(guid.view());
      }
      out.push_back(std::move(id));
    }
  }

  names->Release();  // closes the agent's enumerator
  // Tasks skipped for failures do not stop the listing; the caller sees only the first failure's
  // code.
  return firstFailure;
}
