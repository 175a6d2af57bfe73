// Reads and writes by property path, and the begin/end bracket around a
// series of writes.
//
// Reads come from the container (with the agent's managed tasks added to a
// read of the whole object, and the computed associated-tasks property from
// the task store). Writes go through the container's assignData with the
// object's assignment operator, or, with the import option outside a
// bracket, to ImportSettings. Outside a bracket each write refreshes the
// container from the store at once; inside one, the committing end does it
// once and publishes "Config.Refresh".
//
// The container and the operator are used under the object's lock; the
// agent is asked for its managed tasks under it as well.
#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "hostcontracts/amessage.h"
#include "hostcontracts/basic_utils.h"
#include "hostcontracts/bl_memory.h"
#include "hostcontracts/logging.h"
#include "hostcontracts/messaging.h"
#include "hostcontracts/vmv_block.h"
#include "hostcontracts/vmv_helper.h"
#include "hostcontracts/vmv_view.h"
#include "platform/com_runtime.h"
#include "taskschedulerbl/container_paths.h"
#include "taskschedulerbl/managed_task_queries.h"
#include "taskschedulerbl/simple_schedule.h"
#include "taskschedulerbl/status_report.h"
#include "taskschedulerbl/task_container_entry.h"
#include "taskschedulerbl/task_scheduler_bl_object.h"
#include "taskschedulerbl/written_data.h"

namespace {

using VmVariantHelper::AutoPtr;

constexpr const wchar_t* kAssociatedTasks = L"SCHEDULER_OBJECT_PROPERY_ASSOCIATED_TASKS";
constexpr std::int32_t kImportOption = 928;
constexpr DWORD kDefaultUnloadDelay = 0xFFFFFFFF;

void FreeUnusedServers() { CoFreeUnusedLibrariesEx(kDefaultUnloadDelay, 0); }

// The whole business object: businessObject, /businessObject,
// businessObject/ or /businessObject/ (letter case counts).
bool IsObjectPath(const wchar_t* path) {
  static const std::wregex objectPath(L"^/?businessObject/?$", std::regex::ECMAScript);
  return std::regex_match(path, objectPath);
}

bool IsImportOption(const VmVariant* options) {
  return options != nullptr && options->type == VMV_INT && options->intValue == kImportOption;
}

void PublishConfigRefresh() {
  AMessage message(L"Config.Refresh");
  message[L"TechnologyName"] = TaskSchedulerBlObject::GetName();
  message[L"ThreatSeverity"] = std::int32_t{0x80010};
  message[L"ThreatEventID"] = std::int32_t{5379};
  message[L"EventIDDescription"] = L"";
  message.addTag(L"Notification");
  Messaging::bPublishMessage(TaskSchedulerBlObject::GetName(), message, AVmVariantList());
}

// The schedule of a managed task as its settings text gives it, when that
// text names the task with an id the container can carry and holds no text
// it cannot. Any other task is left out of the whole read (with a detail
// line): its entry would make the read fail, or be refused when the read is
// written back, and the other tasks must stay readable and writable.
std::optional<SimpleSchedule> ListableSchedule(const AgtTaskScheduleId& task,
                                               blframework::IBLErrors& errors) {
  if (task.taskData.empty()) {
    TSCHED_LOG(8, L"SCHEDULER", L"Managed task %s left out: its settings text is empty",
               task.taskId);
    return std::nullopt;
  }
  SimpleSchedule record;
  ParseIniData(task.taskData.c_str(), &record, errors);
  if (!task_entry::IsStorableTaskName(record.taskId)) {
    TSCHED_LOG(8, L"SCHEDULER",
               L"Managed task %s left out: its settings text has no TaskID a task can be "
               L"named by",
               task.taskId);
    return std::nullopt;
  }
  for (const std::wstring* text : {&record.taskName, &record.taskType, &record.runAsUser,
                                   &record.runAsDomain, &record.softwareId}) {
    if (!task_entry::IsStorableText(*text)) {
      TSCHED_LOG(8, L"SCHEDULER",
                 L"Managed task %s left out: its settings text holds a character a task "
                 L"cannot carry",
                 task.taskId);
      return std::nullopt;
    }
  }
  return record;
}

}  // namespace

