// What SetPropertiesEx reports for each way a write can fail, which options
// make a write an import, and how data of the old version has its
// protected passwords recognised whichever way it arrives.
#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry_faults.h"
#include "platform/test_support.h"
#include "taskschedulerbl/object_test/task_object_test_util.h"

namespace scheduler_test {
namespace {

using agent::AgtServerFault;
using Errors = std::vector<blframework::BLErrorList::Entry>;
using Names = std::vector<std::wstring>;
using platform::registry::Fault;
using platform::registry::FaultOp;
using platform::registry::ScopedFault;
using VmVariantHelper::AutoPtr;

// The two tasks each case of the first test starts from: kAssigned is also assigned to the agent
// task TP-A, and kPlain never is.
constexpr const wchar_t* kAssigned = L"Assigned";
constexpr const wchar_t* kPlain = L"Plain";

// Selects one task by its id attribute, e.g. TaskPath(L"Plain") gives
// /businessObject/Tasks/Task[@id="Plain"].
std::wstring TaskPath(const std::wstring& id) {
  return L"/businessObject/Tasks/Task[@id=\"" + id + L"\"]";
}

// A Task node carrying `id` as an attribute and the properties as children in the given order;
// with no properties it holds only its id.
VmvList TaskEntry(const std::wstring& id, std::initializer_list<VmvBase> properties) {
  VmvList task(L"Task");
  task.AppendAttribute(VmvString(L"id", id));
  for (const VmvBase& property : properties) task.Append(property);
  return task;
}

VmvList TaskList(std::initializer_list<VmvBase> tasks) {
  VmvList list(L"Tasks");
  for (const VmvBase& task : tasks) list.Append(task);
  return list;
}

// The root node with `tasks` as its one child and a version attribute; the password test passes
// "1.0", the valid import "2.0".
VmvList BusinessObject(const VmvList& tasks, const wchar_t* version) {
  VmvList root(L"businessObject", tasks);
  root.AppendAttribute(VmvString(L"version", version));
  return root;
}

class SetPropertiesTest : public TaskObjectTest {
 protected:
  // Sorted so that the comparison with the sorted expected names does not depend on the order in
  // which TaskNameList lists the tasks.
  Names SortedStoreNames() {
    Names names = TaskNameList();
    std::sort(names.begin(), names.end());
    return names;
  }
  // Makes the store hold exactly these tasks, through the task methods.
  void HaveTasks(const Names& wanted) {
    // Deletes before it creates; each step asserts, so callers wrap the helper in
    // ASSERT_NO_FATAL_FAILURE to stop the test when it fails.
    for (const std::wstring& name : TaskNameList()) {
      if (std::find(wanted.begin(), wanted.end(), name) == wanted.end()) {
        ASSERT_EQ(DeleteTask(name), NoErrors());
      }
    }
    for (const std::wstring& name : wanted) {
      // Anything Exists reports other than true leads to a creation.
      if (Exists(name) != true) {
        ASSERT_EQ(CreateTask(name), NoErrors());
      }
    }
  }
  // The agent's copy of the assigned task's days of the week; -1 when the
  // agent lacks the task.
  LONG AgentMask() const {
    const std::optional<agent::AgtTaskRecord> task = AgentTask(L"TP-A");
    return task ? task->schedule.weeklyMaskDaysOfWeek : -1;
  }
  std::wstring TaskKey(const std::wstring& name) const {
    return std::wstring(kTaskStoreKey) + L"\\" + RegistryTasks()[name].id;
  }

