// The task store's agent operations against the agent's scheduler server and
// a private registry hive. Every assignment is checked where it lives: the
// task's records, the registry (the task key's "AssignedTasks" and the alias
// values in the root) and the agent's tasks.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostsharedsource/HssVA/agtschedconvert.h"
#include "platform/guid.h"
#include "platform/registry_faults.h"
#include "platform/registry_test_util.h"
#include "taskschedulerbl/agt_agent_test_fixture.h"
#include "taskschedulerbl/agt_task_store.h"

namespace {

using agent::AgtServerFault;
using platform::registry::Fault;
using platform::registry::FaultOp;
using platform::registry::ScopedFault;
namespace reg = platform::registry::testing;
using Names = std::map<std::wstring, std::wstring>;

const std::wstring kRoot = kAgtTasksRegistryKey;

std::string Narrow(std::wstring_view text) { return std::string(text.begin(), text.end()); }

// Where one task's assignments stand.
struct State {
  TaskAssignmentMap assignments;
  AssignmentAliasMap aliases;
  std::wstring registryText;  // the task key's "AssignedTasks"
  Names rootAliases;          // alias value name -> data, in the root
  Names agentTasks;           // agent task name -> owning software

  bool operator==(const State&) const = default;
};

void PrintTo(const State& state, std::ostream* out) {
  *out << "\n  records:";
  for (const auto& [key, a] : state.assignments) {
    *out << " " << Narrow(key) << "=(" << Narrow(a.softwareId) << "," << Narrow(a.callerId) << ")";
  }
  *out << "\n  aliases:";
  for (const auto& [name, text] : state.aliases) *out << " " << Narrow(name) << "=" << Narrow(text);
  *out << "\n  registry: " << Narrow(state.registryText) << "\n  root:";
  for (const auto& [name, data] : state.rootAliases)
    *out << " " << Narrow(name) << "=" << Narrow(data);
  *out << "\n  agent:";
  for (const auto& [name, owner] : state.agentTasks)
    *out << " " << Narrow(name) << "@" << Narrow(owner);
}

class TaskOperations : public agt_test::AgentFixture {
 protected:
  // The task named `name`, made and saved (so that it has a key) when new.
  AgtTaskScheduleClass& Task(const std::wstring& name) {
    if (!local_.TaskExists(name)) {
      EXPECT_EQ(local_.CreateTask(name), 0);
      EXPECT_EQ(local_.SaveTask(*local_.CurrentTask()), 0);
    }
    return *local_.FindTask(name);
  }

  // Assigns an existing task (made when new).
  int32_t Assign(const std::wstring& task, const std::wstring& externalId, std::wstring softwareId,
                 const wchar_t* callerId = L"", const wchar_t* type = L"SCAN") {
    Task(task);
    return local_.AssignTaskToAgent(task, externalId, type, softwareId, callerId);
  }

  // The key of the task's common-module assignment for externalId.
  std::wstring GuidOf(const std::wstring& task, const std::wstring& externalId) {
    std::wstring guid;
    EXPECT_TRUE(Task(task).AliasNameForKey(externalId, &guid)) << Narrow(externalId);
    return guid;
  }

  State StateOf(const std::wstring& taskName) {
    State state;
    if (const AgtTaskScheduleClass* task = local_.FindTask(taskName)) {
      state.assignments = task->assignments;
      state.aliases = task->assignmentAliases;
      reg::Key key;
      if (reg::Open((kRoot + L"\\" + task->taskId).c_str(), KEY_READ, &key) == ERROR_SUCCESS) {
        state.registryText = reg::QueryString(key.get(), kAssignedTasksValue);
      }
    }
    state.rootAliases = RootValues();
    state.agentTasks = AgentTasks();
    return state;
  }

  Names RootValues() {
    Names values;
    reg::Key root;
    if (reg::Open(kRoot.c_str(), KEY_READ, &root) == ERROR_SUCCESS) {
      for (const std::wstring& name : reg::ValueNames(root.get())) {
        values[name] = reg::QueryString(root.get(), name.c_str());
      }
    }
    return values;
  }

