// Container operations, paths, queries, comparison and assignment.
#include "hostcontracts/property_container.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostcontracts/property_db.h"
#include "hostcontracts/property_test_support.h"
#include "hostcontracts/vmv_helper.h"
#include "hostcontracts/vmv_view.h"
#include "platform/test_support.h"

using VmVariantHelper::AutoPtr;
using namespace VmVariantHelper::BOProperty;
using namespace property_test;

namespace {

// Each test gets a fresh temporary file holding two tasks, "Daily Scan" and "Weekly", loaded into
// db_. The second task is written with the arguments 0 and "UPDATE", and the queries below read
// "UPDATE" back as its SCHEDULER_TASK_TYPE.
class ContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_.path() / "TaskSchedulerBL.xml",
              ContainerXml(TaskXml("Daily Scan") + TaskXml("Weekly", 0, "UPDATE")));
    // An assertion in SetUp ends the test, and the database's last error says why the load failed.
    ASSERT_TRUE(db_.load()) << Narrow(db_.getLastError());
  }

  // Handles released at the end of the test.
  template <typename T>
  T* Keep(T* handle) {
    // Null is never stored, so TearDown never calls release on null. The handle is returned so a
    // call can be wrapped inline.
    if (handle != nullptr) handles_.push_back(handle);
    return handle;
  }
  void TearDown() override {
    // Handles whose nodes were erased or removed are released here too, since a dead handle stays
    // safe to release.
    for (PropertyBase* handle : handles_) handle->release();
  }

  platform::TempDir dir_;
  // Members are built in declaration order: the path in dir_ exists before store_ is built, and
  // store_ exists before db_ takes its address. The file itself is only written later, in SetUp.
  xmlDataStore store_{Wide(dir_.path() / "TaskSchedulerBL.xml").c_str(), SchemaPath().c_str()};
  PropertyDB db_{&store_};
  std::vector<PropertyBase*> handles_;
};

// For every path this checks status, type code and name; for type 7 it also checks the element
// count. "Task" selects both tasks, so the answer is one unnamed list of 2. "count(//Task)"
// answers an unnamed number. "/BusinessObject" selects nothing because XPath names are
// case-sensitive. "Task[" is not valid XPath.
TEST_F(ContainerTest, QueryAnswersWhatThePathSelects) {
  struct Case {
    const wchar_t* path;
    LONG status;  // 0 or non-zero
    std::uint32_t type;
    const wchar_t* name;
    std::size_t count;  // elements of a list
  };
  // "businessObject/" starts with the root's own name and has one trailing slash, so it addresses
  // the root itself, just like "/businessObject".
  const Case cases[] = {
      {L"/businessObject", 0, 7, L"businessObject", 1},
      {L"businessObject/", 0, 7, L"businessObject", 1},
      {L"/businessObject/", 0, 7, L"businessObject", 1},
      {L"/businessObject/Tasks", 0, 7, L"Tasks", 2},
      {L"/businessObject/Tasks/Task[@id=\"Weekly\"]", 0, 7, L"Task", 3},
      {L"/businessObject/Tasks/Task", 0, 7, L"", 2},  // several: one unnamed list
      {L"/businessObject/Tasks/Task[@id=\"Weekly\"]/SCHEDULER_ENABLED", 0, 3, L"SCHEDULER_ENABLED",
       0},
      {L"//SCHEDULER_TASK_TYPE", 0, 7, L"", 2},
      {L"/businessObject/Tasks/Task/@id", 0, 7, L"", 2},
      {L"count(//Task)", 0, 3, L"", 0},
      {L"/businessObject/Tasks/Task[@id=\"Nope\"]", 1, 0, L"", 0},
      {L"/businessObject/Tasks/Task[", 1, 0, L"", 0},
      {L"/BusinessObject", 1, 0, L"", 0},
  };
  // Every failing case must also leave the output null.
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.path));
    AutoPtr<> out;
    const LONG status = db_.queryData(c.path, out.out(), true, nullptr);
    // Only zero against non-zero is compared, since the API promises no particular error codes.
    EXPECT_EQ(status != 0, c.status != 0);
    if (status != 0) {
      EXPECT_EQ(out.get(), nullptr);
      continue;
    }
    VmvView view(out.get());
    EXPECT_EQ(view.Type(), c.type);
    EXPECT_STREQ(view.Name(), c.name);
    if (c.type == 7) {
      EXPECT_EQ(view.Count(), c.count);
    }
  }
  // Beyond the types, the values are checked: two tasks counted, ids in document order, and the
  // attribute and properties of one selected task.
  AutoPtr<> count;
  ASSERT_EQ(db_.queryData(L"count(//Task)", count.out()), 0);
  EXPECT_EQ(VmvView(count.get()).Int(), 2);
  AutoPtr<> ids;
  ASSERT_EQ(db_.queryData(L"/businessObject/Tasks/Task/@id", ids.out()), 0);
  EXPECT_STREQ(VmvView(ids.get())[1].String(), L"Weekly");
  AutoPtr<> task;
  ASSERT_EQ(db_.queryData(L"/businessObject/Tasks/Task[@id=\"Daily Scan\"]", task.out()), 0);
  EXPECT_STREQ(VmvView(task.get()).AttributeValue(L"id"), L"Daily Scan");
  EXPECT_STREQ(VmvView(task.get())[L"SCHEDULER_TASK_TYPE"].String(), L"SCAN");
  EXPECT_EQ(VmvView(task.get())[L"SCHEDULER_RUNAS_PASSWORD_ENCRYPTED"].Type(), 2u);
}

