// The object's task operations: creation and deletion keep the task store
// (and so the registry and the agent) and the container in step; names are
// listed and tested; a task's properties are read and written.
//
// Once the store has resolved a name (without regard to case), the
// container is addressed with the stored name, so that a caller's spelling
// never leaves an entry behind.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hostcontracts/basic_utils.h"
#include "hostcontracts/logging.h"
#include "hostcontracts/vmv_builder.h"
#include "hostcontracts/vmv_helper.h"
#include "hostcontracts/vmv_view.h"
#include "hostsharedsource/HssVA/task_name_check.h"
#include "platform/registry_transaction.h"
#include "platform/text_case.h"
#include "taskschedulerbl/agt_task_properties.h"
#include "taskschedulerbl/managed_task_queries.h"
#include "taskschedulerbl/task_container_entry.h"
#include "taskschedulerbl/task_scheduler_bl_object.h"

namespace {

constexpr const wchar_t* kTaskPropertiesSelector = L"SCHEDULER_OBJECT_TASK_PROPERTIES";
constexpr const wchar_t* kAssociatedTasksSelector = L"SCHEDULER_OBJECT_PROPERY_ASSOCIATED_TASKS";
constexpr const wchar_t* kSoftwareIdProperty = L"EP_SOFTWARE_ID";

using task_entry::Handle;
using VmVariantHelper::BOProperty::PropertyContainer;

const wchar_t* Text(const wchar_t* text) { return text != nullptr ? text : L""; }

// The stored spelling of a name the store holds; empty when it holds none.
std::wstring StoredName(AgtTaskStore& store, const wchar_t* name) {
  const AgtTaskScheduleClass* task = store.FindTask(Text(name));
  return task != nullptr ? task->taskName : std::wstring();
}

void LogSaveFailure(VmVariantHelper::BOProperty::PropertyDB* container) {
  TSCHED_LOG(3, L"SCHEDULER", L"Failed to save container!!! [%s]", container->getLastError());
}

// Takes a task's assignments out of the agent before the store deletes the
// task: once its key is gone nothing would find an agent task that refused
// to go. 0 when every agent task went, or when the agent cannot be reached at
// all (which does not hold a deletion up: the store's deletion goes on as
// before); otherwise the refusal's status, with the task's records and alias
// values as they were, so that deleting the task again finishes the work.
int32_t RemoveAgentTasksFirst(AgtTaskStore& store, AgtTaskScheduleClass& task) {
  const TaskAssignmentMap assignments = task.assignments;
  const AssignmentAliasMap aliases = task.assignmentAliases;
  std::vector<std::wstring> keys;
  for (const auto& [key, assignment] : assignments) {
    if (!assignment.softwareId.empty()) {
      keys.push_back(key);
    }
  }
  for (const std::wstring& key : keys) {
    std::wstring softwareId;
    task.LookupSoftwareId(key, &softwareId);
    const int32_t removed = store.RemoveAgentAssignment(AddressedSoftwareId(softwareId), key, task);
    if (removed == kStoreAgentUnreachable) {
      return kStoreOk;
    }
    if (removed != kStoreOk) {
      TSCHED_LOG(3, L"SCHEDULER", L"The agent keeps a task of [%s]; the task stays", task.taskName);
      task.assignments = assignments;
      task.assignmentAliases = aliases;
      for (const auto& [aliasName, aliasText] : aliases) {
        store.UpdateAliasValue(aliasName, aliasText, AliasValueAction::kWrite);
      }
      return removed;
    }
  }
  return kStoreOk;
}

// The store's deletion of a task, its agent tasks first. The task's key and
// its alias values go in one registry transaction: a deletion the registry
// refuses leaves the task's record whole (assignments and aliases), so the
// next start makes again any agent task already removed, and deleting once
// more finishes.
int32_t DeleteStoredTask(AgtTaskStore& store, const std::wstring& name) {
  AgtTaskScheduleClass* task = store.FindTask(name);
  if (task == nullptr) {
    return kStoreTaskMissing;
  }
  platform::registry::RegistryTransaction transaction;
  const std::wstring taskId = task->taskId;
  const TaskAssignmentMap assignments = task->assignments;
  const AssignmentAliasMap aliases = task->assignmentAliases;
  if (const int32_t removed = RemoveAgentTasksFirst(store, *task); removed != kStoreOk) {
    return removed;
  }
  if (const int32_t deleted = store.DeleteTask(name); deleted != kStoreOk) {
    if (AgtTaskScheduleClass* kept = store.FindTask(name)) {
      kept->assignments = assignments;
      kept->assignmentAliases = aliases;
    }
    return deleted;
  }
  if (transaction.Commit() != ERROR_SUCCESS) {
    // The registry keeps the task: so does the store.
    TSCHED_LOG(3, L"SCHEDULER", L"Failed to delete task [%s] from the registry", name);
    AgtTaskScheduleClass kept;
    if (store.LoadTask(taskId, kept) == kStoreOk) {
      store.Tasks().push_back(std::move(kept));
    }
    return kStoreRegistryFailed;
  }
  return kStoreOk;
}

}  // namespace

