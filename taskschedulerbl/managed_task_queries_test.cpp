// Which agent tasks the queries report, under which category, and the
// layout of both answers with the agent up, down, and failing on one task.
#include "taskschedulerbl/managed_task_queries.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostcontracts/bl_memory.h"
#include "hostcontracts/vmv_builder.h"
#include "hostcontracts/vmv_helper.h"
#include "hostcontracts/vmv_view.h"
#include "taskschedulerbl/agt_agent_test_fixture.h"

namespace {

using agt_test::AgentFixture;
using VmVariantHelper::AutoPtr;

// Same text as kAgentSoftwareId; the lower-case "rorudizu3000" in the cases checks that the match
// ignores case.
constexpr const wchar_t* kAgent = L"RORUDIZU3000";

// Truncates each wide character to one byte, which is enough for the ASCII trace labels.
std::string Narrow(std::wstring_view text) { return std::string(text.begin(), text.end()); }

// The name is "Name of <id>" and scheduledTask is left empty, so Entries shows a trailing ":" for
// managed listings.
AgtTaskScheduleId AgentTask(const wchar_t* id, const wchar_t* type, const wchar_t* creator,
                            const wchar_t* owner) {
  AgtTaskScheduleId task;
  task.taskId = id;
  task.taskName = std::wstring(L"Name of ") + id;
  task.taskType = type;
  task.creatorId = creator;
  task.agentText = owner;
  task.taskData = L"Enabled=1";
  return task;
}

std::vector<std::wstring> Types(const std::vector<AgtTaskScheduleId>& list) {
  std::vector<std::wstring> types;
  for (const auto& task : list) types.push_back(task.taskType);
  return types;
}

// "id:type:scheduledTask" per entry, to compare listings in one line.
std::vector<std::wstring> Entries(const std::vector<AgtTaskScheduleId>& list) {
  // Lets one EXPECT_EQ compare the id, the type and the claiming name of every entry at once.
  std::vector<std::wstring> entries;
  for (const auto& task : list) {
    entries.push_back(task.taskId + L":" + task.taskType + L":" + task.scheduledTask);
  }
  return entries;
}

// ---- The list forms ----

TEST(ManagedTaskCategories, FollowCreatorAndOwner) {
  // Each row sends one task {T} through ListManagedTasks and lists the categories it comes out
  // under, in the order of the tests.
  const struct {
    const wchar_t* type;
    const wchar_t* creator;
    const wchar_t* owner;
    const wchar_t* filter;
    std::vector<std::wstring> listedAs;
  } cases[] = {
      // Matching all: each category the type holds is a listing of its own.
      {L"Scan/restore", L"HOST_CO_2200", L"HOST_TP_2200", L"", {L"SCAN", L"RESTORE"}},
      {L"ondemandscan", L"HOST_CO_2200", L"HOST_TP_2200", L"", {L"SCAN"}},
      {L"SCAN", L"HOST_TP_2200", L"host_tp_2200", L"", {}},  // made by its owner
      {L"UPDATE", kAgent, L"rorudizu3000", L"", {L"UPDATE"}},
      {L"UPDATE", L"HOST_TP_2200", kAgent, L"", {}},  // not the agent's own
      {L"Update_Full", kAgent, kAgent, L"", {L"UPDATE"}},
      {L"UpdateDeployment", kAgent, kAgent, L"", {L"UPDATE", L"DEPLOYMENT"}},
      {L"UPDATE", L"HOST_CO_2200", L"HOST_TP_2200", L"", {}},
      {L"SCANUPDATE", kAgent, kAgent, L"", {L"UPDATE"}},
      {L"MIRROR", L"A", L"B", L"", {}},
      // A filter picks one category, which the type must contain.
      {L"ODS_SCAN", L"A", L"B", L"scan", {L"SCAN"}},
      {L"SCANRESTORE", L"A", L"B", L"Restore", {L"RESTORE"}},
      {L"SCAN", L"A", L"A", L"SCAN", {}},
      {L"UPDATE", L"A", L"B", L"SCAN", {}},
      {L"update", kAgent, kAgent, L"UPDATE", {L"UPDATE"}},
      {L"UPDATE", L"A", kAgent, L"update", {}},
      {L"DEPLOYMENT", kAgent, kAgent, L"DEPLOY", {}},  // not a category
      {L"MIRROR", L"A", L"B", L"MIRROR", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.type) + " " + Narrow(c.creator) + "/" + Narrow(c.owner) + " filter " +
                 Narrow(c.filter));
    const AgtTaskScheduleId task = AgentTask(L"{T}", c.type, c.creator, c.owner);
    std::vector<AgtTaskScheduleId> out;
    const std::wstring filter = c.filter;
    // matchAll follows the filter's emptiness, as WalkTasks computes it.
    EXPECT_TRUE(ListManagedTasks(task, filter, filter.empty(), out));
    EXPECT_EQ(Types(out), c.listedAs);
    // Restoring the type must give back the input task, which proves no other field changed.
    for (const auto& listed : out) {
      AgtTaskScheduleId same = listed;
      same.taskType = task.taskType;
      EXPECT_EQ(same, task);  // only the type is replaced
    }
  }
}

