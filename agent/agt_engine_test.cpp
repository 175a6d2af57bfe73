// The engine on a simulated clock: weeks of a varied task set run in
// moments, with handlers that take simulated time.
#include "agent/agt_engine.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/agt_next_run.h"
#include "agent/agt_run_processes.h"
#include "agent/agt_task_store.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/test_support.h"

namespace agent {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Builds a UTC moment from a civil date, adding the hour and minute to that day's midnight, so
// At(2027, 3, 1, 10) is 10:00 UTC on 1 March 2027.
SysSeconds At(int year, unsigned month, unsigned day, int hour = 0, int minute = 0) {
  return std::chrono::sys_days(std::chrono::year(year) / month / day) + hours(hour) +
         minutes(minute);
}

// Converts a moment to the form the simulated clock is seeded with.
SYSTEMTIME ToSystemTime(SysSeconds moment) { return platform::ToSystemTime(moment); }

// What the handlers of one simulation did.
struct World {
  // Every simulation starts at midnight UTC on 1 March 2027; the handlers and RunUntil read all
  // their times from this clock.
  platform::SimulatedClock clock{ToSystemTime(At(2027, 3, 1))};
  // One handler start: the task's name comes from the request's TSCHED_TASK_NAME entry, and endAt
  // is the start plus the task's duration.
  struct Started {
    std::wstring name;
    SysSeconds at;
    SysSeconds endAt;
    std::vector<std::pair<std::string, std::string>> environment;
    std::string standardInput;
  };
  // Kept in start order; StartsOf filters it by name and RunUntil wakes at the endAt of those
  // still running.
  std::vector<Started> starts;
  // Looked up with count before operator[], so a task that is not listed gets 30 seconds without
  // being added.
  std::map<std::wstring, seconds> durations;  // by task name; default 30 s
  // Read with operator[], so a name that is not listed reads as false.
  std::map<std::wstring, bool> ignoresTerm;
  // The exit code of each start of a task, in turn; 0 past the end.
  std::map<std::wstring, std::vector<int>> exitCodes;
  // A name set to true makes startProcess fail with "no such program" and return null.
  std::map<std::wstring, bool> cannotStart;
  // Empty while the machine is in use; otherwise the moment it became idle, handed to the engine
  // through options.idleSince.
  std::optional<SysSeconds> idleSince;  // the machine's idle state

  // Floored to whole seconds so it compares exactly with the SysSeconds the tests build with At.
  SysSeconds Now() const { return std::chrono::floor<seconds>(clock.Now()); }
};

// A handler whose end is decided by the simulated clock: it exits with its code once the clock
// reaches its end, or earlier when it is terminated or killed.
class FakeProcess final : public AgtHandlerProcess {
 public:
  FakeProcess(World* world, SysSeconds endAt, bool ignoresTerm, int exitCode)
      : world_(world), endAt_(endAt), ignoresTerm_(ignoresTerm), exitCode_(exitCode) {}
  // Every fake reports the same pid.
  pid_t Pid() const override { return 4242; }
  // No descriptor signals the end, so the end is only seen when Poll is called, which is why
  // RunUntil steps twice at each moment.
  int EndedFd() const override { return -1; }
  // A forced exit from Terminate or Kill wins; otherwise the planned exit code once simulated time
  // reaches endAt_, and no result before that.
  std::optional<int> Poll() override {
    if (forced_) return forced_;
    if (world_->Now() >= endAt_) return exitCode_;
    return std::nullopt;
  }
  // Never blocks: simulated time does not pass during a wait, so waiting is the same as one poll.
  std::optional<int> Wait(std::chrono::milliseconds) override { return Poll(); }
  // Models SIGTERM as exit 128 + 15 = 143; a process that ignores it keeps running until Kill or
  // its planned end.
  void Terminate() override {
    if (!ignoresTerm_) forced_ = 128 + 15;
  }
  // Models SIGKILL as exit 128 + 9 = 137, and it always takes effect.
  void Kill() override { forced_ = 128 + 9; }

