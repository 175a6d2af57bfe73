// Assigning tasks to the agent for products, taking assignments back,
// committing, looking up, the "Scheduler.RunTask" notification, and the
// replay of missed assignments when the agent starts, in managed and
// unmanaged mode.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "platform/test_support.h"
#include "taskschedulerbl/object_test/task_object_test_util.h"

namespace scheduler_test {
namespace {

using agent::AgtServerFault;

// Later tests address this task as "DAILY scan" and "daily SCAN" and expect it to be found.
constexpr const wchar_t* kTask = L"Daily Scan";
// Every refused action surfaces this way, because InvokeMethod reports any nonzero TriggerAction
// status under that text.
const std::vector<blframework::BLErrorList::Entry> kRefused =
    OneError(ErrorOf(44), L"TriggerAction failed");

class AssignmentActionsTest : public TaskObjectTest {
 protected:
  // The task is created only when the base setup succeeded, so a fixture failure is not hidden by
  // a second one.
  void SetUp() override {
    TaskObjectTest::SetUp();
    if (!HasFatalFailure()) {
      ASSERT_EQ(CreateTask(kTask), NoErrors());
    }
  }

  // The agent's name of the one common-module task (a braced GUID).
  std::wstring CommonAgentTaskName() {
    // The name is chosen by its leading brace; product assignments appear in the agent under their
    // external id, e.g. "EXT-2".
    for (const std::wstring& name : AgentTaskNames()) {
      if (!name.empty() && name.front() == L'{') return name;
    }
    ADD_FAILURE() << "no common-module task in the agent";
    return {};
  }

  // The replay mark: nullopt when it was never written, "1" while an assignment waits for the
  // agent, "0" once none does.
  std::optional<std::wstring> Missed() { return FileProperty(kTask, L"SCHEDULER_ASSIGN_MISSED"); }

  // Both saving an existing agent task and adding a new one fail on every call, so any agent write
  // path fails.
  void RefuseAgentWrites() {
    AgentFaults().Add({"IAgtTask", "Save", E_FAIL, AgtServerFault::kForever, {}});
    AgentFaults().Add({"IAgtScheduler", "AddTask", E_FAIL, AgtServerFault::kForever, {}});
  }

