// What a write by path turns into: the written task set compared with the
// stored one (created, changed, unchanged, deleted and managed tasks), one
// property written alone, and the debug dumps of what was compared.
#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry_faults.h"
#include "platform/test_support.h"
#include "taskschedulerbl/object_test/task_object_test_util.h"

namespace scheduler_test {
namespace {

using Names = std::vector<std::wstring>;
using platform::registry::Fault;
using platform::registry::FaultOp;
using platform::registry::ScopedFault;
using VmVariantHelper::AutoPtr;

// Builds the XPath that selects one task by its id attribute. For example, id "Nightly Scan" gives
// /businessObject/Tasks/Task[@id="Nightly Scan"]. The id goes in as it stands, with no escaping of
// quotes.
std::wstring TaskPath(const std::wstring& id) {
  return L"/businessObject/Tasks/Task[@id=\"" + id + L"\"]";
}
// Appends one child name to the task's path, so the write or read addresses that single property
// of that task.
std::wstring PropertyPath(const std::wstring& id, const wchar_t* key) {
  return TaskPath(id) + L"/" + key;
}

// The id becomes the entry's attribute and the properties become children in the given order. With
// an empty list this is the bare entry the later tests use to create or keep a task without
// touching its schedule.
VmvList TaskEntry(const std::wstring& id, std::initializer_list<VmvBase> properties) {
  VmvList task(L"Task");
  task.AppendAttribute(VmvString(L"id", id));
  for (const VmvBase& property : properties) task.Append(property);
  return task;
}

// An empty list still gives a Tasks node, just one with no entries.
VmvList TaskList(std::initializer_list<VmvBase> tasks) {
  VmvList list(L"Tasks");
  for (const VmvBase& task : tasks) list.Append(task);
  return list;
}

// The days mask 0x0A is 10 in decimal. The tests expect that number as the text "10" in the file
// and as 10 in the registry's Weekly_maskDaysOfWeek.
VmvList WeeklyTask(const std::wstring& id) {
  return TaskEntry(
      id, {VmvInt(L"SCHEDULER_SCHEDULETYPE", 1), VmvInt(L"SCHEDULER_WEEKLY_REPEATWEEKS", 1),
           VmvInt(L"SCHEDULER_WEEKLY_MASKDAYSOFWEEK", 0x0A),
           VmvString(L"SCHEDULER_START_TIME", L"02:30")});
}

// Registry writes of any kind fail while it lives; hits() counts the
// attempts, so a write that should make no store call shows it made none.
class RegistryWriteProbe {
 public:
  // Sums the attempts seen by all four hooks. A zero shows that no set, create or delete of any
  // kind reached the registry while the probe lived.
  int hits() const {
    return set_.hits() + create_.hits() + deleteValue_.hits() + deleteKey_.hits();
  }