 private:
  World* world_;
  SysSeconds endAt_;
  bool ignoresTerm_;
  int exitCode_;
  // Once set it stays set, and Poll returns it no matter what endAt_ is.
  std::optional<int> forced_;
};

// Keeps the handovers and events the engine reports, in the order they arrive, for the tests to
// compare.
struct RecordingHost final : AgtEngineHost {
  std::vector<std::wstring> handedOver;
  std::vector<AgtTaskEvent> events;
  void HandOverCommonTask(const std::wstring& name) override { handedOver.push_back(name); }
  void OnTaskEvent(const AgtTaskEvent& event) override { events.push_back(event); }
};

// An enabled SCAN task that runs every day at hour:minute from 1 February 2027, so its schedule is
// already in effect when the simulation begins on 1 March; its data "<scan/>" is what the handler
// gets on standard input.
AgtTaskRecord Daily(const std::wstring& name, int hour, int minute) {
  AgtTaskRecord task;
  task.name = name;
  task.taskType = L"SCAN";
  task.taskData = L"<scan/>";
  task.enabled = 1;
  AgtScheduleValues& s = task.schedule;
  s.scheduleType = kAgtScheduleDaily;
  s.dailyRepeatDays = 1;
  s.startYear = 2027;
  s.startMonth = 2;
  s.startDay = 1;
  s.startHour = hour;
  s.startMinute = minute;
  return task;
}

// Each test gets a fresh directory holding a task store; the fixture's connection and the engine
// open the same file.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store is opened before the engine so that tasks can be added first; the engine opens the
    // same file through storePath.
    ASSERT_TRUE(SUCCEEDED(AgtTaskStore::Open(dir_.path() / "agent.db", &store_)));
  }

  // Inserts through the fixture's own connection, not through the engine.
  void Add(const AgtTaskRecord& task) { ASSERT_TRUE(SUCCEEDED(store_->Insert(task))); }

  // Can be called again after engine_.reset(), which the tests use to model a restart of the
  // service with the same store and clock.
  void StartEngine() {
    AgtEngineOptions options;
    options.storePath = dir_.path() / "agent.db";
    options.taskLogDir = dir_.path() / "task-logs";
    options.zone = zone_;
    // Only SCAN has a handler, so a task of any other type has none; scanHandler_ is copied here,
    // so a test must change its overlap or retry before calling StartEngine.
    options.handlers = {{L"SCAN", scanHandler_}};
    // The time between a terminate and a kill: the deaf task below is expected to end 30 seconds
    // after its stop period.
    options.stopGrace = seconds(30);
    options.host = &host_;
    // Reads world_ at each call, so a test can change the idle state while the engine runs.
    options.idleSince = [this] { return world_.idleSince; };
    // Replaces the spawning of a process: it never reads argv and finds the task by the
    // TSCHED_TASK_NAME entry of the environment, converted from UTF-8.
    options.startProcess = [this](const AgtHandlerRequest& request,
                                  std::string* error) -> std::unique_ptr<AgtHandlerProcess> {
      std::wstring name;
      for (const auto& [key, value] : request.environment) {
        if (key == "TSCHED_TASK_NAME") name = platform::Utf8ToWide(value);
      }
      // The engine gets no process and this text, which shows up in the history as "cannot start:
      // no such program".
      if (world_.cannotStart[name]) {
        *error = "no such program";
        return nullptr;
      }
      // Exit codes are used front to back, one per start; operator[] gives an empty list for a
      // task that has none, which yields 0.
      std::vector<int>& codes = world_.exitCodes[name];
      int exitCode = 0;
      if (!codes.empty()) {
        exitCode = codes.front();
        codes.erase(codes.begin());
      }
      const auto duration = world_.durations.count(name) ? world_.durations[name] : seconds(30);
      // Recorded before the process is returned, with the environment and standard input kept for
      // the checks on what the handler was given.
      world_.starts.push_back({name, world_.Now(), world_.Now() + duration, request.environment,
                               request.standardInput});
      // The fake ends at the same moment as the recorded endAt, so RunUntil wakes exactly when it
      // exits.
      return std::make_unique<FakeProcess>(&world_, world_.Now() + duration,
                                           world_.ignoresTerm[name], exitCode);
    };
    std::string error;
    // On failure the engine is null and the error text is printed by the assertion.
    engine_ = AgtEngine::Create(std::move(options), &error);
    ASSERT_NE(engine_, nullptr) << error;
  }

  // Steps the engine from the clock's time to `end`, jumping from one
  // moment it asked for (or a handler's end) to the next.
  void RunUntil(SysSeconds end) {
    // The bound makes a simulation that stops making progress fail instead of hanging.
    for (int guard = 0; guard < 200000; ++guard) {
      engine_->Step(world_.Now());
      // A second pass at the same moment reaps what the first one stopped,
      // as a real process's end wakes the engine at once.
      const std::optional<SysSeconds> next = engine_->Step(world_.Now());
      // Checked after stepping, so the last pass happens at `end` itself; the tests count firings
      // with fireAt <= end for this reason.
      if (world_.Now() >= end) return;
      SysSeconds target = end;
      // Jumps to the earlier of `end` and the moment the engine asked for.
      if (next && *next > world_.Now()) target = std::min(target, *next);
      // When the engine asks for now or a moment already past, the clock moves one second so the
      // loop always advances: a request for exactly now gives now + 1 s.
      if (next && *next <= world_.Now()) target = world_.Now() + seconds(1);
      // Also stops at each running handler's planned end so its exit is seen at that second;
      // starts that have already ended are passed over.
      for (const World::Started& start : world_.starts) {
        if (start.endAt > world_.Now()) target = std::min(target, start.endAt);
      }
      world_.clock.AdvanceTime(target - world_.Now());
    }
    // Reached only when the guard runs out.
    FAIL() << "the simulation did not reach its end";
  }

  // The start moments of one task, in the order they happened.
  std::vector<SysSeconds> StartsOf(const std::wstring& name) const {
    std::vector<SysSeconds> at;
    for (const World::Started& start : world_.starts) {
      if (start.name == name) at.push_back(start.at);
    }
    return at;
  }

  // Lists up to 1000 entries through the fixture's connection; ExpectHistory treats the list as
  // newest first.
  std::vector<AgtRunEntry> History(const std::wstring& name) {
    std::vector<AgtRunEntry> runs;
    EXPECT_TRUE(SUCCEEDED(store_->history().List(name, 1000, &runs)));
    return runs;
  }

  // Members are destroyed in reverse order, so engine_ goes first, before the store, host and
  // world it points into; world_ is built before useClock_, which takes its clock's address.
  platform::TempDir dir_;
  // UTC unless a test replaces it before StartEngine.
  std::shared_ptr<const AgtTimeZone> zone_ = AgtTimeZone::Utc();
  World world_;
  platform::ScopedClockForTesting useClock_{&world_.clock};
  std::unique_ptr<AgtTaskStore> store_;
  RecordingHost host_;
  // startProcess above never reads argv, so this command is not executed in these simulations.
  AgtHandlerConfig scanHandler_{.command = {"/bin/true"}};
  std::unique_ptr<AgtEngine> engine_;
};

// A daily task at 10:00 whose series repeats every `interval` minutes for
// `duration` minutes.
AgtTaskRecord Series(const std::wstring& name, int interval, int duration) {
  // With Series(name, 5, 10) the occurrences are 10:00, 10:05 and 10:10 each day.
  AgtTaskRecord task = Daily(name, 10, 0);
  task.schedule.repeatable = 1;
  task.schedule.repeatOption = kAgtRepeatMinutes;
  task.schedule.repeatInterval = interval;
  task.schedule.untilOption = kAgtUntilDuration;
  task.schedule.untilDuration = duration;
  return task;
}

// What one history entry must show; an empty text is not looked at.
struct ExpectedEntry {
  LONG status;
  const char* trigger;
  // Matched with find, and find of an empty text always succeeds, which is how an empty
  // expectation is not looked at.
  const char* note;    // a part of the note
  const char* reason;  // a part of the reason
};

// Compares the history with the expectations oldest first, after requiring the same number of
// entries.
void ExpectHistory(const std::vector<AgtRunEntry>& newestFirst,
                   const std::vector<ExpectedEntry>& oldestFirst) {
  ASSERT_EQ(newestFirst.size(), oldestFirst.size());
  for (std::size_t i = 0; i < oldestFirst.size(); ++i) {
    // Walks the newest-first list from its end: i = 0 is the last, oldest entry.
    const AgtRunEntry& entry = newestFirst[newestFirst.size() - 1 - i];
    const ExpectedEntry& want = oldestFirst[i];
    // The trace shows what was actually recorded, so a failed match of a partial text can be read.
    SCOPED_TRACE("entry " + std::to_string(i) + ": " + entry.trigger + " / " + entry.note + " / " +
                 entry.reason);
    EXPECT_EQ(entry.status, want.status);
    EXPECT_EQ(entry.trigger, want.trigger);
    EXPECT_NE(entry.note.find(want.note), std::string::npos);
    EXPECT_NE(entry.reason.find(want.reason), std::string::npos);
    // Every entry compared, a skipped one too, must have an end.
    EXPECT_TRUE(entry.ended.has_value());
  }
}