  Names AgentTasks() {
    std::vector<agent::AgtTaskRecord> records;
    EXPECT_EQ(store_->List(&records), S_OK);
    Names tasks;
    for (const auto& record : records) tasks[record.name] = record.owningSoftware;
    return tasks;
  }

  // Brings the agent down one way: stopped service, unregistered class, or
  // a server that cannot be reached.
  enum class Down { kStopped, kUnregistered, kUnreachable };
  void TakeAgentDown(Down how) {
    switch (how) {
      case Down::kStopped:
        ASSERT_EQ(store_->SetServiceRunning(false), S_OK);
        break;
      case Down::kUnregistered:
        server_.reset();
        break;
      case Down::kUnreachable:
        server_->SetUnreachable(true);
        break;
    }
  }
  void BringAgentBack(Down how) {
    switch (how) {
      case Down::kStopped:
        ASSERT_EQ(store_->SetServiceRunning(true), S_OK);
        break;
      case Down::kUnregistered:
        ASSERT_EQ(agent::RegisterAgentSchedulerServer(storePath_, &server_), S_OK);
        break;
      case Down::kUnreachable:
        server_->SetUnreachable(false);
        break;
    }
  }

  AgtTaskStore local_;
};

TEST(AddressedSoftwareIdTest, ThreatPreventionIdsAndTheEmptyIdAreRewritten) {
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"HOST_TP_2200", L"HOST_TP_2200"}, {L"HOST_TP_1000", L"HOST_TP_2200"},
      {L"HOST_TP", L"HOST_TP_2200"},      {L"host_tp_1000", L"host_tp_1000"},  // case-sensitive
      {L"XHOST_TP", L"XHOST_TP"},         {L"", L"HOST_CO_2200"},
      {L"HOST_CO_2200", L"HOST_CO_2200"}, {L"OTHER_1000", L"OTHER_1000"},
  };
  for (const auto& [given, addressed] : cases) {
    SCOPED_TRACE(Narrow(given));
    EXPECT_EQ(AddressedSoftwareId(given), addressed);
  }
}

