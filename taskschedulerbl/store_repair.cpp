// Bringing the container, the registry and the agent back into step when
// the object starts.
//
// Every task operation writes the registry first, then the agent, then the
// container (an assignment: the agent, then the registry, then the
// container). A process that dies between two of those writes leaves the
// stores out of step, each of them whole. The repair below runs once per
// start, under the object's lock, and settles each kind of difference the
// way that loses nothing that was stored:
//
//   1. A registry task without a container entry gets its entry (a creation
//      cut short before the container was saved).
//   2. A container entry that the object wrote for a task (it carries the
//      task's properties, SCHEDULER_TASK_NAME among them) but that has no
//      registry task becomes a registry task again, from the entry (a
//      deletion or an import cut short after the registry; also a registry
//      that was lost while the container was kept). Its assignment is not
//      replayed: the agent's side of it is settled by 3. Other entries are
//      left as they are.
//   3. A product's agent task that no task claims, but that a container
//      entry mirrors as its assignment, is claimed by that entry's task again
//      (a deletion cut short after the registry, before the agent).
//   4. A product assignment of the registry whose agent task is gone is
//      dropped (an unassignment cut short after the agent).
//   5. The assignment a container entry mirrors follows the registry's: a
//      missing one is mirrored, one the registry no longer holds goes,
//      unless the entry waits for the agent to start (SCHEDULER_ASSIGN_MISSED
//      1), which the agent-start pass replays.
//
// 3 and 4 need the agent's list of tasks; while the agent cannot be reached,
// or in managed mode (the management server owns the assignments), they
// wait for the next start. Common-module assignments (agent tasks named by
// a GUID through an alias) are left to the lookup and enforcement actions.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "hostcontracts/logging.h"
#include "hostcontracts/lpc_client.h"
#include "hostcontracts/vmv_helper.h"
#include "hostcontracts/vmv_view.h"
#include "platform/text_case.h"
#include "taskschedulerbl/agt_task_properties.h"
#include "taskschedulerbl/managed_task_queries.h"
#include "taskschedulerbl/task_container_entry.h"
#include "taskschedulerbl/task_scheduler_bl_object.h"

namespace {

using task_entry::Handle;
using VmVariantHelper::BOProperty::PropertyContainer;
using VmVariantHelper::BOProperty::PropertyIterator;

constexpr const wchar_t* kTag = L"SCHEDULER";
constexpr const wchar_t* kSoftwareId = L"SCHEDULER_SOFTWARE_ID";
constexpr const wchar_t* kExternalId = L"SCHEDULER_ACTION_ASSIGN";
constexpr const wchar_t* kCallerId = L"SCHEDULER_CALLER_ID";
constexpr const wchar_t* kAssignMissed = L"SCHEDULER_ASSIGN_MISSED";

// The container's "Task" entries by id (the first of each id, as
// FindTaskEntry finds it), read in one pass: looking each task up again
// would make the check quadratic in the number of tasks.
std::map<std::wstring, Handle<PropertyContainer>> EntriesById(PropertyContainer* root) {
  std::map<std::wstring, Handle<PropertyContainer>> entries;
  Handle<PropertyContainer> tasks = task_entry::TaskList(root);
  if (tasks == nullptr) return entries;
  Handle<PropertyIterator> it(tasks->createIterator());
  if (it == nullptr) return entries;
  for (it->first(); !it->isDone(); it->next()) {
    Handle<PropertyContainer> entry(it->currentContainer());
    if (entry == nullptr || std::wstring_view(entry->getName()) != container_paths::kTaskName) {
      continue;
    }
    const wchar_t* id = entry->getAttribute(container_paths::kIdAttribute);
    if (id != nullptr) entries.try_emplace(id, std::move(entry));
  }
  return entries;
}

std::wstring Folded(std::wstring text) {
  for (wchar_t& c : text) c = platform::FoldCase(c);
  return text;
}

// External id (case folded) -> id of the entry that mirrors it as its
// assignment.
std::map<std::wstring, std::wstring> MirroredAssignments(
    const std::map<std::wstring, Handle<PropertyContainer>>& entries) {
  std::map<std::wstring, std::wstring> mirrors;
  for (const auto& [id, entry] : entries) {
    const std::wstring external = task_entry::EntryText(entry.get(), kExternalId).value_or(L"");
    if (!external.empty()) mirrors.emplace(Folded(external), id);
  }
  return mirrors;
}

// Whether the entry holds a task's properties, as the object writes them.
bool IsTaskEntry(PropertyContainer* entry) {
  return task_entry::EntryText(entry, L"SCHEDULER_TASK_NAME").has_value();
}

bool IsCommonModule(std::wstring_view softwareId) {
  return platform::EqualsNoCase(softwareId, kCommonSoftwareId);
}

bool IsProductAssignment(const TaskAssignment& assignment) {
  return !assignment.softwareId.empty() && !IsCommonModule(assignment.softwareId);
}

// The agent task names that some task of the store claims.
std::set<std::wstring> ClaimedNames(const AgtTaskStore& store,
                                    const std::vector<AgtTaskScheduleId>& agentTasks) {
  std::set<std::wstring> claimed;
  for (const AgtTaskScheduleId& agentTask : agentTasks) {
    if (!FindAssignedTaskName(store, agentTask.taskId).empty()) claimed.insert(agentTask.taskId);
  }
  return claimed;
}

bool AgentHolds(const std::vector<AgtTaskScheduleId>& agentTasks, const std::wstring& name) {
  for (const AgtTaskScheduleId& agentTask : agentTasks) {
    if (platform::EqualsNoCase(agentTask.taskId, name)) return true;
  }
  return false;
}

}  // namespace

