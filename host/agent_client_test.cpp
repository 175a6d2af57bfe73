/*
 * Tests the host's agent client against a live scheduler. Each fixture test opens an AgentSession
 * over a fresh task file in a temporary folder and writes tasks through WriteAgentTask. It then
 * checks them two ways: through the interfaces (ReadAgentTask, ListAgentTaskNames) and directly in
 * the file, through an AgtTaskStore opened on the same path. The fixture records the counts of
 * live COM objects and BSTRs before the session exists and compares them once the session is
 * dropped, so a test that leaks a reference or a string fails in TearDown. Two stand-alone tests
 * cover a damaged or symlinked task file and a session against a stopped service.
 */
#include "host/agent_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "agent/agt_server_results.h"
#include "agent/agt_task_store.h"
#include "agent/agt_test_support.h"
#include "platform/bstr.h"
#include "platform/test_support.h"

namespace tsched {
namespace {

class AgentClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counts are taken before the session exists, so the session's own objects count as leaks
    // only if they outlive session_.reset() in TearDown.
    liveObjects_ = platform::LiveComObjects();
    liveBstrs_ = platform::LiveBstrs();
    session_ = std::make_unique<AgentSession>(path_);
    ASSERT_TRUE(session_->ok());
    // The store is opened on the same path the session runs on, so a test can check exactly what
    // the scheduler wrote.
    ASSERT_EQ(agent::AgtTaskStore::Open(path_, &store_), S_OK);
  }
  void TearDown() override {
    // The session is dropped first so that its scheduler pointer is released before the live
    // counts are compared.
    session_.reset();
    EXPECT_EQ(platform::LiveComObjects(), liveObjects_);
    EXPECT_EQ(platform::LiveBstrs(), liveBstrs_);
  }

  // ReadAgentTask never hands back the password, so the stored protected form is read from the
  // file; an empty result means no password is kept.
  std::wstring ProtectedPassword(const std::wstring& name) {
    agent::AgtTaskRecord task;
    EXPECT_EQ(store_->Load(name, &task), S_OK);
    return task.protectedPassword;
  }

  platform::TempDir dir_;
  // Built from dir_, so dir_ must stay declared above this member for the initialisation order to
  // hold.
  std::filesystem::path path_ = dir_.path() / "agent.db";
  std::unique_ptr<AgentSession> session_;
  std::unique_ptr<agent::AgtTaskStore> store_;
  long liveObjects_ = 0;
  long liveBstrs_ = 0;
};

TEST_F(AgentClientTest, WrittenTaskReadsBackWithEveryValue) {
  const agent::AgtTaskRecord task = agent::testing::FullTask(L"Nightly");
  const std::wstring password = L"s3cret";
  std::wstring stored;
  ASSERT_EQ(WriteAgentTask(session_->scheduler(), store_.get(), task, true, &password, &stored),
            S_OK);
  EXPECT_EQ(stored, L"Nightly");

  agent::AgtTaskRecord read;
  // The name is asked for in a different letter case than it was written, so this also checks that
  // lookup ignores case.
  ASSERT_EQ(ReadAgentTask(session_->scheduler(), L"NIGHTLY", &read), S_OK);
  agent::AgtTaskRecord expected = task;
  expected.protectedPassword.clear();
  expected.settings.clear();  // the interfaces cannot list settings; the file has them
  agent::AgtTaskRecord onFile;
  ASSERT_EQ(store_->Load(L"Nightly", &onFile), S_OK);
  EXPECT_EQ(onFile.settings, task.settings);
  // WriteAgentTask does not write status values, so a task that has never run reads back with
  // these values, whatever FullTask put in them.
  expected.status = kAgtTaskUnknown;
  expected.lastRunResult = 0;
  expected.runCount = 0;
  EXPECT_EQ(read, expected);
  EXPECT_FALSE(ProtectedPassword(L"Nightly").empty());

  std::vector<std::wstring> names;
  ASSERT_EQ(ListAgentTaskNames(session_->scheduler(), &names), S_OK);
  EXPECT_EQ(names, std::vector<std::wstring>{L"Nightly"});
}

