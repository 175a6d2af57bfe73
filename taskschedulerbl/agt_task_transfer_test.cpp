// Task transfer through the bridge against the agent's scheduler server:
// schedules written and read back, the listing and its filters, and every
// failure branch reached with the server's injected faults.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agt_server_results.h"
#include "platform/codepage.h"
#include "taskschedulerbl/agt_agent_test_fixture.h"
#include "taskschedulerbl/agttaskschedulebl.h"
#include "taskschedulerbl/agttaskscheduleimp.h"

namespace {

using agent::AgtServerFault;
using agt_test::AgentFixture;
using agt_test::Bridge;
using agt_test::kSoftwareId;

// A task with every schedule value set apart from the others.
AgtTaskScheduleClass FullTask() {
  // Each field gets its own value, mostly distinct numbers from 11 to 28, so a value read back
  // into the wrong field shows up as a mismatch instead of passing by coincidence.
  AgtTaskScheduleClass task;
  task.taskType = L"UPDATE";
  // The start's date and time numbers (2031, 15, 6, 13, 14) also differ from every other field;
  // the read with a failing month below still gives day 15.
  task.start = {2031, 15, 6, 13, 14, true, true, true};
  task.endDate = {2032, 17, 8, 0, 0, true, true, false};
  task.endDateEnabled = true;
  task.untilOption = kAgtUntilDuration;
  task.untilHour = 20;
  task.untilMinute = 21;
  task.untilDuration = 22;
  task.repeatable = true;
  task.repeatOption = kAgtRepeatHours;
  task.repeatInterval = 19;
  task.onceADayEnabled = true;
  task.dailyRepeatDays = 24;
  task.weeklyRepeatWeeks = 25;
  task.weeklyMaskDaysOfWeek = 0x2A;
  task.monthlyOption = kAgtMonthlyWeekAndDay;
  task.monthlyDayNumOfMonth = 26;
  task.monthlyWeekNumOfMonth = 4;
  task.monthlyDayOfWeek = 5;
  task.monthlyMaskMonthsOfYear = 0x0F0F;
  task.idleMinutes = 27;
  task.scheduleType = kAgtScheduleMonthly;
  task.enabled = true;
  task.runIfMissed = true;
  task.missedTaskDelay = 11;
  task.scanPeriod = 12;
  task.stopScanPeriod = true;
  task.startupDelay = 28;
  task.randomizationEnabled = true;
  task.randomizationWndMins = 23;
  task.runAsUser = L"scanner";
  task.runAsDomain = L"CORP";
  task.runAsPassword = L"s3cret";
  task.settings = {{L"General", L"szGuid", L"{G-1}"}, {L"Scan", L"Depth", L"3"}};
  return task;
}

// What a task written by the bridge reads back as: the schedule as written,
// the identity the agent gives, no end date (the agent does not hand it
// back) and only what the agent keeps.
AgtTaskScheduleClass ExpectedReadBack(const AgtTaskScheduleClass& written, const wchar_t* name) {
  // Fields not set here, such as the run-as account, password and settings, stay at their defaults
  // because ReadTask does not return them; the test checks them in the stored record instead.
  AgtTaskScheduleClass expected;
  // The id part is reset to its defaults, so only taskId, taskName and agentText of it carry
  // expected values.
  static_cast<AgtTaskScheduleId&>(expected) = AgtTaskScheduleId{};
  expected.taskId = name;
  expected.taskName = name;
  expected.taskType = written.taskType;
  expected.agentText = kSoftwareId;
  expected.start = written.start;
  // hasDate is worked out the way the setters do it, from day and month both being nonzero, so the
  // "start without a date" case with day 0 and month 0 expects hasDate false; hasTime is always
  // expected true.
  expected.start.hasDate = written.start.day != 0 && written.start.month != 0;
  expected.start.hasTime = true;
  // The end date comes back empty apart from its GMT flag, which follows the start's.
  expected.endDate = ScheduleDateTime{};
  expected.endDate.isGmt = written.start.isGmt;
  expected.endDateEnabled = written.endDateEnabled;
  expected.untilOption = written.untilOption;
  expected.untilHour = written.untilHour;
  expected.untilMinute = written.untilMinute;
  expected.untilDuration = written.untilDuration;
  expected.repeatable = written.repeatable;
  expected.repeatOption = written.repeatOption;
  expected.repeatInterval = written.repeatInterval;
  expected.onceADayEnabled = written.onceADayEnabled;
  expected.dailyRepeatDays = written.dailyRepeatDays;
  expected.weeklyRepeatWeeks = written.weeklyRepeatWeeks;
  expected.weeklyMaskDaysOfWeek = written.weeklyMaskDaysOfWeek;
  expected.monthlyOption = written.monthlyOption;
  expected.monthlyDayNumOfMonth = written.monthlyDayNumOfMonth;
  expected.monthlyWeekNumOfMonth = written.monthlyWeekNumOfMonth;
  expected.monthlyDayOfWeek = written.monthlyDayOfWeek;
  expected.monthlyMaskMonthsOfYear = written.monthlyMaskMonthsOfYear;
  expected.idleMinutes = written.idleMinutes;
  expected.scheduleType = written.scheduleType;
  expected.enabled = written.enabled;
  expected.scanPeriod = written.scanPeriod;
  // stopScanPeriod is derived, not copied: it is expected true whenever scanPeriod is nonzero, so
  // the start-up case with scanPeriod 0 expects false.
  expected.stopScanPeriod = written.scanPeriod != 0;
  expected.runIfMissed = written.runIfMissed;
  expected.missedTaskDelay = written.missedTaskDelay;
  expected.startupDelay = written.startupDelay;
  expected.randomizationEnabled = written.randomizationEnabled;
  expected.randomizationWndMins = written.randomizationWndMins;
  expected.scheduleTemplate = 255;  // not the agent's: the reset value
  return expected;
}

// With the service stopped, the bridge cannot be built: ok() is false and LastResult holds the
// creation error.
TEST_F(AgentFixture, StoppedAgentFailsInitializeCleanly) {
  ASSERT_EQ(store_->SetServiceRunning(false), S_OK);
  {
    // The bridge is destroyed before the log is read, so anything logged during teardown is also
    // in the check below.
    Bridge bridge;
    EXPECT_FALSE(bridge.ok());
    EXPECT_EQ(bridge->LastResult(), CO_E_SERVER_EXEC_FAILURE);
  }
  // Exactly one severity-3 line mentions CoCreateInstance, and it carries the failing result in
  // hex.
  EXPECT_EQ(Logged(3, L"CoCreateInstance"),
            std::vector<std::wstring>{
                L"ERROR: AgtSchedulerImp CoCreateInstance Failed for VaComServer. Error code = "
                L"0x80080005 "});
}

// Schedules written through one bridge and read back through another come
// back the same, whichever shape they have.
TEST_F(AgentFixture, WrittenScheduleReadsBackTheSame) {
  // A label for the trace and a function that reshapes the full task; the captureless lambdas
  // below convert to this function pointer.
  struct Case {
    const char* what;
    void (*shape)(AgtTaskScheduleClass&);
  };
  const Case cases[] = {
      {"every value set", [](AgtTaskScheduleClass&) {}},
      {"daily",
       [](AgtTaskScheduleClass& t) {
         // Starting from a default task makes every field the daily case does not set a default.
         t = AgtTaskScheduleClass();
         t.start = {2025, 1, 2, 3, 4, false, true, true};
         t.scheduleType = kAgtScheduleDaily;
         t.dailyRepeatDays = 1;
         t.enabled = true;
       }},
      {"weekly on Wednesday, local time",
       [](AgtTaskScheduleClass& t) {
         t.start.isGmt = false;
         t.scheduleType = kAgtScheduleWeekly;
         t.weeklyRepeatWeeks = 2;
         t.weeklyMaskDaysOfWeek = 1 << 3;
       }},
      {"start without a date",
       [](AgtTaskScheduleClass& t) {
         // Day and month 0 make this a start without a date, which reads back with hasDate false.
         t.start = {2030, 0, 0, 23, 59, false, false, true};
         t.scheduleType = kAgtScheduleOnce;
       }},
      {"at start-up, nothing enabled",
       [](AgtTaskScheduleClass& t) {
         t.scheduleType = kAgtScheduleAtStartup;
         t.startupDelay = 0;
         t.enabled = t.runIfMissed = t.repeatable = t.onceADayEnabled = false;
         t.randomizationEnabled = t.endDateEnabled = false;
         t.scanPeriod = 0;
         t.missedTaskDelay = 0;
       }},
      {"16-bit values with their sign",
       [](AgtTaskScheduleClass& t) {
         // Negative options and the largest positive 16-bit value check that the sign survives the
         // round trip; 0xFFF sets twelve month bits.
         t.repeatOption = -1;
         t.untilOption = -2;
         t.monthlyOption = 32767;
         t.start.month = 12;
         t.monthlyMaskMonthsOfYear = 0xFFF;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case reshapes a fresh full task, so no change from one case leaks into the next.
    AgtTaskScheduleClass written = FullTask();
    c.shape(written);
    // The label is widened char by char, which works for its plain ASCII text, and gives each case
    // its own task name.
    const std::wstring name = L"{TASK-" + std::wstring(c.what, c.what + std::strlen(c.what)) + L"}";
    {
      // Writing and reading through separate bridges makes the read come from the agent, not from
      // anything the first bridge kept.
      Bridge bridge;
      ASSERT_TRUE(bridge.ok());
      ASSERT_EQ(SaveTaskToAgent(bridge.get(), name.c_str(), written), 0);
    }
    AgtTaskScheduleClass read;
    AgtTaskStatus status;
    {
      Bridge bridge;
      ASSERT_TRUE(bridge.ok());
      ASSERT_TRUE(bridge->ReadTask(name.c_str(), read, status));
    }
    EXPECT_EQ(read, ExpectedReadBack(written, name.c_str()));
    // A task that has just been written and never run reads back with status kAgtTaskUnknown.
    EXPECT_EQ(status.status, kAgtTaskUnknown);

    // What ReadTask does not bring back is in the agent all the same.
    const agent::AgtTaskRecord stored = Stored(name);
    // The end date is stored in the agent although ReadTask leaves it empty.
    EXPECT_EQ(stored.schedule.endDay, written.endDate.day);
    EXPECT_EQ(stored.schedule.endMonth, written.endDate.month);
    EXPECT_EQ(stored.schedule.endYear, written.endDate.year);
    EXPECT_EQ(stored.creator, kSoftwareId);
    EXPECT_EQ(stored.owningSoftware, kSoftwareId);
    EXPECT_EQ(stored.creationMark, L"*");
    EXPECT_EQ(stored.runAsUser, written.runAsUser);
    EXPECT_EQ(stored.runAsDomain, written.runAsDomain);
    // The password is kept only in protected form: empty exactly when the written one is empty,
    // and never containing the plain text.
    EXPECT_EQ(stored.protectedPassword.empty(), written.runAsPassword.empty());
    EXPECT_EQ(stored.protectedPassword.find(L"s3cret"), std::wstring::npos);
    ASSERT_EQ(stored.settings.size(), written.settings.size());
    for (size_t i = 0; i < written.settings.size(); ++i) {
      EXPECT_EQ(stored.settings[i].section, written.settings[i].section);
      // The setting's name is stored as the record's key.
      EXPECT_EQ(stored.settings[i].key, written.settings[i].name);
      EXPECT_EQ(stored.settings[i].value, written.settings[i].value);
    }
  }
}

TEST_F(AgentFixture, WriteTaskCreatesANewTaskAndSavesAnExistingOne) {
  AgtTaskScheduleClass task = FullTask();
  {
    Bridge bridge;
    ASSERT_TRUE(bridge.ok());
    // {T1} does not exist yet, so this write creates it.
    EXPECT_TRUE(bridge->WriteTask(L"{T1}", task));
  }
  // Creating goes through the failed open, logged with its result.
  const auto opened = Logged(8, L"ModifyTask");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(
      opened[0].rfind(L"task ModifyTask - End - AGT scheduler.: {T1}, HOST_TP_2200, 80070002, ", 0),
      0u)
      << std::string(opened[0].begin(), opened[0].end());
  // The name is freed and deleted before it is made anew; the agent had none.
  EXPECT_EQ(Logged(8, L"ERROR"),
            std::vector<std::wstring>{
                L"ERROR: Unable to DeleteTask - AGT scheduler.: {T1}, HOST_TP_2200, 80070002\n"});

  // Clearing the log makes the zero-size check below concern the second write only.
  log_->Clear();
  task.dailyRepeatDays = 99;
  task.taskType = L"RESTORE";  // only a new task takes its type
  {
    Bridge bridge;
    ASSERT_TRUE(bridge.ok());
    // Writing {t1} updates the stored {T1}; its display name takes the new spelling while its type
    // stays UPDATE.
    EXPECT_TRUE(bridge->WriteTask(L"{t1}", task));  // names ignore case
  }
  // Saving a task that already exists logs nothing at all.
  EXPECT_EQ(log_->Size(), 0u);
  const agent::AgtTaskRecord stored = Stored(L"{T1}");
  EXPECT_EQ(stored.schedule.dailyRepeatDays, 99);
  EXPECT_EQ(stored.taskType, L"UPDATE");
  EXPECT_EQ(stored.displayName, L"{t1}");
}

// A task loaded with a password it could not recover (another pass phrase)
// holds only the protected text; writing it must not empty the agent's.
TEST_F(AgentFixture, WriteTaskKeepsTheAgentsPasswordWhenOursIsNotRecovered) {
  AgtTaskScheduleClass task = FullTask();
  ASSERT_FALSE(task.runAsPassword.empty());
  {
    Bridge bridge;
    ASSERT_TRUE(bridge.ok());
    ASSERT_TRUE(bridge->WriteTask(L"{T2}", task));
  }
  const std::wstring agentPassword = Stored(L"{T2}").protectedPassword;
  ASSERT_FALSE(agentPassword.empty());

  // An empty plain password next to a protected text models a password that could not be
  // recovered.
  task.runAsPassword.clear();
  task.protectedPassword = L"made with another pass phrase";
  task.dailyRepeatDays = 7;
  {
    Bridge bridge;
    ASSERT_TRUE(bridge.ok());
    EXPECT_TRUE(bridge->WriteTask(L"{T2}", task));
  }
  const agent::AgtTaskRecord stored = Stored(L"{T2}");
  EXPECT_EQ(stored.schedule.dailyRepeatDays, 7);
  // The agent's own protected text stays, and one severity-3 line reports the run-as password.
  EXPECT_EQ(stored.protectedPassword, agentPassword);
  EXPECT_EQ(Logged(3, L"The run-as password").size(), 1u);

  // A task that the agent does not have yet gets the account, without one.
  {
    Bridge bridge;
    ASSERT_TRUE(bridge.ok());
    // {T3} is new, so it gets the account but no password, since there is no plain one to protect.
    EXPECT_TRUE(bridge->WriteTask(L"{T3}", task));
  }
  EXPECT_TRUE(Stored(L"{T3}").protectedPassword.empty());
  EXPECT_EQ(Stored(L"{T3}").runAsUser, task.runAsUser);

  // A changed account reaches the agent task, without the password that
  // belonged to the account before.
  for (const auto& [user, domain] : {std::pair{L"other", L"CORP"}, std::pair{L"other", L"LAB"}}) {
    SCOPED_TRACE(platform::WideToUtf8(std::wstring(user) + L"@" + domain));
    task.runAsUser = user;
    task.runAsDomain = domain;
    {
      Bridge bridge;
      ASSERT_TRUE(bridge.ok());
      EXPECT_TRUE(bridge->WriteTask(L"{T2}", task));
    }
    const agent::AgtTaskRecord changed = Stored(L"{T2}");
    EXPECT_EQ(changed.runAsUser, user);
    EXPECT_EQ(changed.runAsDomain, domain);
    EXPECT_TRUE(changed.protectedPassword.empty());
  }
}

// Faults are armed on the open, create and free calls, so any agent call would make Fired()
// nonzero.
TEST_F(AgentFixture, SaveTaskToAgentRefusesAnEmptyNameWithoutCallingTheAgent) {
  Bridge bridge;
  ASSERT_TRUE(bridge.ok());
  Fail("IAgtScheduler", "OpenTask");
  Fail("IAgtScheduler", "CreateTask");
  Fail("IAgtScheduler", "FreeTask");
  // An empty name, a null name and a null bridge each return 255 before any agent call and without
  // logging.
  EXPECT_EQ(SaveTaskToAgent(bridge.get(), L"", FullTask()), 255);
  EXPECT_EQ(SaveTaskToAgent(bridge.get(), nullptr, FullTask()), 255);
  EXPECT_EQ(SaveTaskToAgent(nullptr, L"{T}", FullTask()), 255);
  EXPECT_EQ(server_->faults().Fired(), 0);
  EXPECT_EQ(log_->Size(), 0u);
  // A failed write is 255 too.
  EXPECT_EQ(SaveTaskToAgent(bridge.get(), L"{T}", FullTask()), 255);
  EXPECT_GT(server_->faults().Fired(), 0);
}

// Each failing agent call of a write: the write fails, the right line is
// logged and nothing half-written is stored.
TEST_F(AgentFixture, WriteTaskStopsAtTheFirstFailure) {
  // existing marks cases where the task is stored first with dailyRepeatDays 1; the failing write
  // carries 2, so an unchanged 1 proves nothing was half-saved.
  const struct {
    const char* interface;
    const char* method;
    bool existing;          // the task is stored before the write
    const wchar_t* logged;  // a logged line begins with this; null: none expected
  } cases[] = {
      {"IAgtScheduler", "CreateTask", false,
       L"ERROR: Unable to CreateTask - AGT scheduler.: {W}, HOST_TP_2200, 80004005\n"},
      {"IAgtTask", "put_Creator", false, nullptr},
      {"IAgtTask", "put_CreationMark", false, nullptr},
      {"IAgtTask", "put_TaskType", false, nullptr},
      {"IAgtTask", "GetSchedule", false, nullptr},
      {"IAgtTask", "put_DisplayName", false,
       L"ERROR: Unable to save all settings to AGT task.: {W}\n"},
      {"IAgtTask", "put_Enabled", false, L"ERROR: Unable to save all settings to AGT task.: {W}\n"},
      {"IAgtSchedule", "put_GmtTime", false,
       L"ERROR: Unable to save all settings to AGT task.: {W}\n"},
      {"IAgtSchedule", "put_StartupDelay", false,
       L"ERROR: Unable to save all settings to AGT task.: {W}\n"},
      {"IAgtSchedule", "put_ScheduleType", true,
       L"ERROR: Unable to save all settings to AGT task.: {W}\n"},
      {"IAgtTask", "put_ScanPeriod", true,
       L"ERROR: Unable to save all settings to AGT task.: {W}\n"},
      {"IAgtTask", "SetSetting", false, L"ERROR: Unable to save all settings to AGT task.: {W}\n"},
      {"IAgtTask", "SetRunAsAccount", true,
       L"ERROR: Unable to save all settings to AGT task.: {W}\n"},
      {"IAgtScheduler", "AddTask", false,
       L"ERROR: Unable to AddTask - AGT scheduler.: {W}, 80004005\n"},
      {"IAgtTask", "Save", true, L"ERROR: Unable to Save Task - AGT scheduler.: {W}, 80004005\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.interface) + "::" + c.method);
    // Each case starts with no {W} stored and no fault armed, so the seeding write succeeds.
    store_->Delete(L"{W}");
    server_->faults().Clear();
    AgtTaskScheduleClass before = FullTask();
    before.dailyRepeatDays = 1;
    if (c.existing) {
      Bridge bridge;
      ASSERT_TRUE(bridge->WriteTask(L"{W}", before));
    }
    log_->Clear();
    // Clearing again after seeding means the fault state covers only the write under test.
    server_->faults().Clear();
    Fail(c.interface, c.method);
    AgtTaskScheduleClass task = FullTask();
    task.dailyRepeatDays = 2;
    {
      Bridge bridge;
      ASSERT_TRUE(bridge.ok());
      EXPECT_FALSE(bridge->WriteTask(L"{W}", task));
    }
    EXPECT_GT(server_->faults().Fired(), 0);
    // Cases with a null line check only that the write fails and leaves no partial task.
    if (c.logged != nullptr) {
      bool found = false;
      for (const auto& record : log_->Records()) {
        // The expected text must match one severity-8 message exactly, trailing newline included,
        // anywhere in the log.
        found = found || (record.severity == 8 && record.message == c.logged);
      }
      EXPECT_TRUE(found) << "missing: " << std::string(c.logged, c.logged + std::wcslen(c.logged));
    }
    if (c.existing) {
      EXPECT_EQ(Stored(L"{W}").schedule.dailyRepeatDays, 1);  // unchanged
    } else {
      EXPECT_FALSE(IsStored(L"{W}"));
    }
  }
  // No fault stays armed once the test ends.
  server_->faults().Clear();
}

TEST_F(AgentFixture, WriteTaskLogsAFreeTaskTheAgentObjectsTo) {
  // Freeing and deleting are refused, but neither stops the write itself.
  Fail("IAgtScheduler", "FreeTask", E_ACCESSDENIED);
  Fail("IAgtScheduler", "DeleteTask", E_ACCESSDENIED);
  {
    Bridge bridge;
    EXPECT_TRUE(bridge->WriteTask(L"{F}", FullTask()));
    // LastResult holds the result of the last call, the FreeTask at the end, even though the write
    // succeeded.
    EXPECT_EQ(bridge->LastResult(), E_ACCESSDENIED);  // the closing FreeTask
  }
  // FreeTask fails twice, once after the failed open and once at the end, and each failure is
  // logged.
  EXPECT_EQ(Logged(8, L"Unable to FreeTask").size(), 2u);  // after the open and at the end
  EXPECT_EQ(Logged(8, L"Unable to DeleteTask"),
            std::vector<std::wstring>{
                L"ERROR: Unable to DeleteTask - AGT scheduler.: {F}, HOST_TP_2200, 80070005\n"});
  EXPECT_TRUE(IsStored(L"{F}"));
}

// The task and status are filled in before the read, so the checks show a missing task resets
// both.
TEST_F(AgentFixture, ReadTaskOfAMissingTaskResetsTheRecord) {
  AgtTaskScheduleClass task = FullTask();
  AgtTaskStatus status{1, 2, 3};
  Bridge bridge;
  ASSERT_TRUE(bridge.ok());
  EXPECT_FALSE(bridge->ReadTask(L"{NOPE}", task, status));
  // After a failed read the whole record equals a default-constructed one.
  EXPECT_EQ(task, AgtTaskScheduleClass());
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.lastRunResult, 0);
  EXPECT_EQ(status.runCount, 0);
}

TEST_F(AgentFixture, ReadTaskReportsTheStatusAndItsName) {
  // Seeding gives the task a display name and a creator separate from its id.
  Seed(L"{S}", kSoftwareId, L"Status task");
  // The status, last run result and run count seeded here come back through ReadTask.
  ASSERT_EQ(store_->SetStatus(L"{S}", kAgtTaskHasFailed, -7, 3), S_OK);
  AgtTaskScheduleClass task;
  AgtTaskStatus status;
  {
    Bridge bridge;
    ASSERT_TRUE(bridge->ReadTask(L"{S}", task, status));
  }
  EXPECT_EQ(status.status, kAgtTaskHasFailed);
  EXPECT_EQ(status.lastRunResult, -7);
  EXPECT_EQ(status.runCount, 3);
  // The status is logged by its enum name at severity 8.
  EXPECT_EQ(Logged(8, L"Task Status"), std::vector<std::wstring>{L"Task Status:eTaskHasFailed"});
  EXPECT_EQ(task.taskName, L"Status task");
  EXPECT_EQ(task.agentText, L"CREATOR_HOST_TP_2200");  // the creator, not the owner

  log_->Clear();
  // Only the status and run-count calls fail, so those two read as 0 while the last run result,
  // read by another call, still comes back as -7.
  Fail("IAgtScheduler", "GetTaskStatus");
  Fail("IAgtScheduler", "GetTaskRunCount");
  {
    Bridge bridge;
    ASSERT_TRUE(bridge->ReadTask(L"{S}", task, status));
  }
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.lastRunResult, -7);
  EXPECT_EQ(status.runCount, 0);
  // With the status call failing, no status line is logged.
  EXPECT_TRUE(Logged(8, L"Task Status").empty());
}

TEST_F(AgentFixture, ReadTaskKeepsDefaultsForValuesTheAgentDoesNotAnswer) {
  {
    Bridge bridge;
    ASSERT_TRUE(bridge->WriteTask(L"{D}", FullTask()));
  }
  // Each failing getter leaves its field at the value the read gives without an answer; the other
  // fields are still read.
  Fail("IAgtSchedule", "get_StartupDelay");
  Fail("IAgtTask", "get_MissedTaskDelay");
  Fail("IAgtSchedule", "get_ScheduleType");
  Fail("IAgtSchedule", "get_StartMonth");
  Fail("IAgtTask", "get_ScanPeriod");
  Fail("IAgtTask", "get_TaskType");
  AgtTaskScheduleClass task;
  AgtTaskStatus status;
  {
    Bridge bridge;
    ASSERT_TRUE(bridge->ReadTask(L"{D}", task, status));
  }
  // The failing delay getters leave 5 in both fields, not the 28 and 11 that were written.
  EXPECT_EQ(task.startupDelay, 5);
  EXPECT_EQ(task.missedTaskDelay, 5);
  EXPECT_EQ(task.scheduleType, 0);
  EXPECT_EQ(task.start.month, 0);
  EXPECT_FALSE(task.start.hasDate);  // no month, no date
  EXPECT_TRUE(task.start.hasTime);
  // The day is still read even though the month is not, yet hasDate needs both, so it is false.
  EXPECT_EQ(task.start.day, 15);
  EXPECT_EQ(task.scanPeriod, 0);
  EXPECT_FALSE(task.stopScanPeriod);
  EXPECT_EQ(task.taskType, L"");  // a failing read leaves the field empty
  // dailyRepeatDays had no fault and reads back as written.
  EXPECT_EQ(task.dailyRepeatDays, 24);

  server_->faults().Clear();
  // Without the schedule, none of the schedule's values are read, while the task's own values
  // still are.
  Fail("IAgtTask", "GetSchedule");
  {
    Bridge bridge;
    ASSERT_TRUE(bridge->ReadTask(L"{D}", task, status));
  }
  EXPECT_EQ(task.startupDelay, 0);  // without a schedule nothing is read
  EXPECT_EQ(task.scheduleType, 5);
  // missedTaskDelay is read from the task, not from the schedule, so it still comes back as
  // written.
  EXPECT_EQ(task.missedTaskDelay, 11);
}

// Two processes share the agent's file: tasks written in each (at the same
// time) read back in a third with the same schedule.
TEST_F(AgentFixture, ProcessesSharingTheAgentFileSeeEachOthersTasks) {
  // The fixture's store and server are released so that each child opens the agent file on its
  // own; the parent registers again after the children finish.
  store_.reset();
  server_.reset();  // the children open the file themselves
  // The two tasks differ in schedule type and GMT flag, so the read-back can tell which one each
  // name holds.
  const std::vector<AgtTaskScheduleClass> written = [] {
    AgtTaskScheduleClass weekly = FullTask();
    weekly.scheduleType = kAgtScheduleWeekly;
    weekly.weeklyMaskDaysOfWeek = 0x41;
    AgtTaskScheduleClass daily = FullTask();
    daily.scheduleType = kAgtScheduleDaily;
    daily.start.isGmt = false;
    return std::vector{weekly, daily};
  }();
  const wchar_t* names[] = {L"{P0}", L"{P1}"};

  std::vector<pid_t> children;
  for (size_t i = 0; i < written.size(); ++i) {
    // Each child registers its own server on the shared file and writes one task; the exit code is
    // 0 on success, 1 if registration fails and 2 if the write fails.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::unique_ptr<agent::AgentSchedulerRegistration> server;
      int code = 1;
      if (agent::RegisterAgentSchedulerServer(storePath_, &server) == S_OK) {
        Bridge bridge;
        code = bridge.ok() && SaveTaskToAgent(bridge.get(), names[i], written[i]) == 0 ? 0 : 2;
      }
      // _exit skips destructors and atexit handlers, so the child does not run the parent's test
      // teardown.
      _exit(code);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    // Every child must be reaped, must have exited normally and must have exited with 0.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }

  ASSERT_EQ(agent::RegisterAgentSchedulerServer(storePath_, &server_), S_OK);
  Bridge bridge;
  ASSERT_TRUE(bridge.ok());
  std::vector<AgtTaskScheduleId> listed;
  // Listing by the software id finds both tasks that the two processes wrote.
  EXPECT_EQ(bridge->EnumTasks(kSoftwareId, listed), 0);
  EXPECT_EQ(listed.size(), 2u);
  for (size_t i = 0; i < written.size(); ++i) {
    SCOPED_TRACE(i);
    AgtTaskScheduleClass read;
    AgtTaskStatus status;
    ASSERT_TRUE(bridge->ReadTask(names[i], read, status));
    // Each task written in a child reads back in this third process as if it had been written
    // here.
    EXPECT_EQ(read, ExpectedReadBack(written[i], names[i]));
  }
}

}  // namespace
