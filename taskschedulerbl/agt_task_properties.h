// Property access on the current task of a task store: one key at a time
// with an integer or a text value, a whole list of named values from a
// VmVariant, or all 36 schedule keys at once into a VmVariant. Keys, their
// kinds and their fields are those of ScheduleKeyTable.
//
// Every operation acts on store.CurrentTask(); the caller selects the task
// by name first (SelectTask) and the operation checks the name again.
//
// Statuses (32-bit, 0 success): 1 null key; 35 key not accepted here, or a
// malformed variant; 37 no start moment where one is asked for; 38 a text
// value rejected; 43 the name does not match the current task; 255 no
// current task, or a value of the wrong type. Setting SCHEDULER_ACTION_ASSIGN
// in a list assigns the task to the agent (AgtTaskStore::AssignTaskToAgent)
// and passes its status through.
//
// Not thread-safe: callers hold the business object's lock.
#pragma once

#include <cstdint>
#include <string>

#include "hostcontracts/vm_variant.h"
#include "taskschedulerbl/agt_task_store.h"

inline constexpr int32_t kPropertyNullKey = 1;
inline constexpr int32_t kPropertyKeyRejected = 35;
inline constexpr int32_t kPropertyNoStart = 37;
inline constexpr int32_t kPropertyTextRejected = 38;
inline constexpr int32_t kPropertyWrongTask = 43;
inline constexpr int32_t kPropertyNoTask = 255;

// Integer keys of the table (templates, schedule type, until time...).
int32_t SetTaskIntProperty(AgtTaskStore& store, const wchar_t* taskName, const wchar_t* key,
                           int32_t value);
// Text keys of the table; `text` may be null (reads as empty).
int32_t SetTaskTextProperty(AgtTaskStore& store, const wchar_t* taskName, const wchar_t* key,
                            const wchar_t* text);
// Reads the current task without checking a name. REQUIRES: value != null.
int32_t GetTaskIntProperty(const AgtTaskStore& store, const wchar_t* key, int32_t* value);
// *text starts empty. REQUIRES: text != null.
int32_t GetTaskTextProperty(const AgtTaskStore& store, const wchar_t* taskName,
                            const wchar_t* key, std::wstring* text);
// Applies a list of named values in order (see agt_task_properties.cpp).
int32_t SetTaskProperties(AgtTaskStore& store, const wchar_t* taskName,
                          const VmVariant* properties);
// On 0, *out holds a new list "Task" (attribute "id" = taskName) with the 36
// keys in table order, built with BLAlloc; the caller frees it with BLFree.
// On failure *out is null. REQUIRES: out != null.
int32_t GetTaskProperties(const AgtTaskStore& store, const wchar_t* taskName, VmVariant** out);
// Select the task by name (43 without a message when missing), then set;
// a failing setter is logged.
int32_t SelectAndSetTaskIntProperty(AgtTaskStore& store, const wchar_t* taskName,
                                    const wchar_t* key, int32_t value);
int32_t SelectAndSetTaskTextProperty(AgtTaskStore& store, const wchar_t* taskName,
                                     const wchar_t* key, const wchar_t* text);
