// The task store's agent operations: assigning its common tasks to the
// agent scheduler on behalf of products, taking them out again, committing
// changed tasks, finding the task behind an external id and deleting a task.
//
// An assignment lives in three places that these operations keep in step:
// the task's records (assignments and, for the common module, aliases), the
// registry (the task key's "AssignedTasks" and the alias values in the root)
// and the agent (a task named by the external id, or by a GUID for the
// common module).
#include <string>
#include <string_view>
#include <vector>

#include "hostcontracts/logging.h"
#include "hostsharedsource/HssVA/agtschedconvert.h"
#include "platform/hresult.h"
#include "platform/registry.h"
#include "platform/registry_transaction.h"
#include "platform/rpc_uuid.h"
#include "platform/text_case.h"
#include "taskschedulerbl/agt_task_store.h"
#include "taskschedulerbl/agttaskscheduleimp.h"

namespace {

constexpr const wchar_t* kTag = L"SCHEDULER";
constexpr const wchar_t* kScanTaskType = L"SCAN";
constexpr const wchar_t* kGeneralSection = L"General";
// The agent's answer for a task it does not have.
constexpr HRESULT kAgentTaskMissing = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

bool IsCommonModule(std::wstring_view softwareId) {
  return platform::EqualsNoCase(softwareId, kCommonSoftwareId);
}

// One bridge for one operation, released when the operation ends.
class ScopedBridge {
 public:
  explicit ScopedBridge(const std::wstring& softwareId)
      : bridge_(new AgtSchedulerImp(softwareId.c_str())), ok_(bridge_->Initialize()) {}
  ~ScopedBridge() { bridge_->Release(); }
  ScopedBridge(const ScopedBridge&) = delete;
  ScopedBridge& operator=(const ScopedBridge&) = delete;

  bool ok() const { return ok_; }
  AgtSchedulerImp* get() const { return bridge_; }

 private:
  AgtSchedulerImp* bridge_;
  bool ok_;
};

// A new "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (lower case) naming a common
// module's agent task; empty when no UUID could be made.
std::wstring NewAgentTaskName() {
  UUID uuid{};
  if (UuidCreate(&uuid) != RPC_S_OK) {
    return {};
  }
  RPC_WSTR text = nullptr;
  if (UuidToStringW(&uuid, &text) != RPC_S_OK || text == nullptr || text[0] == L'\0') {
    RpcStringFreeW(&text);
    return {};
  }
  std::wstring name = L"{" + std::wstring(text) + L"}";
  RpcStringFreeW(&text);
  return name;
}

// The software id `task` holds `externalId` under, when it holds it as a
// real assignment (one with a software id); empty otherwise.
std::wstring HeldSoftwareId(const AgtTaskScheduleClass& task, std::wstring_view externalId) {
  std::wstring softwareId;
  if (externalId.empty() || !task.LookupSoftwareId(externalId, &softwareId)) {
    return {};
  }
  return softwareId;
}

// Whether the store's root still holds the alias value `name`; a root that
// cannot be read counts as holding it.
bool AliasValuePresent(const std::wstring& name) {
  HKEY root = nullptr;
  const LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAgtTasksRegistryKey, 0, KEY_READ, &root);
  if (opened == ERROR_FILE_NOT_FOUND) {
    return false;
  }
  if (opened != ERROR_SUCCESS) {
    return true;
  }
  const LONG queried = RegQueryValueExW(root, name.c_str(), nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(root);
  return queried != ERROR_FILE_NOT_FOUND;
}

// A task's assignment records as they were before a change, to put back
// when the change cannot be made whole.
struct AssignmentRecords {
  explicit AssignmentRecords(const AgtTaskScheduleClass& task)
      : assignments(task.assignments), aliases(task.assignmentAliases) {}
  TaskAssignmentMap assignments;
  AssignmentAliasMap aliases;
};

// Puts `before` back into `task`; alias values removed on the way are
// written back (best effort: the records are what a retry works from).
void RestoreAssignments(AgtTaskStore& store, AgtTaskScheduleClass& task,
                        const AssignmentRecords& before) {
  task.assignments = before.assignments;
  task.assignmentAliases = before.aliases;
  for (const auto& [name, text] : before.aliases) {
    store.UpdateAliasValue(name, text, AliasValueAction::kWrite);
  }
}

}  // namespace

