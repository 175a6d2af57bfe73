// The agent scheduler server as its clients reach it: registered with the
// COM runtime and created with CoCreateInstance.
#include "agent/agt_scheduler_server.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agt_server_registration.h"
#include "agent/agt_server_results.h"
#include "agent/agt_test_support.h"
#include "hostsharedsource/HssVA/password_protection.h"
#include "platform/bstr.h"
#include "platform/com_runtime.h"
#include "platform/test_support.h"

namespace agent {
namespace {

using platform::Bstr;
using platform::ComPtr;

// Sets COM up, registers the server over a private task file and checks at
// the end that no COM object or BSTR of the test is left alive.
class AgtServerFixture : public ::testing::Test {
 protected:
  // The counts are taken before anything is created, so TearDown compares only what this test
  // leaves alive.
  void SetUp() override {
    liveObjects_ = platform::LiveComObjects();
    liveBstrs_ = platform::LiveBstrs();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // Each test registers over its own file in a fresh temporary directory, so no task carries
    // over between tests.
    ASSERT_EQ(RegisterAgentSchedulerServer(path_, &registration_), S_OK);
    ASSERT_EQ(Connect(scheduler_.Receive()), S_OK);
    // A second handle on the same file lets tests seed and check the store directly, bypassing the
    // server.
    ASSERT_EQ(AgtTaskStore::Open(path_, &store_), S_OK);
  }

  // The scheduler and registration are let go before CoUninitialize, so the live counts compared
  // below no longer include them.
  void TearDown() override {
    scheduler_.Reset();
    registration_.reset();
    CoUninitialize();
    EXPECT_EQ(platform::LiveComObjects(), liveObjects_);
    EXPECT_EQ(platform::LiveBstrs(), liveBstrs_);
  }

  // Goes through the COM runtime and the registration, as a client would, rather than calling
  // CreateAgtSchedulerServer.
  static HRESULT Connect(IAgtScheduler** scheduler) {
    return CoCreateInstance(CLSID_VaComServer, nullptr, kAgtSchedulerClassContext,
                            IAgtScheduler::kIid, reinterpret_cast<void**>(scheduler));
  }

  // Writes a task through CreateTask and AddTask, as a client does.
  void Add(const AgtTaskRecord& task, const wchar_t* password = L"") {
    // The length is passed explicitly, so the BSTR holds the name exactly as stored in the record.
    BSTR raw = SysAllocStringLen(task.name.data(), static_cast<UINT>(task.name.size()));
    ComPtr<IAgtTask> object;
    const HRESULT created = scheduler_->CreateTask(&raw, object.Receive());
    // Adopted only after CreateTask, because CreateTask may replace raw. The Bstr then frees
    // whatever raw finally holds, even if the assertion below fails.
    Bstr name = Bstr::Adopt(raw);
    ASSERT_EQ(created, S_OK);
    Fill(object.get(), task, password);
    ASSERT_EQ(scheduler_->AddTask(name.get()), S_OK);
    // After AddTask the name is no longer in created_, so FreeTask returns S_OK. This follows
    // clients, which end every use with FreeTask.
    ASSERT_EQ(scheduler_->FreeTask(name.get()), S_OK);
  }

  static void Fill(IAgtTask* task, const AgtTaskRecord& r, const wchar_t* password) {
    ASSERT_EQ(task->put_DisplayName(Bstr(r.displayName).get()), S_OK);
    ASSERT_EQ(task->put_Creator(Bstr(r.creator).get()), S_OK);
    ASSERT_EQ(task->put_OwningSoftware(Bstr(r.owningSoftware).get()), S_OK);
    ASSERT_EQ(task->put_CreationMark(Bstr(r.creationMark).get()), S_OK);
    ASSERT_EQ(task->put_TaskType(Bstr(r.taskType).get()), S_OK);
    ASSERT_EQ(task->put_TaskData(Bstr(r.taskData).get()), S_OK);
    ASSERT_EQ(task->put_Enabled(r.enabled), S_OK);
    ASSERT_EQ(task->put_RunIfMissed(r.runIfMissed), S_OK);
    ASSERT_EQ(task->put_MissedTaskDelay(r.missedTaskDelay), S_OK);
    ASSERT_EQ(task->put_ScanPeriod(r.scanPeriod), S_OK);
    // Settings are written one by one in record order, so the stored order can be compared with
    // the record's.
    for (const AgtTaskSetting& s : r.settings) {
      ASSERT_EQ(task->SetSetting(Bstr(s.section).get(), Bstr(s.key).get(), Bstr(s.value).get()),
                S_OK);
    }
    // The clear password goes in as an argument because the record keeps only its protected form.
    ASSERT_EQ(task->SetRunAsAccount(Bstr(r.runAsUser).get(), Bstr(r.runAsDomain).get(),
                                    Bstr(password).get()),
              S_OK);
    ComPtr<IAgtSchedule> schedule;
    ASSERT_EQ(task->GetSchedule(schedule.Receive()), S_OK);
    const AgtScheduleValues& v = r.schedule;
    IAgtSchedule* s = schedule.get();
    // Every setter runs while the braced list is built, left to right, before any result is
    // checked, so one failure does not skip the setters after it.
    for (HRESULT hr : {
             s->put_GmtTime(v.gmtTime),
             s->put_StartHour(v.startHour),
             s->put_StartMinute(v.startMinute),
             s->put_StartDay(v.startDay),
             s->put_StartMonth(v.startMonth),
             s->put_StartYear(v.startYear),
             s->put_EndDateEnabled(v.endDateEnabled),
             s->put_EndDay(v.endDay),
             s->put_EndMonth(v.endMonth),
             s->put_EndYear(v.endYear),
             s->put_Repeatable(v.repeatable),
             s->put_RepeatOption(v.repeatOption),
             s->put_RepeatInterval(v.repeatInterval),
             s->put_UntilOption(v.untilOption),
             s->put_UntilHour(v.untilHour),
             s->put_UntilMinute(v.untilMinute),
             s->put_UntilDuration(v.untilDuration),
             s->put_RandomizationEnabled(v.randomizationEnabled),
             s->put_RandomizationWndMins(v.randomizationWndMins),
             s->put_OnceADayEnabled(v.onceADayEnabled),
             s->put_DailyRepeatDays(v.dailyRepeatDays),
             s->put_WeeklyRepeatWeeks(v.weeklyRepeatWeeks),
             s->put_WeeklyMaskDaysOfWeek(v.weeklyMaskDaysOfWeek),
             s->put_MonthlyOption(v.monthlyOption),
             s->put_MonthlyDayNumOfMonth(v.monthlyDayNumOfMonth),
             s->put_MonthlyWeekNumOfMonth(v.monthlyWeekNumOfMonth),
             s->put_MonthlyDayOfWeek(v.monthlyDayOfWeek),
             s->put_MonthlyMaskMonthsOfYear(v.monthlyMaskMonthsOfYear),
             s->put_IdleMinutes(v.idleMinutes),
             s->put_ScheduleType(v.scheduleType),
             s->put_StartupDelay(v.startupDelay),
         }) {
      ASSERT_EQ(hr, S_OK);
    }
  }

