// Creating, deleting, listing and testing tasks through the object's
// methods, with the registry store, the saved container file and the agent
// checked after each call.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry_faults.h"
#include "taskschedulerbl/object_test/task_object_test_util.h"

namespace scheduler_test {
namespace {

using platform::registry::Fault;
using platform::registry::FaultOp;
using platform::registry::ScopedFault;

using TaskOperationsTest = TaskObjectTest;

// Empty name list that the registry, file and name-list readers are compared against to show that
// no task is left.
const std::vector<std::wstring> kNone;

// Each create or delete is checked through five views: Exists, TaskNameList, the registry, the
// container file and the file entry's own properties.
TEST_F(TaskOperationsTest, CreateAndDeleteKeepStoreRegistryAndContainerInStep) {
  EXPECT_EQ(CreateTask(L"Daily Scan"), NoErrors());
  EXPECT_EQ(Exists(L"Daily Scan"), true);
  EXPECT_EQ(TaskNameList(), std::vector<std::wstring>{L"Daily Scan"});
  EXPECT_EQ(RegistryTaskNames(), std::vector<std::wstring>{L"Daily Scan"});
  EXPECT_EQ(FileTaskNames(), std::vector<std::wstring>{L"Daily Scan"});
  // FileProperty renders a boolean property as "true" or "false", so this checks the stored flag's
  // value rather than just its presence.
  EXPECT_EQ(FileProperty(L"Daily Scan", L"SCHEDULER_RUNAS_PASSWORD_ENCRYPTED"), L"true");
  EXPECT_EQ(FileProperty(L"Daily Scan", L"SCHEDULER_TASK_NAME"), L"Daily Scan");

  {
    SCOPED_TRACE("a name differing only in letter case is the same task");
    // The duplicate is found regardless of letter case; the error code is ErrorOf(42) and the
    // message quotes the name as it was passed, not the stored spelling.
    EXPECT_EQ(CreateTask(L"DAILY SCAN"),
              OneError(ErrorOf(42), L"Failed to create task: a task named 'DAILY SCAN' exists"));
    EXPECT_EQ(Exists(L"daily scan"), true);
    EXPECT_EQ(RegistryTaskNames(), std::vector<std::wstring>{L"Daily Scan"});
    EXPECT_EQ(FileTaskNames(), std::vector<std::wstring>{L"Daily Scan"});
  }

  EXPECT_EQ(CreateTask(L"Weekly"), NoErrors());
  {
    SCOPED_TRACE("deleting under another spelling removes the stored task everywhere");
    // Deleting as "daily SCAN" removes the task stored as "Daily Scan", and "Weekly" must be
    // untouched in every view.
    EXPECT_EQ(DeleteTask(L"daily SCAN"), NoErrors());
    EXPECT_EQ(Exists(L"Daily Scan"), false);
    EXPECT_EQ(TaskNameList(), std::vector<std::wstring>{L"Weekly"});
    EXPECT_EQ(RegistryTaskNames(), std::vector<std::wstring>{L"Weekly"});
    EXPECT_EQ(FileTaskNames(), std::vector<std::wstring>{L"Weekly"});
  }
  {
    SCOPED_TRACE("a second delete finds nothing");
    // A missing task gives ErrorOf(43), and the message carries no reason, unlike the create
    // refusals.
    EXPECT_EQ(DeleteTask(L"Daily Scan"), OneError(ErrorOf(43), L"Failed to delete task"));
    EXPECT_EQ(FileTaskNames(), std::vector<std::wstring>{L"Weekly"});
  }
}

// Every refused name gives ErrorOf(1), with its reason appended to the fixed message. The
// 256-character case pairs with the accepted 255-character one to pin the limit, and a tab is
// accepted while a line feed is not.
TEST_F(TaskOperationsTest, NamesThatTheContainerCannotHoldAreRefused) {
  const std::vector<std::pair<std::wstring, std::wstring>> refused = {
      {L"", L"is empty"},
      {L" ", L"is only white space"},
      {L"\t\u3000 ", L"is only white space"},
      {std::wstring(256, L'n'), L"has 256 characters (refused: at most 255 characters)"},
      {L"Say \"hi\"", L"holds a double quote, which a property path cannot address"},
      {L"two\nlines", L"holds a line feed, which the registry form cannot keep"},
      {std::wstring(L"a") + wchar_t(0x01) + L"b",
       L"holds U+0001, which the task container cannot carry"},
      {std::wstring(L"a") + wchar_t(0xFFFE),
       L"holds U+FFFE, which the task container cannot carry"},
      {std::wstring(L"a") + wchar_t(0xD800) + L"b",
       L"holds U+D800, which the task container cannot carry"},
  };
  // The store must stay empty after each refusal; a partly stored name would make this case and
  // all later ones fail.
  for (const auto& [name, reason] : refused) {
    SCOPED_TRACE(reason);
    EXPECT_EQ(
        CreateTask(name),
        OneError(ErrorOf(1),
                 (L"Failed to create task: the name is refused because it " + reason).c_str()));
    EXPECT_EQ(RegistryTaskNames(), kNone);
    EXPECT_EQ(FileTaskNames(), kNone);
  }

  // Each accepted name is created and then deleted again, so every case starts from an empty
  // store. Exact list equality shows the name is stored as given, including its padding.
  const std::vector<std::pair<const char*, std::wstring>> accepted = {
      {"path and markup characters", L"a'b&<c>]/[@id]"},
      {"tab", L"Tab\there"},
      {"white space around it, kept", L"  padded  "},
      {"the longest", std::wstring(255, L'n')},
      {"beyond ASCII", L"Übersicht \u626b\u63cf \U0001F600"},
  };
  for (const auto& [label, name] : accepted) {
    SCOPED_TRACE(label);
    EXPECT_EQ(CreateTask(name), NoErrors());
    EXPECT_EQ(RegistryTaskNames(), std::vector<std::wstring>{name});
    EXPECT_EQ(FileTaskNames(), std::vector<std::wstring>{name});
    EXPECT_EQ(DeleteTask(name), NoErrors());
    EXPECT_EQ(RegistryTaskNames(), kNone);
    EXPECT_EQ(FileTaskNames(), kNone);
  }
}

// Each fault makes every matching registry operation fail with ERROR_ACCESS_DENIED until it goes
// out of scope. Only a nonzero code is required here, not a particular one.
TEST_F(TaskOperationsTest, ARegistryFaultLeavesNoTaskBehind) {
  const std::vector<std::pair<const char*, FaultOp>> faults = {
      {"task key cannot be created", FaultOp::kCreateKey},
      {"a value cannot be written", FaultOp::kSetValue},
  };
  for (const auto& [label, op] : faults) {
    SCOPED_TRACE(label);
    {
      ScopedFault fault(Fault(op, L"", ERROR_ACCESS_DENIED, 0, Fault::kForever));
      const auto errors = CreateTask(L"Nightly");
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].message, L"Failed to create task");
      EXPECT_NE(errors[0].code, ErrorOf(0));
      // This proves the fault was actually reached, so the test cannot pass without exercising the
      // failure path.
      EXPECT_GT(fault.hits(), 0);
    }
    EXPECT_EQ(Exists(L"Nightly"), false);
    EXPECT_EQ(TaskNameList(), kNone);
    EXPECT_EQ(RegistryTaskNames(), kNone);
    EXPECT_EQ(FileTaskNames(), kNone);
  }
  // Once the registry works again the name is free.
  EXPECT_EQ(CreateTask(L"Nightly"), NoErrors());
  // The second create succeeds, which shows the failed attempt left nothing behind for a duplicate
  // check to find.
  EXPECT_EQ(FileTaskNames(), std::vector<std::wstring>{L"Nightly"});
}

