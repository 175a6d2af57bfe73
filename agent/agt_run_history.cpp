/*
 * Keeps each task's run history in the agent_task_runs table. Every public call runs as one store
 * transaction that first resolves the task name to its row id, returning kAgtTaskNotFound when
 * that fails. Begin inserts an open entry (ended NULL) and marks the task running. SetProcess and
 * End later find that entry by task and run id; End fills in its end, status and result and
 * updates the task row. RecordSkipped writes kAgtRunSkipped entries without touching the task row,
 * and List and ListUnended read entries back through ReadRun.
 */
#include "agent/agt_run_history.h"

#include <algorithm>
#include <climits>

#include "agent/agt_server_results.h"
#include "agent/agt_store_transaction.h"
#include "platform/clock.h"

namespace agent {
namespace {

using platform::SqliteStatement;
using store::ColumnOptionalInt;
using store::FindTaskId;
using store::FoldOrThrow;

// Used only by End, as the end time when the entry gives none.
std::int64_t NowSeconds() { return static_cast<std::int64_t>(platform::CurrentTimeT()); }

// The columns of a run, of agent_task_runs named "r".
#define RUN_COLUMNS                                                                    \
  "r.run_id, r.trigger, r.started, r.ended, r.status, r.result, r.note, r.occurrence," \
  " r.pid, r.pid_start, r.owner_pid, r.owner_start, COALESCE(r.reason, '')"

// A run from RUN_COLUMNS starting at column `first`.
void ReadRun(const SqliteStatement& query, int first, AgtRunEntry* run) {
  // Offsets follow the order of RUN_COLUMNS; ListUnended passes first = 1 because the task name
  // occupies column 0.
  run->runId = std::string(query.ColumnText(first));
  run->trigger = std::string(query.ColumnText(first + 1));
  run->started = query.ColumnInt(first + 2);
  run->ended = ColumnOptionalInt(query, first + 3);
  run->status = static_cast<LONG>(query.ColumnInt(first + 4));
  run->result = static_cast<LONG>(query.ColumnInt(first + 5));
  run->note = std::string(query.ColumnText(first + 6));
  run->occurrence = ColumnOptionalInt(query, first + 7);
  run->pid = static_cast<pid_t>(query.ColumnInt(first + 8));
  run->pidStart = static_cast<std::uint64_t>(query.ColumnInt(first + 9));
  run->ownerPid = static_cast<pid_t>(query.ColumnInt(first + 10));
  run->ownerStart = static_cast<std::uint64_t>(query.ColumnInt(first + 11));
  run->reason = std::string(query.ColumnText(first + 12));
}

// Drops the task's entries beyond the newest kLength.
void Trim(platform::SqliteDatabase& db, std::int64_t task) {
  // The subquery keeps the kLength highest ids of the task. AUTOINCREMENT ids only grow, so the
  // newest entries stay: with 101 entries and kLength 100, the one with the lowest id is deleted.
  SqliteStatement trim = db.Prepare(
      "DELETE FROM agent_task_runs WHERE task = ?1 AND id NOT IN"
      " (SELECT id FROM agent_task_runs WHERE task = ?1 ORDER BY id DESC LIMIT ?2)");
  // ?1 appears twice in the SQL but is bound once, so the first BindInt fills both task slots and
  // the second fills ?2.
  trim.BindInt(task).BindInt(AgtRunHistory::kLength);
  trim.Step();
}

}  // namespace

void AgtRunHistory::CreateTables(platform::SqliteDatabase& db) {
  db.Exec(
      "CREATE TABLE IF NOT EXISTS agent_task_runs("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " task INTEGER NOT NULL REFERENCES agent_tasks(id) ON DELETE CASCADE,"
      " run_id TEXT NOT NULL,"
      " trigger TEXT NOT NULL,"
      " started INTEGER NOT NULL,"
      " ended INTEGER,"
      " status INTEGER NOT NULL,"
      " result INTEGER NOT NULL,"
      " note TEXT NOT NULL)");
  // Columns a file from before them lacks: the occurrence a scheduled run
  // was for, the processes of the run and of the engine that runs it, and
  // why it started as it did.
  struct Column {
    const char* name;
    const char* type;
  };
  for (const Column column : {Column{"occurrence", "INTEGER"}, Column{"pid", "INTEGER"},
                              Column{"pid_start", "INTEGER"}, Column{"owner_pid", "INTEGER"},
                              Column{"owner_start", "INTEGER"}, Column{"reason", "TEXT"}}) {
    SqliteStatement has =
        db.Prepare("SELECT count(*) FROM pragma_table_info('agent_task_runs') WHERE name = ?");
    has.BindText(column.name);
    has.Step();
    if (has.ColumnInt(0) == 0) {
      db.Exec(std::string("ALTER TABLE agent_task_runs ADD COLUMN ") + column.name + " " +
              column.type);
    }
  }
  // Serves the per-task queries ordered by id in Trim and List.
  db.Exec("CREATE INDEX IF NOT EXISTS agent_task_runs_by_task ON agent_task_runs(task, id)");
}

HRESULT AgtRunHistory::Begin(std::wstring_view name, const AgtRunEntry& run,
                             std::optional<std::int64_t> occurrence) {
  return store::RunTransaction(db_, "begin run", true, [&] {
    std::int64_t id = 0;
    if (!FindTaskId(db_, FoldOrThrow(name), &id)) return kAgtTaskNotFound;
    if (occurrence) {
      // The COALESCE makes a NULL fired_through take the occurrence, and MAX keeps it from moving
      // back. For example, with fired_through 500 and occurrence 400, the value stays 500.
      SqliteStatement fired = db_.Prepare(
          "UPDATE agent_task_watch SET fired_through = MAX(COALESCE(fired_through, ?1), ?1)"
          " WHERE task = ?2");
      fired.BindInt(*occurrence).BindInt(id);
      fired.Step();
    }
    {
      // A NULL ended is what ListUnended looks for. The stored status is always
      // kAgtTaskIsStillRunning, whatever run.status holds. The CASE stores NULL when the run has
      // no occurrence, and NULLIF turns zero pids and start ticks and an empty reason into NULL.
      SqliteStatement insert = db_.Prepare(
          "INSERT INTO agent_task_runs(task, run_id, trigger, started, ended, status, result, note,"
          " occurrence, pid, pid_start, owner_pid, owner_start, reason)"
          " VALUES(?, ?, ?, ?, NULL, ?, 0, ?, CASE WHEN ? THEN ? END, NULLIF(?, 0), NULLIF(?, 0),"
          " NULLIF(?, 0), NULLIF(?, 0), NULLIF(?, ''))");
      insert.BindInt(id).BindText(run.runId).BindText(run.trigger).BindInt(run.started);
      insert.BindInt(kAgtTaskIsStillRunning).BindText(run.note);
      insert.BindInt(run.occurrence.has_value()).BindInt(run.occurrence.value_or(0));
      insert.BindInt(run.pid).BindInt(static_cast<std::int64_t>(run.pidStart));
      insert.BindInt(run.ownerPid).BindInt(static_cast<std::int64_t>(run.ownerStart));
      insert.BindText(run.reason);
      insert.Step();
    }
    // Trimming after the insert counts the new entry among the kLength kept.
    Trim(db_, id);
    SqliteStatement status = db_.Prepare("UPDATE agent_tasks SET status = ? WHERE id = ?");
    status.BindInt(kAgtTaskIsStillRunning).BindInt(id);
    status.Step();
    return S_OK;
  });
}

HRESULT AgtRunHistory::End(std::wstring_view name, const AgtRunEntry& run) {
  return store::RunTransaction(db_, "end run", true, [&] {
    std::int64_t id = 0;
    if (!FindTaskId(db_, FoldOrThrow(name), &id)) return kAgtTaskNotFound;
    {
      SqliteStatement update = db_.Prepare(
          "UPDATE agent_task_runs SET ended = ?, status = ?, result = ?, note = ?"
          " WHERE task = ? AND run_id = ?");
      // End goes by run id alone; when no entry matches, the task row below is still updated and
      // S_OK returned.
      update.BindInt(run.ended.value_or(NowSeconds())).BindInt(run.status).BindInt(run.result);
      update.BindText(run.note).BindInt(id).BindText(run.runId);
      update.Step();
    }
    SqliteStatement status = db_.Prepare(
        "UPDATE agent_tasks SET status = ?, last_run_result = ?,"
        " run_count = MIN(run_count + 1, 2147483647) WHERE id = ?");
    status.BindInt(run.status).BindInt(run.result).BindInt(id);
    status.Step();
    return S_OK;
  });
}

HRESULT AgtRunHistory::RecordSkipped(std::wstring_view name, const AgtRunEntry& entry) {
  return store::RunTransaction(db_, "record skipped", true, [&] {
    std::int64_t id = 0;
    if (!FindTaskId(db_, FoldOrThrow(name), &id)) return kAgtTaskNotFound;
    SqliteStatement update = db_.Prepare(
        "UPDATE agent_task_runs SET started = ?, ended = ?, trigger = ?, reason = NULLIF(?, ''),"
        " note = ? WHERE task = ? AND run_id = ? AND status = ?");
    // Without an end time, ended equals started, so the skipped entry spans zero seconds.
    update.BindInt(entry.started).BindInt(entry.ended.value_or(entry.started));
    update.BindText(entry.trigger).BindText(entry.reason).BindText(entry.note);
    update.BindInt(id).BindText(entry.runId).BindInt(kAgtRunSkipped);
    update.Step();
    // A match means the entry already existed, so no insert or trim is needed.
    if (db_.Changes() > 0) return S_OK;
    SqliteStatement insert = db_.Prepare(
        "INSERT INTO agent_task_runs(task, run_id, trigger, started, ended, status, result, note,"
        " reason) VALUES(?, ?, ?, ?, ?, ?, 0, ?, NULLIF(?, ''))");
    insert.BindInt(id).BindText(entry.runId).BindText(entry.trigger).BindInt(entry.started);
    insert.BindInt(entry.ended.value_or(entry.started)).BindInt(kAgtRunSkipped);
    insert.BindText(entry.note).BindText(entry.reason);
    insert.Step();
    // Only the insert path can grow the history, so only it trims.
    Trim(db_, id);
    return S_OK;
  });
}

HRESULT AgtRunHistory::SetProcess(std::wstring_view name, const std::string& runId, pid_t pid,
                                  std::uint64_t pidStart) {
  return store::RunTransaction(db_, "record the run's process", true, [&] {
    std::int64_t id = 0;
    if (!FindTaskId(db_, FoldOrThrow(name), &id)) return kAgtTaskNotFound;
    SqliteStatement update = db_.Prepare(
        "UPDATE agent_task_runs SET pid = ?, pid_start = NULLIF(?, 0) WHERE task = ? AND run_id = "
        "?");
    update.BindInt(pid).BindInt(static_cast<std::int64_t>(pidStart)).BindInt(id).BindText(runId);
    update.Step();
    // Zero changes means the task has no entry with this run id.
    return db_.Changes() > 0 ? S_OK : kAgtTaskNotFound;
  });
}

HRESULT AgtRunHistory::List(std::wstring_view name, std::size_t limit,
                            std::vector<AgtRunEntry>* out) {
  std::vector<AgtRunEntry> runs;
  const HRESULT result = store::RunTransaction(db_, "list runs", false, [&] {
    std::int64_t id = 0;
    if (!FindTaskId(db_, FoldOrThrow(name), &id)) return kAgtTaskNotFound;
    SqliteStatement query =
        db_.Prepare("SELECT " RUN_COLUMNS
                    " FROM agent_task_runs r WHERE r.task = ? ORDER BY r.id DESC LIMIT ?");
    // Clamping keeps a huge size_t limit within the bound integer's range; a limit of 0 yields an
    // empty list.
    query.BindInt(id).BindInt(static_cast<std::int64_t>(std::min<std::size_t>(limit, INT32_MAX)));
    while (query.Step()) ReadRun(query, 0, &runs.emplace_back());
    return S_OK;
  });
  // Rows are gathered in a local vector, so a failure partway through the read leaves *out as it
  // was.
  if (SUCCEEDED(result)) *out = std::move(runs);
  return result;
}

HRESULT AgtRunHistory::ListUnended(std::vector<std::pair<std::wstring, AgtRunEntry>>* out) {
  std::vector<std::pair<std::wstring, AgtRunEntry>> runs;
  const HRESULT result = store::RunTransaction(db_, "list unended runs", false, [&] {
    SqliteStatement query =
        db_.Prepare("SELECT t.name, " RUN_COLUMNS
                    " FROM agent_task_runs r JOIN agent_tasks t ON t.id = r.task"
                    " WHERE r.ended IS NULL ORDER BY r.id");
    while (query.Step()) {
      auto& [name, run] = runs.emplace_back();
      name = store::ColumnWide(query, 0);
      ReadRun(query, 1, &run);
    }
    return S_OK;
  });
  if (SUCCEEDED(result)) *out = std::move(runs);
  return result;
}

}  // namespace agent
