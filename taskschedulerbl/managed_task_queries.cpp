/*
 * Asks the agent's scheduler for its tasks through a bridge made and released within each call,
 * then sorts them against the task store and builds the two answers as new variant lists. The
 * managed-tasks answer runs GetAgtTasks, then SelectManagedTasks on the caller's assignment keys,
 * and never reads the store. The query answer runs GetAgtTasks, then QueryTasks and WalkTasks,
 * which send each agent task to ListLocalTasks or ListManagedTasks, and finally rewrites the ids
 * of common-module tasks through the store's aliases. The store is only read, and no state is kept
 * between calls.
 */
#include "taskschedulerbl/managed_task_queries.h"

#include <algorithm>
#include <array>
#include <new>
#include <string_view>

#include "hostcontracts/logging.h"
#include "hostcontracts/vmv_builder.h"
#include "hostcontracts/vmv_view.h"
#include "platform/text_case.h"
#include "taskschedulerbl/agttaskscheduleimp.h"
#include "taskschedulerbl/simple_schedule.h"

namespace {

constexpr int32_t kAgentUnreachable = kStoreAgentUnreachable;
constexpr int32_t kAnswerNoMemory = kAgtStatusNoMemory;

constexpr std::wstring_view kUpdate = L"UPDATE";
constexpr std::wstring_view kDeployment = L"DEPLOYMENT";
constexpr std::wstring_view kScan = L"SCAN";
constexpr std::wstring_view kRestore = L"RESTORE";

// Folds each character with platform::FoldCase, so category tests ignore case; for example
// "OnDemandScan" becomes "ONDEMANDSCAN", which contains SCAN.
std::wstring UpperCase(std::wstring_view text) {
  std::wstring upper;
  upper.reserve(text.size());
  for (wchar_t c : text) upper += platform::FoldCase(c);
  return upper;
}

// A substring test, so "Update_Full" and "SCANUPDATE" both contain UPDATE.
bool Contains(std::wstring_view text, std::wstring_view part) {
  return text.find(part) != std::wstring_view::npos;
}

// Update and deployment tasks count only when the agent made and owns them.
bool AgentOwned(const AgtTaskScheduleId& task) {
  // Both comparisons ignore case, so an owner written "rorudizu3000" still matches
  // kAgentSoftwareId.
  return platform::EqualsNoCase(task.creatorId, kAgentSoftwareId) &&
         platform::EqualsNoCase(task.agentText, kAgentSoftwareId);
}

// Scan and restore tasks count only when one software made them for another.
bool MadeForAnother(const AgtTaskScheduleId& task) {
  // Ignores case, so creator "HOST_TP_2200" and owner "host_tp_2200" count as the same software
  // and the task is not listed.
  return !platform::EqualsNoCase(task.creatorId, task.agentText);
}

void LogListed(const AgtTaskScheduleId& task, const std::wstring& taskType) {
  TSCHED_LOG(8, L"SCHEDULER", L"TaskID = %s", task.taskId);
  TSCHED_LOG(8, L"SCHEDULER", L"TaskType = %s", taskType);
}

// Only taskType is replaced in the copy. The log line shows the upper-cased agent type, not the
// category, so one task listed twice logs the same type twice.
void AppendAs(const AgtTaskScheduleId& task, std::wstring_view category, const std::wstring& upper,
              std::vector<AgtTaskScheduleId>& out) {
  AgtTaskScheduleId copy = task;
  copy.taskType.assign(category);
  out.push_back(std::move(copy));
  LogListed(task, upper);
}

// Which list form a task goes to, by whether a store task claims it.
enum class Walk { kUnmanagedOnly, kManagedOnly, kAll };

// Each agent task is looked up once in the store, in the agent's order. A claimed task goes to the
// local branch and an unclaimed one to the managed branch, and the walk kind suppresses one of the
// two branches.
void WalkTasks(const AgtTaskStore& store, const std::vector<AgtTaskScheduleId>& tasks,
               const std::wstring& typeFilter, Walk walk, std::vector<AgtTaskScheduleId>& out) {
  // Decided once from the raw filter, so a filter made of spaces is not empty and matches nothing
  // here.
  const bool matchAll = typeFilter.empty();
  // A copy, so that `out` may be the list being walked.
  const std::vector<AgtTaskScheduleId> walked = tasks;
  for (const AgtTaskScheduleId& task : walked) {
    // A full store scan for each agent task, so the cost grows with agent tasks times store tasks.
    const std::wstring claimingTask = FindAssignedTaskName(store, task.taskId);
    if (!claimingTask.empty()) {
      if (walk != Walk::kManagedOnly) ListLocalTasks(task, claimingTask, typeFilter, matchAll, out);
    } else if (walk != Walk::kUnmanagedOnly) {
      ListManagedTasks(task, typeFilter, matchAll, out);
    }
  }
}

// Builds `list` into *out with `allocator`; 14 when memory ran out (then
// *out is null), otherwise `status`.
int32_t Deliver(const VmvList& list, int32_t status, VmVariant** out,
                blframework::IBLAllocator* allocator) {
  *out = list.BuildNewVmVariant(allocator);
  // When the build yields null and the agent status is already non-zero, that status is returned
  // instead of the no-memory code, with *out null.
  if (*out == nullptr) return status != 0 ? status : kAnswerNoMemory;
  return status;
}

}  // namespace

