// The start-up repair: a process that died between the writes of one task
// operation leaves container, registry and agent each whole but out of
// step; the next start brings them back into step without losing what any
// of them holds. Each case makes the state such a death leaves by putting
// back one store's earlier bytes, then restarts the object.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agt_task_store.h"
#include "taskschedulerbl/object_test/task_object_test_util.h"

namespace scheduler_test {
namespace {

constexpr const wchar_t* kTask = L"Nightly Scan";
const Assignment kProduct{L"EXT-1", L"SCAN", L"HOST_TP_2200", std::nullopt};

class StoreRepairTest : public TaskObjectTest {
 protected:
  // As a new process would: a new object, which reads every store afresh.
  void Close() {
    ASSERT_EQ(Stop(), 0);
    Release();
  }
  void Open() {
    ASSERT_EQ(Create(), 0);
    ASSERT_EQ(Start(), 0);
  }

  // Deletes the task's registry key, as a deletion that died after the
  // registry leaves it.
  void DeleteRegistryTask(const std::wstring& name) {
    const auto tasks = RegistryTasks();
    ASSERT_EQ(tasks.count(name), 1u);
    HKEY root = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTaskStoreKey, 0, KEY_ALL_ACCESS, &root),
              ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(root, tasks.at(name).id.c_str()), ERROR_SUCCESS);
    RegCloseKey(root);
  }

  void DeleteAgentTask(const std::wstring& name) {
    std::unique_ptr<agent::AgtTaskStore> store;
    ASSERT_EQ(agent::AgtTaskStore::Open(stateDir() / "agent.db", &store), S_OK);
    ASSERT_EQ(store->Delete(name), S_OK);
  }

  std::vector<std::wstring> FileTaskNames() {
    std::unique_ptr<SavedContainer> saved = ReloadContainerFile();
    EXPECT_TRUE(saved->loaded());
    return saved->TaskNames();
  }
};

TEST_F(StoreRepairTest, ATaskTheContainerMissesGetsItsEntryBack) {
  const std::string before = DataFileBytes();
  ASSERT_EQ(CreateTask(kTask), NoErrors());
  Close();
  WriteDataFile(before);  // the creation died before the container's save
  Open();

  EXPECT_EQ(FileTaskNames(), std::vector<std::wstring>{kTask});
  EXPECT_EQ(RegistryTaskNames(), std::vector<std::wstring>{kTask});
  EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_RUNAS_PASSWORD_ENCRYPTED"), L"true");
  EXPECT_FALSE(Logged(4, L"its entry is back").empty());
}

TEST_F(StoreRepairTest, ATaskTheRegistryMissesComesBackFromTheContainerWithItsValues) {
  ASSERT_EQ(CreateTask(kTask), NoErrors());
  ASSERT_EQ(Set(L"/businessObject/Tasks/Task[@id=\"Nightly Scan\"]/SCHEDULER_REPEATINTERVAL",
                VmvInt(L"SCHEDULER_REPEATINTERVAL", 45)),
            NoErrors());
  Close();
  DeleteRegistryTask(kTask);
  Open();

  EXPECT_EQ(RegistryTaskNames(), std::vector<std::wstring>{kTask});
  EXPECT_EQ(FileTaskNames(), std::vector<std::wstring>{kTask});
  EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_REPEATINTERVAL"), L"45");
  EXPECT_EQ(TaskNameList(), std::vector<std::wstring>{kTask});
}

TEST_F(StoreRepairTest, AssignmentsFollowTheRegistryAndTheAgent) {
  ASSERT_EQ(CreateTask(kTask), NoErrors());
  const std::string unassigned = DataFileBytes();
  ASSERT_EQ(Assign(kTask, kProduct).errors, NoErrors());
  const std::string assigned = DataFileBytes();
  {
    SCOPED_TRACE("an assignment that died before the container's save is mirrored");
    Close();
    WriteDataFile(unassigned);
    Open();
    EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_ACTION_ASSIGN"), L"EXT-1");
    EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_SOFTWARE_ID"), L"HOST_TP_2200");
  }
  {
    SCOPED_TRACE("a deletion that died after the registry: the task claims its agent task again");
    Close();
    DeleteRegistryTask(kTask);
    Open();
    ASSERT_EQ(RegistryTaskNames(), std::vector<std::wstring>{kTask});
    EXPECT_NE(RegistryTasks()[kTask].assignedTasks.find(L"EXT-1:"), std::wstring::npos);
    EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_ACTION_ASSIGN"), L"EXT-1");
    EXPECT_EQ(Lookup(L"EXT-1"), kTask);
  }
  {
    SCOPED_TRACE("an unassignment that died after the agent: the claim goes");
    Close();
    DeleteAgentTask(L"EXT-1");
    Open();
    EXPECT_EQ(RegistryTasks()[kTask].assignedTasks.find(L"EXT-1"), std::wstring::npos);
    EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_ACTION_ASSIGN"), std::nullopt);
    EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_SOFTWARE_ID"), std::nullopt);
  }
  {
    SCOPED_TRACE("a mirror the registry does not hold goes");
    Close();
    WriteDataFile(assigned);
    Open();
    EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_ACTION_ASSIGN"), std::nullopt);
    EXPECT_TRUE(AgentTasks().empty());
  }
}

TEST_F(StoreRepairTest, AnAssignmentWaitingForTheAgentIsKept) {
  ASSERT_EQ(CreateTask(kTask), NoErrors());
  SetAgentUnreachable(true);
  ASSERT_EQ(Assign(kTask, kProduct).errors, NoErrors());
  ASSERT_EQ(FileProperty(kTask, L"SCHEDULER_ASSIGN_MISSED"), L"1");
  SetAgentUnreachable(false);
  Close();
  Open();
  EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_ACTION_ASSIGN"), L"EXT-1");
  EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_ASSIGN_MISSED"), L"1");
}

TEST_F(StoreRepairTest, StoresInStepAreLeftAsTheyAre) {
  ASSERT_EQ(CreateTask(kTask), NoErrors());
  ASSERT_EQ(Assign(kTask, kProduct).errors, NoErrors());
  Close();
  const std::string bytes = DataFileBytes();
  log_->Clear();
  Open();
  EXPECT_EQ(DataFileBytes(), bytes);
  EXPECT_TRUE(Logged(4, L"Task [").empty());
}

}  // namespace
}  // namespace scheduler_test