// Six schedules run for two months and are compared, start by start, with what NextFirings
// predicts from the same start.
TEST_F(EngineTest, EveryOccurrenceOfTwoMonthsFiresOnceAtItsTime) {
  std::vector<AgtTaskRecord> tasks;
  tasks.push_back(Daily(L"daily", 10, 0));
  AgtTaskRecord every3 = Daily(L"every third day", 6, 30);
  every3.schedule.dailyRepeatDays = 3;
  // Counting every third day from 26 February.
  every3.schedule.startDay = 26;
  tasks.push_back(every3);
  AgtTaskRecord weekly = Daily(L"fortnightly", 8, 15);
  weekly.schedule.scheduleType = kAgtScheduleWeekly;
  weekly.schedule.weeklyRepeatWeeks = 2;
  weekly.schedule.weeklyMaskDaysOfWeek = (1 << 1) | (1 << 3);  // Monday, Wednesday
  // The fortnights count from the week of 1 March 2027.
  weekly.schedule.startMonth = 3;
  tasks.push_back(weekly);
  AgtTaskRecord monthly = Daily(L"month end", 12, 0);
  monthly.schedule.scheduleType = kAgtScheduleMonthly;
  monthly.schedule.monthlyOption = kAgtMonthlyDayNumber;
  // The expectation below shows a month without a 31st firing on its last day, 30 April.
  monthly.schedule.monthlyDayNumOfMonth = 31;
  tasks.push_back(monthly);
  AgtTaskRecord night = Daily(L"night series", 22, 0);
  night.schedule.repeatable = 1;
  // Every hour from 22:00 until 02:00, so each series crosses midnight.
  night.schedule.repeatOption = kAgtRepeatHours;
  night.schedule.repeatInterval = 1;
  night.schedule.untilOption = kAgtUntilTime;
  night.schedule.untilHour = 2;
  tasks.push_back(night);
  AgtTaskRecord spread = Daily(L"spread", 9, 0);
  // Each start is checked below to fall in [09:00, 10:00).
  spread.schedule.randomizationEnabled = 1;
  spread.schedule.randomizationWndMins = 60;
  tasks.push_back(spread);
  for (const AgtTaskRecord& task : tasks) Add(task);

  StartEngine();
  // The moment the engine starts: midnight on 1 March.
  const SysSeconds begin = world_.Now();
  const SysSeconds end = At(2027, 5, 1);
  RunUntil(end);

  for (const AgtTaskRecord& task : tasks) {
    SCOPED_TRACE(std::string(task.name.begin(), task.name.end()));
    std::vector<SysSeconds> expected;
    // The prediction for each task from the same start in UTC; 500 firings cover the two months,
    // the hourly night series at five a day needing about 305.
    for (const AgtFiring& firing : NextFirings(task, begin, *AgtTimeZone::Utc(), {}, 500)) {
      if (firing.fireAt <= end) expected.push_back(firing.fireAt);  // the last pass is at `end`
    }
    const std::vector<SysSeconds> starts = StartsOf(task.name);
    EXPECT_EQ(starts.size(), expected.size());
    for (std::size_t i = 0; i < std::min(starts.size(), expected.size()); ++i) {
      ASSERT_EQ(starts[i], expected[i])
          << "occurrence " << i << " at " << FormatIso8601(expected[i], *AgtTimeZone::Utc());
    }
    // The history holds at most kLength entries, so it has as many as were expected up to that
    // cap.
    EXPECT_EQ(History(task.name).size(),
              std::min<std::size_t>(expected.size(), AgtRunHistory::kLength));
  }
  // 31 days of March and 30 of April.
  EXPECT_EQ(StartsOf(L"daily").size(), 61u);
  EXPECT_EQ(StartsOf(L"daily").front(), At(2027, 3, 1, 10));
  // Weeks of 28 Feb, 14 and 28 Mar, 11 and 25 Apr.
  EXPECT_EQ(StartsOf(L"fortnightly").size(), 10u);
  EXPECT_EQ(StartsOf(L"month end"), (std::vector{At(2027, 3, 31, 12), At(2027, 4, 30, 12)}));
  for (SysSeconds at : StartsOf(L"spread")) {
    // The time of day less nine hours.
    const auto sinceNine = at - std::chrono::floor<std::chrono::days>(at) - hours(9);
    EXPECT_GE(sinceNine, seconds(0));
    EXPECT_LT(sinceNine, minutes(60));
  }
  // The handler got the task's identity and data.
  const World::Started& first = world_.starts.front();
  EXPECT_EQ(first.standardInput, "<scan/>");
  std::map<std::string, std::string> environment(first.environment.begin(),
                                                 first.environment.end());
  EXPECT_EQ(environment["TSCHED_TASK_TYPE"], "SCAN");
  EXPECT_FALSE(environment["TSCHED_RUN_ID"].empty());
}

// The engine fires exactly what `tsched agent next` shows, for ten days:
// random delays that carry a once-a-day run past midnight, series that
// cross midnight, a run by hand at 00:05 while the last night's run still
// waits for its delay, and days of a clock change.
struct PredictionCase {
  const char* zone;
  SysSeconds begin;  // UTC
};

// Each case runs the whole prediction test with its zone and start.
class EnginePredictionTest : public EngineTest,
                             public ::testing::WithParamInterface<PredictionCase> {};

// Instances are named by index, since zone names contain characters a test name cannot hold.
INSTANTIATE_TEST_SUITE_P(
    Zones, EnginePredictionTest,
    ::testing::Values(PredictionCase{"UTC", At(2027, 3, 1)},
                      PredictionCase{"Asia/Kathmandu", At(2027, 3, 1)},
                      PredictionCase{"Europe/Berlin", At(2027, 3, 24)},    // spring forward
                      PredictionCase{"Europe/Berlin", At(2027, 10, 27)}),  // fall back
    [](const auto& info) { return std::to_string(info.index); });

