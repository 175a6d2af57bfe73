// The answers to "SCHEDULER_ACTION_GET_MANAGED_TASKS" and
// "SCHEDULER_ACTION_QUERY_TASKS": the object gathers what it needs from the
// task store under its lock; managed_task_queries.cpp asks the agent.

#include <string>
#include <vector>

#include "hostcontracts/logging.h"
#include "taskschedulerbl/managed_task_queries.h"
#include "taskschedulerbl/task_scheduler_bl_object.h"

long TaskSchedulerBlObject::GetManagedTasks(const VmVariant* in, VmVariant** out) {
  if (out == nullptr) {
    return kSchedulerBadArgument;
  }
  *out = nullptr;
  std::vector<std::wstring> assignmentKeys;
  {
    SchedulerLockGuard guard(lock);
    // The keys of a store not yet loaded would be none, and every assigned
    // agent task would pass for a managed one.
    if (LoadStoreIfEmpty() != 0) {
      TSCHED_LOG(3, L"SCHEDULER", L"Failed to load the tasks [GetManagedTasks]");
    }
    taskStore.ListAssignmentKeys(&assignmentKeys);
  }
  // The agent is asked without the lock.
  return GetManagedTasksAnswer(assignmentKeys, in, out, GetAlloc());
}

long TaskSchedulerBlObject::QueryTasks(const VmVariant* in, VmVariant** out) {
  if (out == nullptr) {
    return kSchedulerBadArgument;
  }
  *out = nullptr;
  SchedulerLockGuard guard(lock);
  if (LoadStoreIfEmpty() != 0) {
    TSCHED_LOG(3, L"SCHEDULER", L"Failed to load the tasks [QueryTasks]");
  }
  return QueryTasksAnswer(taskStore, in, out, GetAlloc());
}
