// AgtTaskStore::LoadAll, the start-up read of every task, at 100, 1,000
// and 10,000 tasks on a file hive. Every task has a weekly schedule and an
// assignment; every tenth also a common-module assignment with its alias
// value in the root, as products make them. The counter is the time per
// task: it stays flat when the load grows linearly with the tasks.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/registry_hive.h"
#include "platform/registry_transaction.h"
#include "platform/test_support.h"
#include "taskschedulerbl/agt_task_store.h"

namespace {

std::wstring TaskName(int index) { return L"Task " + std::to_wstring(index); }

// A file hive holding `tasks` saved tasks.
class StoredTasks {
 public:
  explicit StoredTasks(int tasks) : hive_(dir_.path() / "registry.db") {
    if (hive_.status() != ERROR_SUCCESS) return;
    // One transaction for the whole fill: a commit per task would make the
    // set-up a matter of minutes.
    platform::registry::RegistryTransaction fill;
    AgtTaskStore store;
    for (int index = 0; index < tasks; ++index) {
      if (store.CreateTask(TaskName(index)) != kStoreOk) return;
      AgtTaskScheduleClass& task = *store.CurrentTask();
      task.ApplyTemplateWeekly();
      task.repeatable = true;
      task.repeatInterval = 30;
      task.SetAssignment(L"TP-" + std::to_wstring(index), L"HOST_TP_2200", L"");
      if (index % 10 == 0) {
        const std::wstring alias = L"{ALIAS-" + std::to_wstring(index) + L"}";
        task.SetAssignment(alias, kCommonSoftwareId, L"K" + std::to_wstring(index));
        task.SetAlias(alias, L"Ext" + std::to_wstring(index));
        if (!store.UpdateAliasValue(alias, L"Ext" + std::to_wstring(index),
                                    AliasValueAction::kWrite)) {
          return;
        }
      }
      if (store.SaveTask(task) != kStoreOk) return;
    }
    ready_ = fill.Commit() == ERROR_SUCCESS;
  }

  bool ready() const { return ready_; }

 private:
  platform::TempDir dir_;
  platform::registry::ScopedHive hive_;
  bool ready_ = false;
};

void BM_LoadAll(benchmark::State& state) {
  const int tasks = static_cast<int>(state.range(0));
  StoredTasks stored(tasks);
  if (!stored.ready()) {
    state.SkipWithError("the tasks could not be stored");
    return;
  }
  for (auto _ : state) {
    AgtTaskStore store;
    if (store.LoadAll() != kStoreOk || store.Tasks().size() != static_cast<size_t>(tasks)) {
      state.SkipWithError("load failed");
      break;
    }
  }
  state.counters["per_task"] = benchmark::Counter(
      tasks, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_LoadAll)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
