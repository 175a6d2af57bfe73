/*
 * Copies task records between AgtTaskRecord and the scheduler's COM objects. AgentSession
 * registers the server for a store path, starts COM multithreaded and creates the scheduler,
 * keeping the first failing HRESULT in result_; its destructor undoes these steps in reverse.
 * ReadAgentTask fills a record from the task object, its schedule object and the scheduler's
 * by-name status calls. WriteAgentTask opens the task or creates it, writes values and schedule
 * through WriteValues, saves or adds it, and then puts the settings into the store's record
 * directly, since no COM call carries them.
 */
#include "host/agent_client.h"

#include <string.h>

#include "agent/agt_server_results.h"
#include "platform/bstr.h"
#include "platform/com_runtime.h"

namespace tsched {
namespace {

using platform::Bstr;
using platform::ComPtr;

// Calls the getter through the member pointer; *out is changed only when the call succeeds.
HRESULT GetText(IAgtTask* task, HRESULT (IAgtTask::*get)(BSTR*), std::wstring* out) {
  Bstr value;
  const HRESULT hr = (task->*get)(value.Receive());
  if (SUCCEEDED(hr)) *out = value.view();
  return hr;
}

HRESULT ReadSchedule(IAgtSchedule* s, agent::AgtScheduleValues* v) {
  // Every getter in the braced list runs, left to right, before the loop checks any result, so the
  // first failing HRESULT is returned after all fields have been tried.
  for (HRESULT hr : {
           s->get_GmtTime(&v->gmtTime),
           s->get_StartHour(&v->startHour),
           s->get_StartMinute(&v->startMinute),
           s->get_StartDay(&v->startDay),
           s->get_StartMonth(&v->startMonth),
           s->get_StartYear(&v->startYear),
           s->get_EndDateEnabled(&v->endDateEnabled),
           s->get_EndDay(&v->endDay),
           s->get_EndMonth(&v->endMonth),
           s->get_EndYear(&v->endYear),
           s->get_Repeatable(&v->repeatable),
           s->get_RepeatOption(&v->repeatOption),
           s->get_RepeatInterval(&v->repeatInterval),
           s->get_UntilOption(&v->untilOption),
           s->get_UntilHour(&v->untilHour),
           s->get_UntilMinute(&v->untilMinute),
           s->get_UntilDuration(&v->untilDuration),
           s->get_RandomizationEnabled(&v->randomizationEnabled),
           s->get_RandomizationWndMins(&v->randomizationWndMins),
           s->get_OnceADayEnabled(&v->onceADayEnabled),
           s->get_DailyRepeatDays(&v->dailyRepeatDays),
           s->get_WeeklyRepeatWeeks(&v->weeklyRepeatWeeks),
           s->get_WeeklyMaskDaysOfWeek(&v->weeklyMaskDaysOfWeek),
           s->get_MonthlyOption(&v->monthlyOption),
           s->get_MonthlyDayNumOfMonth(&v->monthlyDayNumOfMonth),
           s->get_MonthlyWeekNumOfMonth(&v->monthlyWeekNumOfMonth),
           s->get_MonthlyDayOfWeek(&v->monthlyDayOfWeek),
           s->get_MonthlyMaskMonthsOfYear(&v->monthlyMaskMonthsOfYear),
           s->get_IdleMinutes(&v->idleMinutes),
           s->get_ScheduleType(&v->scheduleType),
           s->get_StartupDelay(&v->startupDelay),
       }) {
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Each put is a captureless lambda stored as a function pointer, so the loop can run them in order
// and skip all later puts after the first failure; the order matches ReadSchedule's.
HRESULT WriteSchedule(IAgtSchedule* s, const agent::AgtScheduleValues& v) {
  // Stops at the first failure, like every put sequence of a client.
  using Put = HRESULT (*)(IAgtSchedule*, const agent::AgtScheduleValues&);
  static const Put kPuts[] = {
      [](IAgtSchedule* s, const agent::AgtScheduleValues& v) { return s->put_GmtTime(v.gmtTime); },
      [](IAgtSchedule* s, const agent::AgtScheduleValues& v) {
        return s->put_StartHour(v.startHour);
      },
      [](IAgtSchedule* s, const agent::AgtScheduleValues& v) {
        return s->put_StartMinute(v.startMinute);
      },
      [](IAgtSchedule* s, const agent::AgtScheduleValues& v) {
        return s->put_StartDay(v.startDay);
      },
      [](IAgtSchedule* s, const agent::AgtScheduleValues& v) {
        return s->put_StartMonth(v.startMonth);
      },
      [](IAgtSchedule* s, const agent::AgtScheduleValues& v) {
        return s->put_StartYear(v.startYear);
      },
      [](IAgtSchedule* s, const agent::AgtScheduleValues& v) {
        return s->put_EndDateEnabled(v.endDateEnabled);
      },
      [](IAgtSchedule* s, const agent::AgtScheduleValues& v) { return s->put_EndDay(v.endDay); },
      [](IAgtSchedule* s, const agent::AgtScheduleValues& v) {
        return s->put_EndMonth(v.endMonth);
      },
      [](IAgtSchedule* s, const agent::AgtScheduleValues& v) { return s->put_EndYear(v.endYear); },
      [](IAgtSchedule* s, const agent::AgtScheduleValues& v) {
        return s->put_Repeatable(v.repeatable);
      },
      [](IAgtSchedule* s, const agent::AgtScheduleValues& v) {
        return s->put_RepeatOption(v.repeatOption);
      },
      [](IAgtSchedule* s, const agent::AgtScheduleValues& v) {
        return s->put_RepeatInterval(v.repeatInterval);
      },
      [](IAgtSchedule* s, const agent::AgtScheduleValues& v) {
        return s->put_UntilOption(v.untilOption);
      },
      [](IAgtSchedule* s, const agent::AgtScheduleValues& v) {
        return s->put_UntilHour(v.untilHour);
      },
      [](IAgtSchedule* s, const agent::AgtScheduleValues& v) {
        return s->put_UntilMinute(v.untilMinute);
      },
      [](IAgtSchedule* s, const agent::AgtScheduleValues& v) {
        return s->put_UntilDuration(v.untilDuration);
      },
      [](IAgtSchedule* s, const agent::AgtScheduleValues& v) {
        return s->put_RandomizationEnabled(v.randomizationEnabled);
      },
      [](IAgtSchedule* s, const agent::AgtScheduleValues& v) {
        return s->put_RandomizationWndMins(v.randomizationWndMins);
      },
      [](IAgtSchedule* s, const agent::AgtScheduleValues& v) {
        return s->put_OnceADayEnabled(v.onceADayEnabled);
      },
      [](IAgtSchedule* s, const agent::AgtScheduleValues& v) {
        return s->put_DailyRepeatDays(v.dailyRepeatDays);
      },
      [](IAgtSchedule* s, const agent::AgtScheduleValues& v) {
        return s->put_WeeklyRepeatWeeks(v.weeklyRepeatWeeks);
      },
      [](IAgtSchedule* s, const agent::AgtScheduleValues& v) {
        return s->put_WeeklyMaskDaysOfWeek(v.weeklyMaskDaysOfWeek);
      },
      [](IAgtSchedule* s, const agent::AgtScheduleValues& v) {
        return s->put_MonthlyOption(v.monthlyOption);
      },
      [](IAgtSchedule* s, const agent::AgtScheduleValues& v) {
        return s->put_MonthlyDayNumOfMonth(v.monthlyDayNumOfMonth);
      },
      [](IAgtSchedule* s, const agent::AgtScheduleValues& v) {
        return s->put_MonthlyWeekNumOfMonth(v.monthlyWeekNumOfMonth);
      },
      [](IAgtSchedule* s, const agent::AgtScheduleValues& v) {
        return s->put_MonthlyDayOfWeek(v.monthlyDayOfWeek);
      },
      [](IAgtSchedule* s, const agent::AgtScheduleValues& v) {
        return s->put_MonthlyMaskMonthsOfYear(v.monthlyMaskMonthsOfYear);
      },
      [](IAgtSchedule* s, const agent::AgtScheduleValues& v) {
        return s->put_IdleMinutes(v.idleMinutes);
      },
      [](IAgtSchedule* s, const agent::AgtScheduleValues& v) {
        return s->put_ScheduleType(v.scheduleType);
      },
      [](IAgtSchedule* s, const agent::AgtScheduleValues& v) {
        return s->put_StartupDelay(v.startupDelay);
      },
  };
  for (Put put : kPuts) {
    if (const HRESULT hr = put(s, v); FAILED(hr)) return hr;
  }
  return S_OK;
}

// false also when the account cannot be read, so an unreadable account is always rewritten.
bool SameAccount(IAgtTask* task, const agent::AgtTaskRecord& r) {
  Bstr user, domain;
  return SUCCEEDED(task->GetRunAsAccount(user.Receive(), domain.Receive())) &&
         user.view() == r.runAsUser && domain.view() == r.runAsDomain;
}

HRESULT WriteValues(IAgtTask* task, const agent::AgtTaskRecord& r, bool setRunAs,
                    const std::wstring* password) {
  // As in ReadSchedule, all of these puts run before any result is checked; the first failure is
  // returned.
  for (HRESULT hr : {
           task->put_DisplayName(Bstr(r.displayName).get()),
           task->put_Creator(Bstr(r.creator).get()),
           task->put_OwningSoftware(Bstr(r.owningSoftware).get()),
           task->put_CreationMark(Bstr(r.creationMark).get()),
           task->put_TaskType(Bstr(r.taskType).get()),
           task->put_TaskData(Bstr(r.taskData).get()),
           task->put_Enabled(r.enabled),
           task->put_RunIfMissed(r.runIfMissed),
           task->put_MissedTaskDelay(r.missedTaskDelay),
           task->put_ScanPeriod(r.scanPeriod),
       }) {
    if (FAILED(hr)) return hr;
  }
  // The schedule is written only after every task value succeeded.
  ComPtr<IAgtSchedule> schedule;
  if (const HRESULT hr = task->GetSchedule(schedule.Receive()); FAILED(hr)) return hr;
  if (const HRESULT hr = WriteSchedule(schedule.get(), r.schedule); FAILED(hr)) return hr;
  // The account is set only when asked and either a password is given or the stored user or domain
  // differs from the record; with no password the secret is built from an empty view.
  if (setRunAs && (password != nullptr || !SameAccount(task, r))) {
    Bstr secret(password != nullptr ? std::wstring_view(*password) : std::wstring_view());
    const HRESULT hr =
        task->SetRunAsAccount(Bstr(r.runAsUser).get(), Bstr(r.runAsDomain).get(), secret.get());
    // The copy of the password is wiped, Length characters of wchar_t, before Bstr releases it,
    // whether or not the call succeeded.
    if (secret.get() != nullptr) {
      explicit_bzero(secret.get(), secret.Length() * sizeof(wchar_t));
    }
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace

// Each step runs only when the one before succeeded; result_ ends as the first failure, or as
// CoCreateInstance's result.
AgentSession::AgentSession(const std::filesystem::path& storePath) {
  result_ = agent::RegisterAgentSchedulerServer(storePath, &registration_);
  if (FAILED(result_)) return;
  result_ = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(result_)) return;
  // Lets the destructor call CoUninitialize only when CoInitializeEx succeeded.
  comInitialised_ = true;
  result_ = CoCreateInstance(CLSID_VaComServer, nullptr, kAgtSchedulerClassContext,
                             IAgtScheduler::kIid, scheduler_.ReceiveVoid());
}

// The scheduler is released while COM is still initialised, and the registration is dropped last.
AgentSession::~AgentSession() {
  scheduler_.Reset();
  if (comInitialised_) CoUninitialize();
  registration_.reset();
}

// Enumerates with the pattern "*", calling First and then Next until a call fails; kAgtNoMoreTasks
// is the normal end and becomes S_OK, any other failure is returned with the names read so far
// kept.
HRESULT ListAgentTaskNames(IAgtScheduler* scheduler, std::vector<std::wstring>* names) {
  names->clear();
  ComPtr<IAgtTaskEnum> tasks;
  if (const HRESULT hr = scheduler->EnumTasks(tasks.Receive(), nullptr, Bstr(L"*").get());
      FAILED(hr)) {
    return hr;
  }
  Bstr name;
  HRESULT hr = tasks->First(name.Receive());
  while (SUCCEEDED(hr)) {
    names->emplace_back(name.view());
    hr = tasks->Next(name.Receive());
  }
  // Closed on both the normal end and an error.
  tasks->Close();
  return hr == agent::kAgtNoMoreTasks ? S_OK : hr;
}

// *out is reset first; on failure it keeps whatever was read before the failing call.
HRESULT ReadAgentTask(IAgtScheduler* scheduler, const std::wstring& name,
                      agent::AgtTaskRecord* out) {
  *out = agent::AgtTaskRecord{};
  ComPtr<IAgtTask> task;
  if (const HRESULT hr = scheduler->GetTask(Bstr(name).get(), task.Receive()); FAILED(hr)) {
    return hr;
  }
  // All these reads run before any result is checked; the first failure is returned.
  for (HRESULT hr : {
           GetText(task.get(), &IAgtTask::get_Name, &out->name),
           GetText(task.get(), &IAgtTask::get_DisplayName, &out->displayName),
           GetText(task.get(), &IAgtTask::get_Creator, &out->creator),
           GetText(task.get(), &IAgtTask::get_OwningSoftware, &out->owningSoftware),
           GetText(task.get(), &IAgtTask::get_CreationMark, &out->creationMark),
           GetText(task.get(), &IAgtTask::get_TaskType, &out->taskType),
           GetText(task.get(), &IAgtTask::get_TaskData, &out->taskData),
           task->get_Enabled(&out->enabled),
           task->get_RunIfMissed(&out->runIfMissed),
           task->get_MissedTaskDelay(&out->missedTaskDelay),
           task->get_ScanPeriod(&out->scanPeriod),
       }) {
    if (FAILED(hr)) return hr;
  }
  Bstr user, domain;
  if (const HRESULT hr = task->GetRunAsAccount(user.Receive(), domain.Receive()); FAILED(hr)) {
    return hr;
  }
  out->runAsUser = user.view();
  out->runAsDomain = domain.view();
  ComPtr<IAgtSchedule> schedule;
  if (const HRESULT hr = task->GetSchedule(schedule.Receive()); FAILED(hr)) return hr;
  if (const HRESULT hr = ReadSchedule(schedule.get(), &out->schedule); FAILED(hr)) return hr;
  // Status, last result and run count come from the scheduler under the name asked for, not from
  // the task object.
  const Bstr taskName(name);
  for (HRESULT hr : {scheduler->GetTaskStatus(taskName.get(), &out->status),
                     scheduler->GetTaskLastRunResult(taskName.get(), &out->lastRunResult),
                     scheduler->GetTaskRunCount(taskName.get(), &out->runCount)}) {
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// storedName is cleared first and set only on full success.
HRESULT WriteAgentTask(IAgtScheduler* scheduler, agent::AgtTaskStore* store,
                       const agent::AgtTaskRecord& task, bool setRunAs,
                       const std::wstring* password, std::wstring* storedName) {
  storedName->clear();
  std::wstring name = task.name;
  HRESULT hr = S_OK;
  // Two rounds: a name that another process adds between our look and our
  // add is opened the second time.
  for (int round = 0; round < 2; ++round) {
    ComPtr<IAgtTask> object;
    // An unnamed task skips the open and goes straight to CreateTask.
    if (!task.name.empty()) {
      const HRESULT opened = scheduler->OpenTask(Bstr(task.name).get(), nullptr, object.Receive());
      if (SUCCEEDED(opened)) {
        hr = WriteValues(object.get(), task, setRunAs, password);
        if (SUCCEEDED(hr)) hr = object->Save();
        break;
      }
      // Any open error other than not-found is returned at once, without a create.
      if (opened != agent::kAgtTaskNotFound) return opened;
    }
    // raw is passed by address and adopted after the call, so whatever string CreateTask leaves
    // there is freed by createdName and becomes the name that is loaded from the store.
    BSTR raw = SysAllocStringLen(task.name.data(), static_cast<UINT>(task.name.size()));
    const HRESULT created = scheduler->CreateTask(&raw, object.Receive());
    const Bstr createdName = Bstr::Adopt(raw);
    hr = created;
    if (SUCCEEDED(created)) {
      hr = WriteValues(object.get(), task, setRunAs, password);
      // AddTask runs only after every value is written; FreeTask runs in every case once
      // CreateTask succeeded.
      if (SUCCEEDED(hr)) hr = scheduler->AddTask(createdName.get());
      scheduler->FreeTask(createdName.get());
      name = createdName.view();
    }
    // A second round happens only when AddTask found the name taken and the task has a name; that
    // round opens the task the other process added and writes over it.
    if (hr != agent::kAgtTaskExists || task.name.empty()) break;
  }
  if (FAILED(hr)) return hr;
  // The stored record, with the settings as given.
  agent::AgtTaskRecord stored;
  // The settings are compared with those in the store and written only when they differ.
  if (const HRESULT loaded = store->Load(name, &stored); FAILED(loaded)) return loaded;
  if (stored.settings != task.settings) {
    stored.settings = task.settings;
    if (const HRESULT updated = store->Update(stored); FAILED(updated)) return updated;
  }
  *storedName = stored.name;
  return S_OK;
}

}  // namespace tsched
