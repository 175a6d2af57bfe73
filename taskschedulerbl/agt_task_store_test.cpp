/*
 * Tests AgtTaskStore against a registry hive and a simulated clock that the fixture sets up for
 * each test. They cover finding tasks by name, round trips of saved tasks, parsing of
 * "AssignedTasks", alias values in the root, refused inputs, and registry opens, creates and
 * writes that are made to fail through scoped faults. The helpers read and write raw values
 * straight through the registry, bypassing the store, so a test can plant odd data or check
 * exactly what a save left. AsStored turns a task into what a load gives back, so saved and loaded
 * tasks can be compared whole.
 */
#include "taskschedulerbl/agt_task_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "hostcontracts/logging.h"
#include "hostsharedsource/HssVA/agtschedconvert.h"
#include "platform/clock.h"
#include "platform/guid.h"
#include "platform/registry.h"
#include "platform/registry_faults.h"
#include "platform/registry_hive.h"
#include "platform/registry_test_util.h"

namespace {

using platform::registry::Fault;
using platform::registry::FaultOp;
using platform::registry::ScopedFault;
namespace reg = platform::registry::testing;

// Every task key and every alias value lives under this root; the tests build paths from it rather
// than through the store.
const std::wstring kRoot = kAgtTasksRegistryKey;

std::wstring TaskKey(const std::wstring& taskId) { return kRoot + L"\\" + taskId; }

// Gives "<no key>" when the key cannot be opened, so a missing key and an empty value compare
// differently in EXPECT_EQ.
std::wstring ReadValue(const std::wstring& keyPath, const wchar_t* name) {
  reg::Key key;
  if (reg::Open(keyPath.c_str(), KEY_READ, &key) != ERROR_SUCCESS) {
    return L"<no key>";
  }
  return reg::QueryString(key.get(), name);
}

// Creates the key when missing, so the tests can plant values the store would never write, of any
// registry type.
void WriteValue(const std::wstring& keyPath, const wchar_t* name, const std::wstring& text,
                DWORD type = REG_SZ) {
  reg::Key key;
  ASSERT_EQ(reg::Create(keyPath.c_str(), &key), ERROR_SUCCESS);
  ASSERT_EQ(reg::SetString(key.get(), name, text, type), ERROR_SUCCESS);
}

bool KeyExists(const std::wstring& keyPath) {
  reg::Key key;
  return reg::Open(keyPath.c_str(), KEY_READ, &key) == ERROR_SUCCESS;
}

std::vector<std::wstring> RootValueNames() {
  reg::Key key;
  if (reg::Open(kRoot.c_str(), KEY_READ, &key) != ERROR_SUCCESS) {
    return {};
  }
  return reg::ValueNames(key.get());
}

// What survives the registry: the loaded form of a task that was saved.
AgtTaskScheduleClass AsStored(AgtTaskScheduleClass task) {
  // The identity part comes back with type "SCAN" and four empty fields, whatever the task held
  // before the save.
  static_cast<AgtTaskScheduleId&>(task) =
      AgtTaskScheduleId{task.taskId, task.taskName, L"SCAN", L"", L"", L"", L""};
  // The settings, the end-date switch and the changed mark are not kept by the registry form, so a
  // loaded task always has them cleared.
  task.settings.clear();
  task.endDateEnabled = false;
  task.changed = false;
  // The end date is stored with the start's GMT flag, so it loads with that flag.
  task.endDate.isGmt = task.start.isGmt;
  // Assignments without a software id are dropped by the save (K3 in MakeSavedTask never reaches
  // "AssignedTasks").
  for (auto it = task.assignments.begin(); it != task.assignments.end();) {
    it = it->second.softwareId.empty() ? task.assignments.erase(it) : std::next(it);
  }
  return task;
}

class AgtTaskStoreTest : public ::testing::Test {
 protected:
  // The clock is installed for the fixture's lifetime, so CreateTask's "from today" start is the
  // same on every run.
  AgtTaskStoreTest() : clock_(Today()), useClock_(&clock_) {}

