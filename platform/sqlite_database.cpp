#include "platform/sqlite_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "platform/storage_failure.h"

namespace platform {

bool IsSqliteBusy(int code) {
  const int primary = code & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

std::string SqliteStorageCause(int code, int systemError, const std::string& label) {
  const int primary = code & 0xFF;
  // The errno is the connection's last one and may be older than this
  // failure: it only says more about a failure of the file itself. SQLite
  // reports some failures of a full disk as I/O errors (growing the journal,
  // the file or its lock files).
  const bool fileFailure = primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN;
  if (primary == SQLITE_FULL || (fileFailure && (systemError == ENOSPC || systemError == EDQUOT))) {
    return "no space left on device (" + label + ")";
  }
  if (primary == SQLITE_READONLY || (fileFailure && systemError == EROFS)) {
    return label + " or its folder is read-only";
  }
  if (primary == SQLITE_IOERR) {
    return "I/O error (" + label + ")" +
           (systemError != 0 ? std::string(": ") + std::strerror(systemError) : std::string());
  }
  return {};
}

std::string SqliteFailureDetail(const char* operation, const std::string& label, int code,
                                const std::string& message, int systemError) {
  const std::string cause = SqliteStorageCause(code, systemError, label);
  if (!cause.empty()) RecordStorageFailure(cause);
  return std::string(operation) + " on " + label + ": " + (cause.empty() ? message : cause) +
         " (SQLite code " + std::to_string(code) + ")";
}

namespace {

// The one place where errno becomes a result code, before SQLite has the file.
int SqliteCodeFromErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return SQLITE_PERM;
    case EROFS:
      return SQLITE_READONLY;
    case ENOENT:
      return SQLITE_NOTFOUND;
    case ENOSPC:
    case EDQUOT:
      return SQLITE_FULL;
    case ENOMEM:
      return SQLITE_NOMEM;
    default:
      return SQLITE_CANTOPEN;
  }
}

const char* FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

// A database file is a regular file reached without a symbolic link: a
// planted link would carry the data (protected passwords included) out of
// the state folder.
SqliteStatus CheckRegular(const std::filesystem::path& path, const struct stat& info) {
  if (S_ISLNK(info.st_mode)) {
    return {SQLITE_CANTOPEN,
            path.string() + " is a symbolic link; databases are not opened through links"};
  }
  if (!S_ISREG(info.st_mode)) {
    return {SQLITE_CANTOPEN,
            path.string() + " is " + FileKind(info.st_mode) + ", not a database file"};
  }
  return {};
}

// Creates the file owner-only before SQLite sees it; SQLite gives its
// journal the permissions of the database file.
//
// An existing file is only examined, never opened here: closing a
// descriptor drops every POSIX lock that this process holds on the file, so
// an open and close beside another connection of the same process (a
// service with several) would release that connection's locks while it
// writes, and let other processes write at the same time.
SqliteStatus CreateOwnerOnly(const std::filesystem::path& path) {
  if (struct stat existing{}; lstat(path.c_str(), &existing) == 0) {
    return CheckRegular(path, existing);
  }
  std::error_code ec;
  if (path.has_parent_path() && !std::filesystem::exists(path.parent_path(), ec)) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
      return {SqliteCodeFromErrno(ec.value()),
              "cannot create the folder of " + path.string() + ": " + ec.message()};
    }
    std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all, ec);
  }
  // Without following a link, and without waiting on a named pipe.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                      S_IRUSR | S_IWUSR);
  if (fd < 0) {
    const int error = errno;
    // Made by another process meanwhile: examined as any existing file.
    if (struct stat raced{}; error == EEXIST && lstat(path.c_str(), &raced) == 0) {
      return CheckRegular(path, raced);
    }
    struct stat info {};
    if ((error == ELOOP || error == EISDIR) && lstat(path.c_str(), &info) == 0) {
      if (SqliteStatus irregular = CheckRegular(path, info); !irregular.ok()) return irregular;
    }
    return {SqliteCodeFromErrno(error),
            "cannot open " + path.string() + " for writing: " + std::strerror(error)};
  }
  struct stat info {};
  SqliteStatus status;
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    status = {SqliteCodeFromErrno(error),
              "cannot examine " + path.string() + ": " + std::strerror(error)};
  } else {
    status = CheckRegular(path, info);
  }
  close(fd);
  return status;
}