// "Scan+Restore" by A for B is listed twice. Each listing logs the id and the upper-cased agent
// type at severity 8, never the category.
TEST(ManagedTaskCategories, LogEachListing) {
  ScopedMemoryLogSink log;
  std::vector<AgtTaskScheduleId> out;
  ListManagedTasks(AgentTask(L"{T}", L"Scan+Restore", L"A", L"B"), L"", true, out);
  std::vector<std::wstring> lines;
  for (const auto& record : log->Records()) {
    EXPECT_EQ(record.severity, 8);
    lines.push_back(record.message);
  }
  EXPECT_EQ(lines, (std::vector<std::wstring>{L"TaskID = {T}", L"TaskType = SCAN+RESTORE",
                                              L"TaskID = {T}", L"TaskType = SCAN+RESTORE"}));
}

TEST(LocalTaskListing, FilterComparesTheWholeTypeIgnoringCase) {
  const AgtTaskScheduleId task = AgentTask(L"{L}", L"Scan", L"HOST_TP_2200", L"HOST_TP_2200");
  const struct {
    const wchar_t* filter;
    bool listed;
  } cases[] = {{L"", true}, {L"SCAN", true}, {L"scan", true}, {L"SCA", false}, {L"SCANS", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.filter));
    std::vector<AgtTaskScheduleId> out;
    const std::wstring filter = c.filter;
    // "Daily Scan" plays the claiming store task's name, which ends up in scheduledTask.
    EXPECT_TRUE(ListLocalTasks(task, L"Daily Scan", filter, filter.empty(), out));
    ASSERT_EQ(out.size(), c.listed ? 1u : 0u);
    if (c.listed) {
      AgtTaskScheduleId expected = task;  // the type stays as the agent gave it
      expected.scheduledTask = L"Daily Scan";
      EXPECT_EQ(out[0], expected);
    }
  }
}

// A store with two tasks that claim agent tasks in different ways.
class ClaimingStoreTest : public ::testing::Test {
 protected:
  // {BOTH} is claimed by both tasks, in store order. {C1} also carries the alias "ext-77", which
  // lets the alias lookup find "Common Update".
  void SetUp() override {
    AgtTaskScheduleClass& daily = store_.Tasks().emplace_back();
    daily.taskName = L"Daily Scan";
    daily.SetAssignment(L"{L1}", L"HOST_TP_2200", L"caller");
    daily.SetAssignment(L"{BOTH}", L"HOST_TP_2200", L"caller");
    AgtTaskScheduleClass& common = store_.Tasks().emplace_back();
    common.taskName = L"Common Update";
    common.SetAssignment(L"{C1}", L"HOST_CO_2200", L"caller");
    common.SetAlias(L"{C1}", L"ext-77");
    common.SetAssignment(L"{BOTH}", L"HOST_CO_2200", L"caller");
  }

  AgtTaskStore store_;
};

// {BOTH} names the later task, "ext-77" is found only through the alias, and an unclaimed id or an
// empty store gives "".
TEST_F(ClaimingStoreTest, TheLastClaimingTaskNamesTheAgentTask) {
  EXPECT_EQ(FindAssignedTaskName(store_, L"{L1}"), L"Daily Scan");
  EXPECT_EQ(FindAssignedTaskName(store_, L"{C1}"), L"Common Update");
  EXPECT_EQ(FindAssignedTaskName(store_, L"{BOTH}"), L"Common Update");
  EXPECT_EQ(FindAssignedTaskName(store_, L"ext-77"), L"Common Update");  // through the alias
  EXPECT_EQ(FindAssignedTaskName(store_, L"{M1}"), L"");
  EXPECT_EQ(FindAssignedTaskName(AgtTaskStore{}, L"{L1}"), L"");
}