  static SYSTEMTIME Today() {
    SYSTEMTIME today{};
    today.wYear = 2024;
    today.wMonth = 6;
    today.wDay = 5;
    today.wHour = 10;
    return today;
  }

  // A task with a schedule, a run-as account and assignments of both kinds,
  // created and saved through `store`.
  AgtTaskScheduleClass& MakeSavedTask(AgtTaskStore& store, const wchar_t* name) {
    EXPECT_EQ(store.CreateTask(name), 0);
    AgtTaskScheduleClass& task = *store.CurrentTask();
    task.ApplyTemplateWeekly();
    task.repeatable = true;
    task.repeatInterval = 30;
    task.scanPeriod = 45;
    task.stopScanPeriod = true;
    task.missedTaskDelay = 12;
    // A set end date plus endDateEnabled below: the end date survives the save but the switch does
    // not (see AsStored).
    task.endDate = ScheduleDateTime{2025, 1, 2, 0, 0, false, true, false};
    task.runAsUser = L"svc";
    task.runAsDomain = L"CORP";
    // The password holds ':' and ';', the separators of the "AssignedTasks" text; the round-trip
    // test checks it loads back whole.
    task.runAsPassword = L"pa:ss;word";
    task.taskType = L"UPDATE";
    task.UpsertSetting(L"General", L"TaskType", L"UPDATE");
    task.endDateEnabled = true;
    task.changed = true;
    // One assignment of each kind: a threat-prevention id without caller, a common-module GUID
    // with caller and alias, and one without software id that the save leaves out.
    task.SetAssignment(L"E1", L"HOST_TP_2200", L"");
    task.SetAssignment(L"{G1}", L"HOST_CO_2200", L"K1");
    task.SetAlias(L"{G1}", L"Ext1");
    task.SetAssignment(L"K3", L"", L"");
    // The alias value is written by hand: SaveTask writes the task key only, not alias values in
    // the root.
    EXPECT_TRUE(store.UpdateAliasValue(L"{G1}", L"Ext1", AliasValueAction::kWrite));
    EXPECT_EQ(store.SaveTask(task), 0);
    return task;
  }

