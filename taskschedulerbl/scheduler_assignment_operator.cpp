/*
 * Turns data written to the container into task-store operations on the single scheduler object.
 * The container calls begin, then assignContainer for whole containers or assignProperty for
 * single values. assignContainer checks the data against the schema and picks a handler by path:
 * AssignTaskSet creates, updates and deletes tasks to match the written set, and AssignOneTask
 * handles a single task. Both go through EnsureTask and then WriteTask, which sets the properties
 * and refreshes the container entry from the store. The members result, lastStatus and touched
 * carry one write's outcome across these calls.
 */
#include "taskschedulerbl/scheduler_assignment_operator.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hostcontracts/bl_memory.h"
#include "hostcontracts/logging.h"
#include "hostcontracts/vmv_builder.h"
#include "hostcontracts/vmv_helper.h"
#include "hostcontracts/vmv_view.h"
#include "platform/text_case.h"
#include "taskschedulerbl/container_paths.h"
#include "taskschedulerbl/task_container_entry.h"
#include "taskschedulerbl/task_scheduler_bl_object.h"
#include "taskschedulerbl/written_data.h"

namespace {

using task_entry::Handle;
using VmVariantHelper::AutoPtr;
using VmVariantHelper::BOProperty::AProperty;
using VmVariantHelper::BOProperty::AssignmentSource;
using VmVariantHelper::BOProperty::PropertyContainer;
using VmVariantHelper::BOProperty::PropertyIterator;

// Both stored in result and returned by every failing path, so the two always agree on failure.
constexpr LONG kFailed = -1;
constexpr const wchar_t* kTaskPropertiesSelector = L"SCHEDULER_OBJECT_TASK_PROPERTIES";
constexpr const wchar_t* kDefaultDumpTitle = L"VmVariant Details";
// A dump longer than this is logged in pieces of this size.
constexpr std::size_t kDumpPieceLength = 4000;

// Paths, compared without regard to letter case, after the leading "/" of
// "/businessObject..." was dropped.
constexpr std::wstring_view kObjectPath = L"businessObject";
constexpr std::wstring_view kTaskListPath = L"businessObject/Tasks";
constexpr std::wstring_view kOneTaskPrefix = L"businessObject/Tasks/Task";

// Keys that a task's property list passes over: written alone by path they
// are accepted without action.
constexpr const wchar_t* kKeysTakenWithoutAction[] = {
    L"SCHEDULER_CALLER_ID",
    L"SCHEDULER_MANAGED_TASK",
    L"SCHEDULER_ASSIGN_MISSED",
    L"SCHEDULER_RUNAS_PASSWORD_ENCRYPTED",
};

// The size check comes first so substr never cuts short: "busi" against "businessObject" gives
// false rather than comparing a shorter piece.
bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() &&
         platform::EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// True only for an int property equal to 1; a missing property, a bool, or an int of 2 leaves the
// task unmanaged.
bool IsManaged(PropertyContainer* entry) {
  Handle<AProperty> managed = task_entry::EntryProperty(entry, written_data::kManagedTask);
  if (managed == nullptr || managed->getType() != VMV_INT) {
    return false;
  }
  AutoPtr<VmVariant> value(managed->getValue());
  return VmvView(value.get()).Int() == 1;
}

// Unlike IsManaged, either a bool or an int counts here, and any nonzero value marks the password
// protected.
bool MarksPasswordProtected(PropertyContainer* entry) {
  Handle<AProperty> flag = task_entry::EntryProperty(entry, written_data::kPasswordEncrypted);
  if (flag == nullptr) {
    return false;
  }
  AutoPtr<VmVariant> value(flag->getValue());
  const VmvView view(value.get());
  return (view.Type() == VMV_BOOL || view.Type() == VMV_INT) && view.Int() != 0;
}

// The task id a container carries; empty when it has none.
std::wstring IdOf(PropertyContainer* entry) {
  const wchar_t* id = entry->getAttribute(container_paths::kIdAttribute);
  return id != nullptr ? std::wstring(id) : std::wstring();
}

// The path as the operator compares it: without the leading "/" of
// "/businessObject..." and without one trailing "/".
std::wstring ComparedPath(const wchar_t* path) {
  // A null path becomes empty, so it fits none of the known paths and ends as an invalid xpath.
  std::wstring text = path != nullptr ? path : L"";
  // Example: "/businessObject/Tasks/" becomes "businessObject/Tasks/" here and
  // "businessObject/Tasks" below; "/other" keeps its slash. The size check keeps a lone "/" as it
  // is.
  if (StartsWithNoCase(text, L"/businessObject")) {
    text.erase(0, 1);
  }
  if (text.size() > 1 && text.back() == L'/') {
    text.pop_back();
  }
  return text;
}

// An exact, case-sensitive match, unlike the path comparisons.
bool IsTakenWithoutAction(std::wstring_view key) {
  return std::any_of(std::begin(kKeysTakenWithoutAction), std::end(kKeysTakenWithoutAction),
                     [key](const wchar_t* name) { return key == name; });
}

}  // namespace