std::wstring AddressedSoftwareId(std::wstring_view softwareId) {
  if (softwareId.empty()) {
    return kCommonSoftwareId;
  }
  if (softwareId.starts_with(kThreatPreventionPrefix)) {
    return kThreatPreventionSoftwareId;
  }
  return std::wstring(softwareId);
}

int32_t AgtTaskStore::AssignTaskToAgent(std::wstring_view taskName, std::wstring_view externalId,
                                        std::wstring_view externalType, std::wstring& softwareId,
                                        std::wstring_view callerId) {
  int32_t result = kStoreNotAssigned;
  for (AgtTaskScheduleClass& task : tasks_) {
    if (!platform::EqualsNoCase(task.taskName, taskName)) {
      continue;
    }
    std::wstring recorded;
    if (task.LookupSoftwareId(externalId, &recorded)) {
      if (softwareId.empty()) {
        softwareId = kCommonSoftwareId;
      }
      // Compared as addressed: the record holds the addressed id, and a
      // product repeating its own assignment must not be refused.
      if (!platform::EqualsNoCase(recorded, AddressedSoftwareId(softwareId))) {
        TSCHED_LOG(8, kTag, L"ERROR: Task already exists with different softwareID");
        return result;
      }
    }
    task.taskType = externalType;
    task.changed = true;
    if (externalType == kScanTaskType) {
      task.UpsertSetting(kGeneralSection, L"TaskType", kScanTaskType);
      task.UpsertSetting(kGeneralSection, L"szTaskName", L"New Scan Task");
    } else {
      task.UpsertSetting(kGeneralSection, L"TaskType", externalType);
    }
    result = CreateAgentAssignment(AddressedSoftwareId(softwareId), std::wstring(externalId),
                                   std::wstring(callerId), task);
    // An assignment the registry does not hold would be lost with the next
    // restart while its agent task lives on: refused, so the caller neither
    // records it nor marks it for replay. The task stays marked changed and
    // the same assignment again (or a commit) saves it.
    if (SaveTask(task) != kStoreOk) {
      TSCHED_LOG(3, kTag, L"Failed to save the assignments of task [%s]", task.taskName);
      result = kStoreNotAssigned;
    }
  }
  return result;
}

int32_t AgtTaskStore::CreateAgentAssignment(const std::wstring& softwareId,
                                            const std::wstring& externalId,
                                            const std::wstring& callerId,
                                            AgtTaskScheduleClass& task) {
  ScopedBridge bridge(softwareId);
  if (!bridge.ok()) {
    return kStoreAgentUnreachable;
  }
  if (!IsCommonModule(softwareId)) {
    // The registry holds the assignment before the agent task exists: a
    // process that dies between the two leaves an assignment without its
    // agent task, which the next start drops, never an agent task that no
    // task claims (which would pass for a managed one).
    const AssignmentRecords before(task);
    task.SetAssignment(externalId, softwareId, L"");
    if (SaveTask(task) != kStoreOk) {
      task.assignments = before.assignments;
      return kStoreNotAssigned;
    }
    return SaveTaskToAgent(bridge.get(), externalId.c_str(), task);
  }
  // The common module's agent task is named by a GUID, made once per
  // external id and found again through its alias. The alias value in the
  // registry ties the GUID back to the external id after a restart: no
  // agent task is written without it.
  std::wstring name;
  if (task.AliasNameForKey(externalId, &name)) {
    // Written again as first recorded, whatever the caller's spelling.
    const auto alias = task.assignmentAliases.find(name);
    const std::wstring text = alias != task.assignmentAliases.end() ? alias->second : externalId;
    if (!UpdateAliasValue(name, text, AliasValueAction::kWrite)) {
      return kStoreNotAssigned;
    }
    return SaveTaskToAgent(bridge.get(), name.c_str(), task);
  }
  name = NewAgentTaskName();
  if (name.empty()) {
    TSCHED_LOG(3, kTag, L"No identifier could be made for an assignment of '%s' task",
               task.taskName);
    return kStoreAgentRefused;
  }
  // The alias value and the task's record of the assignment are one
  // registry transaction, stored before the agent task exists: a process
  // that dies or a write that fails leaves either both (and the next start
  // makes the agent task) or neither, never a GUID that nothing maps.
  const AssignmentRecords before(task);
  task.SetAssignment(name, softwareId, callerId);
  task.SetAlias(name, externalId);
  {
    platform::registry::RegistryTransaction transaction;
    const bool recorded = UpdateAliasValue(name, externalId, AliasValueAction::kWrite) &&
                          SaveTask(task) == kStoreOk && transaction.Commit() == ERROR_SUCCESS;
    if (!recorded) {
      TSCHED_LOG(3, kTag, L"Failed to record an assignment of task [%s]", task.taskName);
      task.assignments = before.assignments;
      task.assignmentAliases = before.aliases;
      return kStoreNotAssigned;
    }
  }
  return SaveTaskToAgent(bridge.get(), name.c_str(), task);
}

