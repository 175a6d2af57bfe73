#include "taskschedulerbl/task_scheduler_bl_object.h"

#include <atomic>
#include <mutex>
#include <new>

#include "hostcontracts/amessage.h"
#include "hostcontracts/atomic_file.h"
#include "hostcontracts/logging.h"
#include "hostcontracts/messaging.h"
#include "hostcontracts/vmv_view.h"
#include "platform/codepage.h"
#include "platform/module.h"
#include "taskschedulerbl/clean_stop.h"
#include "taskschedulerbl/container_paths.h"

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
  // After a clean stop nothing can differ; otherwise the stores are
  // compared and mended, unless the host only checks them ("StoreRepair"
  // false), which starts without changing them.
  if (FindCleanStopRecord(init)) {
    TSCHED_LOG(8, kTag, L"The last stop was clean: the stores are not compared");
    copiesInStep.store(true);
  } else {
    copiesInStep.store(InitFlag(init, L"StoreRepair", true) && RepairStores());
  }
  PublishLifecycle(true);
  // Last, so that the pass never finds the object half-made. No pass of
  // ours can be running now, so registering does not wait under the lock.
  RegisterAgentStartCallback();
  return 0;
}

bool TaskSchedulerBlObject::IsInitialized() { return initialized.load(); }

long TaskSchedulerBlObject::UninitInstance(const VmVariant* arg) {
  // Before the lock: a running pass may be waiting for it.
  UnregisterAgentStartCallback();
  SchedulerLockGuard guard(lock);
  // The host changed the agent's tasks beside the object.
  if (InitFlag(arg, L"CopiesMayDiffer", false)) NoteCopiesMayDiffer();
  if (initialized.exchange(false)) PublishLifecycle(false);
  ShutDownLpcClient();
  CloseContainer(/*save=*/true);
  return 0;
}

bool TaskSchedulerBlObject::FindCleanStopRecord(const VmVariant* init) {
  cleanStopFiles.clear();
  cleanStopMarker.clear();
  std::wstring dataPath;
  std::wstring schemaPath;
  GetDataAndSchemaPaths(dataPath, schemaPath);
  const VmvView files = VmvView(init)[L"StoreFiles"];
  if (dataPath.empty() || files.Type() != VMV_LIST || files.Count() == 0) return false;
  const std::filesystem::path container(platform::WideToUtf8(dataPath));
  cleanStopFiles.push_back(container);
  for (std::size_t i = 0; i < files.Count(); ++i) {
    const wchar_t* file = files.At(i).String();
    if (files.At(i).Type() != VMV_STRING || file == nullptr || *file == L'\0') {
      cleanStopFiles.clear();  // a record that cannot name every store vouches for none
      return false;
    }
    cleanStopFiles.emplace_back(platform::WideToUtf8(file));
  }
  cleanStopMarker =
      container.parent_path() / platform::WideToUtf8(container_paths::kCleanStopFileName);
  // What a stop cut short while writing the record left (the folder is ours).
  std::string error;
  atomic_file::RemoveLeftovers(cleanStopMarker.string(), &error);
  return clean_stop::MarkerMatches(cleanStopMarker, clean_stop::StampFiles(cleanStopFiles));
}

void TaskSchedulerBlObject::LeaveCleanStopRecord(bool saved) {
  if (cleanStopFiles.empty()) return;
  if (!saved || !copiesInStep.load() || taskStore.CopiesMayDiffer()) {
    clean_stop::RemoveMarker(cleanStopMarker);
    return;
  }
  const std::string stamps = clean_stop::StampFiles(cleanStopFiles);
  if (clean_stop::MarkerMatches(cleanStopMarker, stamps)) return;  // nothing changed
  std::string error;
  if (!clean_stop::WriteMarker(cleanStopMarker, stamps, &error)) {
    clean_stop::RemoveMarker(cleanStopMarker);
    TSCHED_LOG(4, kTag,
               L"The clean stop cannot be recorded (the next start compares the stores): %s",
               platform::Utf8ToWide(error));
  }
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
