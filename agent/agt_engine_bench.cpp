// Firing latency: from a task's due time to its handler's start, with the
// engine's own thread sleeping on its timer as in the service.
//
// Schedules have minute resolution, so each sample shifts the engine's clock
// to 150 ms before a minute boundary and puts a once task at that boundary.
// The handler start is recorded by the process starter (the process itself
// is not spawned: that cost belongs to the runner). What the figure holds:
// the timer's wake-up and the durable record of the run (one commit of the
// task file) that comes before every start.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/agt_engine.h"
#include "agent/agt_task_store.h"
#include "platform/clock.h"
#include "platform/test_support.h"

namespace agent {
namespace {

using std::chrono::duration;
using std::chrono::milliseconds;
using std::chrono::system_clock;

// The real clock moved by an offset that the benchmark changes.
class ShiftedClock final : public platform::Clock {
 public:
  platform::TimePoint Now() const override { return system_clock::now() + offset_.load(); }
  SYSTEMTIME LocalTime() const override { return platform::ToSystemTime(Now()); }
  void SetOffset(system_clock::duration offset) { offset_ = offset; }

 private:
  std::atomic<system_clock::duration> offset_{system_clock::duration::zero()};
};

class EndedProcess final : public AgtHandlerProcess {
 public:
  pid_t Pid() const override { return 1; }
  int EndedFd() const override { return -1; }
  std::optional<int> Poll() override { return 0; }
  std::optional<int> Wait(milliseconds) override { return 0; }
  void Terminate() override {}
  void Kill() override {}
};

AgtTaskRecord OnceAt(const std::wstring& name, system_clock::time_point at) {
  const auto day = std::chrono::floor<std::chrono::days>(at);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time(std::chrono::floor<std::chrono::minutes>(at - day));
  AgtTaskRecord task;
  task.name = name;
  task.taskType = L"BENCH";
  task.enabled = 1;
  task.schedule.scheduleType = kAgtScheduleOnce;
  task.schedule.startYear = static_cast<int>(date.year());
  task.schedule.startMonth = static_cast<SHORT>(static_cast<unsigned>(date.month()));
  task.schedule.startDay = static_cast<LONG>(static_cast<unsigned>(date.day()));
  task.schedule.startHour = static_cast<LONG>(time.hours().count());
  task.schedule.startMinute = static_cast<LONG>(time.minutes().count());
  return task;
}

// The service's steady state: one engine on a task file in use. Each sample
// moves the engine's clock to 150 ms before a minute boundary and adds a
// once task for that boundary (from another connection, as a client does).
void BM_FiringLatency(benchmark::State& state) {
  platform::TempDir dir;
  ShiftedClock clock;
  platform::ScopedClockForTesting useClock(&clock);
  std::unique_ptr<AgtTaskStore> client;
  if (FAILED(AgtTaskStore::Open(dir.path() / "agent.db", &client))) {
    state.SkipWithError("cannot open the task file");
    return;
  }

  std::mutex mutex;
  std::condition_variable started;
  std::optional<system_clock::time_point> startedAt;
  AgtEngineOptions options;
  options.storePath = dir.path() / "agent.db";
  options.taskLogDir = dir.path() / "logs";
  options.zone = AgtTimeZone::Utc();
  options.handlers = {{L"BENCH", AgtHandlerConfig{.command = {"/bin/true"}}}};
  options.startProcess = [&](const AgtHandlerRequest&, std::string*) {
    std::lock_guard lock(mutex);
    startedAt = system_clock::now();
    started.notify_all();
    return std::make_unique<EndedProcess>();
  };
  std::string error;
  std::unique_ptr<AgtEngine> engine = AgtEngine::Create(std::move(options), &error);
  if (!engine || !engine->Start(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }

  std::vector<double> samples;
  int failed = 0;
  system_clock::time_point boundary =
      std::chrono::ceil<std::chrono::minutes>(system_clock::now()) + std::chrono::minutes(1);
  for (auto _ : state) {
    for (int i = 0; i < 40; ++i) {
      boundary += std::chrono::minutes(1);
      const auto offset = boundary - milliseconds(150) - system_clock::now();
      clock.SetOffset(offset);
      {
        std::lock_guard lock(mutex);
        startedAt.reset();
      }
      if (FAILED(client->Insert(OnceAt(L"due " + std::to_wstring(i), boundary)))) {
        ++failed;
        continue;
      }
      std::unique_lock lock(mutex);
      if (!started.wait_for(lock, std::chrono::seconds(2), [&] { return startedAt.has_value(); })) {
        ++failed;
        continue;
      }
      samples.push_back(duration<double, std::milli>(*startedAt - (boundary - offset)).count());
    }
  }
  engine->Stop();
  if (samples.empty()) {
    state.SkipWithError("no task fired");
    return;
  }
  std::sort(samples.begin(), samples.end());
  state.counters["median_ms"] = samples[samples.size() / 2];
  state.counters["p90_ms"] = samples[samples.size() * 9 / 10];
  state.counters["max_ms"] = samples.back();
  state.counters["failed"] = failed;
}
BENCHMARK(BM_FiringLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace agent