void TaskSchedulerBlObject::AddManagedTaskstoList(VmVariant** answer,
                                                  blframework::IBLErrors& errors) {
  if (answer == nullptr || *answer == nullptr) {
    errors.AddError(blframework::kBLErrorInvalidParameter, L"Invalid parameter");
    return;
  }
  vmv_internal::TreeNode tree;
  if ((*answer)->type != VMV_LIST || !vmv_internal::ToTree(*answer, &tree) ||
      tree.children.empty() || tree.children.front().type != VMV_LIST) {
    return;
  }
  vmv_internal::TreeNode& tasks = tree.children.front();
  for (vmv_internal::TreeNode& task : tasks.children) {
    vmv_internal::TreeNode managed;
    managed.type = VMV_INT;
    managed.name = written_data::kManagedTask;
    managed.number = 0;
    task.children.push_back(std::move(managed));
  }

  std::vector<std::wstring> assignmentKeys;
  std::vector<AgtTaskScheduleId> agentTasks;
  {
    // The agent is asked under the lock too: between a task operation's
    // agent write and its registry write, an agent task of ours would pass
    // for a managed one.
    SchedulerLockGuard guard(lock);
    if (LoadStoreIfEmpty() != 0) {
      TSCHED_LOG(3, L"SCHEDULER", L"Failed to load the tasks [AddManagedTaskstoList]");
    }
    taskStore.ListAssignmentKeys(&assignmentKeys);
    GetAgtTasks(kAnySoftwareFilter, agentTasks);
  }
  // The settings text is parsed as the agent gave it (the detail list
  // carries the password protected).
  for (const AgtTaskScheduleId& task : SelectManagedTasks(assignmentKeys, agentTasks)) {
    std::optional<SimpleSchedule> record = ListableSchedule(task, errors);
    if (!record) {
      continue;
    }
    AutoPtr<VmVariant> node(SchDetailtoVariant(*record, nullptr));
    std::fill(record->runAsPassword.begin(), record->runAsPassword.end(), L'\0');
    vmv_internal::TreeNode detail;
    if (node && vmv_internal::ToTree(node.get(), &detail)) {
      tasks.children.push_back(std::move(detail));
    }
  }
  // The settings texts carry the agent's copies of run-as passwords.
  for (AgtTaskScheduleId& task : agentTasks) {
    std::fill(task.taskData.begin(), task.taskData.end(), L'\0');
  }
  VmVariant* built = vmv_internal::BuildBlock(tree, GetAlloc());
  if (built == nullptr) {
    TSCHED_LOG(3, L"SCHEDULER", L"Out of memory adding the managed tasks");
    return;
  }
  VmVariantHelper::Delete(*answer);
  *answer = built;
}

void TaskSchedulerBlObject::GetPropertiesEx(const wchar_t* path, const VmVariant* /*in*/,
                                            VmVariant** out, blframework::IBLErrors& errors) {
  if (path == nullptr || out == nullptr) {
    errors.AddError(blframework::kBLErrorInvalidParameter, L"Invalid parameter");
    return;
  }
  if (std::wstring_view(path).find(kAssociatedTasks) != std::wstring_view::npos) {
    const std::wstring name = container_paths::ExtractTaskId(path);
    if (name.empty()) {
      errors.AddError(blframework::kBLErrorInvalidParameter, L"Invalid parameter");
    } else {
      VmVariant* result = nullptr;
      const long status = GetProperties(name.c_str(), kAssociatedTasks, &result);
      if (status != 0) {
        ReportFailure(errors, status, L"GetProperties failed!!!");
        BLFree(result);
      } else {
        *out = result;
      }
    }
    FreeUnusedServers();
    return;
  }

  VmVariant* result = nullptr;
  long status = 0;
  {
    SchedulerLockGuard guard(lock);
    status =
        Started() ? container->queryData(path, &result, true, GetAlloc()) : kSchedulerStartFailed;
  }
  if (status != 0) {
    TSCHED_LOG(3, L"SCHEDULER", L"queryData failed for xpath %s", path);
    errors.AddError(blframework::kBLErrorInvalidParameter, L"Invalid parameter");
  } else {
    if (IsObjectPath(path)) {
      AddManagedTaskstoList(&result, errors);
    } else {
      TSCHED_LOG(8, L"SCHEDULER", L"Regex did not match %s", path);
    }
    // Built with the framework's allocator, so the node travels as it is.
    *out = result;
  }
  FreeUnusedServers();
}

