// Load and save of one task key: round trips, the stored password values,
// registry faults, and that no password is ever kept in clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hostsharedsource/HssVA/agtschedconvert.h"
#include "hostsharedsource/HssVA/agtschedconvert_test_util.h"
#include "hostsharedsource/HssVA/password_protection.h"
#include "platform/registry_faults.h"

namespace agtsched::test {
namespace {

using platform::registry::Fault;
using platform::registry::FaultOp;
using platform::registry::ScopedFault;

using AgtSchedTaskTest = AgtSchedFixture;

constexpr const wchar_t* kTaskId = L"{6A1C2F30-1B7E-4C55-9A0D-3E1F00C0FFEE}";

// What one load gives back; result starts at -1, a value LoadTaskFromRegistry never returns, so an
// unset result cannot pass for 0 or 1.
struct Loaded {
  int result = -1;
  std::wstring name;
  ScheduleInfo info{};
};

// Fills the buffer with '#' and no terminator, so the test shows whether the load cleared it. Once
// info and the buffer are non-null, LoadTaskFromRegistry writes L'\0' to taskName[0] before it
// checks the identifier, so even a rejected identifier gives an empty name.
Loaded Load(const wchar_t* taskId = kTaskId) {
  Loaded loaded;
  wchar_t name[kAgtTaskNameLength];
  std::fill(std::begin(name), std::end(name), L'#');
  loaded.result = LoadTaskFromRegistry(taskId, name, &loaded.info);
  loaded.name = name;
  return loaded;
}

// Both delays are 5, the values a key holding only szTaskName loads with (see the first test), so
// a round trip of this schedule checks them with non-zero numbers.
ScheduleInfo Daily() {
  ScheduleInfo info{};
  info.eScheduleType = kScheduleTypeDaily;
  info.Daily_nRepeatDays = 1;
  info.nStartHour = 22;
  info.nStartMinute = 30;
  info.nStartDay = 14;
  info.nStartMonth = 2;
  info.nStartYear = 2024;
  info.uMissedTaskDelay = 5;
  info.uStartupDelay = 5;
  info.nScheduleTemplate = kScheduleTemplateDaily;
  info.bSchedEnabled = true;
  return info;
}

// Puts the clear text in szPswd only. A successful save writes the protected text back into
// info->szPassword through the wmemcpy in SaveTaskToRegistry, which is what the round-trip test
// compares. CopyText cuts each text to its field and always terminates it.
ScheduleInfo WithPassword(ScheduleInfo info, const wchar_t* user, const wchar_t* password) {
  CopyText(info.szUser, user);
  CopyText(info.szDomain, L"CORP");
  CopyText(info.szPswd, password);
  info.bPasswordSet = true;
  return info;
}

// The round-trip cases, each with a name for SCOPED_TRACE; every case goes through the same save,
// load and compare in SavedSchedulesLoadBackUnchanged.
std::vector<std::pair<const char*, ScheduleInfo>> Schedules() {
  std::vector<std::pair<const char*, ScheduleInfo>> cases;
  cases.emplace_back("daily, no end date, no password", Daily());

  ScheduleInfo weekly = Daily();
  weekly.eScheduleType = kScheduleTypeWeekly;
  weekly.Weekly_nRepeatWeeks = 2;
  weekly.Weekly_maskDaysOfWeek = kMonday | kFriday;
  weekly.bGMTTime = true;
  weekly.nStopDay = 31;
  weekly.nStopMonth = 12;
  weekly.nStopYear = 2030;
  weekly.bStopDateValid = true;
  weekly.nScheduleTemplate = kScheduleTemplateCustom;
  cases.emplace_back("weekly, end date, GMT, no password", weekly);
  cases.emplace_back("weekly with password", WithPassword(weekly, L"scanner", L"Secret#1"));

  ScheduleInfo monthly = Daily();
  monthly.eScheduleType = 2;
  monthly.Monthly_eMonthlyOption = 1;
  monthly.Monthly_nWeekNumOfMonth = 3;
  monthly.Monthly_nDayOfWeek = 4;
  monthly.Monthly_maskMonthsOfYear = 0xFFF;
  monthly.bRepeatable = true;
  monthly.eRepeatOption = 1;
  monthly.nRepeatInterval = 15;
  monthly.eUntilOption = 1;
  monthly.nUntilHour = 9;
  monthly.nUntilMinute = 5;
  monthly.nUntilDuration = 120;
  monthly.bRandomizationEnabled = true;
  monthly.nRandomizationWndMins = 30;
  monthly.bOnceADayEnabled = true;
  monthly.Idle_nIdleMinutes = 10;
  monthly.bStopScanPeriod = true;
  monthly.dwScanPeriod = 90;
  monthly.bRunIfMissed = true;
  monthly.uMissedTaskDelay = 0;
  monthly.uStartupDelay = 0;
  monthly.bSchedEnabled = false;
  cases.emplace_back("monthly, every field, delays 0, disabled", monthly);
  ScheduleInfo monthlyEnd = monthly;
  monthlyEnd.nStopDay = 1;
  monthlyEnd.nStopMonth = 1;
  monthlyEnd.nStopYear = 2031;
  cases.emplace_back("monthly with end date and a password of blanks and symbols",
                     WithPassword(monthlyEnd, L" spaced user ", L" p=a\"ss #;[x] "));

  ScheduleInfo extremes = Daily();
  // Numbers that are not REG_DWORD's unsigned range. BallTextOf sign-extends on load, so -1
  // becomes the text 18446744073709551615, whose low 32 bits are all set, and the ball's 32-bit
  // read gives -1 again; INT32_MIN likewise keeps its bits.
  extremes.nStartYear = INT32_MIN;
  extremes.nStopYear = INT32_MAX;
  extremes.eRepeatOption = -1;
  cases.emplace_back("extreme numbers, long password",
                     WithPassword(extremes, L"u", std::wstring(99, L'k').c_str()));
  cases.emplace_back("empty password", WithPassword(Daily(), L"u", L""));
  cases.emplace_back("99 code units, most of them in pairs",
                     WithPassword(Daily(), L"u", (std::wstring(49, L'\U0001F600') + L"x").c_str()));
  cases.emplace_back("non-Latin password",
                     WithPassword(Daily(), L"\u00fcser", L"\u65e5\u672c\U0001F600"));
  return cases;
}

// A key with nothing but the name still loads (result 1). Every field stays empty except the two
// delays, which the conversion fills with 5. Nothing at all is logged.
TEST_F(AgtSchedTaskTest, KeyWithOnlyTheTaskNameLoadsTheEmptySchedule) {
  MakeKey(kTaskId, {{L"szTaskName", L"Daily Scan"}});
  const Loaded loaded = Load();
  EXPECT_EQ(loaded.result, 1);
  EXPECT_EQ(loaded.name, L"Daily Scan");
  ScheduleInfo expected{};
  expected.uMissedTaskDelay = 5;
  expected.uStartupDelay = 5;
  EXPECT_EQ(DifferingFields(loaded.info, expected), "");
  EXPECT_TRUE(log_->Records().empty());
}

// Builds keys that a wrong address would reach: "nested" has a child "nested\inner", and the tasks
// key itself holds a szTaskName. In the ids list, "" would address the tasks key, "nested\inner"
// holds a separator, the 1300-character id is meant to pass the path limit, and nullptr is refused
// outright. Only "absent" is an id that TaskKeyPath accepts but that has no key.
TEST_F(AgtSchedTaskTest, MissingOrUnaddressableKeysLoadNothing) {
  MakeKey(L"nested", {{L"szTaskName", L"outer"}});
  MakeKey(L"nested\\inner", {{L"szTaskName", L"inner"}});
  Key root;
  ASSERT_EQ(platform::registry::testing::Open(kAgtTasksRegistryKey, KEY_WRITE, &root),
            ERROR_SUCCESS);
  ASSERT_EQ(platform::registry::testing::SetString(root.get(), L"szTaskName", L"root"),
            ERROR_SUCCESS);
  const std::wstring tooLong(1300, L'x');
  const wchar_t* ids[] = {L"absent", L"", L"nested\\inner", tooLong.c_str(), nullptr};
  for (const wchar_t* id : ids) {
    SCOPED_TRACE(id ? Narrow(id).substr(0, 20) : "null");
    const Loaded loaded = Load(id);
    EXPECT_EQ(loaded.result, 0);
    EXPECT_EQ(loaded.name, L"");
    EXPECT_EQ(DifferingFields(loaded.info, ScheduleInfo{}), "");

    // "absent" is left out because a save would create its key and succeed.
    if (id != ids[0]) {  // an identifier that addresses no task key is not saved either
      ScheduleInfo info = Daily();
      EXPECT_EQ(SaveTaskToRegistry(id, L"n", &info), 0);
    }
  }
  // No load or save reached the root value or the inner key; the inner key still has exactly its
  // one value.
  EXPECT_EQ(StringValue(kAgtTasksRegistryKey, L"szTaskName"), L"root");
  EXPECT_EQ(StringValue(TaskPath(L"nested\\inner"), L"szTaskName"), L"inner");
  EXPECT_EQ(ValueNamesOf(TaskPath(L"nested\\inner")).size(), 1u);
}

TEST_F(AgtSchedTaskTest, SavedSchedulesLoadBackUnchanged) {
  for (const auto& [name, schedule] : Schedules()) {
    SCOPED_TRACE(name);
    ScheduleInfo saved = schedule;
    // Set only to show it is written on save; the load is expected to report it as false.
    saved.bSchConfigChanged = true;
    ASSERT_EQ(SaveTaskToRegistry(kTaskId, L"Daily Scan", &saved), 1);

    // The password is stored protected only, and the record learns that text.
    const std::wstring stored = StringValue(TaskPath(kTaskId), L"szPassword");
    const std::vector<std::wstring> names = ValueNamesOf(TaskPath(kTaskId));
    EXPECT_EQ(std::count(names.begin(), names.end(), L"szPswd"), 0);
    if (schedule.bPasswordSet) {
      // Equal because the save copied the ball's protected text into saved.szPassword.
      EXPECT_EQ(stored, saved.szPassword);
      wchar_t clear[kScheduleTextFieldLength];
      // Recovered with the fixture's pass phrase, since TSCHED_PASSPHRASE is unset for the whole
      // test.
      ASSERT_TRUE(RecoverPassword(stored.c_str(), clear, kScheduleTextFieldLength));
      EXPECT_STREQ(clear, schedule.szPswd);
    } else {
      EXPECT_EQ(std::count(names.begin(), names.end(), L"szPassword"), 0);
    }

    const Loaded loaded = Load();
    EXPECT_EQ(loaded.result, 1);
    EXPECT_EQ(loaded.name, L"Daily Scan");
    ScheduleInfo expected = saved;
    expected.bSchConfigChanged = false;  // written for the agent, never read back
    EXPECT_EQ(DifferingFields(loaded.info, expected), "");
  }
}

// Value names come back in the order the registry lists them. Each is written by CfgBallToRegistry
// in the ball's enumeration order, so these positions pin that order; 42 counts every value, the
// password included.
TEST_F(AgtSchedTaskTest, SaveWritesTheRegistryFormInItsOrder) {
  ScheduleInfo info = WithPassword(Daily(), L"scanner", L"Secret#1");
  info.bSchConfigChanged = true;
  ASSERT_EQ(SaveTaskToRegistry(kTaskId, L"Daily Scan", &info), 1);
  const std::vector<std::wstring> names = ValueNamesOf(TaskPath(kTaskId));
  ASSERT_EQ(names.size(), 42u);
  EXPECT_EQ(names.front(), L"szTaskName");
  EXPECT_EQ(names[16], L"nUntilMinute");
  EXPECT_EQ(names[17], L"uStartupDelay");
  EXPECT_EQ(names[31], L"eScheduleType");
  EXPECT_EQ(names[36], L"nScheduleTemplate");
  const std::vector<std::wstring> tail(names.end() - 5, names.end());
  EXPECT_EQ(tail, (std::vector<std::wstring>{L"szUser", L"szDomain", L"szPassword",
                                             L"bSchedEnabled", L"bSchConfigChanged"}));
  const StoredValues values = ValuesOf(TaskPath(kTaskId));
  EXPECT_EQ(values.at(L"bSchedEnabled").type, static_cast<DWORD>(REG_DWORD));
  // The boolean true, stored as a four-byte REG_DWORD holding 1.
  EXPECT_EQ(values.at(L"bSchedEnabled").data, (std::vector<BYTE>{1, 0, 0, 0}));
  EXPECT_EQ(values.at(L"szUser").type, static_cast<DWORD>(REG_SZ));
}

// WriteTaskKey only sets the ball's values and deletes the stale password names, so a value it
// does not produce, like AssignedTasks, survives both saves. bSchConfigChanged is still present
// after the save that cleared it.
TEST_F(AgtSchedTaskTest, SaveKeepsValuesItDoesNotProduce) {
  MakeKey(kTaskId, {{L"AssignedTasks", L"key:HOST_TP_2200:caller;"}});
  ScheduleInfo info = Daily();
  info.bSchConfigChanged = true;
  ASSERT_EQ(SaveTaskToRegistry(kTaskId, L"n", &info), 1);
  info.bSchConfigChanged = false;
  ASSERT_EQ(SaveTaskToRegistry(kTaskId, L"n", &info), 1);
  EXPECT_EQ(StringValue(TaskPath(kTaskId), L"AssignedTasks"), L"key:HOST_TP_2200:caller;");
  EXPECT_EQ(ValuesOf(TaskPath(kTaskId)).count(L"bSchConfigChanged"), 1u);
}

// A clear szPswd from an older form still loads as a set password. The next save always lists
// szPswd as stale, so it is deleted, while the password is stored again as protected szPassword,
// and that reloads to the same clear text.
TEST_F(AgtSchedTaskTest, OlderClearPasswordStillLoadsAndIsReplacedByTheNextSave) {
  MakeKey(kTaskId, {{L"szTaskName", L"Legacy"}, {L"szUser", L"u"}, {L"szPswd", L"older"}});
  Loaded loaded = Load();
  ASSERT_EQ(loaded.result, 1);
  EXPECT_TRUE(loaded.info.bPasswordSet);
  EXPECT_STREQ(loaded.info.szPswd, L"older");

  ASSERT_EQ(SaveTaskToRegistry(kTaskId, L"Legacy", &loaded.info), 1);
  const std::vector<std::wstring> names = ValueNamesOf(TaskPath(kTaskId));
  EXPECT_EQ(std::count(names.begin(), names.end(), L"szPswd"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), L"szPassword"), 1);
  loaded = Load();
  EXPECT_TRUE(loaded.info.bPasswordSet);
  EXPECT_STREQ(loaded.info.szPswd, L"older");
}

// With bPasswordSet false, SaveTaskToRegistry adds szPassword to the stale names, so the earlier
// protected value is deleted rather than left behind.
TEST_F(AgtSchedTaskTest, PasswordTakenAwayDoesNotComeBack) {
  ScheduleInfo info = WithPassword(Daily(), L"u", L"Secret#1");
  ASSERT_EQ(SaveTaskToRegistry(kTaskId, L"n", &info), 1);
  info.bPasswordSet = false;
  info.szPswd[0] = L'\0';
  info.szPassword[0] = L'\0';
  ASSERT_EQ(SaveTaskToRegistry(kTaskId, L"n", &info), 1);
  const std::vector<std::wstring> names = ValueNamesOf(TaskPath(kTaskId));
  EXPECT_EQ(std::count(names.begin(), names.end(), L"szPassword"), 0);
  const Loaded loaded = Load();
  EXPECT_FALSE(loaded.info.bPasswordSet);
  EXPECT_STREQ(loaded.info.szPswd, L"");
}

// A load that cannot recover the stored password still carries its protected
// text, and saving what it loaded keeps the stored value as it was; with the
// right pass phrase back, the password recovers.
TEST_F(AgtSchedTaskTest, PasswordALoadCannotRecoverSurvivesTheNextSave) {
  struct Case {
    const char* name;
    const char* envPhrase;
  };
  // Each case sets TSCHED_PASSPHRASE so that recovery of the stored text fails: empty, or a
  // different phrase.
  const Case cases[] = {{"no pass phrase", ""}, {"another pass phrase", "an0ther!"}};
  const std::wstring password(60, L'p');  // a protected text of 164 characters
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScheduleInfo original = WithPassword(Daily(), L"u", password.c_str());
    ASSERT_EQ(SaveTaskToRegistry(kTaskId, L"n", &original), 1);
    const std::wstring stored = StringValue(TaskPath(kTaskId), L"szPassword");
    {
      platform::ScopedEnv env("TSCHED_PASSPHRASE", c.envPhrase);
      // The load keeps the protected text in szPassword with szPswd empty. Saving that record
      // keeps the stored szPassword byte for byte.
      Loaded loaded = Load();
      ASSERT_EQ(loaded.result, 1);
      EXPECT_TRUE(loaded.info.bPasswordSet);
      EXPECT_STREQ(loaded.info.szPswd, L"");
      EXPECT_EQ(loaded.info.szPassword, stored);
      loaded.info.nStartHour = 3;
      ASSERT_EQ(SaveTaskToRegistry(kTaskId, L"n", &loaded.info), 1);
      EXPECT_EQ(StringValue(TaskPath(kTaskId), L"szPassword"), stored);
    }
    // The environment phrase is gone again, so the fixture's phrase recovers the original password
    // together with the new start hour.
    const Loaded back = Load();
    EXPECT_EQ(back.info.nStartHour, 3);
    EXPECT_TRUE(back.info.bPasswordSet);
    EXPECT_EQ(back.info.szPswd, password);
  }
}

