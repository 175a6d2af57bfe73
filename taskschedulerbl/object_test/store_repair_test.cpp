// The start-up pass: a process that died between the writes of one task
// operation, a container save that failed, or an agent store that was lost
// or replaced by an older copy leaves container, registry and agent each
// whole but out of step; the next start brings the container and the agent
// to the registry, which holds the truth. Each case makes such a state by
// putting back one store's earlier bytes, then restarts the object.
#include <filesystem>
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

  // The registry's whole task key gone, as with a lost hive.
  void LoseRegistryTasks() {
    for (const auto& [name, task] : RegistryTasks()) DeleteRegistryTask(name);
    HKEY parent = nullptr;
    const std::wstring path = kTaskStoreKey;
    const std::wstring leaf = path.substr(path.rfind(L'\\') + 1);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.substr(0, path.rfind(L'\\')).c_str(), 0,
                            KEY_ALL_ACCESS, &parent),
              ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(parent, leaf.c_str()), ERROR_SUCCESS);
    RegCloseKey(parent);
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

  void ReplaceAgentTask(const agent::AgtTaskRecord& record) {
    std::unique_ptr<agent::AgtTaskStore> store;
    ASSERT_EQ(agent::AgtTaskStore::Open(stateDir() / "agent.db", &store), S_OK);
    ASSERT_EQ(store->Update(record), S_OK);
  }

  void SetAgentTaskOwner(const std::wstring& name, const std::wstring& owner) {
    std::optional<agent::AgtTaskRecord> record = AgentTask(name);
    ASSERT_TRUE(record.has_value());
    record->owningSoftware = owner;
    ReplaceAgentTask(*record);
  }

  std::vector<std::wstring> CheckStores(bool repair) {
    const Invocation call = Invoke("CheckStores", VmvBool(L"", repair));
    EXPECT_EQ(call.errors, NoErrors());
    std::vector<std::wstring> findings;
    const VmvView answer(call.out.get());
    for (std::size_t i = 0; i < answer.Count(); ++i) findings.emplace_back(answer.At(i).String());
    return findings;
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
  EXPECT_FALSE(Logged(4, L"its entry is added").empty());
}

TEST_F(StoreRepairTest, AnAcknowledgedDeleteStaysDoneWhenTheContainerKeptTheTask) {
  ASSERT_EQ(CreateTask(kTask), NoErrors());
  ASSERT_EQ(CreateTask(L"Other"), NoErrors());
  const std::string withTask = DataFileBytes();
  ASSERT_EQ(DeleteTask(kTask), NoErrors());
  Close();
  WriteDataFile(withTask);  // the deletion's container save failed
  Open();

  EXPECT_EQ(RegistryTaskNames(), std::vector<std::wstring>{L"Other"});
  EXPECT_EQ(FileTaskNames(), std::vector<std::wstring>{L"Other"});
  EXPECT_EQ(TaskNameList(), std::vector<std::wstring>{L"Other"});
  EXPECT_FALSE(Logged(4, L"in the container but not in the registry").empty());
}

// A lost registry is no record of deletions: the container's tasks come
// back, with their values and their product assignment.
TEST_F(StoreRepairTest, ALostRegistryGetsItsTasksBackFromTheContainer) {
  ASSERT_EQ(CreateTask(kTask), NoErrors());
  ASSERT_EQ(Set(L"/businessObject/Tasks/Task[@id=\"Nightly Scan\"]/SCHEDULER_REPEATINTERVAL",
                VmvInt(L"SCHEDULER_REPEATINTERVAL", 45)),
            NoErrors());
  ASSERT_EQ(Assign(kTask, kProduct).errors, NoErrors());
  Close();
  LoseRegistryTasks();
  Open();

  EXPECT_EQ(RegistryTaskNames(), std::vector<std::wstring>{kTask});
  EXPECT_EQ(FileTaskNames(), std::vector<std::wstring>{kTask});
  EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_REPEATINTERVAL"), L"45");
  EXPECT_NE(RegistryTasks()[kTask].assignedTasks.find(L"EXT-1:HOST_TP_2200"), std::wstring::npos);
  EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_ACTION_ASSIGN"), L"EXT-1");
  EXPECT_EQ(Lookup(L"EXT-1"), kTask);
  EXPECT_EQ(AgentTaskNames(), std::vector<std::wstring>{L"EXT-1"});
  EXPECT_TRUE(CheckStores(false).empty());
}

