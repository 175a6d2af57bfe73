#include "agent/agt_engine.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "agent/agt_engine_log.h"
#include "agent/agt_idle_source.h"
#include "agent/agt_next_run.h"
#include "agent/agt_run_supervisor.h"
#include "agent/agt_task_store.h"
#include "hostcontracts/logging.h"
#include "platform/bstr.h"
#include "platform/clock.h"
#include "platform/com_object.h"

namespace agent {
namespace {

using std::chrono::seconds;

// How long after a change of the task file the engine reads it once more.
constexpr std::chrono::milliseconds kRecheckDelay(100);

SysSeconds ToSeconds(platform::TimePoint moment) { return std::chrono::floor<seconds>(moment); }

std::int64_t Epoch(SysSeconds moment) { return moment.time_since_epoch().count(); }
SysSeconds FromEpoch(std::int64_t value) { return SysSeconds(seconds(value)); }

// The record without the values the engine itself changes, to tell a
// change of the task from a run of it.
AgtTaskRecord WithoutRunValues(AgtTaskRecord task) {
  task.status = 0;
  task.lastRunResult = 0;
  task.runCount = 0;
  return task;
}

}  // namespace

std::vector<AgtFiring> UpcomingFirings(const AgtTaskRecord& task, const AgtTaskTiming& timing,
                                       SysSeconds now, const AgtTimeZone& zone, std::size_t count) {
  AgtRunFacts facts;
  if (timing.lastRun) facts.lastRunStart = FromEpoch(*timing.lastRun);
  // The engine's watch: occurrences after the last one that fired, never
  // after now (a clock set back).
  SysSeconds after = FromEpoch(
      std::min(std::max(timing.watchFrom, timing.firedThrough.value_or(INT64_MIN)), Epoch(now)));
  std::vector<AgtFiring> out;
  while (out.size() < count) {
    const std::optional<AgtFiring> next = NextFiring(task, after, zone, facts);
    if (!next) break;
    if (next->fireAt >= now) out.push_back(*next);
    facts.lastRunStart = std::max(facts.lastRunStart.value_or(next->occurrence), next->occurrence);
    after = next->occurrence;
  }
  return out;
}

class AgtEngine::Impl final : private AgtRunSupervisor::Owner {
 public:
  Impl(AgtEngineOptions options, std::unique_ptr<AgtTaskStore> store)
      : options_(std::move(options)), store_(std::move(store)), runs_(options_, *store_, *this) {
    if (!options_.zone) options_.zone = AgtTimeZone::System();
    if (!options_.startProcess) options_.startProcess = StartHandlerProcess;
    if (!options_.idleSince) options_.idleSince = SeatIdleSince;
  }

  ~Impl() { Stop(); }

  bool Start(std::string* error);
  void Stop();
  HRESULT RunNow(const std::wstring& name, std::string* runId, bool* waits);
  bool IsRunning(const std::wstring& name) {
    std::lock_guard lock(mutex_);
    return runs_.IsRunning(AgtTaskStore::FoldName(name));
  }
  void Subscribe(IFrameworkCallback* callback) {
    std::lock_guard lock(mutex_);
    subscribers_.push_back(platform::ComPtr<IFrameworkCallback>::Share(callback));
  }
  void SetHandlers(AgtHandlerTable handlers) {
    std::lock_guard lock(mutex_);
    options_.handlers = std::move(handlers);
  }
  void NotifyAgentStarted() {
    {
      std::lock_guard lock(mutex_);
      agentStartPending_ = true;
      dirty_ = true;
    }
    Wake();
  }
  std::optional<SysSeconds> Step(SysSeconds now) {
    std::lock_guard lock(mutex_);
    return StepLocked(now);
  }

 private:
  struct Plan {
    SysSeconds occurrence;
    SysSeconds fireAt;
    bool catchUp = false;
  };