TEST_F(AgtSchedTaskTest, ProtectedTextWrappedIntoLinesLoadsAndSurvivesTheNextSave) {
  ScheduleInfo original = WithPassword(Daily(), L"u", L"Secret#1");
  ASSERT_EQ(SaveTaskToRegistry(kTaskId, L"n", &original), 1);
  // The stored text as a tool that wraps long lines would have written it.
  std::wstring wrapped = StringValue(TaskPath(kTaskId), L"szPassword");
  ASSERT_GT(wrapped.size(), 24u);
  // The later position is inserted first, so the insert at 12 does not shift it.
  wrapped.insert(24, L"\r\n");
  wrapped.insert(12, L"\n");
  {
    Key key;
    ASSERT_EQ(platform::registry::testing::Open(TaskPath(kTaskId).c_str(), KEY_WRITE, &key),
              ERROR_SUCCESS);
    ASSERT_EQ(platform::registry::testing::SetString(key.get(), L"szPassword", wrapped),
              ERROR_SUCCESS);
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "loaded" : "loaded after a save");
    // The ball refuses the wrapped text, so ValuesToCfgBall keeps it in besideBall and the load
    // copies it into szPassword. On save, HoldsLineBreak routes it beside the ball again, and
    // WriteTaskKey writes it after the ball's values. Round 1 shows that this survives a save.
    Loaded loaded = Load();
    ASSERT_EQ(loaded.result, 1);
    EXPECT_TRUE(loaded.info.bPasswordSet);
    EXPECT_EQ(loaded.info.szPassword, wrapped);
    EXPECT_STREQ(loaded.info.szUser, L"u");
    loaded.info.nStartHour = 3 + round;
    ASSERT_EQ(SaveTaskToRegistry(kTaskId, L"n", &loaded.info), 1);
    EXPECT_EQ(StringValue(TaskPath(kTaskId), L"szPassword"), wrapped);
    EXPECT_EQ(Load().info.nStartHour, 3 + round);
  }
}

