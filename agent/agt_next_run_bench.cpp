// How long the next run of many tasks takes, against a floor of plain zone
// conversions: the engine asks for every task on each change, so 10,000
// tasks must stay well under 50 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "agent/agt_next_run.h"

namespace agent {
namespace {

// Each benchmark runs this many tasks per iteration, paired one to one with as many moments.
constexpr int kTasks = 10000;
// The benchmark argument indexes this list, from 0 to 3; it mixes UTC with zones that have
// daylight saving.
const char* const kZones[] = {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe"};

std::vector<AgtTaskRecord> VariedTasks() {
  // A fixed seed means every run builds the same tasks, so timings compare across runs.
  std::mt19937 random(20260329);
  auto pick = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  std::vector<AgtTaskRecord> tasks(kTasks);
  for (AgtTaskRecord& task : tasks) {
    task.enabled = 1;
    task.name = L"task";
    AgtScheduleValues& s = task.schedule;
    s.scheduleType = pick(0, 3);
    s.startYear = pick(2020, 2026);
    s.startMonth = static_cast<SHORT>(pick(1, 12));
    // Days 1 to 28 exist in every month, so no start date is rejected as out of range.
    s.startDay = pick(1, 28);
    s.startHour = pick(0, 23);
    s.startMinute = pick(0, 59);
    s.dailyRepeatDays = pick(1, 10);
    s.weeklyRepeatWeeks = pick(1, 4);
    // The weekly mask is nonzero and at most 0x7F, the range weekly planning accepts; a month mask
    // of 0 below means every month.
    s.weeklyMaskDaysOfWeek = pick(1, 0x7F);
    s.monthlyOption = static_cast<SHORT>(pick(0, 1));
    s.monthlyDayNumOfMonth = pick(1, 31);
    s.monthlyWeekNumOfMonth = pick(1, 5);
    s.monthlyDayOfWeek = pick(0, 6);
    s.monthlyMaskMonthsOfYear = pick(0, 0xFFF);
    // A once task starts in 2027, inside the span of asked moments, so some moments still come
    // before its single run.
    if (s.scheduleType == kAgtScheduleOnce) s.startYear = 2027;
    // One task in three repeats, and the interval range follows the option, minutes or hours.
    if (pick(0, 2) == 0) {
      s.repeatable = 1;
      s.repeatOption = static_cast<SHORT>(pick(0, 1));
      s.repeatInterval = s.repeatOption == kAgtRepeatMinutes ? pick(5, 120) : pick(1, 6);
      s.untilOption = static_cast<SHORT>(pick(0, 1));
      s.untilHour = pick(0, 23);
      s.untilMinute = pick(0, 59);
      s.untilDuration = pick(30, 1440);
    }
    // One task in six runs at most once a day, and one in ten reads its times in UTC.
    s.onceADayEnabled = pick(0, 5) == 0 ? 1 : 0;
    s.gmtTime = pick(0, 9) == 0 ? 1 : 0;
    // One task in five gets an end date in 2026 to 2030, so moments past it take the no-occurrence
    // path.
    if (pick(0, 4) == 0) {
      s.endDateEnabled = 1;
      s.endYear = pick(2026, 2030);
      s.endMonth = pick(1, 12);
      s.endDay = pick(1, 28);
    }
  }
  return tasks;
}

std::vector<SysSeconds> VariedMoments() {
  std::mt19937 random(7);
  // Offsets run up to five 365-day years, 157,680,000 seconds, after the start below.
  std::uniform_int_distribution<long long> span(0, 5LL * 365 * 86400);
  const SysSeconds from{std::chrono::seconds{1767225600}};  // 2026-01-01
  std::vector<SysSeconds> moments(kTasks);
  for (SysSeconds& m : moments) m = from + std::chrono::seconds{span(random)};
  return moments;
}

// All tasks once per iteration; the counter is the time per 10,000 tasks.
void BM_NextOccurrence10000Tasks(benchmark::State& state) {
  // DenseRange(0, 3) gives one run per zone in kZones.
  const auto zone = AgtTimeZone::Named(kZones[state.range(0)], nullptr);
  const auto tasks = VariedTasks();
  const auto moments = VariedMoments();
  AgtRunFacts facts;
  // This sums over all iterations; divided by the iteration count below, it gives the tasks with
  // an occurrence per pass.
  std::size_t found = 0;
  for (auto _ : state) {
    for (int i = 0; i < kTasks; ++i) {
      const auto next = NextOccurrence(tasks[i], moments[i], *zone, facts);
      found += next.has_value();
      benchmark::DoNotOptimize(next);
    }
  }
  state.SetLabel(kZones[state.range(0)]);
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_NextOccurrence10000Tasks)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The floor: one local-to-moment and one moment-to-local conversion per task.
void BM_ZoneConversions10000(benchmark::State& state) {
  const auto zone = AgtTimeZone::Named(kZones[state.range(0)], nullptr);
  const auto moments = VariedMoments();
  for (auto _ : state) {
    for (const SysSeconds m : moments) {
      // A moment read as local time and back is the least work any occurrence search does per
      // task.
      const auto mapping = zone->ToMoment(zone->ToLocal(m));
      benchmark::DoNotOptimize(mapping);
    }
  }
  state.SetLabel(kZones[state.range(0)]);
}
BENCHMARK(BM_ZoneConversions10000)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Both in one run, so the ratio of next-run time to the conversion floor
// shows as a counter.
void BM_NextOccurrenceOverFloor(benchmark::State& state) {
  const auto zone = AgtTimeZone::Named("Europe/Berlin", nullptr);
  const auto tasks = VariedTasks();
  const auto moments = VariedMoments();
  using Clock = std::chrono::steady_clock;
  // Both phases run in the same iteration and are timed by hand, so the ratio compares them under
  // the same conditions.
  Clock::duration next{};
  Clock::duration floor{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kTasks; ++i) {
      // Empty facts mean no last run, no agent start and no idle moment.
      benchmark::DoNotOptimize(NextOccurrence(tasks[i], moments[i], *zone, {}));
    }
    const auto t1 = Clock::now();
    for (const SysSeconds m : moments) {
      benchmark::DoNotOptimize(zone->ToMoment(zone->ToLocal(m)));
    }
    const auto t2 = Clock::now();
    next += t1 - t0;
    floor += t2 - t1;
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["next_ms"] = std::chrono::duration<double, std::milli>(next).count() / iterations;
  state.counters["floor_ms"] =
      std::chrono::duration<double, std::milli>(floor).count() / iterations;
  // Next-run time over floor time: 30 ms against 3 ms gives 10, and the ratio is zero when the
  // floor measured nothing.
  state.counters["ratio"] =
      floor.count() > 0 ? static_cast<double>(next.count()) / static_cast<double>(floor.count())
                        : 0.0;
}
BENCHMARK(BM_NextOccurrenceOverFloor)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace agent
