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
// bridge could be made or initialised; otherwise the enumeration's status.
int32_t GetAgtTasks(const wchar_t* softwareId, std::vector<AgtTaskScheduleId>& out);

// Reads the agent task taskId into `out`. 256 when no bridge; otherwise 0
// (a failed read is not reported; `out` keeps what the read left).
int32_t GetTaskInformationByTaskID(const wchar_t* taskId, const wchar_t* softwareId,
                                   AgtTaskScheduleClass& out);

// The name of the last store task (store order) that claims taskId, or "".
std::wstring FindAssignedTaskName(const AgtTaskStore& store, const std::wstring& taskId);

// The list forms; each appends to `out` and returns true.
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

// The answer to "SCHEDULER_ACTION_GET_MANAGED_TASKS". `assignmentKeys` are
// the store's assignment keys (AgtTaskStore::ListAssignmentKeys), gathered
// by the caller under its lock; this call does not touch the store. *out
// receives a new list "SCHEDULER_MANAGED_TASKS" built with `allocator`
// (also when the agent cannot be reached). Returns as GetAgtTasks.
// REQUIRES: out != null.
int32_t GetManagedTasksAnswer(const std::vector<std::wstring>& assignmentKeys,
                              const VmVariant* in, VmVariant** out,
                              blframework::IBLAllocator* allocator);

// The answer to "SCHEDULER_ACTION_QUERY_TASKS". The caller holds its lock
// and has loaded the store when it was empty. *out receives a new list
// "SCHEDULER_ACTION_QUERY_TASKS" built with `allocator`. Returns as
// GetAgtTasks. REQUIRES: out != null.
int32_t QueryTasksAnswer(const AgtTaskStore& store, const VmVariant* in, VmVariant** out,
                         blframework::IBLAllocator* allocator);

// The software filter and the query inputs read from a QueryTasks input.
struct QueryTasksInput {
  std::wstring managed;
  std::wstring softwareId = kAnySoftwareFilter;
  std::wstring typeFilter;
};
QueryTasksInput ReadQueryTasksInput(const VmVariant* in);
