// Importing a whole task set: the imported "businessObject" replaces every
// task. The data is checked in full before anything is deleted, and the old
// task set (its records and its container entries) is kept aside so that an
// import failing half-way puts it back; the failing status is still
// returned. The whole import holds the object's lock, so no other caller sees
// a half-imported set.
//
// Tasks the import gives exactly as they are stay untouched, with their
// agent tasks and run history.
//
// The registry takes the import as one transaction, committed last, and the
// container is saved once after it: a crash part-way leaves the registry
// holding the old set, and the next start brings the container and the
// agent back to it (entries of new tasks go, agent tasks of old assignments
// are made again), so an import cut short is undone as a whole and can be
// run again.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "hostcontracts/basic_utils.h"
#include "hostcontracts/bl_memory.h"
#include "hostcontracts/logging.h"
#include "hostcontracts/vmv_builder.h"
#include "hostcontracts/vmv_helper.h"
#include "hostcontracts/vmv_view.h"
#include "hostcontracts/xml_vmv_converter.h"
#include "platform/registry_transaction.h"
#include "platform/text_case.h"
#include "taskschedulerbl/agt_task_properties.h"
#include "taskschedulerbl/container_paths.h"
#include "taskschedulerbl/task_container_entry.h"
#include "taskschedulerbl/task_scheduler_bl_object.h"
#include "taskschedulerbl/written_data.h"

