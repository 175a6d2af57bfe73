// The assignment records as no caller can forge them: ids holding the
// record separators are refused, ids compare ignoring case with one owner
// each, every acknowledged assignment that waits for the agent reaches it,
// a removal takes only its own alias value, a refusing agent leaves nothing
// recorded, and an assignment the registry cannot record leaves no agent
// task or alias value behind.
//
// One table: each row runs a sequence of operations on fresh stores, with a
// foreign agent task (another product's) and a foreign value in the store's
// root as fixtures that no row may touch. After the row, and again after a
// restart (a new object that reads every store afresh), the registry's
// records ("AssignedTasks"), the alias values, the agent's tasks, the
// object's lookups and its query of local tasks must be as the row says.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agt_task_store.h"
#include "platform/codepage.h"
#include "platform/registry_faults.h"
#include "platform/registry_hive.h"
#include "platform/registry_test_util.h"
#include "platform/test_support.h"
#include "platform/text_case.h"
#include "taskschedulerbl/object_test/task_object_test_util.h"

namespace scheduler_test {
namespace {

using agent::AgtServerFault;
using platform::registry::Fault;
using platform::registry::FaultOp;
using platform::registry::ScopedFault;
using Texts = std::set<std::wstring>;
namespace reg = platform::registry::testing;

constexpr const wchar_t* kT1 = L"Task One";
constexpr const wchar_t* kT2 = L"Task Two";
// Another product's agent task, and a value in the store's root named like
// a caller's external id (as an older version may have left one).
constexpr const wchar_t* kForeignTask = L"VICTIM";
constexpr const wchar_t* kForeignOwner = L"OTHER_9000";
constexpr const wchar_t* kForeignValue = L"E-SHARED";
constexpr const wchar_t* kForeignData = L"foreign";

std::string Narrow(const std::wstring& text) { return platform::WideToUtf8(text); }

Assignment Product(const wchar_t* id, const wchar_t* softwareId = L"HOST_TP_2200") {
  return {id, L"SCAN", softwareId, std::nullopt};
}
Assignment Common(const wchar_t* id, const wchar_t* callerId) {
  return {id, L"UPDATE", std::nullopt, callerId};
}

// One operation of a row. An id written "G(X)" stands for the name of the
// agent task (the GUID) that the common module made for external id X.
struct Step {
  enum Kind {
    kAssign,
    kUnassign,
    kDelete,
    kAgentStopped,     // the agent cannot be reached
    kAgentBack,        // it can again
    kAgentRefusing,    // it runs and refuses every write
    kAgentAgreeing,    // it takes writes again
    kAgentStarted,     // the agent's start: the missed-assignment pass
    kRestart,          // a new object, as the next process
    kRecordsFail,      // T1's "AssignedTasks" cannot be written
    kRecordsWork,      //
    kCommitFailsOnce,  // the next registry transaction cannot commit
    kManaged,          // managed mode on
    kUnmanaged,        // and off
  };
  Kind kind;
  std::wstring task;
  Assignment assignment;  // kAssign; its externalId alone for kUnassign
  long status = 0;        // what the call answers
};

// (Named apart from the fixture's Assign and Unassign, which they would
// hide.)
Step Assigning(const wchar_t* task, Assignment a, long status) {
  return {Step::kAssign, task, std::move(a), status};
}
Step Unassigning(const wchar_t* task, const wchar_t* id, long status) {
  return {Step::kUnassign, task, {id, L"", std::nullopt, std::nullopt}, status};
}
Step Deleting(const wchar_t* task, long status) {
  return {Step::kDelete, task, {L"", L"", std::nullopt, std::nullopt}, status};
}
Step Do(Step::Kind kind) { return {kind, L"", {L"", L"", std::nullopt, std::nullopt}, 0}; }

// Where the assignments stand, read back from each place. A common-module
// key (a GUID) shows as "G(X)" with X its alias value's data, "G(?)" when
// it has no alias value (an orphan).
struct Observed {
  Texts tasks = {};                                   // registry task names
  std::map<std::wstring, Texts> records = {};         // task -> "key:softwareId:callerId"
  Texts aliases = {};                                 // alias values of the root, "G(X)"
  Texts agent = {};                                   // "name@owner", the foreign task aside
  std::map<std::wstring, std::wstring> lookups = {};  // probed id -> task (non-empty answers)
  Texts queried = {};                                 // the local query: "TaskId@Scheduledtask"

