/*
 * Keeps the agent's tasks in an SQLite file: one agent_tasks row per case-folded name, with
 * settings, watch rows and the service flag in tables of their own. The column tables below drive
 * both the generated SQL texts and the bind and read loops, so statement text and value order come
 * from one list and must stay in step. Each public method does its work as one transaction through
 * Run. There, invalid text thrown by FoldOrThrow or Utf8OrThrow and SQLite failures become results
 * and roll everything back. Open builds the store and runs Initialise, which creates or checks the
 * tables, before the store is handed out.
 */
#include "agent/agt_task_store.h"

#include <algorithm>
#include <climits>
#include <new>
#include <optional>

#include "agent/agt_server_results.h"
#include "agent/agt_store_transaction.h"
#include "platform/clock.h"
#include "platform/registry_text.h"

namespace agent {
namespace {

using platform::SqliteDatabase;
using platform::SqliteStatement;
using platform::SqliteStatus;
using store::FoldOrThrow;
using store::RecordFailure;
using store::Utf8OrThrow;

std::int64_t NowSeconds() { return static_cast<std::int64_t>(platform::CurrentTimeT()); }

// The columns of agent_tasks beside id, fold and name. The SQL texts below
// are built from these fixed names only; values always go through bindings.
struct TextColumn {
  const char* column;
  std::wstring AgtTaskRecord::*field;
};
// This order is the order of binding in BindValues, of reading in ReadRow and of the columns in
// every generated statement. A column added here is not added to an existing file's table, because
// CREATE TABLE IF NOT EXISTS leaves that table as it is.
constexpr TextColumn kTextColumns[] = {
    {"display_name", &AgtTaskRecord::displayName},
    {"creator", &AgtTaskRecord::creator},
    {"owning_software", &AgtTaskRecord::owningSoftware},
    {"creation_mark", &AgtTaskRecord::creationMark},
    {"task_type", &AgtTaskRecord::taskType},
    {"task_data", &AgtTaskRecord::taskData},
    {"run_as_user", &AgtTaskRecord::runAsUser},
    {"run_as_domain", &AgtTaskRecord::runAsDomain},
    {"run_as_password", &AgtTaskRecord::protectedPassword},
};

struct TaskNumberColumn {
  const char* column;
  LONG AgtTaskRecord::*field;
};
constexpr TaskNumberColumn kTaskNumberColumns[] = {
    {"enabled", &AgtTaskRecord::enabled},
    {"run_if_missed", &AgtTaskRecord::runIfMissed},
    {"missed_task_delay", &AgtTaskRecord::missedTaskDelay},
    {"scan_period", &AgtTaskRecord::scanPeriod},
};

// Written at insert and by SetStatus only.
constexpr TaskNumberColumn kStatusColumns[] = {
    {"status", &AgtTaskRecord::status},
    {"last_run_result", &AgtTaskRecord::lastRunResult},
    {"run_count", &AgtTaskRecord::runCount},
};

// Each entry sets exactly one of wide and narrow. Every loop over these entries tests wide first
// and otherwise uses narrow.
struct ScheduleColumn {
  const char* column;
  LONG AgtScheduleValues::*wide;     // null for a 16-bit value
  SHORT AgtScheduleValues::*narrow;  // null for a 32-bit value
};
constexpr ScheduleColumn kScheduleColumns[] = {
    {"gmt_time", &AgtScheduleValues::gmtTime, nullptr},
    {"start_hour", &AgtScheduleValues::startHour, nullptr},
    {"start_minute", &AgtScheduleValues::startMinute, nullptr},
    {"start_day", &AgtScheduleValues::startDay, nullptr},
    {"start_month", nullptr, &AgtScheduleValues::startMonth},
    {"start_year", &AgtScheduleValues::startYear, nullptr},
    {"end_date_enabled", &AgtScheduleValues::endDateEnabled, nullptr},
    {"end_day", &AgtScheduleValues::endDay, nullptr},
    {"end_month", &AgtScheduleValues::endMonth, nullptr},
    {"end_year", &AgtScheduleValues::endYear, nullptr},
    {"repeatable", &AgtScheduleValues::repeatable, nullptr},
    {"repeat_option", nullptr, &AgtScheduleValues::repeatOption},
    {"repeat_interval", &AgtScheduleValues::repeatInterval, nullptr},
    {"until_option", nullptr, &AgtScheduleValues::untilOption},
    {"until_hour", &AgtScheduleValues::untilHour, nullptr},
    {"until_minute", &AgtScheduleValues::untilMinute, nullptr},
    {"until_duration", &AgtScheduleValues::untilDuration, nullptr},
    {"randomization_enabled", &AgtScheduleValues::randomizationEnabled, nullptr},
    {"randomization_wnd_mins", &AgtScheduleValues::randomizationWndMins, nullptr},
    {"once_a_day_enabled", &AgtScheduleValues::onceADayEnabled, nullptr},
    {"daily_repeat_days", &AgtScheduleValues::dailyRepeatDays, nullptr},
    {"weekly_repeat_weeks", &AgtScheduleValues::weeklyRepeatWeeks, nullptr},
    {"weekly_mask_days_of_week", &AgtScheduleValues::weeklyMaskDaysOfWeek, nullptr},
    {"monthly_option", nullptr, &AgtScheduleValues::monthlyOption},
    {"monthly_day_num_of_month", &AgtScheduleValues::monthlyDayNumOfMonth, nullptr},
    {"monthly_week_num_of_month", &AgtScheduleValues::monthlyWeekNumOfMonth, nullptr},
    {"monthly_day_of_week", &AgtScheduleValues::monthlyDayOfWeek, nullptr},
    {"monthly_mask_months_of_year", &AgtScheduleValues::monthlyMaskMonthsOfYear, nullptr},
    {"idle_minutes", &AgtScheduleValues::idleMinutes, nullptr},
    {"schedule_type", &AgtScheduleValues::scheduleType, nullptr},
    {"startup_delay", &AgtScheduleValues::startupDelay, nullptr},
};

// The value columns in one fixed order: texts, task numbers, schedule.
std::vector<std::string> ValueColumns() {
  // Shared by InsertSql, UpdateSql and SelectSql so the three agree. The status columns are left
  // out because Update must not write them.
  std::vector<std::string> columns;
  for (const TextColumn& c : kTextColumns) columns.emplace_back(c.column);
  for (const TaskNumberColumn& c : kTaskNumberColumns) columns.emplace_back(c.column);
  for (const ScheduleColumn& c : kScheduleColumns) columns.emplace_back(c.column);
  return columns;
}

std::string Join(const std::vector<std::string>& parts, const char* separator) {
  std::string result;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) result += separator;
    result += parts[i];
  }
  return result;
}