  // Every test starts in unmanaged mode; the managed-mode test sets the variable to "1" in its own
  // scope.
  platform::ScopedEnv unmanaged_{"TSCHED_MANAGED_MODE", "0"};
};

// The product assignment carries a software id and no caller; the common one carries a caller and
// no software id.
const Assignment kProduct{L"EXT-1", L"SCAN", L"HOST_TP_2200", std::nullopt};
const Assignment kCommon{L"EXT-CO", L"UPDATE", std::nullopt, L"BO_ONE"};

TEST_F(AssignmentActionsTest, ArgumentsThatBreakTheRulesChangeNothing) {
  // Each case breaks one rule on its own. All must be refused with the same error, and the checks
  // after the loop confirm that none left a trace.
  const std::vector<std::pair<const char*, Assignment>> cases = {
      {"no external type", {L"EXT-1", L"", L"HOST_TP_2200", std::nullopt}},
      {"no external id", {L"", L"SCAN", L"HOST_TP_2200", std::nullopt}},
      {"product module naming a caller", {L"EXT-1", L"SCAN", L"HOST_TP_2200", L"BO_ONE"}},
      {"common module in lower case without caller",
       {L"EXT-1", L"SCAN", L"host_co_2200", std::nullopt}},
      {"no software id and no caller", {L"EXT-1", L"SCAN", std::nullopt, std::nullopt}},
  };
  for (const auto& [label, a] : cases) {
    SCOPED_TRACE(label);
    EXPECT_EQ(Assign(kTask, a).errors, kRefused);
  }
  {
    SCOPED_TRACE("a list holding only the external id");
    VmvList onlyId(L"");
    onlyId.Append(VmvString(L"SCHEDULER_EXTERNAL_ID", L"EXT-1"));
    // A list with an external id but no type and no software id is refused.
    EXPECT_EQ(Invoke("SCHEDULER_ACTION_ASSIGN", WithTaskName(kTask, onlyId)).errors, kRefused);
  }
  {
    SCOPED_TRACE("a task the store does not have");
    EXPECT_EQ(Assign(L"Nobody", kProduct).errors, kRefused);
  }
  {
    SCOPED_TRACE("unassign and lookup need a text");
    // Unassign needs a nonempty text naming the external id; an integer or an empty string is
    // refused.
    EXPECT_EQ(Invoke("SCHEDULER_ACTION_UNASSIGN", WithTaskName(kTask, VmvInt(L"", 1))).errors,
              kRefused);
    EXPECT_EQ(Unassign(kTask, L"").errors, kRefused);
    // Lookup takes the external id as text, so an integer or an empty string is refused.
    EXPECT_EQ(Invoke("SCHEDULER_ACTION_LOOKUP_TASK", VmvInt(L"", 1)).errors, kRefused);
    EXPECT_EQ(Invoke("SCHEDULER_ACTION_LOOKUP_TASK", VmvString(L"", L"")).errors, kRefused);
  }
  // After all the refusals, container, mark, registry and agent must still be as SetUp left them.
  EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_ACTION_ASSIGN"), std::nullopt);
  EXPECT_EQ(Missed(), std::nullopt);
  EXPECT_EQ(RegistryTasks()[kTask].assignedTasks, L"");
  EXPECT_TRUE(AgentTasks().empty());
}

TEST_F(AssignmentActionsTest, AProductAssignmentReachesAgentRegistryAndContainer) {
  // The task name differs from kTask only in case and still reaches the same task.
  EXPECT_EQ(Assign(L"DAILY scan", kProduct).errors, NoErrors());

  const std::optional<agent::AgtTaskRecord> agentTask = AgentTask(L"EXT-1");
  ASSERT_TRUE(agentTask.has_value());
  EXPECT_EQ(agentTask->owningSoftware, L"HOST_TP_2200");
  // The registry records the assignment as "external id:software id".
  EXPECT_NE(RegistryTasks()[kTask].assignedTasks.find(L"EXT-1:HOST_TP_2200"), std::wstring::npos);
  EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_TASK_TYPE"), L"SCAN");
  EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_SOFTWARE_ID"), L"HOST_TP_2200");
  EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_ACTION_ASSIGN"), L"EXT-1");
  // A product assignment stores an empty caller id, unlike unassign, which removes the property.
  EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_CALLER_ID"), L"");
  EXPECT_EQ(Missed(), L"0");
  EXPECT_EQ(Lookup(L"EXT-1"), kTask);
  EXPECT_EQ(Lookup(L"EXT-404"), L"");

  {
    SCOPED_TRACE("the same id again under another product's software id is refused");
    log_->Clear();
    // The same external id under another software id is refused, and the stored properties keep
    // their first values.
    EXPECT_EQ(Assign(kTask, {L"EXT-1", L"UPDATE", L"OTHER_1000", std::nullopt}).errors, kRefused);
    EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_SOFTWARE_ID"), L"HOST_TP_2200");
    EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_TASK_TYPE"), L"SCAN");
    EXPECT_EQ(Missed(), L"0");
    EXPECT_TRUE(Logged(8, L"will be associated during VA Startup").empty());
  }
  {
    SCOPED_TRACE("a module id addressed as the same product is the same assignment");
    // A second software id sharing the first one's prefix counts as the same assignment and adds
    // no second agent task.
    EXPECT_EQ(Assign(kTask, {L"EXT-1", L"SCAN", L"HOST_TP_3000", std::nullopt}).errors, NoErrors());
    EXPECT_EQ(AgentTasks().size(), 1u);
  }

  // Unassign removes the software id, the external id and the caller, but keeps the task type; the
  // mark stays "0".
  EXPECT_EQ(Unassign(L"daily SCAN", L"EXT-1").errors, NoErrors());
  EXPECT_FALSE(AgentTask(L"EXT-1").has_value());
  EXPECT_EQ(RegistryTasks()[kTask].assignedTasks.find(L"EXT-1"), std::wstring::npos);
  EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_SOFTWARE_ID"), std::nullopt);
  EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_ACTION_ASSIGN"), std::nullopt);
  EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_CALLER_ID"), std::nullopt);
  EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_TASK_TYPE"), L"SCAN");
  EXPECT_EQ(Missed(), L"0");
  EXPECT_EQ(Lookup(L"EXT-1"), L"");

  // With nothing assigned any more, a second unassign is refused.
  EXPECT_EQ(Unassign(kTask, L"EXT-1").errors, kRefused);
}

TEST_F(AssignmentActionsTest, ACommonTaskFiredByTheAgentNotifiesTheCaller) {
  EXPECT_EQ(Assign(kTask, kCommon).errors, NoErrors());
  // A common assignment goes to the agent under this software id even though kCommon supplies
  // none.
  EXPECT_EQ(Logged(8, L"Scheduling task with this software ID HOST_CO_2200").size(), 1u);
  const std::wstring guid = CommonAgentTaskName();
  ASSERT_FALSE(guid.empty());
  // The registry maps the agent's GUID back to the external id, which is how the scheduled notice
  // finds the task.
  EXPECT_EQ(RegistryAlias(guid), L"EXT-CO");
  EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_ACTION_ASSIGN"), L"EXT-CO");
  EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_CALLER_ID"), L"BO_ONE");
  EXPECT_EQ(Lookup(L"EXT-CO"), kTask);

  // The notice must have exactly five keys and one body list holding three entries in this order.
  // Its TaskName carries the caller id BO_ONE, not the task name, which travels in the list.
  const auto expectRunTask = [&](const wchar_t* externalType) {
    const std::vector<RecordedMessage> sent = Published(L"Scheduler.RunTask");
    ASSERT_EQ(sent.size(), 1u);
    const RecordedMessage& m = sent[0];
    EXPECT_EQ(m.source, L"SCHEDULER");
    EXPECT_TRUE(m.hasTag(L"Notification"));
    EXPECT_TRUE(m.attachments.empty());
    EXPECT_EQ(m.String(L"TechnologyName"), L"SCHEDULER");
    EXPECT_EQ(m.Int(L"ThreatSeverity"), 0x80010);
    EXPECT_EQ(m.Int(L"ThreatEventID"), 0x2004);
    EXPECT_EQ(m.String(L"EventIDDescription"), L"Scheduler scheduled task");
    EXPECT_EQ(m.String(L"TaskName"), L"BO_ONE");
    EXPECT_EQ(m.message.keys().size(), 5u);
    ASSERT_EQ(m.body().size(), 1u);
    const VmvView list(m.body().at(0));
    EXPECT_EQ(std::wstring(list.Name()), L"SCHEDULER_SCHEDULED_TASK");
    ASSERT_EQ(list.Count(), 3u);
    EXPECT_EQ(std::wstring(list.At(0).Name()), L"SCHEDULER_EXTERNAL_ID");
    EXPECT_EQ(std::wstring(list.At(0).String()), L"EXT-CO");
    EXPECT_EQ(std::wstring(list.At(1).Name()), L"SCHEDULER_EXTERNAL_TYPE");
    EXPECT_EQ(std::wstring(list.At(1).String()), externalType);
    EXPECT_EQ(std::wstring(list.At(2).Name()), L"SCHEDULER_TASK_NAME");
    EXPECT_EQ(std::wstring(list.At(2).String()), kTask);
  };
  {
    SCOPED_TRACE("the agent reports the task's type");
    // The agent reports the firing by its GUID, which resolves back to the task through the
    // registry alias.
    EXPECT_EQ(Invoke("SCHEDULER_TASK_SCHEDULED", VmvString(L"", guid)).errors, NoErrors());
    expectRunTask(L"UPDATE");
  }
  {
    SCOPED_TRACE("an agent out of reach gives the type SCAN");
    messages_.Clear();
    // With the agent out of reach its task type cannot be read, so the notice falls back to SCAN
    // although the assignment was UPDATE.
    SetAgentUnreachable(true);
    EXPECT_EQ(Invoke("SCHEDULER_TASK_SCHEDULED", VmvString(L"", guid)).errors, NoErrors());
    expectRunTask(L"SCAN");
    SetAgentUnreachable(false);
  }
  {
    SCOPED_TRACE("an agent task that no task holds publishes nothing");
    messages_.Clear();
    const std::wstring unknown = L"{00000000-0000-0000-0000-000000000000}";
    // An unknown GUID is not an error: nothing is published, and the name is logged once at level
    // 3.
    EXPECT_EQ(Invoke("SCHEDULER_TASK_SCHEDULED", VmvString(L"", unknown)).errors, NoErrors());
    EXPECT_TRUE(Published(L"Scheduler.RunTask").empty());
    EXPECT_EQ(Logged(3, unknown).size(), 1u);
  }
}

TEST_F(AssignmentActionsTest, AMissedAssignmentIsReplayedWhenTheAgentStarts) {
  // Both kinds run the same sequence; the unassign at the end empties the agent so the second pass
  // starts clean.
  for (const Assignment& a : {kProduct, kCommon}) {
    SCOPED_TRACE(platform::WideToUtf8(a.externalId));
    log_->Clear();
    SetAgentUnreachable(true);
    // With the agent out of reach the assignment still succeeds: it is recorded in the container
    // and marked "1".
    EXPECT_EQ(Assign(kTask, a).errors, NoErrors());
    EXPECT_EQ(Missed(), L"1");
    EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_ACTION_ASSIGN"), a.externalId);
    EXPECT_EQ(Logged(8, L"will be associated during VA Startup").size(), 1u);
    EXPECT_TRUE(AgentTasks().empty());
    // Recorded, so that it is not lost with the process.
    EXPECT_EQ(Lookup(a.externalId), kTask);

    // Still out of reach: the mark stays for the next start.
    EXPECT_TRUE(FireAgentStarted());
    // The failed replay keeps the mark and logs the failure once under the task's name.
    EXPECT_EQ(Missed(), L"1");
    EXPECT_EQ(
        Logged(8, L"Missed Assignment failed during VA startup for the task: Daily Scan").size(),
        1u);
    EXPECT_TRUE(AgentTasks().empty());

    SetAgentUnreachable(false);
    // Once the agent is reachable, the replay writes the task, clears the mark and keeps the
    // lookup.
    EXPECT_TRUE(FireAgentStarted());
    EXPECT_EQ(Missed(), L"0");
    EXPECT_EQ(
        Logged(8, L"Missed Assignment Succeeded during VA startup for the task: Daily Scan").size(),
        1u);
    EXPECT_EQ(AgentTasks().size(), 1u);
    EXPECT_EQ(Lookup(a.externalId), kTask);

    // Nothing is left to replay.
    log_->Clear();
    // After a successful replay the mark is "0", so a further start replays nothing and logs
    // nothing about it.
    EXPECT_TRUE(FireAgentStarted());
    EXPECT_TRUE(Logged(8, L"Missed Assignment").empty());

    ASSERT_EQ(Unassign(kTask, a.externalId).errors, NoErrors());
    EXPECT_TRUE(AgentTasks().empty());
  }
}

// Only an agent out of reach makes an assignment wait: one that the running
// agent refuses answers 44 and leaves nothing recorded or marked.
TEST_F(AssignmentActionsTest, AnAssignmentTheAgentRefusesIsNotRecorded) {
  // Unlike an unreachable agent, a running agent that refuses writes fails the assignment, and
  // nothing is left for a later start.
  for (const Assignment& a : {kProduct, kCommon}) {
    SCOPED_TRACE(platform::WideToUtf8(a.externalId));
    log_->Clear();
    RefuseAgentWrites();
    EXPECT_EQ(Assign(kTask, a).errors, kRefused);
    AgentFaults().Clear();
    EXPECT_EQ(Missed(), std::nullopt);
    EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_ACTION_ASSIGN"), std::nullopt);
    EXPECT_EQ(RegistryTasks()[kTask].assignedTasks, L"");
    EXPECT_EQ(Lookup(a.externalId), L"");
    EXPECT_TRUE(Logged(8, L"will be associated during VA Startup").empty());
    EXPECT_TRUE(FireAgentStarted());
    EXPECT_TRUE(AgentTasks().empty());
    EXPECT_TRUE(Logged(8, L"Missed Assignment").empty());
  }
  // The store key holds only the task from SetUp; refused assignments add no registry entry.
  EXPECT_EQ(RegistrySubkeys(kTaskStoreKey).size(), 1u);
}

TEST_F(AssignmentActionsTest, InManagedModeAnAssignmentThatMissesIsRefused) {
  // This scope overrides the fixture's unmanaged setting, so a missed agent becomes a refusal
  // rather than a wait.
  platform::ScopedEnv managed("TSCHED_MANAGED_MODE", "1");
  SetAgentUnreachable(true);
  EXPECT_EQ(Assign(kTask, kProduct).errors, kRefused);
  EXPECT_EQ(Missed(), std::nullopt);
  EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_ACTION_ASSIGN"), std::nullopt);

  SetAgentUnreachable(false);
  // Nothing was marked, so an agent start writes nothing.
  EXPECT_TRUE(FireAgentStarted());
  EXPECT_TRUE(AgentTasks().empty());
  EXPECT_TRUE(Logged(8, L"Missed Assignment").empty());
}

// Two assignments wait for the agent, then one is taken back: the other
// still waits, and the next agent start writes it. The mark goes when the
// task holds no assignment left to replay.
TEST_F(AssignmentActionsTest, UnassigningKeepsTheMarkWhileAnotherAssignmentWaits) {
  const Assignment second{L"EXT-2", L"SCAN", L"HOST_TP_2200", std::nullopt};
  ASSERT_EQ(Assign(kTask, kProduct).errors, NoErrors());
  SetAgentUnreachable(true);
  ASSERT_EQ(Assign(kTask, second).errors, NoErrors());
  ASSERT_EQ(Missed(), L"1");
  SetAgentUnreachable(false);

  // EXT-1 was written and is removed from the agent, while EXT-2 was never written; the mark stays
  // because EXT-2 still waits.
  EXPECT_EQ(Unassign(kTask, L"EXT-1").errors, NoErrors());
  EXPECT_EQ(Missed(), L"1");
  EXPECT_EQ(AgentTaskNames(), std::vector<std::wstring>{});
  EXPECT_TRUE(FireAgentStarted());
  EXPECT_EQ(AgentTaskNames(), std::vector<std::wstring>{L"EXT-2"});
  EXPECT_EQ(Missed(), L"0");
  EXPECT_EQ(Lookup(L"EXT-2"), kTask);

  // Waiting again, then nothing left: the mark goes with the last one.
  SetAgentUnreachable(true);
  // Now EXT-1 waits while EXT-2 is written. Removing EXT-2 keeps the mark, and removing EXT-1
  // clears it to "0" with the external id removed.
  ASSERT_EQ(Assign(kTask, kProduct).errors, NoErrors());
  ASSERT_EQ(Missed(), L"1");
  SetAgentUnreachable(false);
  EXPECT_EQ(Unassign(kTask, L"EXT-2").errors, NoErrors());
  EXPECT_EQ(Missed(), L"1");
  EXPECT_EQ(Unassign(kTask, L"EXT-1").errors, NoErrors());
  EXPECT_EQ(Missed(), L"0");
  EXPECT_EQ(FileProperty(kTask, L"SCHEDULER_ACTION_ASSIGN"), std::nullopt);
  log_->Clear();
  EXPECT_TRUE(FireAgentStarted());
  EXPECT_TRUE(Logged(8, L"Missed Assignment").empty());
  EXPECT_TRUE(AgentTasks().empty());
}

TEST_F(AssignmentActionsTest, ThePassSkipsEntriesWithoutTaskName) {
  // The object is stopped so the data file can be written directly and read again on start.
  ASSERT_EQ(Stop(), 0);
  // The entry has an id attribute, an assignment and a set mark, but no task name element.
  WriteDataFile(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<businessObject><Tasks>"
      "<Task id=\"Orphan\"><SCHEDULER_ACTION_ASSIGN>EXT-9</SCHEDULER_ACTION_ASSIGN>"
      "<SCHEDULER_TASK_TYPE>SCAN</SCHEDULER_TASK_TYPE>"
      "<SCHEDULER_SOFTWARE_ID>HOST_TP_2200</SCHEDULER_SOFTWARE_ID>"
      "<SCHEDULER_ASSIGN_MISSED>1</SCHEDULER_ASSIGN_MISSED></Task>"
      "</Tasks></businessObject>\n");
  ASSERT_EQ(Start(), 0);
  EXPECT_TRUE(FireAgentStarted());
  EXPECT_TRUE(Logged(8, L"Missed Assignment").empty());
  // The skipped entry keeps its mark, and nothing reaches the agent or the log.
  EXPECT_EQ(FileProperty(L"Orphan", L"SCHEDULER_ASSIGN_MISSED"), L"1");
  EXPECT_TRUE(AgentTasks().empty());
}

TEST_F(AssignmentActionsTest, QueriesKnowTheAssignmentsOfAFreshObject) {
  ASSERT_EQ(Assign(kTask, kProduct).errors, NoErrors());
  // Release and Create give a new object, so no store from before the restart stays in memory.
  const auto restart = [&] {
    ASSERT_EQ(Stop(), 0);
    Release();
    ASSERT_EQ(Create(), 0);
    ASSERT_EQ(Start(), 0);
  };

  // The store is loaded from the registry by the query itself.
  restart();
  // The assignment written before the restart must not be listed as a managed task.
  const Invocation managed = Invoke("SCHEDULER_ACTION_GET_MANAGED_TASKS");
  EXPECT_EQ(managed.errors, NoErrors());
  EXPECT_EQ(std::wstring(managed.Out().Name()), L"SCHEDULER_MANAGED_TASKS");
  EXPECT_FALSE(managed.Out()[L"EXT-1"]) << "an assigned task passed for a managed one";

  restart();
  VmvList query(L"");
  // The filter is passed as the text "false", not as a bool.
  query.Append(VmvString(L"SCHEDULER_MANAGED_TASKS", L"false"));
  const Invocation local = Invoke("SCHEDULER_ACTION_QUERY_TASKS", query);
  EXPECT_EQ(local.errors, NoErrors());
  EXPECT_EQ(std::wstring(local.Out().Name()), L"SCHEDULER_ACTION_QUERY_TASKS");
  ASSERT_EQ(local.Out().Count(), 1u);
  // Each result entry pairs the external id (TaskId) with the scheduler task holding it
  // (Scheduledtask).
  EXPECT_EQ(std::wstring(local.Out().At(0)[L"TaskId"].String()), L"EXT-1");
  EXPECT_EQ(std::wstring(local.Out().At(0)[L"Scheduledtask"].String()), kTask);
}

TEST_F(AssignmentActionsTest, CommitReportsAFailedAgentWrite) {
  // A commit with nothing pending succeeds and logs only the start message.
  EXPECT_EQ(Invoke("SCHEDULER_ACTION_COMMIT").errors, NoErrors());
  EXPECT_EQ(Logged(8, L"Committing the schedule changes to VA...").size(), 1u);
  EXPECT_TRUE(Logged(3, L"Commit did not succeed").empty());

  // An assignment leaves its task to be written again at the next commit.
  ASSERT_EQ(Assign(kTask, kProduct).errors, NoErrors());
  // The assignment leaves the task to be written at the next commit; with writes refused the
  // commit fails and logs at level 3.
  RefuseAgentWrites();
  EXPECT_EQ(Invoke("SCHEDULER_ACTION_COMMIT").errors, kRefused);
  EXPECT_EQ(Logged(3, L"Commit did not succeed for some schedules").size(), 1u);

  AgentFaults().Clear();
  EXPECT_EQ(Invoke("SCHEDULER_ACTION_COMMIT").errors, NoErrors());
  // The log was not cleared, so the one match is the earlier failure; the successful commit adds
  // none and writes the agent task.
  EXPECT_EQ(Logged(3, L"Commit did not succeed").size(), 1u);
  EXPECT_TRUE(AgentTask(L"EXT-1").has_value());
}

}  // namespace
}  // namespace scheduler_test