bool TaskSchedulerBlObject::AddMissingEntry(const std::wstring& name) {
  VmVariant* properties = nullptr;
  if (taskStore.SelectTask(name) != 0 ||
      GetTaskProperties(taskStore, name.c_str(), &properties) != 0) {
    BLFree(properties);
    return false;
  }
  Handle<PropertyContainer> tasks = task_entry::TaskListOrAppend(container);
  VmVariantHelper::AutoPtr<VmVariant> data(
      task_entry::TaskEntryData(name, properties).BuildNewVmVariant());
  BLFree(properties);
  return tasks != nullptr && data &&
         Handle<PropertyContainer>(tasks->appendContainer(data.get())) != nullptr;
}

bool TaskSchedulerBlObject::RestoreTaskFromEntry(const std::wstring& name) {
  VmVariantHelper::AutoPtr<VmVariant> data;
  if (Handle<PropertyContainer> entry = task_entry::FindTaskEntry(container, name)) {
    // The agent's side of its assignment is settled on its own (see above).
    for (const wchar_t* key : {kSoftwareId, kExternalId, kCallerId, kAssignMissed}) {
      task_entry::RemoveEntryProperty(entry.get(), key);
    }
    data.reset(entry->getData());
  }
  if (!data || CreateTask(name.c_str(), nullptr) != 0) return false;
  long status = 0;
  if (VmvView(data.get()).Count() != 0) status = SetProperties(name.c_str(), data.get());
  VmVariant* properties = nullptr;
  if (status == 0) status = taskStore.SelectTask(name);
  if (status == 0) status = GetTaskProperties(taskStore, name.c_str(), &properties);
  if (status == 0) UpdateContainerForATask(name.c_str(), properties, data.get());
  BLFree(properties);
  return status == 0;
}

