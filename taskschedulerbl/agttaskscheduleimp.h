// The bridge to the management agent's scheduler.
//
// One short-lived bridge per agent operation, on one thread:
//
//   AgtSchedulerImp* bridge = new AgtSchedulerImp(softwareId);
//   if (bridge->Initialize()) {
//     ... ReadTask / EnumTasks / WriteTask / RemoveTask ...
//   }
//   bridge->Release();  // always, also after a failed Initialize
//
// Initialize sets COM up on the calling thread in the multithreaded
// apartment (unless the host owns COM, see agt_host_com_state.h) and creates
// the agent's scheduler server with CoCreateInstance; the last Release
// releases the server and the callback and takes COM down again.
//
// All calls of one bridge come from the thread that created it; only AddRef,
// Release and the callback may come from elsewhere.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agent/agt_scheduler_interfaces.h"
#include "taskschedulerbl/agt_ref.h"

class AgtSchedulerCallback;
class AgtTaskScheduleClass;
struct AgtTaskScheduleId;

// The agent's status of one task and its two further per-task values (last
// run result and run count, see agent/agt_scheduler_codes.h). Each is 0 when
// its query fails.
struct AgtTaskStatus {
  LONG status = 0;
  LONG lastRunResult = 0;
  LONG runCount = 0;
};

// The log name of a task status value; "Unknown status ID" for values
// outside -1..6. Static text.
const wchar_t* AgtTaskStatusName(LONG status);

// Statuses of the bridge's entry points.
inline constexpr LONG kAgtStatusNoMemory = 14;      // EnumTasks: no enumerator wrapper
inline constexpr LONG kAgtStatusWriteFailed = 255;  // SaveTaskToAgent

class AgtSchedulerImp final : public AgtCallBackRef {
 public:
  // Count 1, owned by the caller. Copies softwareId (null stays null, and
  // so does a copy that finds no memory).
  explicit AgtSchedulerImp(const wchar_t* softwareId);

  // Sets COM up and connects to the agent. False when COM cannot be set up,
  // the software id is null (no log line), the callback cannot be made or
  // the server cannot be created; the bridge is then only to be released.
  bool Initialize();

  // Drops one reference; the last one destroys the bridge (see the .cpp for
  // the order against the callback). Returns the new count.
  LONG Release();

  // A reference that a notification takes, on another thread, inside the
  // callback's section (Borrow) and gives back (ReleaseBorrowed). The bridge
  // tells them apart so that its owner's last release, on the COM thread,
  // still shuts the connection and COM down there although a notification
  // then holds the last reference.
  void Borrow();
  LONG ReleaseBorrowed();

  // The software id as sent to the agent: a copy of the software id, or,
  // when there is none, the first plugin key whose name begins with it (see
  // LookUpPluginSoftwareId). Computed once and held by the bridge; the
  // pointer stays valid until destruction. May be null only when the bridge
  // has no software id and no memory is left.
  const wchar_t* GetAgentSoftwareId();

  // Deletes the agent task `taskName` (owned by GetAgentSoftwareId()).
  // False when the agent refused; the refusal is logged.
  // REQUIRES: Initialize() returned true.
  bool RemoveTask(const wchar_t* taskName);

  // Reads the agent task `taskName`. `task` is reset first and `status`
  // zeroed; false when the agent does not have the task (both then stay so).
  // Values the agent does not answer keep their defaults (startupDelay and
  // missedTaskDelay 5). REQUIRES: Initialize() returned true.
  bool ReadTask(const wchar_t* taskName, AgtTaskScheduleClass& task, AgtTaskStatus& status);

  // Appends to `out` (emptied first once the agent hands out an enumerator)
  // the readable agent tasks whose owning software matches softwareFilter
  // ("*..." takes all). A task that cannot be opened or whose creator,
  // owning software, type or name cannot be read is left out with an error
  // line, and the listing goes on; a task whose settings text cannot be read
  // is listed with an empty taskData. Returns 0 when every task was read,
  // otherwise the first failing agent result (the readable tasks are still
  // in `out`); the agent's result when it hands out no enumerator (`out`
  // untouched); 14 when no enumerator wrapper could be made.
  // REQUIRES: Initialize() returned true.
  LONG EnumTasks(const wchar_t* softwareFilter, std::vector<AgtTaskScheduleId>& out);

  // Writes `task` into the agent under `taskName`: opens and saves the
  // existing task, or (when it cannot be opened) frees and deletes the name
  // and creates the task anew. Stops at the first failing put. True when the
  // task was stored. REQUIRES: Initialize() returned true.
  bool WriteTask(const wchar_t* taskName, const AgtTaskScheduleClass& task);

  // The result of the latest agent call the bridge recorded; after a failed
  // WriteTask, the failure it recorded, if any (an AddTask or Save refused,
  // an agent gone), rather than that of the closing FreeTask.
  HRESULT LastResult() const { return lastResult_; }
  // The callback, while the bridge lives after Initialize made it.
  AgtSchedulerCallback* Callback() const { return callback_; }

  // The first subkey of HKLM "SOFTWARE\Halvern\Orvantis\Application Plugins"
  // (index order) whose name begins with softwareId, ignoring case (an empty
  // or null id takes the first); softwareId itself (at most 99 characters)
  // when the key cannot be opened or nothing matches.
  static std::wstring LookUpPluginSoftwareId(const wchar_t* softwareId);

 private:
  ~AgtSchedulerImp() override;

  LONG ReleaseReference(bool borrowed);
  void ReleaseScheduler();
  // Balances Initialize's COM set-up, once.
  void ShutDownCom();

  AgtSchedulerCallback* callback_ = nullptr;  // owned
  IAgtScheduler* scheduler_ = nullptr;        // owned
  DWORD comThread_ = 0;                       // thread that set COM up, 0 if none
  std::unique_ptr<wchar_t[]> softwareId_;
  std::unique_ptr<wchar_t[]> agentSoftwareId_;
  HRESULT lastResult_ = S_OK;
  bool comInitialized_ = false;  // this bridge's own CoInitializeEx succeeded
  bool agentSoftwareIdDone_ = false;
  bool comShutDown_ = false;
  LONG borrowed_ = 0;  // references held by notifications; the callback's section guards it
};

// The listing's filter: the creator filter (empty takes every creator) and
// the software filter (beginning with "*" takes every software) each match a
// value that begins with them, ignoring case; an empty filter matches only an
// empty value. Null filters are empty.
bool AgtTaskFilterTakes(const std::wstring& creator, const std::wstring& owningSoftware,
                        const wchar_t* creatorFilter, const wchar_t* softwareFilter);

// Writes `task` into the agent through `bridge` under `taskName`. 0 when
// WriteTask succeeded; 255 when it failed, and at once (without calling the
// agent) when the bridge is null or the name null or empty.
LONG SaveTaskToAgent(AgtSchedulerImp* bridge, const wchar_t* taskName,
                     const AgtTaskScheduleClass& task);
