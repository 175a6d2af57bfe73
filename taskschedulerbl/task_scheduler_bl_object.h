// TaskSchedulerBlObject: the business object "SCHEDULER" that the framework
// loads from libtaskschedulerbl.so (InitializeInBloh, library_entry.cpp) and
// drives through the virtual operations of IBLObject.
//
// One instance per process (CreateSingleton / DestroySingleton). The object
// keeps the tasks in three places and keeps them in step: the task store
// (agent-side records, persisted in the registry), the XML task container
// (TaskSchedulerBL.xml, saved after every change) and the agent scheduler.
//
// Threads: the framework calls from its own threads. Every use of the task
// store, the container, the software id and the LPC client happens under
// `lock` (SchedulerLock, re-entrant); agent calls and publishing that may call
// back into the object happen outside it where the operation allows.
// The object never throws to the framework.
//
// Implementation files: task_scheduler_bl_object.cpp (lifecycle),
// container_store.cpp, path_access.cpp, task_operations.cpp,
// assignment_actions.cpp, lookup_enforcement.cpp, method_dispatch.cpp,
// managed_task_members.cpp, import_settings.cpp, container_refresh.cpp,
// contract.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "hostcontracts/bl_framework.h"
#include "hostcontracts/lpc_client.h"
#include "hostcontracts/property_container.h"
#include "hostcontracts/property_db.h"
#include "hostcontracts/xml_data_store.h"
#include "platform/file_lock.h"
#include "taskschedulerbl/agt_task_store.h"
#include "taskschedulerbl/scheduler_assignment_operator.h"
#include "taskschedulerbl/scheduler_lock.h"
#include "taskschedulerbl/taskschedulerbl_export.h"

// The object's statuses (0 success).
inline constexpr long kSchedulerBadArgument = 1;
inline constexpr long kSchedulerStartFailed = 32;
inline constexpr long kSchedulerSelectorUnknown = 35;
inline constexpr long kSchedulerActionUnknown = 36;
inline constexpr long kSchedulerNameListFailed = 37;
inline constexpr long kSchedulerAssignFailed = 38;
inline constexpr long kSchedulerTaskExists = 42;
inline constexpr long kSchedulerTaskMissing = 43;
inline constexpr long kSchedulerCommitFailed = 44;

class TSCHED_EXPORT TaskSchedulerBlObject : public blframework::BlObject {
 public:
  // The single instance, created on first call (null when it cannot be
  // made). Creation and destruction are serialised with each other.
  static blframework::BlObject* CreateSingleton();
  // The single instance when it exists, without creating one (null before
  // InitializeInBloh and after the release function). Callbacks use this.
  static TaskSchedulerBlObject* Instance();
  // Destroys the instance (the release function). What a start left in
  // place when the framework did not stop the object (callback, LPC client,
  // container, folder lock) is released; nothing is saved or published.
  // REQUIRES: the framework no longer uses the object.
  static void DestroySingleton();
  static const wchar_t* GetName() { return L"SCHEDULER"; }

  // --- IBLObject ---
  // Starts the object under the lock: 0, also when started already (then
  // nothing changes); 32 when the data folder is held by another process or
  // the container cannot be loaded (nothing published, nothing left in
  // place, the data file untouched).
  long InitInstance(const VmVariant* init) override;
  // Stops the object; always 0. Removes the agent-start callback (waiting
  // for a pass already running) before it takes the lock, then saves a
  // container that loaded and deletes it. A start argument that named the
  // store files ("StoreFiles") has the stop leave a clean-stop record when
  // the copies are in step; "CopiesMayDiffer" true in `arg` (the host
  // changed the agent's tasks beside the object) says they may not be.
  long UninitInstance(const VmVariant* arg) override;
  bool IsInitialized() override;
  void GetPropertiesEx(const wchar_t* path, const VmVariant* in, VmVariant** out,
                       blframework::IBLErrors& errors) override;
  void SetPropertiesEx(const wchar_t* path, const VmVariant* options, const VmVariant* data,
                       blframework::IBLErrors& errors) override;
  void SetPropertiesBeginEx(std::uint64_t* handle, blframework::IBLErrors& errors) override;
  void SetPropertiesEndEx(std::uint64_t* handle, bool commit,
                          blframework::IBLErrors& errors) override;
  void InvokeMethod(const char* method, const VmVariant* args, VmVariant** out,
                    blframework::IBLErrors& errors) override;
  // Contract and permissions (contract.cpp).
  long IsActionAllowedForUserType(blframework::tagEP_USER_TYPE userType, const wchar_t* action,
                                  int* allowed) override;
  void GetBusinessObjectContract(const wchar_t* type, VmVariant** out,
                                 blframework::IBLErrors& errors) override;

  CCommonLPC* getLPCIface() { return lpcClient; }
  bool DebugEnabled() const { return debugEnabled.load(); }
  VmVariantHelper::BOProperty::PropertyDB* GetContainer() { return container; }
  SchedulerLock& GetSchedulerLock() { return lock; }

