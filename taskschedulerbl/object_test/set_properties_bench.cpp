// One task written through SetPropertiesEx, with 100 and 1,000 tasks stored,
// against what such a write cannot avoid, measured in the same loop and
// reported as a ratio. The write changes the weekly days of a task assigned
// to the agent, so the object saves the container, writes the registry and
// commits to the agent. The floor does each of those once, directly: the
// container document serialised and put in place durably (temporary file,
// fsync, rename, fsync of the folder), one registry transaction writing as
// many values as the task's key holds, and one update of a task record in
// the agent's task file.
//
// The object is hosted by the tests' fixture, driven here outside a running
// test: a failed check prints and the benchmark reports an error.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "agent/agt_task_store.h"
#include "hostcontracts/container_bench_support.h"
#include "platform/codepage.h"
#include "platform/registry_test_util.h"
#include "platform/registry_transaction.h"
#include "platform/test_support.h"
#include "taskschedulerbl/object_test/task_object_test_util.h"

namespace scheduler_test {
namespace {

using Clock = std::chrono::steady_clock;
using bench_container::kParseOptions;
using bench_container::RawSave;
using bench_container::ReportOverFloor;
using VmVariantHelper::AutoPtr;
namespace reg = platform::registry::testing;

constexpr const wchar_t* kMaskProperty = L"SCHEDULER_WEEKLY_MASKDAYSOFWEEK";
constexpr const wchar_t* kMaskValue = L"Weekly_maskDaysOfWeek";
// Two values of the weekly days, written in turn so that every write
// changes the task.
constexpr LONG kMasks[] = {0x02, 0x11};
constexpr const wchar_t* kExternalId = L"TP-BENCH";
constexpr const wchar_t* kFloorAgentTask = L"Floor task";
constexpr const wchar_t* kFloorKey = L"SOFTWARE\\BenchFloor\\Task";

std::wstring TaskName(int index) {
  std::wstring digits = std::to_wstring(index);
  return L"Task " + std::wstring(4 - std::min<std::size_t>(4, digits.size()), L'0') + digits;
}

// One registry value as read back: its name, type and bytes.
struct RegistryValue {
  std::wstring name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// The floor of the registry write: one transaction writing `values` to a
// key of its own.
bool RawRegistryWrite(const std::vector<RegistryValue>& values) {
  platform::registry::RegistryTransaction transaction;
  if (transaction.status() != ERROR_SUCCESS) return false;
  reg::Key key;
  if (reg::Create(kFloorKey, &key) != ERROR_SUCCESS) return false;
  for (const RegistryValue& value : values) {
    if (RegSetValueExW(key.get(), value.name.c_str(), 0, value.type, value.data.data(),
                       static_cast<DWORD>(value.data.size())) != ERROR_SUCCESS) {
      return false;
    }
  }
  return transaction.Commit() == ERROR_SUCCESS;
}

// The object hosted as the tests host it, with `tasks` tasks stored; the
// one in the middle is assigned to the agent and is the one written.
class WriteBenchHost final : public TaskObjectTest {
 public:
  explicit WriteBenchHost(int tasks) : tasks_(tasks), written_(TaskName(tasks / 2)) {}
  ~WriteBenchHost() override {
    if (floorDoc_ != nullptr) xmlFreeDoc(floorDoc_);
    floorStore_.reset();
    if (opened_) TearDown();
  }

  // Starts the object and stores the tasks; false (with the failure
  // printed) when any step failed.
  bool Open() {
    opened_ = true;
    TaskObjectTest::SetUp();
    if (HasFailure()) return false;
    for (int i = 0; i < tasks_; ++i) {
      if (!CreateTask(TaskName(i)).empty()) return false;
      log_->Clear();
    }
    if (!Assign(written_, {kExternalId, L"SCAN", L"HOST_TP_2200", std::nullopt}).errors.empty() ||
        !Invoke("SCHEDULER_ACTION_COMMIT").errors.empty()) {
      return false;
    }
    for (std::size_t i = 0; i < std::size(kMasks); ++i) {
      VmvList entry(L"Task");
      entry.AppendAttribute(VmvString(L"id", written_));
      entry.Append(VmvInt(kMaskProperty, kMasks[i]));
      entries_[i].reset(entry.BuildNewVmVariant());
    }
    path_ = L"/businessObject/Tasks/Task[@id=\"" + written_ + L"\"]";
    return Write() && PrepareFloor() && !HasFailure();
  }

  // Writes the task's weekly days through SetPropertiesEx, the other value
  // than the last write's.
  bool Write() {
    turn_ = (turn_ + 1) % std::size(kMasks);
    return Set(path_.c_str(), entries_[turn_].get()).empty();
  }