// With an empty phrase, ScheduleInfoToCfgBall cannot protect the password, so prepared is false.
// The save returns before any transaction or key is opened, leaving every stored value as it was.
// Each log line must have severity 3 or more and must not carry the clear text.
TEST_F(AgtSchedTaskTest, PasswordThatCannotBeProtectedFailsTheSaveAndKeepsTheStoredTask) {
  ScheduleInfo original = WithPassword(Daily(), L"u", L"Secret#1");
  ASSERT_EQ(SaveTaskToRegistry(kTaskId, L"n", &original), 1);
  const StoredValues before = ValuesOf(TaskPath(kTaskId));

  platform::ScopedEnv noPhrase("TSCHED_PASSPHRASE", "");
  log_->Clear();
  ScheduleInfo changed = WithPassword(Daily(), L"other", L"Changed#2");
  changed.nStartHour = 1;
  EXPECT_EQ(SaveTaskToRegistry(kTaskId, L"renamed", &changed), 0);
  EXPECT_EQ(ValuesOf(TaskPath(kTaskId)), before);
  EXPECT_FALSE(log_->Find(L"Unable to protect").empty());
  EXPECT_FALSE(log_->Find(kTaskId).empty());
  for (const auto& record : log_->Records()) {
    EXPECT_GE(record.severity, 3);
    EXPECT_EQ(record.message.find(L"Changed#2"), std::wstring::npos);
  }

  // A new task is not even created.
  EXPECT_EQ(SaveTaskToRegistry(L"new", L"n", &changed), 0);
  EXPECT_FALSE(KeyExists(TaskPath(L"new")));
}