// One task through assignments and removals; after each step the records,
// the registry and the agent agree. An agent task "E9" of another product
// and a root value "E9" are never touched.
TEST_F(TaskOperations, EachOperationKeepsRecordsRegistryAndAgentInStep) {
  Seed(L"E9", L"OTHER_1000", L"foreign");
  ASSERT_TRUE(local_.UpdateAliasValue(L"E9", L"foreign", AliasValueAction::kWrite));
  Task(L"Daily Scan");
  std::wstring guid;  // the common module's agent task, once made
  std::wstring softwareId;

  const State none = {{}, {}, L"", {{L"E9", L"foreign"}}, {{L"E9", L"OTHER_1000"}}};
  const auto withE1 = [&] {
    State s = none;
    s.assignments[L"E1"] = {L"HOST_TP_2200", L""};
    s.registryText = L"E1:HOST_TP_2200:";
    s.agentTasks[L"E1"] = L"HOST_TP_2200";
    return s;
  };
  const auto withE1E2 = [&] {
    State s = withE1();
    s.assignments[guid] = {L"HOST_CO_2200", L"K1"};
    s.aliases[guid] = L"E2";
    s.registryText += L";" + guid + L":HOST_CO_2200:K1";
    s.rootAliases[guid] = L"E2";
    s.agentTasks[guid] = L"HOST_CO_2200";
    return s;
  };
  const auto withE2 = [&] {
    State s = withE1E2();
    s.assignments.erase(L"E1");
    s.registryText = guid + L":HOST_CO_2200:K1";
    s.agentTasks.erase(L"E1");
    return s;
  };

  struct Step {
    const char* what;
    std::function<int32_t()> run;
    int32_t result;
    std::function<State()> expected;
  };
  const Step steps[] = {
      {"assign E1 for a threat-prevention module: addressed as HOST_TP_2200",
       [&] { return Assign(L"Daily Scan", L"E1", L"HOST_TP_1000"); }, 0, withE1},
      {"assign E2 for the common module (no software id): a GUID-named agent task",
       [&] {
         const int32_t r = Assign(L"daily scan", L"E2", L"", L"K1");
         guid = GuidOf(L"Daily Scan", L"E2");
         return r;
       },
       0, withE1E2},
      {"assign E2 again: the same GUID, and the software id is filled in",
       [&] {
         softwareId.clear();
         const int32_t r =
             local_.AssignTaskToAgent(L"Daily Scan", L"e2", L"SCAN", softwareId, L"K1");
         EXPECT_EQ(softwareId, L"HOST_CO_2200");
         return r;
       },
       0, withE1E2},
      {"assign E1 again for the same module",
       [&] { return Assign(L"Daily Scan", L"E1", L"HOST_TP_1000"); }, 0, withE1E2},
      {"assign E1 for another module: refused",
       [&] { return Assign(L"Daily Scan", L"E1", L"OTHER_1000"); }, 44, withE1E2},
      {"assign to a task that does not exist",
       [&] {
         softwareId = L"S3";
         return local_.AssignTaskToAgent(L"Nightly", L"E3", L"SCAN", softwareId, L"");
       },
       44, withE1E2},
      {"unassign E9, which the task does not hold",
       [&] { return local_.UnassignTaskFromAgent(L"Daily Scan", L"E9"); }, 44, withE1E2},
      {"unassign E1", [&] { return local_.UnassignTaskFromAgent(L"DAILY SCAN", L"E1"); }, 0,
       withE2},
      {"unassign E2 by its external id, ignoring case",
       [&] { return local_.UnassignTaskFromAgent(L"Daily Scan", L"e2"); }, 0, [&] { return none; }},
      {"unassign E2 again", [&] { return local_.UnassignTaskFromAgent(L"Daily Scan", L"E2"); }, 44,
       [&] { return none; }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(step.run(), step.result);
    EXPECT_EQ(StateOf(L"Daily Scan"), step.expected());
  }
  // The GUID is the RPC text form, in braces.
  ASSERT_EQ(guid.size(), 38u);
  EXPECT_EQ(guid.front(), L'{');
  EXPECT_EQ(guid.find_first_of(L"ABCDEF"), std::wstring::npos);
  EXPECT_EQ(Logged(8, L"ERROR: Task already exists with different softwareID").size(), 1u);
}

TEST_F(TaskOperations, AssignSetsTypeAndSettingsInTaskAndAgent) {
  struct Case {
    const wchar_t* type;
    std::vector<TaskSetting> settings;  // accumulated over the cases
  };
  const Case cases[] = {
      {L"UPDATE", {{L"General", L"TaskType", L"UPDATE"}}},
      {L"SCAN",
       {{L"General", L"TaskType", L"SCAN"}, {L"General", L"szTaskName", L"New Scan Task"}}},
      {L"scan",  // not SCAN: only the type
       {{L"General", L"TaskType", L"scan"}, {L"General", L"szTaskName", L"New Scan Task"}}},
  };
  AgtTaskScheduleClass& task = Task(L"Typed");
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.type));
    task.changed = false;
    ASSERT_EQ(Assign(L"Typed", L"E1", L"OTHER_1000", L"", c.type), 0);
    EXPECT_EQ(task.taskType, c.type);
    EXPECT_TRUE(task.changed);
    EXPECT_EQ(task.settings, c.settings);
    const agent::AgtTaskRecord stored = Stored(L"E1");
    ASSERT_EQ(stored.settings.size(), c.settings.size());
    for (size_t i = 0; i < c.settings.size(); ++i) {
      EXPECT_EQ(stored.settings[i].key, c.settings[i].name);
      EXPECT_EQ(stored.settings[i].value, c.settings[i].value);
    }
  }
  // The agent keeps the type it was created with.
  EXPECT_EQ(Stored(L"E1").taskType, L"UPDATE");
}