// The outcome is kept in schemaLoaded so that begin can try again.
SchedulerAssignmentOperator::SchedulerAssignmentOperator() {
  std::wstring dataPath;
  std::wstring schemaPath;
  TaskSchedulerBlObject::GetDataAndSchemaPaths(dataPath, schemaPath);
  schemaLoaded = converter.addSchema(schemaPath.c_str());
}

// Resets the outcome of the previous write. Without an instance owner stays null, so every assign
// call then returns kFailed.
LONG SchedulerAssignmentOperator::begin() {
  result = 0;
  lastStatus = 1;
  owner = TaskSchedulerBlObject::Instance();
  if (owner == nullptr) {
    return 1;
  }
  if (!schemaLoaded) {
    // The folders may not have been known when the object was made.
    std::wstring dataPath;
    std::wstring schemaPath;
    TaskSchedulerBlObject::GetDataAndSchemaPaths(dataPath, schemaPath);
    schemaLoaded = converter.addSchema(schemaPath.c_str());
  }
  return result;
}

LONG SchedulerAssignmentOperator::finish(LONG status) { return status; }

// Records the refusal in result as well as returning it.
LONG SchedulerAssignmentOperator::reject() {
  result = kFailed;
  return kFailed;
}

void SchedulerAssignmentOperator::DebugDump(const wchar_t* title, const VmVariant* node) const {
  if (owner == nullptr || !owner->DebugEnabled()) {
    return;
  }
  TSCHED_LOG(8, L"SCHEDULER", L"%s:\n----------------",
             title != nullptr ? title : kDefaultDumpTitle);
  // The dump is built from a copy with passwords masked, so secrets never reach the log.
  AutoPtr<VmVariant> masked(written_data::WithPasswordsMasked(node));
  wchar_t* natural = VmVariantHelper::NewNatural(masked.get(), L"\n");
  if (natural == nullptr) {
    return;
  }
  const std::wstring_view text(natural);
  // The "at == 0" clause logs an empty text once. Example: 9000 characters are logged as pieces
  // starting at 0, 4000 and 8000, the last 1000 long.
  for (std::size_t at = 0; at < text.size() || at == 0; at += kDumpPieceLength) {
    TSCHED_LOG(8, L"SCHEDULER", L"%s", std::wstring(text.substr(at, kDumpPieceLength)));
  }
  VmVariantHelper::Delete(natural);
}