TEST_P(EnginePredictionTest, FiresExactlyWhatIsPredicted) {
  std::string error;
  // Set before StartEngine, which copies zone_ into the options.
  zone_ = AgtTimeZone::Named(GetParam().zone, &error);
  ASSERT_NE(zone_, nullptr) << error;
  // Moves the simulated clock to the case's start before any task is added.
  world_.clock.AdvanceTime(GetParam().begin - world_.Now());
  // A daily task that runs at most once a day, after a random delay within `window` minutes.
  auto onceADay = [](const wchar_t* name, int hour, int minute, int window) {
    AgtTaskRecord task = Daily(name, hour, minute);
    task.schedule.onceADayEnabled = 1;
    task.schedule.randomizationEnabled = 1;
    task.schedule.randomizationWndMins = window;
    return task;
  };
  // Turns a task into a series every intervalMinutes until untilHour local time.
  auto series = [](AgtTaskRecord task, int intervalMinutes, int untilHour) {
    task.schedule.repeatable = 1;
    task.schedule.repeatOption = kAgtRepeatMinutes;
    task.schedule.repeatInterval = intervalMinutes;
    task.schedule.untilOption = kAgtUntilTime;
    task.schedule.untilHour = untilHour;
    return task;
  };
  std::vector<AgtTaskRecord> tasks = {
      onceADay(L"23:59 within 10 minutes", 23, 59, 10),
      onceADay(L"23:59 within 60 minutes", 23, 59, 60),
      series(onceADay(L"night series once a day", 22, 0, 60), 60, 2),
      series(onceADay(L"night series", 22, 0, 30), 45, 3),
      series(onceADay(L"through the clock change", 1, 30, 20), 30, 4),
      onceADay(L"by hand at 00:05", 23, 59, 10),
  };
  tasks[3].schedule.onceADayEnabled = 0;  // every point of the series
  tasks[4].schedule.onceADayEnabled = 0;
  // Run by hand at 00:05, while last night's run may still wait for its
  // delay.
  const AgtTaskRecord* byHand = &tasks.back();
  world_.durations[byHand->name] = seconds(1);  // not still running at the delayed run
  for (const AgtTaskRecord& task : tasks) Add(task);
  StartEngine();

  const SysSeconds begin = world_.Now();
  const SysSeconds end = begin + std::chrono::days(10);
  // Local midnight of the start's day plus three days and five minutes, turned back into a moment;
  // the first member of ToMoment's result is used.
  const SysSeconds handAt =
      zone_
          ->ToMoment(std::chrono::floor<std::chrono::days>(zone_->ToLocal(begin)) +
                     std::chrono::days(3) + minutes(5))
          .first;
  std::map<std::wstring, std::vector<SysSeconds>> expected;
  for (const AgtTaskRecord& task : tasks) {
    for (const AgtFiring& firing : NextFirings(task, begin, *zone_, {}, 100)) {
      // The prediction for the task run by hand stops at handAt, since that run changes what
      // follows it.
      if (firing.fireAt > end || (&task == byHand && firing.fireAt >= handAt)) break;
      expected[task.name].push_back(firing.fireAt);
    }
  }
  RunUntil(handAt);
  std::string runId;
  // The run by hand starts at once, so it is expected at handAt.
  ASSERT_EQ(engine_->RunNow(byHand->name, &runId), S_OK);
  expected[byHand->name].push_back(handAt);
  std::map<std::string, AgtTaskTiming> timings;
  ASSERT_TRUE(SUCCEEDED(store_->ListTimings(&timings)));
  // After the run by hand, the rest is predicted from the timings the engine stored, looked up
  // under the task's folded name.
  for (const AgtFiring& firing : UpcomingFirings(
           *byHand, timings[AgtTaskStore::FoldName(byHand->name)], handAt, *zone_, 100)) {
    if (firing.fireAt > end) break;
    expected[byHand->name].push_back(firing.fireAt);
  }
  RunUntil(end);

  for (const AgtTaskRecord& task : tasks) {
    SCOPED_TRACE(platform::WideToUtf8(task.name));
    std::vector<std::string> fired, predicted;
    // Compared as ISO texts in the zone, so a mismatch reads in local time.
    for (SysSeconds at : StartsOf(task.name)) fired.push_back(FormatIso8601(at, *zone_));
    for (SysSeconds at : expected[task.name]) predicted.push_back(FormatIso8601(at, *zone_));
    EXPECT_EQ(fired, predicted);
    // Each task fires at least nine times in the ten days.
    EXPECT_GE(fired.size(), 9u);
  }
}

TEST_F(EngineTest, ARunStillGoingIsNotStartedAgainAndStopAfterIsEnforced) {
  // Occurrences every minute from 00:10 for nine minutes, while each run takes 150 seconds, so
  // most occurrences find a run still going.
  AgtTaskRecord busy = Daily(L"busy", 0, 10);
  busy.schedule.repeatable = 1;
  busy.schedule.repeatOption = kAgtRepeatMinutes;
  busy.schedule.repeatInterval = 1;
  busy.schedule.untilOption = kAgtUntilDuration;
  busy.schedule.untilDuration = 9;
  Add(busy);
  world_.durations[L"busy"] = seconds(150);
  AgtTaskRecord stuck = Daily(L"stuck", 3, 0);
  // With a stop period of 1 the run is expected to end 60 seconds after it started, stopped with
  // 143 from the terminate.
  stuck.scanPeriod = 1;
  Add(stuck);
  world_.durations[L"stuck"] = hours(2);
  AgtTaskRecord deaf = Daily(L"deaf", 4, 0);
  deaf.scanPeriod = 1;
  Add(deaf);
  world_.durations[L"deaf"] = hours(2);
  // Ignores the terminate, so it ends with 137 from the kill, 30 seconds of grace after its stop
  // period.
  world_.ignoresTerm[L"deaf"] = true;

  StartEngine();
  RunUntil(At(2027, 3, 1, 6));

  const std::vector<SysSeconds> busyStarts = StartsOf(L"busy");
  ASSERT_GE(busyStarts.size(), 2u);
  for (std::size_t i = 1; i < busyStarts.size(); ++i) {
    // No start less than 150 seconds after the one before: a run still going is not started again.
    EXPECT_GE(busyStarts[i] - busyStarts[i - 1], seconds(150)) << "started while running";
  }
  EXPECT_EQ(busyStarts.front(), At(2027, 3, 1, 0, 10));

  std::vector<AgtRunEntry> stuckRuns = History(L"stuck");
  ASSERT_EQ(stuckRuns.size(), 1u);
  EXPECT_EQ(stuckRuns[0].status, kAgtTaskStoppedByScheduler);
  EXPECT_EQ(stuckRuns[0].result, 128 + 15);
  // History times count seconds, so 60 is the one-minute stop period.
  EXPECT_EQ(stuckRuns[0].ended, stuckRuns[0].started + 60);

  std::vector<AgtRunEntry> deafRuns = History(L"deaf");
  ASSERT_EQ(deafRuns.size(), 1u);
  EXPECT_EQ(deafRuns[0].status, kAgtTaskStoppedByScheduler);
  EXPECT_EQ(deafRuns[0].result, 128 + 9);
  EXPECT_EQ(deafRuns[0].ended, deafRuns[0].started + 60 + 30);  // after the grace

  AgtTaskRecord stored;
  ASSERT_TRUE(SUCCEEDED(store_->Load(L"stuck", &stored)));
  // The stop is kept on the task itself as well as in its history.
  EXPECT_EQ(stored.status, kAgtTaskStoppedByScheduler);
  EXPECT_EQ(stored.runCount, 1);
}

