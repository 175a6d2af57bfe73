// SchedulerTestHost: a test fixture that hosts the business object as the
// framework does, so that tests drive it only through the module's entry
// (InitializeInBloh) and the object's virtual operations.
//
// Each test gets:
//   - a temporary state folder: data/TaskSchedulerBL.xml holding a valid
//     empty container; the schema is the project's schema/ folder;
//   - BLGetConfig answering those two folders (UseConfig / FailConfig change
//     the answer);
//   - a private registry hive in memory;
//   - the agent scheduler server registered over state/agent.db, with its
//     fault injection (AgentFaults) and "agent unreachable" (SetAgentUnreachable,
//     UnregisterAgent);
//   - the LPC decryption service, answering as the agent would: it recovers
//     a protected password with the password protection;
//   - a notification sink (messages_) and a log sink (log_);
//   - the object, made through InitializeInBloh but not started.
// TearDown calls the release function when the test did not.
//
// libtaskschedulerbl.so is loaded once per process and stays loaded: a
// module unloaded and loaded again would lose (and leak) its process-wide
// state, which a real host never does either.
//
// Threads: the helpers are for the test's main thread, except
// FireAgentStarted, which any thread may call.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agt_server_faults.h"
#include "agent/agt_server_registration.h"
#include "agent/agt_task_record.h"
#include "hostcontracts/bl_config.h"
#include "hostcontracts/bl_errors.h"
#include "hostcontracts/bl_framework.h"
#include "hostcontracts/logging.h"
#include "hostcontracts/messaging_test_support.h"
#include "hostcontracts/property_db.h"
#include "hostcontracts/vmv_builder.h"
#include "hostcontracts/vmv_helper.h"
#include "hostcontracts/vmv_view.h"
#include "hostcontracts/xml_data_store.h"
#include "platform/codepage.h"
#include "platform/file_lock.h"
#include "platform/module.h"
#include "platform/registry_hive.h"
#include "platform/test_support.h"

namespace scheduler_test {

// The module's entry and release function, as the framework sees them.
using ReleaseFunction = void (*)();
using EntryFunction = long (*)(blframework::BlObject** object, const wchar_t** name,
                               ReleaseFunction* release);

// The module, loaded once and kept for the process (see above); null when it
// cannot be loaded.
HMODULE ObjectModule();

// An export of the module as a function of type Fn; fails the test (and
// answers null) when the module cannot be loaded or lacks the export.
template <typename Fn>
Fn ModuleExport(const char* symbol) {
  HMODULE module = ObjectModule();
  const Fn exported = module != nullptr ? ProcAs<Fn>(GetProcAddress(module, symbol)) : nullptr;
  EXPECT_NE(exported, nullptr) << "cannot load " << symbol << " from " << TSCHED_OBJECT_MODULE;
  return exported;
}

// The module's entry, as ModuleExport finds it.
EntryFunction ModuleEntry();

// The registry key of the agent-side task store.
inline constexpr const wchar_t* kTaskStoreKey = L"SOFTWARE\\Velmora\\Virerado\\Tasks";

// The outcome of an invoked method: its out node (null when none) and what
// it reported.
struct Invocation {
  VmVariantHelper::AutoPtr<VmVariant> out;
  std::vector<blframework::BLErrorList::Entry> errors;

  VmvView Out() const { return VmvView(out.get()); }
};

// The outcome of a read by path: its out node (null when none) and what it
// reported.
struct PathRead {
  VmVariantHelper::AutoPtr<VmVariant> out;
  std::vector<blframework::BLErrorList::Entry> errors;

  VmvView Out() const { return VmvView(out.get()); }
};

// The container file as saved, loaded afresh by a database of its own.
class SavedContainer {
 public:
  SavedContainer(const std::filesystem::path& dataFile, const std::filesystem::path& schemaFile);
  SavedContainer(const SavedContainer&) = delete;
  SavedContainer& operator=(const SavedContainer&) = delete;

  bool loaded() const { return loaded_; }
  std::wstring error() const { return db_->getLastError(); }
  VmVariantHelper::BOProperty::PropertyDB& db() { return *db_; }
  // The ids of the "Task" containers, in file order.
  std::vector<std::wstring> TaskNames();
  // What `path` selects (queryData), or null.
  VmVariantHelper::AutoPtr<VmVariant> Query(const wchar_t* path);

 private:
  std::unique_ptr<VmVariantHelper::BOProperty::xmlDataStore> store_;
  std::unique_ptr<VmVariantHelper::BOProperty::PropertyDB> db_;  // dies before its store
  bool loaded_ = false;
};

// Holds the data folder's lock as a second host process would, while alive.
class ForeignFolderLock {
 public:
  explicit ForeignFolderLock(const std::filesystem::path& lockFile) {
    lock_.TryLock(lockFile.string());
  }
  ForeignFolderLock(const ForeignFolderLock&) = delete;
  ForeignFolderLock& operator=(const ForeignFolderLock&) = delete;
  bool held() const { return lock_.IsLocked(); }

