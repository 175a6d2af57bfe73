// The object's task methods and actions as a test calls them through
// InvokeMethod, and the three places a task lives read back independently:
// the registry (the agent-side task store), the saved container file and
// the agent's task file.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agt_task_record.h"
#include "hostcontracts/bl_errors.h"
#include "hostcontracts/vmv_builder.h"
#include "hostcontracts/vmv_helper.h"
#include "hostcontracts/vmv_view.h"
#include "hostsharedsource/HssVA/password_protection.h"
#include "platform/codepage.h"
#include "taskschedulerbl/object_test/scheduler_test_host.h"

namespace scheduler_test {

// Error codes as the object reports them.
constexpr std::uint32_t ErrorOf(long status) { return blframework::BLErrorFromStatus(status); }

// One task of the registry store: its key (the task id) and its values.
struct StoredTask {
  std::wstring id;
  std::wstring assignedTasks;  // "key:softwareId:callerId;..."
};

// The form of an assignment argument.
struct Assignment {
  std::wstring externalId;
  std::wstring externalType = L"SCAN";
  std::optional<std::wstring> softwareId;
  std::optional<std::wstring> callerId;
};

class TaskObjectTest : public SchedulerTestHost {
 protected:
  void SetUp() override {
    SchedulerTestHost::SetUp();
    if (!HasFatalFailure()) {
      ASSERT_EQ(Start(), 0);
    }
  }

  // --- Methods ---
  std::vector<blframework::BLErrorList::Entry> CreateTask(const std::wstring& name) {
    VmvList args(L"");
    args.Append(VmvString(L"TaskName", name));
    args.Append(VmvString(L"FromTask", L""));
    return Invoke("CreateTask", args).errors;
  }
  std::vector<blframework::BLErrorList::Entry> DeleteTask(const std::wstring& name) {
    return Invoke("DeleteTask", VmvString(L"", name)).errors;
  }
  // The boolean answer of CheckTaskExists; nullopt when there was none.
  std::optional<bool> Exists(const std::wstring& name) {
    Invocation result = Invoke("CheckTaskExists", VmvString(L"", name));
    EXPECT_TRUE(result.errors.empty());
    if (result.Out().Type() != VMV_BOOL) {
      return std::nullopt;
    }
    EXPECT_EQ(std::wstring(result.Out().Name()), name);
    return result.Out().Bool();
  }
  std::vector<std::wstring> TaskNameList() {
    Invocation result = Invoke("GetTaskNameList");
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(std::wstring(result.Out().Name()), L"TaskNameList");
    std::vector<std::wstring> names;
    for (std::size_t i = 0; i < result.Out().Count(); ++i) {
      names.emplace_back(result.Out().At(i).String());
    }
    return names;
  }

  // --- Actions ---
  // An action argument led by the task name.
  static VmvList WithTaskName(const std::wstring& task, const VmvBase& arg) {
    VmvList args(L"");
    args.Append(VmvString(L"TaskName", task));
    args.Append(arg);
    return args;
  }
  static VmvList AssignmentArg(const Assignment& a) {
    VmvList list(L"");
    list.Append(VmvString(L"SCHEDULER_EXTERNAL_ID", a.externalId));
    list.Append(VmvString(L"SCHEDULER_EXTERNAL_TYPE", a.externalType));
    if (a.softwareId) list.Append(VmvString(L"SCHEDULER_SOFTWARE_ID", *a.softwareId));
    if (a.callerId) list.Append(VmvString(L"SCHEDULER_CALLER_ID", *a.callerId));
    return list;
  }
  Invocation Assign(const std::wstring& task, const Assignment& a) {
    return Invoke("SCHEDULER_ACTION_ASSIGN", WithTaskName(task, AssignmentArg(a)));
  }
  Invocation Unassign(const std::wstring& task, const std::wstring& externalId) {
    return Invoke("SCHEDULER_ACTION_UNASSIGN",
                  WithTaskName(task, VmvString(L"SCHEDULER_EXTERNAL_ID", externalId)));
  }
  // The task name the lookup answers; nullopt when it built no answer.
  std::optional<std::wstring> Lookup(const std::wstring& externalId) {
    Invocation result = Invoke("SCHEDULER_ACTION_LOOKUP_TASK", VmvString(L"", externalId));
    EXPECT_TRUE(result.errors.empty());
    if (result.Out().Type() != VMV_STRING) {
      return std::nullopt;
    }
    EXPECT_EQ(std::wstring(result.Out().Name()), L"SCHEDULER_TASK_NAME");
    return std::wstring(result.Out().String());
  }