  platform::registry::ScopedHive hive_;
  platform::SimulatedClock clock_;
  platform::ScopedClockForTesting useClock_;
};

TEST_F(AgtTaskStoreTest, MissingRootLoadsAnEmptyStore) {
  AgtTaskStore store;
  // The unsaved task shows that LoadAll replaces the list and clears the current task instead of
  // merging.
  ASSERT_EQ(store.CreateTask(L"Leftover"), 0);
  EXPECT_EQ(store.LoadAll(), 0);
  EXPECT_TRUE(store.Empty());
  EXPECT_EQ(store.CurrentTask(), nullptr);
}

TEST_F(AgtTaskStoreTest, CreateSelectAndExistsFindTasksByNameIgnoringCase) {
  AgtTaskStore store;
  ASSERT_EQ(store.CreateTask(L"Daily Scan"), 0);
  AgtTaskScheduleClass* daily = store.CurrentTask();
  ASSERT_NE(daily, nullptr);
  EXPECT_EQ(daily->taskName, L"Daily Scan");
  // A braced GUID text is 38 characters.
  EXPECT_EQ(daily->taskId.size(), 38u);
  EXPECT_EQ(daily->scheduleTemplate, 255);

  // A name differing only in letter case is a duplicate: 42, and the current task stays as it was.
  EXPECT_EQ(store.CreateTask(L"DAILY SCAN"), 42);
  EXPECT_EQ(store.CurrentTask(), daily);
  ASSERT_EQ(store.CreateTask(L"Weekly"), 0);
  EXPECT_EQ(store.Tasks().size(), 2u);

  EXPECT_TRUE(store.TaskExists(L"daily scan"));
  // Names compare whole, so a prefix does not match.
  EXPECT_FALSE(store.TaskExists(L"Daily"));
  EXPECT_EQ(store.SelectTask(L"dAILY sCAN"), 0);
  EXPECT_EQ(store.CurrentTask(), daily);
  EXPECT_EQ(store.SelectTask(L"Monthly"), 43);
  EXPECT_EQ(store.CurrentTask(), daily);

  // Two tasks of one name (only loading can make them): the first wins.
  AgtTaskScheduleClass twin = *daily;
  // Pushed through Tasks(), beside CreateTask's duplicate check, to get two tasks of one name.
  twin.taskId = L"{twin}";
  store.Tasks().push_back(twin);
  EXPECT_EQ(store.FindTask(L"Daily Scan"), daily);

  EXPECT_TRUE(store.EraseTask(daily));
  EXPECT_EQ(store.CurrentTask(), nullptr);
  // After the erase, the look-up falls through to the second task of that name.
  EXPECT_EQ(store.FindTask(L"Daily Scan")->taskId, L"{twin}");
  EXPECT_FALSE(store.EraseTask(daily));

  // Added beside the store's own paths, or reloaded: found where it is now.
  AgtTaskScheduleClass added = twin;
  added.taskName = L"Added";
  added.taskId = L"{added}";
  store.Tasks().push_back(added);
  // Appended outside the store's paths, yet found: the index no longer matches the list size and
  // is rebuilt.
  EXPECT_EQ(store.FindTask(L"ADDED"), &store.Tasks().back());
  EXPECT_EQ(store.FindTask(L"Monthly"), nullptr);
  // Only "Weekly" is saved, so after the reload the registry gives back just that task; "Added"
  // and the twin were never written.
  ASSERT_EQ(store.SaveTask(*store.FindTask(L"Weekly")), 0);
  ASSERT_EQ(store.LoadAll(), 0);
  const AgtTaskScheduleClass* weekly = store.FindTask(L"weekly");
  ASSERT_NE(weekly, nullptr);
  // The found pointer must lie in the newly loaded list, which proves the index was rebuilt rather
  // than left pointing at freed tasks.
  EXPECT_TRUE(std::any_of(store.Tasks().begin(), store.Tasks().end(),
                          [&](const AgtTaskScheduleClass& task) { return &task == weekly; }));
  EXPECT_EQ(store.FindTask(L"Added"), nullptr);
}

TEST_F(AgtTaskStoreTest, CreateWithoutAGuidAddsNothing) {
  AgtTaskStore store;
  platform::ScopedGuidFailure noGuids;
  EXPECT_EQ(store.CreateTask(L"Nightly"), 255);
  EXPECT_TRUE(store.Empty());
  EXPECT_EQ(store.CurrentTask(), nullptr);
}

// A name is created only when the registry gives it back whole.
TEST_F(AgtTaskStoreTest, CreateRefusesNamesTheRegistryCannotGiveBack) {
  struct Case {
    const char* what;
    std::wstring name;
    int32_t result;
  };
  // 254 ASCII characters plus one non-ASCII make exactly kStoreTaskNameMaxLength (255) and pass;
  // 256 fails with 1; a line feed anywhere fails; a carriage return and a tab load back whole, so
  // they pass.
  const Case cases[] = {
      {"255 characters", std::wstring(254, L'n') + L"\u00e9", 0},
      {"256 characters", std::wstring(256, L'n'), 1},
      {"a line feed", L"First\nSecond", 1},
      {"a line feed at the end", L"Trailing\n", 1},
      {"a carriage return and a tab", L"Carriage\rTab\t", 0},
  };
  AgtTaskStore store;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = store.Tasks().size();
    EXPECT_EQ(store.CreateTask(c.name), c.result);
    if (c.result != 0) {
      EXPECT_EQ(store.Tasks().size(), before);
      EXPECT_FALSE(store.TaskExists(c.name));
      continue;
    }
    // Accepted names are saved and reloaded to prove the registry gives them back unchanged.
    ASSERT_EQ(store.SaveTask(*store.CurrentTask()), 0);
    AgtTaskScheduleClass loaded;
    ASSERT_EQ(store.LoadTask(store.CurrentTask()->taskId, loaded), 0);
    EXPECT_EQ(loaded.taskName, c.name);
  }
}