  bool operator==(const Observed&) const = default;
};

void PrintTo(const Observed& o, std::ostream* out) {
  const auto set = [out](const char* label, const Texts& texts) {
    *out << "\n  " << label << ":";
    for (const std::wstring& t : texts) *out << " " << Narrow(t);
  };
  set("tasks", o.tasks);
  for (const auto& [task, records] : o.records) set(Narrow(task).c_str(), records);
  set("aliases", o.aliases);
  set("agent", o.agent);
  *out << "\n  lookups:";
  for (const auto& [id, task] : o.lookups) *out << " " << Narrow(id) << "->" << Narrow(task);
  set("queried", o.queried);
}

struct Row {
  const char* label;
  std::vector<Step> steps;
  Observed expected;  // tasks default to both; queried and probes below
  // Ids asked of the lookup beyond those the steps use (the answers the
  // row expects are in expected.lookups; any other is empty).
  std::vector<std::wstring> probes = {};
};

bool IsGuidName(const std::wstring& name) {
  return name.size() == 38 && name.front() == L'{' && name.back() == L'}';
}

class AssignmentRecordsTest : public TaskObjectTest {
 protected:
  // --- Fresh stores with the fixtures ---
  void Fresh() {
    faults_.clear();
    managed_.reset();
    if (object() != nullptr) {
      Stop();
      Release();
    }
    ASSERT_NO_FATAL_FAILURE(EmptyStores());
    PutAgentTask(ForeignTask());
    reg::Key root;
    ASSERT_EQ(reg::Create(kTaskStoreKey, &root), ERROR_SUCCESS);
    ASSERT_EQ(reg::SetString(root.get(), kForeignValue, kForeignData), ERROR_SUCCESS);
    ASSERT_EQ(Create(), 0);
    ASSERT_EQ(Start(), 0);
    ASSERT_EQ(CreateTask(kT1), NoErrors());
    ASSERT_EQ(CreateTask(kT2), NoErrors());
  }

  static agent::AgtTaskRecord ForeignTask() {
    agent::AgtTaskRecord task;
    task.name = kForeignTask;
    task.displayName = L"Another product's task";
    task.creator = kForeignOwner;
    task.owningSoftware = kForeignOwner;
    task.taskType = L"UPDATE";
    task.enabled = 1;
    task.settings = {{L"General", L"TaskType", L"UPDATE"}};
    return task;
  }

  void Restart() {
    ASSERT_EQ(Stop(), 0);
    Release();
    ASSERT_EQ(Create(), 0);
    ASSERT_EQ(Start(), 0);
  }

  // --- Reading back ---
  std::map<std::wstring, std::wstring> RootValues() const {
    std::map<std::wstring, std::wstring> values;
    reg::Key root;
    if (reg::Open(kTaskStoreKey, KEY_READ, &root) != ERROR_SUCCESS) return values;
    for (const std::wstring& name : reg::ValueNames(root.get())) {
      if (!name.empty()) values[name] = RegistryString(kTaskStoreKey, name.c_str()).value_or(L"");
    }
    return values;
  }

  // "G(X)" for a GUID whose alias value holds X.
  static std::wstring Shown(const std::wstring& name,
                            const std::map<std::wstring, std::wstring>& root) {
    if (!IsGuidName(name)) return name;
    for (const auto& [value, data] : root) {
      if (platform::EqualsNoCase(value, name)) return L"G(" + data + L")";
    }
    return L"G(?)";
  }

  // An id of a step or probe with "G(X)" put back to the GUID it stands for
  // (unchanged when there is none).
  std::wstring Resolved(const std::wstring& id) const {
    if (id.size() < 3 || id.compare(0, 2, L"G(") != 0 || id.back() != L')') return id;
    const std::wstring text = id.substr(2, id.size() - 3);
    for (const auto& [name, data] : RootValues()) {
      if (IsGuidName(name) && data == text) return name;
    }
    return id;
  }

