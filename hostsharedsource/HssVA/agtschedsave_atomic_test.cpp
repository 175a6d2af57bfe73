// A task's save is one change of the hive: a process killed in the middle of
// it, or a thread reading during it, finds the old schedule or the new one,
// never half of each.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "hostsharedsource/HssVA/agtschedconvert.h"
#include "hostsharedsource/HssVA/agtschedconvert_test_util.h"
#include "platform/registry_faults.h"
#include "platform/registry_transaction.h"
#include "platform/sqlite_database.h"

namespace agtsched::test {
namespace {

using platform::registry::Fault;
using platform::registry::FaultOp;
using platform::registry::ScopedFault;

using AgtSchedSaveTest = AgtSchedFixture;

constexpr const wchar_t* kTaskId = L"{0B5E7A12-44C1-4F0E-8D21-9C7F3A6B2E10}";

ScheduleInfo Schedule(int32_t hour, bool weekly) {
  ScheduleInfo info{};
  info.eScheduleType = weekly ? kScheduleTypeWeekly : kScheduleTypeDaily;
  info.Daily_nRepeatDays = weekly ? 0 : 3;
  info.Weekly_nRepeatWeeks = weekly ? 2 : 0;
  info.Weekly_maskDaysOfWeek = weekly ? kMonday | kFriday : 0;
  info.nStartHour = hour;
  info.nStartMinute = hour + 1;
  info.nStartDay = 14;
  info.nStartMonth = 2;
  info.nStartYear = 2024 + hour;
  info.bStopDateValid = weekly;
  info.nStopDay = weekly ? 31 : 0;
  info.nStopMonth = weekly ? 12 : 0;
  info.nStopYear = weekly ? 2030 : 0;
  info.uMissedTaskDelay = static_cast<uint32_t>(hour);
  info.bSchedEnabled = weekly;
  return info;
}

std::string IntegrityOf(const std::filesystem::path& file) {
  std::unique_ptr<platform::SqliteDatabase> db;
  if (!platform::SqliteDatabase::Open(file, platform::SqliteDatabase::Access::kReadOnly, &db)
           .ok()) {
    return "cannot open";
  }
  std::string verdict = "no answer";
  db->RunInTransaction("check", false, [&] {
    platform::SqliteStatement check = db->Prepare("PRAGMA integrity_check");
    if (check.Step()) verdict = std::string(check.ColumnText(0));
    return true;
  });
  return verdict;
}

// Kills a child process at the Nth call of each kind inside the save (and at
// its commit), for N from 1 until the save gets through: the hive the parent
// opens again holds the old values whole, and is sound.
TEST_F(AgtSchedSaveTest, ProcessKilledMidSaveLeavesTheOldSchedule) {
  const std::filesystem::path file = dir_.path() / "hive" / "registry.db";
  hive_.reset();
  hive_ = std::make_unique<platform::registry::ScopedHive>(file);
  ASSERT_EQ(hive_->status(), ERROR_SUCCESS);
  const std::wstring path = TaskPath(kTaskId);
  ScheduleInfo old = Schedule(1, false);
  ASSERT_EQ(SaveTaskToRegistry(kTaskId, L"old", &old), 1);
  const StoredValues before = ValuesOf(path);

  const FaultOp ops[] = {FaultOp::kSetValue, FaultOp::kDeleteValue, FaultOp::kCommit};
  int kills = 0;
  for (const FaultOp op : ops) {
    for (int skip = 0;; ++skip) {
      SCOPED_TRACE(::testing::Message() << "op " << static_cast<int>(op) << ", call " << skip + 1);
      platform::registry::CloseHive();  // a child opens its own connection
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ScopedFault die(Fault(op, {}, ERROR_ACCESS_DENIED, skip, 1, {}, [] { raise(SIGKILL); }));
        ScheduleInfo next = Schedule(7, true);
        SaveTaskToRegistry(kTaskId, L"new", &next);
        _exit(3);  // the save got through without meeting the fault
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      if (WIFEXITED(status)) {
        ASSERT_EQ(WEXITSTATUS(status), 3);
        break;
      }
      ASSERT_TRUE(WIFSIGNALED(status));
      ASSERT_EQ(WTERMSIG(status), SIGKILL);
      ++kills;
      EXPECT_EQ(ValuesOf(path), before);
      platform::registry::CloseHive();
      EXPECT_EQ(IntegrityOf(file), "ok");
      if (ValuesOf(path) != before) return;  // one report is enough
    }
    // The child that got through stored the new schedule: start again.
    EXPECT_EQ(StringValue(path, L"szTaskName"), L"new");
    ASSERT_EQ(SaveTaskToRegistry(kTaskId, L"old", &old), 1);
    ASSERT_EQ(ValuesOf(path), before);
  }
  EXPECT_GT(kills, 30);  // every value written, each password removal, the commit
}

// A thread that loads the task while another saves it, over and over, always
// finds one of the two schedules whole; a raw dump in a transaction of its
// own likewise.
TEST_F(AgtSchedSaveTest, ReaderDuringSavesSeesOneScheduleWhole) {
  const std::wstring path = TaskPath(kTaskId);
  const ScheduleInfo schedules[] = {Schedule(1, false), Schedule(7, true)};
  const wchar_t* const names[] = {L"first", L"second"};
  StoredValues dumps[2];
  for (int i : {1, 0}) {
    ScheduleInfo info = schedules[i];
    ASSERT_EQ(SaveTaskToRegistry(kTaskId, names[i], &info), 1);
    dumps[i] = ValuesOf(path);
  }
  ASSERT_NE(dumps[0], dumps[1]);

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int round = 0; round < 200; ++round) {
      ScheduleInfo info = schedules[round % 2];
      if (SaveTaskToRegistry(kTaskId, names[round % 2], &info) != 1) {
        ADD_FAILURE() << "save " << round;
        break;
      }
    }
    stop = true;
  });
  int loads = 0;
  int mixed = 0;
  while (!stop) {
    wchar_t name[kAgtTaskNameLength] = {};
    ScheduleInfo loaded{};
    if (LoadTaskFromRegistry(kTaskId, name, &loaded) != 1) {
      ++mixed;
      continue;
    }
    const int which = std::wstring(name) == names[0] ? 0 : 1;
    if (DifferingFields(loaded, schedules[which]) != "") {
      ++mixed;
    }
    StoredValues dump;
    {
      platform::registry::RegistryTransaction snapshot;
      dump = ValuesOf(path);
    }
    if (dump != dumps[0] && dump != dumps[1]) {
      ++mixed;
    }
    ++loads;
  }
  writer.join();
  EXPECT_GT(loads, 0);
  EXPECT_EQ(mixed, 0);
}

}  // namespace
}  // namespace agtsched::test