int32_t AgtTaskStore::UnassignTaskFromAgent(std::wstring_view taskName,
                                            std::wstring_view externalId) {
  int32_t result = kStoreNotAssigned;
  for (AgtTaskScheduleClass& task : tasks_) {
    if (!platform::EqualsNoCase(task.taskName, taskName)) {
      continue;
    }
    // Only an id the task holds is removed: the agent would otherwise
    // delete whatever task bears that name, whoever assigned it.
    const std::wstring held = HeldSoftwareId(task, externalId);
    if (held.empty()) {
      continue;
    }
    // Addressed as it was written by the commit.
    const std::wstring addressed = AddressedSoftwareId(held);
    const AssignmentRecords before(task);
    // The alias value and the task's record go in one registry transaction:
    // a save that fails leaves both, never an assignment whose GUID nothing
    // maps back to its external id.
    platform::registry::RegistryTransaction transaction;
    result = RemoveAgentAssignment(addressed, std::wstring(externalId), task);
    if (result == kStoreOk &&
        (SaveTask(task) != kStoreOk || transaction.Commit() != ERROR_SUCCESS)) {
      // The registry still holds the assignment: so do the records, and a
      // second unassign finds it (the agent's task is gone already, which
      // counts as removed; the next start would make it again).
      TSCHED_LOG(3, kTag, L"Failed to save the assignments of task [%s]", task.taskName);
      if (transaction.status() == ERROR_SUCCESS) {
        task.assignments = before.assignments;
        task.assignmentAliases = before.aliases;
      } else {
        RestoreAssignments(*this, task, before);
      }
      result = kStoreRegistryFailed;
    }
  }
  return result;
}

int32_t AgtTaskStore::RemoveAgentAssignment(const std::wstring& softwareId,
                                            const std::wstring& externalId,
                                            AgtTaskScheduleClass& task) {
  if (externalId.empty()) {
    return kStoreBadArgument;
  }
  ScopedBridge bridge(softwareId);
  if (!bridge.ok()) {
    return kStoreAgentUnreachable;
  }
  // Kept to put back when the agent keeps its task, so that the live agent
  // task stays tracked.
  const TaskAssignmentMap assignments = task.assignments;
  const AssignmentAliasMap aliases = task.assignmentAliases;

  task.RemoveAssignment(externalId);
  std::wstring name = externalId;
  const bool common = IsCommonModule(softwareId);
  if (common) {
    std::wstring aliasText;
    task.TakeAlias(&name, &aliasText);  // the GUID when an alias stands for the id
  }
  // A task the agent no longer has is as good as removed. One that belongs
  // to another product now will never be ours to remove: our records go and
  // the agent task is left to its owner, or no retry could ever finish.
  bool removed = bridge.get()->RemoveTask(name.c_str());
  if (!removed && bridge.get()->LastResult() == kAgentTaskMissing) {
    removed = true;
  } else if (!removed && bridge.get()->LastResult() == E_ACCESSDENIED) {
    TSCHED_LOG(4, L"SCHEDULER",
               L"The agent task [%s] of task [%s] belongs to another owner now; it is left in "
               L"the agent and the assignment goes",
               name, task.taskName);
    removed = true;
  }
  if (!removed) {
    task.assignments = assignments;
    task.assignmentAliases = aliases;
    return kStoreAgentRefused;
  }
  // An alias value left behind would tie a GUID that no task holds to the
  // external id; the records stay until it is gone, so a retry removes it.
  if (common && !UpdateAliasValue(name, L"", AliasValueAction::kRemove) &&
      AliasValuePresent(name)) {
    task.assignments = assignments;
    task.assignmentAliases = aliases;
    return kStoreRegistryFailed;
  }
  return kStoreOk;
}

