// Importing a whole task set: what replaces the old tasks, how old data has
// its protected passwords recognised, which data is refused before anything
// changes, and how an import failing half-way gives the old tasks back in
// the store, the registry, the container file and the agent.
#include <algorithm>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostsharedsource/HssVA/password_protection.h"
#include "platform/module.h"
#include "platform/test_support.h"
#include "taskschedulerbl/object_test/task_object_test_util.h"
#include "taskschedulerbl/task_scheduler_bl_object.h"

namespace scheduler_test {
namespace {

using Names = std::vector<std::wstring>;
const Names kNone;

// Members of the exported class that no virtual operation reaches yet are
// taken from the module's exports by symbol (ModuleExport): the test binary
// does not link the module.

std::wstring Protected(const wchar_t* clear) {
  std::vector<wchar_t> out(ProtectedPasswordLength(clear) + 1);
  EXPECT_TRUE(ProtectPassword(clear, out.data(), out.size()));
  return out.data();
}

std::wstring Recovered(const std::wstring& text) {
  std::vector<wchar_t> out(text.size() + 64);
  if (!RecoverPassword(text.c_str(), out.data(), out.size())) return L"(unrecoverable)";
  return out.data();
}

VmvList TaskEntry(const std::wstring& id, std::initializer_list<VmvBase> properties) {
  VmvList task(L"Task");
  task.AppendAttribute(VmvString(L"id", id));
  for (const VmvBase& property : properties) task.Append(property);
  return task;
}

VmvList ImportData(std::initializer_list<VmvList> tasks, const wchar_t* version = nullptr,
                   const wchar_t* root = L"businessObject") {
  VmvList list(L"Tasks");
  for (const VmvList& task : tasks) list.Append(task);
  VmvList data(root);
  if (version != nullptr) data.AppendAttribute(VmvString(L"version", version));
  data.Append(list);
  return data;
}

// The task set as every place holds it, for before/after comparisons.
struct TaskSet {
  Names store;
  std::map<std::wstring, std::wstring> registry;  // name -> id and assignments
  std::map<std::wstring, std::wstring> file;      // id -> entry as text
  Names agent;

  bool operator==(const TaskSet&) const = default;
};

class ImportSettingsTest : public TaskObjectTest {
 protected:
  // The members take the object as their first argument; BlObject is the
  // class's only base, so the object handed out is the object itself.
  using Self = blframework::BlObject*;
  Self Object() const { return object(); }

  long Import(const VmVariant* data) {
    using Fn = long (*)(Self, const VmVariant*);
    static const Fn import =
        ModuleExport<Fn>("_ZN21TaskSchedulerBlObject14ImportSettingsEPK9VmVariant");
    return import != nullptr ? import(Object(), data) : -1;
  }
  long Import(const VmvBase& data) {
    VmVariantHelper::AutoPtr<VmVariant> node(data.BuildNewVmVariant());
    return Import(node.get());
  }
  bool UpdateContainer(const wchar_t* name) {
    using Fn = bool (*)(Self, const wchar_t*, const VmVariant*, const VmVariant*);
    static const Fn update =
        ModuleExport<Fn>("_ZN21TaskSchedulerBlObject23UpdateContainerForATaskEPKwPK9VmVariantS4_");
    VmVariantHelper::AutoPtr<VmVariant> none(VmvList(L"").BuildNewVmVariant());
    return update != nullptr && update(Object(), name, none.get(), nullptr);
  }
  bool UpdateAll() {
    using Fn = bool (*)(Self);
    static const Fn update =
        ModuleExport<Fn>("_ZN21TaskSchedulerBlObject26UpdateContainerForAllTasksEv");
    return update != nullptr && update(Object());
  }

  TaskSet Places() {
    TaskSet set;
    set.store = TaskNameList();
    for (const auto& [name, task] : RegistryTasks()) {
      set.registry[name] = task.id + L" " + task.assignedTasks;
    }
    for (const std::wstring& id : FileTaskNames()) {
      VmVariantHelper::AutoPtr<VmVariant> entry = FileTask(id);
      VmVariantHelper::AutoPtr<wchar_t> text(VmVariantHelper::NewNatural(entry.get(), L"\n"));
      set.file[id] = text ? text.get() : L"";
    }
    set.agent = AgentTaskNames();
    return set;
  }

  // No line at any severity holds `text`.
  void ExpectNotLogged(const std::wstring& text) {
    for (int severity : {3, 4, 8}) {
      EXPECT_EQ(Logged(severity, text), kNone) << "severity " << severity;
    }
  }

  // Two tasks, one of them assigned to the agent.
  void CreateOldTasks() {
    ASSERT_EQ(CreateTask(L"Old Scan"), NoErrors());
    ASSERT_EQ(CreateTask(L"Old Update"), NoErrors());
    ASSERT_EQ(Assign(L"Old Scan", {L"TP-OLD", L"SCAN", L"HOST_TP_2200", std::nullopt}).errors,
              NoErrors());
    ASSERT_EQ(Invoke("SCHEDULER_ACTION_COMMIT").errors, NoErrors());
    ASSERT_EQ(AgentTaskNames(), Names{L"TP-OLD"});
  }

