#include "host/object_host.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "host/variant_json.h"
#include "hostcontracts/vmv_builder.h"
#include "hostcontracts/vmv_view.h"
#include "platform/file_lock.h"
#include "platform/test_support.h"

namespace tsched {
namespace {

using NodePtr = VmVariantHelper::AutoPtr<VmVariant>;

TEST(ObjectHostTest, PasswordsAreHiddenWhereverTheyAre) {
  VmvList task(L"Task");
  task.AppendAttribute(VmvString(L"id", L"Nightly"));
  task.Append(VmvString(L"SCHEDULER_RUNASUSER", L"scanner"));
  task.Append(VmvString(L"SCHEDULER_RUNASPASSWORD", L"c2VjcmV0"));
  task.Append(VmvBool(L"SCHEDULER_RUNAS_PASSWORD_ENCRYPTED", true));
  VmvList managed(L"ManagedTasks");
  managed.Append(VmvList(L"Task", VmvString(L"scheduler_runaspassword", L"clear text")));
  VmvList root(L"businessObject");
  root.Append(VmvList(L"Tasks", task));
  root.Append(managed);
  root.Append(VmvList(L"", VmvString(L"SCHEDULER_RUNAS_PASSWORD", L"typed by hand")));
  root.Append(VmvString(L"SCHEDULER_RUNASPASSWORD", L""));  // none set: shown as none

  const NodePtr original(root.BuildNewVmVariant());
  const NodePtr masked = ObjectHost::WithoutPasswords(original.get());
  ASSERT_TRUE(masked);
  const std::string text = VariantToJson(masked.get()).dump();
  for (const char* secret : {"c2VjcmV0", "clear text", "typed by hand"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }

  // Everything else is as it was: unmasking the copy gives back the original.
  nlohmann::json expected = VariantToJson(original.get());
  expected["value"][0]["value"][0]["value"][1]["value"] = "********";
  expected["value"][1]["value"][0]["value"][0]["value"] = "********";
  expected["value"][2]["value"][0]["value"] = "********";
  EXPECT_EQ(VariantToJson(masked.get()), expected);

  EXPECT_FALSE(ObjectHost::WithoutPasswords(nullptr));
}

// One host per state folder, for as long as the object lives; what the object
// reports and publishes reaches the command.
TEST(ObjectHostTest, HostsTheObjectOnAFreshFolderAndHoldsItAlone) {
  platform::TempDir dir;
  HostContext context;
  context.stateDirFlag = (dir.path() / "state").string();
  const std::string lockFile = context.stateDirFlag + "/tsched.lock";
  {
    std::unique_ptr<ObjectHost> host = ObjectHost::Open(context);
    ASSERT_TRUE(host) << "exit code " << context.exitCode;
    EXPECT_EQ(platform::ExclusiveFileLock::RecordedHolder(lockFile), ::getpid());

    const NodePtr args(VmvList(L"")
                           .Append(VmvString(L"TaskName", L"Nightly"))
                           .Append(VmvString(L"FromTask", L""))
                           .BuildNewVmVariant());
    NodePtr out;
    host->object().InvokeMethod("CreateTask", args.get(), out.out(), host->errors());
    host->object().InvokeMethod("CreateTask", args.get(), out.out(), host->errors());
    ASSERT_EQ(host->errors().entries().size(), 1u);  // the second one: the name exists
    EXPECT_EQ(host->errors().entries()[0].code, 0xC013002Au);
    ASSERT_FALSE(host->notifications().empty());
    EXPECT_EQ(host->notifications()[0].name, "BusinessObject.Available");
    EXPECT_EQ(host->notifications()[0].fields["TechnologyName"], "SCHEDULER");
    EXPECT_TRUE(host->NotifyAgentStarted());  // the object listens while it runs

    // A second host on the folder gives up and says so.
    ::setenv("TSCHED_HOST_LOCK_WAIT_MS", "0", 1);
    HostContext second;
    second.stateDirFlag = context.stateDirFlag;
    EXPECT_FALSE(ObjectHost::Open(second));
    ::unsetenv("TSCHED_HOST_LOCK_WAIT_MS");
    EXPECT_EQ(second.exitCode, 2);
  }
  // Closed: the folder is free and the task was kept.
  platform::ExclusiveFileLock probe;
  EXPECT_EQ(probe.TryLock(lockFile), platform::FileLockResult::kLocked);
  probe.Unlock();
  std::unique_ptr<ObjectHost> again = ObjectHost::Open(context);
  ASSERT_TRUE(again);
  const NodePtr name(VmvString(L"", L"Nightly").BuildNewVmVariant());
  NodePtr exists;
  again->object().InvokeMethod("CheckTaskExists", name.get(), exists.out(), again->errors());
  EXPECT_TRUE(VmvView(exists.get()).Bool());
}

}  // namespace
}  // namespace tsched