// All three paths name the same property of Weekly. Two of them begin with the task's own name,
// with or without a leading slash.
TEST_F(ContainerTest, PathsRelativeToATaskMayBeginWithItsName) {
  PropertyContainer* task = Keep(db_.findContainer(L"/businessObject/Tasks/Task[@id=\"Weekly\"]"));
  ASSERT_NE(task, nullptr);
  for (const wchar_t* path :
       {L"Task/SCHEDULER_TASK_TYPE", L"/Task/SCHEDULER_TASK_TYPE", L"SCHEDULER_TASK_TYPE"}) {
    SCOPED_TRACE(Narrow(path));
    AProperty* type = Keep(task->get(path));
    ASSERT_NE(type, nullptr);
    AutoPtr<> value(type->getValue());
    EXPECT_STREQ(VmvView(value.get()).String(), L"UPDATE");
  }
  // Weekly stores no SCHEDULER_RUNASUSER, so even a correctly prefixed path yields null.
  EXPECT_EQ(task->get(L"Task/SCHEDULER_RUNASUSER"), nullptr);
  EXPECT_EQ(task->get(L"Task"), nullptr);  // the container itself is no property
}

// One sequence of changes in which each step depends on the state left by the step before.
TEST_F(ContainerTest, ContainerOperationsChangeTheTree) {
  PropertyContainer* tasks = Keep(db_.getContainer(L"/businessObject/Tasks"));
  ASSERT_NE(tasks, nullptr);
  // getContainer needs exactly one match. findContainer takes the first match in document order,
  // which is Daily Scan.
  EXPECT_EQ(db_.getContainer(L"/businessObject/Tasks/Task"), nullptr);  // two match
  PropertyContainer* first = Keep(db_.findContainer(L"/businessObject/Tasks/Task"));
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->getAttribute(L"id"), L"Daily Scan");
  EXPECT_EQ(first->getAttribute(L"missing"), nullptr);

  PropertyContainer* added = Keep(tasks->appendContainer(L"Task"));
  ASSERT_NE(added, nullptr);
  // A double quote in the id of a Task is refused, because no path could then address the task.
  EXPECT_FALSE(added->addAttribute(L"id", L"a\"b"));
  ASSERT_TRUE(added->addAttribute(L"id", L"New"));
  // The text "7" is accepted because the schema's type for SCHEDULER_ENABLED lets it be taken as
  // the integer 7.
  EXPECT_TRUE(added->append(BasicUtils::NameValuePair(L"SCHEDULER_ENABLED", L"7")));
  // The name is already held, so the second append fails even with a value of another type.
  EXPECT_FALSE(added->append(BasicUtils::NameValuePair(L"SCHEDULER_ENABLED", 1)));  // twice
  // Refused because "x" cannot be taken as the type the schema declares for this property.
  EXPECT_FALSE(added->append(BasicUtils::NameValuePair(L"SCHEDULER_DAILY_REPEATDAYS", L"x")));
  // Refused because the schema declares no such container.
  EXPECT_EQ(tasks->appendContainer(L"NotInSchema"), nullptr);
  AProperty* enabled = Keep(added->get(L"Task/SCHEDULER_ENABLED"));
  ASSERT_NE(enabled, nullptr);
  AutoPtr<> value(enabled->getValue());
  EXPECT_EQ(VmvView(value.get()).Type(), 3u);  // the schema's type, not the text's
  EXPECT_EQ(VmvView(value.get()).Int(), 7);

  // Iteration sees the three tasks in order.
  PropertyIterator* it = tasks->createIterator();
  std::vector<std::wstring> ids;
  for (it->first(); !it->isDone(); it->next()) {
    PropertyContainer* current = it->currentContainer();
    ids.push_back(current->getAttribute(L"id"));
    current->release();
  }
  it->release();
  // The appended task comes last, in document order.
  EXPECT_EQ(ids, (std::vector<std::wstring>{L"Daily Scan", L"Weekly", L"New"}));

  // Erasing kills every handle inside the erased subtree, safely.
  EXPECT_TRUE(tasks->erase(added));
  EXPECT_FALSE(added->isValid());
  EXPECT_FALSE(enabled->isValid());
  EXPECT_EQ(enabled->getValue(), nullptr);
  // value still holds the data copied before the erase, yet the dead handle refuses it.
  EXPECT_FALSE(enabled->setValue(value.get()));
  EXPECT_EQ(db_.findContainer(L"/businessObject/Tasks/Task[@id=\"New\"]"), nullptr);

  // Removing through the name-prefixed path makes the plain path find nothing, and a second remove
  // fails because the path now selects nothing.
  EXPECT_TRUE(first->remove(L"Task/SCHEDULER_TASK_TYPE"));
  EXPECT_EQ(first->get(L"SCHEDULER_TASK_TYPE"), nullptr);
  EXPECT_FALSE(first->remove(L"SCHEDULER_TASK_TYPE"));

  // "Tasks" is plain XPath from the root. Removing it kills the tasks handle, while the root
  // itself is refused.
  EXPECT_TRUE(db_.removeContainer(L"Tasks"));
  EXPECT_FALSE(tasks->isValid());
  EXPECT_FALSE(db_.removeContainer(L"/businessObject"));  // never the root
  // Re-adds an empty Tasks, and the save must pass the schema check that this structural change
  // requires.
  PropertyContainer* empty = Keep(db_.appendContainer(L"Tasks"));
  ASSERT_NE(empty, nullptr);
  AutoPtr<> all;
  ASSERT_EQ(db_.queryData(L"/businessObject/Tasks", all.out()), 0);
  EXPECT_EQ(VmvView(all.get()).Count(), 0u);
  EXPECT_TRUE(db_.save()) << Narrow(db_.getLastError());
}

