// The assignment actions: commit pending changes to the agent, assign a task
// to the agent for a product, and take such an assignment back. Each
// mirrors the assignment into the task's container entry, so that one that
// could not reach the agent is replayed when the agent starts.

#include <algorithm>
#include <string>

#include "hostcontracts/basic_utils.h"
#include "hostcontracts/logging.h"
#include "hostcontracts/lpc_client.h"
#include "hostcontracts/vmv_view.h"
#include "platform/text_case.h"
#include "taskschedulerbl/task_container_entry.h"
#include "taskschedulerbl/task_scheduler_bl_object.h"

namespace {

using task_entry::Handle;
using VmVariantHelper::BOProperty::PropertyContainer;

constexpr const wchar_t* kTaskType = L"SCHEDULER_TASK_TYPE";
constexpr const wchar_t* kSoftwareId = L"SCHEDULER_SOFTWARE_ID";
constexpr const wchar_t* kExternalIdProperty = L"SCHEDULER_ACTION_ASSIGN";
constexpr const wchar_t* kCallerId = L"SCHEDULER_CALLER_ID";
constexpr const wchar_t* kAssignMissed = L"SCHEDULER_ASSIGN_MISSED";

// The text of a list entry; empty when the list lacks it.
std::wstring EntryText(const VmVariant* list, const wchar_t* name) {
  std::wstring text;
  BasicUtils::VmvToAny(BasicUtils::findNodeInAList(list, name)).toString(&text);
  return text;
}

// A product module names itself and no caller; the common module (no id, or
// its own) names the business object to notify.
bool IdentityHolds(const std::wstring& softwareId, const std::wstring& callerId) {
  const bool commonModule =
      softwareId.empty() || platform::EqualsNoCase(softwareId, kCommonSoftwareId);
  return commonModule ? !callerId.empty() : callerId.empty();
}

}  // namespace

long TaskSchedulerBlObject::CommitChanges() {
  TSCHED_LOG(8, L"SCHEDULER", L"Committing the schedule changes to VA...");
  SchedulerLockGuard guard(lock);
  long status = LoadStoreIfEmpty();
  if (status != 0) {
    return status;
  }
  bool anyChanged = false;
  if (taskStore.CommitChangedTasks(&anyChanged) != 0) {
    TSCHED_LOG(3, L"SCHEDULER", L"Commit did not succeed for %s", L"some schedules");
    status = kSchedulerCommitFailed;
  }
  if (anyChanged && taskStore.SaveAll() != 0) {
    TSCHED_LOG(3, L"SCHEDULER", L"Failed to save the schedules to the registry");
  }
  return status;
}