void TaskSchedulerBlObject::RepairStores() {
  if (!Started() || LoadStoreIfEmpty() != 0) return;
  bool containerChanged = false;

  // 1 and 2: the same set of tasks on both sides.
  std::map<std::wstring, std::wstring> mirrors;
  std::vector<std::wstring> missingNames;
  std::vector<std::wstring> restoreIds;
  {
    const std::map<std::wstring, Handle<PropertyContainer>> entries = EntriesById(container);
    // Taken before 2 takes the copies out of the entries it restores.
    mirrors = MirroredAssignments(entries);
    for (const AgtTaskScheduleClass& task : taskStore.Tasks()) {
      if (entries.count(task.taskName) == 0) missingNames.push_back(task.taskName);
    }
    for (const auto& [id, entry] : entries) {
      if (taskStore.FindTask(id) == nullptr && IsTaskEntry(entry.get())) restoreIds.push_back(id);
    }
  }
  for (const std::wstring& name : missingNames) {
    if (AddMissingEntry(name)) {
      TSCHED_LOG(4, kTag, L"Task [%s] was missing from the container; its entry is back", name);
      containerChanged = true;
    } else {
      TSCHED_LOG(3, kTag, L"Task [%s] is missing from the container and cannot be added: %s", name,
                 container->getLastError());
    }
  }
  for (const std::wstring& id : restoreIds) {
    if (RestoreTaskFromEntry(id)) {
      TSCHED_LOG(4, kTag, L"Task [%s] was missing from the registry; it is back from the container",
                 id);
    } else {
      TSCHED_LOG(3, kTag, L"Task [%s] is missing from the registry and cannot be restored", id);
    }
  }

  // 3 and 4: the product assignments as the agent holds them.
  std::vector<AgtTaskScheduleId> agentTasks;
  if (!EpHssLpcManagedMode() && GetAgtTasks(kAnySoftwareFilter, agentTasks) == 0) {
    const std::set<std::wstring> claimed = ClaimedNames(taskStore, agentTasks);
    for (const AgtTaskScheduleId& agentTask : agentTasks) {
      if (claimed.count(agentTask.taskId) != 0 || agentTask.agentText.empty() ||
          IsCommonModule(agentTask.agentText)) {
        continue;
      }
      const auto mirror = mirrors.find(Folded(agentTask.taskId));
      AgtTaskScheduleClass* task =
          mirror != mirrors.end() ? taskStore.FindTask(mirror->second) : nullptr;
      if (task == nullptr) continue;
      task->SetAssignment(agentTask.taskId, agentTask.agentText, L"");
      if (taskStore.SaveTask(*task) == 0) {
        TSCHED_LOG(4, kTag, L"Task [%s] claims its agent task [%s] again", task->taskName,
                   agentTask.taskId);
      }
    }
    for (AgtTaskScheduleClass& task : taskStore.Tasks()) {
      std::vector<std::wstring> gone;
      for (const auto& [key, assignment] : task.assignments) {
        if (IsProductAssignment(assignment) && !AgentHolds(agentTasks, key)) gone.push_back(key);
      }
      if (gone.empty()) continue;
      for (const std::wstring& key : gone) task.RemoveAssignment(key);
      if (taskStore.SaveTask(task) == 0) {
        TSCHED_LOG(4, kTag, L"Task [%s] drops %d assignment(s) whose agent task is gone",
                   task.taskName, static_cast<int>(gone.size()));
      }
    }
  }

  // 5: each entry mirrors an assignment its task holds, or none.
  const std::map<std::wstring, Handle<PropertyContainer>> entries = EntriesById(container);
  for (const AgtTaskScheduleClass& task : taskStore.Tasks()) {
    const auto found = entries.find(task.taskName);
    if (found == entries.end()) continue;
    PropertyContainer* entry = found->second.get();
    const std::wstring mirrored = task_entry::EntryText(entry, kExternalId).value_or(L"");
    if (task_entry::EntryInt(entry, kAssignMissed).value_or(0) == 1) continue;
    const bool held = !mirrored.empty() && task.IsAssigned(mirrored);
    if (held || (mirrored.empty() && task.assignments.empty())) continue;
    if (task.assignments.empty()) {
      for (const wchar_t* key : {kSoftwareId, kExternalId, kCallerId}) {
        task_entry::RemoveEntryProperty(entry, key);
      }
    } else {
      const auto& [key, assignment] = *task.assignments.begin();
      task_entry::SetEntryText(entry, kSoftwareId, assignment.softwareId);
      task_entry::SetEntryText(entry, kExternalId, key);
      task_entry::SetEntryText(entry, kCallerId, assignment.callerId);
    }
    TSCHED_LOG(4, kTag, L"The container's copy of the assignment of task [%s] follows the registry",
               task.taskName);
    containerChanged = true;
  }

  if (containerChanged && !container->save()) {
    TSCHED_LOG(3, kTag, L"Failed to save container!!! [%s]", container->getLastError());
  }
}