// The bridge is released before the results are moved, so no agent object outlives the call.
// Entries keep the agent's listing order.
int32_t GetAgtTasks(const wchar_t* softwareId, std::vector<AgtTaskScheduleId>& out) {
  AgtSchedulerImp* bridge = new (std::nothrow) AgtSchedulerImp(softwareId);
  if (bridge == nullptr) return kAgentUnreachable;
  if (!bridge->Initialize()) {
    bridge->Release();
    return kAgentUnreachable;
  }
  // The bridge empties its list first; ours appends.
  std::vector<AgtTaskScheduleId> listed;
  const int32_t status = bridge->EnumTasks(softwareId, listed);
  bridge->Release();
  // Move-appends after whatever `out` already holds; existing entries stay first.
  out.insert(out.end(), std::make_move_iterator(listed.begin()),
             std::make_move_iterator(listed.end()));
  return status;
}

int32_t GetTaskInformationByTaskID(const wchar_t* taskId, const wchar_t* softwareId,
                                   AgtTaskScheduleClass& out) {
  AgtSchedulerImp* bridge = new (std::nothrow) AgtSchedulerImp(softwareId);
  if (bridge == nullptr) return kAgentUnreachable;
  if (!bridge->Initialize()) {
    bridge->Release();
    return kAgentUnreachable;
  }
  AgtTaskStatus status;
  bridge->ReadTask(taskId, out, status);
  bridge->Release();
  return 0;
}

// There is no early exit, so the last claiming store task wins. For example, a key claimed by
// "Daily Scan" and then by "Common Update" gives "Common Update".
std::wstring FindAssignedTaskName(const AgtTaskStore& store, const std::wstring& taskId) {
  std::wstring name;
  for (const AgtTaskScheduleClass& task : store.Tasks()) {
    if (task.IsAssigned(taskId) || task.AliasNameCoversKey(taskId)) name = task.taskName;
  }
  return name;
}

bool QueryTasks(const AgtTaskStore& store, const std::vector<AgtTaskScheduleId>& tasks,
                const std::wstring& managed, const std::wstring& typeFilter,
                std::vector<AgtTaskScheduleId>& out) {
  // Exact, case-sensitive comparisons: "True", "FALSE", "" and "true " all fall through to
  // GetAllTasks.
  if (managed == L"true") return GetManagedTasks(store, tasks, typeFilter, out);
  if (managed == L"false") return GetUnManagedTasks(store, tasks, typeFilter, out);
  return GetAllTasks(store, tasks, typeFilter, out);
}

bool GetManagedTasks(const AgtTaskStore& store, const std::vector<AgtTaskScheduleId>& tasks,
                     const std::wstring& typeFilter, std::vector<AgtTaskScheduleId>& out) {
  WalkTasks(store, tasks, typeFilter, Walk::kManagedOnly, out);
  return true;
}

bool GetUnManagedTasks(const AgtTaskStore& store, const std::vector<AgtTaskScheduleId>& tasks,
                       const std::wstring& typeFilter, std::vector<AgtTaskScheduleId>& out) {
  WalkTasks(store, tasks, typeFilter, Walk::kUnmanagedOnly, out);
  return true;
}