TEST_F(AgentClientTest, PuttingATaskBackWithoutPasswordKeepsIt) {
  agent::AgtTaskRecord task = agent::testing::FullTask(L"T");
  const std::wstring password = L"s3cret";
  std::wstring stored;
  ASSERT_EQ(WriteAgentTask(session_->scheduler(), store_.get(), task, true, &password, &stored),
            S_OK);
  // Kept so the next two writes can be compared against the first stored password.
  const std::wstring protectedText = ProtectedPassword(L"T");

  // Only the display name changes; user and domain stay the same, so the null password below must
  // leave the stored one untouched.
  task.displayName = L"changed";
  ASSERT_EQ(WriteAgentTask(session_->scheduler(), store_.get(), task, true, nullptr, &stored),
            S_OK);
  EXPECT_EQ(ProtectedPassword(L"T"), protectedText);

  // Another user without a password drops the old one.
  task.runAsUser = L"other";
  ASSERT_EQ(WriteAgentTask(session_->scheduler(), store_.get(), task, true, nullptr, &stored),
            S_OK);
  EXPECT_TRUE(ProtectedPassword(L"T").empty());
}

TEST_F(AgentClientTest, EmptyNameGetsAFreshOneAndMissingTasksAreNotFound) {
  agent::AgtTaskRecord task = agent::testing::FullTask(L"");
  std::wstring stored;
  // With setRunAs false and an empty name, the write must create the task under a generated name.
  ASSERT_EQ(WriteAgentTask(session_->scheduler(), store_.get(), task, false, nullptr, &stored),
            S_OK);
  // Only the length of the generated name is checked, not its content.
  EXPECT_EQ(stored.size(), 38u);
  agent::AgtTaskRecord missing;
  EXPECT_EQ(ReadAgentTask(session_->scheduler(), L"missing", &missing), agent::kAgtTaskNotFound);
}

// A task put again is stored as given: a setting left out is gone, one
// changed in letter case only is stored as given, and the order is the new one.
TEST_F(AgentClientTest, SettingsPutAgainReplaceTheStoredOnes) {
  agent::AgtTaskRecord task = agent::testing::FullTask(L"T");
  std::wstring stored;
  ASSERT_EQ(WriteAgentTask(session_->scheduler(), store_.get(), task, false, nullptr, &stored),
            S_OK);

  task.settings = {{L"Extra", L"k", L"new"}, {L"GENERAL", L"TASKTYPE", L"UPDATE"}};
  ASSERT_EQ(WriteAgentTask(session_->scheduler(), store_.get(), task, false, nullptr, &stored),
            S_OK);
  agent::AgtTaskRecord read;
  ASSERT_EQ(store_->Load(L"T", &read), S_OK);
  // The comparison is exact, so the order and letter case of the new list must both survive.
  EXPECT_EQ(read.settings, task.settings);

  task.settings.clear();
  // An empty list must still be written, clearing every stored setting while the other values are
  // kept.
  ASSERT_EQ(WriteAgentTask(session_->scheduler(), store_.get(), task, false, nullptr, &stored),
            S_OK);
  ASSERT_EQ(store_->Load(L"T", &read), S_OK);
  EXPECT_TRUE(read.settings.empty());
  EXPECT_EQ(read.displayName, task.displayName);
}