TEST_F(TaskOperationsTest, AFailedDeletionKeepsTheTaskEverywhere) {
  ASSERT_EQ(CreateTask(L"Nightly"), NoErrors());
  {
    // The delete uses a different spelling from the stored name, so the lookup succeeds and only
    // the key deletion fails.
    ScopedFault fault(Fault(FaultOp::kDeleteKey, L"", ERROR_ACCESS_DENIED, 0, Fault::kForever));
    const auto errors = DeleteTask(L"nightly");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, L"Failed to delete task");
  }
  EXPECT_EQ(Exists(L"Nightly"), true);
  EXPECT_EQ(RegistryTaskNames(), std::vector<std::wstring>{L"Nightly"});
  EXPECT_EQ(FileTaskNames(), std::vector<std::wstring>{L"Nightly"});
}

TEST_F(TaskOperationsTest, AnEntryLeftInTheContainerIsRefreshedNotDoubled) {
  ASSERT_EQ(Stop(), 0);
  // The file is replaced while the object is stopped, and the object reads it when it starts
  // again.
  WriteDataFile(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<businessObject><Tasks>"
      "<Task id=\"Leftover\"><SCHEDULER_TASK_TYPE>UPDATE</SCHEDULER_TASK_TYPE>"
      "<SCHEDULER_ASSIGN_MISSED>1</SCHEDULER_ASSIGN_MISSED></Task>"
      "</Tasks></businessObject>\n");
  ASSERT_EQ(Start(), 0);

  EXPECT_EQ(CreateTask(L"Leftover"), NoErrors());
  EXPECT_EQ(FileTaskNames(), std::vector<std::wstring>{L"Leftover"});
  // The stale missing-assignment flag is gone, which shows the entry was rebuilt for the new task
  // rather than merged with the old one.
  EXPECT_EQ(FileProperty(L"Leftover", L"SCHEDULER_ASSIGN_MISSED"), std::nullopt);
  EXPECT_EQ(FileProperty(L"Leftover", L"SCHEDULER_TASK_NAME"), L"Leftover");
}

