// Every task operation run with its k-th registry change failing, then with
// its k-th agent call failing, then with its k-th container save failing,
// for k = 1, 2, ... until the operation no longer reaches the fault. Each
// attempt must answer success or one of the operation's own failure
// statuses. Then the object starts again, as the next command would: its
// start must bring the places a task lives into agreement (see Agreement
// below), and a success must still hold. Where a failure leaves them apart,
// the same operation run again without faults must bring them together.
//
// CI runs faults that fire once (a full disk in the registry, the agent's
// store and the container; an I/O error in the container from then on), at
// each of the first calls and then at every fifth. TSCHED_FAULT_WIDE=1 (make
// fault-wide) takes every call, and adds refusals, faults that persist from
// the k-th call on and an agent that is gone rather than refusing.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agt_server_results.h"
#include "agent/agt_task_store.h"
#include "hostcontracts/atomic_file.h"
#include "platform/codepage.h"
#include "platform/registry_faults.h"
#include "platform/registry_hive.h"
#include "platform/registry_test_util.h"
#include "platform/test_support.h"
#include "taskschedulerbl/object_test/task_object_test_util.h"

namespace scheduler_test {
namespace {

using agent::AgtServerFault;
using platform::registry::Fault;
using platform::registry::FaultOp;
using platform::registry::ScopedFault;
using Errors = std::vector<blframework::BLErrorList::Entry>;
using Names = std::set<std::wstring>;

constexpr const wchar_t* kAssigned = L"Assigned";  // holds the product assignment
constexpr const wchar_t* kCommon = L"Common";      // holds the common-module assignment
constexpr const wchar_t* kProductId = L"EXT-P";
constexpr const wchar_t* kCommonId = L"EXT-C";
const Assignment kProduct{kProductId, L"SCAN", L"HOST_TP_2200", std::nullopt};
const Assignment kCommonModule{kCommonId, L"UPDATE", std::nullopt, L"BO_ONE"};

std::string Narrow(const std::wstring& text) { return platform::WideToUtf8(text); }

std::string Join(const Names& names) {
  std::string text = "{";
  for (const std::wstring& name : names) text += (text.size() > 1 ? "," : "") + Narrow(name);
  return text + "}";
}

// The places a task lives, read back each on its own after an attempt.
struct Stores {
  Names store;     // the object's answer to GetTaskNameList
  Names registry;  // the task keys' szTaskName
  Names file;      // the saved container's task ids
  Names agent;     // the agent's task names
  // Per task (by registry name): the external ids its assignments stand for.
  // A product key is the external id; a common-module key (a GUID) stands
  // for the id its alias value in the store's root holds.
  std::map<std::wstring, Names> registryIds;
  std::map<std::wstring, Names> registryKeys;         // the agent task names behind them
  std::map<std::wstring, std::wstring> aliases;       // root values: GUID -> external id
  std::map<std::wstring, std::wstring> fileAssigned;  // task -> SCHEDULER_ACTION_ASSIGN
  std::map<std::wstring, std::wstring> fileMissed;    // task -> SCHEDULER_ASSIGN_MISSED
};

// What a faulted call answered: the status behind its one error, 0 for none.
struct Answer {
  long status = 0;
  bool wellFormed = true;  // at most one error, with a code we know
};

// Puts the state folder made while it lives into memory when the machine
// has a memory file system: each attempt saves the container and the agent's
// file durably, and a thousand attempts syncing a disk take minutes.
class StateFolderInMemory {
 protected:
  StateFolderInMemory() {
    std::error_code error;
    if (std::filesystem::is_directory("/dev/shm", error)) {
      tmpdir_.emplace("TMPDIR", "/dev/shm");
    }
  }
  void StopPlacingInMemory() { tmpdir_.reset(); }

 private:
  std::optional<platform::ScopedEnv> tmpdir_;
};

// Made before the host's state folder, which it puts into memory.
class FaultExhaustionTest : private StateFolderInMemory, public TaskObjectTest {
 protected:
  FaultExhaustionTest() { StopPlacingInMemory(); }

