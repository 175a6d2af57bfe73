// The task container's start and end: where its files are, the data
// folder's lock, the data store, the property database over it and the LPC
// client.

#include <filesystem>
#include <new>
#include <string>

#include "hostcontracts/atomic_file.h"
#include "hostcontracts/bl_config.h"
#include "hostcontracts/bl_memory.h"
#include "hostcontracts/logging.h"
#include "hostcontracts/vmv_builder.h"
#include "hostcontracts/vmv_helper.h"
#include "hostcontracts/vmv_view.h"
#include "hostcontracts/xml_text.h"
#include "platform/codepage.h"
#include "platform/file_lock.h"
#include "taskschedulerbl/container_paths.h"
#include "taskschedulerbl/task_scheduler_bl_object.h"

using VmVariantHelper::BOProperty::PropertyDB;
using VmVariantHelper::BOProperty::xmlDataStore;

namespace {

constexpr const wchar_t* kTag = L"SCHEDULER";

// Locks the lock file in the folder of `dataPath`, so that a second process
// cannot host the same container and lose this one's writes. False (logged)
// when the folder is held or cannot be locked.
bool LockDataFolder(const std::wstring& dataPath, platform::ExclusiveFileLock& lock) {
  const std::filesystem::path folder =
      std::filesystem::path(platform::WideToUtf8(dataPath)).parent_path();
  const std::filesystem::path lockPath =
      folder / platform::WideToUtf8(container_paths::kLockFileName);
  const std::wstring shown = platform::Utf8ToWide(folder.string());
  std::string reason;
  switch (lock.TryLock(lockPath.string(), &reason)) {
    case platform::FileLockResult::kLocked:
      return true;
    case platform::FileLockResult::kHeld:
      TSCHED_LOG(3, kTag, L"The task container in %s is in use by another process", shown);
      return false;
    case platform::FileLockResult::kFailed:
      break;
  }
  TSCHED_LOG(3, kTag, L"Failed to lock the data folder %s: %s", shown,
             platform::Utf8ToWide(reason));
  return false;
}

}  // namespace

void TaskSchedulerBlObject::GetDataAndSchemaPaths(std::wstring& dataPath,
                                                  std::wstring& schemaPath) {
  VmVariantHelper::AutoPtr<VmVariant> request(
      VmvString(L"BOName", GetName()).BuildNewVmVariant(nullptr));
  VmVariant* reply = nullptr;
  const long status = BLGetConfig(request.get(), &reply);
  if (status != 0) {
    TSCHED_LOG(3, kTag, L" BLGetConfig failed [%d]", static_cast<int>(status));
  } else {
    const VmvView folders(reply);
    if (folders.Type() == VMV_LIST && folders.Count() > 0) {
      const std::wstring dataDir = folders[L"DataDir"].String();
      const std::wstring installDir = folders[L"InstallDir"].String();
      if (!dataDir.empty() && !installDir.empty()) {
        dataPath = container_paths::FileInFolder(dataDir, container_paths::kDataFileName);
        schemaPath = container_paths::FileInFolder(installDir, container_paths::kSchemaFileName);
      } else {
        TSCHED_LOG(3, kTag, L"Failed to get XML/XSD path using BLGetConfig");
      }
    }
  }
  if (reply != nullptr) BLFree(reply);
}

bool TaskSchedulerBlObject::InitializeEx() {
  if (container != nullptr) return true;
  std::wstring dataPath;
  std::wstring schemaPath;
  GetDataAndSchemaPaths(dataPath, schemaPath);

  // Without a data path there is no folder to lock; the load below fails.
  if (!dataPath.empty() && !LockDataFolder(dataPath, folderLock)) return false;

  // Under the folder's lock no save is going on: what a crash cut short of
  // one is left over and goes.
  if (!dataPath.empty()) {
    std::string reason;
    const int removed = atomic_file::RemoveLeftovers(xml_text::PathToUtf8(dataPath), &reason);
    if (removed > 0) {
      TSCHED_LOG(4, kTag, L"Removed %d unfinished save(s) of the container", removed);
    } else if (removed < 0) {
      TSCHED_LOG(3, kTag, L"Cannot look for unfinished saves: %s", reason);
    }
  }

  // Everything is made aside and installed only once the container loaded,
  // so a failed start leaves nothing behind and writes nothing.
  xmlDataStore* store = new (std::nothrow) xmlDataStore(dataPath.c_str(), schemaPath.c_str());
  PropertyDB* db = store != nullptr ? new (std::nothrow) PropertyDB(store) : nullptr;
  if (db == nullptr) {
    delete store;
    folderLock.Unlock();
    return false;
  }
  if (!db->load()) {
    TSCHED_LOG(3, kTag, L"Failed to load container!!! [%s]", db->getLastError());
    delete db;
    delete store;
    folderLock.Unlock();
    return false;
  }
  CCommonLPC* client = new (std::nothrow) CCommonLPC();
  if (client == nullptr) {
    delete db;
    delete store;
    folderLock.Unlock();
    return false;
  }
  client->initLPC();  // a client that cannot start only answers no later

  dataStore = store;
  container = db;
  lpcClient = client;
  return true;
}

bool TaskSchedulerBlObject::SaveContainer() {
  if (containerSavesHeld > 0) {
    containerSaveDue = true;
    return true;
  }
  containerSaveDue = false;
  if (container->save()) return true;
  NoteCopiesMayDiffer();
  return false;
}

TaskSchedulerBlObject::ContainerSaveHold::~ContainerSaveHold() {
  if (--object_.containerSavesHeld > 0 || !object_.containerSaveDue) return;
  if (!object_.Started()) return;
  if (!object_.SaveContainer()) {
    TSCHED_LOG(3, kTag, L"Failed to save container!!! [%s]", object_.container->getLastError());
  }
}

bool TaskSchedulerBlObject::CloseContainer(bool save) {
  bool saved = true;
  if (container != nullptr) {
    // A container that never loaded holds nothing to write over the file,
    // and one unchanged since its last save holds nothing new (a read-only
    // command then costs no write and no flush).
    if (save && container->hasUnsavedChanges() && !container->save()) {
      TSCHED_LOG(3, kTag, L"Failed to save container: %s", container->getLastError());
      saved = false;
    }
    delete container;
    container = nullptr;
  }
  // The container reads its store until it goes, so the store goes after.
  delete dataStore;
  dataStore = nullptr;
  // While no other process can reach the stores.
  if (save) LeaveCleanStopRecord(saved);
  folderLock.Unlock();
  return saved;
}
