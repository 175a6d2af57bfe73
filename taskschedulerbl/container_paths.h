// The task container's layout and the path texts that address it.
//
//   businessObject            the root
//     Tasks                   the list of tasks
//       Task id="<name>"      one container per task, keyed by its name;
//                             one child property per schedule key
//
// Paths are built by concatenation, never by a formatting call, so a task
// name is never read as a format. Names inside an id predicate are not
// escaped: a name holding a double quote cannot be addressed by path
// (IsAddressableTaskName), and task creation refuses it.
//
// Everything here is pure; any thread may call.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace container_paths {

// Element and attribute names of the layout.
inline constexpr const wchar_t* kRootName = L"businessObject";
inline constexpr const wchar_t* kTasksName = L"Tasks";
inline constexpr const wchar_t* kTaskName = L"Task";
inline constexpr const wchar_t* kIdAttribute = L"id";

// The list of tasks.
inline constexpr const wchar_t* kTaskListPath = L"/businessObject/Tasks";
// Every task; followed by an id predicate it addresses one (TaskPath).
inline constexpr const wchar_t* kEveryTaskPath = L"/businessObject/Tasks/Task";
// The list of tasks relative to the root, as the container reset addresses
// it.
inline constexpr const wchar_t* kTasksResetPath = L"Tasks";

// The caller's properties that a task's container keeps beside its schedule,
// relative to the "Task" container.
inline constexpr std::array<const wchar_t*, 4> kCopiedPropertyPaths = {
    L"Task/SCHEDULER_TASK_TYPE",
    L"Task/SCHEDULER_SOFTWARE_ID",
    L"Task/SCHEDULER_ACTION_ASSIGN",
    L"Task/SCHEDULER_CALLER_ID",
};

// Files of the container, and of the lock that keeps a second process off
// it, in the data folder; the schema in the install folder.
inline constexpr const wchar_t* kDataFileName = L"TaskSchedulerBL.xml";
inline constexpr const wchar_t* kSchemaFileName = L"TaskSchedulerBL.xsd";
inline constexpr const wchar_t* kLockFileName = L"TaskSchedulerBL.lock";
// What a clean stop leaves for the next start (clean_stop.h).
inline constexpr const wchar_t* kCleanStopFileName = L"TaskSchedulerBL.clean";

// Joins two path parts, each preceded by "/" unless it already begins with
// one; an empty part adds nothing. ("businessObject", "Tasks") gives
// "/businessObject/Tasks".
std::wstring JoinPath(std::wstring_view first, std::wstring_view second);

// `path` followed by [@id="<name>"].
std::wstring WithIdPredicate(std::wstring_view path, std::wstring_view name);

// The container of the task `name`: kEveryTaskPath with its id predicate.
std::wstring TaskPath(std::wstring_view name);

// A property of a task relative to its "Task" container: "/Task/" and the
// name, without a second "/" when the name begins with one.
std::wstring TaskPropertyPath(std::wstring_view propertyName);

// The task name inside the first /Task[@id=" of `path`: the characters up to
// the next double quote or the end of the text. Empty when the marker is
// absent or closed at once.
std::wstring ExtractTaskId(std::wstring_view path);

// Whether `name` can be addressed by an id predicate (holds no double
// quote).
bool IsAddressableTaskName(std::wstring_view name);

// A file in a folder, joined with the platform's separator "/", which is
// always inserted (a folder ending in "/" gives two; the file system reads
// them as one).
std::wstring FileInFolder(std::wstring_view folder, std::wstring_view fileName);

}  // namespace container_paths