// The Compare operator is given the stored Tasks and the incoming list through assignData and
// compares them both ways. Every case must give the same answer in either direction.
TEST_F(ContainerTest, CompareIgnoresOrderAndMatchesTasksById) {
  PropertyContainer* tasks = Keep(db_.getContainer(L"/businessObject/Tasks"));
  ASSERT_NE(tasks, nullptr);

  struct Case {
    const char* name;
    VmvList data;
    int expected;
  };
  // The same tasks in another order still compare as 0, because tasks are matched by id.
  VmvList reordered(L"Tasks");
  reordered.Append(TaskData(L"Weekly", 0, L"UPDATE")).Append(TaskData(L"Daily Scan"));
  // Differs from the stored list only in the second argument given for Daily Scan.
  VmvList changedValue(L"Tasks");
  changedValue.Append(TaskData(L"Daily Scan", 0)).Append(TaskData(L"Weekly", 0, L"UPDATE"));
  VmvList changedType(L"Tasks");
  {
    VmvList weekly = TaskData(L"Weekly", 0, L"UPDATE");
    // Built by hand instead of with TaskData so that one property can carry a different type.
    VmvList daily(L"Task");
    daily.AppendAttribute(VmvString(L"id", L"Daily Scan"));
    daily.Append(VmvString(L"SCHEDULER_ENABLED", L"1"));  // text, not integer
    daily.Append(VmvString(L"SCHEDULER_TASK_TYPE", L"SCAN"));
    daily.Append(VmvBool(L"SCHEDULER_RUNAS_PASSWORD_ENCRYPTED", true));
    changedType.Append(daily).Append(weekly);
  }
  // The ids differ only in letter case, so the tasks fail to match.
  VmvList renamed(L"Tasks");
  renamed.Append(TaskData(L"Daily scan")).Append(TaskData(L"Weekly", 0, L"UPDATE"));
  VmvList extra(L"Tasks");
  extra.Append(TaskData(L"Daily Scan")).Append(TaskData(L"Weekly", 0, L"UPDATE"));
  extra.Append(TaskData(L"Third"));
  VmvList missing(L"Tasks");
  missing.Append(TaskData(L"Daily Scan"));
  const Case cases[] = {
      {"same tasks in another order", reordered, 0},
      {"a changed value", changedValue, 1},
      {"a changed type", changedType, 1},
      {"a task id in other letter case", renamed, 1},
      {"an extra task", extra, 1},
      {"a missing task", missing, 1},
  };
  // The results start at -1, so a run that never reached assignContainer fails the expectations.
  // assignProperty is never expected here, because the path selects a container.
  struct Compare : AssignmentOperator {
    LONG begin() override { return 0; }
    LONG finish(LONG status) override { return status; }
    LONG reject() override { return -1; }
    LONG assignContainer(AssignmentSource*, PropertyContainer* current,
                         PropertyContainer* incoming) override {
      result = PropertyContainer::compare(current, incoming);
      reverse = PropertyContainer::compare(incoming, current);
      return 0;
    }
    LONG assignProperty(AssignmentSource*, AProperty*, AProperty*) override { return 0; }
    int result = -1;
    int reverse = -1;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AutoPtr<> data(c.data.BuildNewVmVariant());
    Compare op;
    // The path selects the stored Tasks, so current is that stored container.
    ASSERT_EQ(db_.assignData(L"/businessObject/Tasks", data.get(), &op), 0);
    EXPECT_EQ(op.result, c.expected);
    EXPECT_EQ(op.reverse, c.expected);
  }
  // A null side compares as changed in either position; a container compared with itself gives 0.
  EXPECT_GT(PropertyContainer::compare(tasks, nullptr), 0);
  EXPECT_GT(PropertyContainer::compare(nullptr, tasks), 0);
  EXPECT_EQ(PropertyContainer::compare(tasks, tasks), 0);
}