// A handler still running at the task's next occurrences (10:00, 10:05 and
// 10:10; each run takes 12 minutes), under each overlap policy.
TEST_F(EngineTest, AnOccurrenceWhileARunGoesDoesWhatItsHandlerSays) {
  struct Case {
    const char* name;
    AgtOverlapPolicy overlap;
    bool ignoresTerm;
    std::vector<SysSeconds> starts;
    std::vector<ExpectedEntry> history;  // oldest first
  };
  const SysSeconds ten = At(2027, 3, 1, 10);
  // With runs of 12 minutes: skip folds 10:05 and 10:10 into one skipped entry; queue keeps 10:05
  // and skips 10:10, and the queued run starts at 10:12; restart stops the run at each occurrence;
  // a restart of a run deaf to SIGTERM waits the 30-second grace; parallel starts all three.
  const Case cases[] = {
      {"skip",
       AgtOverlapPolicy::kSkip,
       false,
       {ten},
       {{kAgtTaskIsSuccessful, "schedule", "", ""},
        {kAgtRunSkipped, "schedule", "skipped 2 times: run ", ""}}},
      {"queue",
       AgtOverlapPolicy::kQueue,
       false,
       {ten, ten + minutes(12)},
       {{kAgtTaskIsSuccessful, "schedule", "", ""},
        {kAgtRunSkipped, "schedule", "a run was queued already", ""},
        {kAgtTaskIsSuccessful, "schedule", "", "queued at 2027-03-01T10:05:00+00:00: run "}}},
      {"restart",
       AgtOverlapPolicy::kRestart,
       false,
       {ten, ten + minutes(5), ten + minutes(10)},
       {{kAgtTaskStoppedByScheduler, "schedule",
         "stopped for a new run (the occurrence at 2027-03-01T10:05:00+00:00)", ""},
        {kAgtTaskStoppedByScheduler, "schedule", "stopped for a new run", "restarted: run "},
        {kAgtTaskIsSuccessful, "schedule", "", "was stopped for it"}}},
      // The same path as a stop: SIGKILL after the grace, then the new run.
      {"restart, deaf to SIGTERM",
       AgtOverlapPolicy::kRestart,
       true,
       {ten, ten + minutes(5) + seconds(30), ten + minutes(10) + seconds(30)},
       {{kAgtTaskStoppedByScheduler, "schedule", "stopped for a new run", ""},
        {kAgtTaskStoppedByScheduler, "schedule", "stopped for a new run", "restarted"},
        {kAgtTaskIsSuccessful, "schedule", "", "restarted"}}},
      {"parallel",
       AgtOverlapPolicy::kParallel,
       false,
       {ten, ten + minutes(5), ten + minutes(10)},
       {{kAgtTaskIsSuccessful, "schedule", "", ""},
        {kAgtTaskIsSuccessful, "schedule", "", "started beside run "},
        {kAgtTaskIsSuccessful, "schedule", "", "started beside run "}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no engine, no recorded starts and the clock back at midnight.
    engine_.reset();
    world_.starts.clear();
    world_.clock.AdvanceTime(At(2027, 3, 1) - world_.Now());
    const std::wstring name = platform::Utf8ToWide(c.name);
    Add(Series(name, 5, 10));
    world_.durations[name] = minutes(12);
    world_.ignoresTerm[name] = c.ignoresTerm;
    // Set before StartEngine, which copies the handler configuration.
    scanHandler_.overlap = c.overlap;
    StartEngine();
    RunUntil(At(2027, 3, 1, 11));

    EXPECT_EQ(StartsOf(name), c.starts);
    const std::vector<AgtRunEntry> history = History(name);
    ExpectHistory(history, c.history);
    // Each run is one of its own, and the notes name the run they are about.
    std::vector<std::string> ids;
    for (const AgtRunEntry& entry : history) ids.push_back(entry.runId);
    std::sort(ids.begin(), ids.end());
    // No run id appears twice.
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    for (const AgtRunEntry& entry : history) {
      // Each entry with a reason, and each skipped entry, must name another run by its id.
      if (entry.reason.empty() && entry.status != kAgtRunSkipped) continue;
      const std::string text = entry.note + entry.reason;
      EXPECT_TRUE(std::any_of(ids.begin(), ids.end(), [&](const std::string& id) {
        return id != entry.runId && text.find(id) != std::string::npos;
      })) << text;
    }
    if (!c.history.empty()) {
      // A skipped occurrence is no run: once a day and the task's values
      // are the runs'.
      AgtTaskRecord stored;
      ASSERT_TRUE(SUCCEEDED(store_->Load(name, &stored)));
      // Skipped occurrences do not count: the run count equals the number of handler starts.
      EXPECT_EQ(stored.runCount, static_cast<LONG>(c.starts.size()));
    }
    // The engine is dropped before its task is deleted.
    engine_.reset();
    ASSERT_TRUE(SUCCEEDED(store_->Delete(name)));
  }
}

TEST_F(EngineTest, RunNowFollowsTheOverlapPolicy) {
  // For each policy: the results of a second and a third RunNow while the first runs, and whether
  // the second reports that it waits.
  const struct {
    AgtOverlapPolicy overlap;
    HRESULT second;
    bool waits;
    HRESULT third;
  } cases[] = {
      {AgtOverlapPolicy::kSkip, kAgtTaskIsRunning, false, kAgtTaskIsRunning},
      {AgtOverlapPolicy::kQueue, S_OK, true, kAgtTaskIsRunning},
      {AgtOverlapPolicy::kRestart, S_OK, true, kAgtTaskIsRunning},
      {AgtOverlapPolicy::kParallel, S_OK, false, S_OK},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(OverlapPolicyName(c.overlap));
    engine_.reset();
    const std::wstring name = L"by hand " + std::to_wstring(round++);
    Add(Daily(name, 23, 0));
    world_.durations[name] = minutes(5);
    scanHandler_.overlap = c.overlap;
    StartEngine();
    // A first step before RunNow, at midnight, long before the 23:00 occurrence.
    engine_->Step(world_.Now());
    std::string first, second, third;
    ASSERT_EQ(engine_->RunNow(name, &first), S_OK);
    bool waits = false;
    EXPECT_EQ(engine_->RunNow(name, &second, &waits), c.second);
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(engine_->RunNow(name, &third), c.third);
    // Thirty minutes is enough for every accepted 5-minute run to end.
    RunUntil(world_.Now() + minutes(30));
    std::size_t runs = 0;
    for (const AgtRunEntry& entry : History(name)) {
      EXPECT_EQ(entry.trigger, "manual");
      EXPECT_NE(entry.status, kAgtRunSkipped);  // a refusal is not recorded
      ++runs;
    }
    EXPECT_EQ(runs, StartsOf(name).size());
    // The first run plus each later call that returned S_OK.
    EXPECT_EQ(runs, 1u + (c.second == S_OK) + (c.third == S_OK));
    engine_.reset();
    ASSERT_TRUE(SUCCEEDED(store_->Delete(name)));
  }
}

// A failing handler with {"count": 3, "interval_minutes": 10}: each try is
// a run of its own, 10 minutes after the end of the one before.
TEST_F(EngineTest, AFailedRunIsRetriedButNeverPastTheNextOccurrence) {
  struct Case {
    const char* name;
    AgtTaskRecord task;
    std::vector<int> exitCodes;
    bool cannotStart;
    SysSeconds until;
    std::vector<SysSeconds> starts;  // of the handler
    std::vector<ExpectedEntry> history;
  };
  const SysSeconds ten = At(2027, 3, 1, 10);
  AgtTaskRecord stuck = Daily(L"stuck", 10, 0);
  // A stop period of one minute, with a two-hour run set below, so the scheduler stops it.
  stuck.scanPeriod = 1;
  // Each try takes 30 seconds and the next starts 10 minutes after its end, so 10:00, 10:10:30
  // (630 s), 10:21 (1260 s) and 10:31:30 (1890 s).
  const Case cases[] = {
      {"fails every time",
       Daily(L"fails every time", 10, 0),
       {1, 2, 3, 4},
       false,
       At(2027, 3, 1, 12),
       {ten, ten + seconds(630), ten + seconds(1260), ten + seconds(1890)},
       {{kAgtTaskHasFailed, "schedule", "retry 1 of 3 at 2027-03-01T10:10:30+00:00", ""},
        {kAgtTaskHasFailed, "retry", "retry 2 of 3 at", "retry 1 of 3 after run "},
        {kAgtTaskHasFailed, "retry", "retry 3 of 3 at", "retry 2 of 3"},
        {kAgtTaskHasFailed, "retry", "no retry left", "retry 3 of 3"}}},
      {"stops at the first success",
       Daily(L"stops at the first success", 10, 0),
       {1, 1, 0},
       false,
       At(2027, 3, 1, 12),
       {ten, ten + seconds(630), ten + seconds(1260)},
       {{kAgtTaskHasFailed, "schedule", "retry 1 of 3", ""},
        {kAgtTaskHasFailed, "retry", "retry 2 of 3", "retry 1 of 3"},
        {kAgtTaskIsSuccessful, "retry", "", "retry 2 of 3"}}},
      // 10:00, 10:30, 11:00: the third try would start at 10:31:30.
      {"never past the next occurrence",
       Series(L"never past the next occurrence", 30, 60),
       {1, 1, 1, 1, 1, 1},
       false,
       At(2027, 3, 1, 10, 59),
       {ten, ten + seconds(630), ten + seconds(1260), ten + minutes(30),
        ten + minutes(30) + seconds(630), ten + minutes(30) + seconds(1260)},
       {{kAgtTaskHasFailed, "schedule", "retry 1 of 3", ""},
        {kAgtTaskHasFailed, "retry", "retry 2 of 3", "retry 1 of 3"},
        {kAgtTaskHasFailed, "retry", "no retry: the next occurrence at 2027-03-01T10:30:00+00:00",
         "retry 2 of 3"},
        {kAgtTaskHasFailed, "schedule", "retry 1 of 3", ""},
        {kAgtTaskHasFailed, "retry", "retry 2 of 3", "retry 1 of 3"},
        {kAgtTaskHasFailed, "retry", "no retry: the next occurrence", "retry 2 of 3"}}},
      {"cannot start",
       Daily(L"cannot start", 10, 0),
       {},
       true,
       At(2027, 3, 1, 12),
       {},
       {{kAgtTaskHasFailed, "schedule", "cannot start: no such program; retry 1 of 3", ""},
        {kAgtTaskHasFailed, "retry", "retry 2 of 3", "retry 1 of 3"},
        {kAgtTaskHasFailed, "retry", "retry 3 of 3", "retry 2 of 3"},
        {kAgtTaskHasFailed, "retry", "no retry left", "retry 3 of 3"}}},
      // Stopped by the scheduler is no failure.
      {"stopped after its period",
       stuck,
       {},
       false,
       At(2027, 3, 1, 12),
       {ten},
       {{kAgtTaskStoppedByScheduler, "schedule", "stop-after", ""}}},
  };
  // Copied into the handler at each StartEngine below.
  scanHandler_.retry = {.count = 3, .intervalMinutes = 10};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine_.reset();
    world_.starts.clear();
    world_.clock.AdvanceTime(At(2027, 3, 1) - world_.Now());
    AgtTaskRecord task = c.task;
    task.name = platform::Utf8ToWide(c.name);
    Add(task);
    world_.exitCodes[task.name] = c.exitCodes;
    world_.cannotStart[task.name] = c.cannotStart;
    // Only a task with a stop period gets two-hour runs, so that the stop applies before the run
    // ends.
    if (task.scanPeriod > 0) world_.durations[task.name] = hours(2);
    StartEngine();
    RunUntil(c.until);
    EXPECT_EQ(StartsOf(task.name), c.starts);
    const std::vector<AgtRunEntry> history = History(task.name);
    ExpectHistory(history, c.history);
    // In the newest-first list i + 1 is the run just older: a retry shares its occurrence, and its
    // reason holds that run's id.
    for (std::size_t i = 0; i + 1 < history.size(); ++i) {
      if (history[i].trigger != "retry") continue;
      // Counts for its occurrence's day, and names the run it tries again.
      EXPECT_EQ(history[i].occurrence, history[i + 1].occurrence);
      EXPECT_NE(history[i].reason.find(history[i + 1].runId), std::string::npos);
    }
    engine_.reset();
    ASSERT_TRUE(SUCCEEDED(store_->Delete(task.name)));
  }
}

// A run by hand is not retried: whoever started it sees the failure. Retries
// that wait when the service stops are recorded as not run.
TEST_F(EngineTest, RetriesFollowScheduledRunsOnlyAndEndWithTheService) {
  scanHandler_.retry = {.count = 2, .intervalMinutes = 10};
  Add(Daily(L"flaky", 10, 0));
  world_.exitCodes[L"flaky"] = {1, 1};
  StartEngine();
  // The run by hand at midnight fails at 00:00:30 and is not retried.
  engine_->Step(world_.Now());
  std::string runId;
  ASSERT_EQ(engine_->RunNow(L"flaky", &runId), S_OK);
  // The 10:00 run fails at 10:00:30; its retry waits until 10:10:30.
  RunUntil(At(2027, 3, 1, 10, 5));  // the manual run failed; the 10:00 run too
  // Stopping records the waiting retry as not run.
  engine_->Stop();
  ExpectHistory(History(L"flaky"),
                {{kAgtTaskHasFailed, "manual", "", ""},
                 {kAgtTaskHasFailed, "schedule", "retry 1 of 2 at", ""},
                 {kAgtRunSkipped, "retry", "retry 1 of 2 not run: the service stopped first",
                  "retry 1 of 2"}});
  // The oldest entry, the run by hand, carries no retry note.
  EXPECT_EQ(History(L"flaky").back().note, "");
}

// Missed runs are made up 5 minutes after a start; the other task leaves them out.
TEST_F(EngineTest, MissedRunsAreCaughtUpOnceWhenTheTaskAsksForIt) {
  AgtTaskRecord eager = Daily(L"eager", 10, 0);
  eager.runIfMissed = 1;
  eager.missedTaskDelay = 5;
  Add(eager);
  Add(Daily(L"patient", 10, 0));

  StartEngine();
  RunUntil(At(2027, 3, 3, 12));
  EXPECT_EQ(StartsOf(L"eager").size(), 3u);
  // Destroying the engine models the service going down; the clock then jumps to 08:00 on 7 March.
  engine_.reset();  // the service goes down for four days

  world_.clock.AdvanceTime(At(2027, 3, 7, 8) - world_.Now());
  StartEngine();
  RunUntil(At(2027, 3, 9));
  // The three missed days, 4 to 6 March, give one catch-up at 08:05, then the regular runs go on.
  EXPECT_EQ(StartsOf(L"eager"),
            (std::vector{At(2027, 3, 1, 10), At(2027, 3, 2, 10), At(2027, 3, 3, 10),
                         At(2027, 3, 7, 8, 5), At(2027, 3, 7, 10), At(2027, 3, 8, 10)}));
  EXPECT_EQ(StartsOf(L"patient"),
            (std::vector{At(2027, 3, 1, 10), At(2027, 3, 2, 10), At(2027, 3, 3, 10),
                         At(2027, 3, 7, 10), At(2027, 3, 8, 10)}));
  EXPECT_EQ(History(L"eager").front().trigger, "schedule");
  // Newest first: 8 March, 7 March at 10:00, then the catch-up.
  EXPECT_EQ(History(L"eager")[2].trigger, "catch-up");
}

TEST_F(EngineTest, NothingFiresWhileTheAgentIsStoppedAndItsStartCatchesUp) {
  AgtTaskRecord eager = Daily(L"eager", 10, 0);
  eager.runIfMissed = 1;
  eager.missedTaskDelay = 1;
  Add(eager);
  Add(Daily(L"patient", 10, 0));
  StartEngine();
  RunUntil(At(2027, 3, 1, 12));

  // Another connection stops the agent, as `tsched agent stop` does.
  std::unique_ptr<AgtTaskStore> other;
  ASSERT_TRUE(SUCCEEDED(AgtTaskStore::Open(dir_.path() / "agent.db", &other)));
  // The flag is set through another connection, so the engine can only learn of it from the shared
  // store.
  ASSERT_TRUE(SUCCEEDED(other->SetServiceRunning(false)));
  RunUntil(At(2027, 3, 4, 12));
  // Only the two runs of 1 March.
  EXPECT_EQ(world_.starts.size(), 2u);

  ASSERT_TRUE(SUCCEEDED(other->SetServiceRunning(true)));
  RunUntil(At(2027, 3, 4, 13));
  // On resuming at 12:00 on 4 March, the eager task catches up one minute later and the patient
  // one does not.
  EXPECT_EQ(StartsOf(L"eager"), (std::vector{At(2027, 3, 1, 10), At(2027, 3, 4, 12, 1)}));
  EXPECT_EQ(StartsOf(L"patient"), (std::vector{At(2027, 3, 1, 10)}));
}

TEST_F(EngineTest, TasksWithoutHandlersFailAndCommonTasksAreHandedOver) {
  AgtTaskRecord orphan = Daily(L"orphan", 1, 0);
  // No handler for this type: the run fails with kAgtNoHandlerResult and nothing is started.
  orphan.taskType = L"UNKNOWN";
  Add(orphan);
  AgtTaskRecord common = Daily(L"{5E1C}", 2, 0);
  // A task with an owning software is handed to the host, and its handler still runs.
  common.owningSoftware = L"host_co_2200";
  Add(common);
  StartEngine();
  RunUntil(At(2027, 3, 1, 3));

  std::vector<AgtRunEntry> runs = History(L"orphan");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].status, kAgtTaskHasFailed);
  EXPECT_EQ(runs[0].result, kAgtNoHandlerResult);
  EXPECT_NE(runs[0].note.find("UNKNOWN"), std::string::npos);
  EXPECT_TRUE(StartsOf(L"orphan").empty());

  EXPECT_EQ(host_.handedOver, std::vector<std::wstring>{L"{5E1C}"});
  EXPECT_EQ(StartsOf(L"{5E1C}").size(), 1u);  // and its handler ran too

  // Each run is announced as started, then finished.
  std::vector<std::pair<LONG, std::wstring>> seen;
  for (const AgtTaskEvent& event : host_.events) seen.emplace_back(event.event, event.name);
  EXPECT_EQ(seen, (std::vector<std::pair<LONG, std::wstring>>{{kAgtEventTaskStarted, L"orphan"},
                                                              {kAgtEventTaskFinished, L"orphan"},
                                                              {kAgtEventTaskStarted, L"{5E1C}"},
                                                              {kAgtEventTaskFinished, L"{5E1C}"}}));
}

