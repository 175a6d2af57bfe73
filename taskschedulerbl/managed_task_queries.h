// Which tasks the management agent's scheduler holds, and which of them a
// task of the task store already claims.
//
// An agent task is local (unmanaged) when a task of the store claims it
// through its assignment maps; otherwise it is managed, and reported only
// for the categories UPDATE, DEPLOYMENT, SCAN and RESTORE, depending on
// which software created it and which owns it.
//
// The business object's members of the same names forward here. Each agent
// call makes its own short-lived bridge on the calling thread. Nothing here
// locks: the caller holds the object's lock around every use of the store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostcontracts/bl_allocator.h"
#include "hostcontracts/vm_variant.h"
#include "taskschedulerbl/agt_task_store.h"

// The agent's own software id, and the filter that takes every software.
inline constexpr const wchar_t* kAgentSoftwareId = L"RORUDIZU3000";
inline constexpr const wchar_t* kAnySoftwareFilter = L"*";

// Appends the agent's tasks owned by softwareId ("*" for all). 256 when no
// bridge could be made or initialised; otherwise the enumeration's status
// (AgtSchedulerImp::EnumTasks): non-zero also when a task that could not be
// read was left out, while the readable ones are appended.
int32_t GetAgtTasks(const wchar_t* softwareId, std::vector<AgtTaskScheduleId>& out);

// Reads the agent task taskId into `out`. 256 when no bridge; otherwise 0
// (a failed read is not reported; `out` keeps what the read left).
int32_t GetTaskInformationByTaskID(const wchar_t* taskId, const wchar_t* softwareId,
                                   AgtTaskScheduleClass& out);

// The name of the last store task (store order) that claims taskId through
// its assignments or aliases (IsAssigned, AliasNameCoversKey), or "".
std::wstring FindAssignedTaskName(const AgtTaskStore& store, const std::wstring& taskId);

// The list forms; each appends to `out` (which may be `tasks` itself) and
// returns true. QueryTasks takes GetManagedTasks for managed "true",
// GetUnManagedTasks for "false" (exact text) and GetAllTasks otherwise.
// Tasks that a store task claims are local and go to ListLocalTasks with
// its name; the others are managed and go to ListManagedTasks. An empty
// type filter matches all.
//
// ListLocalTasks: the filter must equal the task's type ignoring case; the
// copy carries the claiming task's name in scheduledTask.
// ListManagedTasks, on the upper-cased type: UPDATE and DEPLOYMENT count
// when the agent both created and owns the task, SCAN and RESTORE when its
// creator and owner differ (ignoring case). Matching all, each category the
// type contains gives its own copy typed by the category; with a filter, the
// type must contain the upper-cased filter, which must be one of the four,
// and the copy is typed by it.
bool QueryTasks(const AgtTaskStore& store, const std::vector<AgtTaskScheduleId>& tasks,
                const std::wstring& managed, const std::wstring& typeFilter,
                std::vector<AgtTaskScheduleId>& out);
bool GetManagedTasks(const AgtTaskStore& store, const std::vector<AgtTaskScheduleId>& tasks,
                     const std::wstring& typeFilter, std::vector<AgtTaskScheduleId>& out);
bool GetUnManagedTasks(const AgtTaskStore& store, const std::vector<AgtTaskScheduleId>& tasks,
                       const std::wstring& typeFilter, std::vector<AgtTaskScheduleId>& out);
bool GetAllTasks(const AgtTaskStore& store, const std::vector<AgtTaskScheduleId>& tasks,
                 const std::wstring& typeFilter, std::vector<AgtTaskScheduleId>& out);
bool ListLocalTasks(const AgtTaskScheduleId& task, const std::wstring& claimingTask,
                    const std::wstring& typeFilter, bool matchAll,
                    std::vector<AgtTaskScheduleId>& out);
bool ListManagedTasks(const AgtTaskScheduleId& task, const std::wstring& typeFilter, bool matchAll,
                      std::vector<AgtTaskScheduleId>& out);

// The managed tasks among `tasks` as the managed-tasks answer lists them,
// in order: tasks whose taskId is not one of `assignmentKeys` (exact text)
// and whose upper-cased type contains SCAN or RESTORE, or is exactly UPDATE
// with creator and owner the agent itself. Each copy carries the
// upper-cased type and the settings text as the agent gave it, password
// included: the detail lists of managed tasks are built from these (the
// answer below blanks the password), never handed out as they are.
std::vector<AgtTaskScheduleId> SelectManagedTasks(const std::vector<std::wstring>& assignmentKeys,
                                                  const std::vector<AgtTaskScheduleId>& tasks);

// The answer to "SCHEDULER_ACTION_GET_MANAGED_TASKS". `in` may name the
// software id (a text node; "*" when absent or empty). `assignmentKeys` are
// the store's assignment keys (AgtTaskStore::ListAssignmentKeys), gathered
// by the caller under its lock; this call does not touch the store. *out
// receives a new list "SCHEDULER_MANAGED_TASKS" built with `allocator`, one
// list per SelectManagedTasks entry, named by its taskId, with the texts
// "Name", "Type" and "Data" (the settings text with its password value
// blanked). The list is delivered also when the agent cannot be reached
// (empty) and when some task could not be read (the readable ones).
// Returns as GetAgtTasks; 14 when memory ran out (*out is then null).
// REQUIRES: out != null.
int32_t GetManagedTasksAnswer(const std::vector<std::wstring>& assignmentKeys, const VmVariant* in,
                              VmVariant** out, blframework::IBLAllocator* allocator);

// The answer to "SCHEDULER_ACTION_QUERY_TASKS". The caller holds its lock
// and has loaded the store when it was empty. *out receives a new list
// "SCHEDULER_ACTION_QUERY_TASKS" built with `allocator`: one unnamed list
// per QueryTasks entry with the texts "TaskId", "Name", "Type" and either
// "Scheduledtask" (a local task's name) or "Managed" = "Managed". Entries
// owned by the common module carry the store's alias text of their id as
// "TaskId" (empty when no task has one). Returns as GetAgtTasks; 14 when
// memory ran out (*out is then null). REQUIRES: out != null.
int32_t QueryTasksAnswer(const AgtTaskStore& store, const VmVariant* in, VmVariant** out,
                         blframework::IBLAllocator* allocator);

// The software filter and the query inputs read from a QueryTasks input.
struct QueryTasksInput {
  std::wstring managed;
  std::wstring softwareId = kAnySoftwareFilter;
  std::wstring typeFilter;
};
QueryTasksInput ReadQueryTasksInput(const VmVariant* in);
