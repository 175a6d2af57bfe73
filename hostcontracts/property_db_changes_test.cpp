// What the database counts as a change to write: every kind of edit makes
// it unsaved, reads do not, and a save or a fresh load clears it. A stop
// writes the container only when it holds unsaved changes, so an edit that
// went unnoticed here would be lost at the stop.
#include <functional>

#include <gtest/gtest.h>

#include "hostcontracts/property_db.h"
#include "hostcontracts/property_test_support.h"
#include "hostcontracts/vmv_helper.h"
#include "platform/test_support.h"

using VmVariantHelper::BOProperty::AProperty;
using VmVariantHelper::BOProperty::PropertyContainer;
using VmVariantHelper::BOProperty::PropertyDB;
using VmVariantHelper::BOProperty::xmlDataStore;
using namespace property_test;

namespace {

constexpr const wchar_t* kDaily = L"/businessObject/Tasks/Task[@id=\"Daily\"]";

struct Edit {
  const char* name;
  std::function<bool(PropertyDB&)> apply;
};

bool SetEnabled(PropertyDB& db) {
  PropertyContainer* task = db.findContainer(kDaily);
  AProperty* enabled = task != nullptr ? task->get(L"Task/SCHEDULER_ENABLED") : nullptr;
  VmVariantHelper::AutoPtr<> zero(VmvInt(L"SCHEDULER_ENABLED", 0).BuildNewVmVariant());
  const bool ok = enabled != nullptr && enabled->setValue(zero.get());
  if (enabled != nullptr) enabled->release();
  if (task != nullptr) task->release();
  return ok;
}

bool AppendProperty(PropertyDB& db) {
  PropertyContainer* task = db.findContainer(kDaily);
  const bool ok =
      task != nullptr && task->append(BasicUtils::NameValuePair(L"SCHEDULER_RUNASUSER", L"u"));
  if (task != nullptr) task->release();
  return ok;
}

bool RemoveProperty(PropertyDB& db) {
  PropertyContainer* task = db.findContainer(kDaily);
  const bool ok = task != nullptr && task->remove(L"Task/SCHEDULER_TASK_TYPE");
  if (task != nullptr) task->release();
  return ok;
}

bool AppendTask(PropertyDB& db) {
  PropertyContainer* tasks = db.findContainer(L"/businessObject/Tasks");
  VmVariantHelper::AutoPtr<> data(TaskData(L"Added").BuildNewVmVariant());
  PropertyContainer* added = tasks != nullptr ? tasks->appendContainer(data.get()) : nullptr;
  const bool ok = added != nullptr;
  if (added != nullptr) added->release();
  if (tasks != nullptr) tasks->release();
  return ok;
}

bool RemoveTask(PropertyDB& db) { return db.removeContainer(kDaily); }

class PropertyDbChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(DataFile(), ContainerXml(TaskXml("Daily") + TaskXml("Weekly", 0)));
    store_ = std::make_unique<xmlDataStore>(Wide(DataFile()).c_str(), SchemaPath().c_str());
  }
  std::filesystem::path DataFile() const { return dir_.path() / "TaskSchedulerBL.xml"; }

  platform::TempDir dir_;
  std::unique_ptr<xmlDataStore> store_;
};

TEST_F(PropertyDbChangesTest, EveryEditIsUnsavedUntilSavedAndReadsAreNot) {
  const Edit edits[] = {{"a value set", SetEnabled},
                        {"a property appended", AppendProperty},
                        {"a property removed", RemoveProperty},
                        {"a task appended", AppendTask},
                        {"a task removed", RemoveTask}};
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.name);
    PropertyDB db(store_.get());
    EXPECT_FALSE(db.hasUnsavedChanges());  // nothing loaded: nothing to write
    ASSERT_TRUE(db.load()) << Narrow(db.getLastError());
    VmVariantHelper::AutoPtr<> read;
    ASSERT_EQ(db.queryData(L"/businessObject", read.out()), 0);
    EXPECT_FALSE(db.hasUnsavedChanges());

    ASSERT_TRUE(edit.apply(db)) << Narrow(db.getLastError());
    EXPECT_TRUE(db.hasUnsavedChanges());
    const std::string before = ReadFile(DataFile());
    ASSERT_TRUE(db.save()) << Narrow(db.getLastError());
    EXPECT_FALSE(db.hasUnsavedChanges());
    EXPECT_NE(ReadFile(DataFile()), before);

    // The next case starts from the original file again.
    WriteFile(DataFile(), ContainerXml(TaskXml("Daily") + TaskXml("Weekly", 0)));
  }
}

TEST_F(PropertyDbChangesTest, AFailedSaveKeepsTheChangesUnsaved) {
  PropertyDB db(store_.get());
  ASSERT_TRUE(db.load());
  ASSERT_TRUE(SetEnabled(db));
  // A folder where the file was: the new file cannot be put in its place.
  std::filesystem::remove(DataFile());
  std::filesystem::create_directory(DataFile());
  EXPECT_FALSE(db.save());
  std::filesystem::remove(DataFile());
  EXPECT_TRUE(db.hasUnsavedChanges());
  ASSERT_TRUE(db.save()) << Narrow(db.getLastError());
  EXPECT_FALSE(db.hasUnsavedChanges());
}

}  // namespace