  std::optional<SysSeconds> StepLocked(SysSeconds now);
  void Reload(SysSeconds now);
  void PlanTask(const AgtTaskRecord& task, SysSeconds now);
  AgtRunFacts FactsFor(const AgtTaskRecord& task, const std::string& fold);
  // The machine's idle state, asked once per pass and only when needed.
  std::optional<SysSeconds> IdleSince() {
    if (!idleRead_) {
      idleSince_ = options_.idleSince ? options_.idleSince() : std::nullopt;
      idleRead_ = true;
    }
    return idleSince_;
  }
  AgtRunSupervisor::FireOutcome Fire(const AgtTaskRecord& task, SysSeconds now,
                                     std::optional<SysSeconds> occurrence, const char* trigger,
                                     std::string* runId);
  // AgtRunSupervisor::Owner, called under mutex_.
  void OnTaskEvent(const AgtTaskEvent& event) override { Emit(event); }
  const AgtTaskRecord* FindTask(const std::string& fold) override;
  std::optional<SysSeconds> NextOccurrence(const std::string& fold, SysSeconds now) override;
  void OnRunBegun(const std::string& fold, SysSeconds countsFor) override;
  void Emit(const AgtTaskEvent& event);
  void Wake() {
    if (wakeFd_ >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
    }
  }
  void Loop();

  AgtEngineOptions options_;
  const std::unique_ptr<AgtTaskStore> store_;

  std::mutex mutex_;  // guards everything below but the thread's descriptors
  bool dirty_ = true;
  bool agentRunning_ = false;
  bool agentStartPending_ = true;  // the engine's start is the agent's first
  std::optional<SysSeconds> agentStart_;
  std::optional<SysSeconds> lastNow_;
  bool idleRead_ = false;
  std::optional<SysSeconds> idleSince_;
  std::int64_t dataVersion_ = -1;
  bool loaded_ = false;  // the task file was read once
  std::vector<AgtTaskRecord> tasks_;
  std::map<std::string, std::size_t> taskIndex_;  // fold -> tasks_
  std::map<std::string, AgtTaskTiming> timings_;
  std::map<std::string, Plan> plans_;
  AgtRunSupervisor runs_;
  std::vector<platform::ComPtr<IFrameworkCallback>> subscribers_;

  std::thread thread_;
  std::atomic<bool> stopping_{false};
  int wakeFd_ = -1;
};

void AgtEngine::Impl::Emit(const AgtTaskEvent& event) {
  if (options_.host != nullptr) options_.host->OnTaskEvent(event);
  for (const auto& subscriber : subscribers_) {
    platform::Bstr name(event.name);
    subscriber->OnTaskEvent(event.event, name.get());
  }
}

AgtRunFacts AgtEngine::Impl::FactsFor(const AgtTaskRecord& task, const std::string& fold) {
  AgtRunFacts facts;
  facts.agentStart = agentStart_;
  if (auto found = timings_.find(fold); found != timings_.end() && found->second.lastRun) {
    facts.lastRunStart = FromEpoch(*found->second.lastRun);
  }
  if (task.schedule.scheduleType == kAgtScheduleOnIdle) facts.idleSince = IdleSince();
  return facts;
}

void AgtEngine::Impl::Reload(SysSeconds now) {
  std::vector<AgtTaskRecord> tasks;
  std::map<std::string, AgtTaskTiming> timings;
  bool running = true;
  if (FAILED(store_->List(&tasks)) || FAILED(store_->ListTimings(&timings)) ||
      FAILED(store_->GetServiceRunning(&running))) {
    AgtLog(3, "Cannot read the task file: %s", AgtTaskStore::LastErrorDetail());
    return;  // keep what was known; the next change or wake tries again
  }
  dirty_ = false;
  if (running && !agentRunning_) agentStartPending_ = true;
  agentRunning_ = running;

  // Tell subscribers what changed beside the engine's own runs.
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    index[AgtTaskStore::FoldName(tasks[i].name)] = i;
  }
  // The first reading is the starting point, not a change.
  if (loaded_) {
    for (const auto& [fold, i] : index) {
      auto old = taskIndex_.find(fold);
      if (old == taskIndex_.end() ||
          !(WithoutRunValues(tasks_[old->second]) == WithoutRunValues(tasks[i]))) {
        Emit({kAgtEventTaskChanged, tasks[i].name, now, {}, tasks[i].status, 0});
      }
    }
    for (const auto& [fold, i] : taskIndex_) {
      if (index.count(fold) == 0) Emit({kAgtEventTaskDeleted, tasks_[i].name, now, {}, 0, 0});
    }
  }
  loaded_ = true;
  tasks_ = std::move(tasks);
  taskIndex_ = std::move(index);
  timings_ = std::move(timings);

  if (agentStartPending_ && agentRunning_) {
    agentStart_ = now;
    AgtLog(5, "Agent started; looking for missed runs");
  }
  // While the agent is stopped nothing is planned, so what passes meanwhile
  // counts as missed when it starts again.
  plans_.clear();
  if (!agentRunning_) return;
  for (const AgtTaskRecord& task : tasks_) PlanTask(task, now);
  agentStartPending_ = false;
}