long TaskSchedulerBlObject::CreateTask(const wchar_t* name, const wchar_t* /*source*/) {
  return CreateNewTask(name, true);
}

long TaskSchedulerBlObject::CreateNewTask(const wchar_t* name, bool saveRecord) {
  TSCHED_LOG(8, L"SCHEDULER", L"Creating task: %s", Text(name));
  if (name == nullptr) {
    return kSchedulerBadArgument;
  }
  if (const std::optional<std::string> problem = TaskNameProblem(name)) {
    TSCHED_LOG(3, L"SCHEDULER", "Task name refused: it %s", problem->c_str());
    return kSchedulerBadArgument;
  }
  SchedulerLockGuard guard(lock);
  long status = ReadyForContainerWork();
  if (status != 0) {
    return status;
  }
  if (taskStore.TaskExists(name)) {
    return kSchedulerTaskExists;
  }
  status = taskStore.CreateTask(name);
  if (status != 0) {
    return status;
  }
  // Only the new record is saved, so that a failure is its own and can be
  // taken back; every other record is as the registry holds it.
  AgtTaskScheduleClass* task = taskStore.CurrentTask();
  const std::wstring id = task->taskName;
  status = saveRecord ? taskStore.SaveTask(*task) : 0;
  VmVariant* properties = nullptr;
  if (status == 0) {
    taskStore.SelectTask(id);
    status = GetTaskProperties(taskStore, id.c_str(), &properties);
  }
  bool appended = false;
  if (status == 0) {
    // An entry left over under this id is refreshed, never doubled.
    if (Handle<PropertyContainer> stale = task_entry::FindTaskEntry(container, id)) {
      container->erase(stale.get());
    }
    Handle<PropertyContainer> tasks = task_entry::TaskListOrAppend(container);
    VmVariantHelper::AutoPtr<VmVariant> data(
        task_entry::TaskEntryData(id, properties).BuildNewVmVariant());
    if (tasks != nullptr && data) {
      appended = Handle<PropertyContainer>(tasks->appendContainer(data.get())) != nullptr;
    }
    if (!appended) {
      TSCHED_LOG(3, L"SCHEDULER", L"Failed to add task [%s] to the container: %s", id,
                 container->getLastError());
      status = kSchedulerAssignFailed;
    }
  }
  BLFree(properties);
  if (status != 0) {
    // Store and container stay in step: the task goes again. A record whose
    // key cannot be deleted leaves the store all the same.
    if (taskStore.DeleteTask(id) != 0) {
      TSCHED_LOG(3, L"SCHEDULER", L"Failed to delete task [%s]", id);
      taskStore.EraseTask(taskStore.FindTask(id));
    }
    return status;
  }
  if (!SaveContainer()) {
    LogSaveFailure(container);
  }
  return 0;
}

long TaskSchedulerBlObject::DeleteTask(const wchar_t* name) {
  TSCHED_LOG(8, L"SCHEDULER", L"Deleting task: %s", Text(name));
  if (name == nullptr || *name == L'\0') {
    return kSchedulerBadArgument;
  }
  SchedulerLockGuard guard(lock);
  long status = ReadyForContainerWork();
  if (status != 0) {
    return status;
  }
  const std::wstring id = StoredName(taskStore, name);
  status = DeleteStoredTask(taskStore, name);
  if (status != 0) {
    return status;
  }
  if (Handle<PropertyContainer> entry = task_entry::FindTaskEntry(container, id)) {
    if (container->erase(entry.get()) && !SaveContainer()) {
      LogSaveFailure(container);
    }
  }
  return 0;
}