const std::string& CreateTasksSql() {
  // Built once, on first use. fold is UNIQUE, so two names that differ only in letter case cannot
  // both be stored. AUTOINCREMENT keeps the ids of deleted tasks from being handed out again.
  static const std::string sql = [] {
    std::string text =
        "CREATE TABLE IF NOT EXISTS agent_tasks("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " fold TEXT NOT NULL UNIQUE,"
        " name TEXT NOT NULL";
    for (const TextColumn& c : kTextColumns)
      text += std::string(", ") + c.column + " TEXT NOT NULL";
    for (const TaskNumberColumn& c : kTaskNumberColumns) {
      text += std::string(", ") + c.column + " INTEGER NOT NULL";
    }
    for (const TaskNumberColumn& c : kStatusColumns) {
      text += std::string(", ") + c.column + " INTEGER NOT NULL";
    }
    for (const ScheduleColumn& c : kScheduleColumns) {
      text += std::string(", ") + c.column + " INTEGER NOT NULL";
    }
    return text + ")";
  }();
  return sql;
}

const std::string& InsertSql() {
  static const std::string sql = [] {
    // Columns are fold, name, the value columns, then the status columns, with one '?' each.
    // Insert binds in exactly this order.
    std::vector<std::string> columns = {"fold", "name"};
    for (std::string& c : ValueColumns()) columns.push_back(std::move(c));
    for (const TaskNumberColumn& c : kStatusColumns) columns.emplace_back(c.column);
    std::vector<std::string> marks(columns.size(), "?");
    return "INSERT INTO agent_tasks(" + Join(columns, ", ") + ") VALUES(" + Join(marks, ", ") + ")";
  }();
  return sql;
}

