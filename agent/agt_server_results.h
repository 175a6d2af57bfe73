// The results with which the agent scheduler server refuses a call, beside
// the common ones (E_INVALIDARG, E_POINTER, E_OUTOFMEMORY, E_NOTIMPL).
#pragma once

#include "platform/hresult.h"

namespace agent {

// No stored task has the name (GetTask, OpenTask, DeleteTask, Save of a task
// deleted meanwhile, the status queries).
inline constexpr HRESULT kAgtTaskNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
// A task of that name exists already, stored or created and not yet added.
inline constexpr HRESULT kAgtTaskExists = HRESULT_FROM_WIN32(183);  // ERROR_ALREADY_EXISTS
// AddTask of a name that this server object did not create.
inline constexpr HRESULT kAgtTaskNotCreated = HRESULT_FROM_WIN32(1168);  // ERROR_NOT_FOUND
// GetSetting of a section and key that the task does not have.
inline constexpr HRESULT kAgtSettingNotFound = HRESULT_FROM_WIN32(1168);
// A change through a task that GetTask gave for reading, or a task opened
// or deleted for a software that does not own it.
inline constexpr HRESULT kAgtAccessDenied = E_ACCESSDENIED;
// Save of a task that CreateTask made (AddTask stores those).
inline constexpr HRESULT kAgtTaskNotOpened = E_UNEXPECTED;
// The enumerator has no name left.
inline constexpr HRESULT kAgtNoMoreTasks = HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS);
// The task file cannot be read or written (full disk, damaged file, no
// access); the detail is in AgtTaskStore::LastErrorDetail().
inline constexpr HRESULT kAgtStoreFailure = E_FAIL;
inline constexpr HRESULT kAgtStoreFull = HRESULT_FROM_WIN32(112);  // ERROR_DISK_FULL
// The task file cannot be written (a read-only file, folder or mount): a
// refusal a later retry may cure, unlike a task of another owner.
inline constexpr HRESULT kAgtStoreReadOnly = HRESULT_FROM_WIN32(19);  // ERROR_WRITE_PROTECT
// Calls on objects of a server made unreachable by a test, as a server
// process that went away answers.
inline constexpr HRESULT kAgtServerGone = RPC_S_SERVER_UNAVAILABLE;
// RunTask of a task whose previous run has not ended.
inline constexpr HRESULT kAgtTaskIsRunning = HRESULT_FROM_WIN32(170);  // ERROR_BUSY

}  // namespace agent
