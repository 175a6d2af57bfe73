// What the tsched task commands share: the calls they make through the
// object host, the paths they address, and usage failures.
//
// Threads: the main thread, as ObjectHost.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/host_context.h"
#include "host/object_host.h"
#include "host/schedule_words.h"
#include "hostcontracts/vm_variant.h"
#include "hostcontracts/vmv_builder.h"
#include "hostcontracts/vmv_helper.h"

namespace tsched {

using NodePtr = VmVariantHelper::AutoPtr<VmVariant>;

inline constexpr wchar_t kBusinessObjectPath[] = L"/businessObject";
inline constexpr wchar_t kAssociatedTasksKey[] = L"SCHEDULER_OBJECT_PROPERY_ASSOCIATED_TASKS";

// The path of one task: /businessObject/Tasks/Task[@id="NAME"].
// REQUIRES: the name holds no double quote (CheckTaskName).
std::wstring TaskPath(const std::wstring& name);

// Prints "tsched: MESSAGE" to standard error and sets exit code 2.
void UsageFailure(HostContext& context, const std::string& message);

// A task name, or another text, from the command line (CheckTaskName,
// CheckPlainText); a usage failure when it cannot be one.
bool TaskNameArgument(HostContext& context, const std::string& typed, std::wstring* name);
bool TextArgument(HostContext& context, const std::string& typed, const char* what,
                  std::wstring* text);

// Reads the whole business object ("/businessObject") into *out. On
// failure the object's errors are in host.errors() and false is returned.
bool ReadWhole(ObjectHost& host, NodePtr* out);

// Calls a method or action; the answer (may be null) goes to *out when
// given. True when the object reported no new error.
bool Invoke(ObjectHost& host, const char* method, const VmvBase* argument, NodePtr* out);

// The stored spelling of a task name typed in any letter case, from the
// object's task name list ("GetTaskNameList"). Without such a task, or when
// the list cannot be had, an error is in host.errors() and false returned.
bool ResolveTaskName(ObjectHost& host, const std::wstring& typed, std::wstring* stored);

// Reports "no task named NAME" as the object reports a missing task.
void ReportNoSuchTask(ObjectHost& host, const std::wstring& name);

// The external ids a task is assigned to: the object's computed list
// (SCHEDULER_OBJECT_PROPERY_ASSOCIATED_TASKS), and the one its entry holds
// (SCHEDULER_ACTION_ASSIGN, also while the assignment waits for the agent).
// A failing read is not reported: the entry's id stands alone then.
std::vector<std::wstring> AssignmentsOf(ObjectHost& host, const std::wstring& name,
                                        const VmVariant* task);

// Today's local date on the platform clock: the day the schedule in words
// measures a start date against (ScheduleInWords).
CalendarDate LocalToday();

// UTF-8 of wide text.
std::string Utf8(std::wstring_view text);

// The example lines shown below a command's help.
void SetExample(CLI::App* command, const std::string& lines);

// The subcommands of `tsched task`, by kind.
void AddTaskReadCommands(CLI::App& group, HostContext& context);
void AddTaskWriteCommands(CLI::App& group, HostContext& context);
void AddTaskRunCommands(CLI::App& group, HostContext& context);
// decrypt-password and debug, at the top level.
void AddTaskToolCommands(CLI::App& app, HostContext& context);

}  // namespace tsched
