// One SQLite database file as the stores of this system use it: created
// owner-only, with a rollback journal (never WAL, see Setup) and a busy
// timeout, every operation one
// transaction that waits out another connection's write lock, statements
// prepared once and kept.
//
// Failures are reported as SQLite's own (extended) result code with a detail
// text naming the operation, the file and SQLite's message; each store turns
// the code into its own code space in one function of its own.
//
// Inside a transaction body, Prepare, Exec and the statement calls throw
// SqliteError on failure; RunInTransaction catches it (and std::bad_alloc),
// rolls back and reports it. Bodies throw nothing else; Open throws nothing.
//
// Thread-safety: any thread may call RunInTransaction; calls on one database
// are serialised by its lock. Prepare, Exec, Changes, LastInsertRowId and
// statements belong to the body of a transaction (the lock held). A database
// must not be used across fork(); a child process opens its own.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform {

// How long a transaction keeps starting over while another connection holds
// the write lock.
inline constexpr std::chrono::seconds kSqliteBusyDeadline{60};

// Whether a result code says another connection holds the file (worth
// waiting and trying again).
bool IsSqliteBusy(int code);

// What a failure of the file itself means to a person, naming the file:
// "no space left on device (LABEL)" for SQLITE_FULL (or ENOSPC, EDQUOT),
// "LABEL or its folder is read-only" for SQLITE_READONLY* (or EROFS),
// "I/O error (LABEL)" for SQLITE_IOERR*; empty for every other failure.
// `systemError` is the errno behind the failure, 0 when unknown.
std::string SqliteStorageCause(int code, int systemError, const std::string& label);

// The failure text every SQLite user reports: "OPERATION on LABEL: MESSAGE
// (SQLite code N)", MESSAGE being the storage cause when there is one
// (SqliteStorageCause), which is then also recorded as the process's last
// storage failure (RecordStorageFailure).
std::string SqliteFailureDetail(const char* operation, const std::string& label, int code,
                                const std::string& message, int systemError = 0);

// SQLITE_OK, or a failure: SQLite's extended code and what happened.
struct SqliteStatus {
  int code = SQLITE_OK;
  std::string detail;

  bool ok() const { return code == SQLITE_OK; }
};

// Thrown by the calls made inside a transaction body; caught by
// RunInTransaction.
struct SqliteError {
  int code;
  std::string message;
  int systemError = 0;  // the errno behind it, 0 when unknown
};

struct SqliteOptions {
  // SQLite's own wait for a lock before it answers SQLITE_BUSY.
  std::chrono::milliseconds busyTimeout{5000};
  // How long a busy transaction (or the setup at open) starts over.
  std::chrono::milliseconds busyDeadline{kSqliteBusyDeadline};
};

// One use of a cached prepared statement: binds in order (?1, ?2... or plain
// ?), steps, reads columns, and resets the statement and its bindings when it
// dies so no statement stays active between transactions. The statement
// itself stays owned by its database. Bind and Step throw SqliteError.
class SqliteStatement {
 public:
  explicit SqliteStatement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  SqliteStatement& BindInt(std::int64_t value);
  SqliteStatement& BindText(std::string_view utf8);
  // A zero-length blob is bound as a blob, not NULL.
  SqliteStatement& BindBlob(const void* data, std::size_t size);

  // True for a row, false when done.
  bool Step();

  std::int64_t ColumnInt(int column) const;
  bool ColumnIsNull(int column) const;
  // Valid until the next Step or the end of this use; empty for NULL.
  std::string_view ColumnText(int column) const;
  std::span<const std::uint8_t> ColumnBlob(int column) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  void Check(int code) const;

  sqlite3_stmt* stmt_;
  int next_ = 0;  // the last parameter bound
};

class SqliteDatabase {
 public:
  enum class Access {
    // Creates the file when missing (mode 0600, a missing folder 0700)
    // before SQLite opens it, and takes it out of WAL mode when an older
    // release left it there. A file SQLite can only read (a read-only
    // folder or mount) is opened for reading; writes then fail with
    // SQLITE_READONLY.
    kReadWrite,
    // Requires the file; never creates or changes anything.
    kReadOnly,
  };