  // One operation of the table.
  struct Operation {
    const char* label;
    std::function<void()> setup;  // on fresh stores; asserts that it worked
    std::function<Answer()> call;
    std::set<long> statuses;  // failures it may answer besides 0
    // What a success leaves (beyond agreement); empty text when it holds.
    std::function<std::string(const Stores&)> done;
    // False for the replay pass, which answers nothing: only its retry is
    // held to `done`.
    bool answers = true;
  };

  // Where the fault is injected.
  enum class Source { kRegistry, kAgent, kContainer };
  struct FaultMode {
    const char* label;
    Source source;
    bool persistent;  // fails every call from the k-th on, else only the k-th
    HRESULT agentResult = E_FAIL;
    LONG registryResult = ERROR_ACCESS_DENIED;
    int containerErrno = ENOSPC;
  };

  // --- Fresh stores for each attempt ---
  // A new object on an empty hive, an empty container and an empty agent.
  void Fresh() {
    if (object() != nullptr) {
      Stop();
      Release();
    }
    ASSERT_NO_FATAL_FAILURE(EmptyStores());
    log_->Clear();
    messages_.Clear();
    ASSERT_EQ(Create(), 0);
    ASSERT_EQ(Start(), 0);
  }

  // --- Reading the places back ---
  Stores Read() {
    Stores s;
    for (const std::wstring& name : TaskNameList()) s.store.insert(name);
    namespace reg = platform::registry::testing;
    reg::Key root;
    if (reg::Open(kTaskStoreKey, KEY_READ, &root) == ERROR_SUCCESS) {
      for (const std::wstring& value : reg::ValueNames(root.get())) {
        if (!value.empty())
          s.aliases[value] = RegistryString(kTaskStoreKey, value.c_str()).value_or(L"");
      }
    }
    for (const auto& [name, task] : RegistryTasks()) {
      s.registry.insert(name);
      std::wstringstream entries(task.assignedTasks);
      std::wstring entry;
      while (std::getline(entries, entry, L';')) {
        // "key:softwareId:callerId"; an entry without software id is no
        // assignment.
        const std::size_t first = entry.find(L':');
        if (first == std::wstring::npos) continue;
        const std::size_t second = entry.find(L':', first + 1);
        const std::wstring key = entry.substr(0, first);
        const std::wstring softwareId = entry.substr(first + 1, second - first - 1);
        if (key.empty() || softwareId.empty()) continue;
        s.registryKeys[name].insert(key);
        const auto alias = s.aliases.find(key);
        s.registryIds[name].insert(alias != s.aliases.end() ? alias->second : key);
      }
    }
    // The file is parsed once: a reload per property would be most of the
    // test's time.
    std::unique_ptr<SavedContainer> saved = ReloadContainerFile();
    EXPECT_TRUE(saved->loaded()) << Narrow(saved->error());
    for (const std::wstring& id : saved->TaskNames()) {
      s.file.insert(id);
      const std::wstring path = L"/businessObject/Tasks/Task[@id=\"" + id + L"\"]";
      const VmVariantHelper::AutoPtr<VmVariant> entry = saved->Query(path.c_str());
      const VmvView assigned = VmvView(entry.get())[L"SCHEDULER_ACTION_ASSIGN"];
      if (assigned) s.fileAssigned[id] = assigned.String();
      const VmvView missed = VmvView(entry.get())[L"SCHEDULER_ASSIGN_MISSED"];
      if (missed) s.fileMissed[id] = std::to_wstring(missed.Int());
    }
    for (const std::wstring& name : AgentTaskNames()) s.agent.insert(name);
    return s;
  }