long TaskSchedulerBlObject::CheckIfTaskExists(const wchar_t* name, int* exists) {
  TSCHED_LOG(8, L"SCHEDULER", L"CheckIfTaskExists: %s", Text(name));
  if (name == nullptr || exists == nullptr) {
    return kSchedulerBadArgument;
  }
  SchedulerLockGuard guard(lock);
  const long status = LoadStoreIfEmpty();
  if (status != 0) {
    return status;
  }
  *exists = taskStore.TaskExists(name) ? 1 : 0;
  return 0;
}

long TaskSchedulerBlObject::GetTaskNames(VmVariant** out) {
  if (out == nullptr) {
    return kSchedulerBadArgument;
  }
  *out = nullptr;
  SchedulerLockGuard guard(lock);
  const long status = LoadStoreIfEmpty();
  if (status != 0) {
    return status;
  }
  VmvList names(L"TaskNameList");
  for (const AgtTaskScheduleClass& task : taskStore.Tasks()) {
    names.Append(VmvString(L"", task.taskName));
  }
  *out = names.BuildNewVmVariant(GetAlloc());
  return *out != nullptr ? 0 : kSchedulerNameListFailed;
}

long TaskSchedulerBlObject::GetTaskNames(std::vector<std::wstring>& names) {
  VmVariant* list = nullptr;
  const long status = GetTaskNames(&list);
  if (status != 0) {
    TSCHED_LOG(8, L"SCHEDULER", L"Failed to get task names [GetTaskNames]");
  } else {
    const VmvListData* items = VmvView(list).List();
    for (std::uint32_t i = 0; i < items->count; ++i) {
      names.emplace_back(VmvView(&items->items[i]).String());
    }
  }
  BLFree(list);
  return status;
}

long TaskSchedulerBlObject::GetProperties(const wchar_t* name, const wchar_t* selector,
                                          VmVariant** out) {
  if (out == nullptr) {
    return kSchedulerBadArgument;
  }
  *out = nullptr;
  if (name == nullptr || *name == L'\0') {
    return kSchedulerBadArgument;
  }
  TSCHED_LOG(8, L"SCHEDULER", L"GetProperties: %s", name);
  const std::wstring_view which = Text(selector);

  if (which == kTaskPropertiesSelector) {
    SchedulerLockGuard guard(lock);
    long status = LoadStoreIfEmpty();
    if (status == 0) {
      status = taskStore.SelectTask(name);
    }
    if (status == 0) {
      status = GetTaskProperties(taskStore, taskStore.CurrentTask()->taskName.c_str(), out);
    }
    return status;
  }

  if (which == kAssociatedTasksSelector) {
    SchedulerLockGuard guard(lock);
    long status = LoadStoreIfEmpty();
    if (status != 0) {
      return status;
    }
    VmvList ids(L"EXTERNAL_IDS");
    std::map<std::wstring, std::wstring> assignments;  // key -> software id, key order
    status = taskStore.ListAssignments(name, &assignments);
    AgtTaskScheduleClass scratch;
    for (const auto& [key, softwareId] : assignments) {
      if (softwareId.empty()) {
        continue;
      }
      if (!platform::EqualsNoCase(softwareId, kCommonSoftwareId)) {
        // A fresh record each time: an unreachable agent must not lend the
        // previous assignment's type.
        scratch.Reset();
        GetTaskInformationByTaskID(key.c_str(), softwareId.c_str(), scratch);
        const wchar_t* kind = scratch.taskType == L"SCAN"     ? L"SCAN_TASK_ID"
                              : scratch.taskType == L"UPDATE" ? L"UPDATE_TASK_ID"
                                                              : L"COMMON_TASK_ID";
        ids.Append(VmvString(kind, key));
        continue;
      }
      // Common-module assignments are known by the alias the product gave.
      std::wstring alias;
      for (const AgtTaskScheduleClass& task : taskStore.Tasks()) {
        if (task.LookupAlias(key, &alias, nullptr, nullptr)) {
          break;
        }
      }
      ids.Append(VmvString(L"COMMON_TASK_ID", alias));
    }
    *out = ids.BuildNewVmVariant(GetAlloc());
    return status;
  }

  return kSchedulerSelectorUnknown;
}