  // --- Container store (container_store.cpp) ---
  // Fills both paths (data file, schema file) or neither.
  static void GetDataAndSchemaPaths(std::wstring& dataPath, std::wstring& schemaPath);
  // Locks the data folder against other processes, loads the container and
  // starts the LPC client; installs all three, or on failure nothing (the
  // reason is logged). True when the container is (already) in place.
  // REQUIRES: lock.
  bool InitializeEx();

  // --- Task operations (task_operations.cpp) ---
  long CreateTask(const wchar_t* name, const wchar_t* source);
  long DeleteTask(const wchar_t* name);
  long CheckIfTaskExists(const wchar_t* name, int* exists);
  long GetTaskNames(VmVariant** out);
  long GetTaskNames(std::vector<std::wstring>& names);
  long GetProperties(const wchar_t* name, const wchar_t* selector, VmVariant** out);
  long SetProperties(const wchar_t* name, const VmVariant* properties);
  long SetProperty(const wchar_t* name, VmVariantHelper::BOProperty::AProperty* property);
  // Deletes every task but those named in `keep` (stored names; null keeps
  // none). 0, or the first failing deletion's status.
  long DeleteAllTasks(const std::set<std::wstring>* keep = nullptr);

  // --- Store reconciliation (store_repair.cpp) ---
  // Brings the container and the agent to the registry, which holds the
  // truth for tasks and assignments. With `repair` false nothing changes.
  // Each disagreement found is appended to `findings` (when not null) as
  // one line saying what differs and what is (or would be) done; with
  // `repair` each is also logged. REQUIRES: lock, started.
  // True when every copy was compared, and with `repair` every
  // disagreement mended.
  bool ReconcileStores(bool repair, std::vector<std::wstring>* findings);
  // The start-up pass: ReconcileStores with repair. REQUIRES: lock.
  bool RepairStores() { return ReconcileStores(true, nullptr); }
  // Called when something of this session may have left a copy (the
  // container or the agent) behind the registry: the stop then leaves no
  // clean-stop record and the next start compares the stores.
  void NoteCopiesMayDiffer() { copiesInStep.store(false); }
  // The container entry of a store task that has none. REQUIRES: lock.
  bool AddMissingEntry(const std::wstring& name);
  // Whether the registry holds no task key at all (a lost hive).
  static bool TaskRootMissing();
  // A store task made again from its container entry, with a product
  // assignment the entry mirrors. REQUIRES: lock.
  bool RestoreTaskFromEntry(const std::wstring& name);

  // --- Method dispatch (method_dispatch.cpp) ---
  long TriggerAction(const wchar_t* taskName, const wchar_t* action, const VmVariant* arg,
                     VmVariant** out);

  // --- Assignment actions (assignment_actions.cpp) ---
  long CommitChanges();
  long AssignTask(const wchar_t* taskName, const VmVariant* arg);
  long UnassignTask(const wchar_t* taskName, const VmVariant* arg);

  // --- Lookup, enforcement, missed assignment (lookup_enforcement.cpp) ---
  long LookupAssignedTasks(const VmVariant* arg, VmVariant** out);
  long EnforceCommonTask(const VmVariant* arg);
  // Registered with EpHssLpcCallback; runs on the LPC layer's thread.
  static void MissedAssignmentPass();

  // --- Import and container refresh (import_settings.cpp, container_refresh.cpp) ---
  // 0, 1 for data that fails validation, or the first failing task
  // operation's status (the old task set is then put back).
  long ImportSettings(const VmVariant* data);
  // True when the task's container entry was found and rewritten from the
  // store; `source` (may be null) supplies the copied assignment properties.
  bool UpdateContainerForATask(const wchar_t* name, const VmVariant* properties,
                               const VmVariant* source);
  // False when building the property list of some task failed.
  bool UpdateContainerForAllTasks();
  // Rewrites the entry of the task `name` from the store, changed or not
  // (nothing when the store does not hold it); false when the task's
  // properties could not be built.
  bool RefreshTaskEntry(const std::wstring& name);

  // --- Managed-task queries (managed_task_members.cpp) ---
  long GetManagedTasks(const VmVariant* in, VmVariant** out);
  long QueryTasks(const VmVariant* in, VmVariant** out);

 protected:
  TaskSchedulerBlObject();

  // Held through a framework call that may write: when the call reports a
  // failure, a write may have reached one store and not another, and the
  // copies count as possibly behind (NoteCopiesMayDiffer).
  class FailureWatch {
   public:
    FailureWatch(TaskSchedulerBlObject& object, const blframework::IBLErrors& errors)
        : object_(object), errors_(errors), before_(errors.GetErrorCount()) {}
    ~FailureWatch() {
      if (errors_.GetErrorCount() != before_) object_.NoteCopiesMayDiffer();
    }
    FailureWatch(const FailureWatch&) = delete;
    FailureWatch& operator=(const FailureWatch&) = delete;