void TaskSchedulerBlObject::SetPropertiesEx(const wchar_t* path, const VmVariant* options,
                                            const VmVariant* data, blframework::IBLErrors& errors) {
  const FailureWatch watch(*this, errors);
  // Old-version data keeps protected passwords without saying so, whichever
  // way it arrives.
  AutoPtr<VmVariant> converted;
  bool unconvertible = false;
  if (written_data::IsOldVersion(data)) {
    converted.reset(written_data::ConvertOldVersion(data));
    if (converted) {
      data = converted.get();
    } else {
      const VmvView tasks(BasicUtils::findNodeInAList(data, container_paths::kTasksName));
      unconvertible = tasks.Count() != 0;
    }
  }
  if (!inSetBatch.load() && IsImportOption(options)) {
    {
      SchedulerLockGuard guard(lock);
      taskStore.ClearRefusal();
    }
    const long status = ImportSettings(data);
    if (status != 0) {
      std::wstring refusal;
      {
        SchedulerLockGuard guard(lock);
        refusal = taskStore.LastRefusal();
      }
      const std::wstring message =
          refusal.empty() ? L"Import failed" : L"Import failed: " + refusal;
      ReportFailure(errors, status, message.c_str());
    }
    return;
  }

  long failure = 0;
  std::wstring refusal;  // which value was refused, when a setter said so
  {
    SchedulerLockGuard guard(lock);
    if (!Started()) {
      failure = kSchedulerStartFailed;
    } else if (unconvertible) {
      // Old-version tasks that could not be converted would store protected
      // text as clear passwords.
      TSCHED_LOG(3, L"SCHEDULER", L"Unable to modifying imported input data");
      failure = kSchedulerBadArgument;
    } else {
      assignmentOperator.PrepareForWrite();
      taskStore.ClearRefusal();
      if (container->assignData(path, data, &assignmentOperator) != 0) {
        TSCHED_LOG(3, L"SCHEDULER", L"assignData failed for xpath %s", path);
        const long last = assignmentOperator.LastStatus();
        failure = last != 0 ? last : kSchedulerAssignFailed;
        refusal = taskStore.LastRefusal();
        // The container undid the refused write, while the store may keep
        // part of it (a task made, some properties set): the entries of the
        // tasks it reached show what the store holds.
        for (const std::wstring& name : assignmentOperator.TouchedTasks()) {
          RefreshTaskEntry(name);
        }
      }
    }
  }
  if (failure != 0) {
    const std::wstring message =
        refusal.empty() ? L"SetPropertiesEx failed" : L"SetPropertiesEx failed: " + refusal;
    ReportFailure(errors, failure, message.c_str());
  }
  if (!inSetBatch.load()) {
    if (!UpdateContainerForAllTasks()) NoteCopiesMayDiffer();
  }
  FreeUnusedServers();
}

void TaskSchedulerBlObject::SetPropertiesBeginEx(std::uint64_t* /*handle*/,
                                                 blframework::IBLErrors& /*errors*/) {
  inSetBatch.store(true);
}

void TaskSchedulerBlObject::SetPropertiesEndEx(std::uint64_t* /*handle*/, bool commit,
                                               blframework::IBLErrors& errors) {
  const FailureWatch watch(*this, errors);
  TSCHED_LOG(8, L"SCHEDULER", L"SetPropertiesEndEx");
  // The writes were applied as they came; the container catches up with
  // the store either way, and only a committing end announces the change.
  if (!UpdateContainerForAllTasks()) NoteCopiesMayDiffer();
  if (commit) {
    PublishConfigRefresh();
  }
  inSetBatch.store(false);
}