TEST_F(AgtSchedTaskTest, KeyThatCannotBeOpenedIsCreatedOrTheOperationFails) {
  const std::wstring path = TaskPath(kTaskId);
  ScheduleInfo info = Daily();
  ASSERT_EQ(SaveTaskToRegistry(kTaskId, L"n", &info), 1);
  {
    // The load's only open fails. It returns 0, and the record was already reset to empty before
    // the open.
    ScopedFault open(Fault(FaultOp::kOpenKey, path));
    const Loaded loaded = Load();
    EXPECT_EQ(loaded.result, 0);
    EXPECT_EQ(DifferingFields(loaded.info, ScheduleInfo{}), "");
  }
  {
    // Opening for writing fails; creating opens the existing key.
    ScopedFault open(Fault(FaultOp::kOpenKey, path));
    info.nStartHour = 4;
    EXPECT_EQ(SaveTaskToRegistry(kTaskId, L"n", &info), 1);
    // One open call on the path: WriteTaskKey then falls back to RegCreateKeyExW, which opens the
    // existing key.
    EXPECT_EQ(open.hits(), 1);
  }
  EXPECT_EQ(Load().info.nStartHour, 4);
  const StoredValues before = ValuesOf(path);
  {
    // Both open and create fail, giving kNoKey: nothing is written and the open-or-create line is
    // logged.
    ScopedFault open(Fault(FaultOp::kOpenKey, path));
    ScopedFault create(Fault(FaultOp::kCreateKey, path));
    info.nStartHour = 5;
    EXPECT_EQ(SaveTaskToRegistry(kTaskId, L"n", &info), 0);
    EXPECT_EQ(ValuesOf(path), before);
    EXPECT_FALSE(log_->Find(L"Unable to open or create").empty());
  }
}