  // Agreement of the places, as this test means it: empty when they agree,
  // else what differs.
  //   - Names: the object's store, the registry and the container file hold
  //     the same set of task names.
  //   - Assignments (the scenarios give a task at most one): an external id
  //     is held by a task in the registry exactly when the task's container
  //     entry names it (SCHEDULER_ACTION_ASSIGN), and then the agent has the
  //     task behind it; every agent task and every alias value in the
  //     registry's root belongs to such an assignment.
  //   - With `allowPending`, an assignment whose entry is marked missed
  //     (SCHEDULER_ASSIGN_MISSED 1) may still lack its agent task, and its
  //     registry record when the agent could not be reached at all: that is
  //     the state a replay at the agent's start finishes.
  static std::string Disagreement(const Stores& s, bool allowPending) {
    std::ostringstream why;
    if (s.store != s.registry || s.registry != s.file) {
      why << "names: store " << Join(s.store) << " registry " << Join(s.registry) << " file "
          << Join(s.file) << "; ";
    }
    Names ownedKeys;
    for (const std::wstring& task : s.registry) {
      const auto ids = s.registryIds.find(task);
      const Names held = ids != s.registryIds.end() ? ids->second : Names{};
      const auto assigned = s.fileAssigned.find(task);
      const Names named = assigned != s.fileAssigned.end() ? Names{assigned->second} : Names{};
      const auto missed = s.fileMissed.find(task);
      const bool pending =
          allowPending && !named.empty() && missed != s.fileMissed.end() && missed->second == L"1";
      if (held != named && !(pending && held.empty())) {
        why << "task " << Narrow(task) << ": registry holds " << Join(held) << ", entry names "
            << Join(named) << "; ";
      }
      const auto keys = s.registryKeys.find(task);
      if (keys == s.registryKeys.end()) continue;
      for (const std::wstring& key : keys->second) {
        ownedKeys.insert(key);
        if (!s.agent.contains(key) && !pending) {
          why << "task " << Narrow(task) << ": agent lacks " << Narrow(key) << "; ";
        }
      }
    }
    for (const std::wstring& name : s.agent) {
      if (!ownedKeys.contains(name)) why << "agent task " << Narrow(name) << " has no owner; ";
    }
    for (const auto& [name, text] : s.aliases) {
      if (!ownedKeys.contains(name)) why << "alias " << Narrow(name) << " has no owner; ";
    }
    return why.str();
  }

  // --- Calls ---
  static Answer AnswerOf(const Errors& errors) {
    Answer answer;
    if (errors.empty()) return answer;
    answer.wellFormed = errors.size() == 1;
    for (long status = 1; status < 512; ++status) {
      if (errors[0].code == ErrorOf(status)) {
        answer.status = status;
        return answer;
      }
    }
    answer.wellFormed = false;
    answer.status = -1;
    return answer;
  }
  Answer Created(const std::wstring& name) { return AnswerOf(CreateTask(name)); }

  static std::wstring TaskPath(const std::wstring& id) {
    return L"/businessObject/Tasks/Task[@id=\"" + id + L"\"]";
  }
  static VmvList TaskEntry(const std::wstring& id, const VmvBase& property) {
    VmvList task(L"Task");
    task.AppendAttribute(VmvString(L"id", id));
    task.Append(property);
    return task;
  }

  // Two tasks, each assigned: one for a product, one for the common module.
  void AssignedPair() {
    ASSERT_EQ(CreateTask(kAssigned), NoErrors());
    ASSERT_EQ(CreateTask(kCommon), NoErrors());
    ASSERT_EQ(Assign(kAssigned, kProduct).errors, NoErrors());
    ASSERT_EQ(Assign(kCommon, kCommonModule).errors, NoErrors());
    const Stores s = Read();
    ASSERT_EQ(Disagreement(s, false), "");
    ASSERT_EQ(s.agent.size(), 2u);
  }
  // The same, assigned while the agent was stopped: recorded in the
  // registry, marked for replay and left for the next commit.
  void MissedPair() {
    ASSERT_EQ(CreateTask(kAssigned), NoErrors());
    ASSERT_EQ(CreateTask(kCommon), NoErrors());
    SetAgentUnreachable(true);
    ASSERT_EQ(Assign(kAssigned, kProduct).errors, NoErrors());
    ASSERT_EQ(Assign(kCommon, kCommonModule).errors, NoErrors());
    SetAgentUnreachable(false);
    const Stores s = Read();
    ASSERT_EQ(s.fileMissed.at(kAssigned), L"1");
    ASSERT_EQ(s.fileMissed.at(kCommon), L"1");
    ASSERT_TRUE(s.agent.empty());
  }