// The id goes into touched before any store call, so a task whose creation fails is still listed.
bool SchedulerAssignmentOperator::EnsureTask(const std::wstring& id, bool logCreateFailureAsError,
                                             std::wstring* storedName, bool* checkFailed) {
  *storedName = id;
  *checkFailed = false;
  touched.push_back(id);
  int exists = 1;
  // A failed existence check counts as "exists" and sets checkFailed. AssignTaskSet counts it as a
  // failure, while AssignOneTask ignores it.
  if (owner->CheckIfTaskExists(id.c_str(), &exists) != 0) {
    *checkFailed = true;
    TSCHED_LOG(3, L"SCHEDULER", L"Failed to check if task %s exists", id);
    return true;  // go on as if it existed
  }
  if (exists == 0) {
    if (owner->CreateTask(id.c_str(), nullptr) != 0) {
      // A set write logs a creation failure as an error (level 3); a single-task write logs it at
      // level 8.
      if (logCreateFailureAsError) {
        TSCHED_LOG(3, L"SCHEDULER", L"Failed to create task :: %s.", id);
      } else {
        TSCHED_LOG(8, L"SCHEDULER", L"Failed to create task :: %s", id);
      }
      return false;
    }
    TSCHED_LOG(8, L"SCHEDULER", L"Successfully created task :: %s", id);
    return true;
  }
  // The store finds names without regard to letter case; the container
  // entry carries the stored name.
  std::vector<std::wstring> names;
  // If the names can't be listed, storedName stays the id. Example: id "weekly update" with
  // "Weekly Update" in the store gives storedName "Weekly Update".
  if (owner->GetTaskNames(names) == 0) {
    for (const std::wstring& name : names) {
      if (platform::EqualsNoCase(name, id)) {
        *storedName = name;
        break;
      }
    }
  }
  return true;
}

bool SchedulerAssignmentOperator::WriteTask(const std::wstring& name, const VmVariant* data) {
  long status = 0;
  // An entry with its id alone sets nothing: the task was made (or kept)
  // as it is, which SetProperties would refuse as an empty list.
  if (data == nullptr || VmvView(data).Count() != 0) {
    status = owner->SetProperties(name.c_str(), data);
    lastStatus = status;
    if (status != 0) {
      TSCHED_LOG(3, L"SCHEDULER", L"SetProperties failed(%d) for '%s'", static_cast<int>(status),
                 name);
      return false;
    }
  }
  // Runs even when no properties were set, so the container entry is always refreshed from the
  // store. lastStatus then reflects this read.
  VmVariant* properties = nullptr;
  status = owner->GetProperties(name.c_str(), kTaskPropertiesSelector, &properties);
  lastStatus = status;
  if (status != 0) {
    TSCHED_LOG(3, L"SCHEDULER", L"GetProperties failed(%d) for '%s'", static_cast<int>(status),
               name);
  } else {
    owner->UpdateContainerForATask(name.c_str(), properties, data);
  }
  // Freed whatever the status, including when nothing was returned.
  BLFree(properties);
  return status == 0;
}

