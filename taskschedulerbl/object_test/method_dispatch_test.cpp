// InvokeMethod: which node shapes each method takes, what it answers and
// what it reports; names that are no method reach the actions.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostsharedsource/HssVA/password_protection.h"
#include "taskschedulerbl/object_test/task_object_test_util.h"

namespace scheduler_test {
namespace {

using MethodDispatchTest = TaskObjectTest;

// Empty name list, compared against TaskNameList() wherever a call must leave the store with no
// tasks.
const std::vector<std::wstring> kNone;

// Builds a text that DecryptPassword should accept: the buffer holds ProtectedPasswordLength
// characters plus one for the terminating wide null, and the result is copied into a std::wstring
// up to that null.
std::wstring Protected(const wchar_t* clear) {
  std::vector<wchar_t> out(ProtectedPasswordLength(clear) + 1);
  EXPECT_TRUE(ProtectPassword(clear, out.data(), out.size()));
  return out.data();
}

// Every case gives a method a node of the wrong shape, or no node. Each call must answer the
// invalid-parameter error with no output and leave the one task "Kept" in the object; the saved
// file is checked after the loop.
TEST_F(MethodDispatchTest, WrongShapesAreReportedAndChangeNothing) {
  // The one-entry and three-entry lists sit on either side of the two-entry TaskName/FromTask list
  // that the next test passes.
  VmvList one(L"");
  one.Append(VmvString(L"TaskName", L"A"));
  VmvList three(L"");
  three.Append(VmvString(L"TaskName", L"A"));
  three.Append(VmvString(L"FromTask", L""));
  three.Append(VmvString(L"Extra", L""));

  struct Case {
    const char* label;
    const char* method;
    // Null stands for a call with no argument node; the loop then uses the Invoke overload that
    // takes no arguments.
    const VmvBase* args;  // null: no node
  };
  // Scalar nodes where the method takes another shape; CheckTaskExists and DecryptPassword are
  // shown below accepting a string node.
  const VmvInt number(L"", 7);
  const VmvString text(L"", L"A");
  const std::vector<Case> cases = {
      {"CreateTask with one entry", "CreateTask", &one},
      {"CreateTask with three entries", "CreateTask", &three},
      {"CreateTask with a string", "CreateTask", &text},
      {"CreateTask without node", "CreateTask", nullptr},
      {"DeleteTask with an integer", "DeleteTask", &number},
      {"DeleteTask without node", "DeleteTask", nullptr},
      {"CheckTaskExists with an integer", "CheckTaskExists", &number},
      {"CheckTaskExists with a list", "CheckTaskExists", &one},
      {"CheckTaskExists without node", "CheckTaskExists", nullptr},
      {"DecryptPassword with an integer", "DecryptPassword", &number},
      {"DecryptPassword without node", "DecryptPassword", nullptr},
  };
  // The task created first is the witness: any case that changed the store would alter the name
  // list checked after each call.
  ASSERT_EQ(CreateTask(L"Kept"), NoErrors());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Invocation result = c.args != nullptr ? Invoke(c.method, *c.args) : Invoke(c.method);
    EXPECT_EQ(result.errors, OneError(0xC0130001, L"Invalid parameter"));
    EXPECT_EQ(result.out.get(), nullptr);
    EXPECT_EQ(TaskNameList(), std::vector<std::wstring>{L"Kept"});
  }
  // Checked once, after all cases, to show that no refused call wrote the container file.
  EXPECT_EQ(FileTaskNames(), std::vector<std::wstring>{L"Kept"});
}

// Only an exact name selects a method, letter case and spaces included. Any other name, even the
// empty one or an action name, goes to the actions and fails there with the code that ErrorOf(36)
// builds.
TEST_F(MethodDispatchTest, MethodNamesAreExactOtherwiseTheyAreActions) {
  VmvList args(L"");
  args.Append(VmvString(L"TaskName", L"A"));
  args.Append(VmvString(L"FromTask", L""));

  struct Case {
    const char* method;
    std::uint32_t code;
  };
  // "createTask" differs only in case and "CreateTask " only by a trailing space, yet neither
  // creates a task, as the empty list afterwards shows.
  for (const Case& c : std::vector<Case>{{"createTask", ErrorOf(36)},
                                         {"CreateTask ", ErrorOf(36)},
                                         {"SCHEDULER_ACTION_Commit", ErrorOf(36)},
                                         {"", ErrorOf(36)}}) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(Invoke(c.method, args).errors, OneError(c.code, L"TriggerAction failed"));
  }
  EXPECT_EQ(TaskNameList(), kNone);

  // A null method name with a null node is refused as an invalid parameter, and the out pointer
  // stays null.
  blframework::BLErrorList errors;
  VmVariant* out = nullptr;
  object()->InvokeMethod(nullptr, nullptr, &out, errors);
  EXPECT_EQ(errors.entries(), OneError(0xC0130001, L"Invalid parameter"));
  EXPECT_EQ(out, nullptr);
}

