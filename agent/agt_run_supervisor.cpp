/*
 * Starts and watches the handler processes of task runs, keyed in running_ by run id, and records
 * each run's begin, process, skips and end in the store's history. Fire applies the handler's
 * overlap policy: it starts a run at once, or keeps one waiting run per folded task name in
 * pending_, or records the firing as skipped. Retries planned by PlanRetry wait in pending_ too.
 * ReapAndStop is the periodic pass that sees handlers end, stops what they left behind, kills
 * overdue runs and then starts waiting runs; NextMoment and AddWaits tell the caller's poll loop
 * when that pass is next needed. EndRunsOfAnEndedService closes a crashed predecessor's runs at
 * start, and StopAll ends everything at stop.
 */
#include "agent/agt_run_supervisor.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <random>

#include "agent/agt_engine_log.h"
#include "agent/agt_next_run.h"
#include "agent/agt_task_log_name.h"
#include "platform/codepage.h"
#include "platform/text_case.h"

namespace agent {
namespace {

using std::chrono::seconds;

// Seconds since the epoch, the form in which run entries hold their moments.
std::int64_t Epoch(SysSeconds moment) { return moment.time_since_epoch().count(); }

// Sixteen lowercase hex digits from one 64-bit generator seeded once; the mutex guards that shared
// generator. A value of 255 gives "00000000000000ff", and text has room for the 16 digits and the
// terminator.
std::string NewRunId() {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  std::lock_guard lock(mutex);
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
  return text;
}

// An empty common id matches no task, not even one whose owning software is empty too.
bool IsCommonTask(const AgtTaskRecord& task, const std::wstring& commonId) {
  return !commonId.empty() && platform::EqualsNoCase(task.owningSoftware, commonId);
}

}  // namespace

AgtRunSupervisor::AgtRunSupervisor(const AgtEngineOptions& options, AgtTaskStore& store,
                                   Owner& owner)
    : options_(options), store_(store), owner_(owner) {}

// Also true while a run's handler has ended but the processes it left are still being stopped,
// since such a run stays in running_ until then.
bool AgtRunSupervisor::IsRunning(const std::string& fold) const {
  return std::any_of(running_.begin(), running_.end(),
                     [&](const auto& item) { return item.second.fold == fold; });
}

// The pointers point into running_ and must not be kept across an erase from it. std::sort is not
// stable, so runs started in the same second come in no fixed order.
std::vector<AgtRunSupervisor::Run*> AgtRunSupervisor::RunsOf(const std::string& fold) {
  std::vector<Run*> runs;
  for (auto& [id, run] : running_) {
    if (run.fold == fold) runs.push_back(&run);
  }
  // The oldest first: the one a skip or a queued run names.
  std::sort(runs.begin(), runs.end(),
            [](const Run* a, const Run* b) { return a->entry.started < b->entry.started; });
  return runs;
}

std::string AgtRunSupervisor::When(SysSeconds moment) const {
  return FormatIso8601(moment, *options_.zone);
}

// A failed run may get a retry planned first, and PlanRetry appends its outcome to the note. A
// history write that fails is only logged; the event is still sent. The caller removes the run
// from running_.
void AgtRunSupervisor::Finish(Run& run, SysSeconds now, LONG status, LONG result,
                              std::string note) {
  if (status == kAgtTaskHasFailed) PlanRetry(run, now, &note);
  run.entry.ended = Epoch(now);
  run.entry.status = status;
  run.entry.result = result;
  run.entry.note = std::move(note);
  if (FAILED(store_.history().End(run.name, run.entry))) {
    AgtLog(3, "Cannot record the end of run %s of task %s: %s", run.entry.runId, run.name,
           AgtTaskStore::LastErrorDetail());
  }
  AgtLog(status == kAgtTaskIsSuccessful ? 5 : 3, "Task %s run %s ended: status %d, result %d %s",
         run.name, run.entry.runId, status, result, run.entry.note);
  owner_.OnTaskEvent({kAgtEventTaskFinished, run.name, now, run.entry.runId, status, result});
}

// Returns false only when the begin could not be recorded; nothing has started then and the owner
// was not told. A missing handler or a process that cannot start is recorded as a finished failed
// run and still returns true. Only a started process puts the run into running_.
bool AgtRunSupervisor::StartRun(const AgtTaskRecord& task, SysSeconds now, StartSpec spec) {
  Run run;
  run.name = task.name;
  run.fold = AgtTaskStore::FoldName(task.name);
  run.taskType = task.taskType;
  run.attempt = spec.attempt;
  // An id chosen by Fire or by a waiting run is kept, so the id already logged or returned matches
  // the history entry.
  run.entry.runId = spec.runId.empty() ? NewRunId() : spec.runId;
  run.entry.trigger = spec.trigger;
  run.entry.started = Epoch(now);
  run.entry.reason = spec.reason;
  // A scheduled run (and its retries) counts for its occurrence, so a
  // random delay that carries it past midnight does not also take the next
  // day's run.
  if (spec.counted) run.entry.occurrence = Epoch(*spec.counted);
  // The engine's pid and start let a later service tell whether this engine still lives; see
  // EndRunsOfAnEndedService.
  run.entry.ownerPid = ::getpid();
  run.entry.ownerStart = ProcessStartTicks(run.entry.ownerPid);
  // Recorded before the handler starts, so a crash can never run the same
  // occurrence twice.
  std::optional<std::int64_t> fired;
  if (spec.fired) fired = Epoch(*spec.fired);
  if (FAILED(store_.history().Begin(task.name, run.entry, fired))) {
    AgtLog(3, "Cannot record the start of task %s: %s", task.name, AgtTaskStore::LastErrorDetail());
    return false;
  }
  // An unscheduled run is reported with now as its moment.
  owner_.OnRunBegun(run.fold, spec.counted.value_or(now));
  AgtLog(5, "Task %s starts (%s run %s) %s", task.name, spec.trigger, run.entry.runId, spec.reason);
  owner_.OnTaskEvent(
      {kAgtEventTaskStarted, task.name, now, run.entry.runId, kAgtTaskIsStillRunning, 0});

  // Handed over even when no handler is found below and the run fails at once.
  if (IsCommonTask(task, options_.commonSoftwareId) && options_.host != nullptr) {
    options_.host->HandOverCommonTask(task.name);
  }

  const AgtHandlerConfig* handler = FindHandler(options_.handlers, task.taskType);
  run.identity.runId = run.entry.runId;
  if (handler == nullptr) {
    Finish(run, now, kAgtTaskHasFailed, kAgtNoHandlerResult,
           "no handler for task type \"" + platform::WideToUtf8(task.taskType) + "\"");
    return true;
  }

  AgtHandlerRequest request;
  request.argv = handler->command;
  request.standardInput = platform::WideToUtf8(task.taskData);
  // The handler's configured variables come first, then the run's own; TSCHED_RUN_ID is what
  // FindRunProcesses matches in a process's environment.
  request.environment = handler->environment;
  request.environment.insert(request.environment.end(),
                             {{"TSCHED_TASK_NAME", platform::WideToUtf8(task.name)},
                              {"TSCHED_TASK_TYPE", platform::WideToUtf8(task.taskType)},
                              {"TSCHED_OWNING_SOFTWARE", platform::WideToUtf8(task.owningSoftware)},
                              {"TSCHED_RUN_ID", run.entry.runId}});
  // Asked now, not when the engine started: the task may have been
  // assigned anew or renamed meanwhile.
  std::wstring owner;
  if (options_.ownerOf) owner = options_.ownerOf(task.name).value_or(std::wstring());
  if (!owner.empty()) {
    request.environment.emplace_back("TSCHED_DISPLAY_NAME", platform::WideToUtf8(owner));
  }
  request.logFile = options_.taskLogDir / TaskLogFileName(task.name, owner);
  request.logMaxBytes = options_.taskLogMaxBytes;
  request.runAsUser = platform::WideToUtf8(task.runAsUser);
  // The user is switched only when the effective uid is root and a user is named. Otherwise the
  // handler runs as the service's user in the configured working directory; when switching, no
  // working directory is set here.
  const bool switchesUser = ::geteuid() == 0 && !request.runAsUser.empty();
  if (!switchesUser) {
    if (!request.runAsUser.empty()) {
      AgtLog(5, "Task %s runs as the service's user, not as %s (the service is not root)",
             task.name, task.runAsUser);
    }
    request.workingDirectory = options_.workingDirectory;
  }
  std::string error;
  run.process = options_.startProcess(request, &error);
  if (!run.process) {
    Finish(run, now, kAgtTaskHasFailed, kAgtCannotStartResult, "cannot start: " + error);
    return true;
  }
  // The leader's pid and start come from the started process; its group counts as the run's
  // because the service now watches that leader.
  run.keepProcesses = handler->keepProcesses;
  run.identity.leader = run.process->Pid();
  run.identity.leaderStart = run.process->StartTicks();
  run.identity.groupIsTheRuns = true;
  // The stored pid and start let a restarted service rebuild the identity. A failure here is only
  // logged, and the run goes on.
  if (FAILED(store_.history().SetProcess(task.name, run.entry.runId, run.identity.leader,
                                         run.identity.leaderStart))) {
    AgtLog(3, "Cannot record the process of run %s of task %s: %s", run.entry.runId, task.name,
           AgtTaskStore::LastErrorDetail());
  }
  // A scan period of 30 with a start at 10:00 sets a deadline of 10:30, after which ReapAndStop
  // stops the run; 0 or less sets none.
  if (task.scanPeriod > 0) run.deadline = now + std::chrono::minutes(task.scanPeriod);
  // The id is copied before the move leaves run empty.
  const std::string id = run.entry.runId;
  running_.emplace(id, std::move(run));
  return true;
}

AgtRunSupervisor::FireOutcome AgtRunSupervisor::Fire(const AgtTaskRecord& task, SysSeconds now,
                                                     std::optional<SysSeconds> occurrence,
                                                     const char* trigger, std::string* runId) {
  const std::string fold = AgtTaskStore::FoldName(task.name);
  const bool byHand = std::string_view(trigger) == "manual";
  // A firing replaces a waiting retry of the same task; the retry is recorded as not run.
  if (auto retry = pending_.find(fold);
      retry != pending_.end() && retry->second.kind == Pending::Kind::kRetry) {
    DropPending(fold, now,
                byHand ? "a run by hand started first" : "the next occurrence came first");
  }
  StartPending(now);  // a run that waits for ended runs goes first

  StartSpec spec;
  spec.runId = NewRunId();
  spec.trigger = trigger;
  // Only a scheduled firing counts for its occurrence; fired still marks the occurrence for any
  // trigger that has one.
  if (occurrence && std::string_view(trigger) == "schedule") spec.counted = occurrence;
  spec.fired = occurrence;
  const std::vector<Run*> going = RunsOf(fold);
  if (going.empty()) {
    if (!StartRun(task, now, spec)) return FireOutcome::kNotRecorded;
    if (runId != nullptr) *runId = spec.runId;
    return FireOutcome::kStarted;
  }

  // The oldest run is the one named in reasons and skip notes.
  Run& blocker = *going.front();
  const AgtHandlerConfig* handler = FindHandler(options_.handlers, task.taskType);
  // With no handler, a firing over a running run is skipped.
  const AgtOverlapPolicy policy = handler != nullptr ? handler->overlap : AgtOverlapPolicy::kSkip;
  // Any retry was dropped above, so a waiting run here is a queued or restart one.
  const bool waits = pending_.count(fold) != 0;
  const std::string firing =
      occurrence && !byHand ? "the occurrence at " + When(*occurrence) : "a run by hand";
  switch (policy) {
    case AgtOverlapPolicy::kParallel:
      spec.reason = "started beside run " + blocker.entry.runId + ", which still ran";
      if (!StartRun(task, now, spec)) return FireOutcome::kNotRecorded;
      if (runId != nullptr) *runId = spec.runId;
      return FireOutcome::kStarted;
    case AgtOverlapPolicy::kQueue:
    case AgtOverlapPolicy::kRestart:
      // At most one run waits per task; a further firing while one waits falls through to the skip
      // below.
      if (!waits) {
        Pending& next = pending_[fold];
        next.name = task.name;
        next.due = now;
        if (policy == AgtOverlapPolicy::kQueue) {
          next.kind = Pending::Kind::kQueued;
          spec.reason = "queued at " + When(now) + ": run " + blocker.entry.runId + " still ran";
        } else {
          // The new run starts only once every stopped run, its leftovers included, has left
          // running_, because StartPending waits for RunsOf to be empty.
          next.kind = Pending::Kind::kRestart;
          spec.reason = "restarted: run " + blocker.entry.runId + " was stopped for it";
          for (Run* run : going) {
            StopRun(*run, now, "stopped for a new run (" + firing + ")");
          }
        }
        next.spec = spec;
        // The occurrence is marked now, though its run begins later, so it does not fire again
        // meanwhile.
        if (occurrence) store_.MarkFired(task.name, Epoch(*occurrence));
        AgtLog(5, "Task %s still runs; run %s %s", task.name, spec.runId, spec.reason);
        if (runId != nullptr) *runId = spec.runId;
        return FireOutcome::kWaits;
      }
      [[fallthrough]];
    case AgtOverlapPolicy::kSkip:
      break;
  }
  // A run by hand that cannot start is not recorded as skipped; the caller gets kSkipped.
  if (byHand) return FireOutcome::kSkipped;
  RecordSkipped(blocker, now, trigger, occurrence,
                !waits                               ? std::string()
                : policy == AgtOverlapPolicy::kQueue ? "; a run was queued already"
                                                     : "; a new run waits for it to stop");
  return FireOutcome::kSkipped;
}

// Firings skipped while one run goes share one entry: first "skipped: run X still ran", then
// "skipped 2 times: ...", with the same id and a later end each time. A different trigger starts a
// new entry with a new id and a count of 1.
void AgtRunSupervisor::RecordSkipped(Run& blocker, SysSeconds now, const std::string& trigger,
                                     std::optional<SysSeconds> occurrence, const std::string& why) {
  if (occurrence) store_.MarkFired(blocker.name, Epoch(*occurrence));
  AgtLog(4, "Task %s still runs (run %s); its %s run is skipped", blocker.name, blocker.entry.runId,
         trigger);
  // One entry for the firings skipped while the same run went, so a long
  // run of a task that fires often does not push the real runs out of the
  // history.
  AgtRunEntry& entry = blocker.skipped;
  if (blocker.skips == 0 || entry.trigger != trigger) {
    entry = AgtRunEntry{};
    entry.runId = NewRunId();
    entry.trigger = trigger;
    entry.started = Epoch(now);
    blocker.skips = 0;
  }
  ++blocker.skips;
  entry.ended = Epoch(now);
  entry.status = kAgtRunSkipped;
  entry.note = (blocker.skips == 1 ? std::string("skipped")
                                   : "skipped " + std::to_string(blocker.skips) + " times") +
               ": run " + blocker.entry.runId + " still ran" + why;
  if (FAILED(store_.history().RecordSkipped(blocker.name, entry))) {
    AgtLog(3, "Cannot record a skipped run of task %s: %s", blocker.name,
           AgtTaskStore::LastErrorDetail());
  }
}

// Records a waiting run that never starts as skipped, under the id it was announced with; does
// nothing when none waits. The entry is moved out before the erase, which ends the iterator.
void AgtRunSupervisor::DropPending(const std::string& fold, SysSeconds now,
                                   const std::string& why) {
  auto found = pending_.find(fold);
  if (found == pending_.end()) return;
  const Pending pending = std::move(found->second);
  pending_.erase(found);
  AgtRunEntry entry;
  entry.runId = pending.spec.runId;
  entry.trigger = pending.spec.trigger;
  entry.started = Epoch(now);
  entry.ended = Epoch(now);
  entry.status = kAgtRunSkipped;
  entry.reason = pending.spec.reason;
  // Retry 2 of 3 dropped this way reads "retry 2 of 3 not run: the next occurrence came first".
  entry.note = (pending.kind == Pending::Kind::kRetry
                    ? "retry " + std::to_string(pending.spec.attempt) + " of " +
                          std::to_string(pending.retries) + " not run"
                    : std::string("not started")) +
               ": " + why;
  AgtLog(4, "Task %s: run %s %s", pending.name, entry.runId, entry.note);
  if (FAILED(store_.history().RecordSkipped(pending.name, entry))) {
    AgtLog(3, "Cannot record a skipped run of task %s: %s", pending.name,
           AgtTaskStore::LastErrorDetail());
  }
}

// Keys are copied first because the loop erases from pending_. A retry waits until due, and is
// dropped when an occurrence is due by now or when a run still goes and the policy is not
// parallel. Queued and restart runs wait until no run of the task is left. A task that is gone
// loses its waiting run with a log line only.
void AgtRunSupervisor::StartPending(SysSeconds now) {
  std::vector<std::string> folds;
  for (const auto& [fold, pending] : pending_) folds.push_back(fold);
  for (const std::string& fold : folds) {
    Pending& pending = pending_.at(fold);
    const std::vector<Run*> going = RunsOf(fold);
    if (pending.kind == Pending::Kind::kRetry) {
      if (pending.due > now) continue;
      const std::optional<SysSeconds> next = owner_.NextOccurrence(fold, now);
      if (next && now >= *next) {
        DropPending(fold, now, "the next occurrence came first");
        continue;
      }
      const AgtHandlerConfig* handler = nullptr;
      if (const AgtTaskRecord* task = owner_.FindTask(fold)) {
        handler = FindHandler(options_.handlers, task->taskType);
      }
      if (!going.empty() &&
          (handler == nullptr || handler->overlap != AgtOverlapPolicy::kParallel)) {
        DropPending(fold, now, "run " + going.front()->entry.runId + " still ran");
        continue;
      }
    } else if (!going.empty()) {
      continue;
    }
    const AgtTaskRecord* task = owner_.FindTask(fold);
    if (task == nullptr) {
      AgtLog(4, "Task %s is gone; its waiting run %s does not start", pending.name,
             pending.spec.runId);
      pending_.erase(fold);
      continue;
    }
    // The spec is copied and the entry erased before StartRun: pending is a reference into
    // pending_, and a run that fails at once may plan a new retry for the same fold, which
    // PlanRetry refuses while an entry is there.
    const StartSpec spec = pending.spec;
    pending_.erase(fold);
    StartRun(*task, now, spec);
  }
}

// With a retry count of 2, a first run with attempt 0 plans "1 of 2", whose failure plans "2 of
// 2"; after that one fails, attempt 3 exceeds 2 and the note says "no retry left".
void AgtRunSupervisor::PlanRetry(const Run& run, SysSeconds now, std::string* note) {
  if (run.entry.trigger == "manual") return;  // its starter sees the failure
  const AgtHandlerConfig* handler = FindHandler(options_.handlers, run.taskType);
  if (handler == nullptr || handler->retry.count == 0) return;
  const AgtRetryPolicy& retry = handler->retry;
  const int attempt = run.attempt + 1;
  auto add = [&](const std::string& text) { *note += (note->empty() ? "" : "; ") + text; };
  if (attempt > retry.count) {
    add("no retry left");
    return;
  }
  const std::string of = std::to_string(attempt) + " of " + std::to_string(retry.count);
  // A task keeps one waiting run, so a queued or restart run already waiting takes the retry's
  // place.
  if (pending_.count(run.fold) != 0) {
    add("no retry: another run waits to start");
    return;
  }
  // With a 10-minute interval at 10:55 and the next occurrence at 11:00, the retry would come at
  // 11:05, at or after 11:00, so none is planned.
  const SysSeconds at = now + std::chrono::minutes(retry.intervalMinutes);
  if (const std::optional<SysSeconds> next = owner_.NextOccurrence(run.fold, now);
      next && at >= *next) {
    add("no retry: the next occurrence at " + When(*next) + " comes first");
    return;
  }
  Pending& pending = pending_[run.fold];
  pending.kind = Pending::Kind::kRetry;
  pending.name = run.name;
  pending.due = at;
  pending.retries = retry.count;
  pending.spec.runId = NewRunId();
  pending.spec.trigger = "retry";
  // The retry counts for the same occurrence as the run it repeats.
  if (run.entry.occurrence) pending.spec.counted = SysSeconds(seconds(*run.entry.occurrence));
  pending.spec.reason = "retry " + of + " after run " + run.entry.runId + " failed";
  pending.spec.attempt = attempt;
  add("retry " + of + " at " + When(at));
}

// Returns at once when the handler has ended or a stop is under way. After stopGrace, ReapAndStop
// kills the handler; the note becomes the run's end note.
void AgtRunSupervisor::StopRun(Run& run, SysSeconds now, std::string note) {
  if (run.handlerStatus || run.killAt) return;  // ending already
  AgtLog(4, "Task %s run %s: %s", run.name, run.entry.runId, note);
  run.stopNote = std::move(note);
  run.process->Terminate();
  run.killAt = now + options_.stopGrace;
}

// Needs handlerStatus set. Any run that StopRun began to stop ends as stopped by the scheduler,
// even with exit 0. Exit 3 with two leftovers gives failed, result 3, note "stopped 2 process(es)
// it left running".
void AgtRunSupervisor::FinishEnded(Run& run, SysSeconds now) {
  std::string note = run.killAt ? run.stopNote : std::string();
  if (run.leftovers > 0) {
    note += std::string(note.empty() ? "" : "; ") + "stopped " + std::to_string(run.leftovers) +
            " process(es) it left running";
  }
  const int status = *run.handlerStatus;
  Finish(run, now,
         run.killAt    ? kAgtTaskStoppedByScheduler
         : status == 0 ? kAgtTaskIsSuccessful
                       : kAgtTaskHasFailed,
         status, std::move(note));
}

// A run in running_ whose handler has ended always has leftoversKillAt set, as one without
// leftovers is finished in the same pass. Finish changes only pending_, so erasing from running_
// while walking it stays valid.
void AgtRunSupervisor::ReapAndStop(SysSeconds now) {
  for (auto it = running_.begin(); it != running_.end();) {
    Run& run = it->second;
    if (run.handlerStatus) {
      // The handler ended before what it started: SIGKILL once the grace
      // period is over, the run ends when none is left.
      if (!FindRunProcesses(run.identity).empty()) {
        if (now < *run.leftoversKillAt) {
          ++it;
          continue;
        }
        // SIGKILL is sent once, and the run finishes without waiting to see those processes gone.
        SignalRunProcesses(run.identity, SIGKILL);
      }
      FinishEnded(run, now);
      it = running_.erase(it);
      continue;
    }
    if (const std::optional<int> status = run.process->Poll()) {
      run.handlerStatus = *status;
      // A run owns what it started: what outlives the handler is stopped
      // as the handler would have been, unless its handler keeps them.
      // (A handler whose start is unknown, a test's stand-in, has none.)
      if (!run.keepProcesses && run.identity.leaderStart != 0) {
        run.leftovers = SignalRunProcesses(run.identity, SIGTERM);
      }
      if (run.leftovers > 0) {
        AgtLog(4, "Task %s run %s left %d process(es) running; stopping them", run.name,
               run.entry.runId, static_cast<int>(run.leftovers));
        run.leftoversKillAt = now + options_.stopGrace;
        ++it;
        continue;
      }
      FinishEnded(run, now);
      it = running_.erase(it);
      continue;
    }
    // Kill is repeated each pass until Poll sees the end; a deadline counts only while no stop is
    // under way.
    if (run.killAt && *run.killAt <= now) {
      run.process->Kill();
    } else if (!run.killAt && run.deadline && *run.deadline <= now) {
      StopRun(run, now, "stopped after its stop-after period");
    }
    ++it;
  }
  // Runs removed in this pass free their tasks for waiting runs at once.
  StartPending(now);
}

// The earliest moment ReapAndStop has timed work: per run the leftover check, else the kill time,
// else the deadline, and each retry's due time. Queued and restart runs are left out because they
// start on a run's end, which the poll sees. Empty when nothing is timed.
std::optional<SysSeconds> AgtRunSupervisor::NextMoment(SysSeconds now) const {
  std::optional<SysSeconds> next;
  auto consider = [&](SysSeconds at) { next = next ? std::min(*next, at) : at; };
  for (const auto& [key, run] : running_) {
    if (run.leftoversKillAt) {
      // No descriptor tells when they are gone: look each second.
      consider(std::min(*run.leftoversKillAt, now + seconds(1)));
    } else if (run.killAt) {
      consider(*run.killAt);
    } else if (run.deadline) {
      consider(*run.deadline);
    }
  }
  for (const auto& [fold, pending] : pending_) {
    if (pending.kind == Pending::Kind::kRetry) consider(pending.due);
  }
  return next;
}

// Each handler's end descriptor is polled; a run without one, or one whose leftovers are being
// stopped, caps the timeout at one second. A timeout of -1 or 5000 becomes 1000, and 200 stays
// 200.
void AgtRunSupervisor::AddWaits(std::vector<pollfd>* fds, int* timeoutMs) const {
  for (const auto& [key, run] : running_) {
    if (run.handlerStatus) {
      // Its end was seen; what it left is looked at by the pass.
      *timeoutMs = *timeoutMs < 0 ? 1000 : std::min(*timeoutMs, 1000);
    } else if (const int fd = run.process->EndedFd(); fd >= 0) {
      fds->push_back({fd, POLLIN, 0});
    } else {
      *timeoutMs = *timeoutMs < 0 ? 1000 : std::min(*timeoutMs, 1000);
    }
  }
}

// Meant for the service's start: each unended run in the history is ended, and anything still
// carrying it is stopped first.
void AgtRunSupervisor::EndRunsOfAnEndedService(SysSeconds now) {
  std::vector<std::pair<std::wstring, AgtRunEntry>> unended;
  if (FAILED(store_.history().ListUnended(&unended))) {
    AgtLog(3, "Cannot read the runs of the last service: %s", AgtTaskStore::LastErrorDetail());
    return;
  }
  for (auto& [name, entry] : unended) {
    // A run of another engine that still lives (a one-shot `agent run`) is
    // its own to end.
    if (entry.ownerPid != ::getpid() && ProcessIsLive(entry.ownerPid, entry.ownerStart)) {
      continue;
    }
    AgtRunIdentity identity;
    identity.runId = entry.runId;
    identity.leader = entry.pid;
    identity.leaderStart = entry.pidStart;
    // The group is the run's only while its leader lives: after that, its
    // id may have been reused.
    identity.groupIsTheRuns = ProcessIsLive(entry.pid, entry.pidStart);
    const std::size_t stopped =
        StopRunProcesses(identity, std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::seconds(options_.stopGrace)));
    // Result -1 marks that no handler exit status is known. A run that left processes ends as
    // stopped by the scheduler, and one that left none as failed.
    entry.ended = Epoch(now);
    entry.result = -1;
    if (stopped > 0) {
      AgtLog(4, "Task %s run %s still ran when the service started; stopped %d process(es)", name,
             entry.runId, static_cast<int>(stopped));
      entry.status = kAgtTaskStoppedByScheduler;
      entry.note = "stopped: it still ran when the service started again";
    } else {
      entry.status = kAgtTaskHasFailed;
      entry.note = "the service ended while it ran";
    }
    if (FAILED(store_.history().End(name, entry))) {
      AgtLog(3, "Cannot record the end of run %s of task %s: %s", entry.runId, name,
             AgtTaskStore::LastErrorDetail());
    }
  }
}