  std::optional<LONG> AgentMask(const wchar_t* name) const {
    const std::optional<agent::AgtTaskRecord> task = AgentTask(name);
    if (!task) return std::nullopt;
    return task->schedule.weeklyMaskDaysOfWeek;
  }

  std::vector<Operation> Operations() {
    const auto bothAssigned = [this](const Stores& s) -> std::string {
      if (s.fileMissed.count(kAssigned) == 0 || s.fileMissed.count(kCommon) == 0) {
        return "an assignment is not in the container";
      }
      return "";
    };
    return {
        {"create",
         [this] { ASSERT_EQ(CreateTask(L"Other"), NoErrors()); },
         [this] { return Created(L"Fresh"); },
         {42, 255, 38},
         [](const Stores& s) {
           return s.store.contains(L"Fresh") ? "" : "the created task is missing";
         }},
        {"set (an assigned task's days)",
         [this] { AssignedPair(); },
         [this] {
           return AnswerOf(
               Set(TaskPath(kAssigned).c_str(),
                   TaskEntry(kAssigned, VmvInt(L"SCHEDULER_WEEKLY_MASKDAYSOFWEEK", 0x11))));
         },
         {44, 255, 38},
         [this](const Stores&) -> std::string {
           const std::wstring key =
               std::wstring(kTaskStoreKey) + L"\\" + RegistryTasks()[kAssigned].id;
           if (RegistryDword(key.c_str(), L"Weekly_maskDaysOfWeek") != 0x11u)
             return "registry keeps the old days";
           if (FileProperty(kAssigned, L"SCHEDULER_WEEKLY_MASKDAYSOFWEEK") != L"17")
             return "container keeps the old days";
           if (AgentMask(kProductId) != 0x11) return "agent keeps the old days";
           return "";
         }},
        {"assign (product)",
         [this] { ASSERT_EQ(CreateTask(kAssigned), NoErrors()); },
         [this] { return AnswerOf(Assign(kAssigned, kProduct).errors); },
         {44},
         [](const Stores& s) -> std::string {
           const auto ids = s.registryIds.find(kAssigned);
           if (ids == s.registryIds.end() || !ids->second.contains(kProductId))
             return "registry lacks the assignment";
           return s.fileAssigned.count(kAssigned) != 0 ? "" : "container lacks the assignment";
         }},
        {"assign (common module)",
         [this] { ASSERT_EQ(CreateTask(kCommon), NoErrors()); },
         [this] { return AnswerOf(Assign(kCommon, kCommonModule).errors); },
         {44},
         [](const Stores& s) -> std::string {
           const auto ids = s.registryIds.find(kCommon);
           if (ids == s.registryIds.end() || !ids->second.contains(kCommonId))
             return "registry lacks the assignment";
           return s.fileAssigned.count(kCommon) != 0 ? "" : "container lacks the assignment";
         }},
        {"unassign (product)",
         [this] { AssignedPair(); },
         [this] { return AnswerOf(Unassign(kAssigned, kProductId).errors); },
         {44},
         [](const Stores& s) {
           return s.agent.contains(kProductId) || s.fileAssigned.count(kAssigned) != 0
                      ? "the assignment is still there"
                      : "";
         }},
        {"unassign (common module)",
         [this] { AssignedPair(); },
         [this] { return AnswerOf(Unassign(kCommon, kCommonId).errors); },
         {44},
         [](const Stores& s) {
           return s.agent.size() != 1 || s.fileAssigned.count(kCommon) != 0
                      ? "the assignment is still there"
                      : "";
         }},
        {"commit",
         [this] { MissedPair(); },
         [this] { return AnswerOf(Invoke("SCHEDULER_ACTION_COMMIT").errors); },
         {44},
         [](const Stores& s) {
           return s.agent.size() == 2 ? "" : "the agent lacks a committed task";
         }},
        {"delete (product)",
         [this] { AssignedPair(); },
         [this] { return AnswerOf(DeleteTask(kAssigned)); },
         {43, 255, 1},
         [](const Stores& s) {
           return s.store.contains(kAssigned) || s.agent.contains(kProductId)
                      ? "the task is still there"
                      : "";
         }},
        {"delete (common module)",
         [this] { AssignedPair(); },
         [this] { return AnswerOf(DeleteTask(kCommon)); },
         {43, 255, 1},
         [](const Stores& s) {
           return s.store.contains(kCommon) || s.agent.size() != 1 ? "the task is still there" : "";
         }},
        {"import",
         [this] { AssignedPair(); },
         [this] {
           VmvList tasks(L"Tasks");
           tasks.Append(TaskEntry(L"Imported", VmvInt(L"SCHEDULER_ENABLED", 1)));
           tasks.Append(TaskEntry(kAssigned, VmvInt(L"SCHEDULER_ENABLED", 0)));
           VmvList data(L"businessObject", tasks);
           data.AppendAttribute(VmvString(L"version", L"2.0"));
           VmVariantHelper::AutoPtr<VmVariant> option(VmvInt(L"", 928).BuildNewVmVariant());
           return AnswerOf(Set(L"/businessObject", data, option.get()));
         },
         {1, 38, 42, 43, 44, 255},
         [](const Stores& s) {
           return s.store == Names{L"Imported", kAssigned} && s.agent.empty()
                      ? ""
                      : "not the imported set";
         }},
        {"missed-assignment pass",
         [this] { MissedPair(); },
         [] {
           return Answer{FireAgentStarted() ? 0 : -1, true};
         },
         {},
         [bothAssigned](const Stores& s) -> std::string {
           if (const std::string why = bothAssigned(s); !why.empty()) return why;
           if (s.fileMissed.at(kAssigned) != L"0" || s.fileMissed.at(kCommon) != L"0")
             return "a mark is left";
           return s.agent.size() == 2 ? "" : "the agent lacks a replayed task";
         },
         false},
    };
  }