  // Sets TSCHED_MANAGED_MODE to "0" for the fixture's lifetime; as a member it is in place before
  // SetUp runs.
  platform::ScopedEnv unmanaged_{"TSCHED_MANAGED_MODE", "0"};
};

// Every case starts from both tasks, kAssigned's weekly mask at 0x02 and kAssigned assigned to
// TP-A. It then makes one write under its faults and checks the task names in the store, registry
// and file, and the mask in the registry and the agent.
TEST_F(SetPropertiesTest, EachFailureIsReportedWithItsCodeAndTheRestStillHappens) {
  const Errors failed38 = OneError(0xC0130026, L"SetPropertiesEx failed");
  struct Case {
    const char* label;
    std::wstring path;
    VmvList data;
    // Applied before the write, removed after it.
    std::vector<AgtServerFault> agentFaults;
    // Held in a ScopedFault only for the duration of the case's Set.
    std::optional<Fault> registryFault;
    Errors errors;
    Names tasksAfter;
    std::optional<DWORD> assignedMaskAfter;  // the registry's Weekly_maskDaysOfWeek
  };
  // 0x11 differs from the 0x02 each case starts from, so a write that took effect can be seen.
  const VmvList newMask = TaskEntry(kAssigned, {VmvInt(L"SCHEDULER_WEEKLY_MASKDAYSOFWEEK", 0x11)});
  // A write at /businessObject/Tasks replaces the whole task set. In the last case kPlain, absent
  // from the list, is deleted while New cannot be created, which leaves only kAssigned, now with
  // the mask 0x11.
  const Case cases[] = {
      {"data the schema refuses: nothing is touched",
       L"/businessObject/Tasks",
       TaskList({TaskEntry(L"New", {}),
                 TaskEntry(kAssigned, {VmvString(L"SCHEDULER_ENABLED", L"often")})}),
       {},
       std::nullopt,
       OneError(0xC0130001, L"SetPropertiesEx failed"),
       {kAssigned, kPlain},
       std::nullopt},
      {"a path that selects several tasks",
       L"/businessObject/Tasks/Task",
       newMask,
       {},
       std::nullopt,
       OneError(0xC0130001, L"SetPropertiesEx failed"),
       {kAssigned, kPlain},
       std::nullopt},
      {"a property text the store refuses: the status of that operation",
       TaskPath(kPlain),
       TaskEntry(kPlain, {VmvString(L"SCHEDULER_STARTDATE", L"not a date")}),
       {},
       std::nullopt,
       OneError(0xC0130026,
                L"SetPropertiesEx failed: SCHEDULER_STARTDATE: 'not a date' is not a start "
                L"\"hh:mm mm/dd/yyyy\" (years 1900-2099)"),
       {kAssigned, kPlain},
       std::nullopt},
      {"the agent refuses the assigned task (44, its commit failed): the store kept the change",
       TaskPath(kAssigned),
       newMask,
       {{"IAgtTask", "Save", E_FAIL, AgtServerFault::kForever, {}},
        {"IAgtScheduler", "AddTask", E_FAIL, AgtServerFault::kForever, {}}},
       std::nullopt,
       OneError(0xC013002C, L"SetPropertiesEx failed"),
       {kAssigned, kPlain},
       0x11},
      {"a new task cannot be created: the others are still written and deleted",
       L"/businessObject/Tasks",
       TaskList({TaskEntry(L"New", {}), newMask}),
       {},
       Fault(FaultOp::kCreateKey, L"", ERROR_ACCESS_DENIED, 0, Fault::kForever),
       failed38,
       {kAssigned},
       0x11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Needed on every pass because the last case deletes kPlain.
    ASSERT_NO_FATAL_FAILURE(HaveTasks({kAssigned, kPlain}));
    // Puts the mask back to 0x02, since an earlier case may have left 0x11.
    ASSERT_EQ(Set(TaskPath(kAssigned).c_str(),
                  TaskEntry(kAssigned, {VmvInt(L"SCHEDULER_WEEKLY_MASKDAYSOFWEEK", 0x02)})),
              NoErrors());
    // The assignment is made once; later passes find it in the registry and skip it.
    if (RegistryTasks()[kAssigned].assignedTasks.empty()) {
      ASSERT_EQ(Assign(kAssigned, {L"TP-A", L"SCAN", L"HOST_TP_2200", std::nullopt}).errors,
                NoErrors());
      ASSERT_EQ(Invoke("SCHEDULER_ACTION_COMMIT").errors, NoErrors());
    }
    // Shows that the commit carried 0x02 to the agent before the case's write.
    ASSERT_EQ(AgentMask(), 0x02);
    {
      for (const AgtServerFault& fault : c.agentFaults) AgentFaults().Add(fault);
      std::optional<ScopedFault> registry;
      if (c.registryFault) registry.emplace(*c.registryFault);
      EXPECT_EQ(Set(c.path.c_str(), c.data), c.errors);
      // The agent faults are cleared right after the write, and the registry fault ends with the
      // block, so the checks below run with no faults in place.
      AgentFaults().Clear();
    }
    EXPECT_EQ(SortedStoreNames(), c.tasksAfter);
    EXPECT_EQ(RegistryTaskNames(), c.tasksAfter);
    EXPECT_EQ(FileTaskNames(), c.tasksAfter);
    EXPECT_EQ(RegistryDword(TaskKey(kAssigned).c_str(), L"Weekly_maskDaysOfWeek"),
              c.assignedMaskAfter.value_or(0x02));
    // With agent faults the agent keeps 0x02 even though the registry took the new value: in the
    // refusal case the registry holds 0x11 and the agent 0x02. Otherwise the agent follows the
    // registry.
    EXPECT_EQ(AgentMask(), c.agentFaults.empty() ? c.assignedMaskAfter.value_or(0x02) : 0x02);
  }
}

// Only an integer 928, given outside a Begin/End bracket, makes the Set an import. The text "928",
// the integer 929 and 928 inside a bracket all give a plain write at the list.
TEST_F(SetPropertiesTest, OnlyTheIntegerImportOptionOutsideABracketImports) {
  // A list of tasks alone: an import refuses it (its root is not the
  // business object), a write at the list takes it.
  const VmvList data = TaskList({TaskEntry(L"Fresh", {VmvInt(L"SCHEDULER_ENABLED", 0)})});
  struct Case {
    const char* label;
    VmvBase option;
    bool inBracket;
    bool imported;
  };
  const Case cases[] = {
      {"integer 928", VmvInt(L"", 928), false, true},
      {"integer 929", VmvInt(L"", 929), false, false},
      {"the text 928", VmvString(L"", L"928"), false, false},
      {"integer 928 inside a bracket", VmvInt(L"", 928), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_NO_FATAL_FAILURE(HaveTasks({L"Old"}));
    // Kept so that a refused import can be shown to leave the data file unchanged byte for byte.
    const std::string file = DataFileBytes();
    // Cleared so that Logged sees only this case's lines.
    log_->Clear();
    const AutoPtr<VmVariant> option(c.option.BuildNewVmVariant());
    if (c.inBracket) {
      EXPECT_EQ(Begin(), NoErrors());
    }
    const Errors errors = Set(L"/businessObject/Tasks", data, option.get());
    if (c.inBracket) {
      EXPECT_EQ(End(true), NoErrors());
    }
    // A refused import logs one severity-3 validation line and leaves Old in the store, the
    // registry and the file.
    if (c.imported) {
      EXPECT_EQ(errors, OneError(0xC0130001, L"Import failed"));
      EXPECT_EQ(Logged(3, L"Data validation failed").size(), 1u);
      EXPECT_EQ(SortedStoreNames(), Names{L"Old"});
      EXPECT_EQ(RegistryTaskNames(), Names{L"Old"});
      EXPECT_EQ(DataFileBytes(), file);
    } else {
      EXPECT_EQ(errors, NoErrors());
      EXPECT_TRUE(Logged(3, L"Data validation failed").empty());
      EXPECT_EQ(SortedStoreNames(), Names{L"Fresh"});
      // The integer 0 reaches the file as the text "0".
      EXPECT_EQ(FileProperty(L"Fresh", L"SCHEDULER_ENABLED"), L"0");
    }
  }

  {
    // With the business object as its root, the same tasks are taken as an import, and Fresh
    // replaces Old.
    SCOPED_TRACE("a valid import replaces the task set");
    ASSERT_NO_FATAL_FAILURE(HaveTasks({L"Old"}));
    const AutoPtr<VmVariant> option(VmvInt(L"", 928).BuildNewVmVariant());
    EXPECT_EQ(Set(L"/businessObject", BusinessObject(data, L"2.0"), option.get()), NoErrors());
    EXPECT_EQ(SortedStoreNames(), Names{L"Fresh"});
    EXPECT_EQ(FileTaskNames(), Names{L"Fresh"});
  }
}

// Version "1.0" data carries a protected password. Whether it comes as an import, a write, a write
// inside a bracket or a write at a path in other letter case, the registry ends with the plain
// password and the file with text that recovers to it.
TEST_F(SetPropertiesTest, OldDataHasItsPasswordsRecoveredWhicheverWayItArrives) {
  const std::wstring protectedText = ProtectedPasswordText(L"s3cret-pw");
  const VmvList data = BusinessObject(
      TaskList({TaskEntry(L"RunAs", {VmvString(L"SCHEDULER_RUNASUSER", L"svc"),
                                     VmvString(L"SCHEDULER_RUNASPASSWORD", protectedText)})}),
      L"1.0");
  struct Case {
    const char* label;
    const wchar_t* path;
    bool inBracket;
    bool importOption;
  };
  const Case cases[] = {
      {"an import", L"/businessObject", false, true},
      {"a write", L"/businessObject", false, false},
      {"a write inside a bracket", L"/businessObject", true, false},
      {"the import option inside a bracket", L"/businessObject", true, true},
      {"a write in other letter case inside a bracket", L"/BusinessObject", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_NO_FATAL_FAILURE(HaveTasks({L"Other"}));
    // Built on every pass but passed only when the case asks for the import option.
    const AutoPtr<VmVariant> option(VmvInt(L"", 928).BuildNewVmVariant());
    if (c.inBracket) {
      EXPECT_EQ(Begin(), NoErrors());
    }
    EXPECT_EQ(Set(c.path, data, c.importOption ? option.get() : nullptr), NoErrors());
    if (c.inBracket) {
      EXPECT_EQ(End(true), NoErrors());
    }

    EXPECT_EQ(SortedStoreNames(), Names{L"RunAs"});
    EXPECT_EQ(RegistryPassword(L"RunAs"), L"s3cret-pw");
    const std::optional<std::wstring> file = FileProperty(L"RunAs", L"SCHEDULER_RUNASPASSWORD");
    ASSERT_TRUE(file.has_value());
    // The file's text is checked through RecoveredPasswordText rather than compared with
    // protectedText, so only the password it yields must match.
    EXPECT_EQ(RecoveredPasswordText(*file), L"s3cret-pw");
    EXPECT_EQ(FileProperty(L"RunAs", L"SCHEDULER_RUNASUSER"), L"svc");
  }
  // Checked once after the loop, over every record the log holds: neither the plain nor the
  // protected password may appear in any message.
  for (const auto& record : log_->Records()) {
    EXPECT_EQ(record.message.find(L"s3cret-pw"), std::wstring::npos);
    EXPECT_EQ(record.message.find(protectedText), std::wstring::npos);
  }
}

}  // namespace
}  // namespace scheduler_test
