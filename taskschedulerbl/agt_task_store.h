// The common tasks that products assign through this system, kept in the
// registry of the local machine so that they survive restarts:
//
//   SOFTWARE\Velmora\Virerado\Tasks              the store's root
//     <taskId>\                                  one key per task: the registry
//                                                form of its schedule,
//                                                "szTaskName" and "AssignedTasks"
//     <alias name> = <alias text> (REG_SZ)       alias values in the root
//
// AgtTaskStore is the in-memory list of these tasks with a current task.
// Tasks are found by taskName, compared whole and ignoring letter case,
// walking the list from the front; the first match wins.
//
// Statuses (32-bit, 0 success): 42 a task of that name exists; 43 no task of
// that name (or no such task key); 38 a run-as text too long for the
// registry form; 255 the registry could not be read or written.
//
// Not thread-safe: callers hold the business object's lock for every call.
// The store owns its tasks; pointers to them (CurrentTask(), FindTask())
// stay valid until the task is erased or the store is loaded again.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "taskschedulerbl/agttaskschedulebl.h"

// Statuses of the store.
inline constexpr int32_t kStoreOk = 0;
inline constexpr int32_t kStoreTextRejected = 38;
inline constexpr int32_t kStoreTaskExists = 42;
inline constexpr int32_t kStoreTaskMissing = 43;
inline constexpr int32_t kStoreRegistryFailed = 255;
// Statuses of the agent operations (agt_task_operations.cpp).
inline constexpr int32_t kStoreBadArgument = 1;
inline constexpr int32_t kStoreNotAssigned = 44;    // no such task, or the assignment is refused
inline constexpr int32_t kStoreAgentRefused = 255;  // the agent refused a write or delete
inline constexpr int32_t kStoreAgentUnreachable = 256;  // no usable bridge to the agent

// Longest task name that the registry form keeps whole.
inline constexpr size_t kStoreTaskNameMaxLength = 255;

// Registry value of a task's assignments in text form.
inline constexpr const wchar_t* kAssignedTasksValue = L"AssignedTasks";
// Software id of the common module, whose assignments have aliases.
inline constexpr const wchar_t* kCommonSoftwareId = L"HOST_CO_2200";
// Software id of the threat-prevention module; every id beginning with
// kThreatPreventionPrefix is addressed as it.
inline constexpr const wchar_t* kThreatPreventionSoftwareId = L"HOST_TP_2200";
inline constexpr const wchar_t* kThreatPreventionPrefix = L"HOST_TP";

// The software id the agent is addressed with: an id beginning with
// "HOST_TP" (case-sensitive) becomes "HOST_TP_2200", an empty one
// "HOST_CO_2200", any other stays as it is.
std::wstring AddressedSoftwareId(std::wstring_view softwareId);

enum class AliasValueAction { kWrite, kRemove };

class AgtTaskStore {
 public:
  AgtTaskStore() = default;
  AgtTaskStore(const AgtTaskStore&) = delete;
  AgtTaskStore& operator=(const AgtTaskStore&) = delete;

  // Replaces the list by the tasks of the registry, in subkey order; the
  // current task is cleared. A missing root gives an empty store and 0. A
  // task key that vanished meanwhile is skipped. A root or task key that
  // exists but cannot be read gives 255: the tasks loaded before it stay in
  // the list, nothing later is loaded (so nothing half-read is ever saved
  // back over good data).
  int32_t LoadAll();

  // Reads the task key `taskId` into `task` (reset first): its registry form,
  // display name, "AssignedTasks" and, for common-module assignments, their
  // alias values in the root. 0; 43 when the key does not exist; 255 when it
  // cannot be read (then `task` is reset).
  int32_t LoadTask(const std::wstring& taskId, AgtTaskScheduleClass& task);

  // Writes `task` as its task key: the registry form with its display name,
  // then "AssignedTasks". On success the task's protectedPassword holds the
  // stored protected text when it has a password. 0; 38 when a run-as text
  // is longer than kRunAsTextMaxLength (nothing is written); 255 when the
  // task has no usable id or a write failed (the registry form is left as it
  // was; "AssignedTasks" is written only after the form).
  int32_t SaveTask(AgtTaskScheduleClass& task);

  // Saves every task in list order, also after a failure; the first
  // non-zero status, else 0.
  int32_t SaveAll();

  bool TaskExists(std::wstring_view taskName) const;

