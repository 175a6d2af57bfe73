// The runs an engine has going: it starts a task's handler, sees it end,
// stops it when its stop-after period is over or the engine stops, stops
// what its handler left running (agt_run_processes.h), and ends the runs a
// service that ended left in the history.
//
// When a task fires while a run of it is still going, its handler's
// overlap policy decides (agt_handler_table.h): skip (an entry of status
// kAgtRunSkipped says so; further skips while the same run goes update it),
// queue one run for when the going runs have ended (more occurrences
// meanwhile are skipped), stop the going runs as a stop-after does and then
// start anew, or run beside them. A run that failed (its handler exited
// non-zero or could not start; not one the scheduler stopped, nor a run by
// hand) is tried again as its handler's retry policy says, each try a run
// of its own (trigger "retry"), none at or past the task's next occurrence.
// Queued runs and retries live in memory only: the service's stop records
// them as skipped.
//
// Thread-safety: none of its own; the engine calls it under its lock.
#pragma once

#include <poll.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/agt_engine.h"
#include "agent/agt_run_processes.h"

namespace agent {

class AgtRunSupervisor {
 public:
  // What the supervisor tells the engine.
  class Owner {
   public:
    virtual ~Owner() = default;
    virtual void OnTaskEvent(const AgtTaskEvent& event) = 0;
    // The task as the engine knows it; null when it is gone.
    virtual const AgtTaskRecord* FindTask(const std::string& fold) = 0;
    // The task's next occurrence after those that fired, as the engine
    // plans it (NextFiring); nullopt when it has none.
    virtual std::optional<SysSeconds> NextOccurrence(const std::string& fold, SysSeconds now) = 0;
    // A run of the task began; it counts as its last run at `countsFor`.
    virtual void OnRunBegun(const std::string& fold, SysSeconds countsFor) = 0;
  };

  enum class FireOutcome {
    kStarted,      // a run began (it may have failed at once)
    kWaits,        // a run starts once the going runs have ended
    kSkipped,      // nothing starts; a scheduled firing is recorded as skipped
    kNotRecorded,  // the task file refused the run's record
  };

  // `options` (read at each start, so new handlers apply at once), `store`
  // and `owner` must outlive the supervisor.
  AgtRunSupervisor(const AgtEngineOptions& options, AgtTaskStore& store, Owner& owner);
  AgtRunSupervisor(const AgtRunSupervisor&) = delete;
  AgtRunSupervisor& operator=(const AgtRunSupervisor&) = delete;

  // The task fires (`trigger` "schedule", "catch-up" or "manual";
  // `occurrence`, the occurrence it fires for, is recorded as fired). With
  // no run of it going: records the run and starts the task's handler (a
  // run without a handler, or whose handler cannot start, ends failed at
  // once). Otherwise as the overlap policy says; a run by hand under
  // "skip", or while a run waits already, is kSkipped with nothing
  // recorded. The id of the run that starts or waits in *runId (may be
  // null). A firing drops a retry of the task that waits.
  FireOutcome Fire(const AgtTaskRecord& task, SysSeconds now, std::optional<SysSeconds> occurrence,
                   const char* trigger, std::string* runId);
  // Whether a run of the task (case-folded name) is going.
  bool IsRunning(const std::string& fold) const;

  // Ends the runs whose handlers ended (once what they left is gone), stops
  // the runs past their stop-after period, starts the runs that wait (a
  // queued run once the task's runs have ended, a retry when it is due).
  void ReapAndStop(SysSeconds now);
  // The next moment a pass is needed for the runs; nullopt when none.
  std::optional<SysSeconds> NextMoment(SysSeconds now) const;
  // Adds the descriptors that tell of a run's end to `fds`; lowers
  // *timeoutMs (-1: none) for runs that have none.
  void AddWaits(std::vector<pollfd>* fds, int* timeoutMs) const;

  // Stops every run (SIGTERM, stopGrace, SIGKILL) and records it as stopped
  // by the service's stop; records the runs that wait as skipped. Blocks
  // until they ended.
  void StopAll(SysSeconds now);
  // The runs the history shows as going, left by a service that ended
  // without ending them: processes of theirs still alive are stopped.
  void EndRunsOfAnEndedService(SysSeconds now);

 private:
  // How a run starts, beyond its task.
  struct StartSpec {
    std::string runId;  // empty: a new one
    std::string trigger;
    std::optional<SysSeconds> counted;  // the occurrence it counts for
    std::optional<SysSeconds> fired;    // recorded as fired with its start
    std::string reason;
    int attempt = 0;  // 0 the first try, then the retry's number
  };
  struct Run {
    std::wstring name;
    std::string fold;
    std::wstring taskType;
    std::unique_ptr<AgtHandlerProcess> process;
    AgtRunEntry entry;
    int attempt = 0;
    std::optional<SysSeconds> deadline;  // the stop-after period ends
    std::optional<SysSeconds> killAt;    // SIGTERM sent; SIGKILL then
    std::string stopNote;
    AgtRunIdentity identity;  // the run's processes, the handler's and its descendants'
    bool keepProcesses = false;
    // The handler's process ended with this status while processes it
    // started still ran; they got SIGTERM and get SIGKILL at leftoversKillAt.
    std::optional<int> handlerStatus;
    std::optional<SysSeconds> leftoversKillAt;
    std::size_t leftovers = 0;
    // The entry of the firings skipped while this run went, and how many.
    AgtRunEntry skipped;
    int skips = 0;
  };
  // A run that starts later: queued behind the task's runs, waiting for
  // them to stop (restart), or a retry due at `due`.
  struct Pending {
    enum class Kind { kQueued, kRestart, kRetry } kind = Kind::kQueued;
    std::wstring name;
    StartSpec spec;
    SysSeconds due{};
    int retries = 0;  // a retry: of how many
  };

  bool StartRun(const AgtTaskRecord& task, SysSeconds now, StartSpec spec);
  std::vector<Run*> RunsOf(const std::string& fold);
  // Records a firing skipped because `blocker` still runs (`why` adds to
  // the note).
  void RecordSkipped(Run& blocker, SysSeconds now, const std::string& trigger,
                     std::optional<SysSeconds> occurrence, const std::string& why);
  // Records a waiting run that will not start, and forgets it.
  void DropPending(const std::string& fold, SysSeconds now, const std::string& why);
  void StartPending(SysSeconds now);
  // A failed run's next try, when its handler asks for one; what was
  // decided is added to *note.
  void PlanRetry(const Run& run, SysSeconds now, std::string* note);
  // SIGTERM to a going run, SIGKILL after stopGrace; ends "stopped", `note`.
  void StopRun(Run& run, SysSeconds now, std::string note);
  void Finish(Run& run, SysSeconds now, LONG status, LONG result, std::string note);
  // Ends the run whose handler ended (handlerStatus) and whose processes
  // are gone.
  void FinishEnded(Run& run, SysSeconds now);
  std::string When(SysSeconds moment) const;

  const AgtEngineOptions& options_;
  AgtTaskStore& store_;
  Owner& owner_;
  std::map<std::string, Run> running_;      // by run id
  std::map<std::string, Pending> pending_;  // by case-folded task name; one each
};

}  // namespace agent
