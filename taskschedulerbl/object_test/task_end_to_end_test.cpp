// One life of the object on a fresh state folder: tasks created, assigned,
// committed, looked up, unassigned and deleted; an assignment missed while
// the agent is down survives a restart of the object and is replayed when
// the agent starts. Every step is checked in the container file, the
// registry and the agent's task file.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/test_support.h"
#include "taskschedulerbl/object_test/task_object_test_util.h"

namespace scheduler_test {
namespace {

using TaskEndToEndTest = TaskObjectTest;

TEST_F(TaskEndToEndTest, ALifeOfTasksAndAssignments) {
  platform::ScopedEnv unmanaged("TSCHED_MANAGED_MODE", "0");
  using Names = std::vector<std::wstring>;

  // Create.
  ASSERT_EQ(CreateTask(L"Full Scan"), NoErrors());
  ASSERT_EQ(CreateTask(L"Updater"), NoErrors());
  EXPECT_EQ(FileTaskNames(), (Names{L"Full Scan", L"Updater"}));
  EXPECT_EQ(RegistryTaskNames(), (Names{L"Full Scan", L"Updater"}));
  EXPECT_TRUE(AgentTasks().empty());

  // Assign for a product and for the common module; commit.
  ASSERT_EQ(Assign(L"Full Scan", {L"TP-SCAN", L"SCAN", L"HOST_TP_2200", std::nullopt}).errors,
            NoErrors());
  ASSERT_EQ(Assign(L"updater", {L"CO-UPD", L"UPDATE", L"HOST_CO_2200", L"BO_GENERAL"}).errors,
            NoErrors());
  ASSERT_EQ(Invoke("SCHEDULER_ACTION_COMMIT").errors, NoErrors());
  EXPECT_EQ(AgentTaskNames().size(), 2u);
  ASSERT_TRUE(AgentTask(L"TP-SCAN").has_value());
  EXPECT_EQ(FileProperty(L"Full Scan", L"SCHEDULER_ACTION_ASSIGN"), L"TP-SCAN");
  EXPECT_EQ(FileProperty(L"Updater", L"SCHEDULER_ACTION_ASSIGN"), L"CO-UPD");
  EXPECT_EQ(FileProperty(L"Updater", L"SCHEDULER_SOFTWARE_ID"), L"HOST_CO_2200");
  EXPECT_NE(RegistryTasks()[L"Full Scan"].assignedTasks.find(L"TP-SCAN:HOST_TP_2200"),
            std::wstring::npos);
  EXPECT_NE(RegistryTasks()[L"Updater"].assignedTasks.find(L":HOST_CO_2200:BO_GENERAL"),
            std::wstring::npos);

  // Look up.
  EXPECT_EQ(Lookup(L"TP-SCAN"), L"Full Scan");
  EXPECT_EQ(Lookup(L"CO-UPD"), L"Updater");

  // Unassign the product's task and delete the common one.
  ASSERT_EQ(Unassign(L"Full Scan", L"TP-SCAN").errors, NoErrors());
  EXPECT_FALSE(AgentTask(L"TP-SCAN").has_value());
  ASSERT_EQ(DeleteTask(L"UPDATER"), NoErrors());
  EXPECT_TRUE(AgentTasks().empty());
  EXPECT_EQ(FileTaskNames(), Names{L"Full Scan"});
  EXPECT_EQ(RegistryTaskNames(), Names{L"Full Scan"});
  EXPECT_EQ(Lookup(L"CO-UPD"), L"");

  // An assignment while the agent is down, then a restart of the object.
  SetAgentUnreachable(true);
  ASSERT_EQ(Assign(L"Full Scan", {L"TP-LATE", L"SCAN", L"HOST_TP_2200", std::nullopt}).errors,
            NoErrors());
  EXPECT_EQ(FileProperty(L"Full Scan", L"SCHEDULER_ASSIGN_MISSED"), L"1");
  ASSERT_EQ(Stop(), 0);
  Release();
  ASSERT_EQ(Create(), 0);
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(FileProperty(L"Full Scan", L"SCHEDULER_ASSIGN_MISSED"), L"1");
  EXPECT_TRUE(AgentTasks().empty());

  // The agent starts: the assignment is replayed.
  SetAgentUnreachable(false);
  EXPECT_TRUE(FireAgentStarted());
  EXPECT_EQ(FileProperty(L"Full Scan", L"SCHEDULER_ASSIGN_MISSED"), L"0");
  ASSERT_TRUE(AgentTask(L"TP-LATE").has_value());
  EXPECT_EQ(AgentTask(L"TP-LATE")->owningSoftware, L"HOST_TP_2200");
  EXPECT_NE(RegistryTasks()[L"Full Scan"].assignedTasks.find(L"TP-LATE:HOST_TP_2200"),
            std::wstring::npos);
  EXPECT_EQ(Lookup(L"TP-LATE"), L"Full Scan");

  // Delete the last task and stop.
  ASSERT_EQ(DeleteTask(L"full scan"), NoErrors());
  ASSERT_EQ(Stop(), 0);
  EXPECT_EQ(FileTaskNames(), Names{});
  EXPECT_EQ(RegistryTaskNames(), Names{});
  EXPECT_TRUE(AgentTasks().empty());
  EXPECT_FALSE(FireAgentStarted());
}

}  // namespace
}  // namespace scheduler_test
