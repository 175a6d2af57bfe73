// Writing a task record into the agent through the bridge.
#include "hostcontracts/logging.h"
#include "platform/com_object.h"
#include "taskschedulerbl/agt_com_properties.h"
#include "taskschedulerbl/agttaskschedulebl.h"
#include "taskschedulerbl/agttaskscheduleimp.h"

using namespace agt_props;

namespace {

// Every schedule value in the agent's order; stops at the first failing put.
bool PutSchedule(IAgtSchedule* s, const AgtTaskScheduleClass& task) {
  using S = IAgtSchedule;
  // The && chain short-circuits. When a put fails, the values before it are already in the agent's
  // schedule and those after it are not sent. Start month, repeat option, until option and monthly
  // option go as short, the other numbers as long, and scheduleType goes last.
  return PutBool(s, &S::put_GmtTime, task.start.isGmt) &&
         PutLong(s, &S::put_StartHour, task.start.hour) &&
         PutLong(s, &S::put_StartMinute, task.start.minute) &&
         PutLong(s, &S::put_StartDay, task.start.day) &&
         PutShort(s, &S::put_StartMonth, task.start.month) &&
         PutLong(s, &S::put_StartYear, task.start.year) &&
         PutBool(s, &S::put_EndDateEnabled, task.endDateEnabled) &&
         PutLong(s, &S::put_EndDay, task.endDate.day) &&
         PutLong(s, &S::put_EndMonth, task.endDate.month) &&
         PutLong(s, &S::put_EndYear, task.endDate.year) &&
         PutBool(s, &S::put_Repeatable, task.repeatable) &&
         PutShort(s, &S::put_RepeatOption, task.repeatOption) &&
         PutLong(s, &S::put_RepeatInterval, task.repeatInterval) &&
         PutShort(s, &S::put_UntilOption, task.untilOption) &&
         PutLong(s, &S::put_UntilHour, task.untilHour) &&
         PutLong(s, &S::put_UntilMinute, task.untilMinute) &&
         PutLong(s, &S::put_UntilDuration, task.untilDuration) &&
         PutBool(s, &S::put_RandomizationEnabled, task.randomizationEnabled) &&
         PutLong(s, &S::put_RandomizationWndMins, task.randomizationWndMins) &&
         PutBool(s, &S::put_OnceADayEnabled, task.onceADayEnabled) &&
         PutLong(s, &S::put_StartupDelay, task.startupDelay) &&
         PutLong(s, &S::put_DailyRepeatDays, task.dailyRepeatDays) &&
         PutLong(s, &S::put_WeeklyRepeatWeeks, task.weeklyRepeatWeeks) &&
         PutLong(s, &S::put_WeeklyMaskDaysOfWeek, task.weeklyMaskDaysOfWeek) &&
         PutShort(s, &S::put_MonthlyOption, task.monthlyOption) &&
         PutLong(s, &S::put_MonthlyDayNumOfMonth, task.monthlyDayNumOfMonth) &&
         PutLong(s, &S::put_MonthlyWeekNumOfMonth, task.monthlyWeekNumOfMonth) &&
         PutLong(s, &S::put_MonthlyDayOfWeek, task.monthlyDayOfWeek) &&
         PutLong(s, &S::put_MonthlyMaskMonthsOfYear, task.monthlyMaskMonthsOfYear) &&
         PutLong(s, &S::put_IdleMinutes, task.idleMinutes) &&
         PutLong(s, &S::put_ScheduleType, task.scheduleType);
}

bool PutSettings(IAgtTask* agentTask, const AgtTaskScheduleClass& task) {
  // Settings go in vector order, each converted to BSTRs. The first failed SetSetting stops the
  // loop with false, and an empty list returns true.
  for (const TaskSetting& setting : task.settings) {
    platform::Bstr section(setting.section);
    platform::Bstr name(setting.name);
    platform::Bstr value(setting.value);
    if (FAILED(agentTask->SetSetting(section.get(), name.get(), value.get()))) return false;
  }
  return true;
}

// True when the agent task runs as this account already.
bool HasAccount(IAgtTask* agentTask, const AgtTaskScheduleClass& task) {
  // Both start null so that the frees below are harmless when GetRunAsAccount fails. A null output
  // compares as empty text.
  BSTR user = nullptr;
  BSTR domain = nullptr;
  const bool same = SUCCEEDED(agentTask->GetRunAsAccount(&user, &domain)) &&
                    task.runAsUser == (user != nullptr ? user : L"") &&
                    task.runAsDomain == (domain != nullptr ? domain : L"");
  SysFreeString(user);
  SysFreeString(domain);
  return same;
}

// A password that is stored but could not be recovered here (another pass
// phrase) is not sent to an existing agent task that runs as the same
// account: the agent keeps the one it has instead of receiving an empty one.
// A new agent task, or one whose account changed, gets the account without
// a password (the old one belonged to the old account), and the log says so.
bool KeepsAgentPassword(IAgtTask* agentTask, const AgtTaskScheduleClass& task, bool created) {
  // A recovered clear password, or no password at all, returns false here, so PutRunAsAccount
  // sends the account.
  if (!task.runAsPassword.empty() || task.protectedPassword.empty()) {
    return false;
  }
  // created short-circuits, so a new task never asks the agent for its account.
  const bool keep = !created && HasAccount(agentTask, task);
  TSCHED_LOG(3, L"SCHEDULER", L"The run-as password of task %s could not be recovered; %s",
             task.taskName,
             keep ? L"the agent keeps its own" : L"the agent task gets the account without one");
  return keep;
}

bool PutRunAsAccount(IAgtTask* agentTask, const AgtTaskScheduleClass& task) {
  platform::Bstr user(task.runAsUser);
  platform::Bstr domain(task.runAsDomain);
  platform::Bstr password(task.runAsPassword);
  const HRESULT result = agentTask->SetRunAsAccount(user.get(), domain.get(), password.get());
  // The clear password does not outlive the call in this process's memory.
  if (password.get() != nullptr) {
    // The writes are volatile so they are not dropped as dead stores. They cover password.Length()
    // characters.
    volatile wchar_t* text = password.get();
    for (UINT i = 0; i < password.Length(); ++i) text[i] = L'\0';
  }
  return SUCCEEDED(result);
}

}  // namespace