TEST_F(AgtTaskStoreTest, SavedTasksLoadBackWithTheirScheduleAccountAndAssignments) {
  AgtTaskStore store;
  const AgtTaskScheduleClass first = MakeSavedTask(store, L"First");
  const AgtTaskScheduleClass second = MakeSavedTask(store, L"Second");
  // Only the save fills protectedPassword, and it never equals the plain password.
  EXPECT_FALSE(first.protectedPassword.empty());  // set by the save
  EXPECT_NE(first.protectedPassword, first.runAsPassword);

  AgtTaskStore loaded;
  ASSERT_EQ(loaded.LoadAll(), 0);
  EXPECT_EQ(loaded.CurrentTask(), nullptr);
  ASSERT_EQ(loaded.Tasks().size(), 2u);
  for (const AgtTaskScheduleClass* saved : {&first, &second}) {
    SCOPED_TRACE(std::string(saved->taskName.begin(), saved->taskName.end()));
    const AgtTaskScheduleClass* back = loaded.FindTask(saved->taskName);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(*back, AsStored(*saved));
    EXPECT_EQ(back->runAsPassword, L"pa:ss;word");
    EXPECT_EQ(back->assignmentAliases.at(L"{G1}"), L"Ext1");
  }
  // Entries are written in key order as key:software id:caller, joined by ';'; K3 is left out.
  EXPECT_EQ(ReadValue(TaskKey(first.taskId), kAssignedTasksValue),
            L"E1:HOST_TP_2200:;{G1}:HOST_CO_2200:K1");
}

TEST_F(AgtTaskStoreTest, AssignedTasksOddEntriesLoadAndSaveBackInKeyOrder) {
  AgtTaskStore store;
  const std::wstring id = MakeSavedTask(store, L"Odd").taskId;
  // Reversed keys, a four-field entry and an entry "K3:" with nothing after the key; per the
  // expected map below, the extra field makes C5 K4's caller and "K3:" loads with empty ids.
  WriteValue(TaskKey(id), kAssignedTasksValue,
             L"K4:S4:C4:C5;K3:;K2:HOST_CO_2200:C2;K1:HOST_TP_2200:C1");
  // The lower-case value name still matches K2, since value names ignore case; it is kept as "k2",
  // its own name.
  WriteValue(kRoot, L"k2", L"Ext2");  // alias value of K2, other letter case
  // Not loaded as an alias: K4's software id "S4" is not the common module's.
  WriteValue(kRoot, L"K4", L"NotCommon");

  AgtTaskStore loaded;
  ASSERT_EQ(loaded.LoadAll(), 0);
  AgtTaskScheduleClass& task = *loaded.FindTask(L"Odd");
  const TaskAssignmentMap expected = {{L"K1", {L"HOST_TP_2200", L"C1"}},
                                      {L"K2", {L"HOST_CO_2200", L"C2"}},
                                      {L"K3", {L"", L""}},
                                      {L"K4", {L"S4", L"C5"}}};
  EXPECT_EQ(task.assignments, expected);
  // Aliases are read for common-module keys only, under the value's own name.
  EXPECT_EQ(task.assignmentAliases, (AssignmentAliasMap{{L"k2", L"Ext2"}}));

  ASSERT_EQ(loaded.SaveTask(task), 0);
  // The save writes keys in order and drops K3 again, since it has no software id.
  EXPECT_EQ(ReadValue(TaskKey(id), kAssignedTasksValue),
            L"K1:HOST_TP_2200:C1;K2:HOST_CO_2200:C2;K4:S4:C5");
}