 private:
  platform::ExclusiveFileLock lock_;
};

class SchedulerTestHost : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // --- The object through its entry ---
  // Calls InitializeInBloh and keeps what it handed back; its status.
  long Create();
  // InitInstance / UninitInstance. REQUIRES: an object.
  long Start(const VmVariant* init = nullptr);
  long Start(const VmvBase& init);
  long Stop();
  // The release function; forgets the object.
  void Release();
  // The agent has started: the LPC layer calls the registered function.
  // True when a function was registered and called.
  static bool FireAgentStarted();
  // InvokeMethod with args (null or built from a builder).
  Invocation Invoke(const char* method, const VmVariant* args = nullptr);
  Invocation Invoke(const char* method, const VmvBase& args);

  // Reads and writes by path, and the bracket; what each reported.
  PathRead Get(const wchar_t* path);
  std::vector<blframework::BLErrorList::Entry> Set(const wchar_t* path, const VmVariant* data,
                                                   const VmVariant* options = nullptr);
  std::vector<blframework::BLErrorList::Entry> Set(const wchar_t* path, const VmvBase& data,
                                                   const VmVariant* options = nullptr);
  std::vector<blframework::BLErrorList::Entry> Begin();
  std::vector<blframework::BLErrorList::Entry> End(bool commit);

  blframework::BlObject* object() const { return object_; }
  const wchar_t* entryName() const { return name_; }
  ReleaseFunction releaseFunction() const { return release_; }

  // --- Folders and files ---
  const std::filesystem::path& stateDir() const { return state_.path(); }
  std::filesystem::path dataDir() const { return stateDir() / "data"; }
  std::filesystem::path dataFile() const { return dataDir() / "TaskSchedulerBL.xml"; }
  std::filesystem::path lockFile() const { return dataDir() / "TaskSchedulerBL.lock"; }
  static std::filesystem::path schemaDir();
  // BLGetConfig answers these folders from now on / fails with `status`.
  void UseConfig(const std::wstring& dataDir, const std::wstring& installDir);
  void FailConfig(long status);
  // Writes the empty container as data file unless one is there.
  void InstallEmptyContainer();
  // Replaces the data file's bytes; its bytes (empty when missing).
  void WriteDataFile(std::string_view bytes);
  std::string DataFileBytes() const;
  // The data file parsed anew from disk.
  std::unique_ptr<SavedContainer> ReloadContainerFile() const;
  // Whether another process would find the data folder locked now.
  bool DataFolderLocked() const;

  // --- Registry ---
  std::vector<std::wstring> RegistrySubkeys(const wchar_t* keyPath) const;
  bool RegistryKeyExists(const wchar_t* keyPath) const;
  // A REG_SZ value's text; nullopt when the key or value is missing.
  std::optional<std::wstring> RegistryString(const wchar_t* keyPath,
                                             const wchar_t* valueName) const;

  // A REG_DWORD value; nullopt when the key or value is missing.
  std::optional<DWORD> RegistryDword(const wchar_t* keyPath, const wchar_t* valueName) const;

  // --- Agent scheduler ---
  agent::AgtServerFaults& AgentFaults() { return agent_->faults(); }
  void SetAgentUnreachable(bool unreachable) { agent_->SetUnreachable(unreachable); }
  // Removes the server's class, as if the agent were not installed.
  void UnregisterAgent() { agent_.reset(); }
  // Registers the server again over the task file as it now is (after a
  // test removed or replaced it).
  void RegisterAgentAgain();
  // The agent's tasks as its task file holds them, in storage order.
  std::vector<agent::AgtTaskRecord> AgentTasks() const;
  // Stores a task in the agent's task file, as the management agent would.
  void PutAgentTask(const agent::AgtTaskRecord& task);
  std::optional<agent::AgtTaskRecord> AgentTask(std::wstring_view name) const;
  // Every store empty and every fault cleared, for a new object on them: an
  // in-memory hive, the empty container and an agent without tasks. The
  // object must be stopped first.
  void EmptyStores();

  // --- Logs and notifications ---
  // Messages logged at `severity` that contain `text`.
  std::vector<std::wstring> Logged(int severity, std::wstring_view text);
  // Notifications published with this tag.
  std::vector<RecordedMessage> Published(const wchar_t* tag) const {
    return messages_.WithTag(tag);
  }

  // Declared in the order they are made; they die in reverse.
  platform::TempDir state_;
  platform::registry::ScopedHive hive_;
  ScopedMemoryLogSink log_;
  TestMessageSink messages_;

 private:
  std::unique_ptr<blframework::testing::ScopedConfigOverride> config_;
  std::unique_ptr<agent::AgentSchedulerRegistration> agent_;
  blframework::BlObject* object_ = nullptr;
  const wchar_t* name_ = nullptr;
  ReleaseFunction release_ = nullptr;
};

}  // namespace scheduler_test