TEST_F(StoreRepairTest, TheContainerTakesTheRegistrysValues) {
  ASSERT_EQ(CreateTask(kTask), NoErrors());
  const std::string before = DataFileBytes();
  ASSERT_EQ(Set(L"/businessObject/Tasks/Task[@id=\"Nightly Scan\"]/SCHEDULER_REPEATINTERVAL",
                VmvInt(L"SCHEDULER_REPEATINTERVAL", 45)),
            NoErrors());
  Close();
  WriteDataFile(before);  // the write's container save failed
  Open();

  EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_REPEATINTERVAL"), L"45");
  EXPECT_FALSE(Logged(4, L"SCHEDULER_REPEATINTERVAL").empty());
}

TEST_F(StoreRepairTest, AssignmentsFollowTheRegistry) {
  ASSERT_EQ(CreateTask(kTask), NoErrors());
  const std::string unassigned = DataFileBytes();
  ASSERT_EQ(Assign(kTask, kProduct).errors, NoErrors());
  {
    SCOPED_TRACE("an assignment that died before the container's save is mirrored");
    Close();
    WriteDataFile(unassigned);
    Open();
    EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_ACTION_ASSIGN"), L"EXT-1");
    EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_SOFTWARE_ID"), L"HOST_TP_2200");
  }
  const std::string assigned = DataFileBytes();
  {
    SCOPED_TRACE("an unassignment that died before the container's save: the mirror goes");
    ASSERT_EQ(Unassign(kTask, L"EXT-1").errors, NoErrors());
    Close();
    WriteDataFile(assigned);
    Open();
    EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_ACTION_ASSIGN"), std::nullopt);
    EXPECT_TRUE(AgentTasks().empty());
    EXPECT_EQ(RegistryTasks()[kTask].assignedTasks.find(L"EXT-1"), std::wstring::npos);
  }
}

// The agent store removed, or replaced by an older copy (a reinstall, a
// backup put back): every acknowledged assignment keeps its agent task.
TEST_F(StoreRepairTest, ALostAgentStoreGetsEveryAssignmentsAgentTaskAgain) {
  const std::filesystem::path agentFile = stateDir() / "agent.db";
  ASSERT_EQ(CreateTask(kTask), NoErrors());
  ASSERT_EQ(CreateTask(L"Common"), NoErrors());
  Close();
  UnregisterAgent();  // so that the file alone is the whole store
  const std::filesystem::path older = stateDir() / "agent-older.db";
  std::filesystem::copy_file(agentFile, older);
  RegisterAgentAgain();
  Open();
  ASSERT_EQ(Assign(kTask, kProduct).errors, NoErrors());
  ASSERT_EQ(Assign(L"Common", {L"CO-1", L"UPDATE", std::nullopt, L"BO_TEST"}).errors, NoErrors());
  const std::vector<std::wstring> agentNames = AgentTaskNames();
  ASSERT_EQ(agentNames.size(), 2u);

  for (const bool removed : {true, false}) {
    SCOPED_TRACE(removed ? "agent store removed" : "agent store replaced by an older copy");
    Close();
    UnregisterAgent();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      std::filesystem::remove(agentFile.string() + suffix);
    }
    if (!removed) std::filesystem::copy_file(older, agentFile);
    RegisterAgentAgain();
    Open();
    EXPECT_EQ(AgentTaskNames(), agentNames);
    EXPECT_NE(RegistryTasks()[kTask].assignedTasks.find(L"EXT-1:"), std::wstring::npos);
    EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_ACTION_ASSIGN"), L"EXT-1");
    EXPECT_EQ(FileProperty(L"Common", L"SCHEDULER_ACTION_ASSIGN"), L"CO-1");
    EXPECT_EQ(Lookup(L"EXT-1"), kTask);
    EXPECT_TRUE(Logged(4, L"whose agent task is gone").empty());
  }
}