const std::string& UpdateSql() {
  static const std::string sql = [] {
    std::vector<std::string> assignments;
    for (const std::string& c : ValueColumns()) assignments.push_back(c + " = ?");
    // The fold is the last placeholder, so Update binds it after BindValues. The name column is
    // never set, so a name keeps the letter case it was first given.
    return "UPDATE agent_tasks SET " + Join(assignments, ", ") + " WHERE fold = ?";
  }();
  return sql;
}

const std::string& SelectSql(bool one) {
  static const std::string base = [] {
    // ReadRow reads these columns by position: id, name, the value columns, then the status
    // columns. ORDER BY id lists tasks in insertion order.
    std::vector<std::string> columns = {"id", "name"};
    for (std::string& c : ValueColumns()) columns.push_back(std::move(c));
    for (const TaskNumberColumn& c : kStatusColumns) columns.emplace_back(c.column);
    return "SELECT " + Join(columns, ", ") + " FROM agent_tasks";
  }();
  static const std::string single = base + " WHERE fold = ?";
  static const std::string all = base + " ORDER BY id";
  return one ? single : all;
}

}  // namespace

HRESULT HresultFromSqlite(int sqliteCode) {
  // Masking with 0xFF reduces an extended result code to its primary code, so every variant of
  // SQLITE_READONLY maps to kAgtStoreReadOnly. A step that produced a row or finished counts as
  // success. Any code not listed becomes kAgtStoreFailure.
  switch (sqliteCode & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return S_OK;
    case SQLITE_NOMEM:
      return E_OUTOFMEMORY;
    case SQLITE_READONLY:
      return kAgtStoreReadOnly;
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return E_ACCESSDENIED;
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
    case SQLITE_MISMATCH:
      return E_INVALIDARG;
    case SQLITE_FULL:
      return kAgtStoreFull;
    default:
      return kAgtStoreFailure;
  }
}

namespace {

void BindWide(SqliteStatement& query, std::wstring_view value) {
  // Text that is not valid Unicode throws ResultError{E_INVALIDARG}. The transaction then ends
  // with that result and rolls back any rows already written in it.
  query.BindText(Utf8OrThrow(value));
}

void BindValues(SqliteStatement& query, const AgtTaskRecord& task) {
  for (const TextColumn& c : kTextColumns) BindWide(query, task.*c.field);
  for (const TaskNumberColumn& c : kTaskNumberColumns) query.BindInt(task.*c.field);
  for (const ScheduleColumn& c : kScheduleColumns) {
    query.BindInt(c.wide != nullptr ? task.schedule.*c.wide : task.schedule.*c.narrow);
  }
}

// Reads a row of SelectSql into *task; returns the row's id.
std::int64_t ReadRow(const SqliteStatement& query, AgtTaskRecord* task) {
  // column advances once per read, so the reads must follow SelectSql's order exactly. A narrow
  // schedule value is cast back to SHORT, and every other number to LONG.
  int column = 0;
  const std::int64_t id = query.ColumnInt(column++);
  task->name = store::ColumnWide(query, column++);
  for (const TextColumn& c : kTextColumns) task->*c.field = store::ColumnWide(query, column++);
  for (const TaskNumberColumn& c : kTaskNumberColumns) {
    task->*c.field = static_cast<LONG>(query.ColumnInt(column++));
  }
  for (const ScheduleColumn& c : kScheduleColumns) {
    const std::int64_t value = query.ColumnInt(column++);
    if (c.wide != nullptr) {
      task->schedule.*c.wide = static_cast<LONG>(value);
    } else {
      task->schedule.*c.narrow = static_cast<SHORT>(value);
    }
  }
  for (const TaskNumberColumn& c : kStatusColumns) {
    task->*c.field = static_cast<LONG>(query.ColumnInt(column++));
  }
  return id;
}

}  // namespace

AgtTaskStore::AgtTaskStore(std::unique_ptr<SqliteDatabase> db, std::filesystem::path path)
    : db_(std::move(db)), path_(std::move(path)), history_(*db_) {}

