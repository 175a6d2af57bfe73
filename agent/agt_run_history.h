// Each agent task's run history, kept in the agent's task file beside the
// task (table agent_task_runs): one entry a run, the newest kLength kept.
// Times are whole seconds since the epoch.
//
// Thread-safety: as AgtTaskStore, whose database it shares.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/agt_scheduler_codes.h"
#include "platform/hresult.h"
#include "platform/sqlite_database.h"

namespace agent {

// The status of a history entry for occurrences (or a retry) that started
// no run, because a run of the task was still going or the service stopped
// first. Only history entries have it, never a task.
inline constexpr LONG kAgtRunSkipped = 7;

// One run of a task, as its history keeps it.
struct AgtRunEntry {
  std::string runId;
  std::string trigger;  // "schedule", "catch-up", "manual", "retry"
  std::int64_t started = 0;
  std::optional<std::int64_t> ended;  // unset while it runs
  LONG status = kAgtTaskIsStillRunning;
  LONG result = 0;
  std::string note;  // why it failed or was stopped; empty otherwise
  // Why it started as it did, beyond its trigger: queued behind a run,
  // started beside one, after stopping one, a retry; what a skipped entry
  // skipped. Empty for a plain start (and in entries older than it).
  std::string reason;
  // A scheduled run: the occurrence it is for (it counts as that day's run
  // for "once a day", whenever its random delay let it start).
  std::optional<std::int64_t> occurrence;
  // The handler's process (ProcessStartTicks of agt_run_processes.h names
  // it beyond pid reuse) and the engine's process that runs it; 0 unknown.
  pid_t pid = 0;
  std::uint64_t pidStart = 0;
  pid_t ownerPid = 0;
  std::uint64_t ownerStart = 0;
};

class AgtRunHistory {
 public:
  static constexpr int kLength = 100;

  // `db` is the task file's; it must outlive the history.
  explicit AgtRunHistory(platform::SqliteDatabase& db) : db_(db) {}
  AgtRunHistory(const AgtRunHistory&) = delete;
  AgtRunHistory& operator=(const AgtRunHistory&) = delete;

  // Creates the table, or adds the columns an older file lacks. Inside the
  // caller's write transaction.
  static void CreateTables(platform::SqliteDatabase& db);

  // Marks the task running and adds the run to its history (the oldest
  // entries beyond kLength go). With `occurrence`, also records that it
  // fired (as AgtTaskStore::MarkFired), in the same transaction.
  // kAgtTaskNotFound when no such task is stored.
  HRESULT Begin(std::wstring_view name, const AgtRunEntry& run,
                std::optional<std::int64_t> occurrence = std::nullopt);
  // Ends that entry, sets the task's status and last result and counts the
  // run. kAgtTaskNotFound when no such task is stored.
  HRESULT End(std::wstring_view name, const AgtRunEntry& run);
  // Records the handler's process of a begun run. kAgtTaskNotFound when no
  // such task or run is stored.
  HRESULT SetProcess(std::wstring_view name, const std::string& runId, pid_t pid,
                     std::uint64_t pidStart);
  // Adds or (same run id) updates an entry of status kAgtRunSkipped: its
  // started, ended, trigger, reason and note. The task's status, last result
  // and run count stay. kAgtTaskNotFound when no such task is stored.
  HRESULT RecordSkipped(std::wstring_view name, const AgtRunEntry& entry);
  // Every run the history shows as going, with its task's name, oldest first.
  HRESULT ListUnended(std::vector<std::pair<std::wstring, AgtRunEntry>>* out);
  // The task's runs, newest first, at most `limit`. On failure *out is
  // unchanged.
  HRESULT List(std::wstring_view name, std::size_t limit, std::vector<AgtRunEntry>* out);

 private:
  platform::SqliteDatabase& db_;
};

}  // namespace agent