long TaskSchedulerBlObject::AssignTask(const wchar_t* taskName, const VmVariant* arg) {
  SchedulerLockGuard guard(lock);
  std::wstring externalId;
  std::wstring externalType;
  std::wstring assignedSoftwareId;
  std::wstring callerId;
  if (arg != nullptr && arg->type == VMV_LIST) {
    if (VmvView(arg).Count() < 2) {
      return kSchedulerCommitFailed;
    }
    externalId = EntryText(arg, L"SCHEDULER_EXTERNAL_ID");
    externalType = EntryText(arg, L"SCHEDULER_EXTERNAL_TYPE");
    assignedSoftwareId = EntryText(arg, L"SCHEDULER_SOFTWARE_ID");
    callerId = EntryText(arg, L"SCHEDULER_CALLER_ID");
  }
  if (externalId.empty() || externalType.empty() || !IdentityHolds(assignedSoftwareId, callerId)) {
    return kSchedulerCommitFailed;
  }
  // The ids go into the stored records, whose separators they may not hold.
  for (const std::wstring* id : {&externalId, &assignedSoftwareId, &callerId}) {
    if (RecordSeparatorIn(*id) != L'\0') {
      TSCHED_LOG(3, L"SCHEDULER",
                 L"An assignment id holds '%c', which separates the stored assignments: [%s]",
                 RecordSeparatorIn(*id), *id);
      return kSchedulerBadArgument;
    }
  }
  if (!Started()) {
    return kSchedulerStartFailed;
  }
  if (LoadStoreIfEmpty() != 0) {
    return kSchedulerCommitFailed;
  }
  TSCHED_LOG(8, L"SCHEDULER", L"Scheduling task with this software ID %s",
             assignedSoftwareId.empty() ? std::wstring(kCommonSoftwareId) : assignedSoftwareId);
  if (taskName == nullptr) {
    return kSchedulerCommitFailed;
  }
  // An assignment that cannot reach the agent waits for it, recorded, only
  // where it can be replayed: a task with a container entry, outside managed
  // mode (where the management server gives the agent its assignments).
  const AgtTaskScheduleClass* found = taskStore.FindTask(taskName);
  Handle<PropertyContainer> entry =
      found != nullptr ? task_entry::FindTaskEntry(container, found->taskName) : nullptr;
  const bool mayWait = entry != nullptr && !EpHssLpcManagedMode();
  const int32_t result = taskStore.AssignTaskToAgent(
      taskName, externalId, externalType, assignedSoftwareId, callerId,
      mayWait ? AgtTaskStore::Unreached::kKeepPending : AgtTaskStore::Unreached::kUndo);
  if (result == kStoreAgentUnreachable && !mayWait) {
    return entry != nullptr ? kSchedulerCommitFailed : result;
  }
  if (result != kStoreOk && result != kStoreAgentUnreachable) {
    return result == kStoreBadArgument ? kSchedulerBadArgument : kSchedulerCommitFailed;
  }
  if (entry == nullptr) {
    return result;
  }
  // A task that waited for the agent holds earlier assignments that are
  // still to be written: now that the agent answers, they are; until every
  // one is, the task keeps waiting.
  int missed = result != kStoreOk ? 1 : 0;
  if (missed == 0 && task_entry::EntryInt(entry.get(), kAssignMissed).value_or(0) == 1) {
    AgtTaskScheduleClass* task = taskStore.FindTask(taskName);
    missed = task != nullptr && taskStore.WriteAssignments(*task) == kStoreOk ? 0 : 1;
  }
  task_entry::SetEntryText(entry.get(), kTaskType, externalType);
  task_entry::SetEntryText(entry.get(), kSoftwareId, assignedSoftwareId);
  task_entry::SetEntryText(entry.get(), kExternalIdProperty, externalId);
  task_entry::SetEntryText(entry.get(), kCallerId, callerId);
  task_entry::SetEntryInt(entry.get(), kAssignMissed, missed);
  if (!SaveContainer()) {
    TSCHED_LOG(3, L"SCHEDULER", L"Failed to save container!!! [%s]", container->getLastError());
  }
  if (result != kStoreOk) {
    TSCHED_LOG(8, L"SCHEDULER",
               L"VA Service is not running and Task[%s] will be associated during VA Startup",
               taskName);
  }
  return 0;
}

long TaskSchedulerBlObject::UnassignTask(const wchar_t* taskName, const VmVariant* arg) {
  const std::wstring externalId = VmvView(arg).Type() == VMV_STRING ? VmvView(arg).String() : L"";
  if (externalId.empty()) {
    return kSchedulerCommitFailed;
  }
  SchedulerLockGuard guard(lock);
  const long status = ReadyForContainerWork();
  if (status != 0) {
    return status;
  }
  const std::wstring name = taskName != nullptr ? taskName : L"";
  if (taskStore.UnassignTaskFromAgent(name, externalId) != 0) {
    return kSchedulerCommitFailed;
  }
  const AgtTaskScheduleClass* task = taskStore.FindTask(name);
  Handle<PropertyContainer> entry =
      task != nullptr ? task_entry::FindTaskEntry(container, task->taskName) : nullptr;
  if (entry == nullptr) {
    return 0;
  }
  task_entry::RemoveEntryProperty(entry.get(), kSoftwareId);
  task_entry::RemoveEntryProperty(entry.get(), kExternalIdProperty);
  task_entry::RemoveEntryProperty(entry.get(), kCallerId);
  // A task that waits for the agent keeps waiting while it holds another
  // assignment, which may be one still to be written; with none left there
  // is nothing to replay.
  const bool holdsAny =
      std::any_of(task->assignments.begin(), task->assignments.end(),
                  [](const auto& held) { return !held.second.softwareId.empty(); });
  if (!holdsAny && task_entry::EntryProperty(entry.get(), kAssignMissed) != nullptr) {
    task_entry::SetEntryInt(entry.get(), kAssignMissed, 0);
  }
  if (!SaveContainer()) {
    TSCHED_LOG(3, L"SCHEDULER", L"Failed to save container!!! [%s]", container->getLastError());
  }
  return 0;
}