TEST_F(EngineTest, ChangesByOtherConnectionsAreAnnounced) {
  StartEngine();
  // The first step over an empty store is the starting point, so only later changes are announced;
  // an insert and an update are both announced as changed.
  engine_->Step(world_.Now());  // an empty task file: the starting point
  std::unique_ptr<AgtTaskStore> other;
  ASSERT_TRUE(SUCCEEDED(AgtTaskStore::Open(dir_.path() / "agent.db", &other)));
  ASSERT_TRUE(SUCCEEDED(other->Insert(Daily(L"first", 10, 0))));
  engine_->Step(world_.Now());
  AgtTaskRecord moved = Daily(L"first", 11, 0);
  ASSERT_TRUE(SUCCEEDED(other->Update(moved)));
  engine_->Step(world_.Now());
  ASSERT_TRUE(SUCCEEDED(other->Delete(L"first")));
  engine_->Step(world_.Now());
  std::vector<LONG> seen;
  for (const AgtTaskEvent& event : host_.events) seen.push_back(event.event);
  EXPECT_EQ(seen,
            (std::vector<LONG>{kAgtEventTaskChanged, kAgtEventTaskChanged, kAgtEventTaskDeleted}));
}

TEST_F(EngineTest, RunNowStartsAtOnceButNeverTwice) {
  Add(Daily(L"daily", 10, 0));
  world_.durations[L"daily"] = minutes(5);
  StartEngine();
  engine_->Step(world_.Now());
  std::string runId;
  // The name is found regardless of case: "DAILY" names the task "daily".
  ASSERT_EQ(engine_->RunNow(L"DAILY", &runId), S_OK);
  EXPECT_FALSE(runId.empty());
  EXPECT_TRUE(engine_->IsRunning(L"daily"));
  // Under the default overlap policy a run still going refuses another.
  EXPECT_EQ(engine_->RunNow(L"daily", &runId), kAgtTaskIsRunning);
  EXPECT_EQ(engine_->RunNow(L"nope", &runId), kAgtTaskNotFound);
  // The run by hand ends at 00:05 and 10:00 is not reached, so there is one entry.
  RunUntil(At(2027, 3, 1, 1));
  ASSERT_EQ(History(L"daily").size(), 1u);
  EXPECT_EQ(History(L"daily")[0].trigger, "manual");
  EXPECT_EQ(History(L"daily")[0].status, kAgtTaskIsSuccessful);
}

