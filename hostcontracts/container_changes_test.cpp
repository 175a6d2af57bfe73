// A save checks only the parts of the container that changed: every change
// that breaks the schema must still be refused, wherever it is, and the
// index behind findChild must follow every change of the list.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "hostcontracts/basic_utils.h"
#include "hostcontracts/property_db.h"
#include "hostcontracts/property_test_support.h"
#include "hostcontracts/vmv_helper.h"
#include "platform/test_support.h"

using VmVariantHelper::AutoPtr;
using VmVariantHelper::BOProperty::PropertyContainer;
using VmVariantHelper::BOProperty::PropertyDB;
using VmVariantHelper::BOProperty::xmlDataStore;
using namespace property_test;

namespace {

// The one list of tasks in the container that Original writes; getContainer and removeContainer
// address it by this path.
constexpr const wchar_t* kTasks = L"/businessObject/Tasks";

// Releases a handle when the test ends.
struct Held {
  // Takes over one reference, null included, so a failed look-up can be wrapped directly and still
  // be tested with get(). Copying is deleted so release runs exactly once.
  explicit Held(PropertyContainer* handle) : handle(handle) {}
  ~Held() {
    if (handle != nullptr) handle->release();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  PropertyContainer* operator->() const { return handle; }
  PropertyContainer* get() const { return handle; }
  PropertyContainer* handle;
};

class ContainerChangesTest : public ::testing::Test {
 protected:
  // The file is rewritten before each load, so every test starts from the same three tasks. Here
  // dir_ is already built because it is declared before store_, whose initialiser calls
  // DataFile().
  void SetUp() override {
    WriteFile(DataFile(), Original());
    ASSERT_TRUE(db_.load()) << Narrow(db_.getLastError());
  }
  // Weekly is built with a second argument of 0; the refused-save case compares the file on disk
  // with this exact text.
  static std::string Original() {
    return ContainerXml(TaskXml("Daily") + TaskXml("Weekly", 0) + TaskXml("Monthly"));
  }
  std::filesystem::path DataFile() const { return dir_.path() / "TaskSchedulerBL.xml"; }