// With "1" and "12" assigned, "12" reaches only "12", for both kinds of
// module.
TEST_F(TaskOperations, AnIdIsNeverTakenForAnotherThatItBegins) {
  for (const wchar_t* softwareId : {L"HOST_CO_2200", L"OTHER_1000"}) {
    SCOPED_TRACE(Narrow(softwareId));
    const bool common = softwareId == std::wstring(kCommonSoftwareId);
    const wchar_t* name = common ? L"Common" : L"Product";
    const wchar_t* caller = common ? L"K1" : L"";
    ASSERT_EQ(Assign(name, L"1", softwareId, caller), 0);
    const State one = StateOf(name);
    ASSERT_EQ(Assign(name, L"12", softwareId, caller), 0);
    ASSERT_EQ(Task(name).assignments.size(), 2u);  // a second GUID, not the first reused

    std::wstring found;
    ASSERT_EQ(local_.FindTaskForExternalId(L"12", &found), 0);
    EXPECT_EQ(found, name);
    ASSERT_EQ(local_.UnassignTaskFromAgent(name, L"12"), 0);
    EXPECT_EQ(StateOf(name), one);
    EXPECT_EQ(local_.UnassignTaskFromAgent(name, L"123"), 44);
    EXPECT_EQ(StateOf(name), one);
    // An id has one owner: "1" goes before the other module takes it.
    ASSERT_EQ(local_.UnassignTaskFromAgent(name, L"1"), 0);
  }
}

TEST_F(TaskOperations, UnassignOfAnIdAnotherTaskHoldsTouchesNothing) {
  ASSERT_EQ(Assign(L"Owner", L"E1", L"OTHER_1000"), 0);
  ASSERT_EQ(Assign(L"Owner", L"E2", L"", L"K1"), 0);
  Task(L"Stranger");
  const State before = StateOf(L"Owner");
  for (const wchar_t* id : {L"E1", L"E2", L"", L"{not-a-guid}"}) {
    SCOPED_TRACE(Narrow(id));
    EXPECT_EQ(local_.UnassignTaskFromAgent(L"Stranger", id), 44);
    EXPECT_EQ(StateOf(L"Owner"), before);
  }
  EXPECT_EQ(local_.UnassignTaskFromAgent(L"Owner", L""), 44);
  EXPECT_EQ(StateOf(L"Owner"), before);
}

// An agent that cannot be reached gives 256 and changes no assignment: an
// assignment is taken back whole (its type change with it), a removal keeps
// everything, a commit keeps the task marked changed.
TEST_F(TaskOperations, AnUnreachableAgentGives256AndChangesNoAssignment) {
  const std::pair<const char*, Down> ways[] = {{"stopped service", Down::kStopped},
                                               {"unregistered server", Down::kUnregistered},
                                               {"unreachable server", Down::kUnreachable}};
  for (const auto& [what, how] : ways) {
    SCOPED_TRACE(what);
    const std::wstring name = L"Task " + std::wstring(what, what + std::strlen(what));
    const std::wstring e1 = name + L" E1", e2 = name + L" E2";
    ASSERT_EQ(Assign(name, e1, L"OTHER_1000"), 0);
    ASSERT_EQ(Assign(name, e2, L"", L"K1"), 0);
    const State before = StateOf(name);
    AgtTaskScheduleClass& task = Task(name);
    TakeAgentDown(how);

    EXPECT_EQ(Assign(name, L"E3", L"OTHER_1000", L"", L"UPDATE"), 256);
    EXPECT_EQ(task.taskType, L"SCAN");
    EXPECT_EQ(Assign(name, L"E4", L"", L"K1"), 256);
    for (const std::wstring& id : {e1, e2}) {
      EXPECT_EQ(local_.UnassignTaskFromAgent(name, id), 256);
    }
    bool anyChanged = false;
    EXPECT_EQ(local_.CommitChangedTasks(&anyChanged), 256);
    EXPECT_TRUE(anyChanged);
    EXPECT_TRUE(task.changed);
    BringAgentBack(how);
    EXPECT_EQ(StateOf(name), before);
    task.changed = false;
  }
}

