// The agent scheduler's task file: one SQLite database holding the agent
// service's state (running or stopped) and the tasks with their settings.
//
// Tables: agent_service(id = 1, running), agent_tasks (one row per task; the
// column "fold" is the case-folded name that keeps names unique without
// regard to letter case), agent_task_settings(task, position, section,
// key, value), and the engine's: agent_task_runs (each task's run history)
// and agent_task_watch (per task: since when its occurrences are watched,
// the last occurrence that fired). Times there are whole seconds since the
// epoch. Texts are stored as UTF-8; the run-as password only in its
// protected form.
//
// Several processes may share one file (platform::SqliteDatabase): it runs
// in WAL mode, every write is one immediate transaction, and a transaction
// that finds the file busy waits and starts over, for up to kBusyDeadline, so
// another writer's lock never reaches the caller as a failure. The file and
// its folder are created readable by their owner only. SQLite's result codes
// become HRESULTs in one place (HresultFromSqlite).
//
// Thread-safety: every member may be called from any thread; the calls on
// one store are serialised by its database's lock. A store must not be used
// across fork(); a child process opens its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/agt_run_history.h"
#include "agent/agt_task_record.h"
#include "platform/hresult.h"
#include "platform/sqlite_database.h"

namespace agent {

// What the engine keeps of one task between runs of the service.
struct AgtTaskTiming {
  // Occurrences up to this moment are accounted for: the task was made or
  // its schedule changed then.
  std::int64_t watchFrom = 0;
  // The latest occurrence that fired (or was caught up).
  std::optional<std::int64_t> firedThrough;
  // When the task last ran for its schedule: the latest of its runs'
  // moments, the occurrence of a scheduled run and the start of any other.
  std::optional<std::int64_t> lastRun;
};

// The one place where SQLite result codes become the server's results.
HRESULT HresultFromSqlite(int sqliteCode);

class AgtTaskStore {
 public:
  static constexpr std::chrono::seconds kBusyDeadline = platform::kSqliteBusyDeadline;

  // Opens (creating when missing) the task file at `path`. On success stores
  // the store in *out and returns S_OK; on failure leaves *out empty and
  // returns E_INVALIDARG (empty path), kAgtStoreFull, E_ACCESSDENIED or
  // kAgtStoreFailure, with the reason in LastErrorDetail().
  static HRESULT Open(const std::filesystem::path& path, std::unique_ptr<AgtTaskStore>* out);

  ~AgtTaskStore();
  AgtTaskStore(const AgtTaskStore&) = delete;
  AgtTaskStore& operator=(const AgtTaskStore&) = delete;

  // Stores a new task with its settings and status values. kAgtTaskExists
  // when a task of that name (any letter case) is stored; E_INVALIDARG for
  // an empty name or text that is not valid Unicode.
  HRESULT Insert(const AgtTaskRecord& task);
  // Writes every value of the stored task named task.name, and replaces its
  // settings. The stored name (its letter case) and the status values stay.
  // kAgtTaskNotFound when no such task is stored.
  HRESULT Update(const AgtTaskRecord& task);
  // Reads the named task into *out. On failure (kAgtTaskNotFound...) *out is
  // unchanged.
  HRESULT Load(std::wstring_view name, AgtTaskRecord* out);
  // kAgtTaskNotFound when no such task is stored.
  HRESULT Delete(std::wstring_view name);
  // Every task, in the order in which they were stored. On failure *out is
  // unchanged.
  HRESULT List(std::vector<AgtTaskRecord>* out);
  // The scheduler's values of one task (the engine that runs tasks sets
  // them).
  HRESULT SetStatus(std::wstring_view name, LONG status, LONG lastRunResult, LONG runCount);

  // The tasks' run history (agt_run_history.h), in this file.
  AgtRunHistory& history() { return history_; }
  // Every task's timing, by case-folded name (tasks without one are absent).
  HRESULT ListTimings(std::map<std::string, AgtTaskTiming>* out);
  // Records that the occurrence at `occurrence` of the task fired.
  HRESULT MarkFired(std::wstring_view name, std::int64_t occurrence);
  // A number that changes whenever another connection (this process's or
  // another's) has changed the file since the last call; this store's own
  // writes leave it.
  HRESULT DataVersion(std::int64_t* version);
  // The case-folded form of a name, as the maps above key it.
  static std::string FoldName(std::wstring_view name);

  // Whether the agent service runs; a new file says it does.
  HRESULT GetServiceRunning(bool* running);
  HRESULT SetServiceRunning(bool running);

  const std::filesystem::path& path() const { return path_; }

  // What the last failure of the calling thread reported: the operation, the
  // file and SQLite's message. Read it right after a failure.
  static std::string LastErrorDetail();

  // What kind of trouble the last failure of the calling thread was, so a
  // caller can tell a damaged or read-only file from a stopped service.
  enum class Trouble {
    kOther,
    kDamaged,   // not a task file, or a damaged one
    kReadOnly,  // the file (or its folder) cannot be written
    kMissing,   // no file, or no folder for it
  };
  static Trouble LastTrouble();

 private:
  AgtTaskStore(std::unique_ptr<platform::SqliteDatabase> db, std::filesystem::path path);

  template <typename Fn>
  HRESULT Run(const char* operation, bool write, Fn&& body);
  HRESULT Initialise();
  bool FindId(const std::string& fold, std::int64_t* id);
  void WriteSettings(std::int64_t id, const AgtTaskRecord& task);
  void WriteWatch(std::int64_t id, const AgtTaskRecord& task);
  void ReadSettings(std::map<std::int64_t, std::vector<AgtTaskSetting>>* settings,
                    const std::int64_t* onlyId);

  const std::unique_ptr<platform::SqliteDatabase> db_;
  const std::filesystem::path path_;
  AgtRunHistory history_;
};

}  // namespace agent