bool GetAllTasks(const AgtTaskStore& store, const std::vector<AgtTaskScheduleId>& tasks,
                 const std::wstring& typeFilter, std::vector<AgtTaskScheduleId>& out) {
  WalkTasks(store, tasks, typeFilter, Walk::kAll, out);
  return true;
}

bool ListLocalTasks(const AgtTaskScheduleId& task, const std::wstring& claimingTask,
                    const std::wstring& typeFilter, bool matchAll,
                    std::vector<AgtTaskScheduleId>& out) {
  // The whole type must equal the filter ignoring case, unlike the substring test for managed
  // tasks, so "SCA" and "SCANS" reject the type "Scan". The copy keeps the agent's type as given.
  if (!matchAll && !platform::EqualsNoCase(task.taskType, typeFilter)) return true;
  AgtTaskScheduleId copy = task;
  copy.scheduledTask = claimingTask;
  out.push_back(std::move(copy));
  LogListed(task, task.taskType);
  return true;
}

bool ListManagedTasks(const AgtTaskScheduleId& task, const std::wstring& typeFilter, bool matchAll,
                      std::vector<AgtTaskScheduleId>& out) {
  const std::wstring type = UpperCase(task.taskType);
  if (matchAll) {
    // Independent tests: one task may be listed under several categories.
    if (Contains(type, kUpdate) && AgentOwned(task)) AppendAs(task, kUpdate, type, out);
    if (Contains(type, kDeployment) && AgentOwned(task)) AppendAs(task, kDeployment, type, out);
    if (Contains(type, kScan) && MadeForAnother(task)) AppendAs(task, kScan, type, out);
    if (Contains(type, kRestore) && MadeForAnother(task)) AppendAs(task, kRestore, type, out);
    return true;
  }
  const std::wstring filter = UpperCase(typeFilter);
  // The substring test comes first, so "DEPLOY" passes it on "DEPLOYMENT" but matches none of the
  // four categories, and `take` stays false.
  if (!Contains(type, filter)) return true;
  bool take = false;
  if (filter == kUpdate || filter == kDeployment) {
    take = AgentOwned(task);
  } else if (filter == kScan || filter == kRestore) {
    take = MadeForAnother(task);
  }
  // The copy is typed by the upper-cased filter, so the filter "scan" lists the type "SCAN".
  if (take) AppendAs(task, filter, type, out);
  return true;
}

// Uses the caller's key list instead of the store. Its rules differ from ListManagedTasks: scan
// and restore need no creator test, UPDATE must be the whole type, and DEPLOYMENT is never
// selected. For example, "UPDATE_FULL" is skipped and a restore whose creator is its owner is
// kept.
std::vector<AgtTaskScheduleId> SelectManagedTasks(const std::vector<std::wstring>& assignmentKeys,
                                                  const std::vector<AgtTaskScheduleId>& tasks) {
  std::vector<AgtTaskScheduleId> selected;
  for (const AgtTaskScheduleId& task : tasks) {
    TSCHED_LOG(8, L"SCHEDULER", L"TaskID :%s", task.taskId);
    TSCHED_LOG(8, L"SCHEDULER", L"TaskCreator :%s", task.creatorId);
    TSCHED_LOG(8, L"SCHEDULER", L"TaskSoftware :%s", task.agentText);
    // A linear, case-sensitive search over the keys.
    if (std::find(assignmentKeys.begin(), assignmentKeys.end(), task.taskId) !=
        assignmentKeys.end()) {
      continue;  // a local task's agent copy
    }
    const std::wstring type = UpperCase(task.taskType);
    // A task is kept when its type holds SCAN, holds RESTORE, or is exactly UPDATE with the agent
    // as both creator and owner.
    if (!Contains(type, kScan) && !Contains(type, kRestore) &&
        !(type == kUpdate && AgentOwned(task))) {
      continue;
    }
    AgtTaskScheduleId copy = task;
    copy.taskType = type;
    selected.push_back(std::move(copy));
    // Logged only for kept tasks, so the number of separators equals the number of answer entries.
    TSCHED_LOG(8, L"SCHEDULER", L"----------------------------------------------------");
  }
  return selected;
}