// Kept pending, an assignment the agent cannot take is recorded in the
// registry and its task stays marked changed: the next commit writes it.
TEST_F(TaskOperations, AnAssignmentKeptPendingIsRecordedForTheNextCommit) {
  for (const wchar_t* softwareId : {L"OTHER_1000", L"HOST_CO_2200"}) {
    SCOPED_TRACE(Narrow(softwareId));
    const bool common = softwareId == std::wstring(kCommonSoftwareId);
    const std::wstring name = common ? L"Common" : L"Product";
    const std::wstring id = name + L" E1";
    AgtTaskScheduleClass& task = Task(name);
    task.changed = false;
    TakeAgentDown(Down::kUnreachable);
    std::wstring given = softwareId;
    EXPECT_EQ(local_.AssignTaskToAgent(name, id, L"UPDATE", given, common ? L"K1" : L"",
                                       AgtTaskStore::Unreached::kKeepPending),
              256);
    BringAgentBack(Down::kUnreachable);
    EXPECT_TRUE(task.changed);
    EXPECT_EQ(task.taskType, L"UPDATE");
    const std::wstring key = common ? GuidOf(name, id) : id;
    const State pending = StateOf(name);
    EXPECT_NE(pending.registryText.find(key + L":" + softwareId), std::wstring::npos);
    EXPECT_EQ(pending.rootAliases.count(key), common ? 1u : 0u);
    EXPECT_EQ(pending.agentTasks.count(key), 0u);

    bool anyChanged = false;
    EXPECT_EQ(local_.CommitChangedTasks(&anyChanged), 0);
    EXPECT_EQ(Stored(key).owningSoftware, softwareId);
  }
}

// Whichever agent call fails while an assignment is written, the result is
// 0 or 44, and a refused assignment records nothing: the task, the registry
// and the agent are as before (an earlier assignment of the same id stays,
// with its agent task). The next commit finds nothing refused to write.
TEST_F(TaskOperations, ARefusedAgentWriteRecordsNothing) {
  const std::pair<const char*, const char*> calls[] = {
      {"IAgtScheduler", "OpenTask"},      {"IAgtScheduler", "FreeTask"},
      {"IAgtScheduler", "DeleteTask"},    {"IAgtScheduler", "CreateTask"},
      {"IAgtScheduler", "AddTask"},       {"IAgtTask", "put_Creator"},
      {"IAgtTask", "put_OwningSoftware"}, {"IAgtTask", "put_CreationMark"},
      {"IAgtTask", "put_TaskType"},       {"IAgtTask", "put_DisplayName"},
      {"IAgtTask", "GetSchedule"},        {"IAgtTask", "put_Enabled"},
      {"IAgtTask", "put_ScanPeriod"},     {"IAgtTask", "SetSetting"},
      {"IAgtTask", "SetRunAsAccount"},    {"IAgtTask", "Save"},
      {"IAgtSchedule", "put_GmtTime"},    {"IAgtSchedule", "put_ScheduleType"},
  };
  int refused = 0;
  std::size_t agentTasksBefore = 0;  // of the earlier cases
  for (const auto& [interface, method] : calls) {
    for (const wchar_t* softwareId : {L"OTHER_1000", L"HOST_CO_2200"}) {
      // (No ":" in what the ids are made of: it would be refused.)
      const std::string what = std::string(interface) + "." + method + " " + Narrow(softwareId);
      SCOPED_TRACE(what);
      const std::wstring name(what.begin(), what.end());
      const bool common = softwareId == std::wstring(kCommonSoftwareId);
      const wchar_t* caller = common ? L"K1" : L"";
      // E1 is written first, so that its second write takes the path of an
      // existing agent task and E2's the path of a new one.
      const std::wstring e1 = name + L" E1", e2 = name + L" E2";
      ASSERT_EQ(Assign(name, e1, softwareId, caller), 0);
      AgtTaskScheduleClass& task = Task(name);
      task.changed = false;
      for (const std::wstring& id : {e1, e2}) {
        const State before = StateOf(name);
        const AgtTaskScheduleClass recordBefore = task;
        Fail(interface, method);
        const int32_t result = Assign(name, id, softwareId, caller, L"UPDATE");
        server_->faults().Clear();
        EXPECT_TRUE(result == 0 || result == 44) << result;
        refused += result == 44;
        EXPECT_EQ(task.IsAssigned(id), result == 0 || id == e1);
        if (result != 0) {
          EXPECT_EQ(StateOf(name), before);
          EXPECT_EQ(task, recordBefore);
        }
      }
      bool anyChanged = false;
      EXPECT_EQ(local_.CommitChangedTasks(&anyChanged), 0);
      EXPECT_FALSE(task.changed);
      for (const std::wstring& id : {e1, e2}) {
        if (!task.IsAssigned(id)) continue;
        EXPECT_EQ(Stored(common ? GuidOf(name, id) : id).owningSoftware, softwareId);
      }
      EXPECT_EQ(AgentTasks().size(), task.assignments.size() + agentTasksBefore);
      agentTasksBefore = AgentTasks().size();
    }
  }
  EXPECT_GT(refused, 0);
}