// Another process adds the name between our look and our add: the second
// put updates the task it finds instead of failing.
TEST_F(AgentClientTest, ANameAddedMeanwhileIsUpdated) {
  agent::AgtTaskRecord first = agent::testing::FullTask(L"Race");
  ASSERT_EQ(store_->Insert(first), S_OK);
  // The first OpenTask of "Race" is made to report not found. WriteAgentTask therefore tries to
  // add a name that already exists and must fall back to opening the existing task; the test
  // expects exactly one firing.
  session_->registration()->faults().Add(
      {"IAgtScheduler", "OpenTask", agent::kAgtTaskNotFound, 1, L"Race"});

  // This name differs only in letter case from the inserted task, so the stored spelling is the
  // one expected back.
  agent::AgtTaskRecord second = agent::testing::FullTask(L"RACE");
  second.displayName = L"second";
  std::wstring stored;
  ASSERT_EQ(WriteAgentTask(session_->scheduler(), store_.get(), second, false, nullptr, &stored),
            S_OK);
  EXPECT_EQ(session_->registration()->faults().Fired(), 1);
  EXPECT_EQ(stored, L"Race");  // the stored name keeps its letter case
  agent::AgtTaskRecord read;
  ASSERT_EQ(store_->Load(L"Race", &read), S_OK);
  EXPECT_EQ(read.displayName, L"second");
}

// Many settings are written in one pass, not one search per setting.
TEST_F(AgentClientTest, ManySettingsAreWrittenQuickly) {
  agent::AgtTaskRecord task = agent::testing::FullTask(L"Big");
  task.settings.clear();
  for (int i = 0; i < 40000; ++i) {
    task.settings.push_back({L"S", L"k" + std::to_wstring(i), L"v"});
  }
  std::wstring stored;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(WriteAgentTask(session_->scheduler(), store_.get(), task, false, nullptr, &stored),
            S_OK);
  // The second write replaces 40000 stored settings with the same 40000, so the replacement path
  // is timed as well as the first insert.
  ASSERT_EQ(WriteAgentTask(session_->scheduler(), store_.get(), task, false, nullptr, &stored),
            S_OK);
  // A search per setting makes this take many seconds; one pass takes well
  // under one, even under a sanitizer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  agent::AgtTaskRecord read;
  ASSERT_EQ(store_->Load(L"Big", &read), S_OK);
  EXPECT_EQ(read.settings.size(), 40000u);
}

// The host tells a damaged task file from a stopped service by the store's
// account of its last failure.
TEST(AgentStoreTroubleTest, ADamagedFileIsToldApart) {
  platform::TempDir dir;
  const auto path = dir.path() / "agent.db";
  // A file of 4096 'x' bytes exists but is not a database, so Open must report it as damaged
  // rather than missing.
  std::ofstream(path) << std::string(4096, 'x');
  std::unique_ptr<agent::AgtTaskStore> store;
  EXPECT_EQ(agent::AgtTaskStore::Open(path, &store), agent::kAgtStoreFailure);
  EXPECT_EQ(agent::AgtTaskStore::LastTrouble(), agent::AgtTaskStore::Trouble::kDamaged);
  EXPECT_NE(agent::AgtTaskStore::LastErrorDetail().find("not a database"), std::string::npos);

  std::filesystem::remove(path);
  // The link points at a file that does not exist; the check below proves Open neither followed it
  // nor created the target.
  std::filesystem::create_symlink(dir.path() / "elsewhere.db", path);
  EXPECT_TRUE(FAILED(agent::AgtTaskStore::Open(path, &store)));
  EXPECT_NE(agent::AgtTaskStore::LastErrorDetail().find("symbolic link"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "elsewhere.db"));
}

TEST(AgentSessionTest, StoppedAgentCannotBeReached) {
  platform::TempDir dir;
  const auto path = dir.path() / "agent.db";
  {
    std::unique_ptr<agent::AgtTaskStore> store;
    ASSERT_EQ(agent::AgtTaskStore::Open(path, &store), S_OK);
    // The stopped state is written in its own block, so the store is closed before the session
    // tries to reach the server.
    ASSERT_EQ(store->SetServiceRunning(false), S_OK);
  }
  AgentSession session(path);
  EXPECT_FALSE(session.ok());
  EXPECT_EQ(session.result(), CO_E_SERVER_EXEC_FAILURE);
}

}  // namespace
}  // namespace tsched