TEST_F(TaskOperationsTest, AContainerWithoutTaskListGetsOne) {
  ASSERT_EQ(Stop(), 0);
  // The container has no Tasks list at all; the create must add one and put its entry in it.
  WriteDataFile("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<businessObject/>\n");
  ASSERT_EQ(Start(), 0);

  EXPECT_EQ(CreateTask(L"First"), NoErrors());
  EXPECT_EQ(FileTaskNames(), std::vector<std::wstring>{L"First"});
}

TEST_F(TaskOperationsTest, TasksSurviveARestartOfTheObject) {
  ASSERT_EQ(CreateTask(L"Daily Scan"), NoErrors());
  ASSERT_EQ(Stop(), 0);
  Release();
  ASSERT_EQ(Create(), 0);
  ASSERT_EQ(Start(), 0);

  // The store loads lazily from the registry.
  EXPECT_EQ(Exists(L"DAILY SCAN"), true);
  // After the restart, the duplicate check still ignores letter case and quotes the name as it was
  // passed.
  EXPECT_EQ(CreateTask(L"daily scan"),
            OneError(ErrorOf(42), L"Failed to create task: a task named 'daily scan' exists"));
  EXPECT_EQ(DeleteTask(L"daily scan"), NoErrors());
  EXPECT_EQ(RegistryTaskNames(), kNone);
  EXPECT_EQ(FileTaskNames(), kNone);
}

TEST_F(TaskOperationsTest, AStoppedObjectRefusesToTouchItsContainer) {
  ASSERT_EQ(CreateTask(L"Kept"), NoErrors());
  ASSERT_EQ(Stop(), 0);

  // With the object stopped, both methods report ErrorOf(32) with their generic message, and both
  // actions report "TriggerAction failed".
  EXPECT_EQ(CreateTask(L"Other"), OneError(ErrorOf(32), L"Failed to create task"));
  EXPECT_EQ(DeleteTask(L"Kept"), OneError(ErrorOf(32), L"Failed to delete task"));
  EXPECT_EQ(Assign(L"Kept", {L"EXT-1", L"SCAN", L"HOST_TP_2200", std::nullopt}).errors,
            OneError(ErrorOf(32), L"TriggerAction failed"));
  EXPECT_EQ(Unassign(L"Kept", L"EXT-1").errors, OneError(ErrorOf(32), L"TriggerAction failed"));
  // The stored task survives the refused calls, and the agent received nothing.
  EXPECT_EQ(RegistryTaskNames(), std::vector<std::wstring>{L"Kept"});
  EXPECT_EQ(FileTaskNames(), std::vector<std::wstring>{L"Kept"});
  EXPECT_TRUE(AgentTasks().empty());
}

}  // namespace
}  // namespace scheduler_test
