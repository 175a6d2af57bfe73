// The bridge's listing of agent tasks: the software filter, the identity
// it lists, and tasks that cannot be read.
#include <cwchar>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agt_server_results.h"
#include "taskschedulerbl/agt_agent_test_fixture.h"
#include "taskschedulerbl/agttaskschedulebl.h"

namespace {

using agent::AgtServerFault;
using agent::kAgtTaskNotFound;
using agt_test::AgentFixture;
using agt_test::Bridge;

// Five tasks are seeded on the agent for each test: {B}'s software is in lower case, {D} has none,
// and {E}'s "HOST_T" is shorter than the "HOST_TP" filter used below.
class ListingTest : public AgentFixture {
 protected:
  void SetUp() override {
    AgentFixture::SetUp();
    Seed(L"{A}", L"HOST_TP_2200", L"Task A");
    // Only {B} gets a "szGuid" value in its "General" settings, so it alone should be listed under
    // a name other than its display name.
    Seed(L"{B}", L"host_tp_1000", L"Task B", {{L"General", L"szGuid", L"{GUID-B}"}});
    Seed(L"{C}", L"HOST_CO_2200", L"Task C");
    Seed(L"{D}", L"", L"Task D");
    Seed(L"{E}", L"HOST_T", L"Task E");
  }