long TaskSchedulerBlObject::SetProperties(const wchar_t* name, const VmVariant* properties) {
  TSCHED_LOG(8, L"SCHEDULER", L"SetProperties[%s]", Text(name));
  if (name == nullptr || properties == nullptr || properties->type != VMV_LIST ||
      VmvView(properties).Count() == 0) {
    return kSchedulerBadArgument;
  }
  SchedulerLockGuard guard(lock);
  long status = LoadStoreIfEmpty();
  if (status == 0) {
    status = taskStore.SelectTask(name);
  }
  if (status == 0) {
    status = SetTaskProperties(taskStore, name, properties);
  }
  if (status == 0 && taskStore.CommitChangedTasks(nullptr) != 0) {
    status = kSchedulerCommitFailed;
  }
  return status;
}

long TaskSchedulerBlObject::SetProperty(const wchar_t* name,
                                        VmVariantHelper::BOProperty::AProperty* property) {
  if (property == nullptr) {
    return kSchedulerBadArgument;
  }
  const std::wstring key = property->getName();
  VmVariantHelper::AutoPtr<VmVariant> value(property->getValue());
  const BasicUtils::VmvToAny any(value.get());

  std::wstring text;
  if (platform::EqualsNoCase(key, kSoftwareIdProperty) && any.toString(&text) && !text.empty()) {
    SchedulerLockGuard guard(lock);
    softwareId = text;
    return 0;
  }
  if (name == nullptr) {
    return kSchedulerBadArgument;
  }
  SchedulerLockGuard guard(lock);
  const long status = LoadStoreIfEmpty();
  if (status != 0) {
    return status;
  }
  if (any.getType() == VMV_STRING) {
    return SelectAndSetTaskTextProperty(taskStore, name, key.c_str(),
                                        VmvView(value.get()).String());
  }
  std::int32_t number = 0;
  if (!any.toInt(&number)) {
    return kSchedulerBadArgument;
  }
  return SelectAndSetTaskIntProperty(taskStore, name, key.c_str(), number);
}

long TaskSchedulerBlObject::DeleteAllTasks(const std::set<std::wstring>* keep) {
  SchedulerLockGuard guard(lock);
  long status = ReadyForContainerWork();
  if (status != 0) {
    return status;
  }
  std::vector<std::wstring> names;
  for (const AgtTaskScheduleClass& task : taskStore.Tasks()) {
    if (keep == nullptr || keep->count(task.taskName) == 0) {
      names.push_back(task.taskName);
    }
  }
  std::vector<std::wstring> deleted;
  long firstFailure = 0;
  for (const std::wstring& name : names) {
    const long result = DeleteStoredTask(taskStore, name);
    if (result != 0) {
      TSCHED_LOG(3, L"SCHEDULER", L"Failed to delete task [%s]", name);
      if (firstFailure == 0) {
        firstFailure = result;
      }
      continue;
    }
    deleted.push_back(name);
  }
  if (firstFailure == 0 && keep != nullptr && !keep->empty()) {
    // The kept tasks' entries stay; every other entry goes, those without a
    // task too.
    std::vector<Handle<PropertyContainer>> gone;
    Handle<PropertyContainer> tasks = task_entry::TaskList(container);
    Handle<VmVariantHelper::BOProperty::PropertyIterator> it(
        tasks != nullptr ? tasks->createIterator() : nullptr);
    if (it != nullptr) {
      for (it->first(); !it->isDone(); it->next()) {
        Handle<PropertyContainer> entry(it->currentContainer());
        const wchar_t* id =
            entry != nullptr ? entry->getAttribute(container_paths::kIdAttribute) : nullptr;
        if (entry != nullptr && (id == nullptr || keep->count(id) == 0)) {
          gone.push_back(std::move(entry));
        }
      }
    }
    for (const Handle<PropertyContainer>& entry : gone) {
      container->erase(entry.get());
    }
  } else if (firstFailure == 0) {
    // Every task went: the list starts afresh, entries without a task too.
    container->removeContainer(container_paths::kTasksResetPath);
    Handle<PropertyContainer>(container->appendContainer(container_paths::kTasksResetPath));
  } else {
    for (const std::wstring& name : deleted) {
      if (Handle<PropertyContainer> entry = task_entry::FindTaskEntry(container, name)) {
        container->erase(entry.get());
      }
    }
  }
  if (!SaveContainer()) {
    LogSaveFailure(container);
  }
  return firstFailure;
}