  static std::wstring GetText(IAgtTask* task, HRESULT (IAgtTask::*get)(BSTR*)) {
    Bstr value;
    EXPECT_EQ((task->*get)(value.Receive()), S_OK);
    return std::wstring(value.view());
  }

  // The sentinel shows a getter that returns S_OK without writing its output.
  static LONG GetNumber(IAgtTask* task, HRESULT (IAgtTask::*get)(LONG*)) {
    LONG value = -12345;
    EXPECT_EQ((task->*get)(&value), S_OK);
    return value;
  }

  // Reads everything a client can read of a task back into a record.
  static AgtTaskRecord Read(IAgtTask* task) {
    AgtTaskRecord r;
    r.name = GetText(task, &IAgtTask::get_Name);
    r.displayName = GetText(task, &IAgtTask::get_DisplayName);
    r.creator = GetText(task, &IAgtTask::get_Creator);
    r.owningSoftware = GetText(task, &IAgtTask::get_OwningSoftware);
    r.creationMark = GetText(task, &IAgtTask::get_CreationMark);
    r.taskType = GetText(task, &IAgtTask::get_TaskType);
    r.taskData = GetText(task, &IAgtTask::get_TaskData);
    r.enabled = GetNumber(task, &IAgtTask::get_Enabled);
    r.runIfMissed = GetNumber(task, &IAgtTask::get_RunIfMissed);
    r.missedTaskDelay = GetNumber(task, &IAgtTask::get_MissedTaskDelay);
    r.scanPeriod = GetNumber(task, &IAgtTask::get_ScanPeriod);
    // Status is read back, but the last run result and run count are not; Readable zeroes those on
    // the expected side to match.
    r.status = GetNumber(task, &IAgtTask::get_Status);
    Bstr user, domain;
    EXPECT_EQ(task->GetRunAsAccount(user.Receive(), domain.Receive()), S_OK);
    r.runAsUser = user.view();
    r.runAsDomain = domain.view();
    ComPtr<IAgtSchedule> schedule;
    EXPECT_EQ(task->GetSchedule(schedule.Receive()), S_OK);
    // The failed EXPECT above already reports the problem; returning here avoids calling through a
    // null schedule.
    if (!schedule) return r;
    IAgtSchedule* s = schedule.get();
    AgtScheduleValues& v = r.schedule;
    EXPECT_EQ(s->get_GmtTime(&v.gmtTime), S_OK);
    EXPECT_EQ(s->get_StartHour(&v.startHour), S_OK);
    EXPECT_EQ(s->get_StartMinute(&v.startMinute), S_OK);
    EXPECT_EQ(s->get_StartDay(&v.startDay), S_OK);
    EXPECT_EQ(s->get_StartMonth(&v.startMonth), S_OK);
    EXPECT_EQ(s->get_StartYear(&v.startYear), S_OK);
    EXPECT_EQ(s->get_EndDateEnabled(&v.endDateEnabled), S_OK);
    EXPECT_EQ(s->get_EndDay(&v.endDay), S_OK);
    EXPECT_EQ(s->get_EndMonth(&v.endMonth), S_OK);
    EXPECT_EQ(s->get_EndYear(&v.endYear), S_OK);
    EXPECT_EQ(s->get_Repeatable(&v.repeatable), S_OK);
    EXPECT_EQ(s->get_RepeatOption(&v.repeatOption), S_OK);
    EXPECT_EQ(s->get_RepeatInterval(&v.repeatInterval), S_OK);
    EXPECT_EQ(s->get_UntilOption(&v.untilOption), S_OK);
    EXPECT_EQ(s->get_UntilHour(&v.untilHour), S_OK);
    EXPECT_EQ(s->get_UntilMinute(&v.untilMinute), S_OK);
    EXPECT_EQ(s->get_UntilDuration(&v.untilDuration), S_OK);
    EXPECT_EQ(s->get_RandomizationEnabled(&v.randomizationEnabled), S_OK);
    EXPECT_EQ(s->get_RandomizationWndMins(&v.randomizationWndMins), S_OK);
    EXPECT_EQ(s->get_OnceADayEnabled(&v.onceADayEnabled), S_OK);
    EXPECT_EQ(s->get_DailyRepeatDays(&v.dailyRepeatDays), S_OK);
    EXPECT_EQ(s->get_WeeklyRepeatWeeks(&v.weeklyRepeatWeeks), S_OK);
    EXPECT_EQ(s->get_WeeklyMaskDaysOfWeek(&v.weeklyMaskDaysOfWeek), S_OK);
    EXPECT_EQ(s->get_MonthlyOption(&v.monthlyOption), S_OK);
    EXPECT_EQ(s->get_MonthlyDayNumOfMonth(&v.monthlyDayNumOfMonth), S_OK);
    EXPECT_EQ(s->get_MonthlyWeekNumOfMonth(&v.monthlyWeekNumOfMonth), S_OK);
    EXPECT_EQ(s->get_MonthlyDayOfWeek(&v.monthlyDayOfWeek), S_OK);
    EXPECT_EQ(s->get_MonthlyMaskMonthsOfYear(&v.monthlyMaskMonthsOfYear), S_OK);
    EXPECT_EQ(s->get_IdleMinutes(&v.idleMinutes), S_OK);
    EXPECT_EQ(s->get_ScheduleType(&v.scheduleType), S_OK);
    EXPECT_EQ(s->get_StartupDelay(&v.startupDelay), S_OK);
    return r;
  }