TEST_F(ClaimingStoreTest, TheManagedFlagChoosesTheListing) {
  // {L1} is claimed, so it is local. {M1} has creator and owner different, so it is managed SCAN.
  // {M2} has creator and owner the same, so it is managed but fails the scan rule.
  const std::vector<AgtTaskScheduleId> tasks = {
      AgentTask(L"{L1}", L"ScanTask", L"HOST_TP_2200", L"HOST_TP_2200"),
      AgentTask(L"{M1}", L"ScanTask", L"HOST_CO_2200", L"HOST_TP_2200"),
      AgentTask(L"{M2}", L"ScanTask", L"HOST_TP_2200", L"HOST_TP_2200"),  // not reported
  };
  const std::vector<std::wstring> managed = {L"{M1}:SCAN:"};
  const std::vector<std::wstring> local = {L"{L1}:ScanTask:Daily Scan"};
  const std::vector<std::wstring> all = {L"{L1}:ScanTask:Daily Scan", L"{M1}:SCAN:"};
  const struct {
    const wchar_t* flag;
    const std::vector<std::wstring>& listed;
  } cases[] = {{L"true", managed}, {L"false", local}, {L"True", all},
               {L"FALSE", all},    {L"", all},        {L"true ", all}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.flag));
    std::vector<AgtTaskScheduleId> out;
    EXPECT_TRUE(QueryTasks(store_, tasks, c.flag, L"", out));
    EXPECT_EQ(Entries(out), c.listed);
  }

  // A filter applies to both kinds; results are appended.
  std::vector<AgtTaskScheduleId> out = {AgentTask(L"{KEPT}", L"SCAN", L"A", L"B")};
  // The local {L1} has type "ScanTask", which equals "scantask" ignoring case, so it is listed.
  // The managed {M1} contains "SCANTASK" but that is not a category, so it is dropped. {KEPT}
  // stays in front.
  EXPECT_TRUE(GetAllTasks(store_, tasks, L"scantask", out));
  EXPECT_EQ(Entries(out),
            (std::vector<std::wstring>{L"{KEPT}:SCAN:", L"{L1}:ScanTask:Daily Scan"}));
}

TEST(QueryTasksInputTest, ReadsTheThreeTextsOfAList) {
  VmvList list(L"args");
  list.Append(VmvString(L"SCHEDULER_MANAGED_TASKS", L"true"))
      .Append(VmvString(L"SCHEDULER_SOFTWARE_ID", L"HOST_TP_2200"))
      .Append(VmvString(L"SCHEDULER_EXTERNAL_TYPE", L"Scan"));
  AutoPtr<> node(list.BuildNewVmVariant());
  QueryTasksInput input = ReadQueryTasksInput(node.get());
  EXPECT_EQ(input.managed, L"true");
  EXPECT_EQ(input.softwareId, L"HOST_TP_2200");
  EXPECT_EQ(input.typeFilter, L"Scan");

  VmvList odd(L"args");
  // A non-text child reads as "", so the id falls back to "*" and the other fields stay empty.
  odd.Append(VmvInt(L"SCHEDULER_SOFTWARE_ID", 7));
  node.reset(odd.BuildNewVmVariant());
  input = ReadQueryTasksInput(node.get());
  EXPECT_EQ(input.softwareId, L"*");
  EXPECT_EQ(input.managed, L"");

  // A text node is not a list and is ignored, as is a null input.
  node.reset(VmvString(L"", L"HOST_TP_2200").BuildNewVmVariant());
  EXPECT_EQ(ReadQueryTasksInput(node.get()).softwareId, L"*");  // not a list
  EXPECT_EQ(ReadQueryTasksInput(nullptr).softwareId, L"*");
}

// ---- With the agent server ----

class CountingAllocator final : public blframework::IBLAllocator {
 public:
  // Counts calls, so the tests can check that the answers were built with the allocator they were
  // given.
  void* Alloc(std::size_t size) override {
    ++allocs;
    return ::operator new(size);
  }
  void Free(void* memory) override { ::operator delete(memory); }
  int allocs = 0;
};