  // Appends a new task (fresh GUID id, type "SCAN", custom daily schedule
  // from today at 23:59) and makes it current. Not saved. Nothing is added
  // on failure: 1 for a name the registry cannot give back whole (longer
  // than kStoreTaskNameMaxLength or holding a line feed); 42 when a task of
  // that name exists; 255 when no GUID could be made.
  int32_t CreateTask(std::wstring_view taskName);

  // Makes the first task of that name current: 0, or 43 (current unchanged).
  int32_t SelectTask(std::wstring_view taskName);

  // Empties *softwareIds, then enters key -> software id for every
  // assignment of the task with a software id. 0, or 43 when no task has the
  // name. REQUIRES: softwareIds is not null.
  int32_t ListAssignments(std::wstring_view taskName,
                          std::map<std::wstring, std::wstring>* softwareIds) const;

  // Alias values in the root. kWrite sets `name` = `data` (REG_SZ), creating
  // the root when missing. kRemove deletes the value `name` and nothing else
  // (`data` is not used): the value its data names, if any, is another
  // assignment's. True when the last registry call succeeded; false for an
  // empty name or a root that cannot be opened.
  bool UpdateAliasValue(std::wstring_view name, std::wstring_view data, AliasValueAction action);

  // The current task, or null.
  AgtTaskScheduleClass* CurrentTask() { return current_; }
  const AgtTaskScheduleClass* CurrentTask() const { return current_; }

  // The task of that name (letter case ignored), or null. Found through an
  // index of the names, so a stored task's name must not change; a task
  // added to Tasks() beside the store's own paths is indexed at the next
  // look-up.
  AgtTaskScheduleClass* FindTask(std::wstring_view taskName);
  const AgtTaskScheduleClass* FindTask(std::wstring_view taskName) const;

  // Removes `task` (an element of the list) and destroys it; clears the
  // current task when it was that one. False when it is not in the list.
  bool EraseTask(const AgtTaskScheduleClass* task);

  // --- Agent operations (agt_task_operations.cpp) ---
  // Each agent call goes through a short-lived bridge made on the calling
  // thread for the software id named; an unusable bridge gives 256.

  // What an assignment that cannot reach the agent leaves behind.
  enum class Unreached {
    kUndo,         // nothing: the task and the registry as before
    kKeepPending,  // the assignment recorded in the registry and the task
                   // marked changed, for the replay when the agent starts
  };

  // Assigns every task named taskName (whole text, ignoring case) to the
  // agent for externalId. softwareId may be set to "HOST_CO_2200".
  //
  // One id, one owner: ids compare ignoring case, as the agent's task names
  // do. An id recorded in any task for another product (addressed software
  // id) or, for the common module, another caller is refused; so is a
  // product's id recorded by another task (both would write one agent task)
  // and an id that is the name of a common-module agent task (a GUID key).
  //
  // 0 when recorded and written to the agent. 1 when an id holds a record
  // separator (RecordSeparatorIn; nothing changed). 44 when no task has the
  // name, the id has another owner, the registry could not record it or the
  // agent refused it: the task and the registry are as before (a refused
  // write takes its records, alias value and type change back). 256 when
  // the agent cannot be reached: recorded and pending with kKeepPending,
  // otherwise taken back as for 44. When a refused write cannot be taken
  // back from the registry, the records stay (as the registry holds them):
  // 256, pending, with kKeepPending; 44 otherwise.
  int32_t AssignTaskToAgent(std::wstring_view taskName, std::wstring_view externalId,
                            std::wstring_view externalType, std::wstring& softwareId,
                            std::wstring_view callerId, Unreached unreached = Unreached::kUndo);
  // Records and writes one assignment of `task` (softwareId already
  // addressed): the records (and a common-module GUID's alias value) are
  // saved to the registry in one transaction before the agent task is
  // written. 0; 44 when that registry write failed or no GUID could be made
  // (records as before, the registry untouched, nothing reached the agent);
  // 255 when the agent refused the write, 256 when it cannot be reached
  // (then the records stay saved: the caller keeps or undoes them).
  int32_t CreateAgentAssignment(const std::wstring& softwareId, const std::wstring& externalId,
                                const std::wstring& callerId, AgtTaskScheduleClass& task);
  // Removes externalId from every task named taskName and from the agent.
  // The last result; 44 when no task has the name or holds externalId; 255
  // when the agent task went but the registry could not save that (the
  // records are put back, so the same call finishes it).
  int32_t UnassignTaskFromAgent(std::wstring_view taskName, std::wstring_view externalId);
  // 0; 1 for an empty externalId; 255 when the agent refused or a
  // common-module alias value could not be removed (the records are put
  // back either way); 256 when the bridge is unusable.
  int32_t RemoveAgentAssignment(const std::wstring& softwareId, const std::wstring& externalId,
                                AgtTaskScheduleClass& task);
  // Saves and writes to the agent every task marked changed. *anyChanged
  // (may be null) tells whether one was found. 0, or the first failure (a
  // task whose write failed stays marked changed).
  int32_t CommitChangedTasks(bool* anyChanged);
  // CommitChangedTasks for one task: nothing when it is not marked changed.
  int32_t CommitTask(AgtTaskScheduleClass& task);
  // Writes every assignment of `task` to the agent (the replay of those that
  // waited for it). 0, or the first failure (255, 256); the others are
  // still written.
  int32_t WriteAssignments(AgtTaskScheduleClass& task);
  // 0, 255, 256 as for CreateAgentAssignment.
  int32_t CommitAssignment(const std::wstring& softwareId, const std::wstring& key,
                           AgtTaskScheduleClass& task);
  // *taskName = name of the last task that holds externalId (empty when
  // none). Always 0. REQUIRES: taskName is not null.
  int32_t FindTaskForExternalId(std::wstring_view externalId, std::wstring* taskName) const;
  // Every assignment key of every task, tasks in list order, keys in key
  // order. Always 0. REQUIRES: keys is not null.
  int32_t ListAssignmentKeys(std::vector<std::wstring>* keys) const;
  // Deletes the task named taskName: its registry key, its agent tasks and
  // its record. 0 (also when the key was already gone); 43 no such task; 1
  // an empty task id; 255 the key could not be deleted (the task stays).
  int32_t DeleteTask(std::wstring_view taskName);