AgtTaskStore::~AgtTaskStore() = default;

HRESULT AgtTaskStore::Open(const std::filesystem::path& path, std::unique_ptr<AgtTaskStore>* out) {
  out->reset();
  if (path.empty()) {
    // An empty path fails without touching SQLite, but it still records a failure so the thread's
    // last failure has a detail.
    RecordFailure(SQLITE_MISUSE, "no agent task file given");
    return E_INVALIDARG;
  }
  std::unique_ptr<SqliteDatabase> db;
  if (const SqliteStatus opened =
          SqliteDatabase::Open(path, SqliteDatabase::Access::kReadWrite, &db);
      !opened.ok()) {
    RecordFailure(opened.code, opened.detail);
    return HresultFromSqlite(opened.code);
  }
  std::unique_ptr<AgtTaskStore> store(new (std::nothrow) AgtTaskStore(std::move(db), path));
  if (!store) {
    return E_OUTOFMEMORY;
  }
  // If Initialise fails, the store, and the database with it, is destroyed on return and *out
  // stays empty.
  const HRESULT result = store->Initialise();
  if (SUCCEEDED(result)) {
    *out = std::move(store);
  }
  return result;
}

template <typename Fn>
HRESULT AgtTaskStore::Run(const char* operation, bool write, Fn&& body) {
  // The lambda becomes the std::function that RunTransaction takes. A ResultError or SQLite
  // failure thrown inside it becomes the returned result.
  return store::RunTransaction(*db_, operation, write, std::forward<Fn>(body));
}

HRESULT AgtTaskStore::Initialise() {
  if (db_->IsReadOnly()) {
    // A file SQLite can only read (a read-only state folder or mount) is
    // read as it is: creating tables would be a write. A file without them
    // is no agent task file.
    return Run("open", false, [&] {
      // Either query fails when its table is missing, and RunTransaction turns that failure into
      // the result Open returns.
      db_->Exec("SELECT count(*) FROM agent_service");
      db_->Exec("SELECT count(*) FROM agent_tasks");
      return S_OK;
    });
  }
  return Run("create tables", true, [&] {
    // The CHECK on id keeps agent_service to the single row 1.
    db_->Exec(
        "CREATE TABLE IF NOT EXISTS agent_service("
        " id INTEGER PRIMARY KEY CHECK (id = 1),"
        " running INTEGER NOT NULL)");
    // INSERT OR IGNORE gives a new file running = 1 and leaves an existing value alone.
    db_->Exec("INSERT OR IGNORE INTO agent_service(id, running) VALUES(1, 1)");
    // agent_tasks is created before the watch and settings tables, which reference its id.
    db_->Exec(CreateTasksSql());
    AgtRunHistory::CreateTables(*db_);
    db_->Exec(
        "CREATE TABLE IF NOT EXISTS agent_task_watch("
        " task INTEGER PRIMARY KEY REFERENCES agent_tasks(id) ON DELETE CASCADE,"
        " watch_from INTEGER NOT NULL,"
        " fired_through INTEGER,"
        " schedule_key TEXT NOT NULL)");
    // Tasks of a file from before the engine are watched from now on, so
    // their past occurrences do not count as missed.
    {
      // INSERT OR IGNORE skips tasks that already have a watch row, so this step can run at every
      // open. Rows it adds get an empty schedule_key, which no ScheduleKey equals, so the first
      // Update of such a task starts its watch afresh.
      SqliteStatement adopt = db_->Prepare(
          "INSERT OR IGNORE INTO agent_task_watch(task, watch_from, fired_through, schedule_key)"
          " SELECT id, ?, NULL, '' FROM agent_tasks");
      adopt.BindInt(NowSeconds());
      adopt.Step();
    }
    db_->Exec(
        "CREATE TABLE IF NOT EXISTS agent_task_settings("
        " task INTEGER NOT NULL REFERENCES agent_tasks(id) ON DELETE CASCADE,"
        " position INTEGER NOT NULL,"
        " section TEXT NOT NULL,"
        " key TEXT NOT NULL,"
        " value TEXT NOT NULL,"
        " PRIMARY KEY (task, position))");
    return S_OK;
  });
}