class AgentQueryTest : public AgentFixture {
 protected:
  void SetUp() override {
    // Two store tasks claim {L1} and {C1}; {C1} also has the alias "ext-77".
    AgentFixture::SetUp();
    AgtTaskScheduleClass& daily = store_tasks_.Tasks().emplace_back();
    daily.taskName = L"Daily Scan";
    daily.SetAssignment(L"{L1}", L"HOST_TP_2200", L"caller");
    AgtTaskScheduleClass& common = store_tasks_.Tasks().emplace_back();
    common.taskName = L"Common Update";
    common.SetAssignment(L"{C1}", L"HOST_CO_2200", L"caller");
    common.SetAlias(L"{C1}", L"ext-77");

    // In the agent's listing order.
    Insert(L"{C1}", L"Update", L"HOST_CO_2200", L"HOST_CO_2200", L"TaskName=CU");
    // Owned by the common module but unclaimed and without an alias, so its query entry has an
    // empty TaskId.
    Insert(L"{C2}", L"Scan", L"OTHER", L"HOST_CO_2200", L"");
    Insert(L"{L1}", L"Scan", L"HOST_TP_2200", L"HOST_TP_2200", L"TaskName=DS");
    // The password is here to check that the answer blanks it and that no log line shows it.
    Insert(L"{M1}", L"OnDemandScan", L"HOST_CO_2200", L"HOST_TP_2200",
           L"TaskName=Weekly Password=s3cret UserName=svc");
    Insert(L"{M2}", L"UPDATE", kAgent, kAgent, L"Type=0");
    // Missing from the managed answer, which needs the exact type UPDATE, but listed as UPDATE by
    // the query answer.
    Insert(L"{M3}", L"UPDATE_FULL", kAgent, kAgent, L"Type=1");
    // Creator equals owner: it is in the managed answer, which has no creator rule, but not in the
    // query answer.
    Insert(L"{M4}", L"Restore", L"HOST_TP_2200", L"HOST_TP_2200", L"");
    // Only the query answer has a DEPLOYMENT category, so this task appears there alone.
    Insert(L"{M5}", L"DEPLOYMENT", kAgent, kAgent, L"");
  }

  void Insert(const wchar_t* id, const wchar_t* type, const wchar_t* creator, const wchar_t* owner,
              const wchar_t* data) {
    agent::AgtTaskRecord record;
    record.name = id;
    record.displayName = std::wstring(L"Name of ") + id;
    record.creator = creator;
    record.owningSoftware = owner;
    record.taskType = type;
    record.taskData = data;
    ASSERT_EQ(store_->Insert(record), S_OK);
  }

  // The store's two claimed keys, as GetManagedTasksAnswer receives them.
  std::vector<std::wstring> AssignmentKeys() const { return {L"{C1}", L"{L1}"}; }

  // Each child of the answer as "name|child=value|...".
  static std::vector<std::wstring> Rows(VmvView answer) {
    // Also checks that every child of each entry is a text node.
    std::vector<std::wstring> rows;
    for (std::size_t i = 0; i < answer.Count(); ++i) {
      const VmvView entry = answer.At(i);
      std::wstring row = entry.Name();
      for (std::size_t j = 0; j < entry.Count(); ++j) {
        EXPECT_EQ(entry.At(j).Type(), VMV_STRING);
        row += std::wstring(L"|") + entry.At(j).Name() + L"=" + entry.At(j).String();
      }
      rows.push_back(row);
    }
    return rows;
  }

  AgtTaskStore store_tasks_;
  CountingAllocator allocator_;
};

TEST_F(AgentQueryTest, GetAgtTasksAppendsTheListing) {
  std::vector<AgtTaskScheduleId> out = {AgentTask(L"{KEPT}", L"SCAN", L"A", L"B")};
  // The filter "HOST_TP" returns the three tasks owned by HOST_TP_2200, with the settings text
  // unmasked.
  EXPECT_EQ(GetAgtTasks(L"HOST_TP", out), 0);
  EXPECT_EQ(Entries(out), (std::vector<std::wstring>{L"{KEPT}:SCAN:", L"{L1}:Scan:",
                                                     L"{M1}:OnDemandScan:", L"{M4}:Restore:"}));
  EXPECT_EQ(out[2].taskData, L"TaskName=Weekly Password=s3cret UserName=svc");

  AgtTaskScheduleClass read;
  EXPECT_EQ(GetTaskInformationByTaskID(L"{M1}", L"HOST_TP_2200", read), 0);
  EXPECT_EQ(read.taskId, L"{M1}");
  EXPECT_EQ(read.taskType, L"OnDemandScan");
  // An id the agent does not have still returns 0.
  EXPECT_EQ(GetTaskInformationByTaskID(L"{NONE}", L"HOST_TP_2200", read), 0);  // not reported
}