  std::list<AgtTaskScheduleClass>& Tasks() { return tasks_; }
  const std::list<AgtTaskScheduleClass>& Tasks() const { return tasks_; }
  bool Empty() const { return tasks_.empty(); }

  // Why the last property write was refused, in words that name the key
  // ("SCHEDULER_START_TIME: hour 25 is not in 0-23"); empty when it gave no
  // reason. A status code alone cannot say which value of a list was wrong.
  const std::wstring& LastRefusal() const { return lastRefusal_; }
  void NoteRefusal(std::wstring detail) { lastRefusal_ = std::move(detail); }
  void ClearRefusal() { lastRefusal_.clear(); }

  // Whether an agent write or removal of this store failed or could not be
  // tried since it was made.
  bool CopiesMayDiffer() const { return agentMayDiffer_; }

 private:
  // Why externalId cannot be assigned to `task` for softwareId (addressed)
  // and callerId under the one-owner rule of AssignTaskToAgent; empty when
  // it can.
  std::wstring OtherHolder(const AgtTaskScheduleClass& task, std::wstring_view externalId,
                           const std::wstring& softwareId, std::wstring_view callerId) const;
  // Puts `task` back to `before` in memory and in the registry, and removes
  // the alias values it holds that `before` does not. False when the
  // registry cannot be put back: the task then keeps its records (as the
  // registry does), and the failure is logged.
  bool UndoAssignment(AgtTaskScheduleClass& task, const AgtTaskScheduleClass& before);

  // Deletes the task key `taskId`. 0 also when it is gone already; 1 for an
  // id that names no task key (empty, or not one key below the root); 255
  // when the registry refused.
  int32_t DeleteTaskKey(const std::wstring& taskId);

  // Set when a write or removal of an agent task failed or could not be
  // tried (the agent out of reach): the agent may lack what the registry
  // holds until the next start's comparison, or the agent-start pass.
  bool agentMayDiffer_ = false;

  AgtTaskScheduleClass* current_ = nullptr;
  // A list, so that pointers to tasks survive appends and erasures.
  std::list<AgtTaskScheduleClass> tasks_;
  // Folded name -> task, for FindTask. Complete when it holds
  // as many entries as tasks_ (CreateTask, EraseTask and LoadAll keep it);
  // rebuilt otherwise.
  std::unordered_map<std::wstring, std::list<AgtTaskScheduleClass>::iterator> index_;
  std::wstring lastRefusal_;
};
