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
#include <utility>
#include <vector>

#include "hostcontracts/logging.h"
#include "hostsharedsource/HssVA/agtschedconvert.h"
#include "platform/hresult.h"
#include "platform/registry.h"
#include "platform/registry_transaction.h"
#include "platform/rpc_uuid.h"
#include "platform/text_case.h"
#include "taskschedulerbl/agt_task_properties_internal.h"
#include "taskschedulerbl/agt_task_store.h"
#include "taskschedulerbl/agttaskscheduleimp.h"

using task_properties_internal::WipeText;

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

// Whether a failed agent call means that the agent went away rather than
// refused: the bridge's last answer says so, or no new bridge can be made.
bool AgentGone(const ScopedBridge& bridge, const std::wstring& softwareId) {
  const HRESULT last = bridge.get()->LastResult();
  if (last == RPC_S_SERVER_UNAVAILABLE || last == RPC_E_DISCONNECTED ||
      last == CO_E_SERVER_EXEC_FAILURE || last == CO_E_SERVER_STOPPING) {
    return true;
  }
  return !ScopedBridge(softwareId).ok();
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
                                        std::wstring_view callerId, Unreached unreached) {
  // The ids are joined into the "AssignedTasks" text with these separators:
  // one inside an id would be read back as records of someone else's.
  const std::pair<const wchar_t*, std::wstring_view> ids[] = {
      {L"external id", externalId}, {L"software id", softwareId}, {L"caller id", callerId}};
  for (const auto& [what, id] : ids) {
    if (const wchar_t separator = RecordSeparatorIn(id); separator != L'\0') {
      TSCHED_LOG(3, kTag,
                 L"The %s [%s] holds '%c', which separates the stored assignments; "
                 L"not assigned",
                 what, std::wstring(id), separator);
      return kStoreBadArgument;
    }
  }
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
    const std::wstring addressed = AddressedSoftwareId(softwareId);
    if (const std::wstring holder = OtherHolder(task, externalId, addressed, callerId);
        !holder.empty()) {
      TSCHED_LOG(3, kTag, L"The id [%s] is not assigned to task [%s]: %s", std::wstring(externalId),
                 task.taskName, holder);
      return kStoreNotAssigned;
    }
    AgtTaskScheduleClass before = task;
    task.taskType = externalType;
    task.changed = true;
    if (externalType == kScanTaskType) {
      task.UpsertSetting(kGeneralSection, L"TaskType", kScanTaskType);
      task.UpsertSetting(kGeneralSection, L"szTaskName", L"New Scan Task");
    } else {
      task.UpsertSetting(kGeneralSection, L"TaskType", externalType);
    }
    result =
        CreateAgentAssignment(addressed, std::wstring(externalId), std::wstring(callerId), task);
    // Only an agent out of reach leaves an assignment waiting, and only when
    // the caller keeps it for the replay; anything else that failed is taken
    // back whole, so that an answer other than 0 means nothing was recorded.
    const bool pending = result == kStoreAgentUnreachable && unreached == Unreached::kKeepPending;
    if (result == kStoreNotAssigned) {
      // Nothing was recorded: the registry is as before, and so is the task.
      WipeText(task.runAsPassword);
      task = before;
    } else if (result != kStoreOk && !pending) {
      if (UndoAssignment(task, before)) {
        if (result != kStoreAgentUnreachable) {
          result = kStoreNotAssigned;
        }
      } else if (unreached == Unreached::kKeepPending) {
        // The registry keeps it: it waits for the agent as one that missed
        // it does, and is written when the agent starts.
        result = kStoreAgentUnreachable;
      } else {
        result = kStoreNotAssigned;
      }
    }
    WipeText(before.runAsPassword);
  }
  return result;
}

