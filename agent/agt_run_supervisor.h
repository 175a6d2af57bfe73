// The runs an engine has going: it starts a task's handler, sees it end,
// stops it when its stop-after period is over or the engine stops, stops
// what its handler left running (agt_run_processes.h), and ends the runs a
// service that ended left in the history.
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
  };

  // `options` (read at each start, so new handlers apply at once), `store`
  // and `owner` must outlive the supervisor.
  AgtRunSupervisor(const AgtEngineOptions& options, AgtTaskStore& store, Owner& owner);
  AgtRunSupervisor(const AgtRunSupervisor&) = delete;
  AgtRunSupervisor& operator=(const AgtRunSupervisor&) = delete;

  // Records the run and starts the task's handler (or ends the run failed at
  // once when there is none or it cannot start). `occurrence`: the
  // scheduled occurrence it fires for. The run's id in *runId (may be
  // null). False when the run could not even be recorded.
  bool Start(const AgtTaskRecord& task, SysSeconds now, std::optional<SysSeconds> occurrence,
             const char* trigger, std::string* runId);
  // Whether a run of the task (case-folded name) is going.
  bool IsRunning(const std::string& fold) const;

  // Ends the runs whose handlers ended (once what they left is gone), and
  // stops the runs past their stop-after period.
  void ReapAndStop(SysSeconds now);
  // The next moment a pass is needed for the runs; nullopt when none.
  std::optional<SysSeconds> NextMoment(SysSeconds now) const;
  // Adds the descriptors that tell of a run's end to `fds`; lowers
  // *timeoutMs (-1: none) for runs that have none.
  void AddWaits(std::vector<pollfd>* fds, int* timeoutMs) const;

  // Stops every run (SIGTERM, stopGrace, SIGKILL) and records it as stopped
  // by the service's stop. Blocks until they ended.
  void StopAll(SysSeconds now);
  // The runs the history shows as going, left by a service that ended
  // without ending them: processes of theirs still alive are stopped.
  void EndRunsOfAnEndedService(SysSeconds now);

 private:
  struct Run {
    std::wstring name;
    std::string fold;
    std::unique_ptr<AgtHandlerProcess> process;
    AgtRunEntry entry;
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
  };

  void Finish(Run& run, SysSeconds now, LONG status, LONG result, std::string note);
  // Ends the run whose handler ended (handlerStatus) and whose processes
  // are gone.
  void FinishEnded(Run& run, SysSeconds now);

  const AgtEngineOptions& options_;
  AgtTaskStore& store_;
  Owner& owner_;
  std::map<std::string, Run> running_;  // by case-folded task name
};

}  // namespace agent
