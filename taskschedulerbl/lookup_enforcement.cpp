// Closing the loop with the agent: which local task holds a product's
// external id; the "Scheduler.RunTask" notification when the agent fires a
// common-module task; and the replay, at the agent's start, of assignments
// that could not reach it.

#include <string>
#include <vector>

#include "hostcontracts/amessage.h"
#include "hostcontracts/logging.h"
#include "hostcontracts/messaging.h"
#include "hostcontracts/vmv_builder.h"
#include "hostcontracts/vmv_helper.h"
#include "hostcontracts/vmv_view.h"
#include "taskschedulerbl/agttaskscheduleimp.h"
#include "taskschedulerbl/task_container_entry.h"
#include "taskschedulerbl/task_scheduler_bl_object.h"

namespace {

using task_entry::Handle;
using VmVariantHelper::BOProperty::PropertyContainer;
using VmVariantHelper::BOProperty::PropertyIterator;

constexpr const wchar_t* kAssignMissed = L"SCHEDULER_ASSIGN_MISSED";

std::wstring StringArg(const VmVariant* arg) {
  return VmvView(arg).Type() == VMV_STRING ? VmvView(arg).String() : L"";
}

// The type the agent holds for its task `agentTaskName`: "SCAN" when the
// agent cannot be reached or does not have the task.
std::wstring AgentTaskType(const std::wstring& softwareId, const std::wstring& agentTaskName) {
  AgtTaskScheduleClass record;
  AgtSchedulerImp* bridge = new AgtSchedulerImp(softwareId.c_str());
  if (bridge->Initialize()) {
    AgtTaskStatus status;
    bridge->ReadTask(agentTaskName.c_str(), record, status);
  }
  bridge->Release();
  return record.taskType;
}

// One task that waits for the agent, as gathered from the container.
struct Replay {
  std::wstring entryId;     // the entry's "id"
  std::wstring taskName;    // its SCHEDULER_TASK_NAME
  std::wstring externalId;  // the assignment it mirrors (SCHEDULER_ACTION_ASSIGN)
  VmvList arg{L""};         // that assignment as AssignTask takes it
};

// How a waiting task is replayed.
enum class ReplayWay {
  kRecords,  // the registry records its assignments: each is written
  kNothing,  // it records none and mirrors none: nothing is left to write
  kAssign,   // the registry lacks the mirrored one (a container written
             // before pending assignments were recorded): assigned again
};

}  // namespace

long TaskSchedulerBlObject::LookupAssignedTasks(const VmVariant* arg, VmVariant** out) {
  if (out == nullptr) {
    return kSchedulerBadArgument;
  }
  *out = nullptr;
  const std::wstring externalId = StringArg(arg);
  if (externalId.empty()) {
    return kSchedulerCommitFailed;
  }
  SchedulerLockGuard guard(lock);
  const long status = LoadStoreIfEmpty();
  if (status != 0) {
    return status;
  }
  std::wstring taskName;
  taskStore.FindTaskForExternalId(externalId, &taskName);
  *out = VmvString(L"SCHEDULER_TASK_NAME", taskName).BuildNewVmVariant(GetAlloc());
  return 0;
}

long TaskSchedulerBlObject::EnforceCommonTask(const VmVariant* arg) {
  const std::wstring agentTaskName = StringArg(arg);
  TSCHED_LOG(8, L"SCHEDULER", L"Enforcing the Scheduled task[%s]", agentTaskName);

  long result = 0;
  std::wstring externalId;
  std::wstring assignedSoftwareId;
  std::wstring callerId;
  std::wstring taskName;
  bool found = false;
  {
    SchedulerLockGuard guard(lock);
    result = LoadStoreIfEmpty();
    for (const AgtTaskScheduleClass& task : taskStore.Tasks()) {
      if (task.LookupAlias(agentTaskName, &externalId, &assignedSoftwareId, &callerId)) {
        taskName = task.taskName;
        found = true;
        break;
      }
    }
  }
  if (!found) {
    TSCHED_LOG(3, L"SCHEDULER", L"No task holds the scheduled task [%s]", agentTaskName);
    return result;
  }

  // The agent is read and the notification published without the lock: a
  // subscriber may well call back into this object.
  const std::wstring externalType =
      AgentTaskType(AddressedSoftwareId(assignedSoftwareId), agentTaskName);

  VmvList scheduled(L"SCHEDULER_SCHEDULED_TASK");
  scheduled.Append(VmvString(L"SCHEDULER_EXTERNAL_ID", externalId));
  scheduled.Append(VmvString(L"SCHEDULER_EXTERNAL_TYPE", externalType));
  scheduled.Append(VmvString(L"SCHEDULER_TASK_NAME", taskName));

  TSCHED_LOG(8, L"SCHEDULER", L"Notifying the BO %s", callerId);
  VmVariantHelper::AutoPtr<VmVariant> node(scheduled.BuildNewVmVariant());
  AMessage message(L"Scheduler.RunTask");
  message[L"TechnologyName"] = L"SCHEDULER";
  message[L"ThreatSeverity"] = 0x80010;
  message[L"ThreatEventID"] = 0x2004;
  message[L"EventIDDescription"] = L"Scheduler scheduled task";
  message[L"TaskName"] = callerId;
  message.addTag(L"Notification");
  AVmVariantList body;
  body.push_back(node.get());
  message.body().push_back(body);
  Messaging::bPublishMessage(L"SCHEDULER", message, AVmVariantList());
  return result;
}