TEST_F(EngineTest, OnIdleTasksRunOncePerIdlePeriod) {
  // An idle task does not use its time of day; it fires after ten idle minutes.
  AgtTaskRecord idle = Daily(L"when idle", 0, 0);
  idle.schedule.scheduleType = kAgtScheduleOnIdle;
  idle.schedule.idleMinutes = 10;
  Add(idle);
  StartEngine();
  RunUntil(At(2027, 3, 1, 9));
  EXPECT_TRUE(StartsOf(L"when idle").empty());  // in use all morning

  // Idle from 09:00 gives one run at 09:10, and none more while the machine stays idle until noon.
  world_.idleSince = At(2027, 3, 1, 9);
  RunUntil(At(2027, 3, 1, 12));
  world_.idleSince.reset();  // someone came back
  RunUntil(At(2027, 3, 1, 13));
  // A new idle period from 13:00 gives a run at 13:10.
  world_.idleSince = At(2027, 3, 1, 13);
  RunUntil(At(2027, 3, 1, 14));
  // The engine looks at the idle state each minute.
  EXPECT_EQ(StartsOf(L"when idle"), (std::vector{At(2027, 3, 1, 9, 10), At(2027, 3, 1, 13, 10)}));
}

// A service that starts finds the runs its killed predecessor left going:
// what still runs of them is stopped before anything fires and recorded so;
// a run of an engine that still lives (a one-shot run) is left alone.
TEST_F(EngineTest, AStartStopsWhatTheLastServiceLeftRunning) {
  // Three tasks with history entries left open as if by an earlier service.
  Add(Daily(L"orphaned", 10, 0));
  Add(Daily(L"one-shot", 10, 0));
  Add(Daily(L"ended", 10, 0));
  struct Left {
    std::wstring task;
    pid_t owner;
    std::unique_ptr<AgtHandlerProcess> process;
  };
  std::vector<Left> left;
  // The expectations show an owner pid of 0 taken as an owner that no longer runs.
  left.push_back({L"orphaned", 0, nullptr});
  // The parent of this test process is alive, so this entry's owner counts as a live engine.
  left.push_back({L"one-shot", ::getppid(), nullptr});  // a live engine
  left.push_back({L"ended", 0, nullptr});               // nothing of it runs
  for (Left& run : left) {
    AgtRunEntry entry;
    entry.runId = "left-" + platform::WideToUtf8(run.task);
    entry.trigger = "schedule";
    // Seconds since the epoch, the unit the history uses.
    entry.started = std::chrono::floor<seconds>(world_.Now()).time_since_epoch().count();
    entry.ownerPid = run.owner;
    entry.ownerStart = ProcessStartTicks(run.owner);
    ASSERT_TRUE(SUCCEEDED(store_->history().Begin(run.task, entry)));
    if (run.task == L"ended") continue;
    AgtHandlerRequest request;
    // A real shell that ignores SIGTERM and waits for a 300-second sleep, so only a kill ends it
    // quickly.
    request.argv = {"/bin/sh", "-c", "trap '' TERM; sleep 300 & wait"};
    request.logFile = dir_.path() / "left.log";
    request.environment = {{"TSCHED_RUN_ID", entry.runId}};
    std::string error;
    run.process = StartHandlerProcess(request, &error);
    ASSERT_NE(run.process, nullptr) << error;
    // The pid and start ticks are stored so the engine can find the process of the open run.
    ASSERT_TRUE(SUCCEEDED(store_->history().SetProcess(run.task, entry.runId, run.process->Pid(),
                                                       run.process->StartTicks())));
  }
  StartEngine();
  std::string error;
  // Start runs the sweep of what was left running; the engine is stopped right after.
  ASSERT_TRUE(engine_->Start(&error)) << error;
  engine_->Stop();

  auto newest = [&](const std::wstring& task) { return History(task).at(0); };
  // The orphaned run's process is killed: the wait of up to 20 seconds returns 128 + SIGKILL.
  EXPECT_EQ(left[0].process->Wait(std::chrono::seconds(20)), 128 + SIGKILL);
  EXPECT_EQ(newest(L"orphaned").status, kAgtTaskStoppedByScheduler);
  EXPECT_NE(newest(L"orphaned").note.find("still ran when the service started"), std::string::npos);
  // The one-shot run's process still runs and its entry stays open.
  EXPECT_EQ(left[1].process->Poll(), std::nullopt);
  EXPECT_EQ(newest(L"one-shot").ended, std::nullopt);
  // Nothing of this run ran, so it is recorded as failed with this note.
  EXPECT_EQ(newest(L"ended").status, kAgtTaskHasFailed);
  EXPECT_EQ(newest(L"ended").note, "the service ended while it ran");
  // The one-shot process is killed here, and StopRunProcesses is given its run id.
  left[1].process->Kill();
  AgtRunIdentity oneShot;
  oneShot.runId = "left-one-shot";
  StopRunProcesses(oneShot, std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace agent