// A write that reached the registry but whose agent commit was lost: the
// next start writes the agent task again, with the registry's schedule.
TEST_F(StoreRepairTest, AnAgentTaskOnAnotherScheduleIsWrittenAgain) {
  ASSERT_EQ(CreateTask(kTask), NoErrors());
  ASSERT_EQ(Assign(kTask, kProduct).errors, NoErrors());
  const std::optional<agent::AgtTaskRecord> before = AgentTask(L"EXT-1");
  ASSERT_TRUE(before.has_value());
  agent::AgtTaskRecord stale = *before;
  stale.schedule.startHour = (before->schedule.startHour + 5) % 24;
  stale.enabled = before->enabled != 0 ? 0 : 1;
  Close();
  ReplaceAgentTask(stale);
  Open();

  const std::optional<agent::AgtTaskRecord> after = AgentTask(L"EXT-1");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->schedule.startHour, before->schedule.startHour);
  EXPECT_EQ(after->enabled, before->enabled);
  EXPECT_FALSE(Logged(4, L"runs on another schedule").empty());
}

// An agent task that another product owns now can never be removed by us:
// it no longer holds up a deletion, an unassignment or an import.
TEST_F(StoreRepairTest, AnAgentTaskOfAnotherOwnerDoesNotBlockRemovals) {
  for (const bool viaDelete : {true, false}) {
    SCOPED_TRACE(viaDelete ? "delete" : "unassign");
    ASSERT_EQ(CreateTask(kTask), NoErrors());
    ASSERT_EQ(Assign(kTask, kProduct).errors, NoErrors());
    SetAgentTaskOwner(L"EXT-1", L"OTHER_9000");
    log_->Clear();
    if (viaDelete) {
      EXPECT_EQ(DeleteTask(kTask), NoErrors());
      EXPECT_TRUE(RegistryTaskNames().empty());
    } else {
      EXPECT_EQ(Unassign(kTask, L"EXT-1").errors, NoErrors());
      EXPECT_EQ(RegistryTasks()[kTask].assignedTasks.find(L"EXT-1"), std::wstring::npos);
      EXPECT_EQ(DeleteTask(kTask), NoErrors());
    }
    EXPECT_EQ(AgentTaskNames(), std::vector<std::wstring>{L"EXT-1"});
    EXPECT_FALSE(Logged(4, L"belongs to another owner").empty());
    // Left to its owner, and never claimed again by a later start.
    Close();
    Open();
    EXPECT_TRUE(RegistryTaskNames().empty());
    EXPECT_EQ(AgentTaskNames(), std::vector<std::wstring>{L"EXT-1"});
    SetAgentTaskOwner(L"EXT-1", L"HOST_TP_2200");
    DeleteAgentTask(L"EXT-1");
  }
}

TEST_F(StoreRepairTest, CheckReportsWithoutChangingAndRepairsOnRequest) {
  ASSERT_EQ(CreateTask(kTask), NoErrors());
  ASSERT_EQ(Assign(kTask, kProduct).errors, NoErrors());
  EXPECT_TRUE(CheckStores(false).empty());

  const std::string bytes = DataFileBytes();
  ASSERT_EQ(CreateTask(L"Second"), NoErrors());
  Close();
  WriteDataFile(bytes);
  DeleteAgentTask(L"EXT-1");
  ASSERT_EQ(Create(), 0);
  ASSERT_EQ(Start(VmvList(L"")
                      .Append(VmvBool(L"ProvisioningMode", false))
                      .Append(VmvBool(L"StoreRepair", false))),
            0);
  const std::vector<std::wstring> found = CheckStores(false);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_NE(found[0].find(L"[Second] is in the registry but not in the container"),
            std::wstring::npos);
  EXPECT_NE(found[1].find(L"[EXT-1] but the agent has no such task"), std::wstring::npos);
  EXPECT_EQ(DataFileBytes(), bytes);
  EXPECT_TRUE(AgentTasks().empty());

  EXPECT_EQ(CheckStores(true), found);
  EXPECT_EQ(AgentTaskNames(), std::vector<std::wstring>{L"EXT-1"});
  EXPECT_EQ(FileTaskNames(), (std::vector<std::wstring>{kTask, L"Second"}));
  EXPECT_TRUE(CheckStores(false).empty());

  // An agent out of reach is not taken for one that agrees.
  SetAgentUnreachable(true);
  const std::vector<std::wstring> unreachable = CheckStores(false);
  ASSERT_EQ(unreachable.size(), 1u);
  EXPECT_NE(unreachable[0].find(L"agent cannot be reached"), std::wstring::npos);
  SetAgentUnreachable(false);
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
