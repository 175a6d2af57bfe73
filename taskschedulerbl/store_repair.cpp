// Bringing the container and the agent back to the registry when the object
// starts, and on request (`tsched check`).
//
// The registry holds the truth for every task, its schedule and its
// assignments; the container is the framework's view of it and the agent's
// tasks are copies of its assignments. Every operation orders its writes so
// that a process dying between two of them leaves nothing the registry does
// not explain: additions and changes reach the registry first, removals
// leave the agent first. The pass below therefore never guesses which side
// is right; it brings each copy to the registry:
//
//   1. A registry task without a container entry gets its entry (a creation
//      whose container save failed or was cut short).
//   2. A container entry written for a task (it carries SCHEDULER_TASK_NAME)
//      whose task the registry no longer holds goes (a deletion whose
//      container save failed or was cut short). Other entries stay. But a
//      registry without any task key (the hive lost, or an empty one put in
//      its place) is no record of deletions: its tasks are made again from
//      the container, with their product assignments.
//   3. An entry whose values differ from the registry's takes the
//      registry's (a write whose container save failed).
//   4. An assignment whose agent task is gone gets its agent task made
//      again (the agent store was lost or replaced by an older copy, or an
//      unassignment was cut short before the registry: it was never
//      acknowledged). An assignment is never dropped on a guess.
//   5. The assignment an entry mirrors follows the registry's: a missing one
//      is mirrored, one the registry no longer holds goes, unless the entry
//      waits for the agent to start (SCHEDULER_ASSIGN_MISSED 1), which the
//      agent-start pass replays.
//
//   4b. An agent task whose schedule differs from the registry's is written
//      again (a write whose agent commit failed or was cut short).
//
// 4 needs the agent's list of tasks; while the agent cannot be reached, or
// in managed mode (the management server owns the assignments), it waits
// for the next start. An agent task that no task claims is left alone: the
// agent also holds tasks of its own and of other products.

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hostcontracts/basic_utils.h"
#include "hostcontracts/bl_memory.h"
#include "hostcontracts/logging.h"
#include "hostcontracts/lpc_client.h"
#include "hostcontracts/vmv_helper.h"
#include "hostcontracts/vmv_view.h"
#include "hostsharedsource/HssVA/agtschedconvert.h"
#include "platform/registry.h"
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

// Whether the entry holds a task's properties, as the object writes them.
bool IsTaskEntry(PropertyContainer* entry) {
  return task_entry::EntryText(entry, L"SCHEDULER_TASK_NAME").has_value();
}

// Agent task names compare without regard to case, as the agent does.
std::wstring Folded(std::wstring text) {
  for (wchar_t& c : text) c = platform::FoldCase(c);
  return text;
}

// Keys an entry takes from the caller of an assignment rather than from the
// registry's record (the assignment's type among them), so they are not
// compared; their mirror is settled by 5.
bool IsCallersKey(std::wstring_view key) {
  return key == L"SCHEDULER_TASK_TYPE" || key == kSoftwareId || key == kExternalId ||
         key == kCallerId;
}

// The keys of `properties` (the registry's view of a task) whose value the
// entry does not hold.
std::vector<std::wstring> DifferingKeys(PropertyContainer* entry, const VmVariant* properties) {
  std::vector<std::wstring> keys;
  VmVariantHelper::AutoPtr<VmVariant> data(entry->getData());
  const auto held = task_entry::PropertyTexts(data.get());
  for (const auto& [key, text] : task_entry::PropertyTexts(properties)) {
    if (IsCallersKey(key)) continue;
    const auto found = held.find(key);
    const std::optional<std::wstring> have =
        found != held.end() ? found->second : std::optional<std::wstring>();
    if (have != text) keys.push_back(key);
  }
  return keys;
}

std::wstring Quoted(std::wstring_view text) { return L"[" + std::wstring(text) + L"]"; }