// A removal the agent refuses puts the records, the alias and its registry
// value back and gives 255, so the live agent task stays tracked; an agent
// that no longer has the task counts as removed.
TEST_F(TaskOperations, ARefusedRemovalPutsEverythingBack) {
  ASSERT_EQ(Assign(L"Task", L"E1", L"HOST_TP_2200"), 0);
  ASSERT_EQ(Assign(L"Task", L"E2", L"", L"K1"), 0);
  const State before = StateOf(L"Task");
  const std::wstring guid = GuidOf(L"Task", L"E2");

  for (const wchar_t* id : {L"E1", L"E2"}) {
    SCOPED_TRACE(Narrow(id));
    Fail("IAgtScheduler", "DeleteTask");
    EXPECT_EQ(local_.UnassignTaskFromAgent(L"Task", id), 255);
    server_->faults().Clear();
    EXPECT_EQ(StateOf(L"Task"), before);
  }

  ASSERT_EQ(store_->Delete(guid), S_OK);  // gone from the agent meanwhile
  EXPECT_EQ(local_.UnassignTaskFromAgent(L"Task", L"E2"), 0);
  State expected = before;
  expected.assignments.erase(guid);
  expected.aliases.clear();
  expected.rootAliases.clear();
  expected.agentTasks.erase(guid);
  expected.registryText = L"E1:HOST_TP_2200:";
  EXPECT_EQ(StateOf(L"Task"), expected);
}

TEST_F(TaskOperations, WithoutAUuidNothingIsRecorded) {
  Task(L"Task");
  const State before = StateOf(L"Task");
  platform::ScopedGuidFailure noUuids;
  EXPECT_EQ(Assign(L"Task", L"E1", L"", L"K1"), 44);
  EXPECT_EQ(StateOf(L"Task"), before);
}