TEST_F(AgentQueryTest, AnAgentThatCannotBeReachedGives256) {
  server_.reset();  // unregistered: the bridge cannot be made
  std::vector<AgtTaskScheduleId> out = {AgentTask(L"{KEPT}", L"SCAN", L"A", L"B")};
  // The status is 256 and the list keeps only its earlier entry. The failed read also leaves
  // `read` untouched.
  EXPECT_EQ(GetAgtTasks(L"*", out), 256);
  EXPECT_EQ(out.size(), 1u);
  AgtTaskScheduleClass read;
  read.taskName = L"untouched";
  EXPECT_EQ(GetTaskInformationByTaskID(L"{M1}", L"*", read), 256);
  EXPECT_EQ(read.taskName, L"untouched");

  // Both answers are still delivered, empty.
  AutoPtr<> answer;
  // The agent error is returned together with an empty list under the answer's name.
  EXPECT_EQ(GetManagedTasksAnswer(AssignmentKeys(), nullptr, answer.out(), &allocator_), 256);
  EXPECT_STREQ(VmvView(answer.get()).Name(), L"SCHEDULER_MANAGED_TASKS");
  EXPECT_EQ(VmvView(answer.get()).Type(), VMV_LIST);
  EXPECT_EQ(VmvView(answer.get()).Count(), 0u);

  EXPECT_EQ(QueryTasksAnswer(store_tasks_, nullptr, answer.out(), &allocator_), 256);
  EXPECT_STREQ(VmvView(answer.get()).Name(), L"SCHEDULER_ACTION_QUERY_TASKS");
  EXPECT_EQ(VmvView(answer.get()).Type(), VMV_LIST);
  EXPECT_EQ(VmvView(answer.get()).Count(), 0u);
}

TEST_F(AgentQueryTest, ManagedTasksAnswerListsTheUnclaimedCategories) {
  AutoPtr<> answer;
  // {C1} and {L1} are excluded by key, {C2}, {M1} and {M4} pass as scan or restore, and {M2}
  // passes as the agent's exact UPDATE.
  ASSERT_EQ(GetManagedTasksAnswer(AssignmentKeys(), nullptr, answer.out(), &allocator_), 0);
  EXPECT_GT(allocator_.allocs, 0);  // built with the allocator given
  EXPECT_STREQ(VmvView(answer.get()).Name(), L"SCHEDULER_MANAGED_TASKS");
  // {C1} and {L1} are claimed; UPDATE_FULL is not exactly UPDATE; DEPLOYMENT
  // is no category here; scan and restore tasks need no particular creator.
  EXPECT_EQ(Rows(VmvView(answer.get())),
            (std::vector<std::wstring>{
                L"{C2}|Name=Name of {C2}|Type=SCAN|Data=",
                L"{M1}|Name=Name of {M1}|Type=ONDEMANDSCAN|Data=TaskName=Weekly Password= "
                L"UserName=svc",
                L"{M2}|Name=Name of {M2}|Type=UPDATE|Data=Type=0",
                L"{M4}|Name=Name of {M4}|Type=RESTORE|Data=",
            }));
  // The raw password appears in no log line, although every agent task is logged.
  for (const auto& record : log_->Records()) {
    EXPECT_EQ(record.message.find(L"s3cret"), std::wstring::npos) << Narrow(record.message);
  }
  EXPECT_EQ(log_->Find(L"TaskID :{M3}").size(), 1u);  // every agent task is logged
  EXPECT_EQ(log_->Find(L"------").size(), 4u);        // one rule per answered task

  // The software id may be given as a text.
  AutoPtr<> software(VmvString(L"", L"HOST_TP").BuildNewVmVariant());
  // With no keys and the filter "HOST_TP", {L1}, {M1} and {M4} are all scan or restore tasks, so
  // {L1} is no longer excluded.
  ASSERT_EQ(GetManagedTasksAnswer({}, software.get(), answer.out(), &allocator_), 0);
  EXPECT_EQ(VmvView(answer.get()).Count(), 3u);  // {L1}, {M1}, {M4}
}