// The task's next firing. An occurrence whose firing time passed more than
// lateGrace ago was missed: with RunIfMissed it becomes one catch-up run
// MissedTaskDelay minutes from now (once, however many were missed), and
// the watch moves past it either way.
void AgtEngine::Impl::PlanTask(const AgtTaskRecord& task, SysSeconds now) {
  const std::string fold = AgtTaskStore::FoldName(task.name);
  AgtTaskTiming timing;
  if (auto found = timings_.find(fold); found != timings_.end()) timing = found->second;
  std::int64_t base = std::max(timing.watchFrom, timing.firedThrough.value_or(INT64_MIN));
  // A clock set back leaves marks in the future; the watch starts again now.
  base = std::min(base, Epoch(now));
  const AgtRunFacts facts = FactsFor(task, fold);
  std::optional<AgtFiring> firing = NextFiring(task, FromEpoch(base), *options_.zone, facts);
  if (!firing) return;
  const SysSeconds lateLine = now - options_.lateGrace;
  if (firing->fireAt < lateLine) {
    const bool catchUp = task.runIfMissed != 0;
    AgtLog(catchUp ? 4 : 5, "Task %s missed its run at %s; %s", task.name,
           FormatIso8601(firing->fireAt, *options_.zone),
           catchUp ? "it runs once to catch up" : "it does not run missed occurrences");
    store_->MarkFired(task.name, Epoch(lateLine));
    timings_[fold].firedThrough = Epoch(lateLine);
    if (catchUp) {
      const SysSeconds at = now + std::chrono::minutes(std::max<LONG>(task.missedTaskDelay, 0));
      plans_[fold] = Plan{lateLine, at, true};
      return;
    }
    firing = NextFiring(task, lateLine, *options_.zone, facts);
    if (!firing) return;
  }
  plans_[fold] = Plan{firing->occurrence, firing->fireAt, false};
}

AgtRunSupervisor::FireOutcome AgtEngine::Impl::Fire(const AgtTaskRecord& task, SysSeconds now,
                                                    std::optional<SysSeconds> occurrence,
                                                    const char* trigger, std::string* runId) {
  if (occurrence) timings_[AgtTaskStore::FoldName(task.name)].firedThrough = Epoch(*occurrence);
  return runs_.Fire(task, now, occurrence, trigger, runId);
}

void AgtEngine::Impl::OnRunBegun(const std::string& fold, SysSeconds countsFor) {
  // The latest moment counts: a delayed scheduled run after a run by hand
  // does not make that day free again.
  std::optional<std::int64_t>& lastRun = timings_[fold].lastRun;
  lastRun = std::max(lastRun.value_or(INT64_MIN), Epoch(countsFor));
}

const AgtTaskRecord* AgtEngine::Impl::FindTask(const std::string& fold) {
  auto found = taskIndex_.find(fold);
  return found != taskIndex_.end() ? &tasks_[found->second] : nullptr;
}

std::optional<SysSeconds> AgtEngine::Impl::NextOccurrence(const std::string& fold, SysSeconds now) {
  const AgtTaskRecord* task = FindTask(fold);
  if (task == nullptr) return std::nullopt;
  AgtTaskTiming timing;
  if (auto found = timings_.find(fold); found != timings_.end()) timing = found->second;
  const std::int64_t base =
      std::min(std::max(timing.watchFrom, timing.firedThrough.value_or(INT64_MIN)), Epoch(now));
  const std::optional<AgtFiring> firing =
      NextFiring(*task, FromEpoch(base), *options_.zone, FactsFor(*task, fold));
  if (!firing) return std::nullopt;
  return firing->occurrence;
}

