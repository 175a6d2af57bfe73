// The agent scheduler server registered over a private task file, for the
// bridge's tests: a fixture with fault injection and seeding, and a bridge
// made and released in one scope.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent/agt_server_registration.h"
#include "agent/agt_task_store.h"
#include "platform/test_support.h"
#include "taskschedulerbl/agt_bridge_test_util.h"
#include "taskschedulerbl/agttaskscheduleimp.h"

namespace agt_test {

using agent::AgtServerFault;

// The software id each Bridge is made with unless a test passes another.
constexpr const wchar_t* kSoftwareId = L"HOST_TP_2200";

// A bridge made and released in one scope, as every caller does.
class Bridge {
 public:
  // bridge_ is declared before ok_, so Initialize runs on an already constructed bridge. Its
  // result is kept for ok() rather than asserted, which lets a test check a failed set-up; the
  // destructor releases the bridge either way.
  explicit Bridge(const wchar_t* softwareId = kSoftwareId)
      : bridge_(new AgtSchedulerImp(softwareId)), ok_(bridge_->Initialize()) {}
  ~Bridge() { bridge_->Release(); }
  // A copy would release the same bridge twice.
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;
  bool ok() const { return ok_; }
  AgtSchedulerImp* operator->() const { return bridge_; }
  AgtSchedulerImp* get() const { return bridge_; }

 private:
  AgtSchedulerImp* bridge_;
  bool ok_;
};

// SetUp lets the base fixture take its hive, log and leak baselines, then registers the server
// over storePath_ and opens the store on the same file. TearDown resets both before the base runs
// its leak checks; otherwise they would count as leaked objects.
class AgentFixture : public agt_test::BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    storePath_ = dir_.path() / "agent.db";
    ASSERT_EQ(agent::RegisterAgentSchedulerServer(storePath_, &server_), S_OK);
    ASSERT_EQ(agent::AgtTaskStore::Open(storePath_, &store_), S_OK);
  }
  void TearDown() override {
    store_.reset();
    server_.reset();
    BridgeFixture::TearDown();
  }

  // Adds a fault to the registered server: the named interface method answers hr, which is E_FAIL
  // unless given. The fault lasts for every call unless a count is given, and an empty taskName
  // places no task limit on it.
  void Fail(const char* interface, const char* method, HRESULT hr = E_FAIL,
            int count = AgtServerFault::kForever, std::wstring taskName = {}) {
    server_->faults().Add({interface, method, hr, count, std::move(taskName)});
  }

  // A failed Load records a non-fatal failure and returns an empty record, so the test continues.
  agent::AgtTaskRecord Stored(const std::wstring& name) {
    agent::AgtTaskRecord record;
    EXPECT_EQ(store_->Load(name, &record), S_OK) << "task not stored";
    return record;
  }
  bool IsStored(const std::wstring& name) {
    agent::AgtTaskRecord record;
    return store_->Load(name, &record) == S_OK;
  }
  // Writes the record straight into the store, bypassing the bridge. The creator, the type and the
  // data all follow fixed patterns, so tests can predict what the bridge reads back. A failing
  // ASSERT returns only from this helper.
  void Seed(const std::wstring& name, const std::wstring& owner, const std::wstring& display,
            std::vector<agent::AgtTaskSetting> settings = {}) {
    agent::AgtTaskRecord record;
    record.name = name;
    record.displayName = display;
    record.creator = L"CREATOR_" + owner;
    record.owningSoftware = owner;
    record.taskType = L"SCAN";
    record.taskData = L"data of " + name;
    record.settings = std::move(settings);
    ASSERT_EQ(store_->Insert(record), S_OK);
  }

  // Declared first, so the directory holding the store file is destroyed after store_ and server_.
  platform::TempDir dir_;
  std::filesystem::path storePath_;
  std::unique_ptr<agent::AgentSchedulerRegistration> server_;
  std::unique_ptr<agent::AgtTaskStore> store_;
};

}  // namespace agt_test