 private:
  // Each ScopedFault stays installed for the probe's whole life (kForever) and answers
  // ERROR_ACCESS_DENIED. The probe therefore counts writes only inside the block that declares it.
  ScopedFault set_{Fault(FaultOp::kSetValue, L"", ERROR_ACCESS_DENIED, 0, Fault::kForever)};
  ScopedFault create_{Fault(FaultOp::kCreateKey, L"", ERROR_ACCESS_DENIED, 0, Fault::kForever)};
  ScopedFault deleteValue_{
      Fault(FaultOp::kDeleteValue, L"", ERROR_ACCESS_DENIED, 0, Fault::kForever)};
  ScopedFault deleteKey_{Fault(FaultOp::kDeleteKey, L"", ERROR_ACCESS_DENIED, 0, Fault::kForever)};
};

class AssignmentOperatorTest : public TaskObjectTest {
 protected:
  // What the saved container holds at `path` (a copy).
  AutoPtr<VmVariant> Stored(const std::wstring& path) const {
    // Reloads the container file from disk instead of asking the object, so the result reflects
    // what was persisted. The load check is EXPECT rather than ASSERT, so callers check the
    // returned pointer themselves.
    std::unique_ptr<SavedContainer> saved = ReloadContainerFile();
    EXPECT_TRUE(saved->loaded()) << platform::WideToUtf8(saved->error());
    return saved->Query(path.c_str());
  }
  std::wstring TaskKey(const std::wstring& name) const {
    // The task's registry subkey under kTaskStoreKey is named by the task's stored id, found here
    // by its display name, not by the name itself.
    return std::wstring(kTaskStoreKey) + L"\\" + RegistryTasks()[name].id;
  }
  // The task set, the same in the store, the registry and the file.
  Names TasksEverywhere() {
    // Only the object's own list is sorted here. The registry and file lists are compared with it
    // exactly as those helpers return them.
    const Names store = [this] {
      Names names = TaskNameList();
      std::sort(names.begin(), names.end());
      return names;
    }();
    // A mismatch is recorded without stopping the test, and the object's list is still returned
    // for the caller's own comparison.
    EXPECT_EQ(RegistryTaskNames(), store);
    EXPECT_EQ(FileTaskNames(), store);
    return store;
  }
  void CreateTasks(const Names& names) {
    for (const std::wstring& name : names) {
      // Creates only the names that are not already present. The letter-case test calls this every
      // round, and only the task the previous round deleted is made again.
      if (Exists(name) != true) {
        // An ASSERT inside a void helper returns only from the helper; callers wrap it in
        // ASSERT_NO_FATAL_FAILURE so the test stops too.
        ASSERT_EQ(CreateTask(name), NoErrors());
      }
    }
  }
  // Every log line at any severity that holds `text`.
  std::vector<std::wstring> LoggedAnywhere(const std::wstring& text) {
    // Unlike Logged, no severity is given. The password tests use this to show a text appears in
    // no log line at all.
    std::vector<std::wstring> found;
    for (const auto& record : log_->Find(text)) found.push_back(record.message);
    return found;
  }
};

TEST_F(AssignmentOperatorTest, IdenticalDataMakesNoStoreCall) {
  ASSERT_NO_FATAL_FAILURE(CreateTasks({L"Nightly Scan", L"Weekly Update"}));
  // Gives one task a real schedule first, so the data read back holds written properties and not
  // only defaults.
  ASSERT_EQ(Set(TaskPath(L"Nightly Scan").c_str(), WeeklyTask(L"Nightly Scan")), NoErrors());

  for (const wchar_t* path : {L"/businessObject", L"/businessObject/Tasks"}) {
    SCOPED_TRACE(platform::WideToUtf8(path));
    const AutoPtr<VmVariant> same = Stored(path);
    ASSERT_NE(same.get(), nullptr);
    // Snapshot of the file's bytes, compared after the write to show the file was not rewritten,
    // not even with equal content.
    const std::string file = DataFileBytes();
    // Clears the log so the checks below see only messages from this one write.
    log_->Clear();
    {
      RegistryWriteProbe probe;
      EXPECT_EQ(Set(path, same.get()), NoErrors());
      EXPECT_EQ(probe.hits(), 0);
    }
    // Severity 8 is the level these tests read the per-task save, existence-check and delete
    // messages at.
    EXPECT_TRUE(Logged(8, L"SetProperties[").empty());
    EXPECT_TRUE(Logged(8, L"CheckIfTaskExists").empty());
    EXPECT_TRUE(Logged(8, L"Successfully deleted").empty());
    EXPECT_EQ(DataFileBytes(), file);
  }
  EXPECT_EQ(TasksEverywhere(), (Names{L"Nightly Scan", L"Weekly Update"}));
}

TEST_F(AssignmentOperatorTest, TheWrittenSetReplacesTheStoredOne) {
  ASSERT_NO_FATAL_FAILURE(CreateTasks({L"Nightly Scan", L"Weekly Update", L"Old One"}));
  const AutoPtr<VmVariant> unchanged = Stored(TaskPath(L"Nightly Scan"));
  ASSERT_NE(unchanged.get(), nullptr);
  log_->Clear();

  // Against the stored Nightly Scan, Weekly Update and Old One, this set keeps Nightly Scan as
  // stored and changes Weekly Update under a lower-case spelling. It adds Fresh and lacks Old One,
  // so exactly one task of each kind is expected.
  const VmvList written = TaskList({
      VmvNode(unchanged.get()),
      // The store's rule: one name whatever its letter case.
      TaskEntry(L"weekly update", {VmvInt(L"SCHEDULER_ENABLED", 0)}),
      WeeklyTask(L"Fresh"),
  });
  EXPECT_EQ(Set(L"/businessObject/Tasks", written), NoErrors());

  // Names come back in the stored spelling and sorted, so "Weekly Update" keeps its capitals
  // although it was written in lower case.
  EXPECT_EQ(TasksEverywhere(), (Names{L"Fresh", L"Nightly Scan", L"Weekly Update"}));
  // Deleted: only the task the written set lacks.
  EXPECT_EQ(Logged(8, L"Successfully deleted task"),
            std::vector<std::wstring>{L"Successfully deleted task Old One"});
  // Unchanged: logged and not written.
  EXPECT_EQ(Logged(8, L"has not changed"),
            std::vector<std::wstring>{L"Task Nightly Scan has not changed. No need to save it."});
  EXPECT_TRUE(Logged(8, L"SetProperties[Nightly Scan]").empty());
  // Changed under another spelling: the stored task took the change.
  EXPECT_EQ(FileProperty(L"Weekly Update", L"SCHEDULER_ENABLED"), L"0");
  // The registry holds SCHEDULER_ENABLED under the value name bSchedEnabled, so both places must
  // show the 0.
  EXPECT_EQ(RegistryDword(TaskKey(L"Weekly Update").c_str(), L"bSchedEnabled"), 0u);
  // The change reaches the task's properties, but the stored name keeps its original spelling.
  EXPECT_EQ(FileProperty(L"Weekly Update", L"SCHEDULER_TASK_NAME"), L"Weekly Update");
  // New: created, then given its properties, in every place.
  EXPECT_EQ(Logged(8, L"Successfully created task :: Fresh").size(), 1u);
  // The mask written as 0x0A shows as "10" in the file and as 10 in the registry.
  EXPECT_EQ(FileProperty(L"Fresh", L"SCHEDULER_WEEKLY_MASKDAYSOFWEEK"), L"10");
  EXPECT_EQ(FileProperty(L"Fresh", L"SCHEDULER_START_TIME"), L"02:30");
  EXPECT_EQ(RegistryDword(TaskKey(L"Fresh").c_str(), L"Weekly_maskDaysOfWeek"), 10u);
  EXPECT_EQ(RegistryDword(TaskKey(L"Fresh").c_str(), L"eScheduleType"), 1u);

  // The new task is a task like any other: it survives a restart.
  ASSERT_EQ(Stop(), 0);
  // A restart reloads the task from the stores. Asking for "fresh" in lower case relies on the
  // same case rule as the write.
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(Exists(L"fresh"), true);
}

TEST_F(AssignmentOperatorTest, TheWholeSetIsFoundWhateverTheLetterCaseOfThePath) {
  struct Case {
    const wchar_t* path;
    bool wrapped;  // the list inside a business object
  };
  // XPath itself is case-sensitive: the last two select nothing in the
  // container, and still name the whole set.
  const Case cases[] = {
      {L"/businessObject/Tasks", false}, {L"businessObject/Tasks", false},
      {L"/businessObject", true},        {L"/businessObject/", true},
      {L"/BUSINESSOBJECT/TASKS", false}, {L"/BusinessObject", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.path));
    // Each round recreates "Dropped", which the previous round's write removed.
    ASSERT_NO_FATAL_FAILURE(CreateTasks({L"Kept", L"Dropped"}));
    const VmvList tasks = TaskList({WeeklyTask(L"Kept")});
    // The wrapped paths name the business object, so the list must sit inside a businessObject
    // node. The other paths take the list itself.
    const VmvList data = c.wrapped ? VmvList(L"businessObject", tasks) : tasks;
    EXPECT_EQ(Set(c.path, data), NoErrors());
    // Only "Kept" remains after each round, which shows every spelling of the path named the whole
    // set.
    EXPECT_EQ(TasksEverywhere(), Names{L"Kept"});
    EXPECT_EQ(FileProperty(L"Kept", L"SCHEDULER_WEEKLY_MASKDAYSOFWEEK"), L"10");
  }
}

TEST_F(AssignmentOperatorTest, WritesThatNameNoTaskSetDeleteNothing) {
  ASSERT_NO_FATAL_FAILURE(CreateTasks({L"Kept", L"Other"}));
  // The one error every refused write in this table answers.
  const std::vector<blframework::BLErrorList::Entry> kFailed =
      OneError(0xC0130001, L"SetPropertiesEx failed");
  struct Case {
    const char* label;
    const wchar_t* path;
    VmvList data;
    std::vector<blframework::BLErrorList::Entry> errors;
    const wchar_t* logged;  // at severity 3, or null
  };
  const Case cases[] = {
      {"a business object without a task list", L"/businessObject", VmvList(L"businessObject"),
       NoErrors(), nullptr},
      {"another child of the business object", L"/businessObject/Other", TaskList({}), kFailed,
       L"Invalid xpath [businessObject/Other]"},
      {"one task written where the list is", L"/businessObject/Tasks", WeeklyTask(L"Kept"), kFailed,
       L"does not fit"},
      {"a business object written where the list is", L"/businessObject/Tasks",
       VmvList(L"businessObject", TaskList({WeeklyTask(L"Kept")})), kFailed, L"does not fit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    log_->Clear();
    // The error list is compared as a whole, so a refused write must answer exactly one error and
    // an accepted one none.
    EXPECT_EQ(Set(c.path, c.data), c.errors);
    if (c.logged != nullptr) {
      EXPECT_EQ(Logged(3, c.logged).size(), 1u);
    }
    // Even the row whose list is empty (written at /businessObject/Other) must delete nothing.
    EXPECT_TRUE(Logged(8, L"Successfully deleted").empty());
    EXPECT_EQ(TasksEverywhere(), (Names{L"Kept", L"Other"}));
  }
}

TEST_F(AssignmentOperatorTest, EntriesWithTheirIdAloneCreateOrKeepTasksAndAnswerSuccess) {
  ASSERT_NO_FATAL_FAILURE(CreateTasks({L"Kept"}));
  // Gives Kept a schedule so the checks below can show that bare entries leave it unchanged.
  ASSERT_EQ(Set(TaskPath(L"Kept").c_str(), WeeklyTask(L"Kept")), NoErrors());
  struct Case {
    const char* label;
    std::wstring path;
    VmvList data;
    Names tasks;  // after the write, everywhere
  };
  // Rows run in order on the same stores. BareOne, made by the first row, is absent from the third
  // row's list and gets dropped there; BareTwo is dropped by the fourth row the same way.
  const Case cases[] = {
      {"a new task at its path",
       TaskPath(L"BareOne"),
       TaskEntry(L"BareOne", {}),
       {L"BareOne", L"Kept"}},
      {"an existing task at its path",
       TaskPath(L"Kept"),
       TaskEntry(L"Kept", {}),
       {L"BareOne", L"Kept"}},
      {"a whole task list",
       L"/businessObject/Tasks",
       TaskList({TaskEntry(L"Kept", {}), TaskEntry(L"BareTwo", {})}),
       {L"BareTwo", L"Kept"}},
      {"a whole business object",
       L"/businessObject",
       VmvList(L"businessObject", TaskList({TaskEntry(L"BareThree", {}), TaskEntry(L"Kept", {})})),
       {L"BareThree", L"Kept"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Set(c.path.c_str(), c.data), NoErrors());
    EXPECT_EQ(TasksEverywhere(), c.tasks);
    // A new task's entry shows the store's defaults; the existing one keeps
    // its schedule.
    EXPECT_TRUE(FileProperty(c.tasks.front(), L"SCHEDULER_SCHEDULETYPE").has_value());
    // Every row writes Kept with no properties, yet its mask stays 10: a bare entry for an
    // existing task changes nothing.
    EXPECT_EQ(FileProperty(L"Kept", L"SCHEDULER_WEEKLY_MASKDAYSOFWEEK"), L"10");
    EXPECT_EQ(RegistryDword(TaskKey(L"Kept").c_str(), L"Weekly_maskDaysOfWeek"), 10u);
  }
}

// An agent record put straight into the agent's store, not made through the object, so the object
// sees it as a managed task.
agent::AgtTaskRecord ManagedAgentTask() {
  agent::AgtTaskRecord task;
  task.name = L"{MANAGED-SCAN-1}";
  task.displayName = L"Managed weekly scan";
  task.creator = L"EPO_CONSOLE";
  task.owningSoftware = L"RORUDIZU3000";
  task.taskType = L"SCAN";
  task.taskData =
      L"TaskID={MANAGED-SCAN-1} TaskName=Managed TaskType=scan GMTTime=0 "
      L"StartDateTime=202403041530 Enabled=1 ScheduleType=1";
  return task;
}

TEST_F(AssignmentOperatorTest, ManagedEntriesAreNeitherCreatedNorChanged) {
  // TSCHED_MANAGED_MODE stays "0" for the whole test.
  platform::ScopedEnv unmanaged("TSCHED_MANAGED_MODE", "0");
  ASSERT_NO_FATAL_FAILURE(CreateTasks({L"Own"}));

  {
    SCOPED_TRACE("a whole read written back as it is, managed task included");
    PutAgentTask(ManagedAgentTask());
    const PathRead whole = Get(L"/businessObject");
    ASSERT_EQ(whole.errors, NoErrors());
    // At(0) is the Tasks list under the business object. Its two entries are Own and the managed
    // task.
    ASSERT_EQ(whole.Out().At(0).Count(), 2u);
    EXPECT_EQ(Set(L"/businessObject", whole.out.get()), NoErrors());
    // Writing the managed entry back creates no scheduler task from it.
    EXPECT_EQ(TasksEverywhere(), Names{L"Own"});
    const std::optional<agent::AgtTaskRecord> managed = AgentTask(L"{MANAGED-SCAN-1}");
    ASSERT_TRUE(managed.has_value());
    // The agent's record keeps its data and display name after the write-back.
    EXPECT_EQ(managed->taskData, ManagedAgentTask().taskData);
    EXPECT_EQ(managed->displayName, ManagedAgentTask().displayName);
  }

  // Only the integer 1 marks a managed entry.
  struct Case {
    const char* label;
    VmvBase marker;
    bool created;
  };
  const Case cases[] = {
      {"integer 1", VmvInt(L"SCHEDULER_MANAGED_TASK", 1), false},
      {"integer 0", VmvInt(L"SCHEDULER_MANAGED_TASK", 0), true},
      {"integer 2", VmvInt(L"SCHEDULER_MANAGED_TASK", 2), true},
      {"the text 1", VmvString(L"SCHEDULER_MANAGED_TASK", L"1"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    VmvList entry = WeeklyTask(L"Marked");
    entry.Append(c.marker);
    // Own is written with its stored data each round; a list write that lacks it would delete it.
    const AutoPtr<VmVariant> own = Stored(TaskPath(L"Own"));
    EXPECT_EQ(Set(L"/businessObject/Tasks", TaskList({VmvNode(own.get()), entry})), NoErrors());
    EXPECT_EQ(TasksEverywhere(), c.created ? (Names{L"Marked", L"Own"}) : Names{L"Own"});
    if (c.created) {
      // Removes Marked so the next round starts with Own alone.
      ASSERT_EQ(DeleteTask(L"Marked"), NoErrors());
    }
  }
}

TEST_F(AssignmentOperatorTest, OnePropertyWrittenAloneReachesStoreAndContainer) {
  ASSERT_NO_FATAL_FAILURE(CreateTasks({L"Nightly Scan"}));
  struct Case {
    VmvBase value;
    // Null means the registry check is skipped and only the file is compared.
    const wchar_t* registryName;  // a number the registry holds
    DWORD registryValue;
    const wchar_t* fileText;
  };
  const Case cases[] = {
      {VmvInt(L"SCHEDULER_ENABLED", 0), L"bSchedEnabled", 0, L"0"},
      {VmvInt(L"SCHEDULER_STARTUPDELAY", 45), L"uStartupDelay", 45, L"45"},
      {VmvInt(L"SCHEDULER_WEEKLY_MASKDAYSOFWEEK", 0x22), L"Weekly_maskDaysOfWeek", 0x22, L"34"},
      {VmvString(L"SCHEDULER_START_TIME", L"04:15"), nullptr, 0, L"04:15"},
  };
  for (const Case& c : cases) {
    // The path's last step is the property's own name, so the same value names the path and the
    // file entry.
    const std::wstring key = c.value.Name();
    SCOPED_TRACE(platform::WideToUtf8(key));
    EXPECT_EQ(Set(PropertyPath(L"Nightly Scan", key.c_str()).c_str(), c.value), NoErrors());
    EXPECT_EQ(FileProperty(L"Nightly Scan", key.c_str()), c.fileText);
    if (c.registryName != nullptr) {
      EXPECT_EQ(RegistryDword(TaskKey(L"Nightly Scan").c_str(), c.registryName), c.registryValue);
    }
  }
  // Read back by path, as a console would.
  const PathRead read = Get(PropertyPath(L"Nightly Scan", L"SCHEDULER_START_TIME").c_str());
  ASSERT_EQ(read.errors, NoErrors());
  EXPECT_EQ(std::wstring(read.Out().String()), L"04:15");
}

TEST_F(AssignmentOperatorTest, PropertiesTakenWithoutActionChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(CreateTasks({L"Nightly Scan"}));
  struct Case {
    const char* label;
    std::wstring path;
    VmvBase value;
  };
  // Every row must answer success while making no registry write, no save message and no change to
  // the file.
  const Case cases[] = {
      {"a property of the task list", L"/businessObject/Tasks/SCHEDULER_ENABLED",
       VmvInt(L"SCHEDULER_ENABLED", 0)},
      {"a property of the business object", L"/businessObject/SCHEDULER_ENABLED",
       VmvInt(L"SCHEDULER_ENABLED", 0)},
      {"the caller id", PropertyPath(L"Nightly Scan", L"SCHEDULER_CALLER_ID"),
       VmvString(L"SCHEDULER_CALLER_ID", L"BO_OTHER")},
      {"the managed mark", PropertyPath(L"Nightly Scan", L"SCHEDULER_MANAGED_TASK"),
       VmvInt(L"SCHEDULER_MANAGED_TASK", 1)},
      {"the missed-assignment mark", PropertyPath(L"Nightly Scan", L"SCHEDULER_ASSIGN_MISSED"),
       VmvInt(L"SCHEDULER_ASSIGN_MISSED", 1)},
      {"the password's protection mark",
       PropertyPath(L"Nightly Scan", L"SCHEDULER_RUNAS_PASSWORD_ENCRYPTED"),
       VmvBool(L"SCHEDULER_RUNAS_PASSWORD_ENCRYPTED", false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string file = DataFileBytes();
    log_->Clear();
    {
      RegistryWriteProbe probe;
      EXPECT_EQ(Set(c.path.c_str(), c.value), NoErrors());
      EXPECT_EQ(probe.hits(), 0);
    }
    EXPECT_TRUE(Logged(8, L"SetProperties[").empty());
    EXPECT_EQ(DataFileBytes(), file);
  }
  // The row that wrote false to the protection mark left the stored "true" as it was.
  EXPECT_EQ(FileProperty(L"Nightly Scan", L"SCHEDULER_RUNAS_PASSWORD_ENCRYPTED"), L"true");
}

TEST_F(AssignmentOperatorTest, APasswordWrittenAloneIsRecoveredWhenTheEntrySaysItIsProtected) {
  const std::wstring task = L"RunAs";
  const std::wstring passwordPath = PropertyPath(task, L"SCHEDULER_RUNASPASSWORD");
  // A protected form of a new password, used both as the text written and as the expected text
  // when the entry is not marked.
  const std::wstring protectedNew = ProtectedPasswordText(L"new-pw");

  struct Case {
    const char* label;
    bool entryMarked;                     // the entry's SCHEDULER_RUNAS_PASSWORD_ENCRYPTED
    std::optional<std::wstring> written;  // nullopt: the read's own text
    bool refused;
    std::wstring password;  // the run-as password afterwards
  };
  const Case cases[] = {
      {"another protected text", true, protectedNew, false, L"new-pw"},
      {"the read's own text", true, std::nullopt, false, L"old-pw"},
      {"a clear text that does not recover", true, L"new-pw", true, L"old-pw"},
      {"the empty text", true, L"", false, L""},
      {"an entry not marked takes the text as it is", false, protectedNew, false, protectedNew},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each round starts from a newly created task, so no password from an earlier round carries
    // over.
    if (Exists(task) == true) {
      ASSERT_EQ(DeleteTask(task), NoErrors());
    }
    ASSERT_EQ(CreateTask(task), NoErrors());
    ASSERT_EQ(Set(TaskPath(task).c_str(),
                  TaskEntry(task, {VmvString(L"SCHEDULER_RUNASUSER", L"svc"),
                                   VmvString(L"SCHEDULER_RUNASPASSWORD", L"old-pw")})),
              NoErrors());
    // The registry holds the password in clear, while a read shows it protected.
    ASSERT_EQ(RegistryPassword(task), L"old-pw");
    if (!c.entryMarked) {
      // A container written by hand: the entry does not say so.
      ASSERT_EQ(Stop(), 0);
      std::string file = DataFileBytes();
      const std::string marked =
          "<SCHEDULER_RUNAS_PASSWORD_ENCRYPTED>true</SCHEDULER_RUNAS_PASSWORD_ENCRYPTED>";
      const std::size_t at = file.find(marked);
      ASSERT_NE(at, std::string::npos) << file;
      file.replace(
          at, marked.size(),
          "<SCHEDULER_RUNAS_PASSWORD_ENCRYPTED>false</SCHEDULER_RUNAS_PASSWORD_ENCRYPTED>");
      WriteDataFile(file);
      ASSERT_EQ(Start(), 0);
    }

    // A read shows the password protected.
    const PathRead read = Get(passwordPath.c_str());
    ASSERT_EQ(read.errors, NoErrors());
    const std::wstring shown = read.Out().String();
    EXPECT_NE(shown, L"old-pw");
    EXPECT_EQ(RecoveredPasswordText(shown), L"old-pw");

    // A nullopt row writes back exactly the text the read showed.
    const std::wstring written = c.written.value_or(shown);
    EXPECT_EQ(Set(passwordPath.c_str(), VmvString(L"SCHEDULER_RUNASPASSWORD", written)),
              c.refused ? OneError(0xC0130026, L"SetPropertiesEx failed") : NoErrors());
    // A missing registry password counts as the empty text.
    EXPECT_EQ(RegistryPassword(task).value_or(L""), c.password);
    const std::optional<std::wstring> file = FileProperty(task, L"SCHEDULER_RUNASPASSWORD");
    // The file's text is recovered before comparing. An absent or empty entry counts as "", which
    // matches the row that writes the empty text.
    EXPECT_EQ(
        file && !file->empty() ? RecoveredPasswordText(*file) : std::optional<std::wstring>(L""),
        c.password);
  }
  // Neither clear password reaches any log line at any severity.
  EXPECT_TRUE(LoggedAnywhere(L"old-pw").empty());
  EXPECT_TRUE(LoggedAnywhere(L"new-pw").empty());
}

TEST_F(AssignmentOperatorTest, DebugDumpsShowWhatWasComparedWithPasswordsMasked) {
  ASSERT_NO_FATAL_FAILURE(CreateTasks({L"RunAs"}));
  const VmvList entry = TaskEntry(L"RunAs", {VmvString(L"SCHEDULER_RUNASUSER", L"svc"),
                                             VmvString(L"SCHEDULER_RUNASPASSWORD", L"dump-pw")});
  // Off by default.
  EXPECT_EQ(Set(TaskPath(L"RunAs").c_str(), entry), NoErrors());
  // With detailed debug off by default, the write logs no dump.
  EXPECT_TRUE(Logged(8, L"Right container").empty());
  // The stored, protected text is kept here to show below that the dump does not reveal it either.
  const std::optional<std::wstring> storedText = FileProperty(L"RunAs", L"SCHEDULER_RUNASPASSWORD");
  ASSERT_TRUE(storedText.has_value());

  ASSERT_EQ(Invoke("DetailedDebug", VmvBool(L"", true)).errors, NoErrors());
  log_->Clear();
  VmvList changed = entry;
  // The added property makes the written entry differ from the stored one.
  changed.Append(VmvInt(L"SCHEDULER_ENABLED", 0));
  EXPECT_EQ(Set(TaskPath(L"RunAs").c_str(), changed), NoErrors());
  EXPECT_EQ(Logged(8, L"Left container:\n----------------").size(), 1u);
  EXPECT_EQ(Logged(8, L"Right container:\n----------------").size(), 1u);
  // Both sides show the password's key with the mask: the stored side held
  // the protected text, the written side the clear one.
  const std::vector<std::wstring> masked = Logged(8, L"SCHEDULER_RUNASPASSWORD");
  // Exactly one password line per side; each must carry the mask.
  ASSERT_EQ(masked.size(), 2u);
  for (const std::wstring& dump : masked) {
    EXPECT_NE(dump.find(L"********"), std::wstring::npos) << platform::WideToUtf8(dump);
  }
  EXPECT_TRUE(LoggedAnywhere(L"dump-pw").empty());
  // The protected text that was stored is masked as well, not only the clear one.
  EXPECT_TRUE(LoggedAnywhere(*storedText).empty());

  ASSERT_EQ(Invoke("DetailedDebug", VmvBool(L"", false)).errors, NoErrors());
  log_->Clear();
  EXPECT_EQ(Set(TaskPath(L"RunAs").c_str(), entry), NoErrors());
  // "container:\n" matches both headers, so neither dump appears once detailed debug is off.
  EXPECT_TRUE(Logged(8, L"container:\n").empty());
}

TEST_F(AssignmentOperatorTest, ALongDumpComesInPiecesThatJoinUp) {
  ASSERT_EQ(Invoke("DetailedDebug", VmvBool(L"", true)).errors, NoErrors());
  VmvList tasks(L"Tasks");
  // Forty entries, each with a password, make the dump long enough to be split.
  for (int i = 0; i < 40; ++i) {
    VmvList task = WeeklyTask(L"Task " + std::to_wstring(i));
    task.Append(VmvString(L"SCHEDULER_RUNASPASSWORD", L"piece-pw"));
    tasks.Append(task);
  }
  log_->Clear();
  EXPECT_EQ(Set(L"/businessObject/Tasks", tasks), NoErrors());

  const std::vector<logging::LogRecord> records = log_->Records();
  std::size_t at = 0;
  while (at < records.size() && records[at].message != L"Right container:\n----------------") ++at;
  ASSERT_LT(at, records.size());
  std::wstring joined;
  std::size_t pieces = 0;
  // Every full piece is 4000 characters long; the first shorter piece ends the dump.
  for (++at; at < records.size(); ++at) {
    EXPECT_EQ(records[at].severity, 8);
    joined += records[at].message;
    ++pieces;
    if (records[at].message.size() != 4000) break;
  }
  // At least three pieces, so the dump was over 8000 characters.
  EXPECT_GE(pieces, 3u);
  EXPECT_LT(records[at].message.size(), 4000u);
  // Every task is in the joined text once, with its password masked.
  for (const wchar_t* id : {L"Task 0", L"Task 19", L"Task 39"}) {
    // The quotes keep "Task 1" from matching inside "Task 19".
    EXPECT_NE(joined.find(std::wstring(L"\"") + id + L"\""), std::wstring::npos)
        << platform::WideToUtf8(id);
  }
  EXPECT_NE(joined.find(L"********"), std::wstring::npos);
  EXPECT_TRUE(LoggedAnywhere(L"piece-pw").empty());
  // All forty tasks were created, so the split dump did not disturb the write.
  EXPECT_EQ(TaskNameList().size(), 40u);
}

}  // namespace
}  // namespace scheduler_test