// The method opens the agent task; when that fails, it frees and deletes the name and creates a
// task afresh. It then writes the display name, schedule, flags, settings and account, and
// finishes with AddTask for a new task or Save for an existing one. FreeTask runs on every path
// past the null check. lastResult_ keeps the agent's last relevant HRESULT for callers.
bool AgtSchedulerImp::WriteTask(const wchar_t* taskName, const AgtTaskScheduleClass& task) {
  // Without a scheduler, lastResult_ is left unchanged.
  if (scheduler_ == nullptr) return false;
  platform::Bstr name(taskName);
  const wchar_t* const softwareId = GetAgentSoftwareId();
  platform::Bstr agentSoftwareId(softwareId);
  bool created = false;
  bool result = true;
  platform::ComPtr<IAgtTask> agentTask;
  platform::ComPtr<IAgtSchedule> schedule;

  auto logFreeFailure = [&](HRESULT freed, const void* taskPointer) {
    TSCHED_LOG(8, L"SCHEDULER", L"ERROR: Unable to FreeTask - AGT scheduler.: %s, %s, %x, %p\n",
               name.get(), softwareId, freed, taskPointer);
  };

  lastResult_ = scheduler_->OpenTask(name.get(), agentSoftwareId.get(), agentTask.Receive());
  if (FAILED(lastResult_) || !agentTask) {
    agentTask.Reset();  // a failing agent may still have handed one out
    TSCHED_LOG(8, L"SCHEDULER", L"task ModifyTask - End - AGT scheduler.: %s, %s, %x, %p\n",
               name.get(), softwareId, lastResult_, static_cast<const void*>(nullptr));
    // Freeing and deleting clear whatever the agent holds under the name before CreateTask.
    // Failures here are only logged.
    const HRESULT freed = scheduler_->FreeTask(name.get());
    if (freed != S_OK) logFreeFailure(freed, nullptr);
    const HRESULT deleted = scheduler_->DeleteTask(name.get(), agentSoftwareId.get());
    if (FAILED(deleted)) {
      TSCHED_LOG(8, L"SCHEDULER", L"ERROR: Unable to DeleteTask - AGT scheduler.: %s, %s, %x\n",
                 name.get(), softwareId, deleted);
    }

    // From here on the name is whatever the agent left in it.
    BSTR inOut = name.Detach();
    // CreateTask may rewrite the name, and the adopted BSTR becomes the one AddTask and FreeTask
    // use.
    const HRESULT made = scheduler_->CreateTask(&inOut, agentTask.Receive());
    name = platform::Bstr::Adopt(inOut);
    if (FAILED(made) || !agentTask) {
      agentTask.Reset();
      TSCHED_LOG(8, L"SCHEDULER", L"ERROR: Unable to CreateTask - AGT scheduler.: %s, %s, %x\n",
                 name.get(), softwareId, made);
      result = false;
    } else {
      created = true;
      IAgtTask* t = agentTask.get();
      // The creator fields are written only on creation. If any fails, the task is dropped, so
      // result is false and the write block is skipped.
      if (!(PutText(t, &IAgtTask::put_Creator, softwareId) &&
            PutText(t, &IAgtTask::put_OwningSoftware, softwareId) &&
            PutText(t, &IAgtTask::put_CreationMark, L"*") &&
            PutText(t, &IAgtTask::put_TaskType, task.taskType))) {
        result = false;
        agentTask.Reset();
      }
    }
  }

  if (agentTask) {
    IAgtTask* t = agentTask.get();
    // The display name is put before GetSchedule, but its result only counts in stored below.
    const bool named = PutText(t, &IAgtTask::put_DisplayName, taskName);
    lastResult_ = t->GetSchedule(schedule.Receive());
    // This is an early return: lastResult_ keeps the GetSchedule failure, and the final FreeTask
    // is not reached, so it is called here.
    if (FAILED(lastResult_)) {
      schedule.Reset();
      const void* taskPointer = t;
      agentTask.Reset();
      const HRESULT freed = scheduler_->FreeTask(name.get());
      if (freed != S_OK) logFreeFailure(freed, taskPointer);
      return false;
    }

    // The order is enabled, schedule, missed-run values, scan period, settings and then the
    // account. When KeepsAgentPassword is true, SetRunAsAccount is not called at all.
    bool stored = named && schedule && PutBool(t, &IAgtTask::put_Enabled, task.enabled) &&
                  PutSchedule(schedule.get(), task) &&
                  PutBool(t, &IAgtTask::put_RunIfMissed, task.runIfMissed) &&
                  PutLong(t, &IAgtTask::put_MissedTaskDelay, task.missedTaskDelay) &&
                  PutLong(t, &IAgtTask::put_ScanPeriod, task.scanPeriod) && PutSettings(t, task) &&
                  (KeepsAgentPassword(t, task, created) || PutRunAsAccount(t, task));
    if (stored) {
      if (created) {
        lastResult_ = scheduler_->AddTask(name.get());
        if (FAILED(lastResult_)) {
          TSCHED_LOG(8, L"SCHEDULER", L"ERROR: Unable to AddTask - AGT scheduler.: %s, %x\n",
                     name.get(), lastResult_);
          result = false;
        }
      } else {
        lastResult_ = t->Save();
        if (FAILED(lastResult_)) {
          TSCHED_LOG(8, L"SCHEDULER", L"ERROR: Unable to Save Task - AGT scheduler.: %s, %x\n",
                     name.get(), lastResult_);
          result = false;
        }
      }
    } else {
      result = false;
      // When the agent returned no schedule object, no log is written.
      if (schedule) {
        TSCHED_LOG(8, L"SCHEDULER", L"ERROR: Unable to save all settings to AGT task.: %s\n",
                   name.get());
      }
    }
  }

  // The pointer is taken before the reset so the free-failure log can still show it.
  const void* taskPointer = agentTask.get();
  schedule.Reset();
  agentTask.Reset();
  const HRESULT freed = scheduler_->FreeTask(name.get());
  if (freed != S_OK) logFreeFailure(freed, taskPointer);
  // A failed write keeps the failure it recorded: whether the agent refused
  // or went away is told by it (agt_task_operations.cpp).
  if (result || SUCCEEDED(lastResult_)) lastResult_ = freed;
  return result;
}

LONG SaveTaskToAgent(AgtSchedulerImp* bridge, const wchar_t* taskName,
                     const AgtTaskScheduleClass& task) {
  // A null bridge or an empty name fails without contacting the agent. Success is 0.
  if (bridge == nullptr || taskName == nullptr || taskName[0] == L'\0') {
    return kAgtStatusWriteFailed;
  }
  return bridge->WriteTask(taskName, task) ? 0 : kAgtStatusWriteFailed;
}