bool AgtTaskStore::FindId(const std::string& fold, std::int64_t* id) {
  return store::FindTaskId(*db_, fold, id);
}

void AgtTaskStore::WriteSettings(std::int64_t id, const AgtTaskRecord& task) {
  {
    // Settings are replaced whole. All old rows are deleted, then each entry is inserted with
    // position 0, 1, 2 and so on. The stored order is the vector's order, and a removed entry
    // leaves no row behind.
    SqliteStatement clear = db_->Prepare("DELETE FROM agent_task_settings WHERE task = ?");
    clear.BindInt(id);
    clear.Step();
  }
  std::int64_t position = 0;
  for (const AgtTaskSetting& setting : task.settings) {
    SqliteStatement insert = db_->Prepare(
        "INSERT INTO agent_task_settings(task, position, section, key, value)"
        " VALUES(?, ?, ?, ?, ?)");
    insert.BindInt(id).BindInt(position++);
    BindWide(insert, setting.section);
    BindWide(insert, setting.key);
    BindWide(insert, setting.value);
    insert.Step();
  }
}

void AgtTaskStore::ReadSettings(std::map<std::int64_t, std::vector<AgtTaskSetting>>* settings,
                                const std::int64_t* onlyId) {
  // Rows are appended to the map under their task id in position order. With onlyId, only that
  // task's rows are read; otherwise every task's rows are read. A map that already holds entries
  // grows rather than being replaced.
  const std::string sql = onlyId != nullptr
                              ? "SELECT task, section, key, value FROM agent_task_settings"
                                " WHERE task = ? ORDER BY position"
                              : "SELECT task, section, key, value FROM agent_task_settings"
                                " ORDER BY task, position";
  SqliteStatement query = db_->Prepare(sql);
  if (onlyId != nullptr) {
    query.BindInt(*onlyId);
  }
  while (query.Step()) {
    (*settings)[query.ColumnInt(0)].push_back(
        {store::ColumnWide(query, 1), store::ColumnWide(query, 2), store::ColumnWide(query, 3)});
  }
}

namespace {

// What decides when a task runs: a change of it starts the task's watch
// afresh, so the engine does not take occurrences of an old schedule (or of
// the time before the task existed) for missed runs.
std::string ScheduleKey(const AgtTaskRecord& task) {
  // The key is enabled, then every schedule value in kScheduleColumns order, joined by commas. For
  // example, enabled 1 with gmt_time 0 and start_hour 9 gives a key that begins "1,0,9,".
  // Switching a task on or off therefore also changes its key.
  std::string key = std::to_string(task.enabled);
  for (const ScheduleColumn& c : kScheduleColumns) {
    key += ',';
    key += std::to_string(c.wide != nullptr ? task.schedule.*c.wide : task.schedule.*c.narrow);
  }
  return key;
}

}  // namespace

void AgtTaskStore::WriteWatch(std::int64_t id, const AgtTaskRecord& task) {
  const std::string key = ScheduleKey(task);
  // A task with no watch row gets one watched from now, with nothing fired. An existing row
  // changes only when its key differs, and then only watch_from and schedule_key change while
  // fired_through keeps its value. Saving a task whose schedule is unchanged leaves its watch as
  // it was.
  SqliteStatement upsert = db_->Prepare(
      "INSERT INTO agent_task_watch(task, watch_from, fired_through, schedule_key)"
      " VALUES(?1, ?2, NULL, ?3)"
      " ON CONFLICT(task) DO UPDATE SET watch_from = ?2, schedule_key = ?3"
      " WHERE schedule_key <> ?3");
  upsert.BindInt(id).BindInt(NowSeconds()).BindText(key);
  upsert.Step();
}

std::string AgtTaskStore::FoldName(std::wstring_view name) {
  try {
    // Catches only ResultError and answers an empty string for a name that FoldOrThrow rejects.
    return FoldOrThrow(name);
  } catch (const store::ResultError&) {
    return {};
  }
}

