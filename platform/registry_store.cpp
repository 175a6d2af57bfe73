/*
 * Keeps a registry hive in a SQLite database: key rows in hive_keys linked by parent id, and value
 * rows in hive_values, both matched by a folded name so that lookups ignore case. OpenFile and
 * OpenMemory open the database, and Adopt wraps it in a HiveStore and runs Initialise. Each
 * operation hands its body to Run, which either joins the calling thread's own transaction or
 * waits at a gate it shares with BeginThreadTransaction and EndThreadTransaction and then runs its
 * own. SQLite failures become registry codes through RegistryErrorFromSqlite, with a detail kept
 * per thread, and enumeration resumes from a stamped cursor instead of counting rows.
 */
#include "platform/registry_store.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "platform/registry_text.h"

namespace platform::registry {
namespace {

// Each thread sees only the detail of its own failures. Only failure paths assign it, so it keeps
// the last failure even after later calls succeed.
thread_local std::string lastDetail;

// A registry result that ends a transaction body early; HiveStore::Run
// answers with it.
struct ResultError {
  LONG code;
};

// Lookups compare the folded form of a name. When FoldName cannot fold the name, the whole call
// fails with ERROR_INVALID_PARAMETER.
std::string FoldOrThrow(const std::wstring& name) {
  std::optional<std::string> fold = FoldName(name);
  if (!fold) {
    throw ResultError{ERROR_INVALID_PARAMETER};
  }
  return std::move(*fold);
}

// Only these two types are stored as TEXT; every other type is kept as a blob of its bytes.
bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// Each HiveStore takes the next serial, 1 for the first one, so stamps from different stores never
// compare equal. A stamp whose store is 0 comes from no store.
std::atomic<std::uint64_t> lastStoreSerial{0};

// How an enumeration call finds its row.
enum class Seek {
  kCursorRow,    // the cursor's own row again (a retry with a larger buffer)
  kAfterCursor,  // the row after the cursor's
  kCount,        // counted from the first: no usable cursor
};

// A cursor counts only when the stamp is usable (store is not 0) and unchanged since the cursor
// was made. With a cursor at index 3, index 3 gives kCursorRow, index 4 gives kAfterCursor, and 2
// or 5 count from the first row. Index 0 is never taken as the row after a cursor.
Seek SeekFor(const detail::EnumCursor& cursor, const detail::ChangeStamp& now, DWORD index) {
  if (now.store == 0 || cursor.stamp != now) {
    return Seek::kCount;
  }
  if (index == cursor.index) {
    return Seek::kCursorRow;
  }
  return index == cursor.index + 1 && index != 0 ? Seek::kAfterCursor : Seek::kCount;
}

}  // namespace

LONG RegistryErrorFromSqlite(int sqliteCode, bool writing) {
  // Only the low byte, the primary result code, is looked at, so extended codes get their family's
  // answer. SQLITE_IOERR_WRITE becomes SQLITE_IOERR and, like SQLITE_BUSY, falls to the default:
  // ERROR_CANTWRITE for a write and ERROR_CANTREAD for a read.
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
    case SQLITE_NOTFOUND:  // the file (or its folder) is missing
      return ERROR_FILE_NOT_FOUND;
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

HiveStore::HiveStore(std::unique_ptr<SqliteDatabase> db, bool readOnly)
    : db_(std::move(db)), readOnly_(readOnly), serial_(++lastStoreSerial) {}

HiveStore::~HiveStore() = default;

LONG HiveStore::OpenFile(const std::filesystem::path& path, bool readOnly,
                         std::unique_ptr<HiveStore>* out) {
  // out is emptied first, so it holds nothing after any failure.
  out->reset();
  // An empty path is refused before SQLite sees it, because SQLite would otherwise open a private
  // temporary database for an empty name.
  if (path.empty()) {
    lastDetail = "no hive path";
    return ERROR_INVALID_PARAMETER;
  }
  std::unique_ptr<SqliteDatabase> db;
  const SqliteStatus opened = SqliteDatabase::Open(
      path, readOnly ? SqliteDatabase::Access::kReadOnly : SqliteDatabase::Access::kReadWrite, &db);
  return Adopt(opened, std::move(db), readOnly, out);
}

LONG HiveStore::OpenMemory(std::unique_ptr<HiveStore>* out) {
  out->reset();
  std::unique_ptr<SqliteDatabase> db;
  const SqliteStatus opened = SqliteDatabase::OpenMemory(&db);
  // A memory hive is always writable.
  return Adopt(opened, std::move(db), false, out);
}

LONG HiveStore::Adopt(const SqliteStatus& opened, std::unique_ptr<SqliteDatabase> db, bool readOnly,
                      std::unique_ptr<HiveStore>* out) {
  // An open failure is mapped as a write unless the hive was asked for read-only.
  if (!opened.ok()) {
    lastDetail = opened.detail;
    return RegistryErrorFromSqlite(opened.code, !readOnly);
  }
  // With nothrow new, a failed allocation returns null instead of throwing. Otherwise the new
  // store runs Initialise, and out receives it only when that succeeds; if not, the store and its
  // database are destroyed on return.
  std::unique_ptr<HiveStore> store(new (std::nothrow) HiveStore(std::move(db), readOnly));
  if (!store) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  const LONG result = store->Initialise();
  if (result == ERROR_SUCCESS) {
    *out = std::move(store);
  }
  return result;
}

template <typename Fn>
LONG HiveStore::Run(const char* operation, bool write, Fn&& body, WriteShape shape) {
  // A read-only hive refuses writes before taking the gate or moving the stamp.
  if (write && readOnly_) {
    lastDetail = std::string(operation) + " on " + db_->label() + ": the hive is open read-only";
    return ERROR_ACCESS_DENIED;
  }
  // A write moves the stamp before it starts and again once it is done, so
  // that no cursor made by another thread meanwhile outlives it.
  if (write) {
    NoteChange();
  }
  {
    std::unique_lock<std::mutex> gate(gateMutex_);
    // A call made inside this thread's own transaction must not wait at the gate that this same
    // thread holds, or it would wait forever. It joins that transaction instead, without counting
    // itself in running_.
    if (owner_ == std::this_thread::get_id()) {
      gate.unlock();
      return RunInThreadTransaction(operation, write, shape, body);
    }
    // Waits while another thread owns the store, then counts itself as running under the same
    // mutex, so that BeginThreadTransaction's wait for running_ == 0 includes this call.
    gateChanged_.wait(gate, [&] { return owner_ == std::thread::id(); });
    ++running_;
  }
  // Runs on every way out, including exceptions. The last call to leave wakes a
  // BeginThreadTransaction that is waiting for the running calls to finish.
  struct Leave {
    HiveStore* store;
    bool write;
    ~Leave() {
      if (write) {
        store->NoteChange();
      }
      std::lock_guard<std::mutex> gate(store->gateMutex_);
      if (--store->running_ == 0) {
        store->gateChanged_.notify_all();
      }
    }
  } leave{this, write};
  LONG result = ERROR_SUCCESS;
  const SqliteStatus status = db_->RunInTransaction(operation, write, [&] {
    try {
      result = body();
    } catch (const ResultError& error) {
      result = error.code;
    }
    // The callback answers false only for a failed write body; a read always answers true.
    return !write || result == ERROR_SUCCESS;
  });
  // A failure of the transaction itself outranks the body's own result.
  if (!status.ok()) {
    lastDetail = status.detail;
    return RegistryErrorFromSqlite(status.code, write);
  }
  return result;
}

template <typename Fn>
LONG HiveStore::RunInThreadTransaction(const char* operation, bool write, WriteShape shape,
                                       Fn&& body) {
  // A thread that began a read transaction cannot write inside it.
  if (write && readTransaction_) {
    lastDetail = std::string(operation) + " on " + db_->label() +
                 ": the thread's transaction is a read transaction";
    return ERROR_ACCESS_DENIED;
  }
  int code = SQLITE_OK;
  int systemError = 0;
  std::string message;
  try {
    // A read changes nothing, and a single statement is undone by SQLite
    // itself when it fails: neither needs a savepoint (two more statements
    // for every value of a long transaction).
    if (!write || shape == WriteShape::kOneStatement) {
      try {
        return body();
      } catch (const ResultError& error) {
        return error.code;
      }
    }
    // A call fails whole, as outside a transaction, and the transaction
    // goes on: the caller decides whether the failure ends it.
    db_->Exec("SAVEPOINT registry_call");
    LONG result = ERROR_SUCCESS;
    try {
      result = body();
    } catch (const ResultError& error) {
      result = error.code;
    }
    if (write && result != ERROR_SUCCESS) {
      // ROLLBACK TO keeps the savepoint open, so the RELEASE below is needed on both paths.
      db_->Exec("ROLLBACK TO registry_call");
    }
    db_->Exec("RELEASE registry_call");
    return result;
  } catch (const SqliteError& failure) {
    code = failure.code;
    message = failure.message;
    systemError = failure.systemError;
  } catch (const std::bad_alloc&) {
    code = SQLITE_NOMEM;
    message = "out of memory";
  }
  // No savepoint exists on this path, so whether SQLite still has a transaction open is the only
  // sign of whether it aborted the whole thing.
  if (!write || shape == WriteShape::kOneStatement) {
    // SQLite may have rolled the whole transaction back itself (I/O error,
    // no memory, a full disk): nothing of it may be committed now.
    doomed_ = doomed_ || !db_->InTransaction();
  } else {
    try {
      db_->Exec("ROLLBACK TO registry_call");
      db_->Exec("RELEASE registry_call");
    } catch (...) {
      // SQLite rolled the whole transaction back itself (I/O error, full
      // disk): nothing of it may be committed now.
      doomed_ = true;
    }
  }
  lastDetail = platform::SqliteFailureDetail(operation, db_->label(), code, message, systemError);
  return RegistryErrorFromSqlite(code, write);
}

// Ends this thread's claim on the store and clears all state of the transaction. It runs after
// every commit and rollback and after a failed begin, and wakes both the callers waiting in Run
// and those waiting in BeginThreadTransaction.
void HiveStore::ReleaseGate() {
  std::lock_guard<std::mutex> gate(gateMutex_);
  owner_ = std::thread::id();
  depth_ = 0;
  doomed_ = false;
  readTransaction_ = false;
  // A commit or roll-back may have changed what the rows are.
  NoteChange();
  gateChanged_.notify_all();
}

// A thread that already owns the store only deepens its nesting. Any other thread claims the store
// first, so that no new call starts, and then waits until the calls already running have left.
LONG HiveStore::BeginThreadTransaction(TransactionKind kind) {
  const std::thread::id self = std::this_thread::get_id();
  {
    std::unique_lock<std::mutex> gate(gateMutex_);
    if (owner_ == self) {
      ++depth_;
      return ERROR_SUCCESS;
    }
    // Claim the store first so that no new call starts, then let the calls
    // in progress finish.
    gateChanged_.wait(gate, [&] { return owner_ == std::thread::id(); });
    owner_ = self;
    gateChanged_.wait(gate, [&] { return running_ == 0; });
  }
  const bool reading = kind == TransactionKind::kRead;
  // A read, or any transaction on a read-only hive, uses a deferred BEGIN. A write uses BEGIN
  // IMMEDIATE, which takes the write lock now, so later writes inside the transaction do not run
  // into a busy lock halfway through.
  const char* const begin = readOnly_ || reading ? "BEGIN" : "BEGIN IMMEDIATE";
  const auto deadline = std::chrono::steady_clock::now() + kBusyDeadline;
  // While busy, pauses grow 1, 2, 4, ... 32, then stay at 50 ms until kBusyDeadline. The store
  // stays claimed meanwhile, so other threads' calls wait too.
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int code = SQLITE_OK;
    int systemError = 0;
    std::string message;
    try {
      db_->Exec(begin);
      if (reading) {
        // The shared lock is taken now, so the snapshot is the hive as it is
        // at the beginning, and a busy hive is waited for here.
        db_->Exec("SELECT 1 FROM hive_keys WHERE id = 1");
      }
      depth_ = 1;
      doomed_ = false;
      readTransaction_ = reading;
      return ERROR_SUCCESS;
    } catch (const SqliteError& failure) {
      code = failure.code;
      message = failure.message;
      systemError = failure.systemError;
    } catch (const std::bad_alloc&) {
      code = SQLITE_NOMEM;
      message = "out of memory";
    }
    // Undoes a BEGIN that succeeded when the step after it failed.
    if (db_->InTransaction()) {
      try {
        db_->Exec("ROLLBACK");
      } catch (...) {
        // Nothing was read or written: nothing is left to undo.
      }
    }
    if (platform::IsSqliteBusy(code) && std::chrono::steady_clock::now() < deadline) {
      // Another process holds the write lock beyond SQLite's own wait.
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
      continue;
    }
    // On giving up, the store is released for other threads. The code is mapped as a write, so a
    // busy hive past the deadline gives ERROR_CANTWRITE even for a read transaction.
    ReleaseGate();
    lastDetail = platform::SqliteFailureDetail("begin transaction", db_->label(), code, message,
                                               systemError);
    return RegistryErrorFromSqlite(code, true);
  }
}

LONG HiveStore::EndThreadTransaction(bool commit) {
  {
    std::lock_guard<std::mutex> gate(gateMutex_);
    // Only the thread that owns the store may end its transaction.
    if (owner_ != std::this_thread::get_id()) {
      return ERROR_INVALID_PARAMETER;
    }
  }
  // An inner end only unwinds one level. An inner rollback dooms the whole transaction, so the
  // outermost commit will fail.
  if (depth_ > 1) {
    --depth_;
    doomed_ = doomed_ || !commit;
    return ERROR_SUCCESS;
  }
  // A read transaction holds no writes: it only lets go of its snapshot.
  commit = commit && !readTransaction_;
  LONG result = ERROR_SUCCESS;
  // A doomed commit is refused with ERROR_CANTWRITE and falls through to the rollback below.
  if (commit && doomed_) {
    lastDetail = "commit on " + db_->label() + ": a part of the transaction was rolled back";
    result = ERROR_CANTWRITE;
  } else if (commit) {
    // A busy COMMIT is tried again every 10 ms until kBusyDeadline. Any other failure breaks out
    // to the rollback, which releases the store.
    const auto deadline = std::chrono::steady_clock::now() + kBusyDeadline;
    for (;;) {
      try {
        db_->Exec("COMMIT");
        ReleaseGate();
        return ERROR_SUCCESS;
      } catch (const SqliteError& failure) {
        // A busy commit keeps its transaction open and may be tried again.
        if (platform::IsSqliteBusy(failure.code) && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        lastDetail = platform::SqliteFailureDetail("commit", db_->label(), failure.code,
                                                   failure.message, failure.systemError);
        result = RegistryErrorFromSqlite(failure.code, true);
      } catch (const std::bad_alloc&) {
        lastDetail =
            platform::SqliteFailureDetail("commit", db_->label(), SQLITE_NOMEM, "out of memory");
        result = ERROR_NOT_ENOUGH_MEMORY;
      }
      break;
    }
  }
  // Reached by a rollback, a read transaction, a doomed commit or a failed commit; in each case
  // the store is released afterwards.
  try {
    db_->Exec("ROLLBACK");
  } catch (...) {
    // Already rolled back by SQLite: nothing is left to undo.
  }
  ReleaseGate();
  return result;
}

LONG HiveStore::Initialise() {
  // A read-only hive cannot create tables, so it only checks that the root row exists. A read that
  // fails in SQLite, as when the tables are missing, comes back as ERROR_CANTREAD and is reported
  // as ERROR_CANTOPEN.
  if (readOnly_) {
    // Prove it is a hive: the root key must be there.
    const LONG result = Run("open", false, [&] {
      return db_->Prepare("SELECT 1 FROM hive_keys WHERE id = 1").Step() ? ERROR_SUCCESS
                                                                         : ERROR_CANTOPEN;
    });
    if (result == ERROR_CANTREAD) {
      return ERROR_CANTOPEN;
    }
    if (result == ERROR_CANTOPEN) {
      lastDetail = db_->label() + " is not a registry hive";
    }
    return result;
  }
  return Run("create tables", true, [&] {
    // All statements use IF NOT EXISTS or OR IGNORE, so opening an existing hive changes nothing.
    // AUTOINCREMENT keeps SQLite from reusing a deleted row's id, so a stale handle's id never
    // names a later key and CheckKey reports it deleted.
    db_->Exec(
        "CREATE TABLE IF NOT EXISTS hive_keys("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " parent INTEGER REFERENCES hive_keys(id),"
        " name TEXT NOT NULL,"
        " fold TEXT NOT NULL)");
    // Within one parent, no two subkeys may share a fold, so names that differ only in case name
    // the same key.
    db_->Exec("CREATE UNIQUE INDEX IF NOT EXISTS hive_keys_child ON hive_keys(parent, fold)");
    db_->Exec(
        "CREATE TABLE IF NOT EXISTS hive_values("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " key INTEGER NOT NULL REFERENCES hive_keys(id) ON DELETE CASCADE,"
        " name TEXT NOT NULL,"
        " fold TEXT NOT NULL,"
        " type INTEGER NOT NULL,"
        " data BLOB NOT NULL)");
    db_->Exec("CREATE UNIQUE INDEX IF NOT EXISTS hive_values_name ON hive_values(key, fold)");
    // Values enumerate in insertion order: an index on the key alone holds
    // each key's values in id order, so the Nth value is N index steps away
    // instead of a sort of all the key's values on every call.
    db_->Exec("CREATE INDEX IF NOT EXISTS hive_values_order ON hive_values(key)");
    // The root key is always row 1, with no parent and an empty name.
    db_->Exec("INSERT OR IGNORE INTO hive_keys(id, parent, name, fold) VALUES(1, NULL, '', '')");
    return ERROR_SUCCESS;
  });
}

// Throws ERROR_KEY_DELETED when the row of the handle's key is gone, for example after another
// process deleted it.
void HiveStore::CheckKey(KeyId key) {
  SqliteStatement query = db_->Prepare("SELECT 1 FROM hive_keys WHERE id = ?1");
  query.BindInt(key);
  if (!query.Step()) {
    throw ResultError{ERROR_KEY_DELETED};
  }
}

// Finds a direct child by its folded name. A name that cannot be folded throws
// ERROR_INVALID_PARAMETER instead of returning false.
bool HiveStore::Child(KeyId parent, const std::wstring& name, KeyId* child) {
  SqliteStatement query = db_->Prepare("SELECT id FROM hive_keys WHERE parent = ?1 AND fold = ?2");
  query.BindInt(parent).BindText(FoldOrThrow(name));
  if (!query.Step()) {
    return false;
  }
  *child = query.ColumnInt(0);
  return true;
}

// The stamp combines the connection's data version with this store's serial and its write count.
// When DataVersion fails, store stays 0, and SeekFor then always counts.
ChangeStamp HiveStore::CurrentStamp() const {
  ChangeStamp stamp;
  if (db_->DataVersion(&stamp.dataVersion)) {
    stamp.store = serial_;
    stamp.writes = writes_.load(std::memory_order_relaxed);
  }
  return stamp;
}

// Text columns come back as wchar_t bytes with a terminator appended: with a 4-byte wchar_t, "ab"
// becomes 3 characters, or 12 bytes. Other types return the blob's bytes unchanged.
void HiveStore::ReadValue(const SqliteStatement& row, ValueRecord* value, int first) {
  value->name = FromUtf8(row.ColumnText(first));
  value->type = static_cast<DWORD>(row.ColumnInt(first + 1));
  if (IsText(value->type)) {
    std::wstring wide = FromUtf8(row.ColumnText(first + 2));
    wide.push_back(L'\0');
    const auto* bytes = reinterpret_cast<const BYTE*>(wide.data());
    value->data.assign(bytes, bytes + wide.size() * sizeof(wchar_t));
  } else {
    const std::span<const BYTE> bytes = row.ColumnBlob(first + 2);
    value->data.assign(bytes.begin(), bytes.end());
  }
}

LONG HiveStore::FindKey(KeyId from, const std::vector<std::wstring>& path, KeyId* found) {
  // Walks the path one Child lookup per component, all within one read transaction. An empty path
  // yields from itself once its row is checked.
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
  // created tells only whether the last component was made. For A\B where A exists and B does not,
  // it is true; when every component already exists, or the path is empty, it is false.
  return Run("create key", true, [&] {
    CheckKey(from);
    KeyId current = from;
    bool madeLast = false;
    for (const std::wstring& name : path) {
      madeLast = false;
      if (Child(current, name, &current)) {
        continue;
      }
      // The stored name keeps the caller's spelling, while the fold is what the unique index
      // compares.
      const std::optional<std::string> utf8 = ToUtf8(name);
      if (!utf8) {
        return ERROR_INVALID_PARAMETER;
      }
      SqliteStatement insert =
          db_->Prepare("INSERT INTO hive_keys(parent, name, fold) VALUES(?1, ?2, ?3)");
      insert.BindInt(current).BindText(*utf8).BindText(FoldOrThrow(name));
      insert.Step();
      current = db_->LastInsertRowId();
      madeLast = true;
    }
    *found = current;
    *created = madeLast;
    return ERROR_SUCCESS;
  });
}

// A key that still has subkeys is refused with ERROR_ACCESS_DENIED. Its values are deleted before
// the key row, so no value is left pointing at a missing key. An empty path names from itself.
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
      SqliteStatement children = db_->Prepare("SELECT 1 FROM hive_keys WHERE parent = ?1 LIMIT 1");
      children.BindInt(current);
      if (children.Step()) {
        return ERROR_ACCESS_DENIED;
      }
    }
    SqliteStatement values = db_->Prepare("DELETE FROM hive_values WHERE key = ?1");
    values.BindInt(current).Step();
    SqliteStatement key = db_->Prepare("DELETE FROM hive_keys WHERE id = ?1");
    key.BindInt(current).Step();
    return ERROR_SUCCESS;
  });
}