// A commit tries every changed task and key, returns the first failure and
// leaves marked every task whose registry or agent write failed.
TEST_F(TaskOperations, CommitReportsTheFirstFailureAndKeepsFailedTasksMarked) {
  ASSERT_EQ(Assign(L"First", L"A1", L"OTHER_1000"), 0);
  ASSERT_EQ(Assign(L"First", L"A2", L"OTHER_1000"), 0);
  ASSERT_EQ(Assign(L"Second", L"B1", L"OTHER_1000"), 0);
  ASSERT_EQ(Assign(L"Third", L"C1", L"", L"K1"), 0);
  AgtTaskScheduleClass& first = Task(L"First");
  AgtTaskScheduleClass& second = Task(L"Second");
  AgtTaskScheduleClass& third = Task(L"Third");
  third.changed = false;  // not written again

  struct Case {
    const char* what;
    std::function<void()> fault;  // armed for the first commit only
    int32_t result;
    bool firstChanged, secondChanged;
  };
  std::unique_ptr<ScopedFault> registryFault;
  const Case cases[] = {
      {"an agent write of the first task's first key fails",
       [&] { Fail("IAgtTask", "Save", E_FAIL, AgtServerFault::kForever, L"A1"); }, 255, true,
       false},
      {"the last write fails (the earlier ones went through)",
       [&] { Fail("IAgtTask", "Save", E_FAIL, AgtServerFault::kForever, L"B1"); }, 255, false,
       true},
      {"the first task's registry save fails",
       [&] {
         registryFault =
             std::make_unique<ScopedFault>(Fault(FaultOp::kSetValue, kRoot + L"\\" + first.taskId,
                                                 ERROR_CANTWRITE, 0, Fault::kForever));
       },
       255, true, false},
      {"nothing fails", [] {}, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    first.changed = second.changed = true;
    c.fault();
    bool anyChanged = false;
    EXPECT_EQ(local_.CommitChangedTasks(&anyChanged), c.result);
    server_->faults().Clear();
    registryFault.reset();
    EXPECT_TRUE(anyChanged);
    EXPECT_EQ(first.changed, c.firstChanged);
    EXPECT_EQ(second.changed, c.secondChanged);
    EXPECT_FALSE(third.changed);
    // What failed is written by the next commit.
    EXPECT_EQ(local_.CommitChangedTasks(&anyChanged), 0);
    EXPECT_EQ(anyChanged, c.result != 0);
    EXPECT_FALSE(first.changed || second.changed);
  }
}

TEST_F(TaskOperations, CommitWritesEveryKeyUnderItsAddressedSoftware) {
  AgtTaskScheduleClass& task = Task(L"Task");
  task.SetAssignment(L"P1", L"HOST_TP_1000", L"");  // as an older registry may hold it
  task.SetAssignment(L"P2", L"OTHER_1000", L"");
  task.SetAssignment(L"{G1}", L"HOST_CO_2200", L"K1");
  task.SetAlias(L"{G1}", L"E1");
  task.SetAssignment(L"{G2}", L"HOST_CO_2200", L"K2");  // no alias: nothing to write
  task.SetAssignment(L"K3", L"", L"");                  // not a real assignment
  task.changed = true;
  bool anyChanged = false;
  ASSERT_EQ(local_.CommitChangedTasks(&anyChanged), 0);
  EXPECT_TRUE(anyChanged);
  EXPECT_EQ(AgentTasks(),
            (Names{{L"P1", L"HOST_TP_2200"}, {L"P2", L"OTHER_1000"}, {L"{G1}", L"HOST_CO_2200"}}));
  EXPECT_EQ(StateOf(L"Task").registryText,
            L"P1:HOST_TP_1000:;P2:OTHER_1000:;{G1}:HOST_CO_2200:K1;{G2}:HOST_CO_2200:K2");

  // Nothing changed: nothing written, nothing reported.
  ASSERT_EQ(store_->Delete(L"P2"), S_OK);
  EXPECT_EQ(local_.CommitChangedTasks(&anyChanged), 0);
  EXPECT_FALSE(anyChanged);
  EXPECT_EQ(local_.CommitChangedTasks(nullptr), 0);
  EXPECT_EQ(AgentTasks().count(L"P2"), 0u);
}

TEST_F(TaskOperations, DeleteTaskRemovesKeyAgentTasksAliasesAndRecord) {
  struct Case {
    const char* what;
    std::function<void(AgtTaskScheduleClass&)> prepare;
    int32_t result;
    bool taskGone;
    bool agentTasksGone;
  };
  std::unique_ptr<ScopedFault> registryFault;
  const Case cases[] = {
      {"a saved task", [](AgtTaskScheduleClass&) {}, 0, true, true},
      {"its key is gone already",
       [](AgtTaskScheduleClass& t) {
         ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, (kRoot + L"\\" + t.taskId).c_str()),
                   ERROR_SUCCESS);
       },
       0, true, true},
      {"the agent refuses: the task goes all the same",
       [&](AgtTaskScheduleClass&) { Fail("IAgtScheduler", "DeleteTask"); }, 0, true, false},
      {"the agent is down: the task goes all the same",
       [&](AgtTaskScheduleClass&) { TakeAgentDown(Down::kStopped); }, 0, true, false},
      {"the key cannot be deleted",
       [&](AgtTaskScheduleClass& t) {
         registryFault =
             std::make_unique<ScopedFault>(Fault(FaultOp::kDeleteKey, kRoot + L"\\" + t.taskId));
       },
       255, false, false},
      {"no task id", [](AgtTaskScheduleClass& t) { t.taskId.clear(); }, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring name(c.what, c.what + std::strlen(c.what));
    std::replace(name.begin(), name.end(), L':', L',');  // an id may hold no ":"
    const std::wstring kept = L"kept " + name;
    ASSERT_EQ(Assign(name, name + L" E1", L"HOST_TP_1000"), 0);
    ASSERT_EQ(Assign(name, name + L" E2", L"", L"K1"), 0);
    ASSERT_EQ(Assign(kept, kept + L" E3", L"", L"K3"), 0);
    AgtTaskScheduleClass& doomed = Task(name);
    const std::wstring guid = GuidOf(name, name + L" E2");
    const std::wstring key = kRoot + L"\\" + doomed.taskId;
    const State keptBefore = StateOf(kept);
    c.prepare(doomed);

    EXPECT_EQ(local_.DeleteTask(name), c.result);
    server_->faults().Clear();
    registryFault.reset();
    BringAgentBack(Down::kStopped);
    EXPECT_EQ(local_.TaskExists(name), !c.taskGone);
    reg::Key opened;
    EXPECT_EQ(reg::Open(key.c_str(), KEY_READ, &opened) == ERROR_SUCCESS, !c.taskGone);
    const Names agent = AgentTasks();
    EXPECT_EQ(agent.count(name + L" E1") + agent.count(guid), c.agentTasksGone ? 0u : 2u);
    const Names root = RootValues();
    EXPECT_EQ(root.count(guid), c.taskGone ? 0u : 1u);
    // The other task is as it was.
    const State keptNow = StateOf(kept);
    EXPECT_EQ(keptNow.assignments, keptBefore.assignments);
    EXPECT_EQ(keptNow.registryText, keptBefore.registryText);
    const std::wstring keptGuid = GuidOf(kept, kept + L" E3");
    EXPECT_EQ(agent.count(keptGuid), 1u);
    EXPECT_EQ(root.count(keptGuid), 1u);
  }
  EXPECT_EQ(local_.DeleteTask(L"Nobody"), 43);
}