  // Each part of the floor once; the agent's record takes the last write's
  // value too.
  bool Floor() {
    if (!RawSave(floorDoc_, floorFolder_.string(), (floorFolder_ / "raw.xml").string())) {
      return false;
    }
    if (!RawRegistryWrite(registryValues_)) return false;
    floorRecord_.schedule.weeklyMaskDaysOfWeek = kMasks[turn_];
    return floorStore_->Update(floorRecord_) == S_OK;
  }

  // Whether the last write reached the registry, the agent and the file.
  bool LastWriteStored() {
    const LONG last = kMasks[turn_];
    const std::optional<agent::AgtTaskRecord> agentTask = AgentTask(kExternalId);
    return RegistryDword(TaskKey().c_str(), kMaskValue) == static_cast<DWORD>(last) && agentTask &&
           agentTask->schedule.weeklyMaskDaysOfWeek == last &&
           FileProperty(written_, kMaskProperty) == std::to_wstring(last);
  }

  void ForgetLog() { log_->Clear(); }
  int tasks() const { return tasks_; }

 private:
  void TestBody() override {}

  std::wstring TaskKey() const {
    return std::wstring(kTaskStoreKey) + L"\\" + RegistryTasks()[written_].id;
  }

  // The document as saved, the written task's registry values, and a task
  // record of the floor's own in the agent's task file.
  bool PrepareFloor() {
    floorFolder_ = stateDir() / "floor";
    std::filesystem::create_directories(floorFolder_);
    floorDoc_ = xmlReadFile(dataFile().c_str(), nullptr, kParseOptions);
    if (floorDoc_ == nullptr) return false;

    reg::Key key;
    if (reg::Open(TaskKey().c_str(), KEY_READ, &key) != ERROR_SUCCESS) return false;
    for (const std::wstring& name : reg::ValueNames(key.get())) {
      RegistryValue value{name, REG_NONE, {}};
      if (reg::Query(key.get(), name.c_str(), &value.type, &value.data) != ERROR_SUCCESS) {
        return false;
      }
      registryValues_.push_back(std::move(value));
    }

    const std::optional<agent::AgtTaskRecord> assigned = AgentTask(kExternalId);
    if (!assigned) return false;
    floorRecord_ = *assigned;
    floorRecord_.name = kFloorAgentTask;
    return agent::AgtTaskStore::Open(stateDir() / "agent.db", &floorStore_) == S_OK &&
           floorStore_->Insert(floorRecord_) == S_OK;
  }

  platform::ScopedEnv unmanaged_{"TSCHED_MANAGED_MODE", "0"};
  const int tasks_;
  const std::wstring written_;
  std::wstring path_;
  AutoPtr<VmVariant> entries_[std::size(kMasks)];
  std::size_t turn_ = std::size(kMasks) - 1;  // the last write's value; the first is kMasks[0]
  bool opened_ = false;

  std::filesystem::path floorFolder_;
  xmlDoc* floorDoc_ = nullptr;
  std::vector<RegistryValue> registryValues_;
  agent::AgtTaskRecord floorRecord_;
  std::unique_ptr<agent::AgtTaskStore> floorStore_;
};

// One host at a time: the fixture's hive, configuration and agent are the
// process's. The benchmark library calls a benchmark several times for one
// size; the host stays for all of them.
std::unique_ptr<WriteBenchHost>& CurrentHost() {
  static std::unique_ptr<WriteBenchHost> host;
  return host;
}

// The host for `tasks` tasks, opened; null when it could not be opened.
WriteBenchHost* HostFor(int tasks) {
  std::unique_ptr<WriteBenchHost>& host = CurrentHost();
  if (host != nullptr && host->tasks() == tasks) return host.get();
  host.reset();
  host = std::make_unique<WriteBenchHost>(tasks);
  if (!host->Open()) {
    host.reset();
    return nullptr;
  }
  return host.get();
}

void BM_SetPropertiesExOverFloor(benchmark::State& state) {
  WriteBenchHost* host = HostFor(static_cast<int>(state.range(0)));
  if (host == nullptr) {
    state.SkipWithError("the host could not store its tasks");
    return;
  }
  Clock::duration measured{};
  Clock::duration floor{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const bool written = host->Write();
    const auto t1 = Clock::now();
    const bool floored = host->Floor();
    const auto t2 = Clock::now();
    measured += t1 - t0;
    floor += t2 - t1;
    host->ForgetLog();
    if (!written || !floored) {
      state.SkipWithError(written ? "the floor failed" : "SetPropertiesEx failed");
      return;
    }
  }
  if (!host->LastWriteStored()) {
    state.SkipWithError("the write did not reach the registry, the agent and the file");
    return;
  }
  ReportOverFloor(state, measured, floor);
}

// Two seconds of each size: the fsyncs vary from one write to the next.
BENCHMARK(BM_SetPropertiesExOverFloor)
    ->Arg(100)
    ->Arg(1000)
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace scheduler_test

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  // The host goes before the process's services do.
  scheduler_test::CurrentHost().reset();
  benchmark::Shutdown();
  return 0;
}