  // Runs `op` with the k-th call of `mode` failing, for k = 1... until it
  // completes without reaching the fault; checks each attempt.
  void Exhaust(const Operation& op, const FaultMode& mode) {
    constexpr int kMaxCalls = 5000;
    const auto failures = [] {
      return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    };
    // The short run fails every one of the first calls, then every
    // stride-th: the calls further on are mostly more of the same writes.
    constexpr int kDense = 12;
    const int stride = Wide() ? 1 : 5;
    int k = 1;
    for (; k <= kMaxCalls; k += k < kDense ? 1 : stride) {
      const int failuresBefore = failures();
      SCOPED_TRACE(testing::Message() << op.label << ", " << mode.label << ", k = " << k);
      ASSERT_NO_FATAL_FAILURE(Fresh());
      ASSERT_NO_FATAL_FAILURE(op.setup());

      int fired = 0;
      Answer answer;
      if (mode.source == Source::kRegistry) {
        ScopedFault fault(Fault(FaultOp::kAny, L"", mode.registryResult, k - 1,
                                mode.persistent ? Fault::kForever : 1));
        answer = op.call();
        fired = fault.hits();
      } else if (mode.source == Source::kContainer) {
        atomic_file::SetReplaceFault(mode.containerErrno, k - 1, mode.persistent ? -1 : 1);
        answer = op.call();
        fired = atomic_file::FaultsFired();
        atomic_file::SetReplaceFault(0, 0, 0);
      } else {
        const int before = AgentFaults().Fired();
        AgentFaults().Add(
            {"", "", mode.agentResult, mode.persistent ? AgtServerFault::kForever : 1, {}, k - 1});
        answer = op.call();
        fired = AgentFaults().Fired() - before;
        AgentFaults().Clear();
      }

      EXPECT_TRUE(answer.wellFormed) << "status " << answer.status;
      EXPECT_TRUE(answer.status == 0 || op.statuses.contains(answer.status))
          << "unexpected status " << answer.status;
      Stores after = Read();
      if (fired > 0) {
        // The next command's start settles what the attempt left: the
        // places agree, and what was acknowledged holds.
        ASSERT_EQ(Stop(), 0);
        Release();
        ASSERT_EQ(Create(), 0);
        ASSERT_EQ(Start(), 0);
        const Stores restarted = Read();
        EXPECT_EQ(Disagreement(restarted, true), "")
            << "after the next start (status " << answer.status << ")";
        if (op.answers && answer.status == 0) {
          EXPECT_EQ(op.done(restarted), "") << "an acknowledged change is gone after a restart";
        }
        after = restarted;
      }
      const std::string apart = Disagreement(after, true);
      if (op.answers && answer.status == 0 && apart.empty() && fired > 0) {
        // A success must be one: what the operation promises holds now.
        EXPECT_EQ(op.done(after), "") << "success reported";
      }
      if (fired == 0) {
        EXPECT_EQ(answer.status, 0) << "without a fault";
        EXPECT_EQ(apart, "");
        EXPECT_EQ(op.done(after), "");
        break;
      }
      if (!apart.empty() || answer.status != 0 || !op.answers) {
        // The same operation again, without faults, brings the places
        // together.
        const Answer retry = op.call();
        const Stores healed = Read();
        EXPECT_EQ(Disagreement(healed, false), "")
            << "after the retry (status " << retry.status << "); before it: " << apart;
        if (retry.status == 0) {
          EXPECT_EQ(op.done(healed), "") << "after a successful retry";
        }
      }
      if (failures() != failuresBefore) break;  // the first failing k tells the story
    }
    EXPECT_LE(k, kMaxCalls) << op.label << ": the fault never stopped firing";
    std::printf("[ exhaust  ] %s, %s: the call k = %d is past the last\n", op.label, mode.label, k);
  }