int32_t GetManagedTasksAnswer(const std::vector<std::wstring>& assignmentKeys, const VmVariant* in,
                              VmVariant** out, blframework::IBLAllocator* allocator) {
  *out = nullptr;
  // A bad_alloc from strings, vectors or builders turns into the no-memory code. *out was set to
  // null first, so it is null unless Deliver assigned it.
  try {
    const VmvView input(in);
    std::wstring softwareId;
    // A null input or a non-text node leaves the id empty, which becomes "*".
    if (input.Type() == VMV_STRING) softwareId = input.String();
    if (softwareId.empty()) softwareId = kAnySoftwareFilter;

    std::vector<AgtTaskScheduleId> tasks;
    // A non-zero status does not stop the answer; the readable tasks are still built and the
    // status is returned with them.
    const int32_t status = GetAgtTasks(softwareId.c_str(), tasks);
    VmvList result(L"SCHEDULER_MANAGED_TASKS");
    // Tasks that were read are answered also when another could not be.
    for (const AgtTaskScheduleId& task : SelectManagedTasks(assignmentKeys, tasks)) {
      VmvList entry(task.taskId.c_str());
      entry.Append(VmvString(L"Name", task.taskName))
          .Append(VmvString(L"Type", task.taskType))
          .Append(VmvString(L"Data", WithoutPasswordValue(task.taskData)));
      result.Append(std::move(entry));
    }
    return Deliver(result, status, out, allocator);
  } catch (const std::bad_alloc&) {
    return kAnswerNoMemory;
  }
}

// Children are read only when the input is a list. The test shows that a missing or non-text child
// yields "".
QueryTasksInput ReadQueryTasksInput(const VmVariant* in) {
  QueryTasksInput input;
  const VmvView view(in);
  if (view.Type() == VMV_LIST) {
    input.managed = view[L"SCHEDULER_MANAGED_TASKS"].String();
    input.softwareId = view[L"SCHEDULER_SOFTWARE_ID"].String();
    input.typeFilter = view[L"SCHEDULER_EXTERNAL_TYPE"].String();
  }
  // Needed although the struct defaults to "*": reading the list overwrites it with "" when the
  // child is absent.
  if (input.softwareId.empty()) input.softwareId = kAnySoftwareFilter;
  return input;
}

int32_t QueryTasksAnswer(const AgtTaskStore& store, const VmVariant* in, VmVariant** out,
                         blframework::IBLAllocator* allocator) {
  *out = nullptr;
  try {
    const QueryTasksInput input = ReadQueryTasksInput(in);
    std::vector<AgtTaskScheduleId> tasks;
    // The agent is asked while the caller still holds its lock.
    const int32_t status = GetAgtTasks(input.softwareId.c_str(), tasks);
    std::vector<AgtTaskScheduleId> answer;
    // The result is ignored; every list form returns true.
    QueryTasks(store, tasks, input.managed, input.typeFilter, answer);

    VmvList result(L"SCHEDULER_ACTION_QUERY_TASKS");
    for (AgtTaskScheduleId& entry : answer) {
      // Matched ignoring case. The loop stops at the first store task whose LookupAlias succeeds;
      // when none does, aliasText stays "" and the entry's TaskId is empty.
      if (platform::EqualsNoCase(entry.agentText, kCommonSoftwareId)) {
        // Common-module tasks are answered under the caller's own id.
        std::wstring aliasText;
        for (const AgtTaskScheduleClass& task : store.Tasks()) {
          if (task.LookupAlias(entry.taskId, &aliasText, nullptr, nullptr)) break;
        }
        entry.taskId = aliasText;
      }
      VmvList item;
      item.Append(VmvString(L"TaskId", entry.taskId))
          .Append(VmvString(L"Name", entry.taskName))
          .Append(VmvString(L"Type", entry.taskType));
      // Only ListLocalTasks sets scheduledTask; managed copies keep it empty, so they get the
      // "Managed" text instead.
      if (!entry.scheduledTask.empty()) {
        item.Append(VmvString(L"Scheduledtask", entry.scheduledTask));
      } else {
        item.Append(VmvString(L"Managed", L"Managed"));
      }
      result.Append(std::move(item));
    }
    return Deliver(result, status, out, allocator);
  } catch (const std::bad_alloc&) {
    return kAnswerNoMemory;
  }
}