// Subkeys are in the order of their folds, which are unique below one
// parent, so the fold of the cursor's row says where the next one is.
LONG HiveStore::EnumKey(KeyId key, DWORD index, EnumCursor* cursor, std::wstring* name) {
  return Run("enumerate keys", false, [&] {
    CheckKey(key);
    // The stamp is taken inside the same read transaction as the query, so a cursor made here
    // describes exactly the rows it saw.
    const ChangeStamp now = CurrentStamp();
    const Seek seek = SeekFor(*cursor, now, index);
    SqliteStatement query = db_->Prepare(
        seek == Seek::kCursorRow     ? "SELECT name, fold FROM hive_keys WHERE parent = ?1"
                                       " AND fold >= ?2 ORDER BY fold LIMIT 1"
        : seek == Seek::kAfterCursor ? "SELECT name, fold FROM hive_keys WHERE parent = ?1"
                                       " AND fold > ?2 ORDER BY fold LIMIT 1"
                                     : "SELECT name, fold FROM hive_keys WHERE parent = ?1"
                                       " ORDER BY fold LIMIT 1 OFFSET ?2");
    query.BindInt(key);
    // Counting binds the index as the OFFSET; seeking binds the cursor's fold, and fold order is
    // the same order that counting walks.
    if (seek == Seek::kCount) {
      query.BindInt(index);
    } else {
      query.BindText(cursor->fold);
    }
    if (!query.Step()) {
      return ERROR_NO_MORE_ITEMS;
    }
    *name = FromUtf8(query.ColumnText(0));
    cursor->stamp = now;
    cursor->index = index;
    cursor->fold.assign(query.ColumnText(1));
    return ERROR_SUCCESS;
  });
}

