// Property access by lists of named values: a task's whole property list
// read into a VmVariant, and a list of values applied to a task.
#include "taskschedulerbl/agt_task_properties.h"

#include <string.h>

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "hostcontracts/bl_memory.h"
#include "hostcontracts/logging.h"
#include "hostcontracts/vmv_builder.h"
#include "hostcontracts/vmv_helper.h"
#include "hostcontracts/vmv_view.h"
#include "hostsharedsource/HssVA/password_protection.h"
#include "platform/text_case.h"
#include "taskschedulerbl/agt_task_properties_internal.h"
#include "taskschedulerbl/schedule_key_table.h"

namespace {

using K = ScheduleKey;
using task_properties_internal::IsSameTemplate;
using task_properties_internal::kLogTag;
using task_properties_internal::kWrongType;
using task_properties_internal::ParseDecimal;
using task_properties_internal::RecordRestore;
using task_properties_internal::RefuseNeverRunning;
using task_properties_internal::SetTaskIntValue;
using task_properties_internal::SetTaskTextValue;
using task_properties_internal::TextOf;
using task_properties_internal::WipeText;

// Stands for a password value in log lines.
constexpr const wchar_t* kMaskedSecret = L"********";
constexpr const wchar_t* kRunAsPasswordKey = L"SCHEDULER_RUNASPASSWORD";

// How a list element was taken.
enum class Outcome {
  kApplied,  // a setter or the assignment ran; its status counts
  kSkipped,  // ignored here; ends the walk while nothing was applied yet
  kNoted,    // a marker for the rest of the list; the status stays
};

struct Step {
  Outcome outcome;
  int32_t status = 0;
  bool stored = false;  // the step wrote the task to the registry (an assignment)
};

constexpr Step Applied(int32_t status) { return {Outcome::kApplied, status}; }
constexpr Step kSkip{Outcome::kSkipped};
constexpr Step kNote{Outcome::kNoted};

struct ListWalk {
  AgtTaskStore& store;
  AgtTaskScheduleClass& task;
  const wchar_t* taskName;
  VmvView list;
  int32_t entryTemplate;   // the template the task had before the list
  bool passwordProtected;  // the list's password is in protected form
};

bool IsPasswordProtectedMarker(VmvView element) {
  return TextOf(element.Name()) == kSchedulerRunAsPasswordEncrypted && element.Type() == VMV_BOOL &&
         element.Bool();
}

// The marker may follow the password in the list, so look ahead for it.
bool ListMarksPasswordProtected(VmvView list) {
  for (size_t i = 0; i < list.Count(); ++i) {
    if (IsPasswordProtectedMarker(list.At(i))) {
      return true;
    }
  }
  return false;
}

// The value of an integer key: an integer, a boolean, or a decimal text.
std::optional<int32_t> IntegerOf(VmvView element) {
  switch (element.Type()) {
    case VMV_INT:
    case VMV_BOOL:
      return element.Int();
    case VMV_STRING:
      return ParseDecimal(element.String());
    default:
      return std::nullopt;
  }
}

// The clear text of a protected password; false when it cannot be had.
bool RecoverClearPassword(std::wstring_view protectedText, std::wstring* clear) {
  const size_t capacity = protectedText.size() + 1;
  std::wstring source(protectedText);
  std::wstring buffer(capacity, L'\0');
  const bool ok = RecoverPassword(source.c_str(), buffer.data(), capacity);
  if (ok) {
    clear->assign(buffer.c_str());
  }
  explicit_bzero(buffer.data(), capacity * sizeof(wchar_t));
  return ok;
}

int32_t SetPasswordFromList(ListWalk& walk, const wchar_t* text) {
  if (!walk.passwordProtected || *text == L'\0') {
    return SetTaskTextValue(walk.store, walk.taskName, kRunAsPasswordKey, text);
  }
  // Recovered before it is set: a protected text never stands in for the
  // clear password, and a failure leaves the previous password in place.
  std::wstring clear;
  if (!RecoverClearPassword(text, &clear)) {
    TSCHED_LOG(3, kLogTag, L"Password handling error");
    return kPropertyTextRejected;
  }
  const int32_t status =
      SetTaskTextValue(walk.store, walk.taskName, kRunAsPasswordKey, clear.c_str());
  WipeText(clear);
  return status;
}

Step ApplyTableElement(ListWalk& walk, const ScheduleKeyRow& row, VmvView element) {
  const wchar_t* taskName = TextOf(walk.taskName).data();
  if (row.kind == ScheduleKeyKind::kInteger) {
    const std::optional<int32_t> value = IntegerOf(element);
    int32_t status = kPropertyKeyRejected;
    if (value && row.id == K::kScheduleTemplate && IsSameTemplate(*value, walk.entryTemplate)) {
      // Earlier fields of the list made the template custom; the template
      // the task had stands, without reshaping what the list set.
      walk.task.scheduleTemplate = walk.entryTemplate;
      return Applied(0);
    }
    if (value) {
      status = SetTaskIntValue(walk.store, walk.taskName, row.key, *value);
    }
    if (status != 0) {
      TSCHED_LOG(3, kLogTag, L"Failed(%d) to set property '%s' for '%s' task", status, row.key,
                 taskName);
    }
    return Applied(status);
  }
  switch (element.Type()) {
    case VMV_EMPTY:
      return kSkip;
    case VMV_STRING:
      break;
    default:
      return Applied(kWrongType);
  }
  const wchar_t* text = element.String();
  const bool secret = row.id == K::kRunAsPassword;
  const int32_t status = secret ? SetPasswordFromList(walk, text)
                                : SetTaskTextValue(walk.store, walk.taskName, row.key, text);
  if (status != 0) {
    TSCHED_LOG(3, kLogTag, L"Failed(%d) to set property '%s' = '%s' for '%s' task", status, row.key,
               secret ? kMaskedSecret : text, taskName);
  }
  return Applied(status);
}

Step ApplyAssignment(ListWalk& walk, VmvView element) {
  switch (element.Type()) {
    case VMV_EMPTY:
      return kSkip;
    case VMV_STRING:
      if (*element.String() == L'\0') {
        return kSkip;
      }
      break;
    case VMV_INT:
    case VMV_BOOL:
      // Zero means "no assignment"; any other number names nothing.
      return element.Int() == 0 ? kSkip : Applied(kPropertyKeyRejected);
    default:
      return Applied(kPropertyKeyRejected);
  }
  const std::wstring externalId = element.String();
  std::wstring softwareId = walk.list[kSchedulerSoftwareId].String();
  std::wstring callerId;
  if (softwareId.empty()) {
    callerId = walk.list[kSchedulerCallerId].String();
    if (callerId.empty()) {
      TSCHED_LOG(4, kLogTag, L"Caller ID and software ID is empty!");
      walk.task.LookupSoftwareId(externalId, &softwareId);
    }
  }
  // A copy: the assignment rewrites the task's type while it reads this.
  const std::wstring externalType = walk.task.taskType;
  Step step = Applied(walk.store.AssignTaskToAgent(TextOf(walk.taskName), externalId, externalType,
                                                   softwareId, callerId));
  step.stored = true;
  return step;
}

Step ApplyElement(ListWalk& walk, VmvView element) {
  const std::wstring_view name = TextOf(element.Name());
  if (name.empty()) {
    return Applied(kPropertyKeyRejected);
  }
  if (const ScheduleKeyRow* row = ScheduleKeyTable::FindRow(element.Name())) {
    return ApplyTableElement(walk, *row, element);
  }
  if (name == kSchedulerActionAssign) {
    return ApplyAssignment(walk, element);
  }
  if (name == kSchedulerSoftwareId || name == kSchedulerCallerId || name == kSchedulerManagedTask ||
      name == kSchedulerAssignMissed) {
    return kSkip;
  }
  if (name == kSchedulerRunAsPasswordEncrypted) {
    return IsPasswordProtectedMarker(element) ? kNote : kSkip;
  }
  return Applied(kPropertyKeyRejected);
}

// After a refusal that follows an assignment, the registry holds the task
// as the assignment stored it (the list's earlier values with it), and the
// record follows the registry; the copy from before the list goes back only
// when the registry cannot be read.
void ReloadStored(AgtTaskStore& store, AgtTaskScheduleClass& task, RecordRestore& restore) {
  AgtTaskScheduleClass loaded;
  if (store.LoadTask(task.taskId, loaded) != kStoreOk) {
    TSCHED_LOG(3, kLogTag, L"Task '%s' could not be read back after a refused write",
               task.taskName);
    return;
  }
  restore.Keep();
  WipeText(task.runAsPassword);
  task = loaded;
  WipeText(loaded.runAsPassword);
}

}  // namespace

