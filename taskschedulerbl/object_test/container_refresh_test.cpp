// Refreshing container entries from the task store: one task's entry from a
// property list (and the caller's copied properties), and every entry whose
// record changed without reaching the registry and the container.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/module.h"
#include "platform/registry_faults.h"
#include "taskschedulerbl/object_test/task_object_test_util.h"
#include "taskschedulerbl/task_scheduler_bl_object.h"

namespace scheduler_test {
namespace {

using platform::registry::Fault;
using platform::registry::FaultOp;
using platform::registry::ScopedFault;

using Names = std::vector<std::wstring>;
const Names kNone;

// Members of the exported class that no virtual operation reaches yet are
// taken from the module's exports by symbol (ModuleExport): the test binary
// does not link the module.

class ContainerRefreshTest : public TaskObjectTest {
 protected:
  // The members take the object as their first argument; BlObject is the
  // class's only base, so the object handed out is the object itself.
  using Self = blframework::BlObject*;
  Self Object() const { return object(); }

  bool UpdateContainer(const wchar_t* name, const VmvBase& properties, const VmvBase* source) {
    using Fn = bool (*)(Self, const wchar_t*, const VmVariant*, const VmVariant*);
    static const Fn update =
        ModuleExport<Fn>("_ZN21TaskSchedulerBlObject23UpdateContainerForATaskEPKwPK9VmVariantS4_");
    VmVariantHelper::AutoPtr<VmVariant> list(properties.BuildNewVmVariant());
    VmVariantHelper::AutoPtr<VmVariant> from(source ? source->BuildNewVmVariant() : nullptr);
    return update != nullptr && update(Object(), name, list.get(), from.get());
  }
  bool UpdateAll() {
    using Fn = bool (*)(Self);
    static const Fn update =
        ModuleExport<Fn>("_ZN21TaskSchedulerBlObject26UpdateContainerForAllTasksEv");
    return update != nullptr && update(Object());
  }
  long SetProperties(const wchar_t* name, const VmvBase& properties) {
    using Fn = long (*)(Self, const wchar_t*, const VmVariant*);
    static const Fn set =
        ModuleExport<Fn>("_ZN21TaskSchedulerBlObject13SetPropertiesEPKwPK9VmVariant");
    VmVariantHelper::AutoPtr<VmVariant> list(properties.BuildNewVmVariant());
    return set != nullptr ? set(Object(), name, list.get()) : -1;
  }
  // An integer property as the task store holds it; -1 when it cannot be read.
  int StoreInt(const wchar_t* name, const wchar_t* key) {
    using Fn = long (*)(Self, const wchar_t*, const wchar_t*, VmVariant**);
    static const Fn get =
        ModuleExport<Fn>("_ZN21TaskSchedulerBlObject13GetPropertiesEPKwS1_PP9VmVariant");
    VmVariantHelper::AutoPtr<VmVariant> out;
    if (get == nullptr ||
        get(Object(), name, L"SCHEDULER_OBJECT_TASK_PROPERTIES", out.out()) != 0) {
      return -1;
    }
    const VmvView value = VmvView(out.get())[key];
    return value.Type() == VMV_INT ? value.Int() : -1;
  }
  // How many properties of this name the task's entry in the file holds.
  std::size_t FileCount(const std::wstring& task, const wchar_t* property) {
    VmVariantHelper::AutoPtr<VmVariant> entry = FileTask(task);
    const VmvView view(entry.get());
    std::size_t count = 0;
    for (std::size_t i = 0; i < view.Count(); ++i) {
      count += std::wstring(view.At(i).Name()) == property ? 1 : 0;
    }
    return count;
  }