  // What a client can read of `task`: no protected password and no run
  // values beyond the status.
  static AgtTaskRecord Readable(AgtTaskRecord task) {
    // Settings are cleared because Read does not fetch them; the tests check them separately
    // through GetSetting or the store.
    task.protectedPassword.clear();
    task.settings.clear();
    task.lastRunResult = 0;
    task.runCount = 0;
    return task;
  }

  // Reads the file directly, so it shows what was saved, not what a task object holds in memory.
  AgtTaskRecord Stored(const std::wstring& name) {
    AgtTaskRecord task;
    EXPECT_EQ(store_->Load(name, &task), S_OK);
    return task;
  }

  // dir_ is declared before path_, and members are initialized in declaration order, so path_ can
  // build on dir_.
  platform::TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "agent.db";
  std::unique_ptr<AgentSchedulerRegistration> registration_;
  ComPtr<IAgtScheduler> scheduler_;
  std::unique_ptr<AgtTaskStore> store_;
  long liveObjects_ = 0;
  long liveBstrs_ = 0;
};

using AgtSchedulerServerTest = AgtServerFixture;

TEST_F(AgtSchedulerServerTest, EveryValueWrittenThroughCreateAndAddReadsBack) {
  const AgtTaskRecord task = testing::FullTask(L"Daily Scan");
  Add(task, L"s3cret");

  ComPtr<IAgtTask> read;
  // The upper-case lookup finds the task added as mixed case, because names are compared without
  // regard to letter case.
  ASSERT_EQ(scheduler_->GetTask(Bstr(L"DAILY SCAN").get(), read.Receive()), S_OK);
  AgtTaskRecord expected = Readable(task);
  // The stored status of a new task is kAgtTaskUnknown, whatever status the record passed to Add
  // carried.
  expected.status = kAgtTaskUnknown;  // a new task never ran
  EXPECT_EQ(Read(read.get()), expected);
  for (const AgtTaskSetting& setting : task.settings) {
    Bstr value;
    ASSERT_EQ(
        read->GetSetting(Bstr(setting.section).get(), Bstr(setting.key).get(), value.Receive()),
        S_OK);
    EXPECT_EQ(value.view(), setting.value);
  }
  // Settings are compared as the store holds them, order included.
  EXPECT_EQ(Stored(L"Daily Scan").settings, task.settings);
}

TEST_F(AgtSchedulerServerTest, RunAsPasswordIsKeptProtectedAndNeverHandedOut) {
  Add(testing::FullTask(L"T"), L"s3cret");
  const AgtTaskRecord stored = Stored(L"T");
  ASSERT_FALSE(stored.protectedPassword.empty());
  // The stored form must not contain the clear password, but RecoverPassword must still turn it
  // back into the clear password.
  EXPECT_EQ(stored.protectedPassword.find(L"s3cret"), std::wstring::npos);
  wchar_t clear[64] = {};
  ASSERT_TRUE(RecoverPassword(stored.protectedPassword.c_str(), clear, 64));
  EXPECT_STREQ(clear, L"s3cret");

  // An empty password stores none.
  ComPtr<IAgtTask> open;
  // A null software id acts for any software, so any task can be opened with it.
  ASSERT_EQ(scheduler_->OpenTask(Bstr(L"T").get(), nullptr, open.Receive()), S_OK);
  // Null domain and password set an empty password, which Save stores as no protected password.
  ASSERT_EQ(open->SetRunAsAccount(Bstr(L"u").get(), nullptr, nullptr), S_OK);
  ASSERT_EQ(open->Save(), S_OK);
  EXPECT_TRUE(Stored(L"T").protectedPassword.empty());
  // Text that cannot be protected is refused, and nothing changes.
  const wchar_t bad[] = {static_cast<wchar_t>(0xD800), 0};
  // The refused call must not touch the account; the read below still finds the user set before
  // it.
  EXPECT_EQ(open->SetRunAsAccount(Bstr(L"x").get(), nullptr, Bstr(bad).get()), E_INVALIDARG);
  Bstr user, domain;
  ASSERT_EQ(open->GetRunAsAccount(user.Receive(), domain.Receive()), S_OK);
  EXPECT_EQ(user.view(), L"u");
}

TEST_F(AgtSchedulerServerTest, CreateTaskNamesAnEmptyNameAndRefusesTakenNames) {
  // A null BSTR counts as an empty name, so CreateTask generates one and writes it back into raw.
  BSTR raw = nullptr;
  ComPtr<IAgtTask> task;
  ASSERT_EQ(scheduler_->CreateTask(&raw, task.Receive()), S_OK);
  Bstr fresh = Bstr::Adopt(raw);
  GUID guid;
  // On failure, the length of the returned name is printed for diagnosis.
  EXPECT_TRUE(platform::GuidFromString(fresh.view(), &guid)) << fresh.view().size();
  EXPECT_EQ(GetText(task.get(), &IAgtTask::get_Name), fresh.view());
  // Not stored before AddTask.
  ComPtr<IAgtTask> none;
  // A created task exists only in this server object until AddTask, so the store does not find it.
  EXPECT_EQ(scheduler_->GetTask(fresh.get(), none.Receive()), kAgtTaskNotFound);
  EXPECT_EQ(none.get(), nullptr);

  // A name created and not added, or stored, cannot be created again.
  raw = SysAllocString(fresh.get());
  ComPtr<IAgtTask> again;
  // Refused through created_: the name is taken by this object's pending task, not by the store.
  EXPECT_EQ(scheduler_->CreateTask(&raw, again.Receive()), kAgtTaskExists);
  SysFreeString(raw);
  EXPECT_EQ(again.get(), nullptr);
  Add(testing::FullTask(L"Stored"));
  raw = SysAllocString(L"STORED");
  // Refused through the store: the name matches the stored task despite the different letter case.
  EXPECT_EQ(scheduler_->CreateTask(&raw, again.Receive()), kAgtTaskExists);
  SysFreeString(raw);

  EXPECT_EQ(scheduler_->CreateTask(nullptr, again.Receive()), E_POINTER);
  raw = nullptr;
  EXPECT_EQ(scheduler_->CreateTask(&raw, nullptr), E_POINTER);
  // Drops the pending GUID-named task so it does not outlive the test.
  EXPECT_EQ(scheduler_->FreeTask(fresh.get()), S_OK);
}

TEST_F(AgtSchedulerServerTest, CreateTaskFailsWhenNoNameCanBeMade) {
  // While noGuid lives, no name can be generated; CreateTask must fail, leave raw null and hand
  // out no task.
  platform::ScopedGuidFailure noGuid;
  BSTR raw = nullptr;
  ComPtr<IAgtTask> task;
  EXPECT_TRUE(FAILED(scheduler_->CreateTask(&raw, task.Receive())));
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(task.get(), nullptr);
}

TEST_F(AgtSchedulerServerTest, AddTaskStoresOnlyWhatThisClientCreated) {
  EXPECT_EQ(scheduler_->AddTask(Bstr(L"never").get()), kAgtTaskNotCreated);
  // A null name is refused before created_ is consulted.
  EXPECT_EQ(scheduler_->AddTask(nullptr), E_INVALIDARG);

  BSTR raw = SysAllocString(L"T");
  ComPtr<IAgtTask> task;
  ASSERT_EQ(scheduler_->CreateTask(&raw, task.Receive()), S_OK);
  Bstr name = Bstr::Adopt(raw);

  // Another client stores the name meanwhile: this AddTask fails.
  ComPtr<IAgtScheduler> other;
  ASSERT_EQ(Connect(other.Receive()), S_OK);
  // The lower-case name clashes with the pending "T" once folded, so Insert refuses it. The
  // pending entry stays, which lets AddTask succeed once the clash is deleted.
  ASSERT_EQ(store_->Insert(testing::FullTask(L"t")), S_OK);
  EXPECT_EQ(scheduler_->AddTask(name.get()), kAgtTaskExists);
  ASSERT_EQ(store_->Delete(L"t"), S_OK);

  // Another client's server object never sees this one's created task.
  EXPECT_EQ(other->AddTask(name.get()), kAgtTaskNotCreated);

  ASSERT_EQ(scheduler_->AddTask(name.get()), S_OK);
  EXPECT_EQ(scheduler_->AddTask(name.get()), kAgtTaskNotCreated);
  // After AddTask the client's object saves further changes.
  ASSERT_EQ(task->put_TaskType(Bstr(L"UPDATE").get()), S_OK);
  ASSERT_EQ(task->Save(), S_OK);
  EXPECT_EQ(Stored(L"T").taskType, L"UPDATE");
}

TEST_F(AgtSchedulerServerTest, FreeTaskDropsAnUnsavedTaskAndIsAlwaysFine) {
  BSTR raw = SysAllocString(L"T");
  ComPtr<IAgtTask> task;
  ASSERT_EQ(scheduler_->CreateTask(&raw, task.Receive()), S_OK);
  Bstr name = Bstr::Adopt(raw);
  // Lower case still drops "T", because created_ is keyed by folded name.
  EXPECT_EQ(scheduler_->FreeTask(Bstr(L"t").get()), S_OK);
  EXPECT_EQ(scheduler_->AddTask(name.get()), kAgtTaskNotCreated);
  EXPECT_EQ(scheduler_->FreeTask(Bstr(L"unknown").get()), S_OK);
  EXPECT_EQ(task->Save(), kAgtTaskNotOpened);  // created tasks are stored by AddTask
}

// GetTask hands out read mode: every setter, on the task and on its schedule, and Save give
// kAgtAccessDenied.
TEST_F(AgtSchedulerServerTest, GetTaskGivesASnapshotThatRefusesChanges) {
  Add(testing::FullTask(L"T"));
  ComPtr<IAgtTask> snapshot;
  ASSERT_EQ(scheduler_->GetTask(Bstr(L"T").get(), snapshot.Receive()), S_OK);
  ComPtr<IAgtSchedule> schedule;
  ASSERT_EQ(snapshot->GetSchedule(schedule.Receive()), S_OK);
  EXPECT_EQ(snapshot->put_DisplayName(Bstr(L"x").get()), kAgtAccessDenied);
  EXPECT_EQ(snapshot->put_Enabled(0), kAgtAccessDenied);
  EXPECT_EQ(snapshot->SetSetting(Bstr(L"a").get(), Bstr(L"b").get(), Bstr(L"c").get()),
            kAgtAccessDenied);
  EXPECT_EQ(snapshot->SetRunAsAccount(nullptr, nullptr, nullptr), kAgtAccessDenied);
  EXPECT_EQ(schedule->put_StartHour(1), kAgtAccessDenied);
  EXPECT_EQ(snapshot->Save(), kAgtAccessDenied);

  // A snapshot does not follow later changes.
  ComPtr<IAgtTask> open;
  ASSERT_EQ(scheduler_->OpenTask(Bstr(L"T").get(), nullptr, open.Receive()), S_OK);
  ASSERT_EQ(open->put_DisplayName(Bstr(L"new").get()), S_OK);
  ASSERT_EQ(open->Save(), S_OK);
  // The snapshot still shows the display name it was loaded with, because each GetTask copies the
  // record when called.
  EXPECT_EQ(GetText(snapshot.get(), &IAgtTask::get_DisplayName), L"Display \u00e9t\u00e9");

  // A failing GetTask leaves null in the out pointer, as the next check shows.
  EXPECT_EQ(scheduler_->GetTask(Bstr(L"missing").get(), snapshot.Receive()), kAgtTaskNotFound);
  EXPECT_EQ(snapshot.get(), nullptr);
  EXPECT_EQ(scheduler_->GetTask(nullptr, snapshot.Receive()), E_INVALIDARG);
  EXPECT_EQ(scheduler_->GetTask(Bstr(L"T").get(), nullptr), E_POINTER);
}

TEST_F(AgtSchedulerServerTest, OpenTaskAndSaveChangeTheStoredTask) {
  Add(testing::FullTask(L"T"));
  ComPtr<IAgtTask> open;
  // Both the name and the software id differ in letter case from what is stored, and both still
  // match.
  ASSERT_EQ(scheduler_->OpenTask(Bstr(L"t").get(), Bstr(L"host_tp_2200").get(), open.Receive()),
            S_OK);
  ComPtr<IAgtSchedule> schedule;
  ASSERT_EQ(open->GetSchedule(schedule.Receive()), S_OK);
  ASSERT_EQ(schedule->put_ScheduleType(kAgtScheduleWeekly), S_OK);
  // Any non-zero value is stored as 1.
  ASSERT_EQ(schedule->put_Repeatable(7), S_OK);  // booleans are stored as 0 or 1
  ASSERT_EQ(open->put_Enabled(0), S_OK);
  // Settings keep their order; a known section and key (any case) is
  // replaced in place.
  ASSERT_EQ(open->SetSetting(Bstr(L"GENERAL").get(), Bstr(L"SZGUID").get(), Bstr(L"{H}").get()),
            S_OK);
  ASSERT_EQ(open->SetSetting(Bstr(L"New").get(), Bstr(L"k").get(), Bstr(L"v").get()), S_OK);
  // Nothing is stored before Save.
  EXPECT_EQ(Stored(L"T").schedule.scheduleType, kAgtScheduleMonthly);
  ASSERT_EQ(open->Save(), S_OK);

  const AgtTaskRecord stored = Stored(L"T");
  EXPECT_EQ(stored.schedule.scheduleType, kAgtScheduleWeekly);
  EXPECT_EQ(stored.schedule.repeatable, 1);
  EXPECT_EQ(stored.enabled, 0);
  // The case-insensitive match replaced the first setting in place, keeping its stored spelling
  // and position; the unmatched new pair is appended last.
  const std::vector<AgtTaskSetting> settings = {{L"General", L"szGuid", L"{H}"},
                                                {L"General", L"TaskType", L"SCAN"},
                                                {L"Extra", L"k", L""},
                                                {L"New", L"k", L"v"}};
  EXPECT_EQ(stored.settings, settings);

  Bstr value;
  EXPECT_EQ(open->GetSetting(Bstr(L"General").get(), Bstr(L"absent").get(), value.Receive()),
            kAgtSettingNotFound);
  // A missing setting gives kAgtSettingNotFound and a null out value.
  EXPECT_EQ(value.get(), nullptr);

  // The task goes away before a second Save.
  ASSERT_EQ(store_->Delete(L"T"), S_OK);
  // Save does not recreate a task deleted behind the object; it reports kAgtTaskNotFound.
  EXPECT_EQ(open->Save(), kAgtTaskNotFound);
}

TEST_F(AgtSchedulerServerTest, AnotherSoftwareCannotOpenOrDeleteATask) {
  Add(testing::FullTask(L"T"));  // owned by HOST_TP_2200
  ComPtr<IAgtTask> open;
  // A software id other than the owner's is refused, and no task object is handed out.
  EXPECT_EQ(scheduler_->OpenTask(Bstr(L"T").get(), Bstr(L"HOST_CO_2200").get(), open.Receive()),
            kAgtAccessDenied);
  EXPECT_EQ(open.get(), nullptr);
  EXPECT_EQ(scheduler_->DeleteTask(Bstr(L"T").get(), Bstr(L"HOST_CO_2200").get()),
            kAgtAccessDenied);
  // Existence is checked before ownership, so a missing task gives kAgtTaskNotFound.
  EXPECT_EQ(scheduler_->OpenTask(Bstr(L"missing").get(), nullptr, open.Receive()),
            kAgtTaskNotFound);

  // The owner's id in another letter case is accepted for deletion too.
  EXPECT_EQ(scheduler_->DeleteTask(Bstr(L"t").get(), Bstr(L"HOST_TP_2200").get()), S_OK);
  EXPECT_EQ(scheduler_->DeleteTask(Bstr(L"t").get(), nullptr), kAgtTaskNotFound);
  Add(testing::FullTask(L"U"));
  // A null software id acts for any software, so it deletes a task whatever its owner.
  EXPECT_EQ(scheduler_->DeleteTask(Bstr(L"U").get(), nullptr), S_OK);  // any software
}

TEST_F(AgtSchedulerServerTest, StatusQueriesAnswerFromTheStoredTask) {
  Add(testing::FullTask(L"T"));
  // The expectations below show the order of the arguments: status, then last run result (17),
  // then run count (9).
  ASSERT_EQ(store_->SetStatus(L"T", kAgtTaskHasFailed, 17, 9), S_OK);
  LONG value = 0;
  ASSERT_EQ(scheduler_->GetTaskStatus(Bstr(L"t").get(), &value), S_OK);
  EXPECT_EQ(value, kAgtTaskHasFailed);
  ASSERT_EQ(scheduler_->GetTaskLastRunResult(Bstr(L"T").get(), &value), S_OK);
  EXPECT_EQ(value, 17);
  ASSERT_EQ(scheduler_->GetTaskRunCount(Bstr(L"T").get(), &value), S_OK);
  EXPECT_EQ(value, 9);

  // Starting from a non-zero value shows that a failed query writes 0.
  value = 5;
  EXPECT_EQ(scheduler_->GetTaskStatus(Bstr(L"missing").get(), &value), kAgtTaskNotFound);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(scheduler_->GetTaskRunCount(Bstr(L"missing").get(), &value), kAgtTaskNotFound);
  EXPECT_EQ(scheduler_->GetTaskLastRunResult(Bstr(L"T").get(), nullptr), E_POINTER);
  // The service reads as running, which creating the server in SetUp also required.
  ASSERT_EQ(scheduler_->GetServiceState(&value), S_OK);
  EXPECT_EQ(value, 1);
}

TEST_F(AgtSchedulerServerTest, UnlistedPositionsAreNotImplemented) {
  Add(testing::FullTask(L"T"));
  ComPtr<IAgtTask> task;
  ASSERT_EQ(scheduler_->OpenTask(Bstr(L"T").get(), nullptr, task.Receive()), S_OK);
  ComPtr<IAgtSchedule> schedule;
  ASSERT_EQ(task->GetSchedule(schedule.Receive()), S_OK);
  ComPtr<IAgtTaskEnum> tasks;
  // "*" as software filter lists every task, as the filter cases further down show.
  ASSERT_EQ(scheduler_->EnumTasks(tasks.Receive(), nullptr, Bstr(L"*").get()), S_OK);
  UINT count = 0;
  // All calls run while the list is built, so every one is checked, including GetTypeInfoCount on
  // each dispatch interface.
  for (HRESULT hr :
       {scheduler_->RunTask(Bstr(L"T").get()), scheduler_->StopTask(Bstr(L"T").get()),
        scheduler_->Reserved18(), scheduler_->Reserved19(), scheduler_->GetTypeInfoCount(&count),
        task->Reserved15(), task->Reserved16(), task->Reserved23(), task->Reserved33(),
        task->Reserved34(), task->Reserved37(), task->Reserved39(), task->Reserved40(),
        task->Reserved41(), task->Reserved42(), task->GetTypeInfoCount(&count),
        schedule->Reserved9(), tasks->GetTypeInfoCount(&count)}) {
    EXPECT_EQ(hr, E_NOTIMPL);
  }
  EXPECT_EQ(tasks->Close(), S_OK);
}

// Walks an enumerator as clients do: First, then Next until a failure.
std::vector<std::wstring> Walk(IAgtTaskEnum* tasks, HRESULT* end) {
  std::vector<std::wstring> names;
  Bstr name;
  // First restarts the walk, and each Next call fills the same Bstr.
  HRESULT hr = tasks->First(name.Receive());
  while (SUCCEEDED(hr)) {
    names.emplace_back(name.view());
    hr = tasks->Next(name.Receive());
  }
  *end = hr;
  // The call that ended the walk must have left its out value null.
  EXPECT_EQ(name.get(), nullptr);
  return names;
}

TEST_F(AgtSchedulerServerTest, EnumTasksHonoursBothFiltersAndEndsWithAFailure) {
  struct Stored {
    const wchar_t* name;
    const wchar_t* creator;
    const wchar_t* software;
  };
  // Four tasks cover creator and owning software values that differ in letter case, plus an empty
  // creator and an empty software.
  for (const Stored& s : {Stored{L"a", L"RORUDIZU3000", L"RORUDIZU3000"},
                          Stored{L"b", L"HOST_CO_2200", L"HOST_TP_2200"},
                          Stored{L"c", L"host_tp_1000", L""}, Stored{L"d", L"", L"host_tp_x"}}) {
    AgtTaskRecord task = testing::FullTask(s.name);
    task.creator = s.creator;
    task.owningSoftware = s.software;
    Add(task);
  }
  struct Case {
    const wchar_t* creatorFilter;
    const wchar_t* softwareFilter;
    std::vector<std::wstring> names;
  };
  // As the cases show: an empty or null creator filter keeps every creator; "*" keeps any
  // software; an empty or null software filter keeps only task c, whose software is empty;
  // "HOST_TP" keeps b and d in any letter case; and a filter matching nothing gives an empty list.
  const Case cases[] = {
      {L"", L"*", {L"a", L"b", L"c", L"d"}},
      {nullptr, L"*", {L"a", L"b", L"c", L"d"}},
      {L"", L"HOST_TP", {L"b", L"d"}},
      {L"", L"", {L"c"}},
      {L"", nullptr, {L"c"}},
      {L"HOST", L"*", {L"b", L"c"}},
      {L"host_co", L"host_tp", {L"b"}},
      {L"", L"nobody", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "creator filter '" << (c.creatorFilter ? c.creatorFilter : L"(null)")
                 << "' software filter '" << (c.softwareFilter ? c.softwareFilter : L"(null)")
                 << "'");
    ComPtr<IAgtTaskEnum> tasks;
    ASSERT_EQ(scheduler_->EnumTasks(tasks.Receive(),
                                    c.creatorFilter ? Bstr(c.creatorFilter).get() : nullptr,
                                    c.softwareFilter ? Bstr(c.softwareFilter).get() : nullptr),
              S_OK);
    // The sentinel shows a get_Count that returns S_OK without writing.
    LONG count = -1;
    ASSERT_EQ(tasks->get_Count(&count), S_OK);
    EXPECT_EQ(count, static_cast<LONG>(c.names.size()));
    HRESULT end = S_OK;
    EXPECT_EQ(Walk(tasks.get(), &end), c.names);
    // The walk ends with kAgtNoMoreTasks, not with a success code, which is how clients detect the
    // end.
    EXPECT_EQ(end, kAgtNoMoreTasks);
    ASSERT_EQ(tasks->Close(), S_OK);
    Bstr name;
    // A closed enumerator refuses First with E_UNEXPECTED.
    EXPECT_EQ(tasks->First(name.Receive()), E_UNEXPECTED);
  }
}

TEST_F(AgtSchedulerServerTest, AnEnumeratorIsASnapshot) {
  Add(testing::FullTask(L"a"));
  ComPtr<IAgtTaskEnum> tasks;
  ASSERT_EQ(scheduler_->EnumTasks(tasks.Receive(), nullptr, Bstr(L"*").get()), S_OK);
  // Added after the enumerator was made, so it never appears in it.
  Add(testing::FullTask(L"b"));
  HRESULT end = S_OK;
  EXPECT_EQ(Walk(tasks.get(), &end), std::vector<std::wstring>{L"a"});
  // Reset starts again from the same fixed list, still without the later task.
  ASSERT_EQ(tasks->Reset(), S_OK);
  EXPECT_EQ(Walk(tasks.get(), &end), std::vector<std::wstring>{L"a"});
  EXPECT_EQ(tasks->Close(), S_OK);
}

TEST_F(AgtSchedulerServerTest, TasksAreSharedByEveryServerObjectOfTheFile) {
  Add(testing::FullTask(L"T"));
  // A second registration over the same file stands for another process.
  registration_.reset();
  ASSERT_EQ(RegisterAgentSchedulerServer(path_, &registration_), S_OK);
  ComPtr<IAgtScheduler> other;
  ASSERT_EQ(Connect(other.Receive()), S_OK);
  ComPtr<IAgtTask> task;
  ASSERT_EQ(other->GetTask(Bstr(L"t").get(), task.Receive()), S_OK);
  // The name comes back spelled as stored, although the lookup used lower case.
  EXPECT_EQ(GetText(task.get(), &IAgtTask::get_Name), L"T");
}

TEST(AgtSchedulerServiceTest, StoppedOrUnreachableServiceRefusesCreationWithoutLeaks) {
  // Counted outside the scope so everything created inside, temporary directory included, is gone
  // before the comparison.
  const long liveObjects = platform::LiveComObjects();
  const long liveBstrs = platform::LiveBstrs();
  {
    platform::TempDir dir;
    const auto path = dir.path() / "agent.db";
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    std::unique_ptr<AgentSchedulerRegistration> registration;
    ASSERT_EQ(RegisterAgentSchedulerServer(path, &registration), S_OK);
    {
      std::unique_ptr<AgtTaskStore> store;
      ASSERT_EQ(AgtTaskStore::Open(path, &store), S_OK);
      // Marks the service stopped in the file itself; server creation reads this flag from the
      // store.
      ASSERT_EQ(store->SetServiceRunning(false), S_OK);
    }
    // Any non-null value works here; it shows that the failed CoCreateInstance writes null.
    IAgtScheduler* scheduler = reinterpret_cast<IAgtScheduler*>(0x1);
    EXPECT_EQ(CoCreateInstance(CLSID_VaComServer, nullptr, kAgtSchedulerClassContext,
                               IAgtScheduler::kIid, reinterpret_cast<void**>(&scheduler)),
              CO_E_SERVER_EXEC_FAILURE);
    EXPECT_EQ(scheduler, nullptr);

    {
      std::unique_ptr<AgtTaskStore> store;
      ASSERT_EQ(AgtTaskStore::Open(path, &store), S_OK);
      ASSERT_EQ(store->SetServiceRunning(true), S_OK);
    }
    ComPtr<IAgtScheduler> live;
    ASSERT_EQ(CoCreateInstance(CLSID_VaComServer, nullptr, kAgtSchedulerClassContext,
                               IAgtScheduler::kIid, live.ReceiveVoid()),
              S_OK);

    // Unreachable: no new server, and the live one answers nothing.
    registration->SetUnreachable(true);
    EXPECT_EQ(CoCreateInstance(CLSID_VaComServer, nullptr, kAgtSchedulerClassContext,
                               IAgtScheduler::kIid, reinterpret_cast<void**>(&scheduler)),
              CO_E_SERVER_EXEC_FAILURE);
    ComPtr<IAgtTask> task;
    EXPECT_EQ(live->GetTask(Bstr(L"T").get(), task.Receive()), kAgtServerGone);
    registration->SetUnreachable(false);
    EXPECT_EQ(live->GetTask(Bstr(L"T").get(), task.Receive()), kAgtTaskNotFound);

    // A task file that cannot be opened also reads as a stopped agent.
    std::unique_ptr<AgentSchedulerRegistration> broken;
    registration.reset();
    // The directory itself is passed as the task file path, so the store cannot open it and
    // creation fails like a stopped service.
    ASSERT_EQ(RegisterAgentSchedulerServer(dir.path(), &broken), S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_VaComServer, nullptr, kAgtSchedulerClassContext,
                               IAgtScheduler::kIid, reinterpret_cast<void**>(&scheduler)),
              CO_E_SERVER_EXEC_FAILURE);
    // Released before CoUninitialize, so the live counts after the scope include neither.
    live.Reset();
    broken.reset();
    CoUninitialize();
  }
  EXPECT_EQ(platform::LiveComObjects(), liveObjects);
  EXPECT_EQ(platform::LiveBstrs(), liveBstrs);
}

TEST(AgtSchedulerServiceTest, WithoutRegistrationTheClassIsUnknown) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  void* object = nullptr;
  // With no registration the runtime has no server for the class and gives REGDB_E_CLASSNOTREG.
  EXPECT_EQ(CoCreateInstance(CLSID_VaComServer, nullptr, kAgtSchedulerClassContext,
                             IAgtScheduler::kIid, &object),
            REGDB_E_CLASSNOTREG);
  CoUninitialize();
  std::unique_ptr<AgentSchedulerRegistration> registration;
  // An empty task file path is refused at registration.
  EXPECT_EQ(RegisterAgentSchedulerServer({}, &registration), E_INVALIDARG);
}