  // Opens the file at `path`, which must be a regular file and is never
  // reached through a symbolic link (SQLITE_CANTOPEN, the detail says why).
  // On success stores the database in *out; on failure leaves *out empty. A
  // failure of the file system before SQLite opens the file is reported as
  // the nearest SQLite code: a missing file (or folder) SQLITE_NOTFOUND, no
  // permission SQLITE_PERM, a full disk SQLITE_FULL, no memory SQLITE_NOMEM,
  // anything else SQLITE_CANTOPEN. A file that is not a database fails with
  // SQLite's own SQLITE_NOTADB or SQLITE_CORRUPT. Read-only, a file whose
  // folder cannot be written is still read when its write-ahead log holds
  // nothing (as a file that does not change meanwhile).
  static SqliteStatus Open(const std::filesystem::path& path, Access access,
                           std::unique_ptr<SqliteDatabase>* out, const SqliteOptions& options = {});
  // A private, empty database in memory; as Open.
  static SqliteStatus OpenMemory(std::unique_ptr<SqliteDatabase>* out);

  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  // Runs `body` (returning true to commit, false to roll back) in one
  // transaction: BEGIN IMMEDIATE when `write`, else BEGIN. A SqliteError or
  // an allocation failure inside rolls back. When the database is busy or
  // locked the transaction is rolled back and started over, with a growing
  // pause, until the busy deadline; so the body may run more than once and
  // must set its results afresh each time. Reports SQLITE_OK
  // when the body ran and its commit or roll-back succeeded; otherwise the
  // failure, with "<operation> on <file>: <message> (SQLite code N)".
  template <typename Body>
  SqliteStatus RunInTransaction(const char* operation, bool write, Body&& body) {
    return Transact(operation, write, &CallBody<Body>, &body);
  }

  // The statement for `sql`, prepared on first use and kept: texts equal by
  // content share one statement, so a statement must not be used twice at
  // once. Throws SqliteError.
  SqliteStatement Prepare(std::string_view sql);
  // Runs `sql` to the end through Prepare. Throws SqliteError.
  void Exec(std::string_view sql);

  // Rows changed by the last statement; the row id of the last insert.
  int Changes() const;
  std::int64_t LastInsertRowId() const;
  // Whether a transaction is open (SQLite ends one itself after some
  // failures: I/O errors, a full disk).
  bool InTransaction() const;
  // Stores in *version SQLite's data version of the main file: it moves
  // whenever its contents change, by this connection or a commit of another
  // one (seen at this connection's next read). False when SQLite cannot tell.
  bool DataVersion(std::uint32_t* version) const;

  // The file path or ":memory:", as the detail texts name it.
  const std::string& label() const { return label_; }

  // Whether SQLite could open the file for reading only (a read-only file,
  // folder or mount).
  bool IsReadOnly() const;

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
  };

  SqliteDatabase(sqlite3* db, std::string label, const SqliteOptions& options);

  template <typename Body>
  static bool CallBody(void* body) {
    return (*static_cast<std::remove_reference_t<Body>*>(body))();
  }
  SqliteStatus Transact(const char* operation, bool write, bool (*call)(void*), void* body);
  // Opens `name` (a path or a file: URI) with `flags` and sets it up.
  static SqliteStatus Connect(const std::string& name, int flags, const std::filesystem::path& path,
                              bool writable, const SqliteOptions& options,
                              std::unique_ptr<SqliteDatabase>* out);
  SqliteStatus Setup(bool writable);
  // Puts the connection in rollback-journal mode (see Setup).
  void UseRollbackJournal();

  std::mutex mutex_;
  sqlite3* db_;
  const std::string label_;
  const SqliteOptions options_;
  std::map<std::string, std::unique_ptr<sqlite3_stmt, Finalizer>, std::less<>> statements_;
};

}  // namespace platform