  Observed Read(const std::vector<std::wstring>& probes) {
    Observed o;
    const auto root = RootValues();
    for (const auto& [name, data] : root) {
      if (name != kForeignValue) o.aliases.insert(Shown(name, root));
    }
    for (const auto& [name, task] : RegistryTasks()) {
      o.tasks.insert(name);
      std::wstringstream entries(task.assignedTasks);
      std::wstring entry;
      while (std::getline(entries, entry, L';')) {
        const std::size_t colon = entry.find(L':');
        o.records[name].insert(Shown(entry.substr(0, colon), root) +
                               (colon == std::wstring::npos ? L"" : entry.substr(colon)));
      }
    }
    for (const agent::AgtTaskRecord& task : AgentTasks()) {
      if (task.name == kForeignTask) continue;
      o.agent.insert(Shown(task.name, root) + L"@" + task.owningSoftware);
    }
    for (const std::wstring& probe : probes) {
      const std::optional<std::wstring> task = Lookup(Resolved(probe));
      if (task && !task->empty()) o.lookups[probe] = *task;
    }
    VmvList query(L"");
    query.Append(VmvString(L"SCHEDULER_MANAGED_TASKS", L"false"));
    const Invocation local = Invoke("SCHEDULER_ACTION_QUERY_TASKS", query);
    EXPECT_EQ(local.errors, NoErrors());
    for (std::size_t i = 0; i < local.Out().Count(); ++i) {
      const VmvView item = local.Out().At(i);
      o.queried.insert(Shown(item[L"TaskId"].String(), root) + L"@" +
                       item[L"Scheduledtask"].String());
    }
    return o;
  }

  // The fixtures, as they were put.
  void ExpectForeignUntouched() {
    const std::optional<agent::AgtTaskRecord> task = AgentTask(kForeignTask);
    ASSERT_TRUE(task.has_value()) << "the foreign agent task is gone";
    agent::AgtTaskRecord expected = ForeignTask();
    expected.status = task->status;  // the scheduler's own value
    EXPECT_EQ(*task, expected) << "the foreign agent task changed";
    EXPECT_EQ(RegistryString(kTaskStoreKey, kForeignValue), kForeignData)
        << "the foreign root value changed";
  }

  // --- Running ---
  static long StatusOf(const std::vector<blframework::BLErrorList::Entry>& errors) {
    if (errors.empty()) return 0;
    if (errors.size() != 1) return -1;
    for (long status = 1; status < 512; ++status) {
      if (errors[0].code == ErrorOf(status)) return status;
    }
    return -1;
  }

  void Run(const Step& step) {
    switch (step.kind) {
      case Step::kAssign: {
        Assignment a = step.assignment;
        a.externalId = Resolved(a.externalId);
        EXPECT_EQ(StatusOf(Assign(step.task, a).errors), step.status);
        break;
      }
      case Step::kUnassign:
        EXPECT_EQ(StatusOf(Unassign(step.task, Resolved(step.assignment.externalId)).errors),
                  step.status);
        break;
      case Step::kDelete:
        EXPECT_EQ(StatusOf(DeleteTask(step.task)), step.status);
        break;
      case Step::kAgentStopped:
        SetAgentUnreachable(true);
        break;
      case Step::kAgentBack:
        SetAgentUnreachable(false);
        break;
      case Step::kAgentRefusing:
        AgentFaults().Add({"IAgtTask", "Save", E_FAIL, AgtServerFault::kForever, {}});
        AgentFaults().Add({"IAgtScheduler", "AddTask", E_FAIL, AgtServerFault::kForever, {}});
        break;
      case Step::kAgentAgreeing:
        AgentFaults().Clear();
        break;
      case Step::kAgentStarted:
        EXPECT_TRUE(FireAgentStarted());
        break;
      case Step::kRestart:
        Restart();
        break;
      case Step::kRecordsFail: {
        const std::wstring key = std::wstring(kTaskStoreKey) + L"\\" + RegistryTasks()[kT1].id;
        faults_.push_back(std::make_unique<ScopedFault>(
            Fault(FaultOp::kSetValue, key, ERROR_CANTWRITE, 0, Fault::kForever, L"AssignedTasks")));
        break;
      }
      case Step::kRecordsWork:
        faults_.clear();
        break;
      case Step::kCommitFailsOnce:
        faults_.push_back(
            std::make_unique<ScopedFault>(Fault(FaultOp::kCommit, L"", ERROR_CANTWRITE, 0, 1)));
        break;
      case Step::kManaged:
        managed_.emplace("TSCHED_MANAGED_MODE", "1");
        break;
      case Step::kUnmanaged:
        managed_.reset();
        break;
    }
  }