HRESULT AgtTaskStore::ListTimings(std::map<std::string, AgtTaskTiming>* out) {
  std::map<std::string, AgtTaskTiming> timings;
  const HRESULT result = Run("list timings", false, [&] {
    // The inner join leaves out tasks that have no watch row. lastRun is the latest occurrence
    // among runs whose status is not kAgtRunSkipped, taking the start time where occurrence is
    // NULL, and it is null when there is no such run.
    SqliteStatement query = db_->Prepare(
        "SELECT t.fold, w.watch_from, w.fired_through,"
        " (SELECT MAX(COALESCE(r.occurrence, r.started)) FROM agent_task_runs r"
        "  WHERE r.task = t.id AND r.status <> ?)"
        " FROM agent_tasks t JOIN agent_task_watch w ON w.task = t.id");
    query.BindInt(kAgtRunSkipped);  // no run
    while (query.Step()) {
      AgtTaskTiming& timing = timings[std::string(query.ColumnText(0))];
      timing.watchFrom = query.ColumnInt(1);
      timing.firedThrough = store::ColumnOptionalInt(query, 2);
      timing.lastRun = store::ColumnOptionalInt(query, 3);
    }
    return S_OK;
  });
  // The map is filled in a local and moved to *out only on success, so a failure leaves *out
  // untouched.
  if (SUCCEEDED(result)) *out = std::move(timings);
  return result;
}

HRESULT AgtTaskStore::MarkFired(std::wstring_view name, std::int64_t occurrence) {
  return Run("mark fired", true, [&] {
    std::int64_t id = 0;
    if (!FindId(FoldOrThrow(name), &id)) return kAgtTaskNotFound;
    // COALESCE turns a NULL fired_through into the occurrence and MAX keeps the larger, so
    // fired_through only moves forward. For example, at 100, marking 90 leaves 100 and marking 120
    // sets 120. A found task without a watch row changes nothing and still answers S_OK.
    SqliteStatement update = db_->Prepare(
        "UPDATE agent_task_watch SET fired_through = MAX(COALESCE(fired_through, ?1), ?1)"
        " WHERE task = ?2");
    update.BindInt(occurrence).BindInt(id);
    update.Step();
    return S_OK;
  });
}

HRESULT AgtTaskStore::DataVersion(std::int64_t* version) {
  std::int64_t value = 0;
  const HRESULT result = Run("read data version", false, [&] {
    // SQLite changes this value when another connection commits to the file, so two readings can
    // be compared to learn whether the file changed. *version is left alone on failure.
    SqliteStatement query = db_->Prepare("PRAGMA data_version");
    if (query.Step()) value = query.ColumnInt(0);
    return S_OK;
  });
  if (SUCCEEDED(result)) *version = value;
  return result;
}

HRESULT AgtTaskStore::Insert(const AgtTaskRecord& task) {
  return Run("insert task", true, [&] {
    const std::string fold = FoldOrThrow(task.name);
    std::int64_t id = 0;
    // Checked first so that an existing name answers kAgtTaskExists rather than a UNIQUE
    // constraint failure.
    if (FindId(fold, &id)) {
      return kAgtTaskExists;
    }
    {
      SqliteStatement insert = db_->Prepare(InsertSql());
      insert.BindText(fold);
      BindWide(insert, task.name);
      BindValues(insert, task);
      for (const TaskNumberColumn& c : kStatusColumns) insert.BindInt(task.*c.field);
      insert.Step();
    }
    // Settings and watch rows refer to this new id, so they are written only after the insert.
    id = db_->LastInsertRowId();
    WriteSettings(id, task);
    WriteWatch(id, task);
    return S_OK;
  });
}

HRESULT AgtTaskStore::Update(const AgtTaskRecord& task) {
  return Run("update task", true, [&] {
    const std::string fold = FoldOrThrow(task.name);
    std::int64_t id = 0;
    // If no stored task has this folded name, for example because it was deleted meanwhile, the
    // answer is kAgtTaskNotFound and nothing is written.
    if (!FindId(fold, &id)) {
      return kAgtTaskNotFound;
    }
    {
      SqliteStatement update = db_->Prepare(UpdateSql());
      BindValues(update, task);
      update.BindText(fold);
      update.Step();
    }
    WriteSettings(id, task);
    WriteWatch(id, task);
    return S_OK;
  });
}

