// Start and stop of the object: notifications, the provisioning line, a
// repeated start or stop, the data folder's lock, and the agent-start
// callback's registration against start, stop and release.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "taskschedulerbl/object_test/scheduler_test_host.h"

namespace scheduler_test {
namespace {

using LifecycleTest = SchedulerTestHost;

void ExpectLifecycleNotification(const RecordedMessage& message, int eventId) {
  EXPECT_EQ(message.source, L"SCHEDULER");
  EXPECT_TRUE(message.hasTag(L"Notification"));
  EXPECT_EQ(message.String(L"TechnologyName"), L"SCHEDULER");
  EXPECT_EQ(message.Int(L"ThreatSeverity"), 0x80040);
  EXPECT_EQ(message.Int(L"ThreatEventID"), eventId);
  EXPECT_EQ(message.String(L"EventIDDescription"), L"");
  EXPECT_EQ(message.message.keys().size(), 4u);
  EXPECT_TRUE(message.attachments.empty());
  EXPECT_TRUE(message.body().empty());
}

TEST_F(LifecycleTest, StartAndStopPublishTheirNotifications) {
  ASSERT_EQ(Start(), 0);
  EXPECT_TRUE(object()->IsInitialized());
  ASSERT_EQ(messages_.size(), 1u);
  {
    SCOPED_TRACE("BusinessObject.Available");
    ExpectLifecycleNotification(messages_.messages()[0], 5377);
    EXPECT_EQ(messages_.messages()[0].tag(), L"BusinessObject.Available");
  }

  ASSERT_EQ(Stop(), 0);
  EXPECT_FALSE(object()->IsInitialized());
  ASSERT_EQ(messages_.size(), 2u);
  {
    SCOPED_TRACE("BusinessObject.Unavailable");
    ExpectLifecycleNotification(messages_.messages()[1], 5378);
    EXPECT_EQ(messages_.messages()[1].tag(), L"BusinessObject.Unavailable");
  }
}

TEST_F(LifecycleTest, LogsTheProvisioningModeOfTheInitNode) {
  struct Case {
    const char* label;
    std::unique_ptr<VmvBase> init;  // null: no init node
    const wchar_t* expected;
  };
  std::vector<Case> cases;
  cases.push_back({"no init node", nullptr, L" Provisioning mode is OFF"});
  cases.push_back({"mode on", std::make_unique<VmvBool>(L"ProvisioningMode", true),
                   L" Provisioning mode is ON"});
  cases.push_back({"mode off", std::make_unique<VmvBool>(L"ProvisioningMode", false),
                   L" Provisioning mode is OFF"});
  cases.push_back({"name in other letter case",
                   std::make_unique<VmvBool>(L"provisioningmode", true),
                   L" Provisioning mode is OFF"});
  cases.push_back({"other name", std::make_unique<VmvBool>(L"Provisioning", true),
                   L" Provisioning mode is OFF"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    log_->Clear();
    ASSERT_EQ(c.init ? Start(*c.init) : Start(), 0);
    const std::vector<std::wstring> lines = Logged(8, L"Provisioning mode is");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.expected);
    ASSERT_EQ(Stop(), 0);
  }
}

TEST_F(LifecycleTest, ASecondStartChangesNothing) {
  ASSERT_EQ(Start(), 0);
  log_->Clear();
  EXPECT_EQ(Start(VmvBool(L"ProvisioningMode", true)), 0);
  EXPECT_TRUE(object()->IsInitialized());
  EXPECT_EQ(Published(L"BusinessObject.Available").size(), 1u);
  EXPECT_TRUE(log_->Records().empty()) << "a second start did start-up work";
  EXPECT_TRUE(DataFolderLocked());
}

TEST_F(LifecycleTest, StopTwicePublishesOnceAndKeepsTheFile) {
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(Stop(), 0);
  const std::string saved = DataFileBytes();
  EXPECT_FALSE(DataFolderLocked()) << "the stopped object still holds the data folder";

  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(Published(L"BusinessObject.Unavailable").size(), 1u);
  EXPECT_EQ(DataFileBytes(), saved);
  EXPECT_TRUE(Logged(3, L"").empty());

  // The saved container is whole and can be started again.
  auto reloaded = ReloadContainerFile();
  ASSERT_TRUE(reloaded->loaded()) << platform::WideToUtf8(reloaded->error());
  EXPECT_TRUE(reloaded->TaskNames().empty());
  EXPECT_EQ(Start(), 0);
}

TEST_F(LifecycleTest, StopWithoutStartPublishesNothing) {
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(messages_.size(), 0u);
  EXPECT_FALSE(object()->IsInitialized());
}

TEST_F(LifecycleTest, TheStartedObjectHoldsTheDataFolder) {
  EXPECT_FALSE(DataFolderLocked());
  ASSERT_EQ(Start(), 0);
  EXPECT_TRUE(DataFolderLocked());
  ASSERT_EQ(Stop(), 0);
  EXPECT_FALSE(DataFolderLocked());
}

// The agent-start callback exists exactly while the object is started: it is
// never called on an object without a container, nor after the release.
TEST_F(LifecycleTest, TheAgentStartCallbackIsRegisteredOnlyWhileStarted) {
  EXPECT_FALSE(FireAgentStarted()) << "registered before the start";
  ASSERT_EQ(Start(), 0);
  EXPECT_TRUE(FireAgentStarted());
  ASSERT_EQ(Stop(), 0);
  EXPECT_FALSE(FireAgentStarted()) << "still registered after the stop";

  ASSERT_EQ(Start(), 0);
  Release();  // without a stop
  EXPECT_FALSE(FireAgentStarted()) << "still registered after the release";
}

TEST_F(LifecycleTest, TheCallbackAfterTheReleaseFunctionDoesNothing) {
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(Stop(), 0);
  Release();
  messages_.Clear();
  log_->Clear();
  EXPECT_FALSE(FireAgentStarted());
  EXPECT_EQ(messages_.size(), 0u);
  EXPECT_TRUE(Logged(8, L"Created scheduler object").empty()) << "the callback made an object";
}

// The agent starting while the framework stops and releases the object:
// every pass runs on a whole object or not at all (the sanitizer build
// catches a pass that touches a destroyed one).
TEST_F(LifecycleTest, AgentStartsRacingStopAndReleaseAreSafe) {
  std::atomic_bool done{false};
  std::thread agent([&] {
    while (!done.load()) FireAgentStarted();
  });
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    if (object() == nullptr) {
      ASSERT_EQ(Create(), 0);
    }
    ASSERT_EQ(Start(), 0);
    if (round % 2 == 0) {
      ASSERT_EQ(Stop(), 0);
    }
    Release();
  }
  done.store(true);
  agent.join();
  EXPECT_FALSE(FireAgentStarted());
}

}  // namespace
}  // namespace scheduler_test
