#include "taskschedulerbl/task_scheduler_bl_object.h"

#include <atomic>
#include <mutex>
#include <new>

#include "hostcontracts/amessage.h"
#include "hostcontracts/logging.h"
#include "hostcontracts/messaging.h"
#include "hostcontracts/vmv_view.h"
#include "platform/module.h"

namespace {

constexpr const wchar_t* kTag = L"SCHEDULER";

std::atomic<TaskSchedulerBlObject*> gInstance{nullptr};

std::mutex& SingletonMutex() {
  static std::mutex* const mutex = new std::mutex;  // outlives every caller
  return *mutex;
}

// Turns off the OLE automation string cache where the platform has one; a
// missing library or export is not an error.
void DisableOleAutomationCache() {
  HMODULE oleAutomation = LoadLibraryW(L"OLEAUT32.DLL");
  if (oleAutomation == nullptr) return;
  if (FARPROC proc = GetProcAddress(oleAutomation, "SetOaNoCache")) {
    ProcAs<void (*)()>(proc)();
  }
  FreeLibrary(oleAutomation);
}

// A boolean of the start's argument: the argument itself when it bears the
// name, or an entry of it when it is a list. `fallback` when absent.
bool InitFlag(const VmVariant* init, const wchar_t* name, bool fallback) {
  const VmvView view(init);
  if (VmvStringView(view.Name()).Equals(name)) return view.Bool();
  if (view.Type() == VMV_LIST) {
    for (std::size_t i = 0; i < view.Count(); ++i) {
      if (VmvStringView(view.At(i).Name()).Equals(name)) return view.At(i).Bool();
    }
  }
  return fallback;
}

void LogProvisioningMode(const VmVariant* init) {
  if (InitFlag(init, L"ProvisioningMode", false)) {
    TSCHED_LOG(8, kTag, L" Provisioning mode is ON");
  } else {
    TSCHED_LOG(8, kTag, L" Provisioning mode is OFF");
  }
}

}  // namespace

TaskSchedulerBlObject::TaskSchedulerBlObject()
    : blframework::BlObject(GetName(), blframework::BlObject::Lifetime::kOwnerDeletes) {}

TaskSchedulerBlObject::~TaskSchedulerBlObject() {
  // Waits for a pass already running, before the members it uses go.
  UnregisterAgentStartCallback();
  SchedulerLockGuard guard(lock);
  ShutDownLpcClient();
  CloseContainer(/*save=*/false);
}

blframework::BlObject* TaskSchedulerBlObject::CreateSingleton() {
  std::lock_guard<std::mutex> serialise(SingletonMutex());
  if (TaskSchedulerBlObject* existing = gInstance.load()) return existing;
  TaskSchedulerBlObject* made = new (std::nothrow) TaskSchedulerBlObject();
  if (made == nullptr) return nullptr;
  gInstance.store(made);
  TSCHED_LOG(8, kTag, L"Created scheduler object successfully");
  return made;
}

TaskSchedulerBlObject* TaskSchedulerBlObject::Instance() { return gInstance.load(); }

void TaskSchedulerBlObject::DestroySingleton() {
  std::lock_guard<std::mutex> serialise(SingletonMutex());
  // Callbacks that start from now on find no instance; the destructor waits
  // for one that found it before.
  delete gInstance.exchange(nullptr);
}

long TaskSchedulerBlObject::InitInstance(const VmVariant* init) {
  // Held throughout, so that no other call sees a half-started object.
  SchedulerLockGuard guard(lock);
  if (initialized.load()) return 0;  // started already: nothing changes

  DisableOleAutomationCache();
  LogProvisioningMode(init);
  if (!InitializeEx()) return kSchedulerStartFailed;
  softwareId = kThreatPreventionSoftwareId;
  initialized.store(true);
  // A host that only checks the stores ("StoreRepair" false) starts without
  // changing them.
  if (InitFlag(init, L"StoreRepair", true)) RepairStores();
  PublishLifecycle(true);
  // Last, so that the pass never finds the object half-made. No pass of
  // ours can be running now, so registering does not wait under the lock.
  RegisterAgentStartCallback();
  return 0;
}

bool TaskSchedulerBlObject::IsInitialized() { return initialized.load(); }

long TaskSchedulerBlObject::UninitInstance(const VmVariant* /*arg*/) {
  // Before the lock: a running pass may be waiting for it.
  UnregisterAgentStartCallback();
  SchedulerLockGuard guard(lock);
  if (initialized.exchange(false)) PublishLifecycle(false);
  ShutDownLpcClient();
  CloseContainer(/*save=*/true);
  return 0;
}

void TaskSchedulerBlObject::PublishLifecycle(bool available) {
  AMessage message(available ? L"BusinessObject.Available" : L"BusinessObject.Unavailable");
  message[L"TechnologyName"] = GetName();
  message[L"ThreatSeverity"] = std::int32_t{0x80040};
  message[L"ThreatEventID"] = std::int32_t{available ? 5377 : 5378};
  message[L"EventIDDescription"] = L"";
  message.addTag(L"Notification");
  Messaging::bPublishMessage(GetName(), message, AVmVariantList());
}

void TaskSchedulerBlObject::RegisterAgentStartCallback() {
  if (!callbackRegistered.exchange(true)) EpHssLpcCallback(&MissedAssignmentPass);
}

void TaskSchedulerBlObject::UnregisterAgentStartCallback() {
  if (callbackRegistered.exchange(false)) EpHssLpcCallback(nullptr);
}

void TaskSchedulerBlObject::ShutDownLpcClient() {
  if (lpcClient == nullptr) return;
  lpcClient->uninitializeLPC();
  delete lpcClient;
  lpcClient = nullptr;
}

int32_t TaskSchedulerBlObject::LoadStoreIfEmpty() {
  return taskStore.Empty() ? taskStore.LoadAll() : kStoreOk;
}

long TaskSchedulerBlObject::ReadyForContainerWork() {
  return Started() ? LoadStoreIfEmpty() : kSchedulerStartFailed;
}