int32_t AgtTaskStore::CommitChangedTasks(bool* anyChanged) {
  if (anyChanged != nullptr) {
    *anyChanged = false;
  }
  int32_t firstFailure = kStoreOk;
  const auto note = [&firstFailure](int32_t status) {
    if (firstFailure == kStoreOk) {
      firstFailure = status;
    }
    return status == kStoreOk;
  };
  for (AgtTaskScheduleClass& task : tasks_) {
    if (!task.changed) {
      continue;
    }
    if (anyChanged != nullptr) {
      *anyChanged = true;
    }
    bool written = note(SaveTask(task));
    for (const auto& [key, assignment] : task.assignments) {
      if (assignment.softwareId.empty()) {
        continue;  // not a real assignment
      }
      std::wstring softwareId;
      task.LookupSoftwareId(key, &softwareId);
      written = note(CommitAssignment(AddressedSoftwareId(softwareId), key, task)) && written;
    }
    // Stays marked until every write went through, so a later commit
    // tries again.
    task.changed = !written;
  }
  return firstFailure;
}

int32_t AgtTaskStore::CommitAssignment(const std::wstring& softwareId, const std::wstring& key,
                                       AgtTaskScheduleClass& task) {
  ScopedBridge bridge(softwareId);
  if (!bridge.ok()) {
    return kStoreAgentUnreachable;
  }
  // A common-module key is a GUID with an alias; without one it names no
  // agent task of ours.
  if (IsCommonModule(softwareId) && !task.AliasNameCoversKey(key)) {
    return kStoreOk;
  }
  return SaveTaskToAgent(bridge.get(), key.c_str(), task);
}

int32_t AgtTaskStore::FindTaskForExternalId(std::wstring_view externalId,
                                            std::wstring* taskName) const {
  taskName->clear();
  if (externalId.empty()) {
    return kStoreOk;
  }
  for (const AgtTaskScheduleClass& task : tasks_) {
    if (task.IsAssigned(externalId) || task.AliasNameCoversKey(externalId)) {
      *taskName = task.taskName;  // the last one wins
    }
  }
  return kStoreOk;
}

int32_t AgtTaskStore::ListAssignmentKeys(std::vector<std::wstring>* keys) const {
  keys->clear();
  for (const AgtTaskScheduleClass& task : tasks_) {
    for (const auto& entry : task.assignments) {
      keys->push_back(entry.first);
    }
  }
  return kStoreOk;
}

int32_t AgtTaskStore::DeleteTask(std::wstring_view taskName) {
  AgtTaskScheduleClass* task = FindTask(taskName);
  if (task == nullptr) {
    return kStoreTaskMissing;
  }
  const int32_t deleted = DeleteTaskKey(task->taskId);
  if (deleted != kStoreOk) {
    return deleted;
  }
  std::vector<std::wstring> keys;
  for (const auto& [key, assignment] : task->assignments) {
    if (!assignment.softwareId.empty()) {
      keys.push_back(key);
    }
  }
  for (const std::wstring& key : keys) {
    std::wstring softwareId;
    task->LookupSoftwareId(key, &softwareId);
    const std::wstring addressed = AddressedSoftwareId(softwareId);
    // The task goes whatever the agent answers; its alias values go with it.
    if (RemoveAgentAssignment(addressed, key, *task) != kStoreOk && IsCommonModule(addressed)) {
      UpdateAliasValue(key, L"", AliasValueAction::kRemove);
    }
  }
  EraseTask(task);
  return kStoreOk;
}