void TaskSchedulerBlObject::MissedAssignmentPass() {
  TaskSchedulerBlObject* self = Instance();
  if (self == nullptr) {
    return;
  }

  // Gather under the lock; AssignTask takes it again for each replay.
  std::vector<Replay> replays;
  {
    SchedulerLockGuard guard(self->lock);
    if (!self->Started()) {
      return;
    }
    Handle<PropertyContainer> tasks = task_entry::TaskList(self->container);
    Handle<PropertyIterator> it(tasks != nullptr ? tasks->createIterator() : nullptr);
    if (it == nullptr) {
      return;
    }
    for (it->first(); !it->isDone(); it->next()) {
      Handle<PropertyContainer> entry(it->currentContainer());
      if (task_entry::EntryInt(entry.get(), kAssignMissed) != 1) {
        continue;
      }
      const std::optional<std::wstring> taskName =
          task_entry::EntryText(entry.get(), L"SCHEDULER_TASK_NAME");
      if (!taskName) {
        continue;
      }
      Replay replay;
      const wchar_t* id = entry->getAttribute(container_paths::kIdAttribute);
      replay.entryId = id != nullptr ? id : L"";
      replay.taskName = *taskName;
      const auto add = [&](const wchar_t* listName, const wchar_t* propertyName) {
        if (auto text = task_entry::EntryText(entry.get(), propertyName)) {
          replay.arg.Append(VmvString(listName, *text));
        }
      };
      replay.externalId =
          task_entry::EntryText(entry.get(), L"SCHEDULER_ACTION_ASSIGN").value_or(L"");
      add(L"SCHEDULER_EXTERNAL_ID", L"SCHEDULER_ACTION_ASSIGN");
      add(L"SCHEDULER_EXTERNAL_TYPE", L"SCHEDULER_TASK_TYPE");
      add(L"SCHEDULER_CALLER_ID", L"SCHEDULER_CALLER_ID");
      // A product module's assignment replays under its own id.
      const auto softwareId = task_entry::EntryText(entry.get(), L"SCHEDULER_SOFTWARE_ID");
      if (softwareId && !softwareId->empty()) {
        replay.arg.Append(VmvString(L"SCHEDULER_SOFTWARE_ID", *softwareId));
      }
      replays.push_back(std::move(replay));
    }
  }

  for (const Replay& replay : replays) {
    bool stillMissed = true;
    ReplayWay way = ReplayWay::kAssign;
    {
      // Every assignment the task records is written, not only the one the
      // entry mirrors: each waited for the agent, and the registry holds
      // them all.
      SchedulerLockGuard guard(self->lock);
      if (!self->Started()) {
        return;
      }
      AgtTaskScheduleClass* task =
          self->LoadStoreIfEmpty() == 0 ? self->taskStore.FindTask(replay.taskName) : nullptr;
      bool recordsAny = false;
      if (task != nullptr) {
        for (const auto& entry : task->assignments) recordsAny |= !entry.second.softwareId.empty();
      }
      if (recordsAny && (replay.externalId.empty() || task->IsAssigned(replay.externalId))) {
        way = ReplayWay::kRecords;
        stillMissed = self->taskStore.WriteAssignments(*task) != kStoreOk;
      } else if (!recordsAny && replay.externalId.empty()) {
        way = ReplayWay::kNothing;
        stillMissed = false;
      }
      if (way != ReplayWay::kAssign && !stillMissed) {
        Handle<PropertyContainer> entry =
            task_entry::FindTaskEntry(self->container, replay.entryId);
        if (entry != nullptr) {
          task_entry::SetEntryInt(entry.get(), kAssignMissed, 0);
          if (!self->SaveContainer()) {
            TSCHED_LOG(3, L"SCHEDULER", L"Failed to save container!!! [%s]",
                       self->container->getLastError());
          }
        }
      }
    }
    if (way == ReplayWay::kAssign) {
      VmVariantHelper::AutoPtr<VmVariant> arg(replay.arg.BuildNewVmVariant());
      const long result = self->AssignTask(replay.taskName.c_str(), arg.get());
      stillMissed = result != 0;
      if (!stillMissed) {
        SchedulerLockGuard guard(self->lock);
        if (!self->Started()) {
          return;
        }
        Handle<PropertyContainer> entry =
            task_entry::FindTaskEntry(self->container, replay.entryId);
        if (task_entry::EntryInt(entry.get(), kAssignMissed) == 1) {
          // AssignTask marks the entry it addresses itself; a mark it set
          // again means the agent is still out of reach. An entry it did not
          // address is cleared here.
          const AgtTaskScheduleClass* task = self->taskStore.FindTask(replay.taskName);
          stillMissed = task != nullptr && task->taskName == replay.entryId;
          if (!stillMissed) {
            task_entry::SetEntryInt(entry.get(), kAssignMissed, 0);
            if (!self->SaveContainer()) {
              TSCHED_LOG(3, L"SCHEDULER", L"Failed to save container!!! [%s]",
                         self->container->getLastError());
            }
          }
        }
      }
    }
    if (stillMissed) {
      TSCHED_LOG(8, L"SCHEDULER", L"Missed Assignment failed during VA startup for the task: %s",
                 replay.taskName);
    } else {
      TSCHED_LOG(8, L"SCHEDULER", L"Missed Assignment Succeeded during VA startup for the task: %s",
                 replay.taskName);
    }
  }
}
