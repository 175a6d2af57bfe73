// Clients call the agent's interfaces by position; these checks pin the
// positions that the clients rely on.
#include "agent/agt_scheduler_interfaces.h"

#include <cstddef>

#include <gtest/gtest.h>

namespace {

// The method-table index of a virtual member function (Itanium C++ ABI: the
// pointer holds 1 + the byte offset of the slot).
template <typename F>
std::ptrdiff_t Position(F function) {
  // Under the Itanium ABI a pointer to member function is two words, the slot value and a
  // this-adjustment. The assertion stops the build on any layout that differs, where the
  // arithmetic below would mean nothing.
  static_assert(sizeof(F) == 2 * sizeof(std::ptrdiff_t));
  std::ptrdiff_t raw[2];
  // The bytes are copied because a pointer to member function cannot be cast to integers.
  __builtin_memcpy(raw, &function, sizeof(raw));
  // With 8-byte pointers, a method in slot 7 has byte offset 56, so raw[0] is 57 and (57 - 1) / 8
  // gives 7. A non-virtual member would put an address here, not a slot.
  return (raw[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// Each expectation ties a method to the slot that clients call. Adding, removing or reordering any
// declaration ahead of it shifts the slot and fails here. Gaps, such as 13 and 15 of
// IAgtScheduler, are slots this test does not pin.
TEST(AgtSchedulerInterfacesTest, MethodsSitAtTheirPositions) {
  EXPECT_EQ(Position(&IAgtScheduler::AddTask), 7);
  EXPECT_EQ(Position(&IAgtScheduler::CreateTask), 8);
  EXPECT_EQ(Position(&IAgtScheduler::GetTask), 9);
  EXPECT_EQ(Position(&IAgtScheduler::FreeTask), 10);
  EXPECT_EQ(Position(&IAgtScheduler::DeleteTask), 11);
  EXPECT_EQ(Position(&IAgtScheduler::EnumTasks), 12);
  EXPECT_EQ(Position(&IAgtScheduler::OpenTask), 14);
  EXPECT_EQ(Position(&IAgtScheduler::GetTaskStatus), 16);
  EXPECT_EQ(Position(&IAgtScheduler::GetTaskLastRunResult), 20);
  EXPECT_EQ(Position(&IAgtScheduler::GetTaskRunCount), 21);

  EXPECT_EQ(Position(&IAgtTask::get_Enabled), 8);
  EXPECT_EQ(Position(&IAgtTask::put_Enabled), 9);
  EXPECT_EQ(Position(&IAgtTask::get_MissedTaskDelay), 11);
  EXPECT_EQ(Position(&IAgtTask::put_RunIfMissed), 14);
  EXPECT_EQ(Position(&IAgtTask::get_ScanPeriod), 17);
  EXPECT_EQ(Position(&IAgtTask::put_CreationMark), 20);
  EXPECT_EQ(Position(&IAgtTask::get_DisplayName), 21);
  EXPECT_EQ(Position(&IAgtTask::put_DisplayName), 22);
  EXPECT_EQ(Position(&IAgtTask::get_Creator), 24);
  EXPECT_EQ(Position(&IAgtTask::put_OwningSoftware), 27);
  EXPECT_EQ(Position(&IAgtTask::GetSetting), 28);
  EXPECT_EQ(Position(&IAgtTask::SetSetting), 29);
  EXPECT_EQ(Position(&IAgtTask::SetRunAsAccount), 31);
  EXPECT_EQ(Position(&IAgtTask::Save), 32);
  EXPECT_EQ(Position(&IAgtTask::get_TaskType), 35);
  EXPECT_EQ(Position(&IAgtTask::put_TaskType), 36);
  EXPECT_EQ(Position(&IAgtTask::GetSchedule), 38);
  EXPECT_EQ(Position(&IAgtTask::get_TaskData), 43);

  EXPECT_EQ(Position(&IAgtSchedule::get_GmtTime), 7);
  EXPECT_EQ(Position(&IAgtSchedule::put_GmtTime), 8);
  EXPECT_EQ(Position(&IAgtSchedule::get_StartHour), 10);
  EXPECT_EQ(Position(&IAgtSchedule::get_StartMonth), 16);
  EXPECT_EQ(Position(&IAgtSchedule::put_StartYear), 19);
  EXPECT_EQ(Position(&IAgtSchedule::put_EndDay), 23);
  EXPECT_EQ(Position(&IAgtSchedule::put_EndYear), 27);
  EXPECT_EQ(Position(&IAgtSchedule::get_RepeatOption), 30);
  EXPECT_EQ(Position(&IAgtSchedule::put_UntilDuration), 41);
  EXPECT_EQ(Position(&IAgtSchedule::get_MonthlyOption), 54);
  EXPECT_EQ(Position(&IAgtSchedule::put_MonthlyMaskMonthsOfYear), 63);
  EXPECT_EQ(Position(&IAgtSchedule::get_ScheduleType), 66);
  EXPECT_EQ(Position(&IAgtSchedule::put_StartupDelay), 69);

  EXPECT_EQ(Position(&IAgtTaskEnum::Close), 9);
  EXPECT_EQ(Position(&IAgtTaskEnum::First), 10);
  EXPECT_EQ(Position(&IAgtTaskEnum::Next), 11);

  EXPECT_EQ(Position(&IFrameworkCallback::OnTaskEvent), 7);
  EXPECT_EQ(Position(&IFrameworkCallback::OnShutdown), 8);
}

}  // namespace
