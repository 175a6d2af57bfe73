/*
 * Gives the task commands their shared steps on top of ObjectHost: a task's path, usage failures
 * that set exit code 2, and reads and calls of the business object. A read or call counts as
 * failed only when host.errors() grew during it, so errors already in the list do not fail a later
 * call. ResolveTaskName and AssignmentsOf are built from Invoke and from direct property reads.
 */
#include "host/task_command_support.h"

#include <algorithm>
#include <iostream>

#include "host/task_keys.h"
#include "hostcontracts/bl_errors.h"
#include "hostcontracts/vmv_view.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/text_case.h"

namespace tsched {
namespace {

// The object's status for a task that does not exist.
constexpr long kNoSuchTask = 43;

}  // namespace

std::wstring TaskPath(const std::wstring& name) {
  return std::wstring(kBusinessObjectPath) + L"/Tasks/Task[@id=\"" + name + L"\"]";
}

void UsageFailure(HostContext& context, const std::string& message) {
  std::cerr << "tsched: " << message << "\n";
  context.exitCode = 2;
}

// Checking is left to CheckTaskName; its message becomes the usage failure, so a bad name ends
// with exit code 2 and false.
bool TaskNameArgument(HostContext& context, const std::string& typed, std::wstring* name) {
  std::string error;
  if (CheckTaskName(typed, name, &error)) return true;
  UsageFailure(context, error);
  return false;
}

bool TextArgument(HostContext& context, const std::string& typed, const char* what,
                  std::wstring* text) {
  std::string error;
  if (CheckPlainText(typed, what, text, &error)) return true;
  UsageFailure(context, error);
  return false;
}

std::string Utf8(std::wstring_view text) { return platform::WideToUtf8(text); }

CalendarDate LocalToday() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay};
}

// Counts the error entries before the read. Success needs both no new entry and a non-null answer,
// so an empty answer without any error still fails.
bool ReadWhole(ObjectHost& host, NodePtr* out) {
  const std::size_t before = host.errors().entries().size();
  host.object().GetPropertiesEx(kBusinessObjectPath, nullptr, out->out(), host.errors());
  return host.errors().entries().size() == before && *out;
}

// A null argument sends a null variant. Without out, the answer goes to a local that is dropped on
// return.
bool Invoke(ObjectHost& host, const char* method, const VmvBase* argument, NodePtr* out) {
  NodePtr built(argument != nullptr ? argument->BuildNewVmVariant() : nullptr);
  NodePtr ignored;
  const std::size_t before = host.errors().entries().size();
  host.object().InvokeMethod(method, built.get(), out != nullptr ? out->out() : ignored.out(),
                             host.errors());
  return host.errors().entries().size() == before;
}

void ReportNoSuchTask(ObjectHost& host, const std::wstring& name) {
  host.errors().AddError(blframework::BLErrorFromStatus(kNoSuchTask),
                         (L"No task named " + name).c_str());
}

// When the permission check fails, false comes back without calling GetTaskNameList and without
// ReportNoSuchTask. The first listed name equal in any letter case wins: typed 'nightly scan'
// against a stored 'Nightly Scan' gives 'Nightly Scan'.
bool ResolveTaskName(ObjectHost& host, const std::wstring& typed, std::wstring* stored) {
  if (!host.Allowed(L"GetTaskNameList")) return false;
  NodePtr names;
  if (!Invoke(host, "GetTaskNameList", nullptr, &names)) return false;
  const VmvView list(names.get());
  for (std::size_t i = 0; i < list.Count(); ++i) {
    if (platform::EqualsNoCase(list.At(i).String(), typed)) {
      *stored = list.At(i).String();
      return true;
    }
  }
  ReportNoSuchTask(host, typed);
  return false;
}

std::vector<std::wstring> AssignmentsOf(ObjectHost& host, const std::wstring& name,
                                        const VmVariant* task) {
  std::vector<std::wstring> ids;
  // Skips empty ids and ids already present in any letter case, so the first spelling seen is kept
  // and the computed list's spelling wins over the entry's.
  const auto add = [&ids](const wchar_t* id) {
    if (*id == L'\0') return;
    const auto same = [id](const std::wstring& known) { return platform::EqualsNoCase(known, id); };
    if (std::none_of(ids.begin(), ids.end(), same)) ids.emplace_back(id);
  };
  // A failing computed read is no failure of the listing.
  blframework::BLErrorList scratch;
  NodePtr computed;
  const std::wstring path = TaskPath(name) + L"/" + kAssociatedTasksKey;
  host.object().GetPropertiesEx(path.c_str(), nullptr, computed.out(), scratch);
  // Errors go to a local list, not host.errors(), so a failed read leaves the host's error count
  // unchanged for the callers' before-and-after checks.
  if (scratch.empty()) {
    const VmvView list(computed.get());
    for (std::size_t i = 0; i < list.Count(); ++i) add(list.At(i).String());
  }
  // The entry's own id comes last, so it is added only when the computed list lacks it.
  add(VmvView(task)[L"SCHEDULER_ACTION_ASSIGN"].String());
  return ids;
}

void SetExample(CLI::App* command, const std::string& lines) {
  command->footer("\nExample:\n" + lines);
}

}  // namespace tsched