  platform::TempDir dir_;
  xmlDataStore store_{Wide(DataFile()).c_str(), SchemaPath().c_str()};
  PropertyDB db_{&store_};
};

// A name the schema does not declare, so any save that still holds it must be refused.
bool AppendUndeclared(PropertyContainer* task) {
  return task->append(BasicUtils::NameValuePair(L"NOT_IN_THE_SCHEMA", L"x"));
}

// Gives -1 when the task has no SCHEDULER_ENABLED property. The property handle is released here,
// and AutoPtr frees the value.
int Enabled(PropertyContainer* task) {
  VmVariantHelper::BOProperty::AProperty* property = task->get(L"SCHEDULER_ENABLED");
  if (property == nullptr) return -1;
  AutoPtr<> value(property->getValue());
  property->release();
  std::int32_t number = -1;
  BasicUtils::VmvToAny(value.get()).toInt(&number);
  return number;
}

// Each case runs on its own fresh PropertyDB over the shared store, so a refused change stays in
// that database and never reaches the file or db_.
TEST_F(ContainerChangesTest, AChangeThatBreaksTheSchemaIsRefusedWhereverItIs) {
  struct Case {
    const char* name;
    std::function<bool(PropertyDB&)> apply;
  };
  const Case cases[] = {
      {"an undeclared property in one entry",
       [](PropertyDB& db) {
         Held task(db.findContainer(L"/businessObject/Tasks/Task[@id=\"Weekly\"]"));
         return task.get() != nullptr && AppendUndeclared(task.get());
       }},
      {"a new entry holding an undeclared property",
       [](PropertyDB& db) {
         Held tasks(db.getContainer(kTasks));
         VmvList data = TaskData(L"Added");
         data.Append(VmvString(L"NOT_IN_THE_SCHEMA", L"x"));
         AutoPtr<> built(data.BuildNewVmVariant());
         // The temporary Held releases the new entry at the end of the statement, after get() has
         // been tested.
         return tasks.get() != nullptr && Held(tasks->appendContainer(built.get())).get();
       }},
      {"a list inside an entry",
       [](PropertyDB& db) {
         Held task(db.findContainer(L"/businessObject/Tasks/Task[@id=\"Daily\"]"));
         // A Tasks list nested inside a Task entry, where the schema does not allow one.
         return task.get() != nullptr && Held(task->appendContainer(L"Tasks")).get();
       }},
      {"a second list of tasks",
       [](PropertyDB& db) { return Held(db.appendContainer(L"Tasks")).get() != nullptr; }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PropertyDB db(&store_);
    ASSERT_TRUE(db.load()) << Narrow(db.getLastError());
    // A valid change beside it does not hide it.
    {
      Held tasks(db.getContainer(kTasks));
      AutoPtr<> good(TaskData(L"Fine").BuildNewVmVariant());
      ASSERT_NE(Held(tasks->appendContainer(good.get())).get(), nullptr);
    }
    ASSERT_TRUE(c.apply(db)) << Narrow(db.getLastError());
    EXPECT_FALSE(db.save());
    EXPECT_NE(std::wstring(db.getLastError()).find(L"does not conform"), std::wstring::npos)
        << Narrow(db.getLastError());
    // A refused save must leave the file byte for byte as Original wrote it.
    EXPECT_EQ(ReadFile(DataFile()), Original());
  }
}

// Weekly is made invalid and then removed, so the save must not check it any more and must
// succeed.
TEST_F(ContainerChangesTest, WhatWasRemovedIsNoLongerChecked) {
  {
    Held weekly(db_.findContainer(L"/businessObject/Tasks/Task[@id=\"Weekly\"]"));
    ASSERT_TRUE(AppendUndeclared(weekly.get()));
  }
  ASSERT_TRUE(db_.removeContainer(L"/businessObject/Tasks/Task[@id=\"Weekly\"]"));
  ASSERT_TRUE(db_.save()) << Narrow(db_.getLastError());

  // The saved file holds the rest whole and loads again.
  PropertyDB again(&store_);
  ASSERT_TRUE(again.load()) << Narrow(again.getLastError());
  Held tasks(again.getContainer(kTasks));
  EXPECT_NE(Held(tasks->findChild(L"Task", L"id", L"Daily")).get(), nullptr);
  EXPECT_EQ(Held(tasks->findChild(L"Task", L"id", L"Weekly")).get(), nullptr);
  EXPECT_NE(Held(tasks->findChild(L"Task", L"id", L"Monthly")).get(), nullptr);
}

TEST_F(ContainerChangesTest, FindChildFollowsEveryChangeOfTheList) {
  Held tasks(db_.getContainer(kTasks));
  ASSERT_NE(tasks.get(), nullptr);
  const auto idOf = [&](const wchar_t* id) -> std::wstring {
    Held found(tasks->findChild(L"Task", L"id", id));
    if (found.get() == nullptr) return L"(none)";
    return found->getAttribute(L"id");
  };
  // The first look-up under Tasks by Task and id builds the index that the later look-ups rely on.
  EXPECT_EQ(idOf(L"Weekly"), L"Weekly");  // builds the index

  // Appended: found; a second entry of one id: the first still wins.
  AutoPtr<> added(TaskData(L"Added").BuildNewVmVariant());
  ASSERT_NE(Held(tasks->appendContainer(added.get())).get(), nullptr);
  EXPECT_EQ(idOf(L"Added"), L"Added");
  // A second Daily with a value of 0, appended last. Look-ups must keep returning the earlier
  // Daily, whose value is 1.
  AutoPtr<> twin(TaskData(L"Daily", 0).BuildNewVmVariant());
  Held second(tasks->appendContainer(twin.get()));
  ASSERT_NE(second.get(), nullptr);
  {
    Held first(tasks->findChild(L"Task", L"id", L"Daily"));
    ASSERT_NE(first.get(), nullptr);
    EXPECT_EQ(Enabled(first.get()), 1);
    // Removing the first makes the second the one found.
    ASSERT_TRUE(tasks->erase(first.get()));
  }
  {
    Held now(tasks->findChild(L"Task", L"id", L"Daily"));
    ASSERT_NE(now.get(), nullptr);
    EXPECT_EQ(std::wstring(now->getAttribute(L"id")), L"Daily");
    EXPECT_EQ(Enabled(now.get()), 0);
  }

  // A renamed entry is found by its new id only.
  {
    Held monthly(tasks->findChild(L"Task", L"id", L"Monthly"));
    // Changing the id attribute must drop Monthly from the index and make it findable as
    // Quarterly.
    ASSERT_TRUE(monthly->addAttribute(L"id", L"Quarterly"));
  }
  EXPECT_EQ(idOf(L"Monthly"), L"(none)");
  EXPECT_EQ(idOf(L"Quarterly"), L"Quarterly");

  // Removed by path: gone.
  ASSERT_TRUE(db_.removeContainer(L"/businessObject/Tasks/Task[@id=\"Added\"]"));
  EXPECT_EQ(idOf(L"Added"), L"(none)");
  EXPECT_EQ(idOf(L"Weekly"), L"Weekly");

  // The save checks that every change above is valid against the schema.
  ASSERT_TRUE(db_.save()) << Narrow(db_.getLastError());
}

TEST_F(ContainerChangesTest, ANewListOfTasksIsIndexedAfresh) {
  {
    Held tasks(db_.getContainer(kTasks));
    EXPECT_NE(Held(tasks->findChild(L"Task", L"id", L"Daily")).get(), nullptr);
  }
  // The list that was indexed is removed. A new list under the same path must not answer from the
  // old index: Daily is missing until it is appended.
  ASSERT_TRUE(db_.removeContainer(kTasks));
  Held fresh(db_.appendContainer(L"Tasks"));
  ASSERT_NE(fresh.get(), nullptr);
  EXPECT_EQ(Held(fresh->findChild(L"Task", L"id", L"Daily")).get(), nullptr);
  AutoPtr<> data(TaskData(L"Daily").BuildNewVmVariant());
  ASSERT_NE(Held(fresh->appendContainer(data.get())).get(), nullptr);
  EXPECT_NE(Held(fresh->findChild(L"Task", L"id", L"Daily")).get(), nullptr);
  ASSERT_TRUE(db_.save()) << Narrow(db_.getLastError());
}

}  // namespace