std::wstring AgtTaskStore::OtherHolder(const AgtTaskScheduleClass& task,
                                       std::wstring_view externalId, const std::wstring& softwareId,
                                       std::wstring_view callerId) const {
  const bool common = IsCommonModule(softwareId);
  for (const AgtTaskScheduleClass& other : tasks_) {
    const std::wstring where = L"task [" + other.taskName + L"]";
    if (auto it = other.assignments.find(externalId);
        it != other.assignments.end() && !it->second.softwareId.empty()) {
      // The id is the name of an agent task of ours already.
      if (common || IsCommonModule(it->second.softwareId)) {
        return L"it names the agent task of another assignment in " + where;
      }
      if (!platform::EqualsNoCase(AddressedSoftwareId(it->second.softwareId), softwareId)) {
        return L"it is assigned to " + it->second.softwareId + L" in " + where;
      }
      if (&other != &task) {
        return L"it is assigned to another task, " + where;
      }
      continue;
    }
    for (const auto& [name, text] : other.assignmentAliases) {
      if (name.empty() || !platform::EqualsNoCase(text, externalId)) {
        continue;
      }
      const auto held = other.assignments.find(name);
      if (held == other.assignments.end() || held->second.softwareId.empty()) {
        continue;
      }
      if (!common) {
        return L"the common module holds it for " + held->second.callerId + L" in " + where;
      }
      if (!platform::EqualsNoCase(held->second.callerId, callerId)) {
        return L"it is assigned for the caller " + held->second.callerId + L" in " + where;
      }
    }
  }
  return {};
}

int32_t AgtTaskStore::CreateAgentAssignment(const std::wstring& softwareId,
                                            const std::wstring& externalId,
                                            const std::wstring& callerId,
                                            AgtTaskScheduleClass& task) {
  // The registry holds the assignment before its agent task exists: a
  // process that dies between the two leaves a record whose agent task the
  // next start makes, never an agent task that no task claims (which would
  // pass for a managed one). Records and alias value are one registry
  // transaction: both or neither.
  const AssignmentRecords before(task);
  std::wstring name;
  bool recorded = false;
  {
    platform::registry::RegistryTransaction transaction;
    if (!IsCommonModule(softwareId)) {
      // The agent task is named by the external id, spelt as first recorded.
      const auto held = task.assignments.find(externalId);
      name = held != task.assignments.end() ? held->first : externalId;
      task.SetAssignment(name, softwareId, L"");
      recorded = SaveTask(task) == kStoreOk;
    } else if (task.AliasNameForKey(externalId, &name)) {
      // The common module's agent task is named by a GUID, made once per
      // external id and found again through its alias; the alias value ties
      // the GUID back to the external id after a restart. Written again as
      // first recorded, whatever the caller's spelling.
      const auto alias = task.assignmentAliases.find(name);
      const std::wstring text = alias != task.assignmentAliases.end() ? alias->second : externalId;
      recorded =
          UpdateAliasValue(name, text, AliasValueAction::kWrite) && SaveTask(task) == kStoreOk;
    } else {
      name = NewAgentTaskName();
      if (name.empty()) {
        TSCHED_LOG(3, kTag, L"No identifier could be made for an assignment of '%s' task",
                   task.taskName);
        return kStoreNotAssigned;
      }
      task.SetAssignment(name, softwareId, callerId);
      task.SetAlias(name, externalId);
      recorded = UpdateAliasValue(name, externalId, AliasValueAction::kWrite) &&
                 SaveTask(task) == kStoreOk;
    }
    recorded = recorded && transaction.Commit() == ERROR_SUCCESS;
  }
  if (!recorded) {
    TSCHED_LOG(3, kTag, L"Failed to record an assignment of task [%s]", task.taskName);
    task.assignments = before.assignments;
    task.assignmentAliases = before.aliases;
    return kStoreNotAssigned;
  }
  ScopedBridge bridge(softwareId);
  if (!bridge.ok()) {
    agentMayDiffer_ = true;
    return kStoreAgentUnreachable;
  }
  if (SaveTaskToAgent(bridge.get(), name.c_str(), task) == kStoreOk) {
    return kStoreOk;
  }
  agentMayDiffer_ = true;
  return AgentGone(bridge, softwareId) ? kStoreAgentUnreachable : kStoreAgentRefused;
}