  static bool Wide() {
    const char* wide = std::getenv("TSCHED_FAULT_WIDE");
    return wide != nullptr && std::string(wide) == "1";
  }

  std::vector<FaultMode> Modes() const {
    std::vector<FaultMode> modes = {
        {"registry change fails once: disk full", Source::kRegistry, false, E_FAIL,
         ERROR_CANTWRITE},
        {"agent call fails once: store full", Source::kAgent, false, agent::kAgtStoreFull},
        {"container save fails once: no space", Source::kContainer, false},
        {"container saves fail from then on: I/O error", Source::kContainer, true, E_FAIL,
         ERROR_ACCESS_DENIED, EIO},
    };
    if (Wide()) {
      modes.push_back({"registry change refused once", Source::kRegistry, false});
      modes.push_back({"agent call refused once", Source::kAgent, false});
      modes.push_back({"registry fails from then on", Source::kRegistry, true});
      modes.push_back({"agent refuses from then on", Source::kAgent, true});
      modes.push_back({"agent gone from then on", Source::kAgent, true, agent::kAgtServerGone});
    }
    return modes;
  }

  platform::ScopedEnv unmanaged_{"TSCHED_MANAGED_MODE", "0"};
};

TEST_F(FaultExhaustionTest, EveryTaskOperationSurvivesAFaultAtEachCall) {
  for (const Operation& op : Operations()) {
    for (const FaultMode& mode : Modes()) {
      Exhaust(op, mode);
    }
  }
}

}  // namespace
}  // namespace scheduler_test