// Whether the agent's copy of a task runs on another schedule than the
// registry's record says (a write whose agent commit was lost). Only what
// the agent gives back is compared, and a start date or time the record
// leaves to "today" is not.
bool AgentScheduleDiffers(const AgtTaskScheduleClass& ours, const AgtTaskScheduleClass& agent) {
  if (ours.start.hasDate &&
      (ours.start.day != agent.start.day || ours.start.month != agent.start.month)) {
    return true;
  }
  if (ours.start.hasTime &&
      (ours.start.hour != agent.start.hour || ours.start.minute != agent.start.minute)) {
    return true;
  }
  return ours.start.isGmt != agent.start.isGmt || ours.enabled != agent.enabled ||
         ours.scheduleType != agent.scheduleType || ours.repeatable != agent.repeatable ||
         ours.repeatOption != agent.repeatOption || ours.repeatInterval != agent.repeatInterval ||
         ours.untilOption != agent.untilOption || ours.untilHour != agent.untilHour ||
         ours.untilMinute != agent.untilMinute || ours.untilDuration != agent.untilDuration ||
         ours.randomizationEnabled != agent.randomizationEnabled ||
         ours.randomizationWndMins != agent.randomizationWndMins ||
         ours.onceADayEnabled != agent.onceADayEnabled ||
         ours.dailyRepeatDays != agent.dailyRepeatDays ||
         ours.weeklyRepeatWeeks != agent.weeklyRepeatWeeks ||
         ours.weeklyMaskDaysOfWeek != agent.weeklyMaskDaysOfWeek ||
         ours.monthlyOption != agent.monthlyOption ||
         ours.monthlyDayNumOfMonth != agent.monthlyDayNumOfMonth ||
         ours.monthlyWeekNumOfMonth != agent.monthlyWeekNumOfMonth ||
         ours.monthlyDayOfWeek != agent.monthlyDayOfWeek ||
         ours.monthlyMaskMonthsOfYear != agent.monthlyMaskMonthsOfYear ||
         ours.idleMinutes != agent.idleMinutes || ours.endDateEnabled != agent.endDateEnabled ||
         ours.runIfMissed != agent.runIfMissed;
}

}  // namespace

bool TaskSchedulerBlObject::TaskRootMissing() {
  HKEY root = nullptr;
  const LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAgtTasksRegistryKey, 0, KEY_READ, &root);
  if (opened == ERROR_SUCCESS) RegCloseKey(root);
  return opened == ERROR_FILE_NOT_FOUND;
}

bool TaskSchedulerBlObject::RestoreTaskFromEntry(const std::wstring& name) {
  VmVariantHelper::AutoPtr<VmVariant> data;
  std::wstring externalId;
  std::wstring assignedTo;
  if (Handle<PropertyContainer> entry = task_entry::FindTaskEntry(container, name)) {
    externalId = task_entry::EntryText(entry.get(), kExternalId).value_or(L"");
    assignedTo = task_entry::EntryText(entry.get(), kSoftwareId).value_or(L"");
    // The assignment is taken back below from the mirror, not written as
    // properties.
    for (const wchar_t* key : {kSoftwareId, kExternalId, kCallerId, kAssignMissed}) {
      task_entry::RemoveEntryProperty(entry.get(), key);
    }
    data.reset(entry->getData());
  }
  if (!data || CreateTask(name.c_str(), nullptr) != 0) return false;
  long status = 0;
  if (VmvView(data.get()).Count() != 0) status = SetProperties(name.c_str(), data.get());
  // A product's assignment is claimed again: its agent task is named by the
  // external id (made again by 4 when missing). A common-module one is not:
  // its GUID's alias went with the registry.
  AgtTaskScheduleClass* task = status == 0 ? taskStore.FindTask(name) : nullptr;
  // An id holding a record separator would be stored as other records.
  if (task != nullptr && !externalId.empty() && !assignedTo.empty() &&
      !platform::EqualsNoCase(assignedTo, kCommonSoftwareId) &&
      RecordSeparatorIn(externalId) == L'\0' && RecordSeparatorIn(assignedTo) == L'\0') {
    task->SetAssignment(externalId, assignedTo, L"");
    status = taskStore.SaveTask(*task);
  }
  VmVariant* properties = nullptr;
  if (status == 0) status = taskStore.SelectTask(name);
  if (status == 0) status = GetTaskProperties(taskStore, name.c_str(), &properties);
  if (status == 0) UpdateContainerForATask(name.c_str(), properties, data.get());
  BLFree(properties);
  return status == 0;
}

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

