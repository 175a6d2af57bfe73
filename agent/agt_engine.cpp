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
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/agt_idle_source.h"
#include "agent/agt_next_run.h"
#include "agent/agt_task_store.h"
#include "hostcontracts/logging.h"
#include "platform/bstr.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/com_object.h"
#include "platform/text_case.h"

namespace agent {
namespace {

using std::chrono::seconds;

constexpr const wchar_t* kComponent = L"Agent";

// How long after a change of the task file the engine reads it once more.
constexpr std::chrono::milliseconds kRecheckDelay(100);

template <class... Args>
void Log(int severity, const char* format, const Args&... args) {
  LogEvent(__FILE__, __LINE__, severity, kComponent, getLogManager(), 2, false)("AGENT", format,
                                                                                args...);
}

SysSeconds ToSeconds(platform::TimePoint moment) { return std::chrono::floor<seconds>(moment); }

std::int64_t Epoch(SysSeconds moment) { return moment.time_since_epoch().count(); }
SysSeconds FromEpoch(std::int64_t value) { return SysSeconds(seconds(value)); }

// A file name for the task's output log: the name's safe characters and a
// hash of the whole name, so no task name can reach outside the folder and
// two names cannot share a log.
std::string LogFileName(std::wstring_view name) {
  std::string safe;
  std::uint32_t hash = 2166136261u;
  for (wchar_t c : name) {
    const auto folded = static_cast<std::uint32_t>(platform::FoldCase(c));
    for (int shift = 0; shift < 32; shift += 8) {
      hash = (hash ^ ((folded >> shift) & 0xFF)) * 16777619u;
    }
    const bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                       (c >= L'0' && c <= L'9') || c == L'-' || c == L'_';
    if (safe.size() < 64) safe += plain ? static_cast<char>(c) : '_';
  }
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "-%08x.log", hash);
  return safe + suffix;
}

std::string NewRunId() {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  std::lock_guard lock(mutex);
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
  return text;
}

bool IsCommonTask(const AgtTaskRecord& task, const std::wstring& commonId) {
  return !commonId.empty() && platform::EqualsNoCase(task.owningSoftware, commonId);
}

// The record without the values the engine itself changes, to tell a
// change of the task from a run of it.
AgtTaskRecord WithoutRunValues(AgtTaskRecord task) {
  task.status = 0;
  task.lastRunResult = 0;
  task.runCount = 0;
  return task;
}

}  // namespace

bool ParseHandlerTable(const std::string& json, AgtHandlerTable* out, std::string* error) {
  AgtHandlerTable table;
  if (json.empty()) {
    *out = std::move(table);
    return true;
  }
  const nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    *error = "handlers: must be a JSON object from task type to a command (an array of texts)";
    return false;
  }
  for (const auto& [type, command] : document.items()) {
    if (type.empty()) {
      *error = "handlers: a task type must not be empty";
      return false;
    }
    if (!command.is_array() || command.empty()) {
      *error = "handlers: \"" + type + "\" must be a non-empty array of texts";
      return false;
    }
    std::vector<std::string> argv;
    for (const nlohmann::json& word : command) {
      if (!word.is_string() || word.get<std::string>().empty() ||
          word.get<std::string>().find('\0') != std::string::npos) {
        *error = "handlers: \"" + type + "\" must hold non-empty texts only";
        return false;
      }
      argv.push_back(word.get<std::string>());
    }
    table[platform::Utf8ToWide(type)] = std::move(argv);
  }
  *out = std::move(table);
  return true;
}

class AgtEngine::Impl {
 public:
  Impl(AgtEngineOptions options, std::unique_ptr<AgtTaskStore> store)
      : options_(std::move(options)), store_(std::move(store)) {
    if (!options_.zone) options_.zone = AgtTimeZone::System();
    if (!options_.startProcess) options_.startProcess = StartHandlerProcess;
    if (!options_.idleSince) options_.idleSince = SeatIdleSince;
  }

  ~Impl() { Stop(); }