  std::vector<std::wstring> Ids(const std::vector<AgtTaskScheduleId>& list) {
    std::vector<std::wstring> ids;
    for (const auto& id : list) ids.push_back(id.taskId);
    return ids;
  }
};

// The expectations show how the filter works. A filter starting with "*" lists every task,
// whatever follows it. Any other filter is compared ignoring case against the start of the owning
// software, so "HOST_TP" lists {A} and {B} but not {E}. An empty or null filter lists only the
// task with no software.
TEST_F(ListingTest, FiltersByOwningSoftware) {
  const struct {
    const wchar_t* filter;
    std::vector<std::wstring> ids;
  } cases[] = {
      {L"*", {L"{A}", L"{B}", L"{C}", L"{D}", L"{E}"}},
      {L"*HOST_CO", {L"{A}", L"{B}", L"{C}", L"{D}", L"{E}"}},
      {L"HOST_TP", {L"{A}", L"{B}"}},
      {L"host_tp_2200", {L"{A}"}},
      {L"HOST_CO_2200", {L"{C}"}},
      {L"", {L"{D}"}},
      {nullptr, {L"{D}"}},
      {L"NOBODY", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter == nullptr ? "null"
                                     : std::string(c.filter, c.filter + std::wcslen(c.filter)));
    // The list starts with one default entry, so a listing that finds nothing must clear it rather
    // than only append to it.
    std::vector<AgtTaskScheduleId> out(1);  // emptied by the listing
    Bridge bridge;
    ASSERT_TRUE(bridge.ok());
    // A successful listing returns 0, even when the filter matches no task.
    EXPECT_EQ(bridge->EnumTasks(c.filter, out), 0);
    EXPECT_EQ(Ids(out), c.ids);
  }
}

TEST_F(ListingTest, ListsTheIdentityAndPrefersTheGuidSetting) {
  std::vector<AgtTaskScheduleId> out;
  Bridge bridge;
  ASSERT_EQ(bridge->EnumTasks(L"HOST_TP", out), 0);
  ASSERT_EQ(out.size(), 2u);
  AgtTaskScheduleId a;
  a.taskId = L"{A}";
  a.taskName = L"Task A";
  a.taskType = L"SCAN";
  a.creatorId = L"CREATOR_HOST_TP_2200";
  a.agentText = L"HOST_TP_2200";
  a.taskData = L"data of {A}";
  EXPECT_EQ(out[0], a);
  // The display name is replaced by the "szGuid" setting, while agentText keeps the software text
  // exactly as the agent spells it, lower case included.
  EXPECT_EQ(out[1].taskName, L"{GUID-B}");  // "szGuid" replaces the display name
  EXPECT_EQ(out[1].agentText, L"host_tp_1000");
  EXPECT_EQ(out[1].scheduledTask, L"");
}

// A task that cannot be read is left out with an error line; the others
// are listed and the first failure is the result.
TEST_F(ListingTest, SkipsATaskThatCannotBeRead) {
  const struct {
    const char* label;
    std::vector<AgtServerFault> faults;
    HRESULT result;
    std::vector<std::wstring> ids;
  } cases[] = {
      {"display name",
       {{"IAgtTask", "get_DisplayName", E_ACCESSDENIED, AgtServerFault::kForever, L"{C}"}},
       E_ACCESSDENIED,
       {L"{A}", L"{B}", L"{D}", L"{E}"}},
      {"owning software",
       {{"IAgtTask", "get_OwningSoftware", E_ACCESSDENIED, AgtServerFault::kForever, L"{B}"}},
       E_ACCESSDENIED,
       {L"{A}", L"{C}", L"{D}", L"{E}"}},
      {"type of the first",
       {{"IAgtTask", "get_TaskType", E_ACCESSDENIED, AgtServerFault::kForever, L"{A}"}},
       E_ACCESSDENIED,
       {L"{B}", L"{C}", L"{D}", L"{E}"}},
      {"creator of the last",
       {{"IAgtTask", "get_Creator", E_FAIL, AgtServerFault::kForever, L"{E}"}},
       E_FAIL,
       {L"{A}", L"{B}", L"{C}", L"{D}"}},
      {"gone before it was opened",
       {{"IAgtScheduler", "GetTask", kAgtTaskNotFound, 1, L"{A}"}},
       kAgtTaskNotFound,
       {L"{B}", L"{C}", L"{D}", L"{E}"}},
      {"two tasks: the first failure counts",
       {{"IAgtTask", "get_TaskType", E_ACCESSDENIED, AgtServerFault::kForever, L"{B}"},
        {"IAgtTask", "get_DisplayName", E_FAIL, AgtServerFault::kForever, L"{D}"}},
       E_ACCESSDENIED,
       {L"{A}", L"{C}", L"{E}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Earlier cases leave faults and log lines behind, so both are cleared first; the log check
    // then expects exactly one "not listed" line per fault.
    server_->faults().Clear();
    log_->Clear();
    for (const auto& fault : c.faults) server_->faults().Add(fault);
    std::vector<AgtTaskScheduleId> out;
    Bridge bridge;
    EXPECT_EQ(bridge->EnumTasks(L"*", out), c.result);
    EXPECT_EQ(Ids(out), c.ids);
    EXPECT_EQ(Logged(3, L"not listed").size(), c.faults.size());
  }
  server_->faults().Clear();
}

// A task whose settings cannot be read is still listed, with empty taskData, but the failure still
// becomes the result. The "szGuid" name is still expected, so that name does not come from
// taskData.
TEST_F(ListingTest, ListsATaskWhoseSettingsCannotBeRead) {
  Fail("IAgtTask", "get_TaskData", E_ACCESSDENIED, AgtServerFault::kForever, L"{B}");
  std::vector<AgtTaskScheduleId> out;
  Bridge bridge;
  EXPECT_EQ(bridge->EnumTasks(L"*", out), E_ACCESSDENIED);
  ASSERT_EQ(Ids(out), (std::vector<std::wstring>{L"{A}", L"{B}", L"{C}", L"{D}", L"{E}"}));
  EXPECT_EQ(out[1].taskData, L"");
  EXPECT_EQ(out[1].taskName, L"{GUID-B}");
  EXPECT_EQ(out[2].taskData, L"data of {C}");
  EXPECT_EQ(Logged(3, L"Settings of agent task {B} cannot be read").size(), 1u);
}

// A failing EnumTasks on the agent leaves the caller's list as it was. A failing First clears the
// list and returns 0, because the enumerator wrapper does not record the results of First and
// Next.
TEST_F(ListingTest, FailuresBeforeTheFirstNameLeaveTheListAlone) {
  AgtTaskScheduleId sentinel;
  sentinel.taskId = L"{KEPT}";
  {
    Fail("IAgtScheduler", "EnumTasks", E_ACCESSDENIED);
    std::vector<AgtTaskScheduleId> out{sentinel};
    Bridge bridge;
    EXPECT_EQ(bridge->EnumTasks(L"*", out), E_ACCESSDENIED);
    EXPECT_EQ(Ids(out), std::vector<std::wstring>{L"{KEPT}"});
  }
  server_->faults().Clear();
  {
    Fail("IAgtTaskEnum", "First", E_ACCESSDENIED);
    std::vector<AgtTaskScheduleId> out{sentinel};
    Bridge bridge;
    EXPECT_EQ(bridge->EnumTasks(L"*", out), 0);  // a failing First is not recorded
    EXPECT_TRUE(out.empty());
  }
  server_->faults().Clear();
}

}  // namespace