bool TaskSchedulerBlObject::ReconcileStores(bool repair, std::vector<std::wstring>* findings) {
  if (!Started() || LoadStoreIfEmpty() != 0) return false;
  bool containerChanged = false;
  // Whether every copy was compared and now holds the registry's state.
  bool inStep = true;
  // Each disagreement is logged (and reported to `findings`) with what
  // is done about it, or what would be done when only checking.
  const auto note = [&](int severity, const std::wstring& text) {
    if (findings != nullptr) findings->push_back(text);
    if (repair) TSCHED_LOG(severity, kTag, L"%s", text);
    if (!repair) inStep = false;
  };
  // A repair that could not be made.
  const auto failed = [&] { inStep = false; };

  // 2': a registry that holds no task key at all was lost (or replaced by
  // an empty one): the container is then the only copy of the tasks, and
  // they are made again from it rather than removed.
  if (TaskRootMissing()) {
    std::vector<std::wstring> restore;
    for (const auto& [id, entry] : EntriesById(container)) {
      if (IsTaskEntry(entry.get())) restore.push_back(id);
    }
    for (const std::wstring& id : restore) {
      note(4, L"Task " + Quoted(id) +
                  L" is in the container but the registry holds no tasks at all: the task is "
                  L"made again from its entry");
      if (repair && !RestoreTaskFromEntry(id)) {
        TSCHED_LOG(3, kTag, L"Task [%s] cannot be made again from its entry", id);
        failed();
      }
    }
  }

  // 1, 2 and 3: the container holds the registry's tasks with their values.
  {
    const std::map<std::wstring, Handle<PropertyContainer>> entries = EntriesById(container);
    for (const auto& [id, entry] : entries) {
      if (taskStore.FindTask(id) != nullptr || !IsTaskEntry(entry.get())) continue;
      note(4, L"Task " + Quoted(id) +
                  L" is in the container but not in the registry: its entry is removed");
      if (!repair) continue;
      if (container->erase(entry.get())) {
        containerChanged = true;
      } else {
        failed();
      }
    }
    for (const AgtTaskScheduleClass& task : taskStore.Tasks()) {
      const auto found = entries.find(task.taskName);
      if (found == entries.end()) {
        note(4, L"Task " + Quoted(task.taskName) +
                    L" is in the registry but not in the container: its entry is added");
        if (!repair) continue;
        if (AddMissingEntry(task.taskName)) {
          containerChanged = true;
        } else {
          TSCHED_LOG(3, kTag, L"Task [%s] cannot be added to the container: %s", task.taskName,
                     container->getLastError());
          failed();
        }
        continue;
      }
      VmVariant* properties = nullptr;
      if (taskStore.SelectTask(task.taskName) != 0 ||
          GetTaskProperties(taskStore, task.taskName.c_str(), &properties) != 0) {
        BLFree(properties);
        TSCHED_LOG(3, kTag, L"Failed to get properties for %s", task.taskName);
        failed();
        continue;
      }
      const std::vector<std::wstring> keys = DifferingKeys(found->second.get(), properties);
      if (!keys.empty()) {
        std::wstring list;
        for (const std::wstring& key : keys) list += (list.empty() ? L"" : L", ") + key;
        note(4, L"Task " + Quoted(task.taskName) + L" differs from the registry in " + list +
                    L": the container takes the registry's values");
        if (repair) {
          const VmvView view(properties);
          for (std::size_t i = 0; i < view.Count(); ++i) {
            const std::wstring_view key = task_entry::BareName(view.At(i).Name());
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) continue;
            task_entry::SetEntryProperty(found->second.get(), key.data(), view.At(i).Node());
          }
          containerChanged = true;
        }
      }
      BLFree(properties);
    }
  }

  // 4: every assignment has its agent task.
  std::vector<AgtTaskScheduleId> agentTasks;
  const bool managed = EpHssLpcManagedMode();
  const bool agentListed = !managed && GetAgtTasks(kAnySoftwareFilter, agentTasks) == 0;
  if (!managed && !agentListed) {
    // A check cannot say the agent agrees when it could not look.
    if (findings != nullptr) {
      findings->push_back(
          L"The agent cannot be reached: its tasks were not compared (the next start does)");
    }
    inStep = false;
  }
  if (agentListed) {
    std::set<std::wstring> agentNames;
    for (const AgtTaskScheduleId& agentTask : agentTasks)
      agentNames.insert(Folded(agentTask.taskId));
    for (AgtTaskScheduleClass& task : taskStore.Tasks()) {
      // A copy: writing an agent task may touch the record it comes from.
      const TaskAssignmentMap assignments = task.assignments;
      for (const auto& [key, assignment] : assignments) {
        if (assignment.softwareId.empty()) continue;
        std::wstring softwareIdOfKey;
        task.LookupSoftwareId(key, &softwareIdOfKey);
        const bool common =
            platform::EqualsNoCase(softwareIdOfKey, kCommonSoftwareId) || softwareIdOfKey.empty();
        // A common-module key without an alias names no agent task of ours.
        if (common && !task.AliasNameCoversKey(key)) continue;
        if (agentNames.count(Folded(key)) != 0) {
          AgtTaskScheduleClass held;
          if (GetTaskInformationByTaskID(key.c_str(), AddressedSoftwareId(softwareIdOfKey).c_str(),
                                         held) != 0) {
            failed();  // not compared
            continue;
          }
          if (held.taskId.empty() || !AgentScheduleDiffers(task, held)) continue;
          note(4, L"Task " + Quoted(task.taskName) +
                      L" runs on another schedule in its agent task " + Quoted(key) +
                      L" than in the registry: the agent task is written again");
        } else {
          note(4, L"Task " + Quoted(task.taskName) + L" is assigned as " + Quoted(key) +
                      L" but the agent has no such task: it is made again");
        }
        if (!repair) continue;
        const int32_t made =
            taskStore.CommitAssignment(AddressedSoftwareId(softwareIdOfKey), key, task);
        if (made != kStoreOk) {
          TSCHED_LOG(3, kTag, L"The agent task [%s] of task [%s] cannot be written: %d", key,
                     task.taskName, static_cast<int>(made));
          failed();
        }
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
    note(4, L"The container's copy of the assignment of task " + Quoted(task.taskName) +
                L" differs from the registry's: it follows the registry");
    if (!repair) continue;
    if (task.assignments.empty()) {
      for (const wchar_t* key : {kSoftwareId, kExternalId, kCallerId}) {
        task_entry::RemoveEntryProperty(entry, key);
      }
    } else {
      const auto& [key, assignment] = *task.assignments.begin();
      // A common-module key is a GUID standing for the external id its
      // alias holds; the entry names the external id.
      std::wstring externalId = key;
      task.LookupAlias(key, &externalId, nullptr, nullptr);
      task_entry::SetEntryText(entry, kSoftwareId, assignment.softwareId);
      task_entry::SetEntryText(entry, kExternalId, externalId);
      task_entry::SetEntryText(entry, kCallerId, assignment.callerId);
    }
    containerChanged = true;
  }

  if (containerChanged && !SaveContainer()) {
    TSCHED_LOG(3, kTag, L"Failed to save container!!! [%s]", container->getLastError());
    failed();
  }
  return inStep;
}