using AgtServerFaultTest = AgtServerFixture;

TEST_F(AgtServerFaultTest, AFaultFailsOnceForeverOrForOneTask) {
  Add(testing::FullTask(L"A"));
  Add(testing::FullTask(L"B"));
  // A distinctive failure code, so a match proves the injected fault answered and not the server.
  constexpr HRESULT kInjected = static_cast<HRESULT>(0x80041234u);
  auto getTask = [&](const wchar_t* name) {
    ComPtr<IAgtTask> task;
    return scheduler_->GetTask(Bstr(name).get(), task.Receive());
  };

  // The fields are interface, method, result, remaining count and task name; an empty name matches
  // any task, and a count of 1 fires only on the next call.
  registration_->faults().Add({"IAgtScheduler", "GetTask", kInjected, 1, {}});
  EXPECT_EQ(getTask(L"A"), kInjected);
  EXPECT_EQ(getTask(L"A"), S_OK);

  // The task name matches regardless of letter case, so "b" hits task B twice, while calls for A
  // pass without using up the count.
  registration_->faults().Add({"IAgtScheduler", "GetTask", kInjected, 2, L"b"});
  EXPECT_EQ(getTask(L"A"), S_OK);
  EXPECT_EQ(getTask(L"B"), kInjected);
  EXPECT_EQ(getTask(L"B"), kInjected);
  EXPECT_EQ(getTask(L"B"), S_OK);

  registration_->faults().Add(
      {"IAgtScheduler", "GetTask", kInjected, AgtServerFault::kForever, {}});
  // kForever keeps firing until Clear.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(getTask(L"A"), kInjected);
  registration_->faults().Clear();
  EXPECT_EQ(getTask(L"A"), S_OK);
  // One fault, then two, then five: eight in all.
  EXPECT_EQ(registration_->faults().Fired(), 8);
}

