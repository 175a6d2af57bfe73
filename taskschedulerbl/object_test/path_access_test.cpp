// Reads and writes by path through the object's virtual operations, as a
// console makes them: the begin/end bracket, a task's schedule written by
// path, the whole read with the agent's managed tasks, and what a write
// reports when it fails.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/test_support.h"
#include "taskschedulerbl/object_test/task_object_test_util.h"

namespace scheduler_test {
namespace {

using Names = std::vector<std::wstring>;

constexpr const wchar_t* kTask = L"Nightly Scan";
constexpr const wchar_t* kTaskPath = L"/businessObject/Tasks/Task[@id=\"Nightly Scan\"]";

// A weekly schedule on Monday and Wednesday at 02:30, as a console writes it
// (another schedule type with the same fields when given).
VmvList WeeklySchedule(const wchar_t* id, int scheduleType = 1) {
  VmvList task(L"Task");
  task.AppendAttribute(VmvString(L"id", id));
  task.Append(VmvInt(L"SCHEDULER_SCHEDULE_TEMPLATE", 255));
  task.Append(VmvInt(L"SCHEDULER_ENABLED", 1));
  task.Append(VmvInt(L"SCHEDULER_SCHEDULETYPE", scheduleType));
  task.Append(VmvInt(L"SCHEDULER_WEEKLY_REPEATWEEKS", 1));
  task.Append(VmvInt(L"SCHEDULER_WEEKLY_MASKDAYSOFWEEK", 0x0A));
  task.Append(VmvString(L"SCHEDULER_START_TIME", L"02:30"));
  return task;
}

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

// A scan of another product, as that product put it at the agent.
agent::AgtTaskRecord ForeignScan(const wchar_t* name, const wchar_t* settings) {
  agent::AgtTaskRecord task;
  task.name = name;
  task.displayName = name;
  task.creator = L"HOST_SA_1000";
  task.owningSoftware = L"HOST_TP_2200";
  task.taskType = L"SCAN";
  task.taskData = settings;
  return task;
}

Names TaskIds(const VmvView& tasks) {
  Names ids;
  for (std::size_t i = 0; i < tasks.Count(); ++i) {
    const wchar_t* id = tasks.At(i).AttributeValue(L"id");
    ids.emplace_back(id != nullptr ? id : L"(none)");
  }
  return ids;
}

class PathAccessTest : public TaskObjectTest {
 protected:
  std::wstring TaskKey(const std::wstring& name) {
    return std::wstring(kTaskStoreKey) + L"\\" + RegistryTasks()[name].id;
  }
};

TEST_F(PathAccessTest, AConsoleRoundTripReachesEveryPlaceAndRefreshesOnce) {
  platform::ScopedEnv unmanaged("TSCHED_MANAGED_MODE", "0");
  ASSERT_EQ(CreateTask(kTask), NoErrors());
  ASSERT_EQ(Assign(kTask, {L"TP-NIGHTLY", L"SCAN", L"HOST_TP_2200", std::nullopt}).errors,
            NoErrors());
  ASSERT_EQ(Invoke("SCHEDULER_ACTION_COMMIT").errors, NoErrors());
  ASSERT_TRUE(AgentTask(L"TP-NIGHTLY").has_value());
  PutAgentTask(ManagedAgentTask());

  EXPECT_EQ(Begin(), NoErrors());
  EXPECT_EQ(Set(kTaskPath, WeeklySchedule(kTask)), NoErrors());
  EXPECT_TRUE(Published(L"Config.Refresh").empty()) << "published inside the bracket";
  EXPECT_EQ(End(true), NoErrors());

  // The container file.
  EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_SCHEDULETYPE"), L"1");
  EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_WEEKLY_MASKDAYSOFWEEK"), L"10");
  // The registry.
  EXPECT_EQ(RegistryDword(TaskKey(kTask).c_str(), L"Weekly_maskDaysOfWeek"), 10u);
  // The agent.
  const std::optional<agent::AgtTaskRecord> assigned = AgentTask(L"TP-NIGHTLY");
  ASSERT_TRUE(assigned.has_value());
  EXPECT_EQ(assigned->schedule.scheduleType, 1);
  EXPECT_EQ(assigned->schedule.weeklyMaskDaysOfWeek, 0x0A);
  EXPECT_EQ(assigned->schedule.startHour, 2);
  EXPECT_EQ(assigned->schedule.startMinute, 30);

  // Exactly one refresh, with its four keys.
  const std::vector<RecordedMessage> refreshes = Published(L"Config.Refresh");
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0].source, L"SCHEDULER");
  EXPECT_EQ(refreshes[0].String(L"TechnologyName"), L"SCHEDULER");
  EXPECT_EQ(refreshes[0].Int(L"ThreatSeverity"), 0x80010);
  EXPECT_EQ(refreshes[0].Int(L"ThreatEventID"), 5379);
  EXPECT_EQ(refreshes[0].String(L"EventIDDescription"), L"");
  EXPECT_TRUE(refreshes[0].hasTag(L"Notification"));