TEST_F(AgtTaskStoreTest, AssignedTasksOfOtherTypesAreEmptyAndLongTextsAreWhole) {
  AgtTaskStore store;
  const std::wstring id = MakeSavedTask(store, L"Typed").taskId;
  struct Case {
    const char* name;
    DWORD type;
    std::wstring text;
    size_t assignments;
  };
  std::wstring longText;
  for (int i = 0; i < 100; ++i) {
    longText += (i ? L";" : L"") + std::wstring(L"EXTERNAL-ID-") + std::to_wstring(i) +
                L":HOST_TP_2200:CALLER";
  }
  // An expand-string value is read as text; a binary one gives no assignments; 100 entries of 30
  // or more characters each are read whole.
  const Case cases[] = {
      {"expand string", REG_EXPAND_SZ, L"K1:S1:C1", 1},
      {"binary", REG_BINARY, L"K1:S1:C1", 0},
      {"longer than the old 1023 characters", REG_SZ, longText, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteValue(TaskKey(id), kAssignedTasksValue, c.text, c.type);
    AgtTaskScheduleClass task;
    ASSERT_EQ(store.LoadTask(id, task), 0);
    EXPECT_EQ(task.assignments.size(), c.assignments);
    EXPECT_EQ(task.taskName, L"Typed");
  }
  reg::Key key;
  ASSERT_EQ(reg::Open(TaskKey(id).c_str(), KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  // With the value gone the load still succeeds, with no assignments.
  ASSERT_EQ(RegDeleteValueW(key.get(), kAssignedTasksValue), ERROR_SUCCESS);
  AgtTaskScheduleClass task;
  ASSERT_EQ(store.LoadTask(id, task), 0);
  EXPECT_TRUE(task.assignments.empty());
  EXPECT_EQ(store.LoadTask(L"{NOT-THERE}", task), 43);
}

TEST_F(AgtTaskStoreTest, ListAssignmentsSkipsEntriesWithoutSoftwareId) {
  AgtTaskStore store;
  MakeSavedTask(store, L"Listed");
  // The stale entry shows the map is emptied first; K3 is missing because it has no software id.
  std::map<std::wstring, std::wstring> ids = {{L"stale", L"x"}};
  ASSERT_EQ(store.ListAssignments(L"LISTED", &ids), 0);
  EXPECT_EQ(ids, (std::map<std::wstring, std::wstring>{{L"E1", L"HOST_TP_2200"},
                                                       {L"{G1}", L"HOST_CO_2200"}}));
  ids = {{L"stale", L"x"}};
  EXPECT_EQ(store.ListAssignments(L"Unknown", &ids), 43);
  EXPECT_TRUE(ids.empty());
}

TEST_F(AgtTaskStoreTest, AliasValuesAreWrittenAndRemovedInTheRoot) {
  AgtTaskStore store;
  // Written before any task exists: the root is made for it.
  ASSERT_TRUE(store.UpdateAliasValue(L"{G1}", L"Ext1", AliasValueAction::kWrite));
  // A value named like {G1}'s data, so that removing {G1} can be seen to leave it alone.
  ASSERT_TRUE(store.UpdateAliasValue(L"Ext1", L"legacy", AliasValueAction::kWrite));
  ASSERT_TRUE(store.UpdateAliasValue(L"Other", L"kept", AliasValueAction::kWrite));
  // Read in other letter case: registry value names ignore case.
  EXPECT_EQ(ReadValue(kRoot, L"{g1}"), L"Ext1");

  // Removing {G1} removes that value only: the value named like its data
  // ("Ext1", the caller's text) is someone else's.
  EXPECT_TRUE(store.UpdateAliasValue(L"{G1}", L"", AliasValueAction::kRemove));
  EXPECT_EQ(RootValueNames(), (std::vector<std::wstring>{L"Ext1", L"Other"}));
  EXPECT_EQ(ReadValue(kRoot, L"Ext1"), L"legacy");

  // False: the value is gone, so the last registry call fails.
  EXPECT_FALSE(store.UpdateAliasValue(L"{G1}", L"", AliasValueAction::kRemove));
  EXPECT_TRUE(store.UpdateAliasValue(L"ext1", L"", AliasValueAction::kRemove));  // any case
  EXPECT_EQ(RootValueNames(), std::vector<std::wstring>{L"Other"});
  // An empty name would be the root's default value.
  EXPECT_FALSE(store.UpdateAliasValue(L"", L"x", AliasValueAction::kWrite));
  // An alias whose data is empty removes only itself.
  ASSERT_TRUE(store.UpdateAliasValue(L"{G2}", L"", AliasValueAction::kWrite));
  EXPECT_TRUE(store.UpdateAliasValue(L"{G2}", L"", AliasValueAction::kRemove));
  EXPECT_EQ(RootValueNames(), std::vector<std::wstring>{L"Other"});
}

TEST_F(AgtTaskStoreTest, TasksThatCannotBeStoredSafelyAreRefused) {
  AgtTaskStore store;
  ASSERT_EQ(store.CreateTask(L"Long"), 0);
  AgtTaskScheduleClass& task = *store.CurrentTask();
  // Longer than kRunAsTextMaxLength: 38, and the task key is never created.
  task.runAsPassword = std::wstring(120, L'p');
  EXPECT_EQ(store.SaveTask(task), 38);
  EXPECT_FALSE(KeyExists(TaskKey(task.taskId)));

  // An empty id and an id with a backslash, which would reach two levels below the root, both give
  // 255.
  for (const wchar_t* id : {L"", L"{A}\\{B}"}) {
    AgtTaskScheduleClass bad;
    bad.taskName = L"Bad";
    bad.taskId = id;
    EXPECT_EQ(store.SaveTask(bad), 255);
  }
  // Nothing was written into the root, which holds only alias values.
  EXPECT_TRUE(RootValueNames().empty());
  EXPECT_FALSE(KeyExists(kRoot + L"\\{A}"));
}

TEST_F(AgtTaskStoreTest, AssignmentsAreWrittenThroughAnOpenedKeyWhenCreatingFails) {
  AgtTaskStore store;
  AgtTaskScheduleClass& task = MakeSavedTask(store, L"Opened");
  task.SetAssignment(L"E9", L"HOST_TP_2200", L"C9");
  // Every create of the task key is refused; the save still succeeds by opening the existing key.
  ScopedFault noCreate(
      Fault(FaultOp::kCreateKey, TaskKey(task.taskId), ERROR_ACCESS_DENIED, 0, Fault::kForever));
  EXPECT_EQ(store.SaveTask(task), 0);
  EXPECT_EQ(ReadValue(TaskKey(task.taskId), kAssignedTasksValue),
            L"E1:HOST_TP_2200:;E9:HOST_TP_2200:C9;{G1}:HOST_CO_2200:K1");
}

TEST_F(AgtTaskStoreTest, UnreadableKeysFailTheLoadInsteadOfLoadingBlankTasks) {
  AgtTaskStore store;
  const AgtTaskScheduleClass first = MakeSavedTask(store, L"First");
  const AgtTaskScheduleClass second = MakeSavedTask(store, L"Second");
  // Subkeys are enumerated by name, so the task whose id sorts higher is read second.
  const bool firstIsFirst = first.taskId < second.taskId;  // subkeys load in name order
  const AgtTaskScheduleClass& later = firstIsFirst ? second : first;

  {
    // The root exists but cannot be opened: 255 and nothing loaded.
    ScopedFault deny(Fault(FaultOp::kOpenKey, kRoot));
    AgtTaskStore loaded;
    EXPECT_EQ(loaded.LoadAll(), 255);
    EXPECT_TRUE(loaded.Empty());
  }
  {
    // Only the second key fails, so the first task stays loaded and nothing after it is read.
    ScopedFault deny(Fault(FaultOp::kOpenKey, TaskKey(later.taskId)));
    AgtTaskStore loaded;
    EXPECT_EQ(loaded.LoadAll(), 255);
    ASSERT_EQ(loaded.Tasks().size(), 1u);
    EXPECT_NE(loaded.Tasks().front().taskId, later.taskId);
    // Saving what did load leaves the unread task as it was.
    EXPECT_EQ(loaded.SaveAll(), 0);
  }
  // With the fault gone, both tasks load, and the unread one is unchanged by SaveAll.
  AgtTaskStore loaded;
  ASSERT_EQ(loaded.LoadAll(), 0);
  ASSERT_EQ(loaded.Tasks().size(), 2u);
  EXPECT_EQ(*loaded.FindTask(later.taskName), AsStored(later));
}

TEST_F(AgtTaskStoreTest, AliasesThatCannotBeReadAreLoggedAndTheTaskStillLoads) {
  AgtTaskStore store;
  const std::wstring id = MakeSavedTask(store, L"Common").taskId;
  ScopedMemoryLogSink log;
  // Reading aliases opens the root, so this fault hits only the alias step: the task loads without
  // aliases and one line is logged.
  ScopedFault deny(Fault(FaultOp::kOpenKey, kRoot));
  AgtTaskScheduleClass task;
  EXPECT_EQ(store.LoadTask(id, task), 0);
  EXPECT_EQ(task.assignments.size(), 2u);
  EXPECT_TRUE(task.assignmentAliases.empty());
  const auto lines = log->Find(L"Failed to load common tasks from registry");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].severity, 8);
  EXPECT_EQ(lines[0].tag, L"SCHEDULER");
}

// The load of every task finds the alias values as the load of one task
// does: by name ignoring case, text values only, whatever else the root
// holds.
TEST_F(AgtTaskStoreTest, LoadAllFindsAliasValuesAsLoadTaskDoes) {
  AgtTaskStore store;
  MakeSavedTask(store, L"First");
  MakeSavedTask(store, L"Second");
  ASSERT_EQ(store.CreateTask(L"Odd aliases"), 0);
  AgtTaskScheduleClass& odd = *store.CurrentTask();
  // A lower-case software id still counts as common-module, so "{G2}" is read (matched ignoring
  // case).
  odd.SetAssignment(L"{g2}", L"host_co_2200", L"K2");
  odd.SetAssignment(L"{G3}", L"HOST_CO_2200", L"K3");
  odd.SetAssignment(L"{G4}", L"HOST_TP_2200", L"K4");
  ASSERT_EQ(store.SaveTask(odd), 0);
  WriteValue(kRoot, L"Unrelated", L"x");
  WriteValue(kRoot, L"{G2}", L"Ext2");
  WriteValue(kRoot, L"{G4}", L"not common");
  {
    reg::Key root;
    ASSERT_EQ(reg::Open(kRoot.c_str(), KEY_ALL_ACCESS, &root), ERROR_SUCCESS);
    // A DWORD value is not text, so {G3} gets no alias; {G4} is threat-prevention, so its value is
    // ignored.
    ASSERT_EQ(reg::SetDword(root.get(), L"{g3}", 3), ERROR_SUCCESS);
  }

  AgtTaskStore loaded;
  ASSERT_EQ(loaded.LoadAll(), 0);
  ASSERT_EQ(loaded.Tasks().size(), 3u);
  for (const AgtTaskScheduleClass& task : loaded.Tasks()) {
    SCOPED_TRACE(std::string(task.taskName.begin(), task.taskName.end()));
    AgtTaskScheduleClass alone;
    ASSERT_EQ(loaded.LoadTask(task.taskId, alone), 0);
    // For every task, the whole-store load and the single-task load must give the same task and
    // aliases.
    EXPECT_EQ(alone, task);
    EXPECT_EQ(alone.assignmentAliases, task.assignmentAliases);
  }
  const AgtTaskScheduleClass* back = loaded.FindTask(L"Odd aliases");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->assignmentAliases, (AssignmentAliasMap{{L"{G2}", L"Ext2"}}));
  EXPECT_EQ(loaded.FindTask(L"First")->assignmentAliases.at(L"{G1}"), L"Ext1");
}

