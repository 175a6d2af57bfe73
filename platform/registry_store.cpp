#include "platform/registry_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "platform/registry_text.h"

namespace platform::registry {
namespace {

thread_local std::string lastDetail;

// Failures inside a transaction unwind to HiveStore::Run, which rolls back
// and answers with a registry code; nothing here crosses the public API.
struct SqliteFailure {
  int code;
  std::string message;
};
struct ResultError {
  LONG code;
};

bool IsBusy(int code) {
  const int primary = code & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

void SetDetail(const char* operation, const std::string& label, int code,
               const std::string& message) {
  lastDetail = std::string(operation) + " on " + label + ": " + message + " (SQLite code " +
               std::to_string(code) + ")";
}

std::string FoldOrThrow(const std::wstring& name) {
  std::optional<std::string> fold = FoldName(name);
  if (!fold) {
    throw ResultError{ERROR_INVALID_PARAMETER};
  }
  return std::move(*fold);
}

bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

}  // namespace

LONG RegistryErrorFromSqlite(int sqliteCode, bool writing) {
  switch (sqliteCode & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return ERROR_SUCCESS;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
    case SQLITE_MISMATCH:
      return ERROR_INVALID_PARAMETER;
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
    case SQLITE_SCHEMA:
      return ERROR_CANTOPEN;
    case SQLITE_FULL:
      return ERROR_CANTWRITE;
    default:
      return writing ? ERROR_CANTWRITE : ERROR_CANTREAD;
  }
}

std::string LastHiveErrorDetail() { return lastDetail; }

namespace detail {

class HiveStore::Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    const int code = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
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

// One use of a prepared statement: binds, steps, and resets it on the way out
// so that no statement stays active between transactions.
class Query {
 public:
  explicit Query(HiveStore::Statement& statement) : stmt_(statement.get()) {}
  ~Query() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  Query& Int(int index, std::int64_t value) {
    Check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  Query& Text(int index, const std::string& value) {
    Check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  Query& Blob(int index, const void* data, std::size_t size) {
    // A zero-length blob must still be a blob, not NULL.
    Check(size == 0
              ? sqlite3_bind_zeroblob(stmt_, index, 0)
              : sqlite3_bind_blob(stmt_, index, data, static_cast<int>(size), SQLITE_TRANSIENT));
    return *this;
  }
  // True for a row, false when done.
  bool Step() {
    const int code = sqlite3_step(stmt_);
    if (code == SQLITE_ROW) {
      return true;
    }
    if (code == SQLITE_DONE) {
      return false;
    }
    Check(code);
    return false;
  }
  std::int64_t ColumnInt(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string ColumnText(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    return text == nullptr ? std::string() : std::string(text, static_cast<std::size_t>(size));
  }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  void Check(int code) const {
    if (code != SQLITE_OK) {
      throw SqliteFailure{code, sqlite3_errmsg(sqlite3_db_handle(stmt_))};
    }
  }

  sqlite3_stmt* stmt_;
};

LONG FileError(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOSPC:
    case EDQUOT:
      return ERROR_CANTWRITE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_CANTOPEN;
  }
}

// Creates the hive file owner-only before SQLite sees it; SQLite gives its
// -wal and -shm files the permissions of the database file.
LONG CreateHiveFile(const std::filesystem::path& path) {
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
  return ERROR_SUCCESS;
}

}  // namespace

HiveStore::HiveStore(sqlite3* db, bool readOnly, std::string label)
    : db_(db), readOnly_(readOnly), label_(std::move(label)) {}

HiveStore::~HiveStore() {
  statements_.clear();
  sqlite3_close_v2(db_);
}

LONG HiveStore::OpenFile(const std::filesystem::path& path, bool readOnly,
                         std::unique_ptr<HiveStore>* out) {
  out->reset();
  if (path.empty()) {
    lastDetail = "no hive path";
    return ERROR_INVALID_PARAMETER;
  }
  std::error_code ec;
  if (readOnly) {
    if (!std::filesystem::exists(path, ec)) {
      lastDetail = "no registry hive at " + path.string();
      return ERROR_FILE_NOT_FOUND;
    }
  } else if (const LONG created = CreateHiveFile(path); created != ERROR_SUCCESS) {
    return created;
  }
  sqlite3* db = nullptr;
  const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                    SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_EXRESCODE;
  const int code = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (code != SQLITE_OK) {
    SetDetail("open", path.string(), code, db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close_v2(db);
    return RegistryErrorFromSqlite(code, !readOnly);
  }
  std::unique_ptr<HiveStore> store(new (std::nothrow) HiveStore(db, readOnly, path.string()));
  if (!store) {
    sqlite3_close_v2(db);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  const LONG result = store->Initialise();
  if (result == ERROR_SUCCESS) {
    *out = std::move(store);
  }
  return result;
}

LONG HiveStore::OpenMemory(std::unique_ptr<HiveStore>* out) {
  out->reset();
  sqlite3* db = nullptr;
  const int code = sqlite3_open_v2(
      ":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_EXRESCODE,
      nullptr);
  if (code != SQLITE_OK) {
    SetDetail("open", ":memory:", code, "cannot open a memory database");
    sqlite3_close_v2(db);
    return RegistryErrorFromSqlite(code, true);
  }
  std::unique_ptr<HiveStore> store(new (std::nothrow) HiveStore(db, false, ":memory:"));
  if (!store) {
    sqlite3_close_v2(db);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  const LONG result = store->Initialise();
  if (result == ERROR_SUCCESS) {
    *out = std::move(store);
  }
  return result;
}

template <typename Fn>
LONG HiveStore::Run(const char* operation, bool write, Fn&& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (write && readOnly_) {
    lastDetail = std::string(operation) + " on " + label_ + ": the hive is open read-only";
    return ERROR_ACCESS_DENIED;
  }
  const auto deadline = std::chrono::steady_clock::now() + kBusyDeadline;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int code = SQLITE_OK;
    std::string message;
    try {
      Exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
      LONG result = ERROR_SUCCESS;
      try {
        result = body();
      } catch (const ResultError& error) {
        result = error.code;
      }
      Exec(write && result != ERROR_SUCCESS ? "ROLLBACK" : "COMMIT");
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
    SetDetail(operation, label_, code, message);
    return RegistryErrorFromSqlite(code, write);
  }
}

HiveStore::Statement& HiveStore::Prepare(const char* sql) {
  auto found = statements_.find(sql);
  if (found != statements_.end()) {
    return *found->second;
  }
  auto statement = std::make_unique<Statement>(db_, sql);
  Statement& result = *statement;
  statements_.emplace(sql, std::move(statement));
  return result;
}

void HiveStore::Exec(const char* sql) {
  Query query(Prepare(sql));
  while (query.Step()) {
  }
}

LONG HiveStore::Initialise() {
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, 5000);
  // The pragmas take locks of their own, so they run outside a transaction
  // but with the same retry on a busy database.
  const auto deadline = std::chrono::steady_clock::now() + kBusyDeadline;
  for (;;) {
    try {
      if (!readOnly_ && label_ != ":memory:") {
        Exec("PRAGMA journal_mode=WAL");
      }
      // A commit is durable once it returns; crash safety needs no more.
      Exec("PRAGMA synchronous=FULL");
      Exec("PRAGMA foreign_keys=ON");
      break;
    } catch (const SqliteFailure& failure) {
      if (IsBusy(failure.code) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      SetDetail("open", label_, failure.code, failure.message);
      return RegistryErrorFromSqlite(failure.code, !readOnly_);
    }
  }
  if (readOnly_) {
    // Prove it is a hive: the root key must be there.
    const LONG result = Run("open", false, [&] {
      Query query(Prepare("SELECT 1 FROM hive_keys WHERE id = 1"));
      return query.Step() ? ERROR_SUCCESS : ERROR_CANTOPEN;
    });
    if (result == ERROR_CANTREAD) {
      return ERROR_CANTOPEN;
    }
    if (result == ERROR_CANTOPEN) {
      lastDetail = label_ + " is not a registry hive";
    }
    return result;
  }
  return Run("create tables", true, [&] {
    Exec(
        "CREATE TABLE IF NOT EXISTS hive_keys("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " parent INTEGER REFERENCES hive_keys(id),"
        " name TEXT NOT NULL,"
        " fold TEXT NOT NULL)");
    Exec("CREATE UNIQUE INDEX IF NOT EXISTS hive_keys_child ON hive_keys(parent, fold)");
    Exec(
        "CREATE TABLE IF NOT EXISTS hive_values("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " key INTEGER NOT NULL REFERENCES hive_keys(id) ON DELETE CASCADE,"
        " name TEXT NOT NULL,"
        " fold TEXT NOT NULL,"
        " type INTEGER NOT NULL,"
        " data BLOB NOT NULL)");
    Exec("CREATE UNIQUE INDEX IF NOT EXISTS hive_values_name ON hive_values(key, fold)");
    Exec("INSERT OR IGNORE INTO hive_keys(id, parent, name, fold) VALUES(1, NULL, '', '')");
    return ERROR_SUCCESS;
  });
}

void HiveStore::CheckKey(KeyId key) {
  Query query(Prepare("SELECT 1 FROM hive_keys WHERE id = ?1"));
  query.Int(1, key);
  if (!query.Step()) {
    throw ResultError{ERROR_KEY_DELETED};
  }
}

bool HiveStore::Child(KeyId parent, const std::wstring& name, KeyId* child) {
  Query query(Prepare("SELECT id FROM hive_keys WHERE parent = ?1 AND fold = ?2"));
  query.Int(1, parent).Text(2, FoldOrThrow(name));
  if (!query.Step()) {
    return false;
  }
  *child = query.ColumnInt(0);
  return true;
}

void HiveStore::ReadValue(sqlite3_stmt* row, ValueRecord* value) {
  // Columns: name, type, data.
  const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
  value->name = FromUtf8(std::string_view(name == nullptr ? "" : name,
                                          static_cast<std::size_t>(sqlite3_column_bytes(row, 0))));
  value->type = static_cast<DWORD>(sqlite3_column_int64(row, 1));
  if (IsText(value->type)) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, 2));
    std::wstring wide = FromUtf8(std::string_view(
        text == nullptr ? "" : text, static_cast<std::size_t>(sqlite3_column_bytes(row, 2))));
    wide.push_back(L'\0');
    const auto* bytes = reinterpret_cast<const BYTE*>(wide.data());
    value->data.assign(bytes, bytes + wide.size() * sizeof(wchar_t));
  } else {
    const auto* bytes = static_cast<const BYTE*>(sqlite3_column_blob(row, 2));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row, 2));
    value->data.assign(bytes, bytes == nullptr ? bytes : bytes + size);
  }
}

LONG HiveStore::FindKey(KeyId from, const std::vector<std::wstring>& path, KeyId* found) {
  return Run("open key", false, [&] {
    CheckKey(from);
    KeyId current = from;
    for (const std::wstring& name : path) {
      if (!Child(current, name, &current)) {
        return ERROR_FILE_NOT_FOUND;
      }
    }
    *found = current;
    return ERROR_SUCCESS;
  });
}

LONG HiveStore::CreateKey(KeyId from, const std::vector<std::wstring>& path, KeyId* found,
                          bool* created) {
  return Run("create key", true, [&] {
    CheckKey(from);
    KeyId current = from;
    bool madeLast = false;
    for (const std::wstring& name : path) {
      madeLast = false;
      if (Child(current, name, &current)) {
        continue;
      }
      const std::optional<std::string> utf8 = ToUtf8(name);
      if (!utf8) {
        return ERROR_INVALID_PARAMETER;
      }
      Query insert(Prepare("INSERT INTO hive_keys(parent, name, fold) VALUES(?1, ?2, ?3)"));
      insert.Int(1, current).Text(2, *utf8).Text(3, FoldOrThrow(name));
      insert.Step();
      current = sqlite3_last_insert_rowid(db_);
      madeLast = true;
    }
    *found = current;
    *created = madeLast;
    return ERROR_SUCCESS;
  });
}

LONG HiveStore::DeleteKey(KeyId from, const std::vector<std::wstring>& path) {
  return Run("delete key", true, [&] {
    CheckKey(from);
    KeyId current = from;
    for (const std::wstring& name : path) {
      if (!Child(current, name, &current)) {
        return ERROR_FILE_NOT_FOUND;
      }
    }
    {
      Query children(Prepare("SELECT 1 FROM hive_keys WHERE parent = ?1 LIMIT 1"));
      children.Int(1, current);
      if (children.Step()) {
        return ERROR_ACCESS_DENIED;
      }
    }
    Query values(Prepare("DELETE FROM hive_values WHERE key = ?1"));
    values.Int(1, current).Step();
    Query key(Prepare("DELETE FROM hive_keys WHERE id = ?1"));
    key.Int(1, current).Step();
    return ERROR_SUCCESS;
  });
}

LONG HiveStore::EnumKey(KeyId key, DWORD index, std::wstring* name) {
  return Run("enumerate keys", false, [&] {
    CheckKey(key);
    Query query(
        Prepare("SELECT name FROM hive_keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2"));
    query.Int(1, key).Int(2, index);
    if (!query.Step()) {
      return ERROR_NO_MORE_ITEMS;
    }
    *name = FromUtf8(query.ColumnText(0));
    return ERROR_SUCCESS;
  });
}

LONG HiveStore::EnumValue(KeyId key, DWORD index, ValueRecord* value) {
  return Run("enumerate values", false, [&] {
    CheckKey(key);
    Query query(Prepare(
        "SELECT name, type, data FROM hive_values WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2"));
    query.Int(1, key).Int(2, index);
    if (!query.Step()) {
      return ERROR_NO_MORE_ITEMS;
    }
    ReadValue(query.get(), value);
    return ERROR_SUCCESS;
  });
}

LONG HiveStore::QueryValue(KeyId key, const std::wstring& name, ValueRecord* value) {
  return Run("query value", false, [&] {
    CheckKey(key);
    Query query(Prepare("SELECT name, type, data FROM hive_values WHERE key = ?1 AND fold = ?2"));
    query.Int(1, key).Text(2, FoldOrThrow(name));
    if (!query.Step()) {
      return ERROR_FILE_NOT_FOUND;
    }
    ReadValue(query.get(), value);
    return ERROR_SUCCESS;
  });
}

LONG HiveStore::SetValue(KeyId key, const std::wstring& name, DWORD type, const BYTE* data,
                         DWORD size) {
  // Convert before taking the lock: text is stored up to its first terminator.
  std::optional<std::string> text;
  if (IsText(type)) {
    std::wstring wide(size / sizeof(wchar_t), L'\0');
    if (!wide.empty()) {
      std::memcpy(wide.data(), data, wide.size() * sizeof(wchar_t));
    }
    wide.resize(std::wcslen(wide.c_str()));
    text = ToUtf8(wide);
    if (!text) {
      return ERROR_INVALID_PARAMETER;
    }
  }
  const std::optional<std::string> utf8Name = ToUtf8(name);
  if (!utf8Name) {
    return ERROR_INVALID_PARAMETER;
  }
  return Run("set value", true, [&] {
    CheckKey(key);
    // Setting an existing value keeps its row, hence its place and name.
    Query upsert(Prepare(
        "INSERT INTO hive_values(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
        " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data"));
    upsert.Int(1, key).Text(2, *utf8Name).Text(3, FoldOrThrow(name)).Int(4, type);
    if (text) {
      upsert.Text(5, *text);
    } else {
      upsert.Blob(5, data, size);
    }
    upsert.Step();
    return ERROR_SUCCESS;
  });
}

LONG HiveStore::DeleteValue(KeyId key, const std::wstring& name) {
  return Run("delete value", true, [&] {
    CheckKey(key);
    Query remove(Prepare("DELETE FROM hive_values WHERE key = ?1 AND fold = ?2"));
    remove.Int(1, key).Text(2, FoldOrThrow(name)).Step();
    return sqlite3_changes(db_) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
  });
}

LONG HiveStore::QueryInfo(KeyId key, KeyInfo* info) {
  return Run("query key", false, [&] {
    CheckKey(key);
    // length() of TEXT counts code points, one wchar_t each here.
    Query keys(Prepare(
        "SELECT count(*), coalesce(max(length(name)), 0) FROM hive_keys WHERE parent = ?1"));
    keys.Int(1, key).Step();
    Query values(
        Prepare("SELECT count(*), coalesce(max(length(name)), 0),"
                " coalesce(max(CASE WHEN type IN (1, 2) THEN (length(data) + 1) * ?2"
                " ELSE length(data) END), 0)"
                " FROM hive_values WHERE key = ?1"));
    values.Int(1, key).Int(2, sizeof(wchar_t)).Step();
    info->subKeys = static_cast<DWORD>(keys.ColumnInt(0));
    info->maxSubKeyChars = static_cast<DWORD>(keys.ColumnInt(1));
    info->values = static_cast<DWORD>(values.ColumnInt(0));
    info->maxValueNameChars = static_cast<DWORD>(values.ColumnInt(1));
    info->maxValueBytes = static_cast<DWORD>(values.ColumnInt(2));
    return ERROR_SUCCESS;
  });
}

}  // namespace detail
}  // namespace platform::registry
