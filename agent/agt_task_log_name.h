// The file name of a task's output log in the task-log folder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace agent {

// The most bytes each name contributes to a log's file name.
inline constexpr std::size_t kLogNamePartBytes = 64;

// "<owner>+<agent task>-<hash>.log", or "<agent task>-<hash>.log" for an
// agent task that belongs to no task (owner empty). The agent task's name
// keeps only letters, digits, '-' and '_'; the owner's name, which people
// read, keeps every character but '/', '\\', control and invisible
// formatting ones, and a leading '.'; each becomes '_'. Each part is cut to
// kLogNamePartBytes bytes without splitting a character. The hash is of the
// agent task's whole name, folded, so no two agent tasks share a log and no
// owner's name can take another's.
std::string TaskLogFileName(std::wstring_view agentTask, std::wstring_view owner);

}  // namespace agent