  bool Start(std::string* error);
  void Stop();
  HRESULT RunNow(const std::wstring& name, std::string* runId);
  bool IsRunning(const std::wstring& name) {
    std::lock_guard lock(mutex_);
    return running_.count(AgtTaskStore::FoldName(name)) != 0;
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
  struct Run {
    std::wstring name;
    std::unique_ptr<AgtHandlerProcess> process;
    AgtRunEntry entry;
    std::optional<SysSeconds> deadline;  // the stop-after period ends
    std::optional<SysSeconds> killAt;    // SIGTERM sent; SIGKILL then
    std::string stopNote;
  };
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
  void Fire(const AgtTaskRecord& task, SysSeconds now, std::optional<SysSeconds> occurrence,
            const char* trigger, std::string* runId);
  void Finish(Run& run, SysSeconds now, LONG status, LONG result, std::string note);
  void ReapAndStop(SysSeconds now);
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
  std::map<std::string, Run> running_;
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
  if (auto found = timings_.find(fold); found != timings_.end() && found->second.lastStart) {
    facts.lastRunStart = FromEpoch(*found->second.lastStart);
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
    Log(3, "Cannot read the task file: %s", AgtTaskStore::LastErrorDetail());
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
    Log(5, "Agent started; looking for missed runs");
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
  std::optional<SysSeconds> occurrence =
      NextOccurrence(task, FromEpoch(base), *options_.zone, facts);
  if (!occurrence) return;
  std::optional<SysSeconds> following = NextOccurrence(task, *occurrence, *options_.zone, facts);
  SysSeconds fireAt = FireTime(task, *occurrence, following);
  const SysSeconds lateLine = now - options_.lateGrace;
  if (fireAt < lateLine) {
    const bool catchUp = task.runIfMissed != 0;
    Log(catchUp ? 4 : 5, "Task %s missed its run at %s; %s", task.name,
        FormatIso8601(*occurrence, *options_.zone),
        catchUp ? "it runs once to catch up" : "it does not run missed occurrences");
    store_->MarkFired(task.name, Epoch(lateLine));
    timings_[fold].firedThrough = Epoch(lateLine);
    if (catchUp) {
      const SysSeconds at = now + std::chrono::minutes(std::max<LONG>(task.missedTaskDelay, 0));
      plans_[fold] = Plan{lateLine, at, true};
      return;
    }
    occurrence = NextOccurrence(task, lateLine, *options_.zone, facts);
    if (!occurrence) return;
    following = NextOccurrence(task, *occurrence, *options_.zone, facts);
    fireAt = FireTime(task, *occurrence, following);
  }
  plans_[fold] = Plan{*occurrence, fireAt, false};
}

void AgtEngine::Impl::Finish(Run& run, SysSeconds now, LONG status, LONG result, std::string note) {
  run.entry.ended = Epoch(now);
  run.entry.status = status;
  run.entry.result = result;
  run.entry.note = std::move(note);
  if (FAILED(store_->EndRun(run.name, run.entry))) {
    Log(3, "Cannot record the end of run %s of task %s: %s", run.entry.runId, run.name,
        AgtTaskStore::LastErrorDetail());
  }
  Log(status == kAgtTaskIsSuccessful ? 5 : 3, "Task %s run %s ended: status %d, result %d %s",
      run.name, run.entry.runId, status, result, run.entry.note);
  Emit({kAgtEventTaskFinished, run.name, now, run.entry.runId, status, result});
}

void AgtEngine::Impl::Fire(const AgtTaskRecord& task, SysSeconds now,
                           std::optional<SysSeconds> occurrence, const char* trigger,
                           std::string* runId) {
  const std::string fold = AgtTaskStore::FoldName(task.name);
  if (occurrence) timings_[fold].firedThrough = Epoch(*occurrence);
  if (running_.count(fold) != 0) {
    if (occurrence) store_->MarkFired(task.name, Epoch(*occurrence));
    Log(4, "Task %s still runs; its %s run is skipped", task.name, trigger);
    return;
  }
  Run run;
  run.name = task.name;
  run.entry.runId = NewRunId();
  run.entry.trigger = trigger;
  run.entry.started = Epoch(now);
  if (runId != nullptr) *runId = run.entry.runId;
  // Recorded before the handler starts, so a crash can never run the same
  // occurrence twice.
  std::optional<std::int64_t> fired;
  if (occurrence) fired = Epoch(*occurrence);
  if (FAILED(store_->BeginRun(task.name, run.entry, fired))) {
    Log(3, "Cannot record the start of task %s: %s", task.name, AgtTaskStore::LastErrorDetail());
    return;
  }
  timings_[fold].lastStart = Epoch(now);
  Log(5, "Task %s starts (%s run %s)", task.name, trigger, run.entry.runId);
  Emit({kAgtEventTaskStarted, task.name, now, run.entry.runId, kAgtTaskIsStillRunning, 0});

  if (IsCommonTask(task, options_.commonSoftwareId) && options_.host != nullptr) {
    options_.host->HandOverCommonTask(task.name);
  }

  const AgtHandlerTable::const_iterator handler = [&] {
    auto exact = options_.handlers.find(task.taskType);
    if (exact != options_.handlers.end()) return exact;
    return std::find_if(options_.handlers.begin(), options_.handlers.end(), [&](const auto& entry) {
      return platform::EqualsNoCase(entry.first, task.taskType);
    });
  }();
  if (handler == options_.handlers.end()) {
    Finish(run, now, kAgtTaskHasFailed, kAgtNoHandlerResult,
           "no handler for task type \"" + platform::WideToUtf8(task.taskType) + "\"");
    return;
  }

  AgtHandlerRequest request;
  request.argv = handler->second;
  request.standardInput = platform::WideToUtf8(task.taskData);
  request.environment = {{"TSCHED_TASK_NAME", platform::WideToUtf8(task.name)},
                         {"TSCHED_TASK_TYPE", platform::WideToUtf8(task.taskType)},
                         {"TSCHED_OWNING_SOFTWARE", platform::WideToUtf8(task.owningSoftware)},
                         {"TSCHED_RUN_ID", run.entry.runId}};
  request.logFile = options_.taskLogDir / LogFileName(task.name);
  request.logMaxBytes = options_.taskLogMaxBytes;
  request.runAsUser = platform::WideToUtf8(task.runAsUser);
  const bool switchesUser = ::geteuid() == 0 && !request.runAsUser.empty();
  if (!switchesUser) {
    if (!request.runAsUser.empty()) {
      Log(5, "Task %s runs as the service's user, not as %s (the service is not root)", task.name,
          task.runAsUser);
    }
    request.workingDirectory = options_.workingDirectory;
  }
  std::string error;
  run.process = options_.startProcess(request, &error);
  if (!run.process) {
    Finish(run, now, kAgtTaskHasFailed, kAgtCannotStartResult, "cannot start: " + error);
    return;
  }
  if (task.scanPeriod > 0) run.deadline = now + std::chrono::minutes(task.scanPeriod);
  running_.emplace(fold, std::move(run));
}

void AgtEngine::Impl::ReapAndStop(SysSeconds now) {
  for (auto it = running_.begin(); it != running_.end();) {
    Run& run = it->second;
    if (const std::optional<int> status = run.process->Poll()) {
      if (run.killAt) {
        Finish(run, now, kAgtTaskStoppedByScheduler, *status, run.stopNote);
      } else {
        Finish(run, now, *status == 0 ? kAgtTaskIsSuccessful : kAgtTaskHasFailed, *status, {});
      }
      it = running_.erase(it);
      continue;
    }
    if (run.killAt && *run.killAt <= now) {
      run.process->Kill();
    } else if (!run.killAt && run.deadline && *run.deadline <= now) {
      Log(4, "Task %s runs past its stop-after period; stopping it", run.name);
      run.stopNote = "stopped after its stop-after period";
      run.process->Terminate();
      run.killAt = now + options_.stopGrace;
    }
    ++it;
  }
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
  ReapAndStop(now);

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
  for (const auto& [fold, run] : running_) {
    if (run.killAt) {
      consider(*run.killAt);
    } else if (run.deadline) {
      consider(*run.deadline);
    }
  }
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

HRESULT AgtEngine::Impl::RunNow(const std::wstring& name, std::string* runId) {
  {
    std::lock_guard lock(mutex_);
    const SysSeconds now = ToSeconds(platform::CurrentClock().Now());
    if (running_.count(AgtTaskStore::FoldName(name)) != 0) return kAgtTaskIsRunning;
    AgtTaskRecord task;
    if (const HRESULT loaded = store_->Load(name, &task); FAILED(loaded)) return loaded;
    Fire(task, now, std::nullopt, "manual", runId);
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
  // No run of this engine goes on yet: what the history shows as going
  // was cut off when the service last ended.
  if (FAILED(store_->EndInterruptedRuns(Epoch(ToSeconds(platform::CurrentClock().Now())),
                                        "the service ended while it ran"))) {
    Log(3, "Cannot close the runs of the last service: %s", AgtTaskStore::LastErrorDetail());
  }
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
  const SysSeconds now = ToSeconds(platform::CurrentClock().Now());
  for (auto& [fold, run] : running_) run.process->Terminate();
  const auto giveUp = std::chrono::steady_clock::now() + options_.stopGrace;
  for (auto& [fold, run] : running_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        giveUp - std::chrono::steady_clock::now());
    std::optional<int> status = run.process->Wait(std::max(left, std::chrono::milliseconds(0)));
    if (!status) {
      run.process->Kill();
      status = run.process->Wait(std::chrono::seconds(5));
    }
    Finish(run, now, kAgtTaskStoppedByScheduler, status.value_or(128 + 9),
           "stopped: the service stopped");
  }
  running_.clear();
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
    Log(3, "Cannot watch the task file's folder (%s); changes are seen at the next run",
        std::strerror(errno));
  }
  if (timerFd < 0) Log(3, "Cannot make the engine's timer: %s", std::strerror(errno));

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
      for (const auto& [fold, run] : running_) {
        if (const int fd = run.process->EndedFd(); fd >= 0) {
          fds.push_back({fd, POLLIN, 0});
        } else {
          timeoutMs = timeoutMs < 0 ? 1000 : std::min(timeoutMs, 1000);
        }
      }
    }
    if (recheckAt != Steady::time_point::max()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(recheckAt - Steady::now()).count();
      const int recheckMs = static_cast<int>(std::clamp<std::int64_t>(left, 0, 1000));
      timeoutMs = timeoutMs < 0 ? recheckMs : std::min(timeoutMs, recheckMs);
      if (recheckMs == 0) recheckAt = Steady::time_point::max();
    }
    if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) {
      Log(3, "The engine cannot wait: %s", std::strerror(errno));
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t ignored = ::read(wakeFd_, &count, sizeof count);
    if (timerFd >= 0 && ::read(timerFd, &count, sizeof count) < 0 && errno == ECANCELED) {
      Log(4, "The wall clock was set; every next run is worked out again");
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
HRESULT AgtEngine::RunNow(const std::wstring& name, std::string* runId) {
  return impl_->RunNow(name, runId);
}
bool AgtEngine::IsRunning(const std::wstring& name) { return impl_->IsRunning(name); }
void AgtEngine::Subscribe(IFrameworkCallback* callback) { impl_->Subscribe(callback); }
void AgtEngine::SetHandlers(AgtHandlerTable handlers) { impl_->SetHandlers(std::move(handlers)); }
void AgtEngine::NotifyAgentStarted() { impl_->NotifyAgentStarted(); }
std::optional<SysSeconds> AgtEngine::Step(SysSeconds now) { return impl_->Step(now); }

}  // namespace agent