// Values are in the order of their row ids.
LONG HiveStore::EnumValue(KeyId key, DWORD index, EnumCursor* cursor, ValueRecord* value) {
  return Run("enumerate values", false, [&] {
    CheckKey(key);
    const ChangeStamp now = CurrentStamp();
    const Seek seek = SeekFor(*cursor, now, index);
    SqliteStatement query = db_->Prepare(
        seek == Seek::kCursorRow     ? "SELECT id, name, type, data FROM hive_values WHERE key = ?1"
                                       " AND id >= ?2 ORDER BY id LIMIT 1"
        : seek == Seek::kAfterCursor ? "SELECT id, name, type, data FROM hive_values WHERE key = ?1"
                                       " AND id > ?2 ORDER BY id LIMIT 1"
                                     : "SELECT id, name, type, data FROM hive_values WHERE key = ?1"
                                       " ORDER BY id LIMIT 1 OFFSET ?2");
    // Seeking binds the cursor's row id. Ids only grow, so id order is insertion order.
    query.BindInt(key).BindInt(seek == Seek::kCount ? std::int64_t{index} : cursor->id);
    if (!query.Step()) {
      return ERROR_NO_MORE_ITEMS;
    }
    ReadValue(query, value, 1);
    cursor->stamp = now;
    cursor->index = index;
    cursor->id = query.ColumnInt(0);
    return ERROR_SUCCESS;
  });
}