  platform::ScopedEnv unmanaged_{"TSCHED_MANAGED_MODE", "0"};
};

TEST_F(ImportSettingsTest, ReplacesEveryTaskAndSkipsManagedEntries) {
  ASSERT_NO_FATAL_FAILURE(CreateOldTasks());
  const VmvList data = ImportData({
      TaskEntry(L"Nightly", {VmvInt(L"SCHEDULER_ENABLED", 0), VmvInt(L"SCHEDULER_STARTUPDELAY", 45),
                             VmvString(L"SCHEDULER_CALLER_ID", L"BO_IMPORT")}),
      TaskEntry(L"Managed",
                {VmvInt(L"SCHEDULER_ENABLED", 1), VmvInt(L"SCHEDULER_MANAGED_TASK", 1)}),
      TaskEntry(L"Weekly",
                {VmvInt(L"SCHEDULER_SCHEDULE_TEMPLATE", 2), VmvInt(L"SCHEDULER_MANAGED_TASK", 0)}),
      TaskEntry(L"Bare", {}),
  });
  ASSERT_EQ(Import(data), 0);

  const Names imported = {L"Bare", L"Nightly", L"Weekly"};
  Names store = TaskNameList();
  std::sort(store.begin(), store.end());
  EXPECT_EQ(store, imported);
  EXPECT_EQ(RegistryTaskNames(), imported);
  EXPECT_EQ(FileTaskNames(), imported);
  EXPECT_TRUE(AgentTasks().empty()) << "the old task's agent task goes with it";
  EXPECT_EQ(Lookup(L"TP-OLD"), L"");

  // The entry holds the store's view of the task and the caller's copied
  // properties.
  EXPECT_EQ(FileProperty(L"Nightly", L"SCHEDULER_ENABLED"), L"0");
  EXPECT_EQ(FileProperty(L"Nightly", L"SCHEDULER_STARTUPDELAY"), L"45");
  EXPECT_EQ(FileProperty(L"Nightly", L"SCHEDULER_CALLER_ID"), L"BO_IMPORT");
  EXPECT_EQ(FileProperty(L"Weekly", L"SCHEDULER_SCHEDULE_TEMPLATE"), L"2");
  EXPECT_EQ(FileProperty(L"Bare", L"SCHEDULER_TASK_TYPE"), L"SCAN");

  // What was imported survives a restart.
  ASSERT_EQ(Stop(), 0);
  ASSERT_EQ(Start(), 0);
  store = TaskNameList();
  std::sort(store.begin(), store.end());
  EXPECT_EQ(store, imported);
}

// Export then import of tasks that did not change leaves them alone: the
// same registry keys, container entries and agent tasks (the common
// module's GUID too, and so its run history).
TEST_F(ImportSettingsTest, UnchangedTasksAreLeftAlone) {
  ASSERT_NO_FATAL_FAILURE(CreateOldTasks());
  ASSERT_EQ(Assign(L"Old Update", {L"CO-1", L"UPDATE", std::nullopt, L"BO_TEST"}).errors,
            NoErrors());
  ASSERT_EQ(AgentTaskNames().size(), 2u);
  const TaskSet before = Places();
  const PathRead whole = Get(L"/businessObject");
  ASSERT_EQ(whole.errors, NoErrors());

  ASSERT_EQ(Import(whole.out.get()), 0);
  EXPECT_EQ(Places(), before);

  // A task whose values changed is made anew; the unchanged one stays.
  const std::map<std::wstring, std::wstring> registryBefore = before.registry;
  ASSERT_EQ(Set(L"/businessObject/Tasks/Task[@id=\"Old Scan\"]/SCHEDULER_STARTUPDELAY",
                VmvInt(L"SCHEDULER_STARTUPDELAY", 7)),
            NoErrors());
  ASSERT_EQ(Import(whole.out.get()), 0);
  const TaskSet after = Places();
  EXPECT_EQ(after.registry.at(L"Old Update"), registryBefore.at(L"Old Update"));
  EXPECT_NE(after.registry.at(L"Old Scan"), registryBefore.at(L"Old Scan"));
  EXPECT_NE(FileProperty(L"Old Scan", L"SCHEDULER_STARTUPDELAY"), L"7");
  EXPECT_EQ(after.agent, before.agent);
}

TEST_F(ImportSettingsTest, OldDataHasItsPasswordsTakenAsProtectedText) {
  const std::wstring protectedText = Protected(L"s3cret-pw");
  struct Case {
    const char* label;
    const wchar_t* version;
    std::wstring password;  // what the run-as password then is
  };
  const Case cases[] = {
      {"version 1.0 holds protected text", L"1.0", L"s3cret-pw"},
      // Newer data says so itself; without the flag the text is the password.
      {"version 2.0 without the flag", L"2.0", protectedText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const VmvList data =
        ImportData({TaskEntry(L"RunAs", {VmvString(L"SCHEDULER_RUNASUSER", L"svc"),
                                         VmvString(L"SCHEDULER_RUNASPASSWORD", protectedText),
                                         VmvBool(L"SCHEDULER_RUNAS_PASSWORD_ENCRYPTED", false)})},
                   c.version);
    ASSERT_EQ(Import(data), 0);
    EXPECT_EQ(FileTaskNames(), Names{L"RunAs"});
    EXPECT_EQ(FileProperty(L"RunAs", L"SCHEDULER_RUNASUSER"), L"svc");
    const std::optional<std::wstring> stored = FileProperty(L"RunAs", L"SCHEDULER_RUNASPASSWORD");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(Recovered(*stored), c.password);
  }
  EXPECT_EQ(Logged(8, L"Modifying imported input data").size(), 1u);
  ExpectNotLogged(L"s3cret-pw");
  ExpectNotLogged(protectedText);
}

TEST_F(ImportSettingsTest, OldDataWithoutTasksEmptiesTheTaskSet) {
  ASSERT_EQ(CreateTask(L"Old Scan"), NoErrors());
  ASSERT_EQ(Import(ImportData({}, L"1.0")), 0);
  EXPECT_EQ(Logged(3, L"Unable to modifying imported input data").size(), 1u);
  EXPECT_EQ(TaskNameList(), kNone);
  EXPECT_EQ(RegistryTaskNames(), kNone);
  EXPECT_EQ(FileTaskNames(), kNone);
}

TEST_F(ImportSettingsTest, RefusedDataChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(CreateOldTasks());
  const TaskSet before = Places();
  const VmvList oneTask = TaskEntry(L"New", {VmvInt(L"SCHEDULER_ENABLED", 1)});
  VmvList tasksOnly(L"Tasks");
  tasksOnly.Append(oneTask);
  struct Case {
    const char* label;
    VmvList data;
  };
  const Case cases[] = {
      {"the root is not a business object", tasksOnly},
      {"no list of tasks", VmvList(L"businessObject")},
      {"an id given twice", ImportData({oneTask, oneTask})},
      {"ids that the store takes as one",
       ImportData({TaskEntry(L"Daily", {}), TaskEntry(L"DAILY", {})})},
      {"a task without id", ImportData({VmvList(L"Task", VmvInt(L"SCHEDULER_ENABLED", 1))})},
      {"an id with a double quote", ImportData({TaskEntry(L"a\"b", {})})},
      {"a value of the wrong type",
       ImportData({TaskEntry(L"New", {VmvString(L"SCHEDULER_ENABLED", L"often")})})},
      {"an unknown property", ImportData({TaskEntry(L"New", {VmvInt(L"SCHEDULER_BOGUS", 1)})})},
      {"old data that is not a business object", ImportData({oneTask}, L"1.0", L"somethingElse")},
  };
  int refusals = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Import(c.data), 1);
    EXPECT_EQ(Logged(3, L"Data validation failed").size(), static_cast<std::size_t>(++refusals));
    EXPECT_EQ(Places(), before);
  }
  EXPECT_EQ(Import(nullptr), 1);
  EXPECT_EQ(Places(), before);
}

TEST_F(ImportSettingsTest, AFailureHalfWayPutsTheOldTasksBack) {
  ASSERT_NO_FATAL_FAILURE(CreateOldTasks());
  const TaskSet before = Places();
  ASSERT_EQ(before.store, (Names{L"Old Scan", L"Old Update"}));
  const VmvList data = ImportData({
      TaskEntry(L"First", {VmvInt(L"SCHEDULER_ENABLED", 1),
                           VmvString(L"SCHEDULER_RUNASPASSWORD", L"clear-pw")}),
      TaskEntry(L"Second", {VmvString(L"SCHEDULER_STARTDATE", L"not a date")}),
      TaskEntry(L"Third", {}),
  });
  // The start date's text is refused (38): the failing operation's status.
  EXPECT_EQ(Import(data), 38);
  EXPECT_EQ(Places(), before);
  EXPECT_EQ(Lookup(L"TP-OLD"), L"Old Scan");
  ExpectNotLogged(L"clear-pw");

  // The restored set is the registry's too: it survives a restart, and its
  // tasks work as before.
  ASSERT_EQ(Stop(), 0);
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(Places(), before);
  ASSERT_EQ(Unassign(L"Old Scan", L"TP-OLD").errors, NoErrors());
  EXPECT_EQ(AgentTaskNames(), kNone);
  EXPECT_EQ(DeleteTask(L"Old Update"), NoErrors());
  EXPECT_EQ(FileTaskNames(), Names{L"Old Scan"});
}

TEST_F(ImportSettingsTest, AStoppedObjectTouchesNothing) {
  ASSERT_EQ(CreateTask(L"Old Scan"), NoErrors());
  ASSERT_EQ(Stop(), 0);
  const std::string file = DataFileBytes();
  EXPECT_EQ(Import(ImportData({TaskEntry(L"New", {})})), kSchedulerStartFailed);
  EXPECT_FALSE(UpdateContainer(L"Old Scan"));
  EXPECT_FALSE(UpdateAll());
  EXPECT_EQ(DataFileBytes(), file);
  EXPECT_EQ(RegistryTaskNames(), Names{L"Old Scan"});
}

}  // namespace
}  // namespace scheduler_test