  // Leaves `name`'s record changed with `properties` set but neither saved
  // nor in the container: its commit fails on the registry.
  void ChangeWithoutCommit(const wchar_t* name, const VmvBase& properties) {
    ScopedFault fault(Fault(FaultOp::kSetValue, L"", ERROR_ACCESS_DENIED, 0, Fault::kForever));
    EXPECT_EQ(SetProperties(name, properties), kSchedulerCommitFailed);
    EXPECT_GT(fault.hits(), 0);
  }
};

TEST_F(ContainerRefreshTest, ATaskEntryTakesThePropertiesAndTheCopiedOnes) {
  ASSERT_EQ(CreateTask(L"Nightly"), NoErrors());
  ASSERT_EQ(FileProperty(L"Nightly", L"SCHEDULER_ENABLED"), L"1");

  VmvList properties(L"Task");
  properties.Append(VmvInt(L"/SCHEDULER_ENABLED", 0));  // a leading slash names the same
  properties.Append(VmvInt(L"SCHEDULER_STARTUPDELAY", 77));
  VmvList source(L"Task");
  source.Append(VmvString(L"SCHEDULER_CALLER_ID", L"BO_FIRST"));
  source.Append(VmvString(L"SCHEDULER_SOFTWARE_ID", L"HOST_TP_2200"));
  source.Append(VmvInt(L"SCHEDULER_STARTUPDELAY", 5));  // not copied: the store's value wins
  ASSERT_TRUE(UpdateContainer(L"Nightly", properties, &source));

  EXPECT_EQ(FileProperty(L"Nightly", L"SCHEDULER_ENABLED"), L"0");
  EXPECT_EQ(FileCount(L"Nightly", L"SCHEDULER_ENABLED"), 1u);
  EXPECT_EQ(FileProperty(L"Nightly", L"SCHEDULER_STARTUPDELAY"), L"77");
  EXPECT_EQ(FileProperty(L"Nightly", L"SCHEDULER_CALLER_ID"), L"BO_FIRST");
  EXPECT_EQ(FileProperty(L"Nightly", L"SCHEDULER_SOFTWARE_ID"), L"HOST_TP_2200");
  EXPECT_EQ(FileProperty(L"Nightly", L"SCHEDULER_TASK_TYPE"), L"SCAN");

  // A second refresh changes copied properties in place; those the source
  // lacks stay.
  VmvList next(L"Task");
  next.Append(VmvString(L"SCHEDULER_CALLER_ID", L"BO_SECOND"));
  ASSERT_TRUE(UpdateContainer(L"Nightly", VmvList(L"Task"), &next));
  EXPECT_EQ(FileProperty(L"Nightly", L"SCHEDULER_CALLER_ID"), L"BO_SECOND");
  EXPECT_EQ(FileCount(L"Nightly", L"SCHEDULER_CALLER_ID"), 1u);
  EXPECT_EQ(FileProperty(L"Nightly", L"SCHEDULER_SOFTWARE_ID"), L"HOST_TP_2200");
}

TEST_F(ContainerRefreshTest, ATaskWithoutEntryIsReported) {
  ASSERT_EQ(CreateTask(L"Nightly"), NoErrors());
  const std::string file = DataFileBytes();
  VmvList properties(L"Task");
  properties.Append(VmvInt(L"SCHEDULER_ENABLED", 0));
  // Entries are matched by their whole id.
  for (const wchar_t* name : {L"Nobody", L"nightly", L"Nightl"}) {
    SCOPED_TRACE(platform::WideToUtf8(name));
    EXPECT_FALSE(UpdateContainer(name, properties, nullptr));
    const std::wstring logged = std::wstring(L"Failed to find container!!! [") +
                                L"/businessObject/Tasks/Task[@id=\"" + name + L"\"]]";
    EXPECT_EQ(Logged(3, logged).size(), 1u);
  }
  EXPECT_EQ(DataFileBytes(), file);
}

TEST_F(ContainerRefreshTest, RefreshingAllWritesOnlyChangedTasks) {
  ASSERT_EQ(CreateTask(L"Changed"), NoErrors());
  ASSERT_EQ(CreateTask(L"Untouched"), NoErrors());

  // Nothing changed: nothing is written.
  std::string file = DataFileBytes();
  EXPECT_TRUE(UpdateAll());
  EXPECT_EQ(DataFileBytes(), file);
  EXPECT_EQ(Logged(8, L"Working on task"), kNone);

  VmvList change(L"Task");
  change.Append(VmvInt(L"SCHEDULER_STARTUPDELAY", 90));
  ASSERT_NO_FATAL_FAILURE(ChangeWithoutCommit(L"Changed", change));
  ASSERT_NE(FileProperty(L"Changed", L"SCHEDULER_STARTUPDELAY"), L"90");

  EXPECT_TRUE(UpdateAll());
  EXPECT_EQ(FileProperty(L"Changed", L"SCHEDULER_STARTUPDELAY"), L"90");
  EXPECT_EQ(Logged(8, L"Working on task Changed").size(), 1u);
  EXPECT_EQ(Logged(8, L"Working on task Untouched"), kNone);

  // The registry has it too: the store read afresh after a restart agrees.
  ASSERT_EQ(Stop(), 0);
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(StoreInt(L"Changed", L"SCHEDULER_STARTUPDELAY"), 90);
  EXPECT_EQ(FileProperty(L"Changed", L"SCHEDULER_STARTUPDELAY"), L"90");
}

TEST_F(ContainerRefreshTest, AnEmptiedContainerGetsTheRegistrysTasksBackAtTheStart) {
  ASSERT_EQ(CreateTask(L"Lost"), NoErrors());
  ASSERT_EQ(CreateTask(L"Kept"), NoErrors());
  // The container file is replaced by an empty one while the object is down:
  // the registry still holds both tasks, and the start puts their entries
  // back.
  ASSERT_EQ(Stop(), 0);
  std::filesystem::remove(dataFile());
  InstallEmptyContainer();
  ASSERT_EQ(Start(), 0);
  std::vector<std::wstring> names = FileTaskNames();
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names, (std::vector<std::wstring>{L"Kept", L"Lost"}));

  VmvList change(L"Task");
  change.Append(VmvInt(L"SCHEDULER_STARTUPDELAY", 30));
  ASSERT_NO_FATAL_FAILURE(ChangeWithoutCommit(L"Lost", change));
  EXPECT_TRUE(UpdateAll());
  EXPECT_EQ(Logged(3, L"Failed to find container!!!"), kNone);
  EXPECT_EQ(FileProperty(L"Lost", L"SCHEDULER_STARTUPDELAY"), L"30");
  ASSERT_EQ(Stop(), 0);
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(StoreInt(L"Lost", L"SCHEDULER_STARTUPDELAY"), 30);
}

}  // namespace
}  // namespace scheduler_test