LONG SchedulerAssignmentOperator::assignContainer(AssignmentSource* source,
                                                  PropertyContainer* current,
                                                  PropertyContainer* incoming) {
  // Set first so every early return below reports failure.
  result = kFailed;
  if (owner == nullptr || source == nullptr || incoming == nullptr) {
    return kFailed;
  }
  AutoPtr<VmVariant> incomingData(incoming->getData());
  if (owner->DebugEnabled()) {
    AutoPtr<VmVariant> currentData(current != nullptr ? current->getData() : nullptr);
    DebugDump(L"Left container", currentData.get());
    DebugDump(L"Right container", incomingData.get());
  }

  // Zero means no difference and nothing to do. The nonzero value stays in result, and a schema
  // failure returns it instead of kFailed.
  const int compared = PropertyContainer::compare(current, incoming);
  result = compared;
  if (compared == 0) {
    return 0;
  }
  if (!converter.validate(incomingData.get())) {
    TSCHED_LOG(3, L"SCHEDULER", L"%s",
               written_data::MaskPasswords(converter.getLastError(), incomingData.get()));
    return compared;
  }

  const std::wstring path = ComparedPath(source->getPath());
  const bool objectPath = platform::EqualsNoCase(path, kObjectPath);
  const bool taskListPath = platform::EqualsNoCase(path, kTaskListPath);
  // A whole-set write holds the element its path names: any other element
  // (one task written where the list is) holds no task of the set, and
  // taken as the set it would delete them all.
  const std::wstring_view root = incoming->getName() != nullptr ? incoming->getName() : L"";
  // Example: a write at "businessObject/Tasks" whose root is "Task" is refused rather than treated
  // as a set holding no tasks.
  if ((objectPath && root != container_paths::kRootName) ||
      (taskListPath && root != container_paths::kTasksName)) {
    TSCHED_LOG(3, L"SCHEDULER", L"Data [%s] does not fit xpath [%s]", std::wstring(root), path);
    result = kFailed;
    return kFailed;
  }
  if (objectPath) {
    // This may be null when the data has no task list; AssignTaskSet then succeeds without
    // deleting anything.
    Handle<PropertyContainer> tasks(incoming->getContainer(container_paths::kTaskListPath));
    return AssignTaskSet(source, tasks.get());
  }
  if (taskListPath) {
    return AssignTaskSet(source, incoming);
  }
  if (StartsWithNoCase(path, kOneTaskPrefix)) {
    return AssignOneTask(incoming);
  }
  TSCHED_LOG(3, L"SCHEDULER", L"Invalid xpath [%s]", path);
  result = kFailed;
  return kFailed;
}

LONG SchedulerAssignmentOperator::AssignTaskSet(AssignmentSource* source,
                                                PropertyContainer* tasks) {
  // Starts as every stored name. Names matched by a written entry are removed, and the rest are
  // deleted at the end. Listing happens before the null check, so a listing failure fails even an
  // empty write.
  std::vector<std::wstring> remaining;
  if (owner->GetTaskNames(remaining) != 0) {
    TSCHED_LOG(3, L"SCHEDULER", L"Failed to get task names");
    result = kFailed;
    return kFailed;
  }
  if (tasks == nullptr) {
    result = 0;
    return 0;
  }
  bool failed = false;
  lastStatus = 0;
  std::unique_ptr<PropertyIterator, task_entry::HandleRelease> it(tasks->createIterator());
  for (it->first(); !it->isDone(); it->next()) {
    Handle<PropertyContainer> task(it->currentContainer());
    // Children with another name and managed tasks are passed over.
    if (task == nullptr || std::wstring_view(task->getName()) != container_paths::kTaskName ||
        IsManaged(task.get())) {
      continue;
    }
    const std::wstring id = IdOf(task.get());
    // An entry without an id is logged but does not fail the write.
    if (id.empty()) {
      TSCHED_LOG(3, L"SCHEDULER", L"Empty/NULL task name received!!!");
      continue;
    }
    std::wstring storedName;
    bool checkFailed = false;
    // The loop goes on with the other tasks. A task that could not be created wasn't in the store,
    // so there is nothing to take out of remaining.
    if (!EnsureTask(id, true, &storedName, &checkFailed)) {
      failed = true;
      continue;
    }
    failed = failed || checkFailed;
    // The store's rule: one name whatever its letter case.
    std::erase_if(remaining,
                  [&](const std::wstring& name) { return platform::EqualsNoCase(name, id); });

    // Compared with the entry the container already holds under the stored name; an equal entry
    // costs no store write.
    Handle<PropertyContainer> stored = task_entry::FindTaskEntry(source->getRoot(), storedName);
    if (stored != nullptr && PropertyContainer::compare(stored.get(), task.get()) == 0) {
      TSCHED_LOG(8, L"SCHEDULER", L"Task %s has not changed. No need to save it.", id);
      continue;
    }
    AutoPtr<VmVariant> data(task->getData());
    if (!WriteTask(storedName, data.get())) {
      failed = true;
    }
  }

  // Each deletion is tried even after one fails; any failure fails the whole write.
  for (const std::wstring& name : remaining) {
    const long status = owner->DeleteTask(name.c_str());
    lastStatus = status;
    if (status != 0) {
      failed = true;
      TSCHED_LOG(8, L"SCHEDULER", L"Failed to  deleted task %s", name);
    } else {
      TSCHED_LOG(8, L"SCHEDULER", L"Successfully deleted task %s", name);
    }
  }
  result = failed ? kFailed : 0;
  return result;
}

