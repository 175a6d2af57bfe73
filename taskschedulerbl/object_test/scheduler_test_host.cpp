/*
 * Implements the fixture's helpers: the object module is loaded once, its entry is resolved, and
 * the created object is driven through its virtual operations, with each call's out node and error
 * entries returned to the test. SetUp checks the hive, writes the empty container, points the
 * config at the data and schema folders, registers the agent over state/agent.db and sets the
 * decryption service, and only then creates the object. Helpers for the data file, registry and
 * agent task store open their own handle on each call, so they see the stores as they are at that
 * moment. SavedContainer parses the data file with a database separate from the object's.
 */
#include "taskschedulerbl/object_test/scheduler_test_host.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "agent/agt_task_store.h"
#include "hostcontracts/data_folder_installer.h"
#include "hostcontracts/lpc_client.h"
#include "hostcontracts/property_container.h"
#include "hostsharedsource/HssVA/password_protection.h"
#include "platform/codepage.h"
#include "platform/module.h"
#include "platform/registry_faults.h"
#include "platform/registry_hive.h"
#include "platform/registry_test_util.h"
#include "taskschedulerbl/agt_host_com_state.h"

// The host program's COM-state block: this program has not set COM up for
// the object's threads, so every bridge sets up its own.
extern "C" __attribute__((visibility("default"))) HostComStateBlock* CisbMs() {
  // The block is made on the first call and never freed; its critical section is initialized
  // before the pointer is published, and the function-local static makes that happen once even
  // under concurrent first calls.
  static HostComStateBlock* const block = [] {
    auto* made = new HostComStateBlock();
    InitializeCriticalSection(&made->section);
    return made;
  }();
  return block;
}