int32_t GetTaskProperties(const AgtTaskStore& store, const wchar_t* taskName, VmVariant** out) {
  *out = nullptr;
  const AgtTaskScheduleClass* task = store.CurrentTask();
  if (task == nullptr) {
    return kPropertyNoTask;
  }
  if (!platform::EqualsNoCase(task->taskName, TextOf(taskName))) {
    return kPropertyWrongTask;
  }
  try {
    VmvList list(L"Task");
    list.AppendAttribute(VmvString(L"id", taskName));
    for (const ScheduleKeyRow& row : ScheduleKeyTable::Rows()) {
      if (row.kind == ScheduleKeyKind::kInteger) {
        int32_t value = 0;
        if (const int32_t status = GetTaskIntProperty(store, row.key, &value); status != 0) {
          return status;
        }
        list.Append(VmvInt(row.key, value));
      } else {
        std::wstring value;
        if (const int32_t status = GetTaskTextProperty(store, taskName, row.key, &value);
            status != 0) {
          return status;
        }
        list.Append(VmvString(row.key, value));
      }
    }
    *out = list.BuildNewVmVariant(BLAlloc());
  } catch (const std::bad_alloc&) {
    *out = nullptr;
  }
  return *out != nullptr ? 0 : kPropertyNoTask;
}

