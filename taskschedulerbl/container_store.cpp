// The task container's start and end: where its files are, the data
// folder's lock, the data store, the property database over it and the LPC
// client.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "hostcontracts/bl_config.h"
#include "hostcontracts/bl_memory.h"
#include "hostcontracts/logging.h"
#include "hostcontracts/vmv_builder.h"
#include "hostcontracts/vmv_helper.h"
#include "hostcontracts/vmv_view.h"
#include "platform/codepage.h"
#include "taskschedulerbl/container_paths.h"
#include "taskschedulerbl/task_scheduler_bl_object.h"

using VmVariantHelper::BOProperty::PropertyDB;
using VmVariantHelper::BOProperty::xmlDataStore;

namespace {

constexpr const wchar_t* kTag = L"SCHEDULER";

// Opens the lock file in the folder of `dataPath` and locks it, so that a
// second process cannot host the same container and lose this one's writes.
// The descriptor, or -1 (logged) when the folder is held or cannot be locked.
int LockDataFolder(const std::wstring& dataPath) {
  const std::filesystem::path folder =
      std::filesystem::path(platform::WideToUtf8(dataPath)).parent_path();
  const std::filesystem::path lockPath =
      folder / platform::WideToUtf8(container_paths::kLockFileName);
  const std::wstring shown = platform::Utf8ToWide(folder.string());
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const std::string reason = std::error_code(errno, std::generic_category()).message();
    TSCHED_LOG(3, kTag, L"Failed to lock the data folder %s: %s", shown,
               platform::Utf8ToWide(reason));
    return -1;
  }
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      TSCHED_LOG(3, kTag, L"The task container in %s is in use by another process", shown);
    } else {
      const std::string reason = std::error_code(error, std::generic_category()).message();
      TSCHED_LOG(3, kTag, L"Failed to lock the data folder %s: %s", shown,
                 platform::Utf8ToWide(reason));
    }
    return -1;
  }
  return fd;
}

// Closing the descriptor releases the lock; the file stays for the next host.
void UnlockDataFolder(int fd) {
  if (fd >= 0) ::close(fd);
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
  const int lockFd = dataPath.empty() ? -1 : LockDataFolder(dataPath);
  if (!dataPath.empty() && lockFd < 0) return false;

  // Everything is made aside and installed only once the container loaded,
  // so a failed start leaves nothing behind and writes nothing.
  xmlDataStore* store = new (std::nothrow) xmlDataStore(dataPath.c_str(), schemaPath.c_str());
  PropertyDB* db = store != nullptr ? new (std::nothrow) PropertyDB(store) : nullptr;
  if (db == nullptr) {
    delete store;
    UnlockDataFolder(lockFd);
    return false;
  }
  if (!db->load()) {
    TSCHED_LOG(3, kTag, L"Failed to load container!!! [%s]", db->getLastError());
    delete db;
    delete store;
    UnlockDataFolder(lockFd);
    return false;
  }
  CCommonLPC* client = new (std::nothrow) CCommonLPC();
  if (client == nullptr) {
    delete db;
    delete store;
    UnlockDataFolder(lockFd);
    return false;
  }
  client->initLPC();  // a client that cannot start only answers no later

  dataStore = store;
  container = db;
  lpcClient = client;
  folderLockFd = lockFd;
  return true;
}

void TaskSchedulerBlObject::CloseContainer(bool save) {
  if (container != nullptr) {
    // A container that never loaded holds nothing to write over the file.
    if (save && container->isLoaded() && !container->save()) {
      TSCHED_LOG(3, kTag, L"Failed to save container: %s", container->getLastError());
    }
    delete container;
    container = nullptr;
  }
  // The container reads its store until it goes, so the store goes after.
  delete dataStore;
  dataStore = nullptr;
  UnlockDataFolder(folderLockFd);
  folderLockFd = -1;
}
