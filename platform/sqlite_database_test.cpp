#include "platform/sqlite_database.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/storage_failure.h"
#include "platform/test_support.h"

namespace platform {
namespace {

unsigned Mode(const std::filesystem::path& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

std::unique_ptr<SqliteDatabase> OpenOrFail(const std::filesystem::path& path,
                                           const SqliteOptions& options = {}) {
  std::unique_ptr<SqliteDatabase> db;
  const SqliteStatus status =
      SqliteDatabase::Open(path, SqliteDatabase::Access::kReadWrite, &db, options);
  EXPECT_TRUE(status.ok()) << status.detail;
  return db;
}

std::int64_t CountRows(SqliteDatabase& db) {
  std::int64_t rows = -1;
  const SqliteStatus status = db.RunInTransaction("count", false, [&] {
    SqliteStatement query = db.Prepare("SELECT count(*) FROM t");
    query.Step();
    rows = query.ColumnInt(0);
    return true;
  });
  EXPECT_TRUE(status.ok()) << status.detail;
  return rows;
}

class SqliteDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = OpenOrFail(path_);
    ASSERT_NE(db_, nullptr);
    ASSERT_TRUE(db_->RunInTransaction("create", true,
                                      [&] {
                                        db_->Exec("CREATE TABLE t(x INTEGER UNIQUE)");
                                        return true;
                                      })
                    .ok());
  }

  TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "state" / "store.db";
  std::unique_ptr<SqliteDatabase> db_;
};

TEST_F(SqliteDatabaseTest, FileAndFolderAreCreatedOwnerOnly) {
  ASSERT_TRUE(db_->RunInTransaction("insert", true,
                                    [&] {
                                      db_->Exec("INSERT INTO t VALUES(1)");
                                      return true;
                                    })
                  .ok());
  EXPECT_EQ(Mode(path_.parent_path()), 0700u);
  EXPECT_EQ(Mode(path_), 0600u);
  // A rollback journal, gone after the commit: no log, and no shared-memory
  // file whose mapping a full disk could turn into SIGBUS.
  EXPECT_FALSE(std::filesystem::exists(path_.string() + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(path_.string() + "-shm"));
  EXPECT_FALSE(std::filesystem::exists(path_.string() + "-journal"));
}

TEST(SqliteDatabaseOpenTest, ReadOnlyOpenOfAMissingFileCreatesNothing) {
  TempDir dir;
  const auto path = dir.path() / "folder" / "missing.db";
  std::unique_ptr<SqliteDatabase> db;
  const SqliteStatus status = SqliteDatabase::Open(path, SqliteDatabase::Access::kReadOnly, &db);
  EXPECT_EQ(status.code, SQLITE_NOTFOUND);
  EXPECT_NE(status.detail.find(path.string()), std::string::npos);
  EXPECT_EQ(db, nullptr);
  EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
}

TEST(SqliteDatabaseOpenTest, FileSystemFailuresBecomeTheNearestSqliteCode) {
  TempDir dir;
  const auto blocker = dir.path() / "file";
  ASSERT_NE(OpenOrFail(blocker), nullptr);
  std::unique_ptr<SqliteDatabase> db;
  // A folder where the file should be; a file where a folder should be.
  EXPECT_EQ(SqliteDatabase::Open(dir.path(), SqliteDatabase::Access::kReadWrite, &db).code,
            SQLITE_CANTOPEN);
  const SqliteStatus under =
      SqliteDatabase::Open(blocker / "x.db", SqliteDatabase::Access::kReadWrite, &db);
  EXPECT_EQ(under.code, SQLITE_CANTOPEN);
  EXPECT_NE(under.detail.find("x.db"), std::string::npos);
  EXPECT_EQ(db, nullptr);
}

// A link planted where the database belongs would carry the data out of
// the state folder; a pipe would block the open. Neither is opened, and the
// link's target is neither created nor touched.
TEST(SqliteDatabaseOpenTest, OnlyARegularFileWithoutALinkIsOpened) {
  TempDir dir;
  const auto outside = dir.path() / "outside.db";
  const auto linked = dir.path() / "linked.db";
  const auto dangling = dir.path() / "dangling.db";
  const auto pipe = dir.path() / "pipe.db";
  const auto folder = dir.path() / "folder.db";
  ASSERT_NE(OpenOrFail(outside), nullptr);
  std::filesystem::create_symlink(outside, linked);
  std::filesystem::create_symlink(dir.path() / "missing.db", dangling);
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::filesystem::create_directory(folder);
  struct Case {
    std::filesystem::path path;
    const char* says;
  };
  const Case cases[] = {{linked, "is a symbolic link"},
                        {dangling, "is a symbolic link"},
                        {pipe, "is a named pipe"},
                        {folder, "is a folder"}};
  for (const Case& c : cases) {
    for (const auto access :
         {SqliteDatabase::Access::kReadWrite, SqliteDatabase::Access::kReadOnly}) {
      SCOPED_TRACE(c.path.filename().string() +
                   (access == SqliteDatabase::Access::kReadOnly ? " read-only" : " read-write"));
      std::unique_ptr<SqliteDatabase> db;
      const SqliteStatus status = SqliteDatabase::Open(c.path, access, &db);
      EXPECT_EQ(status.code, SQLITE_CANTOPEN);
      EXPECT_NE(status.detail.find(c.says), std::string::npos) << status.detail;
      EXPECT_EQ(db, nullptr);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.db"));
}

// What is not a database says so with SQLite's own code, so the stores can
// tell a damaged file from a missing or locked one.
TEST(SqliteDatabaseOpenTest, AFileThatIsNotADatabaseIsReportedAsSuch) {
  TempDir dir;
  const auto path = dir.path() / "noise.db";
  {
    std::ofstream noise(path, std::ios::binary);
    for (int i = 0; i < 4096; ++i) noise.put(static_cast<char>((i * 7919) & 0xFF));
  }
  for (const auto access :
       {SqliteDatabase::Access::kReadWrite, SqliteDatabase::Access::kReadOnly}) {
    std::unique_ptr<SqliteDatabase> db;
    const SqliteStatus status = SqliteDatabase::Open(path, access, &db);
    EXPECT_EQ(status.code & 0xFF, SQLITE_NOTADB) << status.detail;
    EXPECT_EQ(db, nullptr);
  }
}

TEST_F(SqliteDatabaseTest, FailedBodyRollsBackEverythingItWrote) {
  // A body that answers false, and one whose statement fails half-way.
  SqliteStatus declined = db_->RunInTransaction("decline", true, [&] {
    db_->Exec("INSERT INTO t VALUES(1)");
    return false;
  });
  EXPECT_TRUE(declined.ok()) << declined.detail;
  EXPECT_EQ(CountRows(*db_), 0);

  const SqliteStatus failed = db_->RunInTransaction("insert twice", true, [&] {
    db_->Exec("INSERT INTO t VALUES(2)");
    db_->Exec("INSERT INTO t VALUES(2)");
    return true;
  });
  EXPECT_EQ(failed.code, SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_NE(failed.detail.find("insert twice on " + path_.string()), std::string::npos)
      << failed.detail;
  EXPECT_EQ(CountRows(*db_), 0);

  // The database is usable afterwards: no transaction was left open.
  EXPECT_TRUE(db_->RunInTransaction("insert", true,
                                    [&] {
                                      db_->Exec("INSERT INTO t VALUES(3)");
                                      return true;
                                    })
                  .ok());
  EXPECT_EQ(CountRows(*db_), 1);
}

// Another connection holds the write lock for a while. With SQLite's busy
// timeout, and with none (so only the back-off loop waits), the writer must
// wait, then succeed once, after the lock is given back.
TEST_F(SqliteDatabaseTest, WriterWaitsForAnotherConnectionsTransaction) {
  for (const auto timeout : {std::chrono::milliseconds(5000), std::chrono::milliseconds(0)}) {
    SCOPED_TRACE(timeout.count());
    std::unique_ptr<SqliteDatabase> writer = OpenOrFail(path_, {timeout, std::chrono::seconds(30)});
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(db_->RunInTransaction("clear", true,
                                      [&] {
                                        db_->Exec("DELETE FROM t");
                                        return true;
                                      })
                    .ok());
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    std::atomic<int> result{-1};
    std::thread thread([&] {
      result = writer
                   ->RunInTransaction("insert", true,
                                      [&] {
                                        writer->Exec("INSERT INTO t VALUES(7)");
                                        return true;
                                      })
                   .code;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(result, -1);  // still waiting for the lock
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    thread.join();
    sqlite3_close(other);
    EXPECT_EQ(result, SQLITE_OK);
    EXPECT_EQ(CountRows(*db_), 1);
  }
}

TEST_F(SqliteDatabaseTest, BusyPastTheDeadlineIsReportedAsBusy) {
  std::unique_ptr<SqliteDatabase> writer =
      OpenOrFail(path_, {std::chrono::milliseconds(0), std::chrono::milliseconds(200)});
  ASSERT_NE(writer, nullptr);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto started = std::chrono::steady_clock::now();
  const SqliteStatus status = writer->RunInTransaction("insert", true, [&] {
    writer->Exec("INSERT INTO t VALUES(1)");
    return true;
  });
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
  EXPECT_EQ(status.code & 0xFF, SQLITE_BUSY);
  EXPECT_FALSE(status.detail.empty());
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(CountRows(*db_), 0);
}

std::string JournalMode(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  std::string mode;
  if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    mode = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  return mode;
}

// A file as an older release left it: in WAL mode, one row in t.
void MakeWalFile(const std::filesystem::path& path) {
  sqlite3* old = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &old), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(old,
                         "PRAGMA journal_mode=WAL; CREATE TABLE t(x INTEGER UNIQUE);"
                         "INSERT INTO t VALUES(1)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(old);
}

bool Insert(SqliteDatabase& db, int value) {
  return db
      .RunInTransaction("insert", true,
                        [&] {
                          db.Exec("INSERT INTO t VALUES(" + std::to_string(value) + ")");
                          return true;
                        })
      .ok();
}

TEST(SqliteDatabaseJournalTest, AFileInWalModeIsConvertedAtOpen) {
  TempDir dir;
  const auto path = dir.path() / "old.db";
  MakeWalFile(path);
  std::unique_ptr<SqliteDatabase> db = OpenOrFail(path);
  ASSERT_NE(db, nullptr);
  EXPECT_FALSE(std::filesystem::exists(path.string() + "-shm"));
  EXPECT_TRUE(Insert(*db, 2));
  EXPECT_EQ(CountRows(*db), 2);
  EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(path.string() + "-shm"));
  // The file itself says so: another connection finds it out of WAL mode.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  EXPECT_EQ(JournalMode(other), "delete");
  sqlite3_close(other);
}

// A process of an older release holds the file in WAL mode: the open cannot
// convert it then, and works beside it instead of failing; the next open
// once it has gone converts the file.
TEST(SqliteDatabaseJournalTest, AnOpenBesideAConnectionInWalModeKeepsWorking) {
  TempDir dir;
  const auto path = dir.path() / "held.db";
  MakeWalFile(path);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "SELECT count(*) FROM t", nullptr, nullptr, nullptr), SQLITE_OK);
  {
    std::unique_ptr<SqliteDatabase> db =
        OpenOrFail(path, {std::chrono::milliseconds(100), std::chrono::seconds(2)});
    ASSERT_NE(db, nullptr);
    EXPECT_TRUE(Insert(*db, 2));
    EXPECT_EQ(CountRows(*db), 2);
    ASSERT_EQ(sqlite3_exec(holder, "INSERT INTO t VALUES(3)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(CountRows(*db), 3);
  }
  sqlite3_close(holder);
  std::unique_ptr<SqliteDatabase> db = OpenOrFail(path);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(CountRows(*db), 3);
  EXPECT_FALSE(std::filesystem::exists(path.string() + "-shm"));
}

// Connections in rollback-journal mode share the file: one writes while
// another has it open, and each sees the other's commits.
TEST_F(SqliteDatabaseTest, TwoConnectionsShareTheFile) {
  std::unique_ptr<SqliteDatabase> other = OpenOrFail(path_);
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(Insert(*db_, 1));
  EXPECT_TRUE(Insert(*other, 2));
  EXPECT_EQ(CountRows(*db_), 2);
  EXPECT_EQ(CountRows(*other), 2);
}

TEST(SqliteFailureTextTest, FailuresOfTheFileNameTheirCause) {
  const std::string label = "/state/registry.db";
  struct Case {
    int code;
    int systemError;
    std::string cause;
  };
  const Case cases[] = {
      {SQLITE_FULL, 0, "no space left on device (/state/registry.db)"},
      {SQLITE_FULL, EIO, "no space left on device (/state/registry.db)"},
      // SQLite's I/O errors of a full disk (growing the journal or a lock
      // file) name the full disk, not an I/O error.
      {SQLITE_IOERR_WRITE, ENOSPC, "no space left on device (/state/registry.db)"},
      {SQLITE_IOERR_SHMSIZE, ENOSPC, "no space left on device (/state/registry.db)"},
      {SQLITE_IOERR_FSYNC, EDQUOT, "no space left on device (/state/registry.db)"},
      {SQLITE_READONLY, 0, "/state/registry.db or its folder is read-only"},
      {SQLITE_READONLY_DBMOVED, 0, "/state/registry.db or its folder is read-only"},
      {SQLITE_CANTOPEN, EROFS, "/state/registry.db or its folder is read-only"},
      {SQLITE_IOERR_WRITE, EROFS, "/state/registry.db or its folder is read-only"},
      {SQLITE_IOERR_FSYNC, EIO, "I/O error (/state/registry.db): Input/output error"},
      {SQLITE_IOERR_READ, 0, "I/O error (/state/registry.db)"},
      // Not a failure of the file; an older errno of the connection says
      // nothing about it.
      {SQLITE_CONSTRAINT_UNIQUE, ENOSPC, ""},
      {SQLITE_BUSY, EROFS, ""},
      {SQLITE_CANTOPEN, ENOENT, ""},
      {SQLITE_NOTADB, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(SqliteStorageCause(c.code, c.systemError, label), c.cause);
    const std::uint64_t before = StorageFailureSerial();
    const std::string detail =
        SqliteFailureDetail("insert", label, c.code, "sqlite's own text", c.systemError);
    const std::string code = " (SQLite code " + std::to_string(c.code) + ")";
    if (c.cause.empty()) {
      EXPECT_EQ(detail, "insert on " + label + ": sqlite's own text" + code);
      EXPECT_EQ(StorageFailureSince(before), "");
    } else {
      EXPECT_EQ(detail, "insert on " + label + ": " + c.cause + code);
      EXPECT_EQ(StorageFailureSince(before), c.cause);
    }
  }
}

TEST_F(SqliteDatabaseTest, CachedStatementsAreSharedAndStartCleanOnEachUse) {
  ASSERT_TRUE(db_->RunInTransaction("fill", true,
                                    [&] {
                                      db_->Exec("INSERT INTO t VALUES(1)");
                                      db_->Exec("INSERT INTO t VALUES(2)");
                                      return true;
                                    })
                  .ok());
  const std::string sql = "SELECT x, ?1 FROM t ORDER BY x";
  sqlite3_stmt* first = nullptr;
  ASSERT_TRUE(db_->RunInTransaction("first use", false,
                                    [&] {
                                      // Left with a row pending and a parameter bound.
                                      SqliteStatement query = db_->Prepare(sql);
                                      query.BindText("bound");
                                      EXPECT_TRUE(query.Step());
                                      first = query.handle();
                                      return true;
                                    })
                  .ok());
  ASSERT_TRUE(
      db_->RunInTransaction("second use", false,
                            [&] {
                              // Equal text from another buffer finds the same statement,
                              // back at its first row and with no parameter bound.
                              SqliteStatement query = db_->Prepare(std::string(sql.c_str()));
                              EXPECT_EQ(query.handle(), first);
                              EXPECT_TRUE(query.Step());
                              EXPECT_EQ(query.ColumnInt(0), 1);
                              EXPECT_EQ(sqlite3_column_type(query.handle(), 1), SQLITE_NULL);
                              return true;
                            })
          .ok());
}

}  // namespace
}  // namespace platform