// Names are matched without regard to case, so "DAILY scan" finds "Daily Scan"; the empty name
// finds nothing.
TEST_F(MethodDispatchTest, CheckTaskExistsAnswersABooleanNamedAfterTheTask) {
  ASSERT_EQ(CreateTask(L"Daily Scan"), NoErrors());
  EXPECT_EQ(Exists(L"Daily Scan"), true);
  EXPECT_EQ(Exists(L"DAILY scan"), true);
  EXPECT_EQ(Exists(L"Nothing"), false);
  EXPECT_EQ(Exists(L""), false);

  // Without somewhere to put the answer, the call is refused, not crashed.
  blframework::BLErrorList errors;
  VmVariantHelper::AutoPtr<VmVariant> name(VmvString(L"", L"Daily Scan").BuildNewVmVariant());
  // With a null out pointer, CheckTaskExists answers invalid parameter, while GetTaskNameList and
  // the commit action each report their own failure with the code that ErrorOf(1) builds.
  object()->InvokeMethod("CheckTaskExists", name.get(), nullptr, errors);
  EXPECT_EQ(errors.entries(), OneError(0xC0130001, L"Invalid parameter"));
  errors.Clear();
  object()->InvokeMethod("GetTaskNameList", nullptr, nullptr, errors);
  EXPECT_EQ(errors.entries(), OneError(ErrorOf(1), L"GetTaskNames failed"));
  errors.Clear();
  object()->InvokeMethod("SCHEDULER_ACTION_COMMIT", nullptr, nullptr, errors);
  EXPECT_EQ(errors.entries(), OneError(ErrorOf(1), L"TriggerAction failed"));
}

// Names come back in creation order, not sorted: Charlie, Alpha, Bravo.
TEST_F(MethodDispatchTest, GetTaskNameListKeepsStoreOrder) {
  for (const wchar_t* name : {L"Charlie", L"Alpha", L"Bravo"}) {
    ASSERT_EQ(CreateTask(name), NoErrors());
  }
  const std::vector<std::wstring> names = TaskNameList();
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Charlie", L"Alpha", L"Bravo"}));
}

TEST_F(MethodDispatchTest, DecryptPasswordAnswersTheClearTextNamedAfterTheInput) {
  // Wide non-ASCII characters and the empty text must round-trip as well.
  for (const wchar_t* clear : {L"s3cret!", L"pässwörd \u5bc6\u7801", L""}) {
    SCOPED_TRACE(platform::WideToUtf8(clear));
    const std::wstring text = Protected(clear);
    const Invocation result = Invoke("DecryptPassword", VmvString(L"", text));
    EXPECT_EQ(result.errors, NoErrors());
    ASSERT_EQ(result.Out().Type(), VMV_STRING);
    EXPECT_EQ(std::wstring(result.Out().Name()), text);
    EXPECT_EQ(std::wstring(result.Out().String()), clear);
  }

  // Text that is no protected form is refused with the decrypt-specific message and no output.
  const Invocation bad = Invoke("DecryptPassword", VmvString(L"", L"not a protected text"));
  EXPECT_EQ(bad.errors, OneError(0xC0130001, L"Failed to Decrypt Password"));
  EXPECT_EQ(bad.out.get(), nullptr);

  // Without the LPC client (a stopped object) nothing can be decrypted.
  ASSERT_EQ(Stop(), 0);
  // Protected is called after the stop and its EXPECT_TRUE must still pass, so only the decryption
  // depends on the started object.
  const Invocation stopped = Invoke("DecryptPassword", VmvString(L"", Protected(L"x")));
  EXPECT_EQ(stopped.errors, OneError(0xC0130001, L"Failed to Decrypt Password"));
  EXPECT_EQ(stopped.out.get(), nullptr);
}

// When an action's list starts with a TaskName entry, that entry is taken as the task name and
// removed, so a list holding only TaskName leaves the action with no argument.
TEST_F(MethodDispatchTest, AnActionArgumentLedByTaskNameLosesThatEntry) {
  ASSERT_EQ(CreateTask(L"Daily Scan"), NoErrors());

  // "TaskName" alone: the action gets no argument at all.
  VmvList nameOnly(L"");
  nameOnly.Append(VmvString(L"TaskName", L"Daily Scan"));
  EXPECT_EQ(Invoke("SCHEDULER_ACTION_ASSIGN", nameOnly).errors,
            OneError(ErrorOf(44), L"TriggerAction failed"));

  // A list not led by "TaskName" is the argument itself, with no task name.
  VmvList unnamed = AssignmentArg({L"EXT-1", L"SCAN", L"HOST_TP_2200", std::nullopt});
  // Both assigns fail with the same code, so neither one reached the task.
  EXPECT_EQ(Invoke("SCHEDULER_ACTION_ASSIGN", unnamed).errors,
            OneError(ErrorOf(44), L"TriggerAction failed"));

  // A commit needs no argument.
  EXPECT_EQ(Invoke("SCHEDULER_ACTION_COMMIT").errors, NoErrors());
  // After the commit, the task holds no assignment property and the agent has no task, so neither
  // failed assign was applied.
  EXPECT_EQ(FileProperty(L"Daily Scan", L"SCHEDULER_ACTION_ASSIGN"), std::nullopt);
  EXPECT_TRUE(AgentTasks().empty());
}

}  // namespace
}  // namespace scheduler_test