namespace {

constexpr const wchar_t* kTaskPropertiesSelector = L"SCHEDULER_OBJECT_TASK_PROPERTIES";

using task_entry::Handle;
using VmVariantHelper::AutoPtr;
using VmVariantHelper::BOProperty::PropertyContainer;

bool IsList(VmvView node, const wchar_t* name) {
  return node.Type() == VMV_LIST && std::wstring_view(node.Name()) == name;
}

// The list of tasks: the first entry of a "businessObject" root; a null view
// when the data has another shape.
VmvView ImportedTaskList(const VmVariant* data) {
  const VmvView root(data);
  if (!IsList(root, container_paths::kRootName)) {
    return VmvView();
  }
  const VmvView tasks = root.At(0);
  return IsList(tasks, container_paths::kTasksName) ? tasks : VmvView();
}

std::wstring FoldedName(std::wstring_view name) {
  std::wstring folded;
  folded.reserve(name.size());
  for (const wchar_t c : name) {
    folded.push_back(platform::FoldCase(c));
  }
  return folded;
}

// Why the data cannot be imported; empty when it can. Every task to create
// must have an id the store and the container can both hold, and no two may
// be one name to the store (which ignores letter case), so that creation
// cannot fail on a name half-way.
std::wstring ShapeProblem(const VmVariant* data) {
  const VmvView tasks = ImportedTaskList(data);
  if (!tasks) {
    return L"the data is not a \"businessObject\" led by its \"Tasks\" list";
  }
  std::set<std::wstring> seen;
  for (std::size_t i = 0; i < tasks.Count(); ++i) {
    const VmvView entry = tasks.At(i);
    if (!IsList(entry, container_paths::kTaskName)) {
      return L"an entry of \"Tasks\" is not a \"Task\"";
    }
    if (written_data::IsManagedEntry(entry)) {
      continue;
    }
    const VmvView id = entry.Attribute(container_paths::kIdAttribute);
    const std::wstring_view name = id.String();
    if (id.Type() != VMV_STRING || !task_entry::IsStorableTaskName(name) ||
        name.size() > kStoreTaskNameMaxLength || name.find(L'\n') != std::wstring_view::npos) {
      return L"a task id is missing or cannot be stored: " + std::wstring(name);
    }
    if (!seen.insert(FoldedName(name)).second) {
      return L"the task id is given twice: " + std::wstring(name);
    }
  }
  return std::wstring();
}

// The task set as it was before an import: the records (with their ids,
// assignments and aliases) and a copy of the container's "Tasks" list.
struct ImportedSetBackup {
  std::vector<AgtTaskScheduleClass> records;
  AutoPtr<VmVariant> taskList;
};

ImportedSetBackup TakeBackup(AgtTaskStore& store, PropertyContainer* container) {
  ImportedSetBackup backup;
  for (const AgtTaskScheduleClass& task : store.Tasks()) {
    backup.records.push_back(task);
  }
  if (Handle<PropertyContainer> tasks = task_entry::TaskList(container)) {
    backup.taskList.reset(tasks->getData());
  }
  return backup;
}

bool HoldsId(const std::vector<AgtTaskScheduleClass>& records, const std::wstring& id) {
  for (const AgtTaskScheduleClass& record : records) {
    if (record.taskId == id) {
      return true;
    }
  }
  return false;
}

// Puts the old task set back: imported tasks go, deleted ones are written to
// the registry and the agent again, and the container's list of tasks is
// the old one. Failures are logged; the import's own status stands.
void RestoreBackup(ImportedSetBackup& backup, AgtTaskStore& store,
                   VmVariantHelper::BOProperty::PropertyDB* container) {
  TSCHED_LOG(3, L"SCHEDULER", L"Import failed, restoring the previous tasks");
  std::vector<std::wstring> imported;
  std::set<std::wstring> survivors;
  for (const AgtTaskScheduleClass& task : store.Tasks()) {
    if (HoldsId(backup.records, task.taskId)) {
      survivors.insert(task.taskId);
    } else {
      imported.push_back(task.taskName);
    }
  }
  for (const std::wstring& name : imported) {
    if (store.DeleteTask(name) != 0) {
      TSCHED_LOG(3, L"SCHEDULER", L"Failed to delete task [%s]", name);
      store.EraseTask(store.FindTask(name));
    }
  }
  // The list is rebuilt in its old order; survivors are as they were.
  while (!store.Empty()) {
    store.EraseTask(&store.Tasks().front());
  }
  for (const AgtTaskScheduleClass& record : backup.records) {
    store.Tasks().push_back(record);
    AgtTaskScheduleClass& task = store.Tasks().back();
    // A survivor's key is as it was, but a deletion refused half-way may
    // have taken some of its agent tasks: those are written again below.
    if (survivors.count(task.taskId) == 0 && store.SaveTask(task) != 0) {
      TSCHED_LOG(3, L"SCHEDULER", L"Failed to restore task [%s]", task.taskName);
    }
    for (const auto& [aliasName, aliasText] : task.assignmentAliases) {
      store.UpdateAliasValue(aliasName, aliasText, AliasValueAction::kWrite);
    }
    for (const auto& [key, assignment] : task.assignments) {
      if (assignment.softwareId.empty()) {
        continue;
      }
      std::wstring softwareId;
      task.LookupSoftwareId(key, &softwareId);
      if (store.CommitAssignment(AddressedSoftwareId(softwareId), key, task) != 0) {
        TSCHED_LOG(3, L"SCHEDULER", L"Failed to restore an assignment of task [%s]", task.taskName);
      }
    }
    task.changed = record.changed;
  }
  container->removeContainer(container_paths::kTasksResetPath);
  if (backup.taskList) {
    Handle<PropertyContainer> restored(container->appendContainer(backup.taskList.get()));
    if (restored == nullptr) {
      TSCHED_LOG(3, L"SCHEDULER", L"Failed to restore the container's tasks: %s",
                 container->getLastError());
    }
  }
  if (!container->save()) {
    TSCHED_LOG(3, L"SCHEDULER", L"Failed to save container!!! [%s]", container->getLastError());
  }
}

// Properties that belong to one installation and never travel in the
// import form, so they do not make a task differ.
bool IsInstallationOwn(std::wstring_view key) {
  return key == L"SCHEDULER_TASK_ID" || key == L"SCHEDULER_ASSIGN_MISSED" ||
         key == L"SCHEDULER_MANAGED_TASK";
}

// A task's properties for comparing, without the installation's own.
std::map<std::wstring, std::optional<std::wstring>> TravellingTexts(const VmVariant* list) {
  auto texts = task_entry::PropertyTexts(list);
  std::erase_if(texts, [](const auto& text) { return IsInstallationOwn(text.first); });
  return texts;
}

// The tasks that the import gives exactly as they are: same name, same
// properties, same assignment. They are left alone, agent tasks, run
// history and all, rather than deleted and made again.
std::set<std::wstring> UnchangedTasks(const VmvView tasks, AgtTaskStore& store,
                                      PropertyContainer* container) {
  std::set<std::wstring> unchanged;
  for (std::size_t i = 0; i < tasks.Count(); ++i) {
    const VmvView entry = tasks.At(i);
    if (written_data::IsManagedEntry(entry)) {
      continue;
    }
    const std::wstring name = entry.AttributeValue(container_paths::kIdAttribute);
    const AgtTaskScheduleClass* task = store.FindTask(name);
    if (task == nullptr || task->taskName != name) {
      continue;
    }
    Handle<PropertyContainer> current = task_entry::FindTaskEntry(container, name);
    if (current == nullptr) {
      continue;
    }
    AutoPtr<VmVariant> held(current->getData());
    if (held && TravellingTexts(held.get()) == TravellingTexts(entry.Node())) {
      unchanged.insert(name);
    }
  }
  return unchanged;
}

}  // namespace