  void RunRow(const Row& row) {
    SCOPED_TRACE(row.label);
    ASSERT_NO_FATAL_FAILURE(Fresh());
    std::vector<std::wstring> probes = row.probes;
    probes.push_back(kForeignTask);
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "step " << i + 1);
      Run(row.steps[i]);
      if (!row.steps[i].assignment.externalId.empty()) {
        probes.push_back(row.steps[i].assignment.externalId);
      }
    }
    Observed expected = row.expected;
    if (expected.tasks.empty()) expected.tasks = {kT1, kT2};
    // The local query lists each recorded assignment the agent has, under
    // the caller's own id.
    for (const auto& [task, records] : expected.records) {
      for (const std::wstring& record : records) {
        const std::wstring key = record.substr(0, record.find(L':'));
        const std::wstring software =
            record.substr(key.size() + 1, record.find(L':', key.size() + 1) - key.size() - 1);
        const std::wstring shownAgent = key + L"@" + software;
        if (!expected.agent.contains(shownAgent)) continue;
        const bool common = key.size() > 3 && key.compare(0, 2, L"G(") == 0;
        expected.queried.insert((common ? key.substr(2, key.size() - 3) : key) + L"@" + task);
      }
    }
    {
      SCOPED_TRACE("as the row left them");
      EXPECT_EQ(Read(probes), expected);
      ExpectForeignUntouched();
    }
    faults_.clear();
    managed_.reset();
    AgentFaults().Clear();
    SetAgentUnreachable(false);
    ASSERT_NO_FATAL_FAILURE(Restart());
    {
      SCOPED_TRACE("after a restart");
      EXPECT_EQ(Read(probes), expected);
      ExpectForeignUntouched();
    }
  }

  std::vector<std::unique_ptr<ScopedFault>> faults_;
  std::optional<platform::ScopedEnv> managed_;
  platform::ScopedEnv unmanaged_{"TSCHED_MANAGED_MODE", "0"};
};