// Records the calls that assignData makes.
class RecordingOperator : public AssignmentOperator {
 public:
  // Each callback logs one line so a test can match the exact call sequence.
  LONG begin() override {
    calls.push_back("begin");
    return 0;
  }
  LONG finish(LONG status) override {
    calls.push_back("finish " + std::to_string(status));
    return status;
  }
  LONG reject() override {
    calls.push_back("reject");
    return -1;
  }
  // The log entry records whether a stored container was found, plus the incoming name and the
  // path of the source.
  LONG assignContainer(AssignmentSource* source, PropertyContainer* current,
                       PropertyContainer* incoming) override {
    calls.push_back(std::string("container ") + (current != nullptr ? "stored" : "absent") + " " +
                    Narrow(incoming->getName()) + " " + Narrow(source->getPath()));
    // The optional hook lets a test write through the source while the call is in progress.
    if (action) action(source, current, incoming);
    return result;
  }
  LONG assignProperty(AssignmentSource* source, AProperty* current, AProperty* incoming) override {
    // The owner is a new handle the caller must release, so it is released after logging.
    PropertyContainer* owner = source->getOwnerContainer(current, incoming);
    calls.push_back(std::string("property ") + (current != nullptr ? "stored" : "absent") + " " +
                    Narrow(incoming->getName()) + " in " +
                    (owner != nullptr
                         ? Narrow(owner->getName()) + ":" + Narrow(owner->getAttribute(L"id"))
                         : std::string("none")));
    if (owner != nullptr) owner->release();
    return result;
  }

  std::vector<std::string> calls;
  // Returned by both assign callbacks, so a test can make the operator fail.
  LONG result = 0;
  std::function<void(AssignmentSource*, PropertyContainer*, PropertyContainer*)> action;
};

