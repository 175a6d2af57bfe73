#include "host/agent_client.h"

#include <gtest/gtest.h>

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
    liveObjects_ = platform::LiveComObjects();
    liveBstrs_ = platform::LiveBstrs();
    session_ = std::make_unique<AgentSession>(path_);
    ASSERT_TRUE(session_->ok());
    ASSERT_EQ(agent::AgtTaskStore::Open(path_, &store_), S_OK);
  }
  void TearDown() override {
    session_.reset();
    EXPECT_EQ(platform::LiveComObjects(), liveObjects_);
    EXPECT_EQ(platform::LiveBstrs(), liveBstrs_);
  }

  std::wstring ProtectedPassword(const std::wstring& name) {
    agent::AgtTaskRecord task;
    EXPECT_EQ(store_->Load(name, &task), S_OK);
    return task.protectedPassword;
  }

  platform::TempDir dir_;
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
  ASSERT_EQ(WriteAgentTask(session_->scheduler(), task, true, &password, &stored), S_OK);
  EXPECT_EQ(stored, L"Nightly");

  agent::AgtTaskRecord read;
  ASSERT_EQ(ReadAgentTask(session_->scheduler(), L"NIGHTLY", &read), S_OK);
  agent::AgtTaskRecord expected = task;
  expected.protectedPassword.clear();
  expected.settings.clear();  // the interfaces cannot list settings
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
  ASSERT_EQ(WriteAgentTask(session_->scheduler(), task, true, &password, &stored), S_OK);
  const std::wstring protectedText = ProtectedPassword(L"T");

  task.displayName = L"changed";
  ASSERT_EQ(WriteAgentTask(session_->scheduler(), task, true, nullptr, &stored), S_OK);
  EXPECT_EQ(ProtectedPassword(L"T"), protectedText);

  // Another user without a password drops the old one.
  task.runAsUser = L"other";
  ASSERT_EQ(WriteAgentTask(session_->scheduler(), task, true, nullptr, &stored), S_OK);
  EXPECT_TRUE(ProtectedPassword(L"T").empty());
}

TEST_F(AgentClientTest, EmptyNameGetsAFreshOneAndMissingTasksAreNotFound) {
  agent::AgtTaskRecord task = agent::testing::FullTask(L"");
  std::wstring stored;
  ASSERT_EQ(WriteAgentTask(session_->scheduler(), task, false, nullptr, &stored), S_OK);
  EXPECT_EQ(stored.size(), 38u);
  agent::AgtTaskRecord missing;
  EXPECT_EQ(ReadAgentTask(session_->scheduler(), L"missing", &missing), agent::kAgtTaskNotFound);
}

TEST(AgentSessionTest, StoppedAgentCannotBeReached) {
  platform::TempDir dir;
  const auto path = dir.path() / "agent.db";
  {
    std::unique_ptr<agent::AgtTaskStore> store;
    ASSERT_EQ(agent::AgtTaskStore::Open(path, &store), S_OK);
    ASSERT_EQ(store->SetServiceRunning(false), S_OK);
  }
  AgentSession session(path);
  EXPECT_FALSE(session.ok());
  EXPECT_EQ(session.result(), CO_E_SERVER_EXEC_FAILURE);
}

}  // namespace
}  // namespace tsched