int32_t SetTaskProperties(AgtTaskStore& store, const wchar_t* taskName,
                          const VmVariant* properties) {
  AgtTaskScheduleClass* task = store.CurrentTask();
  if (task == nullptr) {
    return kPropertyNoTask;
  }
  if (!platform::EqualsNoCase(task->taskName, TextOf(taskName))) {
    return kPropertyWrongTask;
  }
  store.ClearRefusal();
  const VmvView list(properties);
  if (!VmVariantHelper::Validate(properties) || list.Type() != VMV_LIST || list.Count() == 0) {
    return kPropertyKeyRejected;
  }
  ListWalk walk{
      store, *task, taskName, list, task->scheduleTemplate, ListMarksPasswordProtected(list)};
  RecordRestore restore(*task);
  bool stored = false;
  int32_t status = kPropertyKeyRejected;
  for (size_t i = 0; i < list.Count(); ++i) {
    const Step step = ApplyElement(walk, list.At(i));
    stored = stored || step.stored;
    if (step.outcome == Outcome::kNoted) {
      continue;
    }
    if (step.outcome == Outcome::kApplied) {
      status = step.status;
    }
    if (status != 0) {
      if (stored) ReloadStored(store, *task, restore);
      return status;
    }
  }
  // Checked once the list is through: its keys may be given in any order.
  if (const int32_t refused = RefuseNeverRunning(store, restore.Saved(), *task); refused != 0) {
    if (stored) ReloadStored(store, *task, restore);
    return refused;
  }
  restore.Keep();
  return status;
}