// A path that selects nothing still reaches the operator, with current null (a new task, or
// capitals that match no name). Data that cannot be taken calls reject. A path that is not valid
// XPath, or that selects several nodes, fails before begin, so no calls happen.
TEST_F(ContainerTest, AssignDataCallsTheOperatorForTheAddressedNode) {
  struct Case {
    const char* name;
    const wchar_t* path;
    VmVariant* data;
    LONG operatorResult;
    bool succeeds;
    std::vector<std::string> calls;
  };
  // These AutoPtrs own the data for the whole loop, while the cases hold only raw pointers.
  AutoPtr<> task(TaskData(L"Weekly", 1).BuildNewVmVariant());
  AutoPtr<> newTask(TaskData(L"Brand New").BuildNewVmVariant());
  AutoPtr<> enabled(VmvInt(L"SCHEDULER_ENABLED", 1).BuildNewVmVariant());
  AutoPtr<> user(VmvString(L"SCHEDULER_RUNASUSER", L"bob").BuildNewVmVariant());
  VmvList badList(L"Tasks");
  badList.Append(VmvString(L"not a name", L"x"));
  AutoPtr<> bad(badList.BuildNewVmVariant());
  // The paths are kept in named strings so the c_str pointers stored in the cases stay valid for
  // the whole loop.
  const std::wstring weekly = L"/businessObject/Tasks/Task[@id=\"Weekly\"]";
  const std::wstring weeklyEnabled = weekly + L"/SCHEDULER_ENABLED";
  const std::wstring weeklyUser = weekly + L"/SCHEDULER_RUNASUSER";
  const Case cases[] = {
      {"a stored task",
       weekly.c_str(),
       task.get(),
       0,
       true,
       {"begin", "container stored Task " + Narrow(weekly.c_str()), "finish 0"}},
      {"a new task",
       L"/businessObject/Tasks/Task[@id=\"Brand New\"]",
       newTask.get(),
       0,
       true,
       {"begin", "container absent Task /businessObject/Tasks/Task[@id=\"Brand New\"]",
        "finish 0"}},
      {"the list in capitals",
       L"/BUSINESSOBJECT/TASKS",
       task.get(),
       0,
       true,
       {"begin", "container absent Task /BUSINESSOBJECT/TASKS", "finish 0"}},
      {"a stored property",
       weeklyEnabled.c_str(),
       enabled.get(),
       0,
       true,
       {"begin", "property stored SCHEDULER_ENABLED in Task:Weekly", "finish 0"}},
      {"a new property",
       weeklyUser.c_str(),
       user.get(),
       0,
       true,
       {"begin", "property absent SCHEDULER_RUNASUSER in Task:Weekly", "finish 0"}},
      {"the operator fails",
       weekly.c_str(),
       task.get(),
       -1,
       false,
       {"begin", "container stored Task " + Narrow(weekly.c_str()), "finish -1"}},
      {"data that is not XML",
       L"/businessObject/Tasks",
       bad.get(),
       0,
       false,
       {"begin", "reject", "finish -1"}},
      {"no data", L"/businessObject/Tasks", nullptr, 0, false, {"begin", "reject", "finish -1"}},
      {"not XPath", L"/businessObject/Tasks[", task.get(), 0, false, {}},
      {"several nodes", L"/businessObject/Tasks/Task", task.get(), 0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new operator for each case. None of these cases sets an action, so db_ stays unchanged
    // between cases.
    RecordingOperator op;
    op.result = c.operatorResult;
    const LONG status = db_.assignData(c.path, c.data, &op);
    EXPECT_EQ(status == 0, c.succeeds);
    EXPECT_EQ(op.calls, c.calls);
  }
}

TEST_F(ContainerTest, TheOperatorWritesThroughTheContainerOperations) {
  // The hook appends a copy of the incoming task under Tasks. The reload then proves that the
  // write was saved.
  RecordingOperator op;
  op.action = [&](AssignmentSource* source, PropertyContainer* current,
                  PropertyContainer* incoming) {
    EXPECT_EQ(current, nullptr);
    // getRoot gives the root, so the full path is used. Both handles are released before the hook
    // returns.
    PropertyContainer* tasks = source->getRoot()->getContainer(L"/businessObject/Tasks");
    AutoPtr<> data(incoming->getData());
    PropertyContainer* added = tasks->appendContainer(data.get());
    EXPECT_NE(added, nullptr);
    if (added != nullptr) added->release();
    tasks->release();
  };
  AutoPtr<> task(TaskData(L"Created").BuildNewVmVariant());
  ASSERT_EQ(db_.assignData(L"/businessObject/Tasks/Task[@id=\"Created\"]", task.get(), &op), 0);
  ASSERT_TRUE(db_.save()) << Narrow(db_.getLastError());
  // A second database on the same store reads the file fresh, so it sees only what save wrote.
  PropertyDB again(&store_);
  ASSERT_TRUE(again.load());
  AutoPtr<> stored;
  ASSERT_EQ(again.queryData(L"/businessObject/Tasks/Task[@id=\"Created\"]/SCHEDULER_ENABLED",
                            stored.out()),
            0);
  // The TaskData used here writes SCHEDULER_ENABLED so that it reads back as 1.
  EXPECT_EQ(VmvView(stored.get()).Int(), 1);
}

// With empty paths the load fails, so the root node stays null. save refuses because nothing was
// loaded, and every container call fails instead of crashing.
TEST(PropertyDbBeforeLoad, EveryOperationFailsCleanly) {
  xmlDataStore store(L"", L"");
  PropertyDB db(&store);
  EXPECT_FALSE(db.load());
  EXPECT_FALSE(db.save());
  AutoPtr<> out;
  EXPECT_NE(db.queryData(L"/businessObject", out.out()), 0);
  EXPECT_EQ(db.getContainer(L"Tasks"), nullptr);
  EXPECT_EQ(db.appendContainer(L"Tasks"), nullptr);
  EXPECT_EQ(db.createIterator(), nullptr);
  RecordingOperator op;
  EXPECT_NE(db.assignData(L"/businessObject", nullptr, &op), 0);
  EXPECT_NE(db.queryData(nullptr, out.out()), 0);
}

}  // namespace