TEST_F(AgentQueryTest, QueryTasksAnswerNamesLocalAndManagedTasks) {
  VmvList args(L"args");
  // An empty managed flag lists both kinds. {C1} is local and keeps the type "Update", and because
  // the common module owns it, it is answered as "ext-77".
  args.Append(VmvString(L"SCHEDULER_MANAGED_TASKS", L""));
  AutoPtr<> in(args.BuildNewVmVariant());
  AutoPtr<> answer;
  ASSERT_EQ(QueryTasksAnswer(store_tasks_, in.get(), answer.out(), &allocator_), 0);
  EXPECT_GT(allocator_.allocs, 0);
  EXPECT_STREQ(VmvView(answer.get()).Name(), L"SCHEDULER_ACTION_QUERY_TASKS");
  // Common-module tasks answer under the caller's alias, or none.
  EXPECT_EQ(Rows(VmvView(answer.get())),
            (std::vector<std::wstring>{
                L"|TaskId=ext-77|Name=Name of {C1}|Type=Update|Scheduledtask=Common Update",
                L"|TaskId=|Name=Name of {C2}|Type=SCAN|Managed=Managed",
                L"|TaskId={L1}|Name=Name of {L1}|Type=Scan|Scheduledtask=Daily Scan",
                L"|TaskId={M1}|Name=Name of {M1}|Type=SCAN|Managed=Managed",
                L"|TaskId={M2}|Name=Name of {M2}|Type=UPDATE|Managed=Managed",
                L"|TaskId={M3}|Name=Name of {M3}|Type=UPDATE|Managed=Managed",
                L"|TaskId={M5}|Name=Name of {M5}|Type=DEPLOYMENT|Managed=Managed",
            }));

  VmvList managedScans(L"args");
  // Managed only, of type scan, for HOST_TP: {L1} is claimed and {M4} has the same creator and
  // owner, which leaves {M1}.
  managedScans.Append(VmvString(L"SCHEDULER_MANAGED_TASKS", L"true"))
      .Append(VmvString(L"SCHEDULER_EXTERNAL_TYPE", L"scan"))
      .Append(VmvString(L"SCHEDULER_SOFTWARE_ID", L"HOST_TP"));
  in.reset(managedScans.BuildNewVmVariant());
  ASSERT_EQ(QueryTasksAnswer(store_tasks_, in.get(), answer.out(), &allocator_), 0);
  EXPECT_EQ(
      Rows(VmvView(answer.get())),
      (std::vector<std::wstring>{L"|TaskId={M1}|Name=Name of {M1}|Type=SCAN|Managed=Managed"}));
}

// One task that cannot be read is left out; the answers list the rest and
// the status tells that the listing is incomplete.
TEST_F(AgentQueryTest, OneUnreadableTaskDoesNotHideTheOthers) {
  // Every read of {M1}'s display name fails with access denied, so the enumeration leaves {M1}
  // out.
  Fail("IAgtTask", "get_DisplayName", E_ACCESSDENIED, agent::AgtServerFault::kForever, L"{M1}");

  AutoPtr<> answer;
  EXPECT_EQ(GetManagedTasksAnswer(AssignmentKeys(), nullptr, answer.out(), &allocator_),
            E_ACCESSDENIED);
  std::vector<std::wstring> names;
  for (std::size_t i = 0; i < VmvView(answer.get()).Count(); ++i) {
    names.push_back(VmvView(answer.get()).At(i).Name());
  }
  // {M1} is gone and the others remain; the status carries the enumeration's error.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"{C2}", L"{M2}", L"{M4}"}));

  EXPECT_EQ(QueryTasksAnswer(store_tasks_, nullptr, answer.out(), &allocator_), E_ACCESSDENIED);
  // The seven entries of the full listing, less {M1}.
  EXPECT_EQ(VmvView(answer.get()).Count(), 6u);
  EXPECT_EQ(Logged(3, L"{M1}").size(), 2u);  // one error line per listing
}

}  // namespace