   private:
    TaskSchedulerBlObject& object_;
    const blframework::IBLErrors& errors_;
    const std::uint32_t before_;
  };
  ~TaskSchedulerBlObject() override;

 private:
  // CreateTask; with `saveRecord` false the new record is left for the
  // caller to save (an import saves each task once, with its properties).
  long CreateNewTask(const wchar_t* name, bool saveRecord);
  // The lazy load: loads the store when it holds no task. REQUIRES: lock.
  int32_t LoadStoreIfEmpty();
  // The start of every operation that changes the container: 32 on an object
  // that is not started, otherwise the lazy load's status. REQUIRES: lock.
  long ReadyForContainerWork();
  // Whether the object is started and its container in place; an operation
  // that finds it false answers kSchedulerStartFailed (32) without touching
  // the container. REQUIRES: lock.
  bool Started() const { return initialized.load() && container != nullptr; }
  // Appends to the first list of a whole-object read (`*answer`, rebuilt
  // with the framework's allocator) SCHEDULER_MANAGED_TASK 0 to each task
  // and the detail list of each task the agent manages.
  void AddManagedTaskstoList(VmVariant** answer, blframework::IBLErrors& errors);
  // Publishes "BusinessObject.Available" / "BusinessObject.Unavailable".
  void PublishLifecycle(bool available);
  // The agent-start callback (MissedAssignmentPass). Registering happens
  // last in a successful start; unregistering waits for a pass already
  // running, so it must not be called while holding the lock.
  void RegisterAgentStartCallback();
  void UnregisterAgentStartCallback();
  // Shuts the LPC client down and destroys it. REQUIRES: lock.
  void ShutDownLpcClient();
  // Saves the container durably; while saves are held (HoldContainerSaves)
  // only notes that one is due. False when the save failed (the container
  // in memory keeps the change; the caller logs). A failed save leaves the
  // file behind the registry, so the copies count as possibly behind.
  // REQUIRES: lock, started.
  bool SaveContainer();
  // Holds the container's saves for a run of changes that ends with one
  // save (an import: one validation and one durable write for the whole
  // set, not one per task). Held saves are made when the last hold ends.
  class ContainerSaveHold {
   public:
    explicit ContainerSaveHold(TaskSchedulerBlObject& object) : object_(object) {
      ++object_.containerSavesHeld;
    }
    ~ContainerSaveHold();
    ContainerSaveHold(const ContainerSaveHold&) = delete;
    ContainerSaveHold& operator=(const ContainerSaveHold&) = delete;

   private:
    TaskSchedulerBlObject& object_;
  };
  // Saves the container when `save` and it ever loaded, then deletes it, the
  // data store and the data folder's lock. False when a save was due and
  // failed. REQUIRES: lock.
  bool CloseContainer(bool save);
  // Reads the store files the host names in the start argument; true when
  // the clean-stop record matches them. REQUIRES: lock, container loaded.
  bool FindCleanStopRecord(const VmVariant* init);
  // At a stop, after the container's last save (`saved` false when it
  // failed): writes the clean-stop record when every copy is in step, and
  // removes it otherwise. REQUIRES: lock, the data folder still locked.
  void LeaveCleanStopRecord(bool saved);

  // Members, in the order of the design.
  AgtTaskStore taskStore;
  std::wstring softwareId;
  SchedulerLock lock;
  std::atomic_bool initialized{false};
  VmVariantHelper::BOProperty::PropertyDB* container = nullptr;    // owned
  VmVariantHelper::BOProperty::xmlDataStore* dataStore = nullptr;  // owned
  std::atomic_bool inSetBatch{false};
  CCommonLPC* lpcClient = nullptr;  // owned
  SchedulerAssignmentOperator assignmentOperator;
  std::atomic_bool debugEnabled{false};
  // Keeps other processes off the data folder while the container is in
  // place.
  platform::ExclusiveFileLock folderLock;
  std::atomic_bool callbackRegistered{false};
  // Container saves held, and whether one is due (SaveContainer). Guarded
  // by `lock`.
  int containerSavesHeld = 0;
  bool containerSaveDue = false;
  // The clean-stop record (clean_stop.h): where it is, the files it stamps
  // (the container, then the store files the host named at the start; none
  // when it named none), and whether every copy is known to hold what the
  // registry holds (see NoteCopiesMayDiffer).
  std::filesystem::path cleanStopMarker;
  std::vector<std::filesystem::path> cleanStopFiles;
  std::atomic_bool copiesInStep{false};

  friend class SchedulerAssignmentOperator;
};

// The framework's entry: stores the single object, its name and the release
// function. 0, or 32 when no object could be made or an out-parameter is
// null (then nothing is made).
using BlReleaseFunction = void (*)();
extern "C" TSCHED_EXPORT long InitializeInBloh(blframework::BlObject** object, const wchar_t** name,
                                               BlReleaseFunction* release);