  // --- The registry store ---
  // Display name -> task, for every task key.
  std::map<std::wstring, StoredTask> RegistryTasks() const {
    std::map<std::wstring, StoredTask> tasks;
    for (const std::wstring& id : RegistrySubkeys(kTaskStoreKey)) {
      const std::wstring key = std::wstring(kTaskStoreKey) + L"\\" + id;
      const std::wstring name = RegistryString(key.c_str(), L"szTaskName").value_or(L"");
      tasks[name] = {id, RegistryString(key.c_str(), L"AssignedTasks").value_or(L"")};
    }
    return tasks;
  }
  std::vector<std::wstring> RegistryTaskNames() const {
    std::vector<std::wstring> names;
    for (const auto& [name, task] : RegistryTasks()) names.push_back(name);
    return names;
  }
  // The alias value `name` in the store's root.
  std::optional<std::wstring> RegistryAlias(const std::wstring& name) const {
    return RegistryString(kTaskStoreKey, name.c_str());
  }

  // The run-as password the registry keeps for a task (its protected text),
  // recovered; nullopt when the task or its password is missing or the text
  // does not recover.
  std::optional<std::wstring> RegistryPassword(const std::wstring& name) const {
    const auto tasks = RegistryTasks();
    const auto task = tasks.find(name);
    if (task == tasks.end()) return std::nullopt;
    const std::wstring key = std::wstring(kTaskStoreKey) + L"\\" + task->second.id;
    const std::optional<std::wstring> text = RegistryString(key.c_str(), L"szPassword");
    if (!text) return std::nullopt;
    return RecoveredPasswordText(*text);
  }

  // A password's protected text, as a read shows it.
  static std::wstring ProtectedPasswordText(const std::wstring& clear) {
    std::vector<wchar_t> out(ProtectedPasswordLength(clear.c_str()) + 1);
    EXPECT_TRUE(ProtectPassword(clear.c_str(), out.data(), out.size()));
    return out.data();
  }
  // The clear text of a protected text; nullopt when it does not recover.
  static std::optional<std::wstring> RecoveredPasswordText(const std::wstring& text) {
    std::vector<wchar_t> out(text.size() + 64);
    if (!RecoverPassword(text.c_str(), out.data(), out.size())) return std::nullopt;
    return std::wstring(out.data());
  }

  // --- The saved container file ---
  // The ids of the file's tasks, sorted.
  std::vector<std::wstring> FileTaskNames() const {
    std::unique_ptr<SavedContainer> saved = ReloadContainerFile();
    EXPECT_TRUE(saved->loaded()) << platform::WideToUtf8(saved->error());
    std::vector<std::wstring> names = saved->TaskNames();
    std::sort(names.begin(), names.end());
    return names;
  }
  // One task's entry as the file holds it (a copy); null when absent.
  VmVariantHelper::AutoPtr<VmVariant> FileTask(const std::wstring& name) const {
    std::unique_ptr<SavedContainer> saved = ReloadContainerFile();
    EXPECT_TRUE(saved->loaded()) << platform::WideToUtf8(saved->error());
    const std::wstring path = L"/businessObject/Tasks/Task[@id=\"" + name + L"\"]";
    return saved->Query(path.c_str());
  }
  // A property of a task's entry in the file, as text; nullopt when absent.
  std::optional<std::wstring> FileProperty(const std::wstring& task, const wchar_t* property) {
    VmVariantHelper::AutoPtr<VmVariant> entry = FileTask(task);
    const VmvView value = VmvView(entry.get())[property];
    if (!value) return std::nullopt;
    if (value.Type() == VMV_INT) return std::to_wstring(value.Int());
    if (value.Type() == VMV_BOOL) return value.Bool() ? L"true" : L"false";
    return std::wstring(value.String());
  }

  // --- The agent ---
  std::vector<std::wstring> AgentTaskNames() const {
    std::vector<std::wstring> names;
    for (const agent::AgtTaskRecord& task : AgentTasks()) names.push_back(task.name);
    std::sort(names.begin(), names.end());
    return names;
  }
};

// What a call reported: nothing, or one error.
inline std::vector<blframework::BLErrorList::Entry> NoErrors() { return {}; }
inline std::vector<blframework::BLErrorList::Entry> OneError(std::uint32_t code,
                                                             const wchar_t* message) {
  return {{code, message}};
}

}  // namespace scheduler_test