std::optional<SysSeconds> AgtEngine::Impl::StepLocked(SysSeconds now) {
  // The clock went back: marks in the future must not hold tasks back.
  if (lastNow_ && now + options_.lateGrace < *lastNow_) dirty_ = true;
  lastNow_ = now;
  idleRead_ = false;
  // Another connection changed the task file (a client, tsched agent ...).
  if (std::int64_t version = 0; SUCCEEDED(store_->DataVersion(&version))) {
    if (version != dataVersion_) dirty_ = true;
    dataVersion_ = version;
  }
  if (dirty_) Reload(now);
  runs_.ReapAndStop(now);

  if (agentRunning_) {
    std::vector<std::string> due;
    for (const auto& [fold, plan] : plans_) {
      if (plan.fireAt <= now) due.push_back(fold);
    }
    for (const std::string& fold : due) {
      const Plan plan = plans_[fold];
      plans_.erase(fold);
      auto found = taskIndex_.find(fold);
      if (found == taskIndex_.end()) continue;
      const AgtTaskRecord& task = tasks_[found->second];
      Fire(task, now, plan.occurrence, plan.catchUp ? "catch-up" : "schedule", nullptr);
      PlanTask(task, now);
    }
  }

  std::optional<SysSeconds> next;
  auto consider = [&](SysSeconds at) { next = next ? std::min(*next, at) : at; };
  if (agentRunning_) {
    for (const auto& [fold, plan] : plans_) consider(plan.fireAt);
  }
  if (const std::optional<SysSeconds> runsNext = runs_.NextMoment(now)) consider(*runsNext);
  // Idle depends on the machine, not the file: look again each minute
  // while a task waits for it.
  if (options_.idleSince && agentRunning_) {
    for (const AgtTaskRecord& task : tasks_) {
      if (task.enabled != 0 && task.schedule.scheduleType == kAgtScheduleOnIdle) {
        consider(now + std::chrono::minutes(1));
        dirty_ = true;
        break;
      }
    }
  }
  return next;
}

HRESULT AgtEngine::Impl::RunNow(const std::wstring& name, std::string* runId, bool* waits) {
  {
    std::lock_guard lock(mutex_);
    const SysSeconds now = ToSeconds(platform::CurrentClock().Now());
    AgtTaskRecord task;
    if (const HRESULT loaded = store_->Load(name, &task); FAILED(loaded)) return loaded;
    const AgtRunSupervisor::FireOutcome outcome = Fire(task, now, std::nullopt, "manual", runId);
    if (outcome == AgtRunSupervisor::FireOutcome::kSkipped) return kAgtTaskIsRunning;
    if (outcome == AgtRunSupervisor::FireOutcome::kNotRecorded) return kAgtStoreFailure;
    if (waits != nullptr) *waits = outcome == AgtRunSupervisor::FireOutcome::kWaits;
    // A run by hand counts for "once a day": the next run may move.
    const std::string fold = AgtTaskStore::FoldName(task.name);
    if (auto found = taskIndex_.find(fold); found != taskIndex_.end()) {
      plans_.erase(fold);
      PlanTask(tasks_[found->second], now);
    }
  }
  Wake();
  return S_OK;
}

bool AgtEngine::Impl::Start(std::string* error) {
  if (thread_.joinable()) return true;
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    *error = std::string("cannot make the engine's wake-up event: ") + std::strerror(errno);
    return false;
  }
  // Before anything fires, so a task never runs beside a copy left by a
  // service that was killed.
  runs_.EndRunsOfAnEndedService(ToSeconds(platform::CurrentClock().Now()));
  stopping_ = false;
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void AgtEngine::Impl::Stop() {
  if (thread_.joinable()) {
    stopping_ = true;
    Wake();
    thread_.join();
  }
  std::lock_guard lock(mutex_);
  runs_.StopAll(ToSeconds(platform::CurrentClock().Now()));
  for (const auto& subscriber : subscribers_) subscriber->OnShutdown();
  subscribers_.clear();
  if (wakeFd_ >= 0) {
    ::close(wakeFd_);
    wakeFd_ = -1;
  }
}

