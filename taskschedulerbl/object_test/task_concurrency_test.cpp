// Several framework threads working on distinct tasks while the agent-start
// callback fires, and the object stopping at the end: afterwards the saved
// file loads and validates, and store, registry, container and agent agree.
#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agt_server_results.h"
#include "taskschedulerbl/object_test/task_object_test_util.h"

namespace scheduler_test {
namespace {

using TaskConcurrencyTest = TaskObjectTest;

TEST_F(TaskConcurrencyTest, WorkersOnDistinctTasksLeaveEveryPlaceInStep) {
  constexpr int kWorkers = 4;
  constexpr int kTasksEach = 6;
  const auto taskName = [](int worker, int i) {
    return L"Task " + std::to_wstring(worker) + L"-" + std::to_wstring(i);
  };
  const auto externalId = [](int worker, int i) {
    return L"EXT-" + std::to_wstring(worker) + L"-" + std::to_wstring(i);
  };

  // The agent goes away during some writes, a few times: those assignments
  // are missed and replayed by the callback while the workers go on.
  for (int i = 1; i < kTasksEach; i += 2) {
    for (const char* method : {"AddTask", "Save"}) {
      const char* interface = std::string_view(method) == "Save" ? "IAgtTask" : "IAgtScheduler";
      AgentFaults().Add({interface, method, agent::kAgtServerGone, 2, externalId(0, i)});
    }
  }

  std::atomic<bool> stopFiring{false};
  std::thread firing([&] {
    while (!stopFiring.load()) {
      FireAgentStarted();
      std::this_thread::yield();
    }
  });

  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < kTasksEach; ++i) {
        const std::wstring name = taskName(w, i);
        EXPECT_EQ(CreateTask(name), NoErrors());
        EXPECT_EQ(Exists(name), true);
        EXPECT_EQ(Assign(name, {externalId(w, i), L"SCAN", L"HOST_TP_2200", std::nullopt}).errors,
                  NoErrors());
        EXPECT_EQ(Lookup(externalId(w, i)), name);
        const std::vector<std::wstring> names = TaskNameList();
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());
        if (i % 2 == 0) {
          EXPECT_EQ(DeleteTask(name), NoErrors());
          EXPECT_EQ(Exists(name), false);
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  // Whatever is still missed goes through once the agent writes again.
  EXPECT_GT(AgentFaults().Fired(), 0);
  EXPECT_FALSE(Logged(8, L"will be associated during VA Startup").empty());
  AgentFaults().Clear();
  EXPECT_TRUE(FireAgentStarted());

  // The object stops while the callback may still be running.
  EXPECT_EQ(Stop(), 0);
  stopFiring = true;
  firing.join();

  std::vector<std::wstring> kept;
  std::vector<std::wstring> keptIds;
  for (int w = 0; w < kWorkers; ++w) {
    for (int i = 1; i < kTasksEach; i += 2) {
      kept.push_back(taskName(w, i));
      keptIds.push_back(externalId(w, i));
    }
  }
  std::sort(kept.begin(), kept.end());
  std::sort(keptIds.begin(), keptIds.end());

  EXPECT_EQ(FileTaskNames(), kept);
  EXPECT_EQ(RegistryTaskNames(), kept);
  EXPECT_EQ(AgentTaskNames(), keptIds);
  for (const std::wstring& name : kept) {
    SCOPED_TRACE(platform::WideToUtf8(name));
    EXPECT_EQ(FileProperty(name, L"SCHEDULER_ASSIGN_MISSED"), L"0");
  }

  // A fresh object loads the store from the registry.
  Release();
  ASSERT_EQ(Create(), 0);
  ASSERT_EQ(Start(), 0);
  std::vector<std::wstring> listed = TaskNameList();
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, kept);
}

}  // namespace
}  // namespace scheduler_test
