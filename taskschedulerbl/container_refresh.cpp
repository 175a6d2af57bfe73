// Rewriting container entries from the task store: after a change, a task's
// "Task" entry takes the properties the store holds for it, so that the
// container never lags behind the store.

#include <string>
#include <string_view>
#include <vector>

#include "hostcontracts/basic_utils.h"
#include "hostcontracts/bl_memory.h"
#include "hostcontracts/logging.h"
#include "hostcontracts/vmv_view.h"
#include "platform/text_case.h"
#include "taskschedulerbl/agt_task_properties.h"
#include "taskschedulerbl/container_paths.h"
#include "taskschedulerbl/task_container_entry.h"
#include "taskschedulerbl/task_scheduler_bl_object.h"

namespace {

// The caller's properties an entry keeps beside the store's, as they came.
constexpr const wchar_t* kCopiedKeys[] = {
    L"SCHEDULER_TASK_TYPE",
    L"SCHEDULER_SOFTWARE_ID",
    L"SCHEDULER_ACTION_ASSIGN",
    L"SCHEDULER_CALLER_ID",
};

constexpr const wchar_t* kRunAsPassword = L"SCHEDULER_RUNASPASSWORD";

using task_entry::Handle;
using VmVariantHelper::BOProperty::PropertyContainer;

}  // namespace

bool TaskSchedulerBlObject::UpdateContainerForATask(const wchar_t* name,
                                                    const VmVariant* properties,
                                                    const VmVariant* source) {
  if (name == nullptr) {
    return false;
  }
  SchedulerLockGuard guard(lock);
  if (!Started()) {
    return false;
  }
  Handle<PropertyContainer> entry = task_entry::FindTaskEntry(container, name);
  if (entry == nullptr) {
    TSCHED_LOG(3, L"SCHEDULER", L"Failed to find container!!! [%s]",
               container_paths::TaskPath(name));
    return false;
  }
  const VmvView list(properties);
  for (std::size_t i = 0; i < list.Count(); ++i) {
    const VmvView property = list.At(i);
    // A suffix of the node's name, so still terminated.
    const wchar_t* key = task_entry::BareName(property.Name()).data();
    if (*key == L'\0') {
      continue;
    }
    if (!task_entry::SetEntryProperty(entry.get(), key, property.Node())) {
      // The container's complaint may quote the value, which must not reach
      // the log for a password.
      const bool secret = std::wstring_view(key) == kRunAsPassword;
      TSCHED_LOG(3, L"SCHEDULER", L"Failed to set property [%s] of task [%s]: %s", key, name,
                 secret ? L"(value not shown)" : container->getLastError());
    }
  }
  if (source != nullptr) {
    for (const wchar_t* key : kCopiedKeys) {
      const VmVariant* node = BasicUtils::findNodeInAList(source, key);
      std::wstring text;
      // Other scalars are kept in their text form; a list has none.
      if (node == nullptr || !BasicUtils::VmvToAny(node).toString(&text)) {
        continue;
      }
      if (!task_entry::SetEntryText(entry.get(), key, text)) {
        TSCHED_LOG(3, L"SCHEDULER", L"Failed to set property [%s] of task [%s]: %s", key, name,
                   container->getLastError());
      }
    }
  }
  if (!SaveContainer()) {
    TSCHED_LOG(3, L"SCHEDULER", L"Failed to save container!!! [%s]", container->getLastError());
  }
  return true;
}

bool TaskSchedulerBlObject::UpdateContainerForAllTasks() {
  SchedulerLockGuard guard(lock);
  if (!Started()) {
    return false;
  }
  bool result = true;
  std::vector<std::wstring> names;
  for (const AgtTaskScheduleClass& task : taskStore.Tasks()) {
    if (task.changed) {
      names.push_back(task.taskName);
    }
  }
  for (const std::wstring& name : names) {
    TSCHED_LOG(8, L"SCHEDULER", L"Working on task %s\n", name);
    for (AgtTaskScheduleClass& task : taskStore.Tasks()) {
      if (platform::EqualsNoCase(task.taskName, name) && taskStore.SaveTask(task) != 0) {
        TSCHED_LOG(3, L"SCHEDULER", L"Failed to save task [%s]", name);
      }
    }
    result = RefreshTaskEntry(name) && result;
  }
  return result;
}

bool TaskSchedulerBlObject::RefreshTaskEntry(const std::wstring& name) {
  SchedulerLockGuard guard(lock);
  if (!Started() || taskStore.SelectTask(name) != 0) {
    return true;  // no such task (any more): no entry to bring in line
  }
  // The entry carries the name as the store keeps it, letter case and all.
  const std::wstring stored = taskStore.CurrentTask()->taskName;
  VmVariant* properties = nullptr;
  const bool built = GetTaskProperties(taskStore, stored.c_str(), &properties) == 0;
  if (built) {
    UpdateContainerForATask(stored.c_str(), properties, nullptr);
  } else {
    TSCHED_LOG(3, L"SCHEDULER", L"Failed to get properties for %s", name);
  }
  BLFree(properties);
  return built;
}