// The engine's thread: a pass, then sleep until the pass's next moment, a
// change of the task file, a step of the wall clock, the end of a run or a
// call of the engine's own.
void AgtEngine::Impl::Loop() {
  const int timerFd = ::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
  const int watchFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  const std::filesystem::path folder = store_->path().parent_path().empty()
                                           ? std::filesystem::path(".")
                                           : store_->path().parent_path();
  if (watchFd >= 0) {
    ::inotify_add_watch(watchFd, folder.c_str(),
                        IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE);
  } else {
    AgtLog(3, "Cannot watch the task file's folder (%s); changes are seen at the next run",
           std::strerror(errno));
  }
  if (timerFd < 0) AgtLog(3, "Cannot make the engine's timer: %s", std::strerror(errno));

  // A change seen by the watch may not be readable yet: a writer's pages
  // reach the file before its commit shows. So a pass follows each change
  // a little later too.
  using Steady = std::chrono::steady_clock;
  Steady::time_point recheckAt = Steady::time_point::max();  // max: none
  while (!stopping_) {
    const std::optional<SysSeconds> next = Step(ToSeconds(platform::CurrentClock().Now()));

    std::vector<pollfd> fds;
    fds.push_back({wakeFd_, POLLIN, 0});
    int timeoutMs = -1;
    if (timerFd >= 0) {
      // Armed absolutely on the wall clock and cancelled when it is set, so
      // both a resume from sleep and a clock step wake the engine.
      // The engine's "now" comes from the current clock, which a test may
      // shift; the timer runs on the real one.
      itimerspec spec{};
      if (next) {
        const auto wait = *next - platform::CurrentClock().Now();
        const auto due = std::chrono::system_clock::now() + wait;
        const auto since =
            std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch());
        spec.it_value.tv_sec =
            static_cast<time_t>(std::max<std::int64_t>(since.count() / 1000000000, 0));
        spec.it_value.tv_nsec = static_cast<long>(since.count() % 1000000000);
        if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
      } else {
        spec.it_value.tv_sec = INT32_MAX;
      }
      if (::timerfd_settime(timerFd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) !=
          0) {
        timeoutMs = 1000;
      }
      fds.push_back({timerFd, POLLIN, 0});
    } else {
      timeoutMs = 1000;
    }
    if (watchFd >= 0) fds.push_back({watchFd, POLLIN, 0});
    std::vector<int> endedFds;
    {
      std::lock_guard lock(mutex_);
      runs_.AddWaits(&fds, &timeoutMs);
    }
    if (recheckAt != Steady::time_point::max()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(recheckAt - Steady::now()).count();
      const int recheckMs = static_cast<int>(std::clamp<std::int64_t>(left, 0, 1000));
      timeoutMs = timeoutMs < 0 ? recheckMs : std::min(timeoutMs, recheckMs);
      if (recheckMs == 0) recheckAt = Steady::time_point::max();
    }
    if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) {
      AgtLog(3, "The engine cannot wait: %s", std::strerror(errno));
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t ignored = ::read(wakeFd_, &count, sizeof count);
    if (timerFd >= 0 && ::read(timerFd, &count, sizeof count) < 0 && errno == ECANCELED) {
      AgtLog(4, "The wall clock was set; every next run is worked out again");
      std::lock_guard lock(mutex_);
      dirty_ = true;
    }
    if (watchFd >= 0) {
      alignas(inotify_event) char buffer[4096];
      // Only a wake-up: the pass reads the file's data version to tell
      // another connection's change from the engine's own writes.
      bool changed = false;
      while (::read(watchFd, buffer, sizeof buffer) > 0) changed = true;
      if (changed) recheckAt = Steady::now() + kRecheckDelay;
    }
  }
  if (timerFd >= 0) ::close(timerFd);
  if (watchFd >= 0) ::close(watchFd);
}

std::unique_ptr<AgtEngine> AgtEngine::Create(AgtEngineOptions options, std::string* error) {
  std::unique_ptr<AgtTaskStore> store;
  if (FAILED(AgtTaskStore::Open(options.storePath, &store))) {
    *error = "cannot open the agent's task file: " + AgtTaskStore::LastErrorDetail();
    return nullptr;
  }
  return std::unique_ptr<AgtEngine>(
      new AgtEngine(std::make_unique<Impl>(std::move(options), std::move(store))));
}

AgtEngine::AgtEngine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AgtEngine::~AgtEngine() = default;
bool AgtEngine::Start(std::string* error) { return impl_->Start(error); }
void AgtEngine::Stop() { impl_->Stop(); }
HRESULT AgtEngine::RunNow(const std::wstring& name, std::string* runId, bool* waits) {
  return impl_->RunNow(name, runId, waits);
}
bool AgtEngine::IsRunning(const std::wstring& name) { return impl_->IsRunning(name); }
void AgtEngine::Subscribe(IFrameworkCallback* callback) { impl_->Subscribe(callback); }
void AgtEngine::SetHandlers(AgtHandlerTable handlers) { impl_->SetHandlers(std::move(handlers)); }
void AgtEngine::NotifyAgentStarted() { impl_->NotifyAgentStarted(); }
std::optional<SysSeconds> AgtEngine::Step(SysSeconds now) { return impl_->Step(now); }

}  // namespace agent