TEST_F(AssignmentRecordsTest, NoCallerCanForgeTheRecordsOfAnother) {
  const std::vector<Row> rows = {
      // --- 1. The record separators ---
      {"an external id holding ';' is refused, and the forged id stays unknown",
       {Assigning(kT1, Product(L"A;VICTIM:OTHER_9000:"), 1), Do(Step::kRestart),
        Unassigning(kT1, kForeignTask, 44)},
       {}},
      {"a caller id holding ';' is refused, and deleting the task takes only its own",
       {Assigning(kT1, Common(L"E1", L"BO1;VICTIM2:OTHER_9000:"), 1),
        Assigning(kT1, Common(L"E1", L"BO1"), 0), Do(Step::kRestart), Deleting(kT1, 0)},
       {.tasks = {kT2}}},
      {"a caller id holding ':' is refused",
       {Assigning(kT1, Common(L"E1", L"BO:X"), 1), Assigning(kT1, Common(L"E1", L"BO"), 0)},
       {.records = {{kT1, {L"G(E1):HOST_CO_2200:BO"}}},
        .aliases = {L"G(E1)"},
        .agent = {L"G(E1)@HOST_CO_2200"},
        .lookups = {{L"E1", kT1}, {L"e1", kT1}}},
       {L"e1"}},
      {"a key or software id holding ':' is refused",
       {Assigning(kT1, Product(L"policy:scan:1"), 1),
        Assigning(kT1, Product(L"E9", L"OTHER;X:Y"), 1),
        Assigning(kT1, Product(L"policy-scan-1"), 0)},
       {.records = {{kT1, {L"policy-scan-1:HOST_TP_2200:"}}},
        .agent = {L"policy-scan-1@HOST_TP_2200"},
        .lookups = {{L"policy-scan-1", kT1}}},
       {L"policy"}},
      // --- 2. One case rule, one owner ---
      {"a product's id in another case is the same id: no second owner",
       {Assigning(kT1, Product(L"EXT-1"), 0), Assigning(kT1, Product(L"ext-1", L"OTHER_1000"), 44),
        Assigning(kT2, Product(L"ext-1", L"OTHER_1000"), 44),
        Assigning(kT2, Common(L"ext-1", L"BO"), 44), Assigning(kT2, Product(L"EXT-1"), 44),
        Assigning(kT1, Product(L"ext-1"), 0)},
       {.records = {{kT1, {L"EXT-1:HOST_TP_2200:"}}},
        .agent = {L"EXT-1@HOST_TP_2200"},
        .lookups = {{L"EXT-1", kT1}, {L"ext-1", kT1}}}},
      {"the same in the other order; the task then deletes cleanly",
       {Assigning(kT1, Product(L"ext-1", L"OTHER_1000"), 0), Assigning(kT1, Product(L"EXT-1"), 44),
        Do(Step::kRestart), Deleting(kT1, 0)},
       {.tasks = {kT2}}},
      {"unassign and lookup ignore case",
       {Assigning(kT1, Product(L"EXT-1"), 0), Assigning(kT1, Common(L"Ext-Co", L"BO_ONE"), 0),
        Do(Step::kRestart), Unassigning(kT1, L"ext-1", 0), Unassigning(kT1, L"EXT-CO", 0),
        Unassigning(kT1, L"ext-1", 44)},
       {}},
      {"a common-module id has one caller",
       {Assigning(kT1, Common(L"E-CO", L"BO_ONE"), 0),
        Assigning(kT2, Common(L"e-co", L"BO_TWO"), 44),
        Assigning(kT1, Common(L"E-CO", L"BO_TWO"), 44), Assigning(kT2, Product(L"e-co"), 44),
        Assigning(kT1, Common(L"e-co", L"BO_ONE"), 0)},
       {.records = {{kT1, {L"G(E-CO):HOST_CO_2200:BO_ONE"}}},
        .aliases = {L"G(E-CO)"},
        .agent = {L"G(E-CO)@HOST_CO_2200"},
        .lookups = {{L"E-CO", kT1}, {L"e-co", kT1}}}},
      // --- 4. Alias values ---
      {"an id naming another assignment's agent task is refused and removes nothing",
       {Assigning(kT1, Common(L"E1", L"BO_ONE"), 0),
        Assigning(kT2, Common(L"G(E1)", L"BO_TWO"), 44), Assigning(kT2, Product(L"G(E1)"), 44),
        Unassigning(kT2, L"G(E1)", 44)},
       {.records = {{kT1, {L"G(E1):HOST_CO_2200:BO_ONE"}}},
        .aliases = {L"G(E1)"},
        .agent = {L"G(E1)@HOST_CO_2200"},
        .lookups = {{L"E1", kT1}, {L"G(E1)", kT1}}}},
      {"removing an assignment removes its own alias value only",
       {Assigning(kT1, Common(kForeignValue, L"BO_ONE"), 0),
        Assigning(kT2, Common(L"E2", L"BO_TWO"), 0), Do(Step::kRestart),
        Unassigning(kT1, kForeignValue, 0)},
       {.records = {{kT2, {L"G(E2):HOST_CO_2200:BO_TWO"}}},
        .aliases = {L"G(E2)"},
        .agent = {L"G(E2)@HOST_CO_2200"},
        .lookups = {{L"E2", kT2}}}},
      // --- 3. Missed assignments ---
      {"every assignment acknowledged while the agent was stopped reaches it",
       {Do(Step::kAgentStopped), Assigning(kT1, Product(L"E-A"), 0),
        Assigning(kT1, Common(L"E-B", L"BO_ONE"), 0), Assigning(kT2, Product(L"E-C"), 0),
        Do(Step::kRestart), Do(Step::kAgentBack), Do(Step::kAgentStarted)},
       {.records = {{kT1, {L"E-A:HOST_TP_2200:", L"G(E-B):HOST_CO_2200:BO_ONE"}},
                    {kT2, {L"E-C:HOST_TP_2200:"}}},
        .aliases = {L"G(E-B)"},
        .agent = {L"E-A@HOST_TP_2200", L"G(E-B)@HOST_CO_2200", L"E-C@HOST_TP_2200"},
        .lookups = {{L"E-A", kT1}, {L"E-B", kT1}, {L"E-C", kT2}}}},
      {"an assignment waiting for the agent outlives the unassignment of another",
       {Assigning(kT1, Product(L"E-1"), 0), Do(Step::kAgentStopped),
        Assigning(kT1, Product(L"E-2"), 0), Do(Step::kAgentBack), Unassigning(kT1, L"E-1", 0),
        Do(Step::kAgentStarted)},
       {.records = {{kT1, {L"E-2:HOST_TP_2200:"}}},
        .agent = {L"E-2@HOST_TP_2200"},
        .lookups = {{L"E-2", kT1}}}},
      {"an assignment made once the agent is back writes the waiting ones too",
       {Do(Step::kAgentStopped), Assigning(kT1, Product(L"E-1"), 0), Do(Step::kAgentBack),
        Assigning(kT1, Product(L"E-2"), 0)},
       {.records = {{kT1, {L"E-1:HOST_TP_2200:", L"E-2:HOST_TP_2200:"}}},
        .agent = {L"E-1@HOST_TP_2200", L"E-2@HOST_TP_2200"},
        .lookups = {{L"E-1", kT1}, {L"E-2", kT1}}}},
      {"in managed mode an agent out of reach refuses, and nothing waits",
       {Do(Step::kManaged), Do(Step::kAgentStopped), Assigning(kT1, Product(L"E-M"), 44),
        Assigning(kT1, Common(L"E-MC", L"BO_ONE"), 44), Do(Step::kUnmanaged), Do(Step::kAgentBack),
        Do(Step::kAgentStarted)},
       {}},
      // --- 5. A refusal is no absence ---
      {"an agent that refuses leaves nothing recorded or waiting",
       {Do(Step::kAgentRefusing), Assigning(kT1, Product(L"E-R"), 44),
        Assigning(kT1, Common(L"E-RC", L"BO_ONE"), 44), Do(Step::kAgentAgreeing),
        Do(Step::kAgentStarted)},
       {}},
      {"a refused write of an id already assigned keeps the assignment as it was",
       {Assigning(kT1, Product(L"E-1"), 0), Do(Step::kAgentRefusing),
        Assigning(kT1, Product(L"E-1"), 44), Do(Step::kAgentAgreeing)},
       {.records = {{kT1, {L"E-1:HOST_TP_2200:"}}},
        .agent = {L"E-1@HOST_TP_2200"},
        .lookups = {{L"E-1", kT1}}}},
      {"an id whose agent task another product owns is refused by the agent",
       {Assigning(kT1, Product(L"victim"), 44),
        Assigning(kT2, Product(L"VICTIM", L"HOST_TP_1000"), 44)},
       {}},
      // --- 6. A failed save leaves nothing behind ---
      {"an assignment whose records cannot be saved leaves no agent task or alias value",
       {Do(Step::kRecordsFail), Assigning(kT1, Common(L"E-6", L"BO_ONE"), 44),
        Assigning(kT1, Product(L"E-7"), 44), Do(Step::kRecordsWork), Do(Step::kCommitFailsOnce),
        Assigning(kT1, Common(L"E-8", L"BO_ONE"), 44), Do(Step::kCommitFailsOnce),
        Assigning(kT1, Product(L"E-9"), 44)},
       {}},
  };
  for (const Row& row : rows) {
    RunRow(row);
  }
}

}  // namespace
}  // namespace scheduler_test