namespace scheduler_test {
namespace {

using VmVariantHelper::BOProperty::PropertyContainer;
using VmVariantHelper::BOProperty::PropertyIterator;

std::wstring Wide(const std::filesystem::path& path) { return platform::Utf8ToWide(path.string()); }

// The agent's answer to a decryption request: the clear text of a password
// protected with the shared pass phrase.
bool RecoverForAgent(std::string_view encrypted, std::string* clear) {
  const std::wstring text = platform::Utf8ToWide(encrypted);
  // The buffer holds as many wide characters as the encrypted text plus a terminator, and
  // buffer.size() passes that capacity on.
  std::vector<wchar_t> buffer(text.size() + 1, L'\0');
  // On failure `clear` is left untouched and the caller sees false.
  if (!RecoverPassword(text.c_str(), buffer.data(), buffer.size())) return false;
  *clear = platform::WideToUtf8(buffer.data());
  // Zeroes the wide copy of the clear text before the vector frees its memory.
  std::fill(buffer.begin(), buffer.end(), L'\0');
  return true;
}

}  // namespace

HMODULE ObjectModule() {
  // Loaded once and kept for the process (see the header).
  static const HMODULE module = LoadLibraryW(platform::Utf8ToWide(TSCHED_OBJECT_MODULE).c_str());
  return module;
}

// Resolved anew on each call; ModuleExport records a non-fatal test failure and yields null when
// the export is missing.
EntryFunction ModuleEntry() { return ModuleExport<EntryFunction>("InitializeInBloh"); }

// --- SavedContainer ---

SavedContainer::SavedContainer(const std::filesystem::path& dataFile,
                               const std::filesystem::path& schemaFile)
    : store_(std::make_unique<VmVariantHelper::BOProperty::xmlDataStore>(Wide(dataFile).c_str(),
                                                                         Wide(schemaFile).c_str())),
      db_(std::make_unique<VmVariantHelper::BOProperty::PropertyDB>(store_.get())),
      loaded_(db_->load()) {}

std::vector<std::wstring> SavedContainer::TaskNames() {
  std::vector<std::wstring> names;
  PropertyContainer* tasks = db_->getContainer(L"/businessObject/Tasks");
  // A file without a Tasks container gives an empty list rather than an error.
  if (tasks == nullptr) return names;
  PropertyIterator* it = tasks->createIterator();
  for (it->first(); !it->isDone(); it->next()) {
    PropertyContainer* task = it->currentContainer();
    const wchar_t* id = task->getAttribute(L"id");
    // A task without an id still adds an empty string, so the list keeps one entry per child
    // container.
    names.emplace_back(id != nullptr ? id : L"");
    task->release();
  }
  // Iterator and container are released only after every child has been released.
  it->release();
  tasks->release();
  return names;
}

VmVariantHelper::AutoPtr<VmVariant> SavedContainer::Query(const wchar_t* path) {
  VmVariant* out = nullptr;
  // The query status is not checked: when nothing is selected `out` stays null and the returned
  // AutoPtr is empty.
  db_->queryData(path, &out);
  return VmVariantHelper::AutoPtr<VmVariant>(out);
}

// --- SchedulerTestHost ---

void SchedulerTestHost::SetUp() {
  // Each ASSERT returns from SetUp on failure, so later steps and Create are skipped.
  ASSERT_EQ(hive_.status(), ERROR_SUCCESS);
  std::wstring error;
  ASSERT_TRUE(
      VmVariantHelper::BOProperty::InstallDefaultContainer(Wide(dataFile()).c_str(), &error))
      << platform::WideToUtf8(error);
  UseConfig(Wide(dataDir()), Wide(schemaDir()));
  ASSERT_EQ(agent::RegisterAgentSchedulerServer(stateDir() / "agent.db", &agent_), S_OK);
  // Set before Create, so the object can reach RecoverForAgent from its first call.
  EpHssLpc::SetDecryptService(&RecoverForAgent);
  ASSERT_EQ(Create(), 0);
}

void SchedulerTestHost::TearDown() {
  // Release also nulls object_, so a test that already released is not released twice.
  if (object_ != nullptr) Release();
  // Clearing the service keeps later tests from reaching this fixture's RecoverForAgent.
  EpHssLpc::SetDecryptService({});
  agent_.reset();
  config_.reset();
}

long SchedulerTestHost::Create() {
  EntryFunction entry = ModuleEntry();
  // -1 when the export could not be resolved; otherwise the entry's own status, with object_,
  // name_ and release_ filled by the entry.
  if (entry == nullptr) return -1;
  return entry(&object_, &name_, &release_);
}

long SchedulerTestHost::Start(const VmVariant* init) { return object_->InitInstance(init); }

long SchedulerTestHost::Start(const VmvBase& init) {
  // The builder's new node is owned by the AutoPtr and freed after InitInstance returns.
  VmVariantHelper::AutoPtr<VmVariant> node(init.BuildNewVmVariant());
  return Start(node.get());
}

long SchedulerTestHost::Stop() { return object_->UninitInstance(nullptr); }

void SchedulerTestHost::Release() {
  // object_ is cleared even when the entry handed back no release function.
  if (release_ != nullptr) release_();
  object_ = nullptr;
}

bool SchedulerTestHost::FireAgentStarted() { return EpHssLpc::NotifyAgentStarted(); }

Invocation SchedulerTestHost::Invoke(const char* method, const VmVariant* args) {
  Invocation result;
  blframework::BLErrorList errors;
  VmVariant* out = nullptr;
  object_->InvokeMethod(method, args, &out, errors);
  // The out node's ownership moves into the result; the error entries are copied out of the local
  // list.
  result.out.reset(out);
  result.errors = errors.entries();
  return result;
}

Invocation SchedulerTestHost::Invoke(const char* method, const VmvBase& args) {
  VmVariantHelper::AutoPtr<VmVariant> node(args.BuildNewVmVariant());
  return Invoke(method, node.get());
}

std::filesystem::path SchedulerTestHost::schemaDir() {
  return std::filesystem::path(TSCHED_SCHEMA_DIR);
}

void SchedulerTestHost::UseConfig(const std::wstring& dataDir, const std::wstring& installDir) {
  // Destroying the old override before constructing the new one keeps two overrides from ever
  // coexisting.
  config_.reset();
  config_ = std::make_unique<blframework::testing::ScopedConfigOverride>(dataDir, installDir);
}

void SchedulerTestHost::FailConfig(long status) {
  config_.reset();
  config_ = std::make_unique<blframework::testing::ScopedConfigOverride>(status);
}

void SchedulerTestHost::InstallEmptyContainer() {
  std::wstring error;
  ASSERT_TRUE(
      VmVariantHelper::BOProperty::InstallDefaultContainer(Wide(dataFile()).c_str(), &error))
      << platform::WideToUtf8(error);
}

void SchedulerTestHost::EmptyStores() {
  // Faults are cleared and the agent made reachable first, so the store rebuilding below is not
  // hit by injected failures.
  platform::registry::ClearFaults();
  AgentFaults().Clear();
  SetAgentUnreachable(false);
  ASSERT_EQ(platform::registry::UseInMemoryHive(), ERROR_SUCCESS);
  // Removing the file matters because InstallEmptyContainer writes only when no data file is
  // there.
  std::filesystem::remove(dataFile());
  // Stops here if the install asserted, instead of going on with a missing container.
  ASSERT_NO_FATAL_FAILURE(InstallEmptyContainer());
  std::unique_ptr<agent::AgtTaskStore> agentStore;
  ASSERT_EQ(agent::AgtTaskStore::Open(stateDir() / "agent.db", &agentStore), S_OK);
  // Each listed task is deleted by name through this separate store handle.
  for (const agent::AgtTaskRecord& task : AgentTasks()) {
    ASSERT_EQ(agentStore->Delete(task.name), S_OK);
  }
}

void SchedulerTestHost::WriteDataFile(std::string_view bytes) {
  // trunc discards the old content, so shorter bytes leave no tail behind.
  std::ofstream file(dataFile(), std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(file.good()) << "cannot write " << dataFile();
}

std::string SchedulerTestHost::DataFileBytes() const {
  std::ifstream file(dataFile(), std::ios::binary);
  // A missing file fails to open and its iterators compare equal at once, giving an empty string.
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::unique_ptr<SavedContainer> SchedulerTestHost::ReloadContainerFile() const {
  return std::make_unique<SavedContainer>(dataFile(), schemaDir() / "TaskSchedulerBL.xsd");
}

bool SchedulerTestHost::DataFolderLocked() const {
  // The probe tries to take the lock; when TryLock leaves it not holding the lock, the folder
  // counts as locked.
  ForeignFolderLock probe(lockFile());
  return !probe.held();
}

std::vector<std::wstring> SchedulerTestHost::RegistrySubkeys(const wchar_t* keyPath) const {
  platform::registry::testing::Key key;
  // An unopenable key yields an empty list.
  if (platform::registry::testing::Open(keyPath, KEY_READ, &key) != ERROR_SUCCESS) return {};
  return platform::registry::testing::SubkeyNames(key.get());
}

bool SchedulerTestHost::RegistryKeyExists(const wchar_t* keyPath) const {
  platform::registry::testing::Key key;
  return platform::registry::testing::Open(keyPath, KEY_READ, &key) == ERROR_SUCCESS;
}

std::optional<std::wstring> SchedulerTestHost::RegistryString(const wchar_t* keyPath,
                                                              const wchar_t* valueName) const {
  platform::registry::testing::Key key;
  if (platform::registry::testing::Open(keyPath, KEY_READ, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD type = 0;
  std::vector<BYTE> data;
  // The type is checked first, so a value of another type gives nullopt instead of text.
  if (platform::registry::testing::Query(key.get(), valueName, &type, &data) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::nullopt;
  }
  return platform::registry::testing::QueryString(key.get(), valueName);
}

std::optional<DWORD> SchedulerTestHost::RegistryDword(const wchar_t* keyPath,
                                                      const wchar_t* valueName) const {
  platform::registry::testing::Key key;
  if (platform::registry::testing::Open(keyPath, KEY_READ, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD type = 0;
  std::vector<BYTE> data;
  if (platform::registry::testing::Query(key.get(), valueName, &type, &data) != ERROR_SUCCESS ||
      type != REG_DWORD || data.size() != sizeof(DWORD)) {
    return std::nullopt;
  }
  DWORD value = 0;
  // memcpy reads the value from the byte vector without relying on its alignment.
  std::memcpy(&value, data.data(), sizeof(value));
  return value;
}

PathRead SchedulerTestHost::Get(const wchar_t* path) {
  PathRead read;
  blframework::BLErrorList errors;
  VmVariant* out = nullptr;
  // Reads with null options; the out node's ownership moves into the PathRead.
  object_->GetPropertiesEx(path, nullptr, &out, errors);
  read.out.reset(out);
  read.errors = errors.entries();
  return read;
}

std::vector<blframework::BLErrorList::Entry> SchedulerTestHost::Set(const wchar_t* path,
                                                                    const VmVariant* data,
                                                                    const VmVariant* options) {
  blframework::BLErrorList errors;
  // Options are passed before data, in the order SetPropertiesEx takes them.
  object_->SetPropertiesEx(path, options, data, errors);
  return errors.entries();
}

std::vector<blframework::BLErrorList::Entry> SchedulerTestHost::Set(const wchar_t* path,
                                                                    const VmvBase& data,
                                                                    const VmVariant* options) {
  VmVariantHelper::AutoPtr<VmVariant> node(data.BuildNewVmVariant());
  return Set(path, node.get(), options);
}

std::vector<blframework::BLErrorList::Entry> SchedulerTestHost::Begin() {
  blframework::BLErrorList errors;
  std::uint64_t handle = 0;
  // Only the reported errors go back to the test; the handle stays local.
  object_->SetPropertiesBeginEx(&handle, errors);
  return errors.entries();
}

std::vector<blframework::BLErrorList::Entry> SchedulerTestHost::End(bool commit) {
  blframework::BLErrorList errors;
  std::uint64_t handle = 0;
  // The handle passed here is a fresh local, not one kept from Begin.
  object_->SetPropertiesEndEx(&handle, commit, errors);
  return errors.entries();
}

void SchedulerTestHost::PutAgentTask(const agent::AgtTaskRecord& task) {
  std::unique_ptr<agent::AgtTaskStore> store;
  // Opens its own store on each call, so the insert lands in the task file the agent was
  // registered over.
  ASSERT_EQ(agent::AgtTaskStore::Open(stateDir() / "agent.db", &store), S_OK);
  ASSERT_EQ(store->Insert(task), S_OK);
}

void SchedulerTestHost::RegisterAgentAgain() {
  // The old registration is destroyed before the new one is made over the same task file.
  agent_.reset();
  ASSERT_EQ(agent::RegisterAgentSchedulerServer(stateDir() / "agent.db", &agent_), S_OK);
}

std::vector<agent::AgtTaskRecord> SchedulerTestHost::AgentTasks() const {
  std::unique_ptr<agent::AgtTaskStore> store;
  std::vector<agent::AgtTaskRecord> tasks;
  // EXPECT rather than ASSERT, since this function returns a value; on failure the list gathered
  // so far, possibly empty, is returned.
  EXPECT_EQ(agent::AgtTaskStore::Open(stateDir() / "agent.db", &store), S_OK);
  if (store != nullptr) {
    EXPECT_EQ(store->List(&tasks), S_OK);
  }
  return tasks;
}

std::optional<agent::AgtTaskRecord> SchedulerTestHost::AgentTask(std::wstring_view name) const {
  std::unique_ptr<agent::AgtTaskStore> store;
  // A failed open or load gives nullopt without recording a test failure.
  if (agent::AgtTaskStore::Open(stateDir() / "agent.db", &store) != S_OK) return std::nullopt;
  agent::AgtTaskRecord record;
  if (store->Load(name, &record) != S_OK) return std::nullopt;
  return record;
}

std::vector<std::wstring> SchedulerTestHost::Logged(int severity, std::wstring_view text) {
  std::vector<std::wstring> found;
  for (const auto& record : log_->Find(text)) {
    // Records that match `text` are kept only when their severity equals `severity` exactly.
    if (record.severity == severity) found.push_back(record.message);
  }
  return found;
}

}  // namespace scheduler_test