// Fails the Nth registry call of each kind a save makes, for N from 1 until a
// save runs without a fault: every failed save returns 0 and leaves the task
// key exactly as it was (its values, or its absence); the save without a
// fault stores the new schedule.
TEST_F(AgtSchedTaskTest, FailedWriteLeavesTheStoredTaskIntact) {
  struct Case {
    const char* name;
    bool existing;
    FaultOp op;
    // Commit faults, and a create fault here, are matched with an empty key name instead of the
    // task path.
    bool anyKey;  // the fault names no key (a commit names none)
    const wchar_t* logged;
  };
  const wchar_t* const kept = L"its previous values are kept";
  const Case cases[] = {
      {"open for writing, existing task", true, FaultOp::kOpenKey, false, nullptr},
      {"set, existing task", true, FaultOp::kSetValue, false, kept},
      {"delete of the old clear password, existing task", true, FaultOp::kDeleteValue, false, kept},
      {"commit, existing task", true, FaultOp::kCommit, true, kept},
      {"create, new task", false, FaultOp::kCreateKey, true, L"Unable to open or create"},
      {"set, new task", false, FaultOp::kSetValue, false, kept},
      {"delete of stale passwords, new task", false, FaultOp::kDeleteValue, false, kept},
      {"commit, new task", false, FaultOp::kCommit, true, kept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hive_.reset();  // one hive at a time: each puts the previous choice back
    hive_ = std::make_unique<platform::registry::ScopedHive>();
    const std::wstring path = TaskPath(kTaskId);
    // Plants a clear szPswd beside the protected value, so the delete of the stale clear password
    // removes a real value.
    if (c.existing) {
      ScheduleInfo old = WithPassword(Daily(), L"olduser", L"Secret#1");
      ASSERT_EQ(SaveTaskToRegistry(kTaskId, L"old", &old), 1);
      Key key;
      ASSERT_EQ(platform::registry::testing::Open(path.c_str(), KEY_WRITE, &key), ERROR_SUCCESS);
      ASSERT_EQ(platform::registry::testing::SetString(key.get(), L"szPswd", L"older"),
                ERROR_SUCCESS);
    }
    const StoredValues before = ValuesOf(path);
    ScheduleInfo next = WithPassword(Daily(), L"newuser", L"Next#3");
    next.nStartHour = 6;
    int faults = 0;
    // With skip calls of the kind let through and the next one failed, skip 0 fails the first
    // call. The loop ends at the first save that makes no more than skip such calls, so every call
    // of that kind is failed once.
    for (int skip = 0;; ++skip) {
      ScheduleInfo info = next;
      log_->Clear();
      ScopedFault fault(
          Fault(c.op, c.anyKey ? std::wstring() : path, ERROR_ACCESS_DENIED, skip, 1));
      const int result = SaveTaskToRegistry(kTaskId, L"new", &info);
      if (fault.hits() == 0) {
        EXPECT_EQ(result, 1);
        break;
      }
      SCOPED_TRACE(skip);
      ++faults;
      // Only the open case: the fallback create still saves, so there is nothing to compare.
      if (c.logged == nullptr) {
        // Opening for writing fails; creating opens the existing key.
        EXPECT_EQ(result, 1);
        continue;
      }
      EXPECT_EQ(result, 0);
      EXPECT_EQ(ValuesOf(path), before);
      // A new task's key created inside the uncommitted transaction does not remain.
      EXPECT_EQ(KeyExists(path), c.existing);
      EXPECT_FALSE(log_->Find(c.logged).empty());
    }
    EXPECT_GT(faults, 0);
    const Loaded loaded = Load();
    EXPECT_EQ(loaded.name, L"new");
    ScheduleInfo expected = next;
    // The protected text cannot be predicted, so it is taken from the hive; the clear szPswd is
    // still compared after recovery.
    wcscpy(expected.szPassword, StringValue(path, L"szPassword").c_str());
    EXPECT_EQ(DifferingFields(loaded.info, expected), "");
    // The final, successful save removed the clear value planted for existing tasks.
    EXPECT_EQ(ValuesOf(path).count(L"szPswd"), 0u);
  }
}

TEST_F(AgtSchedTaskTest, WriteThatKeepsFailingKeepsThePreviousValues) {
  ScheduleInfo info = WithPassword(Daily(), L"u", L"Secret#1");
  ASSERT_EQ(SaveTaskToRegistry(kTaskId, L"n", &info), 1);
  const StoredValues before = ValuesOf(TaskPath(kTaskId));
  // From the fourth set call on, every set on the task key fails, so the save stops partway
  // through the ball's values. Without a commit, the old values stay, including the password this
  // record would have removed.
  ScopedFault fault(
      Fault(FaultOp::kSetValue, TaskPath(kTaskId), ERROR_ACCESS_DENIED, 3, Fault::kForever));
  info = Daily();  // also takes the password away
  info.nStartHour = 2;
  EXPECT_EQ(SaveTaskToRegistry(kTaskId, L"other", &info), 0);
  EXPECT_EQ(ValuesOf(TaskPath(kTaskId)), before);
  EXPECT_FALSE(log_->Find(L"Unable to write task").empty());
  EXPECT_FALSE(log_->Find(L"its previous values are kept").empty());
}

// Every byte of a folder's files, to look for a text in any encoding.
std::string FolderBytes(const std::filesystem::path& dir) {
  std::string bytes;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    bytes.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  return bytes;
}

// Each character becomes one byte, two bytes (low byte first), or four bytes; this holds only for
// ASCII text, which all three passwords are.
std::vector<std::string> Encodings(const std::wstring& text) {
  std::string utf8 = Narrow(text);  // the passwords here are ASCII
  std::string utf16, utf32;
  for (wchar_t c : text) {
    utf16 += static_cast<char>(c);
    utf16 += '\0';
    const char bytes[4] = {static_cast<char>(c), 0, 0, 0};
    utf32.append(bytes, 4);
  }
  return {utf8, utf16, utf32};
}

TEST_F(AgtSchedTaskTest, NoPasswordIsKeptInClearAnywhere) {
  // A file-backed hive and a file log sink inside dir_, so FolderBytes can search what was written
  // to disk.
  const std::filesystem::path hiveFile = dir_.path() / "hive" / "registry.db";
  hive_.reset();
  hive_ = std::make_unique<platform::registry::ScopedHive>(hiveFile);
  ASSERT_EQ(hive_->status(), ERROR_SUCCESS);
  auto fileSink = getLogManager()->AttachFileSink(dir_.path() / "logs");
  const std::wstring passwords[] = {L"FirstPw#1", L"SecondPw#2", L"ThirdPw#3"};

  ScheduleInfo info = WithPassword(Daily(), L"u", passwords[0].c_str());
  ASSERT_EQ(SaveTaskToRegistry(kTaskId, L"n", &info), 1);
  ASSERT_EQ(Load().result, 1);
  info = WithPassword(Daily(), L"u", passwords[1].c_str());
  ASSERT_EQ(SaveTaskToRegistry(L"second", L"n", &info), 1);
  {
    // Both saves fail at protection, and the load recovers nothing, yet still returns 1 with only
    // the protected text.
    platform::ScopedEnv noPhrase("TSCHED_PASSPHRASE", "");
    info = WithPassword(Daily(), L"u", passwords[2].c_str());
    EXPECT_EQ(SaveTaskToRegistry(kTaskId, L"n", &info), 0);
    EXPECT_EQ(SaveTaskToRegistry(L"third", L"n", &info), 0);
    EXPECT_EQ(Load().result, 1);  // recovery fails too: only the protected text loads
  }
  {
    // The third set call of this save fails, after earlier values were set inside the transaction,
    // so the clear password reaches a write path that is then rolled back.
    ScopedFault fault(Fault(FaultOp::kSetValue, {}, ERROR_ACCESS_DENIED, 2, 1));
    info = WithPassword(Daily(), L"u", passwords[2].c_str());
    EXPECT_EQ(SaveTaskToRegistry(L"second", L"n", &info), 0);
  }
  getLogManager()->RemoveSink(fileSink.get());
  // Closes the hive before its file's bytes are searched.
  platform::registry::CloseHive();

  ASSERT_FALSE(log_->Lines().empty());
  for (const std::wstring& password : passwords) {
    SCOPED_TRACE(Narrow(password));
    for (const std::string& line : log_->Lines()) {
      EXPECT_EQ(line.find(Narrow(password)), std::string::npos) << line;
    }
    for (const wchar_t* id : {kTaskId, L"second", L"third"}) {
      for (const auto& [name, value] : ValuesOf(TaskPath(id))) {
        const std::string bytes(value.data.begin(), value.data.end());
        for (const std::string& form : Encodings(password)) {
          // Each stored value of every task key is searched in all three encodings.
          EXPECT_EQ(bytes.find(form), std::string::npos) << Narrow(name);
        }
      }
    }
    const std::string files = FolderBytes(dir_.path());
    ASSERT_NE(files.find("szPassword"), std::string::npos);  // the hive was searched
    for (const std::string& form : Encodings(password)) {
      EXPECT_EQ(files.find(form), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace agtsched::test