// The file to open read-only: there, regular, not a link. Creates nothing.
SqliteStatus CheckExisting(const std::filesystem::path& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
      return {SQLITE_NOTFOUND, "no database at " + path.string()};
    }
    return {SqliteCodeFromErrno(error),
            "cannot examine " + path.string() + ": " + std::strerror(error)};
  }
  return CheckRegular(path, info);
}

}  // namespace

SqliteStatement::~SqliteStatement() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

SqliteStatement& SqliteStatement::BindInt(std::int64_t value) {
  Check(sqlite3_bind_int64(stmt_, ++next_, value));
  return *this;
}

SqliteStatement& SqliteStatement::BindText(std::string_view utf8) {
  Check(sqlite3_bind_text(stmt_, ++next_, utf8.data(), static_cast<int>(utf8.size()),
                          SQLITE_TRANSIENT));
  return *this;
}

SqliteStatement& SqliteStatement::BindBlob(const void* data, std::size_t size) {
  ++next_;
  Check(size == 0
            ? sqlite3_bind_zeroblob(stmt_, next_, 0)
            : sqlite3_bind_blob(stmt_, next_, data, static_cast<int>(size), SQLITE_TRANSIENT));
  return *this;
}

bool SqliteStatement::Step() {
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

std::int64_t SqliteStatement::ColumnInt(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

bool SqliteStatement::ColumnIsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::string_view SqliteStatement::ColumnText(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  return text == nullptr ? std::string_view()
                         : std::string_view(text, static_cast<std::size_t>(size));
}

std::span<const std::uint8_t> SqliteStatement::ColumnBlob(int column) const {
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  return bytes == nullptr ? std::span<const std::uint8_t>()
                          : std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(size));
}

void SqliteStatement::Check(int code) const {
  if (code != SQLITE_OK) {
    sqlite3* db = sqlite3_db_handle(stmt_);
    throw SqliteError{code, sqlite3_errmsg(db), sqlite3_system_errno(db)};
  }
}

SqliteDatabase::SqliteDatabase(sqlite3* db, std::string label, const SqliteOptions& options)
    : db_(db), label_(std::move(label)), options_(options) {}

SqliteDatabase::~SqliteDatabase() {
  statements_.clear();
  sqlite3_close_v2(db_);
}

SqliteStatus SqliteDatabase::Connect(const std::string& name, int flags,
                                     const std::filesystem::path& path, bool writable,
                                     const SqliteOptions& options,
                                     std::unique_ptr<SqliteDatabase>* out) {
  sqlite3* db = nullptr;
  const int code = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (code != SQLITE_OK) {
    SqliteStatus failed{code,
                        SqliteFailureDetail("open", path.string(), code,
                                            db != nullptr ? sqlite3_errmsg(db) : "out of memory",
                                            db != nullptr ? sqlite3_system_errno(db) : 0)};
    sqlite3_close_v2(db);
    return failed;
  }
  std::unique_ptr<SqliteDatabase> opened(new (std::nothrow)
                                             SqliteDatabase(db, path.string(), options));
  if (!opened) {
    sqlite3_close_v2(db);
    return {SQLITE_NOMEM, "open on " + path.string() + ": out of memory"};
  }
  SqliteStatus status = opened->Setup(writable);
  if (status.ok() && !writable) {
    // A reader meets a file it cannot use at its first read: read now.
    status = opened->RunInTransaction("open", false, [&] {
      opened->Exec("SELECT count(*) FROM sqlite_schema");
      return true;
    });
  }
  if (status.ok()) {
    *out = std::move(opened);
  }
  return status;
}

namespace {

// Whether the file's write-ahead log holds nothing, so the file alone is
// the whole database.
bool NoPendingLog(const std::filesystem::path& path) {
  struct stat info {};
  const std::string log = path.string() + "-wal";
  return lstat(log.c_str(), &info) != 0 ? errno == ENOENT : info.st_size == 0;
}

// "file:" URI of `path` with `query`, every byte that is not plainly safe
// percent-encoded.
std::string FileUri(const std::filesystem::path& path, const char* query) {
  static const char digits[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const unsigned char c : path.string()) {
    if (std::isalnum(c) != 0 || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
      uri.push_back(static_cast<char>(c));
    } else {
      uri += '%';
      uri += digits[c >> 4];
      uri += digits[c & 0xF];
    }
  }
  return uri + "?" + query;
}

}  // namespace

SqliteStatus SqliteDatabase::Open(const std::filesystem::path& path, Access access,
                                  std::unique_ptr<SqliteDatabase>* out,
                                  const SqliteOptions& options) {
  out->reset();
  const bool readOnly = access == Access::kReadOnly;
  if (path.empty()) {
    return {SQLITE_MISUSE, "no database path"};
  }
  if (SqliteStatus checked = readOnly ? CheckExisting(path) : CreateOwnerOnly(path);
      !checked.ok()) {
    return checked;
  }
  const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                    SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_NOFOLLOW;
  SqliteStatus status = Connect(path.string(), flags, path, !readOnly, options, out);
  // A reader of a file in WAL mode needs the shared-memory file beside it;
  // in a folder it may not write, with no -shm there, SQLite refuses. When
  // the log holds nothing the file alone is the database, and is read as
  // one that does not change.
  const int primary = status.code & 0xFF;
  if (readOnly && (primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN) &&
      NoPendingLog(path)) {
    SqliteStatus immutable =
        Connect(FileUri(path, "immutable=1"), flags | SQLITE_OPEN_URI, path, false, options, out);
    if (immutable.ok()) return immutable;
  }
  return status;
}

SqliteStatus SqliteDatabase::OpenMemory(std::unique_ptr<SqliteDatabase>* out) {
  out->reset();
  sqlite3* db = nullptr;
  const int code = sqlite3_open_v2(
      ":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_EXRESCODE,
      nullptr);
  if (code != SQLITE_OK) {
    sqlite3_close_v2(db);
    return {code, SqliteFailureDetail("open", ":memory:", code, "cannot open a memory database")};
  }
  std::unique_ptr<SqliteDatabase> opened(new (std::nothrow)
                                             SqliteDatabase(db, ":memory:", SqliteOptions()));
  if (!opened) {
    sqlite3_close_v2(db);
    return {SQLITE_NOMEM, "open on :memory:: out of memory"};
  }
  SqliteStatus status = opened->Setup(false);
  if (status.ok()) {
    *out = std::move(opened);
  }
  return status;
}

// Why a rollback journal and not WAL: the WAL index is a memory-mapped
// -shm file, and touching a page of it that the file system cannot back (a
// full disk) raises SIGBUS in every process that opens the file, read-only
// commands included. Exclusive locking mode would keep that index in heap
// memory, but would shut out the processes that use a store beside its
// holder (a one-shot command beside the service). A rollback journal maps
// nothing: every failure to write it is an ordinary error, and several
// processes share the file through its locks. With synchronous=FULL a
// commit is durable once it returns.
void SqliteDatabase::UseRollbackJournal() {
  // A file an older release left in WAL mode is converted. In exclusive
  // locking mode SQLite keeps the WAL index of that one access in heap
  // memory, so even the conversion maps no -shm file.
  Exec("PRAGMA locking_mode=EXCLUSIVE");
  bool converted = true;
  try {
    Exec("PRAGMA journal_mode=DELETE");
  } catch (const SqliteError& failure) {
    if (!IsSqliteBusy(failure.code)) {
      Exec("PRAGMA locking_mode=NORMAL");
      throw;
    }
    converted = false;
  }
  Exec("PRAGMA locking_mode=NORMAL");
  if (!converted) {
    // Busy: another connection writes now (try again), or holds the file in
    // WAL mode, which a conversion cannot end. Then this connection works
    // in WAL mode beside it, and a later open converts the file.
    SqliteStatement mode = Prepare("PRAGMA journal_mode");
    if (!mode.Step() || mode.ColumnText(0) != "wal") {
      throw SqliteError{SQLITE_BUSY, "database is locked"};
    }
    return;
  }
  // Leaving exclusive mode releases the lock at the next access.
  Exec("SELECT count(*) FROM sqlite_schema");
}

SqliteStatus SqliteDatabase::Setup(bool writable) {
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, static_cast<int>(options_.busyTimeout.count()));
  // The pragmas take locks of their own, so they run outside a transaction
  // but with the same wait for a busy file.
  const auto deadline = std::chrono::steady_clock::now() + options_.busyDeadline;
  for (;;) {
    try {
      // A file SQLite could open for reading only is read as it is.
      if (writable && !IsReadOnly()) {
        UseRollbackJournal();
      }
      // A commit is durable once it returns; crash safety needs no more.
      Exec("PRAGMA synchronous=FULL");
      Exec("PRAGMA foreign_keys=ON");
      return {};
    } catch (const SqliteError& failure) {
      if (IsSqliteBusy(failure.code) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      return {failure.code, SqliteFailureDetail("open", label_, failure.code, failure.message,
                                                failure.systemError)};
    } catch (const std::bad_alloc&) {
      return {SQLITE_NOMEM, SqliteFailureDetail("open", label_, SQLITE_NOMEM, "out of memory")};
    }
  }
}

bool SqliteDatabase::IsReadOnly() const { return sqlite3_db_readonly(db_, "main") == 1; }

SqliteStatus SqliteDatabase::Transact(const char* operation, bool write, bool (*call)(void*),
                                      void* body) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + options_.busyDeadline;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int code = SQLITE_OK;
    int systemError = 0;
    std::string message;
    try {
      Exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
      Exec(call(body) ? "COMMIT" : "ROLLBACK");
      return {};
    } catch (const SqliteError& failure) {
      code = failure.code;
      message = failure.message;
      systemError = failure.systemError;
    } catch (const std::bad_alloc&) {
      code = SQLITE_NOMEM;
      message = "out of memory";
    }
    if (sqlite3_get_autocommit(db_) == 0) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    if (IsSqliteBusy(code) && std::chrono::steady_clock::now() < deadline) {
      // Another connection holds the write lock beyond the busy timeout:
      // wait and start the transaction over.
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
      continue;
    }
    return {code, SqliteFailureDetail(operation, label_, code, message, systemError)};
  }
}

SqliteStatement SqliteDatabase::Prepare(std::string_view sql) {
  auto found = statements_.find(sql);
  if (found != statements_.end()) {
    return SqliteStatement(found->second.get());
  }
  sqlite3_stmt* raw = nullptr;
  const int code = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt(raw);
  if (code != SQLITE_OK) {
    throw SqliteError{code, sqlite3_errmsg(db_), sqlite3_system_errno(db_)};
  }
  sqlite3_stmt* kept = stmt.get();
  statements_.emplace(std::string(sql), std::move(stmt));
  return SqliteStatement(kept);
}

void SqliteDatabase::Exec(std::string_view sql) {
  SqliteStatement statement = Prepare(sql);
  while (statement.Step()) {
  }
}

int SqliteDatabase::Changes() const { return sqlite3_changes(db_); }

std::int64_t SqliteDatabase::LastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

bool SqliteDatabase::InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

bool SqliteDatabase::DataVersion(std::uint32_t* version) const {
  unsigned int current = 0;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &current) != SQLITE_OK) {
    return false;
  }
  *version = current;
  return true;
}

}  // namespace platform
