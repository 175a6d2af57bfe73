// Property access by lists: a task's whole property list, the rules of a
// list of values applied to a task, the read-modify-write round trip, the
// protected password, and assignments made from a list against the agent.
#include "taskschedulerbl/agt_task_properties.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hostcontracts/bl_memory.h"
#include "hostcontracts/vmv_builder.h"
#include "hostcontracts/vmv_helper.h"
#include "hostcontracts/vmv_view.h"
#include "hostsharedsource/HssVA/password_protection.h"
#include "taskschedulerbl/agt_agent_test_fixture.h"
#include "taskschedulerbl/agt_task_properties_test_util.h"
#include "taskschedulerbl/schedule_key_table.h"

namespace {

using property_test::kTask;
using property_test::Moment;
using property_test::Noon;
using VmVariantHelper::AutoPtr;

// Name under which the tests pass the protected-password marker; only a boolean true counts as the
// marker, and the list code looks ahead for it, so it may stand before or after the password.
constexpr const wchar_t* kEncrypted = L"SCHEDULER_RUNAS_PASSWORD_ENCRYPTED";

// An element without a value.
VmvBase EmptyNode(const wchar_t* name) {
  // Only a name is set, so the element carries no value: text keys skip such an element, while
  // integer keys refuse it because IntegerOf finds no number.
  VmvBase node;
  node.SetName(name);
  return node;
}

// The AutoPtr owns the built variant, so each list is released once the call that used it returns.
AutoPtr<> Build(const VmvList& list) { return AutoPtr<>(list.BuildNewVmVariant()); }

std::wstring Protect(const wchar_t* clear) {
  // ProtectedPasswordLength gives the text length, and one more slot holds the terminator; that
  // slot is cut off after protecting, so the string holds only the protected text.
  std::wstring out(ProtectedPasswordLength(clear) + 1, L'\0');
  EXPECT_TRUE(ProtectPassword(clear, out.data(), out.size()));
  out.resize(out.size() - 1);
  return out;
}

class TaskPropertyListTest : public property_test::TaskPropertiesTest {
 protected:
  // Applies a list to the fixture's store; a `name` other than the current task's is refused
  // before the list is looked at.
  int32_t Apply(const VmvList& list, const wchar_t* name = kTask) {
    return SetTaskProperties(store_, name, Build(list).get());
  }
  // The task's property list, as a builder that more elements can be added to.
  VmvList Listed() {
    // Each element of GetTaskProperties' output is copied into a fresh builder and the output is
    // freed, so a test can append elements, such as the marker, and write the list back.
    VmVariant* out = nullptr;
    EXPECT_EQ(GetTaskProperties(store_, kTask, &out), 0);
    VmvList list(L"Task");
    const VmvView view(out);
    for (size_t i = 0; i < view.Count(); ++i) list.Append(view.At(i).Node());
    EXPECT_TRUE(BLFree(out));
    return list;
  }
};

// The list holds one element per table row, in table order, with values equal to the single
// getters. The id attribute repeats the name as asked, because names are compared without case.
// LiveCount shows that BLFree released everything.
TEST_F(TaskPropertyListTest, PropertyListHoldsTheTableInOrder) {
  const size_t live = VmVariantHelper::LiveCount();
  ASSERT_EQ(SetInt(L"SCHEDULER_STOPSCANPERIOD", 30), 0);
  ASSERT_EQ(SetText(L"SCHEDULER_UNTILTIME", L"9:5"), 0);
  ASSERT_EQ(SetText(L"SCHEDULER_RUNASUSER", L"scanner"), 0);

  VmVariant* out = nullptr;
  ASSERT_EQ(GetTaskProperties(store_, L"DAILY SCAN", &out), 0);
  const VmvView list(out);
  EXPECT_STREQ(list.Name(), L"Task");
  EXPECT_STREQ(list.AttributeValue(L"id"), L"DAILY SCAN");  // the name as asked
  ASSERT_EQ(list.Count(), kScheduleKeyCount);
  for (size_t i = 0; i < kScheduleKeyCount; ++i) {
    const ScheduleKeyRow& row = ScheduleKeyTable::Rows()[i];
    SCOPED_TRACE(testing::PrintToString(row.key));
    const VmvView element = list.At(i);
    EXPECT_STREQ(element.Name(), row.key);
    if (row.kind == ScheduleKeyKind::kInteger) {
      ASSERT_EQ(element.Type(), VMV_INT);
      EXPECT_EQ(element.Int(), GetInt(row.key));
    } else {
      ASSERT_EQ(element.Type(), VMV_STRING);
      EXPECT_EQ(element.String(), GetText(row.key));
    }
  }
  EXPECT_EQ(list[L"SCHEDULER_STOPSCANPERIOD"].Int(), 30);
  EXPECT_STREQ(list[L"SCHEDULER_UNTILTIME"].String(), L"09:05");
  EXPECT_STREQ(list[L"SCHEDULER_STARTDATE"].String(), L"23:59 06/05/2024");
  EXPECT_TRUE(BLFree(out));
  EXPECT_EQ(VmVariantHelper::LiveCount(), live);
}

TEST_F(TaskPropertyListTest, PropertyListFailsWithoutOutput) {
  // The sentinel proves that `*out` is set to null on every failure, not merely left alone.
  VmVariant sentinel{};
  VmVariant* out = &sentinel;
  AgtTaskStore empty;
  EXPECT_EQ(GetTaskProperties(empty, kTask, &out), kPropertyNoTask);
  EXPECT_EQ(out, nullptr);
  out = &sentinel;
  EXPECT_EQ(GetTaskProperties(store_, L"Daily", &out), kPropertyWrongTask);
  EXPECT_EQ(out, nullptr);

  const size_t live = VmVariantHelper::LiveCount();
  // A task without a start makes a getter fail; GetTaskProperties returns that first status, and
  // LiveCount shows that the half-built list was not left allocated.
  task_->start = ScheduleDateTime{};  // a task without a start
  out = &sentinel;
  EXPECT_EQ(GetTaskProperties(store_, kTask, &out), kPropertyNoStart);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(VmVariantHelper::LiveCount(), live);
}

// Reading a task's list and writing it back changes nothing, also on
// another day, where a template applied again would move the start.
TEST_F(TaskPropertyListTest, ListWrittenBackLeavesTheTaskAsItWas) {
  // Each shape is built on Wednesday 5 June and written back on Friday 7 June. The written
  // template equals the one the task had, so ApplyTableElement keeps it without reshaping, and the
  // start does not move to Friday.
  struct Shape {
    const char* name;
    std::function<void()> make;
  };
  const Shape shapes[] = {
      {"weekly template",
       [this] {
         ASSERT_EQ(SetInt(L"SCHEDULER_SCHEDULE_TEMPLATE", 2), 0);
         ASSERT_EQ(SetText(L"SCHEDULER_RUNASUSER", L"scanner"), 0);
         ASSERT_EQ(SetText(L"SCHEDULER_ENDDATE", L"12/31/2030"), 0);
       }},
      {"daily template", [this] { ASSERT_EQ(SetInt(L"SCHEDULER_SCHEDULE_TEMPLATE", 1), 0); }},
      {"no template", [this] { ASSERT_EQ(SetInt(L"SCHEDULER_SCHEDULE_TEMPLATE", 7), 0); }},
      {"custom",
       [this] {
         ASSERT_EQ(SetInt(L"SCHEDULER_SCHEDULETYPE", 3), 0);
         ASSERT_EQ(SetInt(L"SCHEDULER_MONTHLY_MONTHLYOPTION", 1), 0);
         ASSERT_EQ(SetInt(L"SCHEDULER_MONTHLY_WEEKNUMOFMONTH", 2), 0);
         ASSERT_EQ(SetInt(L"SCHEDULER_MONTHLY_DAYOFWEEK", 4), 0);
         ASSERT_EQ(SetInt(L"SCHEDULER_REPEATINTERVAL", 30), 0);
         ASSERT_EQ(SetInt(L"SCHEDULER_REPEATABLE", 1), 0);
         ASSERT_EQ(SetInt(L"SCHEDULER_UNTILTIME", 1439), 0);
         ASSERT_EQ(SetInt(L"SCHEDULER_SCANPERIOD", 1), 0);
         ASSERT_EQ(SetInt(L"SCHEDULER_STOPSCANPERIOD", 45), 0);
         ASSERT_EQ(SetText(L"SCHEDULER_STARTDATE", L"07:30 01/15/2025 GMT"), 0);
         ASSERT_EQ(SetText(L"SCHEDULER_ENDDATE", L"02/01/2025 GMT"), 0);
         ASSERT_EQ(SetText(L"SCHEDULER_TASK_TYPE", L"UPDATE"), 0);
       }},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    clock_.SetLocalTime(Noon(2024, 6, 5));
    // Erasing and creating again gives each shape a fresh task, so no field carries over from the
    // shape before.
    ASSERT_TRUE(store_.EraseTask(task_));
    ASSERT_EQ(store_.CreateTask(kTask), 0);
    task_ = store_.CurrentTask();
    shape.make();
    const AgtTaskScheduleClass before = *task_;

    VmVariant* out = nullptr;
    ASSERT_EQ(GetTaskProperties(store_, kTask, &out), 0);
    clock_.SetLocalTime(Noon(2024, 6, 7));
    EXPECT_EQ(SetTaskProperties(store_, kTask, out), 0);
    EXPECT_TRUE(BLFree(out));

    AgtTaskScheduleClass expected = before;
    // Writing the list back marks the task changed, even though every other field comes out equal.
    expected.changed = true;
    EXPECT_EQ(*task_, expected);
  }
}

TEST_F(TaskPropertyListTest, TemplateInAListReshapesOnlyWhenItChanges) {
  ASSERT_EQ(SetInt(L"SCHEDULER_SCHEDULE_TEMPLATE", 1), 0);
  clock_.SetLocalTime(Noon(2024, 6, 7));  // Friday

  // The template equals the task's daily one, so it is kept as it stands; the start stays on 5
  // June although the clock shows Friday, and the repeat flag set earlier in the list survives.
  ASSERT_EQ(Apply(VmvList(L"Task")
                      .Append(VmvInt(L"SCHEDULER_REPEATABLE", 1))
                      .Append(VmvInt(L"SCHEDULER_REPEATINTERVAL", 15))
                      .Append(VmvInt(L"SCHEDULER_SCHEDULE_TEMPLATE", 1))),
            0);
  EXPECT_EQ(task_->scheduleTemplate, kScheduleTemplateDaily);
  EXPECT_EQ(task_->start, Moment(2024, 6, 5, 23, 59));
  EXPECT_TRUE(task_->repeatable);

  // Text "2" parses to the weekly template, which differs from the task's, so it is applied on
  // Friday: the start moves to 7 June and repeating is cleared.
  ASSERT_EQ(Apply(VmvList(L"Task").Append(VmvString(L"SCHEDULER_SCHEDULE_TEMPLATE", L"2"))), 0);
  EXPECT_EQ(task_->scheduleTemplate, kScheduleTemplateWeekly);
  EXPECT_EQ(task_->weeklyMaskDaysOfWeek, 32);  // Friday
  EXPECT_EQ(task_->start, Moment(2024, 6, 7, 23, 59));
  EXPECT_FALSE(task_->repeatable);
}

TEST_F(TaskPropertyListTest, SkippedAndRefusedElements) {
  struct Case {
    const char* name;
    VmvList list;
    int32_t status;
    bool enabled;     // the task starts enabled
    bool repeatable;  // and not repeatable
  };
  auto list = [] { return VmvList(L"Task"); };
  const VmvInt disable(L"SCHEDULER_ENABLED", 0);
  const VmvInt repeat(L"SCHEDULER_REPEATABLE", 1);
  // The status starts as key-rejected. A skip ends the walk while nothing has been applied, and a
  // noted marker lets it go on. A refusal after an applied value undoes the whole list, so enabled
  // comes back true. Keys are matched with their case. A number for a text key gives the
  // wrong-type status.
  const Case cases[] = {
      {"software id first",
       list().Append(VmvString(L"SCHEDULER_SOFTWARE_ID", L"X")).Append(disable),
       kPropertyKeyRejected, true, false},
      {"marker first", list().Append(VmvBool(kEncrypted, true)).Append(disable), 0, false, false},
      {"marker alone", list().Append(VmvBool(kEncrypted, true)), kPropertyKeyRejected, true, false},
      {"false marker first", list().Append(VmvBool(kEncrypted, false)).Append(disable),
       kPropertyKeyRejected, true, false},
      {"empty text value first", list().Append(EmptyNode(L"SCHEDULER_RUNASUSER")).Append(disable),
       kPropertyKeyRejected, true, false},
      {"skips after a value",
       list()
           .Append(disable)
           .Append(VmvString(L"SCHEDULER_SOFTWARE_ID", L"X"))
           .Append(VmvString(L"SCHEDULER_CALLER_ID", L"Y"))
           .Append(VmvInt(L"SCHEDULER_MANAGED_TASK", 1))
           .Append(VmvBool(L"SCHEDULER_ASSIGN_MISSED", true))
           .Append(VmvInt(kEncrypted, 1))
           .Append(EmptyNode(L"SCHEDULER_RUNASUSER"))
           .Append(VmvString(L"SCHEDULER_ACTION_ASSIGN", L""))
           .Append(repeat),
       0, false, true},
      {"unnamed", list().Append(disable).Append(VmvInt(L"", 1)).Append(repeat),
       kPropertyKeyRejected, true, false},
      {"unknown", list().Append(disable).Append(VmvInt(L"SCHEDULER_BOGUS", 1)).Append(repeat),
       kPropertyKeyRejected, true, false},
      {"key in small letters", list().Append(VmvInt(L"scheduler_enabled", 0)), kPropertyKeyRejected,
       true, false},
      {"text key with a number", list().Append(disable).Append(VmvInt(L"SCHEDULER_RUNASUSER", 5)),
       kPropertyNoTask, true, false},
      {"empty list", list(), kPropertyKeyRejected, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    task_->enabled = true;
    task_->repeatable = false;
    EXPECT_EQ(Apply(c.list), c.status);
    EXPECT_EQ(task_->enabled, c.enabled);
    EXPECT_EQ(task_->repeatable, c.repeatable);
  }

  // A null variant fails validation, and a single integer is not a list; both are refused as
  // key-rejected.
  EXPECT_EQ(SetTaskProperties(store_, kTask, nullptr), kPropertyKeyRejected);
  EXPECT_EQ(SetTaskProperties(store_, kTask, AutoPtr<>(disable.BuildNewVmVariant()).get()),
            kPropertyKeyRejected);
  AgtTaskStore empty;
  // Task and name checks come before the list is validated, so an empty store or another name
  // fails with its own status and leaves the task as it was.
  EXPECT_EQ(SetTaskProperties(empty, kTask, Build(list().Append(disable)).get()), kPropertyNoTask);
  EXPECT_EQ(Apply(list().Append(disable), L"Daily"), kPropertyWrongTask);
  EXPECT_TRUE(task_->enabled);
}

TEST_F(TaskPropertyListTest, IntegerKeysTakeNumbersOnly) {
  struct Case {
    const char* name;
    VmvBase value;
    int32_t status;
    int32_t days;  // the task starts with 4
  };
  const wchar_t* key = L"SCHEDULER_DAILY_REPEATDAYS";
  VmvList nested(key);
  nested.Append(VmvInt(L"x", 1));
  // IntegerOf takes an integer, a boolean (true gives 1) or decimal text, and the parser allows a
  // sign and blanks. Trailing letters, empty text, digits other than ASCII, a value past the
  // 32-bit range, no value or a nested list are refused and the days stay at 4. The lowest 32-bit
  // value parses but its setter refuses it.
  const Case cases[] = {
      {"integer", VmvInt(key, 5), 0, 5},
      {"text", VmvString(key, L"12"), 0, 12},
      {"text with sign and blanks", VmvString(key, L" +12 "), 0, 12},
      {"lowest, which is no count of days", VmvString(key, L"-2147483648"), kPropertyTextRejected,
       4},
      {"boolean", VmvBool(key, true), 0, 1},
      {"trailing letters", VmvString(key, L"12abc"), kPropertyKeyRejected, 4},
      {"empty text", VmvString(key, L""), kPropertyKeyRejected, 4},
      {"other digits", VmvString(key, L"\u0661\u0662"), kPropertyKeyRejected, 4},
      {"too big", VmvString(key, L"2147483648"), kPropertyKeyRejected, 4},
      {"no value", EmptyNode(key), kPropertyKeyRejected, 4},
      {"list", nested, kPropertyKeyRejected, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    task_->dailyRepeatDays = 4;
    EXPECT_EQ(Apply(VmvList(L"Task").Append(c.value)), c.status);
    EXPECT_EQ(task_->dailyRepeatDays, c.days);
  }
  // Each failure is logged once, and six of the cases above produce this line.
  EXPECT_EQ(
      Logged(3, L"Failed(35) to set property 'SCHEDULER_DAILY_REPEATDAYS' for 'Daily Scan' task")
          .size(),
      6u);

  // Values of text keys other than the password appear in the failure line as given.
  EXPECT_EQ(Apply(VmvList(L"Task").Append(VmvString(L"SCHEDULER_STARTDATE", L"garbage"))),
            kPropertyTextRejected);
  EXPECT_EQ(Logged(3,
                   L"Failed(38) to set property 'SCHEDULER_STARTDATE' = 'garbage' for "
                   L"'Daily Scan' task")
                .size(),
            1u);
}

TEST_F(TaskPropertyListTest, ProtectedPasswordIsSetInClear) {
  const std::wstring protectedText = Protect(L"s3cret");
  // Whether the marker comes first or last, the look-ahead finds it, so the protected text is
  // recovered and the clear password is set.
  for (bool markerFirst : {true, false}) {
    SCOPED_TRACE(markerFirst ? "marker first" : "marker last");
    task_->runAsPassword = L"old";
    task_->protectedPassword = L"OLDPROT";
    VmvList list(L"Task");
    if (markerFirst) list.Append(VmvBool(kEncrypted, true));
    list.Append(VmvString(L"SCHEDULER_RUNASPASSWORD", protectedText));
    if (!markerFirst) list.Append(VmvBool(kEncrypted, true));
    ASSERT_EQ(Apply(list), 0);
    EXPECT_EQ(task_->runAsPassword, L"s3cret");
    // What the task had stored stays what is read, until the task is saved.
    EXPECT_EQ(GetText(L"SCHEDULER_RUNASPASSWORD"), L"OLDPROT");
  }

  // Written back with the marker, as the container does, the password stays.
  task_->protectedPassword = protectedText;
  // The listed password value is the protected text, and the appended marker makes the write-back
  // recover it instead of storing it as the clear password.
  VmvList list = Listed();
  list.Append(VmvBool(kEncrypted, true));
  ASSERT_EQ(Apply(list), 0);
  EXPECT_EQ(task_->runAsPassword, L"s3cret");
  EXPECT_EQ(task_->protectedPassword, protectedText);
}

TEST_F(TaskPropertyListTest, UnrecoverablePasswordKeepsThePreviousOne) {
  // Also when the failure comes after the password: the text must not stay
  // as if it were the clear password.
  const wchar_t* const broken[] = {L"QUJD", L"%%%"};
  // Both texts fail recovery. Recovery runs before the setter, so the old password is never
  // overwritten, and the user set earlier is undone with the refused list.
  for (const wchar_t* text : broken) {
    SCOPED_TRACE(testing::PrintToString(text));
    task_->runAsPassword = L"old-secret";
    task_->protectedPassword = L"OLDPROT";
    task_->runAsUser.clear();
    task_->runAsDomain.clear();
    log_->Clear();
    EXPECT_EQ(Apply(VmvList(L"Task")
                        .Append(VmvString(L"SCHEDULER_RUNASUSER", L"u"))
                        .Append(VmvString(L"SCHEDULER_RUNASPASSWORD", text))
                        .Append(VmvBool(kEncrypted, true))
                        .Append(VmvString(L"SCHEDULER_RUNASDOMAIN", L"D"))),
              kPropertyTextRejected);
    EXPECT_EQ(task_->runAsUser, L"");  // the refused list is undone whole
    EXPECT_EQ(task_->runAsPassword, L"old-secret");
    EXPECT_EQ(task_->protectedPassword, L"OLDPROT");
    EXPECT_EQ(task_->runAsDomain, L"");  // the walk ended at the password
    // A single error line is logged, and the failed password appears only masked.
    EXPECT_EQ(Logged(3, L"Password handling error").size(), 1u);
    EXPECT_EQ(Logged(3,
                     L"Failed(38) to set property 'SCHEDULER_RUNASPASSWORD' = '********' for "
                     L"'Daily Scan' task")
                  .size(),
              1u);
    // The whole log is searched, so neither the refused text nor the old password may appear in
    // any message.
    const std::wstring logged = AllLogged();
    EXPECT_EQ(logged.find(text), std::wstring::npos);
    EXPECT_EQ(logged.find(L"old-secret"), std::wstring::npos);
  }
}

// Assignments from a list reach the agent's scheduler server.
class TaskPropertyAssignTest : public agt_test::AgentFixture {
 protected:
  void SetUp() override {
    AgentFixture::SetUp();
    ASSERT_EQ(local_.CreateTask(kTask), 0);
    // The task is saved first, so the registry already holds it when an assignment writes it or
    // when a refusal reads it back.
    ASSERT_EQ(local_.SaveTask(*local_.CurrentTask()), 0);
    task_ = local_.CurrentTask();
  }
  int32_t Apply(const VmvList& list) { return SetTaskProperties(local_, kTask, Build(list).get()); }
  static VmvString AssignTo(const wchar_t* externalId) {
    return VmvString(L"SCHEDULER_ACTION_ASSIGN", externalId);
  }

  AgtTaskStore local_;
  AgtTaskScheduleClass* task_ = nullptr;
};

TEST_F(TaskPropertyAssignTest, AssignsForTheSoftwareIdElseTheCallerId) {
  // ApplyAssignment reads the software id from the whole list, so one given after the assignment
  // still counts, and the caller id is then ignored. The task type set earlier is copied at
  // assignment time and is stored with it.
  ASSERT_EQ(Apply(VmvList(L"Task")
                      .Append(VmvString(L"SCHEDULER_TASK_TYPE", L"UPDATE"))
                      .Append(AssignTo(L"EXT-1"))
                      .Append(VmvString(L"SCHEDULER_SOFTWARE_ID", L"HOST_TP_1000"))
                      .Append(VmvString(L"SCHEDULER_CALLER_ID", L"IGNORED"))),
            0);
  EXPECT_EQ(task_->assignments.at(L"EXT-1"), (TaskAssignment{L"HOST_TP_2200", L""}));
  EXPECT_EQ(Stored(L"EXT-1").taskType, L"UPDATE");

  // With only a caller id, the assignment is recorded under an alias of the external key, not
  // under the key itself.
  ASSERT_EQ(Apply(VmvList(L"Task")
                      .Append(AssignTo(L"EXT-2"))
                      .Append(VmvString(L"SCHEDULER_CALLER_ID", L"CALLER-7"))),
            0);
  std::wstring guid;
  ASSERT_TRUE(task_->AliasNameForKey(L"EXT-2", &guid));
  EXPECT_EQ(task_->assignments.at(guid), (TaskAssignment{kCommonSoftwareId, L"CALLER-7"}));
  EXPECT_TRUE(IsStored(guid));

  // Neither id: the one recorded for the key serves.
  ASSERT_EQ(Apply(VmvList(L"Task").Append(AssignTo(L"EXT-1"))), 0);
  EXPECT_EQ(Logged(4, L"Caller ID and software ID is empty!").size(), 1u);
  EXPECT_EQ(task_->assignments.at(L"EXT-1"), (TaskAssignment{L"HOST_TP_2200", L""}));
}

TEST_F(TaskPropertyAssignTest, EmptyAssignmentIsSkippedAndAFailureEndsTheList) {
  const VmvInt disable(L"SCHEDULER_ENABLED", 0);
  // An empty text or a zero skips the assignment; alone in the list, that leaves the starting
  // key-rejected status, while after an applied value the status stays 0. Any other number is
  // refused.
  EXPECT_EQ(Apply(VmvList(L"Task").Append(AssignTo(L""))), kPropertyKeyRejected);
  EXPECT_EQ(Apply(VmvList(L"Task").Append(VmvInt(L"SCHEDULER_ACTION_ASSIGN", 0))),
            kPropertyKeyRejected);
  EXPECT_EQ(Apply(VmvList(L"Task").Append(disable).Append(VmvInt(L"SCHEDULER_ACTION_ASSIGN", 0))),
            0);
  EXPECT_EQ(Apply(VmvList(L"Task").Append(VmvInt(L"SCHEDULER_ACTION_ASSIGN", 5))),
            kPropertyKeyRejected);
  EXPECT_TRUE(task_->assignments.empty());

  // With the service stopped, the assignment fails and ends the walk before `disable`. The step
  // counts as stored, so the task is read back from the registry, and enabled stays true.
  ASSERT_EQ(store_->SetServiceRunning(false), S_OK);
  task_->enabled = true;
  EXPECT_EQ(Apply(VmvList(L"Task")
                      .Append(AssignTo(L"EXT-3"))
                      .Append(VmvString(L"SCHEDULER_SOFTWARE_ID", L"HOST_TP_1000"))
                      .Append(disable)),
            kStoreAgentUnreachable);
  EXPECT_TRUE(task_->enabled);
  EXPECT_FALSE(IsStored(L"EXT-3"));
}

}  // namespace