HRESULT AgtTaskStore::Load(std::wstring_view name, AgtTaskRecord* out) {
  AgtTaskRecord task;
  const HRESULT result = Run("load task", false, [&] {
    const std::string fold = FoldOrThrow(name);
    std::int64_t id = 0;
    {
      SqliteStatement query = db_->Prepare(SelectSql(true));
      query.BindText(fold);
      if (!query.Step()) {
        return kAgtTaskNotFound;
      }
      id = ReadRow(query, &task);
    }
    std::map<std::int64_t, std::vector<AgtTaskSetting>> settings;
    ReadSettings(&settings, &id);
    // settings[id] inserts an empty list when the task has no settings, so the loaded record then
    // has none.
    task.settings = std::move(settings[id]);
    return S_OK;
  });
  if (SUCCEEDED(result)) {
    *out = std::move(task);
  }
  return result;
}

HRESULT AgtTaskStore::Delete(std::wstring_view name) {
  return Run("delete task", true, [&] {
    SqliteStatement query = db_->Prepare("DELETE FROM agent_tasks WHERE fold = ?");
    query.BindText(FoldOrThrow(name));
    query.Step();
    // Changes() counts the rows this DELETE removed, so zero means no task had that folded name.
    return db_->Changes() == 0 ? kAgtTaskNotFound : S_OK;
  });
}

HRESULT AgtTaskStore::List(std::vector<AgtTaskRecord>* out) {
  std::vector<AgtTaskRecord> tasks;
  const HRESULT result = Run("list tasks", false, [&] {
    std::vector<std::int64_t> ids;
    {
      // ids[i] belongs to tasks[i]. Settings are read for every task in one query and matched by
      // id, and a task with none keeps an empty list.
      SqliteStatement query = db_->Prepare(SelectSql(false));
      while (query.Step()) {
        tasks.emplace_back();
        ids.push_back(ReadRow(query, &tasks.back()));
      }
    }
    std::map<std::int64_t, std::vector<AgtTaskSetting>> settings;
    ReadSettings(&settings, nullptr);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      auto found = settings.find(ids[i]);
      if (found != settings.end()) {
        tasks[i].settings = std::move(found->second);
      }
    }
    return S_OK;
  });
  if (SUCCEEDED(result)) {
    *out = std::move(tasks);
  }
  return result;
}

HRESULT AgtTaskStore::SetStatus(std::wstring_view name, LONG status, LONG lastRunResult,
                                LONG runCount) {
  return Run("set task status", true, [&] {
    SqliteStatement query = db_->Prepare(
        "UPDATE agent_tasks SET status = ?, last_run_result = ?, run_count = ? WHERE fold = ?");
    // The fold is bound last to match the WHERE placeholder. A name that FoldOrThrow rejects ends
    // the call with E_INVALIDARG before anything is written.
    query.BindInt(status).BindInt(lastRunResult).BindInt(runCount).BindText(FoldOrThrow(name));
    query.Step();
    return db_->Changes() == 0 ? kAgtTaskNotFound : S_OK;
  });
}

HRESULT AgtTaskStore::GetServiceRunning(bool* running) {
  if (running == nullptr) {
    return E_POINTER;
  }
  bool value = false;
  const HRESULT result = Run("read service state", false, [&] {
    SqliteStatement query = db_->Prepare("SELECT running FROM agent_service WHERE id = 1");
    // A missing row reads as running, the same value Initialise writes by default.
    value = !query.Step() || query.ColumnInt(0) != 0;
    return S_OK;
  });
  if (SUCCEEDED(result)) {
    *running = value;
  }
  return result;
}

HRESULT AgtTaskStore::SetServiceRunning(bool running) {
  return Run("set service state", true, [&] {
    // INSERT OR REPLACE also recreates row 1 if it has been removed.
    SqliteStatement query =
        db_->Prepare("INSERT OR REPLACE INTO agent_service(id, running) VALUES(1, ?)");
    query.BindInt(running ? 1 : 0);
    query.Step();
    return S_OK;
  });
}

}  // namespace agent