TEST_F(AgtTaskStoreTest, SaveLogsTheTaskName) {
  AgtTaskStore store;
  ASSERT_EQ(store.CreateTask(L"Logged"), 0);
  ScopedMemoryLogSink log;
  ASSERT_EQ(store.SaveAll(), 0);
  const auto lines = log->Find(L"Saving 'Logged' task to registry");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].severity, 8);
}

// Fails the Nth registry write, for N upward until a save runs clean. Every
// save either succeeds or reports 255. A write that fails once (the save can
// still undo what it wrote) leaves the old or the new schedule, never a
// mixture; after any failure the assignments are as they were, since they are
// written last.
TEST_F(AgtTaskStoreTest, FailingWritesReportFailureAndLeaveNoMixedTask) {
  AgtTaskStore store;
  AgtTaskScheduleClass& task = MakeSavedTask(store, L"Faulty");
  const AgtTaskScheduleClass old = AsStored(task);

  AgtTaskScheduleClass changed = task;
  changed.ApplyTemplateDaily();
  changed.runAsUser = L"other";
  changed.runAsPassword = L"new secret";
  changed.SetAssignment(L"E2", L"HOST_TP_2200", L"C2");
  const AgtTaskScheduleClass expectedNew = AsStored(changed);

  // The schedule part of a stored task, comparable across saves.
  const auto schedule = [&](AgtTaskScheduleClass t, const std::wstring& protectedPassword) {
    t.assignments.clear();
    t.assignmentAliases.clear();
    t.protectedPassword = protectedPassword;
    return t;
  };

  // Count 1 fails just one write; kForever fails that write and every one after it.
  for (const int count : {1, Fault::kForever}) {
    bool clean = false;
    // n is how many writes pass before the fault; raising it walks the failure through each write
    // of the save, and 200 only bounds the loop.
    for (int n = 0; !clean && n < 200; ++n) {
      SCOPED_TRACE(testing::Message() << "count " << count << ", write " << n);
      AgtTaskScheduleClass attempt = changed;
      int32_t status;
      {
        ScopedFault fail(Fault(FaultOp::kSetValue, L"", ERROR_CANTWRITE, n, count));
        status = store.SaveTask(attempt);
        // No hit means the save made n or fewer writes, so every write position has been tried.
        clean = fail.hits() == 0;
      }
      EXPECT_EQ(status, clean ? 0 : 255);

      AgtTaskScheduleClass stored;
      ASSERT_EQ(store.LoadTask(task.taskId, stored), 0);
      // Each save protects the password anew, so both sides are compared with the stored protected
      // text.
      const std::wstring password = stored.protectedPassword;
      if (status == 0) {
        EXPECT_EQ(schedule(stored, password), schedule(expectedNew, password));
        EXPECT_EQ(stored.assignments, expectedNew.assignments);
      } else {
        EXPECT_EQ(stored.assignments, old.assignments);
        // One failure may fall after the schedule was written, leaving it new; a lasting failure
        // gives no such promise, so only the assignments are checked then.
        if (count == 1) {
          // Old, or new when only the assignments' write failed.
          const AgtTaskScheduleClass part = schedule(stored, password);
          EXPECT_TRUE(part == schedule(old, password) || part == schedule(expectedNew, password));
        }
      }
      // The original task is saved back so each n starts from the old stored state.
      AgtTaskScheduleClass restore = task;
      ASSERT_EQ(store.SaveTask(restore), 0);
    }
    EXPECT_TRUE(clean);
  }
}

}  // namespace