LONG SchedulerAssignmentOperator::AssignOneTask(PropertyContainer* task) {
  // A managed task gives back result as assignContainer left it: the nonzero comparison.
  if (IsManaged(task)) {
    return result;
  }
  const std::wstring id = IdOf(task);
  if (id.empty()) {
    TSCHED_LOG(3, L"SCHEDULER", L"Empty/NULL task name received!!!");
    result = kFailed;
    return kFailed;
  }
  std::wstring storedName;
  bool checkFailed = false;
  // Unlike AssignTaskSet, a failed existence check does not fail this write.
  if (!EnsureTask(id, false, &storedName, &checkFailed)) {
    result = kFailed;
    return kFailed;
  }
  AutoPtr<VmVariant> data(task->getData());
  result = WriteTask(storedName, data.get()) ? 0 : kFailed;
  return result;
}

LONG SchedulerAssignmentOperator::assignProperty(AssignmentSource* source, AProperty* current,
                                                 AProperty* incoming) {
  if (owner == nullptr || source == nullptr || incoming == nullptr) {
    result = kFailed;
    return kFailed;
  }
  // Properties outside a "Task" entry, and those of managed tasks, are accepted as 0 without
  // touching the store.
  Handle<PropertyContainer> entry(source->getOwnerContainer(current, incoming));
  if (entry == nullptr || std::wstring_view(entry->getName()) != container_paths::kTaskName) {
    return 0;
  }
  if (IsManaged(entry.get())) {
    return 0;
  }
  const int compared = AProperty::compare(current, incoming);
  result = compared;
  // Only a positive comparison goes on to a store write; zero or a negative value is returned
  // unchanged.
  if (compared <= 0) {
    return compared;
  }
  const std::wstring id = IdOf(entry.get());
  if (id.empty()) {
    TSCHED_LOG(3, L"SCHEDULER", L"Empty/NULL task name received!!!");
    result = kFailed;
    return kFailed;
  }
  const std::wstring key = incoming->getName();
  // Checked after the comparison, so these keys are accepted even when they changed.
  if (IsTakenWithoutAction(key)) {
    result = 0;
    return 0;
  }

  long status = 0;
  touched.push_back(id);
  // A protected password goes through SetProperties as a list holding the value plus the encrypted
  // flag, so the store reads it as protected text. If the list can't be built, the status is
  // nonzero and the write fails.
  if (key == written_data::kRunAsPassword && MarksPasswordProtected(entry.get())) {
    // The entry shows the password protected, so a value written back in
    // its place is protected text: the list form recovers it.
    AutoPtr<VmVariant> value(incoming->getValue());
    VmvList list(container_paths::kTaskName);
    list.Append(VmvNode(value.get()));
    list.Append(VmvBool(written_data::kPasswordEncrypted, true));
    AutoPtr<VmVariant> properties(list.BuildNewVmVariant());
    status = properties ? owner->SetProperties(id.c_str(), properties.get()) : 14;
  } else {
    status = owner->SetProperty(id.c_str(), incoming);
  }
  lastStatus = status;
  // Reads back only after a successful set. No written data is passed, so the entry is refreshed
  // from the store alone.
  if (status == 0) {
    VmVariant* properties = nullptr;
    status = owner->GetProperties(id.c_str(), kTaskPropertiesSelector, &properties);
    lastStatus = status;
    if (status == 0) {
      owner->UpdateContainerForATask(id.c_str(), properties, nullptr);
    }
    BLFree(properties);
  }
  // Taken from lastStatus, so a failed read-back fails the write even after the set succeeded.
  result = lastStatus != 0 ? kFailed : 0;
  return result;
}
