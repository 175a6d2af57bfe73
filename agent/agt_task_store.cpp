#include "agent/agt_task_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <thread>

#include "agent/agt_server_results.h"
#include "agent/agt_task_filter.h"
#include "platform/registry_text.h"

namespace agent {
namespace {

thread_local std::string lastDetail;

// Failures inside a transaction unwind to AgtTaskStore::Run, which rolls
// back and answers with an HRESULT; nothing here crosses the public API.
struct SqliteFailure {
  int code;
  std::string message;
};
struct ResultError {
  HRESULT code;
};

bool IsBusy(int code) {
  const int primary = code & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

std::string Utf8OrThrow(std::wstring_view text) {
  std::optional<std::string> utf8 = platform::registry::ToUtf8(text);
  if (!utf8) {
    throw ResultError{E_INVALIDARG};
  }
  return std::move(*utf8);
}

std::string FoldOrThrow(std::wstring_view name) {
  if (name.empty()) {
    throw ResultError{E_INVALIDARG};
  }
  std::optional<std::string> fold = FoldTaskName(name);
  if (!fold) {
    throw ResultError{E_INVALIDARG};
  }
  return std::move(*fold);
}

// The columns of agent_tasks beside id, fold and name. The SQL texts below
// are built from these fixed names only; values always go through bindings.
struct TextColumn {
  const char* column;
  std::wstring AgtTaskRecord::*field;
};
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

struct ScheduleColumn {
  const char* column;
  LONG AgtScheduleValues::*wide;    // null for a 16-bit value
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
  static const std::string sql = [] {
    std::string text =
        "CREATE TABLE IF NOT EXISTS agent_tasks("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " fold TEXT NOT NULL UNIQUE,"
        " name TEXT NOT NULL";
    for (const TextColumn& c : kTextColumns) text += std::string(", ") + c.column + " TEXT NOT NULL";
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
    std::vector<std::string> columns = {"fold", "name"};
    for (std::string& c : ValueColumns()) columns.push_back(std::move(c));
    for (const TaskNumberColumn& c : kStatusColumns) columns.emplace_back(c.column);
    std::vector<std::string> marks(columns.size(), "?");
    return "INSERT INTO agent_tasks(" + Join(columns, ", ") + ") VALUES(" + Join(marks, ", ") +
           ")";
  }();
  return sql;
}

const std::string& UpdateSql() {
  static const std::string sql = [] {
    std::vector<std::string> assignments;
    for (const std::string& c : ValueColumns()) assignments.push_back(c + " = ?");
    return "UPDATE agent_tasks SET " + Join(assignments, ", ") + " WHERE fold = ?";
  }();
  return sql;
}

const std::string& SelectSql(bool one) {
  static const std::string base = [] {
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
  switch (sqliteCode & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return S_OK;
    case SQLITE_NOMEM:
      return E_OUTOFMEMORY;
    case SQLITE_READONLY:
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

std::string AgtTaskStore::LastErrorDetail() { return lastDetail; }

class AgtTaskStore::Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    const int code = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()),
                                        SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
    if (code != SQLITE_OK) {
      std::string message = sqlite3_errmsg(db);
      sqlite3_finalize(stmt_);
      throw SqliteFailure{code, std::move(message)};
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

namespace {

// One use of a prepared statement: binds in order, steps, and resets it on
// the way out so that no statement stays active between transactions.
class Query {
 public:
  explicit Query(AgtTaskStore::Statement& statement) : stmt_(statement.get()) {}
  ~Query() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  Query& Int(std::int64_t value) {
    Check(sqlite3_bind_int64(stmt_, ++next_, value));
    return *this;
  }
  Query& Text(const std::string& value) {
    Check(sqlite3_bind_text(stmt_, ++next_, value.data(), static_cast<int>(value.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  Query& WideText(std::wstring_view value) { return Text(Utf8OrThrow(value)); }
  bool Step() {
    const int code = sqlite3_step(stmt_);
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    Check(code);
    return false;
  }
  std::int64_t ColumnInt(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::wstring ColumnWide(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    return text == nullptr ? std::wstring()
                           : platform::registry::FromUtf8(
                                 std::string_view(text, static_cast<std::size_t>(size)));
  }
  int Changes() const { return sqlite3_changes(sqlite3_db_handle(stmt_)); }

 private:
  void Check(int code) const {
    if (code != SQLITE_OK) {
      throw SqliteFailure{code, sqlite3_errmsg(sqlite3_db_handle(stmt_))};
    }
  }

  sqlite3_stmt* stmt_;
  int next_ = 0;
};

void BindValues(Query& query, const AgtTaskRecord& task) {
  for (const TextColumn& c : kTextColumns) query.WideText(task.*c.field);
  for (const TaskNumberColumn& c : kTaskNumberColumns) query.Int(task.*c.field);
  for (const ScheduleColumn& c : kScheduleColumns) {
    query.Int(c.wide != nullptr ? task.schedule.*c.wide : task.schedule.*c.narrow);
  }
}

// Reads a row of SelectSql into *task; returns the row's id.
std::int64_t ReadRow(const Query& query, AgtTaskRecord* task) {
  int column = 0;
  const std::int64_t id = query.ColumnInt(column++);
  task->name = query.ColumnWide(column++);
  for (const TextColumn& c : kTextColumns) task->*c.field = query.ColumnWide(column++);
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

HRESULT FileError(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return E_ACCESSDENIED;
    case ENOSPC:
    case EDQUOT:
      return kAgtStoreFull;
    case ENOMEM:
      return E_OUTOFMEMORY;
    default:
      return kAgtStoreFailure;
  }
}

// Creates the file owner-only before SQLite sees it; SQLite gives its -wal
// and -shm files the permissions of the database file.
HRESULT CreateStoreFile(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.has_parent_path() && !std::filesystem::exists(path.parent_path(), ec)) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
      lastDetail = "cannot create the folder of " + path.string() + ": " + ec.message();
      return FileError(ec.value());
    }
    std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all, ec);
  }
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    const int error = errno;
    lastDetail = "cannot create " + path.string() + ": " + std::strerror(error);
    return FileError(error);
  }
  close(fd);
  return S_OK;
}

}  // namespace

AgtTaskStore::AgtTaskStore(sqlite3* db, std::filesystem::path path)
    : db_(db), path_(std::move(path)) {}

AgtTaskStore::~AgtTaskStore() {
  statements_.clear();
  sqlite3_close_v2(db_);
}

HRESULT AgtTaskStore::Open(const std::filesystem::path& path,
                           std::unique_ptr<AgtTaskStore>* out) {
  out->reset();
  if (path.empty()) {
    lastDetail = "no agent task file given";
    return E_INVALIDARG;
  }
  if (const HRESULT created = CreateStoreFile(path); FAILED(created)) {
    return created;
  }
  sqlite3* db = nullptr;
  const int code =
      sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_EXRESCODE, nullptr);
  if (code != SQLITE_OK) {
    lastDetail = "open " + path.string() + ": " +
                 (db != nullptr ? sqlite3_errmsg(db) : std::string("out of memory"));
    sqlite3_close_v2(db);
    return HresultFromSqlite(code);
  }
  std::unique_ptr<AgtTaskStore> store(new (std::nothrow) AgtTaskStore(db, path));
  if (!store) {
    sqlite3_close_v2(db);
    return E_OUTOFMEMORY;
  }
  const HRESULT result = store->Initialise();
  if (SUCCEEDED(result)) {
    *out = std::move(store);
  }
  return result;
}

template <typename Fn>
HRESULT AgtTaskStore::Run(const char* operation, bool write, Fn&& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + kBusyDeadline;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int code = SQLITE_OK;
    std::string message;
    try {
      Exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
      HRESULT result = S_OK;
      try {
        result = body();
      } catch (const ResultError& error) {
        result = error.code;
      }
      Exec(FAILED(result) ? "ROLLBACK" : "COMMIT");
      return result;
    } catch (const SqliteFailure& failure) {
      code = failure.code;
      message = failure.message;
    } catch (const ResultError& error) {
      code = SQLITE_ERROR;
      message = "unexpected result " + std::to_string(error.code);
    } catch (const std::bad_alloc&) {
      code = SQLITE_NOMEM;
      message = "out of memory";
    }
    if (sqlite3_get_autocommit(db_) == 0) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    if (IsBusy(code) && std::chrono::steady_clock::now() < deadline) {
      // Another process holds the write lock beyond the busy timeout: wait
      // and start the transaction over.
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
      continue;
    }
    lastDetail = std::string(operation) + " on " + path_.string() + ": " + message +
                 " (SQLite code " + std::to_string(code) + ")";
    return HresultFromSqlite(code);
  }
}

AgtTaskStore::Statement& AgtTaskStore::Prepare(const std::string& sql) {
  auto found = statements_.find(sql);
  if (found != statements_.end()) {
    return *found->second;
  }
  auto statement = std::make_unique<Statement>(db_, sql);
  Statement& result = *statement;
  statements_.emplace(sql, std::move(statement));
  return result;
}

void AgtTaskStore::Exec(const std::string& sql) {
  Query query(Prepare(sql));
  while (query.Step()) {
  }
}

HRESULT AgtTaskStore::Initialise() {
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, 5000);
  // The pragmas take locks of their own, so they run outside a transaction
  // but with the same retry on a busy file.
  const auto deadline = std::chrono::steady_clock::now() + kBusyDeadline;
  for (;;) {
    try {
      Exec("PRAGMA journal_mode=WAL");
      Exec("PRAGMA synchronous=FULL");
      Exec("PRAGMA foreign_keys=ON");
      break;
    } catch (const SqliteFailure& failure) {
      if (IsBusy(failure.code) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      lastDetail = "open " + path_.string() + ": " + failure.message;
      return HresultFromSqlite(failure.code);
    }
  }
  return Run("create tables", true, [&] {
    Exec(
        "CREATE TABLE IF NOT EXISTS agent_service("
        " id INTEGER PRIMARY KEY CHECK (id = 1),"
        " running INTEGER NOT NULL)");
    Exec("INSERT OR IGNORE INTO agent_service(id, running) VALUES(1, 1)");
    Exec(CreateTasksSql());
    Exec(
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
  Query query(Prepare("SELECT id FROM agent_tasks WHERE fold = ?"));
  query.Text(fold);
  if (!query.Step()) {
    return false;
  }
  *id = query.ColumnInt(0);
  return true;
}

void AgtTaskStore::WriteSettings(std::int64_t id, const AgtTaskRecord& task) {
  {
    Query clear(Prepare("DELETE FROM agent_task_settings WHERE task = ?"));
    clear.Int(id);
    clear.Step();
  }
  std::int64_t position = 0;
  for (const AgtTaskSetting& setting : task.settings) {
    Query insert(Prepare(
        "INSERT INTO agent_task_settings(task, position, section, key, value)"
        " VALUES(?, ?, ?, ?, ?)"));
    insert.Int(id)
        .Int(position++)
        .WideText(setting.section)
        .WideText(setting.key)
        .WideText(setting.value);
    insert.Step();
  }
}

void AgtTaskStore::ReadSettings(std::map<std::int64_t, std::vector<AgtTaskSetting>>* settings,
                                const std::int64_t* onlyId) {
  const std::string sql = onlyId != nullptr
                              ? "SELECT task, section, key, value FROM agent_task_settings"
                                " WHERE task = ? ORDER BY position"
                              : "SELECT task, section, key, value FROM agent_task_settings"
                                " ORDER BY task, position";
  Query query(Prepare(sql));
  if (onlyId != nullptr) {
    query.Int(*onlyId);
  }
  while (query.Step()) {
    (*settings)[query.ColumnInt(0)].push_back(
        {query.ColumnWide(1), query.ColumnWide(2), query.ColumnWide(3)});
  }
}

HRESULT AgtTaskStore::Insert(const AgtTaskRecord& task) {
  return Run("insert task", true, [&] {
    const std::string fold = FoldOrThrow(task.name);
    std::int64_t id = 0;
    if (FindId(fold, &id)) {
      return kAgtTaskExists;
    }
    {
      Query insert(Prepare(InsertSql()));
      insert.Text(fold).WideText(task.name);
      BindValues(insert, task);
      for (const TaskNumberColumn& c : kStatusColumns) insert.Int(task.*c.field);
      insert.Step();
    }
    WriteSettings(sqlite3_last_insert_rowid(db_), task);
    return S_OK;
  });
}

HRESULT AgtTaskStore::Update(const AgtTaskRecord& task) {
  return Run("update task", true, [&] {
    const std::string fold = FoldOrThrow(task.name);
    std::int64_t id = 0;
    if (!FindId(fold, &id)) {
      return kAgtTaskNotFound;
    }
    {
      Query update(Prepare(UpdateSql()));
      BindValues(update, task);
      update.Text(fold);
      update.Step();
    }
    WriteSettings(id, task);
    return S_OK;
  });
}

HRESULT AgtTaskStore::Load(std::wstring_view name, AgtTaskRecord* out) {
  AgtTaskRecord task;
  const HRESULT result = Run("load task", false, [&] {
    const std::string fold = FoldOrThrow(name);
    std::int64_t id = 0;
    {
      Query query(Prepare(SelectSql(true)));
      query.Text(fold);
      if (!query.Step()) {
        return kAgtTaskNotFound;
      }
      id = ReadRow(query, &task);
    }
    std::map<std::int64_t, std::vector<AgtTaskSetting>> settings;
    ReadSettings(&settings, &id);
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
    Query query(Prepare("DELETE FROM agent_tasks WHERE fold = ?"));
    query.Text(FoldOrThrow(name));
    query.Step();
    return query.Changes() == 0 ? kAgtTaskNotFound : S_OK;
  });
}

HRESULT AgtTaskStore::List(std::vector<AgtTaskRecord>* out) {
  std::vector<AgtTaskRecord> tasks;
  const HRESULT result = Run("list tasks", false, [&] {
    std::vector<std::int64_t> ids;
    {
      Query query(Prepare(SelectSql(false)));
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
    Query query(Prepare(
        "UPDATE agent_tasks SET status = ?, last_run_result = ?, run_count = ? WHERE fold = ?"));
    query.Int(status).Int(lastRunResult).Int(runCount).Text(FoldOrThrow(name));
    query.Step();
    return query.Changes() == 0 ? kAgtTaskNotFound : S_OK;
  });
}

HRESULT AgtTaskStore::GetServiceRunning(bool* running) {
  if (running == nullptr) {
    return E_POINTER;
  }
  bool value = false;
  const HRESULT result = Run("read service state", false, [&] {
    Query query(Prepare("SELECT running FROM agent_service WHERE id = 1"));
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
    Query query(Prepare("INSERT OR REPLACE INTO agent_service(id, running) VALUES(1, ?)"));
    query.Int(running ? 1 : 0);
    query.Step();
    return S_OK;
  });
}

}  // namespace agent