bool AgtTaskStore::UndoAssignment(AgtTaskScheduleClass& task, const AgtTaskScheduleClass& before) {
  // Alias values this assignment wrote; those of `before` stay.
  std::vector<std::wstring> made;
  for (const auto& entry : task.assignmentAliases) {
    if (!before.assignmentAliases.contains(entry.first)) {
      made.push_back(entry.first);
    }
  }
  AgtTaskScheduleClass restored = before;
  bool undone = false;
  {
    platform::registry::RegistryTransaction transaction;
    undone = SaveTask(restored) == kStoreOk;
    for (const std::wstring& name : made) {
      undone = undone &&
               (UpdateAliasValue(name, L"", AliasValueAction::kRemove) || !AliasValuePresent(name));
    }
    undone = undone && transaction.Commit() == ERROR_SUCCESS;
  }
  if (!undone) {
    // The registry keeps the assignment, so do the records: the next start
    // writes its agent task, and an unassignment finds it.
    TSCHED_LOG(3, kTag,
               L"An assignment of task [%s] that did not reach the agent could not be taken back "
               L"from the registry",
               task.taskName);
    WipeText(restored.runAsPassword);
    return false;
  }
  WipeText(task.runAsPassword);
  task = std::move(restored);
  return true;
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
    agentMayDiffer_ = true;
    return kStoreAgentUnreachable;
  }
  // Kept to put back when the agent keeps its task, so that the live agent
  // task stays tracked.
  const TaskAssignmentMap assignments = task.assignments;
  const AssignmentAliasMap aliases = task.assignmentAliases;

  task.RemoveAssignment(externalId);
  std::wstring name = externalId;
  // The GUID when an alias stands for the id; only then is there an alias
  // value of this assignment's own to remove.
  std::wstring aliasText;
  const bool ownAlias = IsCommonModule(softwareId) && task.TakeAlias(&name, &aliasText);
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
    agentMayDiffer_ = true;
    task.assignments = assignments;
    task.assignmentAliases = aliases;
    return kStoreAgentRefused;
  }
  // An alias value left behind would tie a GUID that no task holds to the
  // external id; the records stay until it is gone, so a retry removes it.
  if (ownAlias && !UpdateAliasValue(name, L"", AliasValueAction::kRemove) &&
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
  for (AgtTaskScheduleClass& task : tasks_) {
    if (!task.changed) {
      continue;
    }
    if (anyChanged != nullptr) {
      *anyChanged = true;
    }
    const int32_t status = CommitTask(task);
    if (firstFailure == kStoreOk) {
      firstFailure = status;
    }
  }
  return firstFailure;
}

int32_t AgtTaskStore::CommitTask(AgtTaskScheduleClass& task) {
  if (!task.changed) {
    return kStoreOk;
  }
  const int32_t saved = SaveTask(task);
  const int32_t written = WriteAssignments(task);
  // Stays marked until every write went through, so a later commit tries
  // again.
  task.changed = !(saved == kStoreOk && written == kStoreOk);
  return saved != kStoreOk ? saved : written;
}

int32_t AgtTaskStore::WriteAssignments(AgtTaskScheduleClass& task) {
  int32_t firstFailure = kStoreOk;
  // A copy: writing an agent task may touch the record it comes from.
  const TaskAssignmentMap assignments = task.assignments;
  for (const auto& [key, assignment] : assignments) {
    if (assignment.softwareId.empty()) {
      continue;  // not a real assignment
    }
    std::wstring softwareId;
    task.LookupSoftwareId(key, &softwareId);
    const int32_t written = CommitAssignment(AddressedSoftwareId(softwareId), key, task);
    if (firstFailure == kStoreOk) {
      firstFailure = written;
    }
  }
  return firstFailure;
}

int32_t AgtTaskStore::CommitAssignment(const std::wstring& softwareId, const std::wstring& key,
                                       AgtTaskScheduleClass& task) {
  ScopedBridge bridge(softwareId);
  if (!bridge.ok()) {
    agentMayDiffer_ = true;
    return kStoreAgentUnreachable;
  }
  // A common-module key is a GUID with an alias; without one it names no
  // agent task of ours.
  if (IsCommonModule(softwareId) && !task.AliasNameCoversKey(key)) {
    return kStoreOk;
  }
  const int32_t written = SaveTaskToAgent(bridge.get(), key.c_str(), task);
  if (written != kStoreOk) agentMayDiffer_ = true;
  return written;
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