  // A whole read shows the task and the agent's managed task.
  const PathRead whole = Get(L"/businessObject");
  ASSERT_EQ(whole.errors, NoErrors());
  const VmvView tasks = whole.Out().At(0);
  ASSERT_EQ(tasks.Count(), 2u);
  EXPECT_EQ(std::wstring(tasks.At(0).AttributeValue(L"id")), kTask);
  EXPECT_EQ(tasks.At(0)[L"SCHEDULER_MANAGED_TASK"].Int(), 0);
  EXPECT_EQ(tasks.At(0)[L"SCHEDULER_WEEKLY_MASKDAYSOFWEEK"].Int(), 0x0A);
  EXPECT_EQ(std::wstring(tasks.At(1).AttributeValue(L"id")), L"{MANAGED-SCAN-1}");
  EXPECT_EQ(tasks.At(1)[L"SCHEDULER_MANAGED_TASK"].Int(), 1);
  EXPECT_EQ(std::wstring(tasks.At(1)[L"SCHEDULER_TASK_TYPE"].String()), L"SCAN");
}

TEST_F(PathAccessTest, ManagedTasksWithoutAUsableIdAreLeftOutOfAWholeReadThatWritesBack) {
  ASSERT_EQ(CreateTask(kTask), NoErrors());
  ASSERT_EQ(Set(kTaskPath, WeeklySchedule(kTask)), NoErrors());
  PutAgentTask(ManagedAgentTask());
  struct Unlisted {
    const wchar_t* name;
    const wchar_t* settings;
  };
  const Unlisted unlisted[] = {
      {L"Empty Settings", L""},
      {L"Blank Settings", L" \t\r\n"},
      {L"No Id", L"TaskName=NoId TaskType=scan Enabled=1"},
      {L"Empty Id", L"TaskID= TaskName=EmptyId"},
      {L"Quoted Id", L"TaskID=Say\"hi\" TaskName=Quoted"},
      {L"Control Id", L"TaskID=a\x01b"},
      {L"Control Name", L"TaskID=ControlName TaskName=a\x01b"},
      {L"Control User", L"TaskID=ControlUser UserName=a\x1b"},
      // What a product puts when its task data is no settings text at all.
      {L"Product Data", L"<scan drives=\"C:\"/>"},
  };
  for (const Unlisted& u : unlisted) {
    PutAgentTask(ForeignScan(u.name, u.settings));
  }

  const PathRead whole = Get(L"/businessObject");
  ASSERT_EQ(whole.errors, NoErrors());
  const VmvView tasks = whole.Out().At(0);
  EXPECT_EQ(TaskIds(tasks), (Names{kTask, L"{MANAGED-SCAN-1}"}));
  for (const Unlisted& u : unlisted) {
    SCOPED_TRACE(platform::WideToUtf8(u.name));
    EXPECT_EQ(Logged(8, std::wstring(L"Managed task ") + u.name + L" left out").size(), 1u);
  }

  // Written back unchanged, and with a change to the own task: neither is
  // refused, the change holds, and no managed entry becomes a task.
  EXPECT_EQ(Set(L"/businessObject", whole.out.get()), NoErrors());
  VmvList changed(L"Tasks");
  for (std::size_t i = 0; i < tasks.Count(); ++i) {
    if (std::wstring(tasks.At(i).AttributeValue(L"id")) == kTask) {
      changed.Append(WeeklySchedule(kTask, 0));
    } else {
      changed.Append(VmvNode(tasks.At(i).Node()));
    }
  }
  EXPECT_EQ(Set(L"/businessObject", VmvList(L"businessObject", changed)), NoErrors());
  EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_SCHEDULETYPE"), L"0");
  EXPECT_EQ(FileTaskNames(), Names{kTask});
  EXPECT_EQ(AgentTaskNames().size(), std::size(unlisted) + 1);
}