// Faults reach every interface, and a failing call hands out nothing.
TEST_F(AgtServerFaultTest, FaultsReachEveryInterface) {
  Add(testing::FullTask(L"A"));
  ComPtr<IAgtTask> task;
  ASSERT_EQ(scheduler_->OpenTask(Bstr(L"A").get(), nullptr, task.Receive()), S_OK);
  ComPtr<IAgtSchedule> schedule;
  ASSERT_EQ(task->GetSchedule(schedule.Receive()), S_OK);
  ComPtr<IAgtTaskEnum> tasks;
  ASSERT_EQ(scheduler_->EnumTasks(tasks.Receive(), nullptr, Bstr(L"*").get()), S_OK);

  AgtServerFaults& faults = registration_->faults();
  // Limited to task "a", which matches task A in any letter case.
  faults.Add({"IAgtTask", "put_DisplayName", E_FAIL, 1, L"a"});
  EXPECT_EQ(task->put_DisplayName(Bstr(L"x").get()), E_FAIL);
  faults.Add({"IAgtTask", "get_DisplayName", E_FAIL, 1, {}});
  // Starts non-null to show that the failing getter clears its out value.
  Bstr text(L"old");
  EXPECT_EQ(task->get_DisplayName(text.Receive()), E_FAIL);
  EXPECT_EQ(text.get(), nullptr);
  faults.Add({"IAgtTask", "GetSchedule", E_OUTOFMEMORY, 1, {}});
  ComPtr<IAgtSchedule> noSchedule;
  EXPECT_EQ(task->GetSchedule(noSchedule.Receive()), E_OUTOFMEMORY);
  EXPECT_EQ(noSchedule.get(), nullptr);
  faults.Add({"IAgtTask", "Save", E_FAIL, 1, {}});
  EXPECT_EQ(task->Save(), E_FAIL);
  faults.Add({"IAgtSchedule", "get_StartupDelay", E_FAIL, 1, L"A"});
  // The faulted getter writes 0 over the 9.
  LONG delay = 9;
  EXPECT_EQ(schedule->get_StartupDelay(&delay), E_FAIL);
  EXPECT_EQ(delay, 0);
  faults.Add({"IAgtSchedule", "put_MonthlyOption", E_FAIL, 1, {}});
  EXPECT_EQ(schedule->put_MonthlyOption(1), E_FAIL);
  faults.Add({"IAgtTaskEnum", "Next", E_FAIL, 1, {}});
  Bstr name;
  // Only Next is faulted, so First still succeeds.
  EXPECT_EQ(tasks->First(name.Receive()), S_OK);
  EXPECT_EQ(tasks->Next(name.Receive()), E_FAIL);
  faults.Add({"IAgtScheduler", "FreeTask", S_FALSE, 1, {}});
  // S_FALSE is returned as injected, since anything but S_OK stops a call at Enter.
  EXPECT_EQ(scheduler_->FreeTask(Bstr(L"A").get()), S_FALSE);
  // Eight faults were added with a count of 1 each, and every one fired.
  EXPECT_EQ(faults.Fired(), 8);

  // The failed calls changed nothing.
  ASSERT_EQ(task->Save(), S_OK);
  EXPECT_EQ(Stored(L"A").displayName, testing::FullTask(L"A").displayName);
  EXPECT_EQ(tasks->Close(), S_OK);
}

}  // namespace
}  // namespace agent