long TaskSchedulerBlObject::ImportSettings(const VmVariant* data) {
  SchedulerLockGuard guard(lock);
  if (!Started()) {
    return kSchedulerStartFailed;
  }
  std::wstring dataPath;
  std::wstring schemaPath;
  GetDataAndSchemaPaths(dataPath, schemaPath);
  VmVariantHelper::BOProperty::XmlVmvConverter converter;
  if (!converter.addSchema(schemaPath.c_str())) {
    TSCHED_LOG(3, L"SCHEDULER", L"Unable to load the schema: %s", converter.getLastError());
  }

  AutoPtr<VmVariant> converted;
  if (written_data::IsOldVersion(data)) {
    TSCHED_LOG(8, L"SCHEDULER", L"Modifying imported input data");
    converted.reset(written_data::ConvertOldVersion(data));
    if (converted) {
      data = converted.get();
    } else {
      TSCHED_LOG(3, L"SCHEDULER", L"Unable to modifying imported input data");
      // Unconverted tasks would have their protected passwords taken as
      // clear text; only an empty task set may go on.
      if (ImportedTaskList(data).Count() != 0) {
        TSCHED_LOG(3, L"SCHEDULER", L"Data validation failed");
        return kSchedulerBadArgument;
      }
    }
  }

  std::wstring problem;
  if (!converter.validate(data)) {
    problem = converter.getLastError();
  } else {
    problem = ShapeProblem(data);
  }
  if (!problem.empty()) {
    TSCHED_LOG(3, L"SCHEDULER", L"Data validation failed");
    TSCHED_LOG(3, L"SCHEDULER", L"%s", written_data::MaskPasswords(problem, data));
    return kSchedulerBadArgument;
  }

  long status = LoadStoreIfEmpty();
  if (status != 0) {
    return status;
  }
  ImportedSetBackup backup = TakeBackup(taskStore, container);
  // The container is validated and written once, for the whole set, after
  // the registry's transaction (declared below, so it ends first).
  const ContainerSaveHold saveOnce(*this);
  platform::registry::RegistryTransaction transaction;
  if (transaction.status() != ERROR_SUCCESS) {
    // The import goes on change by change, as the registry allows.
    TSCHED_LOG(3, L"SCHEDULER", L"Import without a registry transaction: %d",
               static_cast<int>(transaction.status()));
  }
  const VmvView tasks = ImportedTaskList(data);
  const std::set<std::wstring> unchanged = UnchangedTasks(tasks, taskStore, container);
  status = DeleteAllTasks(&unchanged);
  for (std::size_t i = 0; status == 0 && i < tasks.Count(); ++i) {
    const VmvView entry = tasks.At(i);
    if (written_data::IsManagedEntry(entry)) {
      continue;
    }
    const std::wstring name = entry.AttributeValue(container_paths::kIdAttribute);
    if (unchanged.count(name) != 0) {
      continue;
    }
    // A task given by its id alone keeps the properties of a new task.
    // One with properties is written to the registry once, with them: as
    // SetProperties, without its commit of every changed task (a walk over
    // the whole list per task would make the import quadratic). Other tasks
    // still marked changed are committed once, after the loop.
    const bool withProperties = entry.Count() != 0;
    status = CreateNewTask(name.c_str(), !withProperties);
    if (status == 0 && withProperties) {
      status = taskStore.SelectTask(name);
      if (status == 0) {
        status = SetTaskProperties(taskStore, name.c_str(), entry.Node());
      }
      if (status == 0) {
        AgtTaskScheduleClass& task = *taskStore.CurrentTask();
        task.changed = true;  // never saved yet, even when nothing differs
        if (taskStore.CommitTask(task) != 0) {
          status = kSchedulerCommitFailed;
        }
      }
    }
    VmVariant* properties = nullptr;
    if (status == 0) {
      status = GetProperties(name.c_str(), kTaskPropertiesSelector, &properties);
    }
    if (status == 0) {
      UpdateContainerForATask(name.c_str(), properties, entry.Node());
    }
    BLFree(properties);
    if (status != 0) {
      TSCHED_LOG(3, L"SCHEDULER", L"Failed to import task [%s]: %d", name,
                 static_cast<int>(status));
    }
  }
  if (status == 0 && taskStore.CommitChangedTasks(nullptr) != 0) {
    status = kSchedulerCommitFailed;
  }
  if (status != 0) {
    RestoreBackup(backup, taskStore, container);
  }
  const LONG committed = transaction.Commit();
  if (status == 0 && committed != ERROR_SUCCESS && transaction.status() == ERROR_SUCCESS) {
    // The registry kept the old set: the rest of the system goes back to it.
    TSCHED_LOG(3, L"SCHEDULER", L"Failed to store the imported tasks in the registry: %d",
               static_cast<int>(committed));
    status = kSchedulerCommitFailed;
    RestoreBackup(backup, taskStore, container);
  }
  // The clear passwords of the copies go with them.
  for (AgtTaskScheduleClass& record : backup.records) {
    record.runAsPassword.assign(record.runAsPassword.size(), L'\0');
  }
  return status;
}