TEST_F(PathAccessTest, ReadsByPath) {
  ASSERT_EQ(CreateTask(kTask), NoErrors());
  ASSERT_EQ(Assign(kTask, {L"TP-1", L"SCAN", L"HOST_TP_2200", std::nullopt}).errors, NoErrors());

  struct Case {
    const wchar_t* path;
    bool answered;
    bool managedAdded;  // the whole-object answer
  };
  const Case cases[] = {
      {L"/businessObject", true, true},
      {L"businessObject/", true, true},
      {L"/businessObject/", true, true},
      {L"businessObject", true, true},
      {L"/businessObject/Tasks", true, false},
      {L"/BusinessObject", false, false},  // letter case counts for XPath
      {L"/businessObject/Nothing", false, false},
      {L"/businessObject/Tasks/Task[", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.path));
    const PathRead read = Get(c.path);
    if (!c.answered) {
      EXPECT_EQ(read.errors, OneError(0xC0130001, L"Invalid parameter"));
      EXPECT_EQ(read.out.get(), nullptr);
      continue;
    }
    EXPECT_EQ(read.errors, NoErrors());
    const VmvView tasks = c.managedAdded ? read.Out().At(0) : read.Out();
    ASSERT_EQ(tasks.Count(), 1u);
    EXPECT_EQ(static_cast<bool>(tasks.At(0)[L"SCHEDULER_MANAGED_TASK"]), c.managedAdded);
  }
  EXPECT_FALSE(Logged(8, L"Regex did not match /businessObject/Tasks").empty());

  // The computed property: the external ids of the task's assignments.
  const PathRead ids =
      Get(L"/businessObject/Tasks/Task[@id=\"Nightly "
          L"Scan\"]/SCHEDULER_OBJECT_PROPERY_ASSOCIATED_TASKS");
  ASSERT_EQ(ids.errors, NoErrors());
  EXPECT_EQ(std::wstring(ids.Out().Name()), L"EXTERNAL_IDS");
  ASSERT_EQ(ids.Out().Count(), 1u);
  EXPECT_EQ(std::wstring(ids.Out().At(0).String()), L"TP-1");
  EXPECT_EQ(Get(L"/businessObject/SCHEDULER_OBJECT_PROPERY_ASSOCIATED_TASKS").errors,
            OneError(0xC0130001, L"Invalid parameter"));

  blframework::BLErrorList errors;
  object()->GetPropertiesEx(nullptr, nullptr, nullptr, errors);
  EXPECT_EQ(errors.entries(), OneError(0xC0130001, L"Invalid parameter"));
}

TEST_F(PathAccessTest, TaskPathsWithAndWithoutTheLeadingSlashAddressOneTask) {
  ASSERT_EQ(CreateTask(kTask), NoErrors());
  EXPECT_EQ(Set(L"businessObject/Tasks/Task[@id=\"Nightly Scan\"]", WeeklySchedule(kTask)),
            NoErrors());
  EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_WEEKLY_MASKDAYSOFWEEK"), L"10");
  EXPECT_EQ(Set(kTaskPath, WeeklySchedule(kTask, 0)), NoErrors());
  EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_SCHEDULETYPE"), L"0");
  EXPECT_EQ(FileTaskNames(), Names{kTask});
}

TEST_F(PathAccessTest, TheBracketRefreshesOnceAndOnlyACommittingEndPublishes) {
  ASSERT_EQ(CreateTask(kTask), NoErrors());

  // Two begins, one committing end: out of the bracket again.
  EXPECT_EQ(Begin(), NoErrors());
  EXPECT_EQ(Begin(), NoErrors());
  EXPECT_EQ(Set(kTaskPath, WeeklySchedule(kTask)), NoErrors());
  EXPECT_EQ(End(true), NoErrors());
  EXPECT_EQ(Published(L"Config.Refresh").size(), 1u);
  EXPECT_EQ(Set(kTaskPath, WeeklySchedule(kTask)), NoErrors());
  EXPECT_EQ(Published(L"Config.Refresh").size(), 1u) << "a write outside a bracket published";

  // An end without commit closes the bracket and publishes nothing; the
  // writes stay.
  EXPECT_EQ(Begin(), NoErrors());
  EXPECT_EQ(Set(kTaskPath, WeeklySchedule(kTask, 0)), NoErrors());
  EXPECT_EQ(End(false), NoErrors());
  EXPECT_EQ(Published(L"Config.Refresh").size(), 1u);
  EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_SCHEDULETYPE"), L"0");

  // Out of the bracket: the import option is honoured again.
  VmvList tasks(L"Tasks");
  VmvList root(L"businessObject", tasks);
  root.AppendAttribute(VmvString(L"version", L"2.0"));
  VmVariantHelper::AutoPtr<VmVariant> option(VmvInt(L"", 928).BuildNewVmVariant());
  EXPECT_EQ(Set(L"/businessObject", root, option.get()), NoErrors());
  EXPECT_EQ(FileTaskNames(), Names{});
}

TEST_F(PathAccessTest, WriteFailuresReportTheLastStatus) {
  ASSERT_EQ(CreateTask(kTask), NoErrors());

  // Schema-invalid data: refused before any task operation (status 1).
  VmvList bad(L"Task");
  bad.AppendAttribute(VmvString(L"id", kTask));
  bad.Append(VmvString(L"SCHEDULER_ENABLED", L"not a number"));
  EXPECT_EQ(Set(kTaskPath, bad), OneError(0xC0130001, L"SetPropertiesEx failed"));
  // A path that resolves nowhere sensible, after a write that succeeded.
  EXPECT_EQ(Set(kTaskPath, WeeklySchedule(kTask)), NoErrors());
  EXPECT_EQ(Set(L"/businessObject/Tasks/Task[", WeeklySchedule(kTask)),
            OneError(0xC0130001, L"SetPropertiesEx failed"));
  // Another child of the object.
  EXPECT_EQ(Set(L"/businessObject/Other", WeeklySchedule(kTask)),
            OneError(0xC0130001, L"SetPropertiesEx failed"));
  EXPECT_EQ(FileTaskNames(), Names{kTask});
}

}  // namespace
}  // namespace scheduler_test