// Everything is signalled first so the grace periods run together, then all waits share one
// deadline; left() never goes below zero. A handler still running at the deadline is killed and
// waited on for up to 5 s, and an unknown status is recorded as 128 + 9. Ended runs are finished
// as stopped, never failed, so no retry is planned, and every waiting run is then recorded as not
// started.
void AgtRunSupervisor::StopAll(SysSeconds now) {
  for (auto& [key, run] : running_) {
    if (!run.handlerStatus) run.process->Terminate();
    if (!run.keepProcesses) SignalRunProcesses(run.identity, SIGTERM);
  }
  const auto giveUp = std::chrono::steady_clock::now() + options_.stopGrace;
  auto left = [&] {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                        giveUp - std::chrono::steady_clock::now()),
                    std::chrono::milliseconds(0));
  };
  for (auto& [key, run] : running_) {
    std::optional<int> status = run.handlerStatus;
    if (!status) status = run.process->Wait(left());
    if (!status) {
      run.process->Kill();
      status = run.process->Wait(std::chrono::seconds(5));
    }
    if (!run.keepProcesses) StopRunProcesses(run.identity, left());
    Finish(run, now, kAgtTaskStoppedByScheduler, status.value_or(128 + 9),
           "stopped: the service stopped");
  }
  running_.clear();
  while (!pending_.empty()) DropPending(pending_.begin()->first, now, "the service stopped first");
}

}  // namespace agent