TEST_F(TaskOperations, FindTaskForExternalIdTakesTheLastTaskThatHoldsIt) {
  ASSERT_EQ(Assign(L"First", L"E1", L"OTHER_1000"), 0);
  ASSERT_EQ(Assign(L"First", L"E2", L"", L"K1"), 0);
  // A second task holding E1 is refused now; a registry written before the
  // rule may still hold one.
  EXPECT_EQ(Assign(L"Second", L"E1", L"OTHER_1000"), 44);
  Task(L"Second").SetAssignment(L"E1", L"OTHER_1000", L"");
  ASSERT_EQ(Assign(L"Second", L"E3", L"", L"K1"), 0);
  Task(L"Third");
  const std::wstring guid2 = GuidOf(L"First", L"E2");
  const std::pair<std::wstring, const wchar_t*> cases[] = {
      {L"E1", L"Second"},  // both hold it: the last wins
      {L"E2", L"First"},   // through its alias
      {L"e3", L"Second"},  // ignoring case
      {guid2, L"First"},   // the GUID itself
      {L"E", L""},         // never a prefix
      {L"E10", L""},      {L"", L""},
  };
  for (const auto& [id, name] : cases) {
    SCOPED_TRACE(Narrow(id));
    std::wstring found = L"stale";
    EXPECT_EQ(local_.FindTaskForExternalId(id, &found), 0);
    EXPECT_EQ(found, name);
  }
}

TEST_F(TaskOperations, ListAssignmentKeysGivesTasksInOrderAndKeysInKeyOrder) {
  Task(L"First").SetAssignment(L"B", L"S", L"");
  Task(L"First").SetAssignment(L"A", L"S", L"");
  Task(L"Empty");
  Task(L"Second").SetAssignment(L"{G}", L"HOST_CO_2200", L"K");
  std::vector<std::wstring> keys = {L"stale"};
  EXPECT_EQ(local_.ListAssignmentKeys(&keys), 0);
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"A", L"B", L"{G}"}));
}

}  // namespace