// A child found by an attribute's exact text, as the path
// Task[@id="..."] finds it: entities and characters beyond ASCII compared
// as stored, letter case and a prefix never enough.
TEST(ContainerFindChild, FindsTheChildWhoseAttributeIsExactlyTheValue) {
  platform::TempDir dir;
  // The middle id is written with entity references and UTF-8 bytes, and the second case looks it
  // up by its decoded wide text.
  WriteFile(dir.path() / "TaskSchedulerBL.xml",
            ContainerXml(TaskXml("Daily Scan") + TaskXml("A &amp; B &lt;\xC3\xA9&gt;") +
                         TaskXml("Weekly")));
  xmlDataStore store(Wide(dir.path() / "TaskSchedulerBL.xml").c_str(), SchemaPath().c_str());
  PropertyDB db(&store);
  ASSERT_TRUE(db.load()) << Narrow(db.getLastError());
  PropertyContainer* tasks = db.getContainer(L"/businessObject/Tasks");
  ASSERT_NE(tasks, nullptr);
  struct Case {
    const wchar_t* value;
    bool found;
  };
  // Only exact text matches: letter case, a prefix, a trailing space or an empty value all fail.
  const Case cases[] = {
      {L"Weekly", true}, {L"A & B <\u00e9>", true}, {L"weekly", false},
      {L"Week", false},  {L"Daily Scan ", false},   {L"", false},
  };
  for (const Case& c : cases) {
    PropertyContainer* found = tasks->findChild(L"Task", L"id", c.value);
    EXPECT_EQ(found != nullptr, c.found) << Narrow(c.value);
    if (found == nullptr) continue;
    // The child found must carry exactly the value that was searched for.
    EXPECT_EQ(std::wstring(found->getAttribute(L"id")), c.value);
    found->release();
  }
  // A matching value is not enough when the element name or the attribute name differs.
  EXPECT_EQ(tasks->findChild(L"Tasks", L"id", L"Weekly"), nullptr);   // another element name
  EXPECT_EQ(tasks->findChild(L"Task", L"name", L"Weekly"), nullptr);  // another attribute
  tasks->release();
}