LONG HiveStore::ReadValues(KeyId key, std::vector<ValueRecord>* values) {
  const LONG result = Run("read values", false, [&] {
    // The list is cleared first and again on failure, so the caller never sees a partial list.
    values->clear();
    CheckKey(key);
    SqliteStatement query =
        db_->Prepare("SELECT name, type, data FROM hive_values WHERE key = ?1 ORDER BY id");
    query.BindInt(key);
    while (query.Step()) {
      values->emplace_back();
      ReadValue(query, &values->back());
    }
    return ERROR_SUCCESS;
  });
  if (result != ERROR_SUCCESS) {
    values->clear();
  }
  return result;
}

LONG HiveStore::QueryValue(KeyId key, const std::wstring& name, ValueRecord* value) {
  return Run("query value", false, [&] {
    CheckKey(key);
    SqliteStatement query =
        db_->Prepare("SELECT name, type, data FROM hive_values WHERE key = ?1 AND fold = ?2");
    // The name comes back in its stored spelling, whatever case the caller used.
    query.BindInt(key).BindText(FoldOrThrow(name));
    if (!query.Step()) {
      return ERROR_FILE_NOT_FOUND;
    }
    ReadValue(query, value);
    return ERROR_SUCCESS;
  });
}

LONG HiveStore::SetValue(KeyId key, const std::wstring& name, DWORD type, const BYTE* data,
                         DWORD size) {
  // Convert before taking the lock: text is stored up to its first terminator.
  std::optional<std::string> text;
  // Text is converted before Run, so no gate or transaction is held during the conversion, and
  // invalid text fails before any write. Only whole characters are copied: with a 4-byte wchar_t,
  // size 10 gives 2 characters. The text then ends at its first terminator, so "Ab\0x" is stored
  // as "Ab".
  if (IsText(type)) {
    std::wstring wide(size / sizeof(wchar_t), L'\0');
    if (!wide.empty()) {
      // memcpy copies from data whatever its alignment.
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
  return Run(
      "set value", true,
      [&] {
        CheckKey(key);
        // Setting an existing value keeps its row, hence its place and name.
        SqliteStatement upsert = db_->Prepare(
            "INSERT INTO hive_values(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
            " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
        upsert.BindInt(key).BindText(*utf8Name).BindText(FoldOrThrow(name)).BindInt(type);
        if (text) {
          upsert.BindText(*text);
        } else {
          upsert.BindBlob(data, size);
        }
        upsert.Step();
        return ERROR_SUCCESS;
      },
      WriteShape::kOneStatement);
}

LONG HiveStore::DeleteValue(KeyId key, const std::wstring& name) {
  return Run(
      "delete value", true,
      [&] {
        CheckKey(key);
        SqliteStatement remove =
            db_->Prepare("DELETE FROM hive_values WHERE key = ?1 AND fold = ?2");
        remove.BindInt(key).BindText(FoldOrThrow(name)).Step();
        // No row deleted means that no value had that folded name.
        return db_->Changes() == 0 ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
      },
      WriteShape::kOneStatement);
}

LONG HiveStore::QueryInfo(KeyId key, KeyInfo* info) {
  return Run("query key", false, [&] {
    CheckKey(key);
    // length() of TEXT counts code points, one wchar_t each here.
    SqliteStatement keys = db_->Prepare(
        "SELECT count(*), coalesce(max(length(name)), 0) FROM hive_keys WHERE parent = ?1");
    keys.BindInt(key).Step();
    SqliteStatement values = db_->Prepare(
        "SELECT count(*), coalesce(max(length(name)), 0),"
        " coalesce(max(CASE WHEN type IN (1, 2) THEN (length(data) + 1) * ?2"
        " ELSE length(data) END), 0)"
        " FROM hive_values WHERE key = ?1");
    values.BindInt(key).BindInt(sizeof(wchar_t)).Step();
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
