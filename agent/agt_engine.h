// The engine that runs the agent's tasks on time.
//
// It reads the task file, works out each enabled task's next occurrence
// (agt_next_run.h) and sleeps until the earliest one, a change of the task
// file (any process's write), a step of the wall clock or a resume from
// sleep, or a call of its own. It does not poll.
//
// A due task is started; while a run of it is still going, its handler's
// overlap policy decides, and a failed run may be tried again
// (agt_run_supervisor.h). A task owned by the common
// module is first handed to the host (the business object announces it);
// then the handler configured for its task type runs (agt_process_runner.h).
// A task without a handler fails at once with kAgtNoHandlerResult. The run
// is kept in the task file: status running and the start while it runs;
// then succeeded or failed with the exit code as last result, the run count
// increased, the end, and an entry of the task's run history. A run still
// going ScanPeriod minutes after its start is stopped (SIGTERM, then
// SIGKILL after stopGrace) with status "stopped by scheduler". A run owns
// its processes (agt_run_processes.h): what its handler leaves running is
// stopped the same way when the handler ends, unless the handler keeps
// them; the run ends when none is left.
//
// What fires: NextFiring (agt_next_run.h), chained from the task's watch
// (UpcomingFirings, which `tsched agent next` shows).
//
// Missed runs: one rule, a firing found more than lateGrace after its
// moment is missed, whatever kept it (the service down, the agent stopped,
// the machine asleep, a clock step). A task with RunIfMissed gets one
// catch-up run MissedTaskDelay minutes after the engine notices, however
// many were missed; without it, none. While the agent is stopped (the task
// file says so) nothing fires.
//
// Start: the runs the history shows as going whose engine no longer lives
// are ended first; their processes still alive are stopped.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/agt_handler_table.h"
#include "agent/agt_next_run.h"
#include "agent/agt_process_runner.h"
#include "agent/agt_scheduler_interfaces.h"
#include "agent/agt_server_results.h"
#include "agent/agt_task_record.h"
#include "agent/agt_task_store.h"
#include "agent/agt_time_zone.h"
#include "platform/hresult.h"

namespace agent {

// The last result of a run that found no handler for its task type (the
// shell's "command not found").
inline constexpr LONG kAgtNoHandlerResult = 127;
// The last result of a run whose handler could not be started.
inline constexpr LONG kAgtCannotStartResult = 126;

// One event of a task, as subscribers get it.
struct AgtTaskEvent {
  LONG event = kAgtEventTaskStarted;  // AgtCallbackEvent
  std::wstring name;
  SysSeconds at{};
  std::string runId;              // started, finished
  LONG status = kAgtTaskUnknown;  // finished: the run's status
  LONG result = 0;                // finished: the last result
};

// What the engine asks of the program that hosts it.
class AgtEngineHost {
 public:
  virtual ~AgtEngineHost() = default;
  // A task of the common module is due: hand it to the business object
  // (its "SCHEDULER_TASK_SCHEDULED" action). Called on the engine's thread.
  virtual void HandOverCommonTask(const std::wstring& name) = 0;
  // Something happened to a task. Called on the engine's thread; must not
  // block for long.
  virtual void OnTaskEvent(const AgtTaskEvent& event) = 0;
};

// What the engine fires next for `task` (NextFiring, one after another)
// from the moment its timing says it is watched from, as of `now`: a run
// whose occurrence passed but whose random delay is still going is
// included, a firing before `now` is not. What `tsched agent next` shows.
std::vector<AgtFiring> UpcomingFirings(const AgtTaskRecord& task, const AgtTaskTiming& timing,
                                       SysSeconds now, const AgtTimeZone& zone, std::size_t count);

struct AgtEngineOptions {
  std::filesystem::path storePath;   // the agent's task file
  std::filesystem::path taskLogDir;  // one log per task (agt_task_log_name.h)
  // Where handlers start when they run as the service's own user (a run-as
  // user's start in that user's home).
  std::filesystem::path workingDirectory;
  std::uint64_t taskLogMaxBytes = 1024 * 1024;
  std::shared_ptr<const AgtTimeZone> zone;  // null: AgtTimeZone::System()
  AgtHandlerTable handlers;
  std::wstring commonSoftwareId = L"HOST_CO_2200";
  std::chrono::seconds stopGrace{10};
  std::chrono::seconds lateGrace{60};
  AgtEngineHost* host = nullptr;  // not owned; may be null
  // The name of the task, as people named it, that an agent task belongs
  // to (nullopt: none); asked as each run starts. The handler gets it in
  // TSCHED_DISPLAY_NAME and the task's log is named with it. Null: no agent
  // task belongs to one. Called on the engine's thread under its lock.
  std::function<std::optional<std::wstring>(const std::wstring&)> ownerOf;
  // Since when the machine is idle (nullopt: in use). Null: the seat's idle
  // hint where there is one, else never idle.
  std::function<std::optional<SysSeconds>()> idleSince;
  // Starts a handler; null: StartHandlerProcess. Tests put in their own.
  std::function<std::unique_ptr<AgtHandlerProcess>(const AgtHandlerRequest&, std::string*)>
      startProcess;
};

class AgtEngine {
 public:
  // Opens the task file. Null with the reason in *error when it cannot be.
  static std::unique_ptr<AgtEngine> Create(AgtEngineOptions options, std::string* error);
  ~AgtEngine();  // Stop()
  AgtEngine(const AgtEngine&) = delete;
  AgtEngine& operator=(const AgtEngine&) = delete;

  // Starts the engine's thread on the real clock; counts as an agent start
  // (at-startup tasks, the catch-up of missed runs).
  bool Start(std::string* error);
  // Stops firing, ends running handlers (SIGTERM, then SIGKILL after
  // stopGrace), records their runs as stopped, joins the thread.
  void Stop();

  // Starts the named task now, whatever its schedule. While a run of it
  // goes, its handler's overlap policy decides: "skip" refuses
  // (kAgtTaskIsRunning), "queue" and "restart" make the run wait for the
  // going runs to end (*waits true; kAgtTaskIsRunning when a run waits
  // already), "parallel" starts it. The run's id in *runId; *waits may be
  // null.
  HRESULT RunNow(const std::wstring& name, std::string* runId, bool* waits = nullptr);
  // Whether a run of the named task is going on.
  bool IsRunning(const std::wstring& name);
  // Adds a callback that gets every task event (OnTaskEvent) and the
  // engine's end (OnShutdown), on the engine's thread; held until Stop.
  void Subscribe(IFrameworkCallback* callback);
  // Replaces the handler table (the settings were read again).
  void SetHandlers(AgtHandlerTable handlers);
  // Re-reads the task file at once and counts as an agent start (the agent
  // was started again): at-startup tasks and the catch-up of missed runs.
  void NotifyAgentStarted();

  // One pass at `now` without a thread (tests on a simulated clock, the
  // one-shot `tsched agent run`): reaps ended runs, stops overdue ones,
  // fires what is due. Returns the next moment a pass is needed.
  std::optional<SysSeconds> Step(SysSeconds now);

  class Impl;

 private:
  explicit AgtEngine(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace agent
