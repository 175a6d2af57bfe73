// The hive file: where it lives, who may read it, and what other processes
// and crashes do to it.
#include "platform/registry_hive.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/registry_test_util.h"
#include "platform/settings.h"
#include "platform/test_support.h"

namespace platform::registry {
namespace {

using testing::Create;
using testing::Key;
using testing::Open;
using testing::QueryString;
using testing::SetDword;
using testing::SetString;
using testing::SubkeyNames;
using testing::ValueNames;

// Returns only the permission bits of the file, or 0 when stat fails, so a missing file never
// compares equal to an expected mode such as 0600.
unsigned Mode(const std::filesystem::path& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// Runs `body` in a forked child that exits with its result. The parent must
// hold no open hive (CloseHive) when calling this.
pid_t Spawn(const std::function<int()>& body) {
  // The child runs body and leaves through _exit, which skips static destructors and atexit
  // handlers, so it tears down nothing the parent still owns; only the low eight bits of the
  // result reach the parent.
  const pid_t pid = fork();
  if (pid == 0) {
    _exit(body());
  }
  return pid;
}

// Waits for that child. -1 marks a failed wait or a child that did not exit normally, such as one
// killed by a signal; no exit status in 0..255 can be mistaken for it.
int ExitCode(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

// Each test gets its own temporary folder, and the hive sits in a "state" subfolder that does not
// exist yet, so a test can see whether opening creates it.
class HiveFileTest : public ::testing::Test {
 protected:
  std::filesystem::path HivePath() const { return dir_.path() / "state" / "registry.db"; }

  TempDir dir_;
};

TEST_F(HiveFileTest, FileIsCreatedOwnerOnlyWithItsFolder) {
  ScopedHive hive(HivePath());
  ASSERT_EQ(hive.status(), ERROR_SUCCESS) << HiveErrorDetail();
  Key key;
  ASSERT_EQ(Create(L"SOFTWARE\\T", &key), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key.get(), L"v", 1), ERROR_SUCCESS);
  // The mode is checked only after a committed write.
  EXPECT_EQ(Mode(HivePath()), 0600u);
  // A rollback journal, gone with the commit: no -wal or -shm beside it.
  EXPECT_FALSE(std::filesystem::exists(HivePath().string() + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(HivePath().string() + "-shm"));
}

TEST_F(HiveFileTest, ValuesPersistAndHandlesSurviveClosingTheConnection) {
  ScopedHive hive(HivePath());
  ASSERT_EQ(hive.status(), ERROR_SUCCESS);
  Key key;
  ASSERT_EQ(Create(L"SOFTWARE\\Persist", &key), ERROR_SUCCESS);
  ASSERT_EQ(SetString(key.get(), L"szTaskName", L"Daily Scan"), ERROR_SUCCESS);
  // Dropping the connection must not invalidate the key handle: the next call made on it opens the
  // file again.
  CloseHive();
  EXPECT_EQ(QueryString(key.get(), L"szTaskName"), L"Daily Scan");

  // A second process view: a fresh hive object on the same file.
  ScopedHive again(HivePath());
  ASSERT_EQ(again.status(), ERROR_SUCCESS);
  Key reopened;
  // The path and the value name differ in case from what was written; lookups go by folded names,
  // so they still match.
  ASSERT_EQ(Open(L"software\\persist", KEY_READ, &reopened), ERROR_SUCCESS);
  EXPECT_EQ(QueryString(reopened.get(), L"SZTASKNAME"), L"Daily Scan");
}

TEST_F(HiveFileTest, ReadOnlyHiveReadsButNeverWritesOrCreates) {
  {
    ScopedHive missing(HivePath(), HiveAccess::kReadOnly);
    // A read-only open of a missing file fails, its detail names the path, and no file appears.
    EXPECT_EQ(missing.status(), ERROR_FILE_NOT_FOUND);
    EXPECT_NE(HiveErrorDetail().find(HivePath().string()), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(HivePath()));
  }
  {
    // The writer's scope ends before the reader opens, so the read-only hive is the only one in
    // use below.
    ScopedHive writer(HivePath());
    ASSERT_EQ(writer.status(), ERROR_SUCCESS);
    Key key;
    ASSERT_EQ(Create(L"SOFTWARE\\RO", &key), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key.get(), L"v", 5), ERROR_SUCCESS);
  }
  ScopedHive reader(HivePath(), HiveAccess::kReadOnly);
  ASSERT_EQ(reader.status(), ERROR_SUCCESS) << HiveErrorDetail();
  Key key;
  ASSERT_EQ(Open(L"SOFTWARE\\RO", KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(key.get()), std::vector<std::wstring>{L"v"});
  Key writable;
  // Every way of writing is refused on the read-only hive: opening for all access, creating,
  // setting and deleting.
  EXPECT_EQ(Open(L"SOFTWARE\\RO", KEY_ALL_ACCESS, &writable), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Create(L"SOFTWARE\\New", &writable), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, L"v", 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\RO"), ERROR_ACCESS_DENIED);
  // Only SOFTWARE is at the root, so the refused Create left no partial key behind.
  EXPECT_EQ(SubkeyNames(HKEY_LOCAL_MACHINE), std::vector<std::wstring>{L"SOFTWARE"});
}

TEST_F(HiveFileTest, FilesThatAreNotHivesAreRefused) {
  std::filesystem::create_directories(HivePath().parent_path());
  // Two files that are not hives: plain text, and a real SQLite database without the hive's
  // tables. Neither may be opened read-only.
  const std::filesystem::path text = HivePath().parent_path() / "text.db";
  std::ofstream(text) << "not a database at all, just some text that is long enough";
  const std::filesystem::path other = HivePath().parent_path() / "other.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  for (const auto& path : {text, other}) {
    SCOPED_TRACE(path.string());
    ScopedHive reader(path, HiveAccess::kReadOnly);
    EXPECT_EQ(reader.status(), ERROR_CANTOPEN);
  }
  // Opening the text file read-write fails the same way.
  ScopedHive writer(text);
  EXPECT_EQ(writer.status(), ERROR_CANTOPEN);
}

TEST_F(HiveFileTest, DefaultHiveComesFromTheSettings) {
  Settings settings(dir_.path());
  // The setting "hive" points the default at this test's file; the process settings are swapped in
  // here and restored at the end.
  settings.Set("hive", HivePath().string());
  const Settings previous = CurrentSettings();
  SetCurrentSettings(settings);
  {
    ScopedHive memory;  // saved and put back around the default
    // The default hive is opened lazily, so the file appears only with the first registry call
    // that follows.
    UseDefaultHive();
    EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, L"v", 1), ERROR_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(HivePath()));
  }
  SetCurrentSettings(previous);
}

TEST_F(HiveFileTest, KeyDeletedByAnotherProcessIsReportedOnTheStaleHandle) {
  ScopedHive hive(HivePath());
  ASSERT_EQ(hive.status(), ERROR_SUCCESS);
  Key key;
  ASSERT_EQ(Create(L"SOFTWARE\\Shared\\Task", &key), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key.get(), L"v", 1), ERROR_SUCCESS);
  // Spawn needs the parent to hold no open hive. The child then opens the file afresh, and the
  // parent's key handle stays usable after the close.
  CloseHive();

  const pid_t child =
      Spawn([] { return RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Shared\\Task"); });
  ASSERT_EQ(ExitCode(child), ERROR_SUCCESS);

  DWORD size = 0;
  // The parent's handle still names the row id of the deleted key, so both a query and a set
  // report ERROR_KEY_DELETED.
  EXPECT_EQ(RegQueryValueExW(key.get(), L"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(SetDword(key.get(), L"v", 2), ERROR_KEY_DELETED);
}

TEST_F(HiveFileTest, WriterWaitsForAnotherConnectionsTransaction) {
  ScopedHive hive(HivePath());
  ASSERT_EQ(hive.status(), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, L"v", 1), ERROR_SUCCESS);
  sqlite3* other = nullptr;
  // A raw SQLite connection of its own, outside the registry's locking.
  ASSERT_EQ(sqlite3_open(HivePath().c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the database's write lock and holds it until COMMIT.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::atomic<LONG> result{-1};
  std::thread writer([&] { result = SetDword(HKEY_LOCAL_MACHINE, L"v", 2); });
  // After 300 ms the registry write must still be pending, which shows that it waits for the lock
  // rather than failing at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(result, -1);  // still waiting for the lock
  // Once the other connection commits, the waiting write goes through and succeeds.
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  writer.join();
  sqlite3_close(other);
  EXPECT_EQ(result, ERROR_SUCCESS);
}

// The child rewrites kValues values round after round, each value stamped
// with its round; every set is one transaction.
constexpr int kValues = 6;
constexpr std::size_t kValueBytes = 8192;

// Fills the value with one byte derived from the round and puts the round itself in the first four
// bytes, so a reader can rebuild the expected content. Round 2 fills with 15; round 37 wraps from
// 260 to 4.
std::vector<BYTE> Stamped(std::uint32_t round) {
  std::vector<BYTE> data(kValueBytes, static_cast<BYTE>(round * 7 + 1));
  std::memcpy(data.data(), &round, sizeof(round));
  return data;
}

// Runs in the child until it is killed. Each round sets v0..v5, each followed by its s string, and
// then writes one tick byte. It returns only on failure, with 1, 2 or 3 telling where.
int WriteRoundsForever(int progressFd) {
  Key key;
  if (Open(L"SOFTWARE\\Crash", KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
    return 1;
  }
  // Rounds start at 1, so a value still stamped 0 comes from the parent's setup.
  for (std::uint32_t round = 1;; ++round) {
    for (int i = 0; i < kValues; ++i) {
      const std::wstring name = L"v" + std::to_wstring(i);
      if (testing::SetBinary(key.get(), name.c_str(), Stamped(round)) != ERROR_SUCCESS ||
          SetString(key.get(), (L"s" + std::to_wstring(i)).c_str(),
                    std::wstring(1000, static_cast<wchar_t>(L'a' + round % 26))) != ERROR_SUCCESS) {
        return 2;
      }
    }
    const char tick = 't';
    if (write(progressFd, &tick, 1) != 1) {
      return 3;
    }
  }
}

TEST_F(HiveFileTest, ChildKilledWhileWritingLeavesEveryValueOldOrNew) {
  ScopedHive hive(HivePath());
  ASSERT_EQ(hive.status(), ERROR_SUCCESS);
  {
    Key key;
    ASSERT_EQ(Create(L"SOFTWARE\\Crash", &key), ERROR_SUCCESS);
    for (int i = 0; i < kValues; ++i) {
      ASSERT_EQ(testing::SetBinary(key.get(), (L"v" + std::to_wstring(i)).c_str(), Stamped(0)),
                ERROR_SUCCESS);
    }
  }
  // Three attempts, each with a fresh child that is killed after 4, then 7, then 10 rounds.
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    // No open hive may be carried across fork, so the parent closes its connection before every
    // Spawn.
    CloseHive();
    int progress[2];
    ASSERT_EQ(pipe(progress), 0);
    const pid_t child = Spawn([&] {
      close(progress[0]);
      return WriteRoundsForever(progress[1]);
    });
    // With its own write end closed, the parent's read returns 0 when the child dies, which fails
    // the assertion below instead of blocking forever.
    close(progress[1]);
    // Let it finish a few rounds, so the kill lands in the middle of writing.
    char ticks[4 + 3 * 3];
    std::size_t seen = 0;
    // wanted is 4, 7 and 10 for attempts 0, 1 and 2; the ticks buffer holds 13 bytes, more than
    // the largest.
    const std::size_t wanted = 4 + 3 * static_cast<std::size_t>(attempt);
    while (seen < wanted) {
      const ssize_t got = read(progress[0], ticks, wanted - seen);
      ASSERT_GT(got, 0) << "the writer stopped early";
      seen += static_cast<std::size_t>(got);
    }
    // SIGKILL stops the child wherever it is, possibly inside a transaction.
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    close(progress[0]);

    Key key;
    ASSERT_EQ(Open(L"SOFTWARE\\Crash", KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    // Each value is one whole round's content, and rounds only move forward
    // in value order: v0 is at most one round ahead of the last value.
    std::vector<std::uint32_t> rounds;
    for (int i = 0; i < kValues; ++i) {
      DWORD type = 0;
      std::vector<BYTE> data;
      ASSERT_EQ(testing::Query(key.get(), (L"v" + std::to_wstring(i)).c_str(), &type, &data),
                ERROR_SUCCESS);
      ASSERT_EQ(data.size(), kValueBytes);
      std::uint32_t round = 0;
      // The round is read back from the first four bytes. Any byte that disagrees with
      // Stamped(round) means the value mixes two writes.
      std::memcpy(&round, data.data(), sizeof(round));
      EXPECT_EQ(data, Stamped(round)) << "value " << i << " is torn";
      rounds.push_back(round);
    }
    // The child writes v0 first in each round, so after a kill in mid-round v0..vk hold round r+1
    // and the rest hold round r, e.g. 8, 8, 7, 7, 7, 7.
    for (int i = 1; i < kValues; ++i) {
      EXPECT_TRUE(rounds[i] == rounds[0] || rounds[i] + 1 == rounds[0]) << "value " << i;
    }
    // The child ticks only after a whole round, so seeing wanted ticks means v0 reached at least
    // round wanted.
    EXPECT_GE(rounds[0], wanted);
    for (int i = 0; i < kValues; ++i) {
      const std::wstring text = QueryString(key.get(), (L"s" + std::to_wstring(i)).c_str());
      // A string that is present must be all one letter, that is, from a single round.
      if (!text.empty()) {
        EXPECT_EQ(text, std::wstring(1000, text[0]));
      }
    }
    // The hive must accept writes again after the kill.
    EXPECT_EQ(SetDword(key.get(), L"after", 1), ERROR_SUCCESS);
  }

  CloseHive();
  // After all three kills, SQLite's own integrity check on a separate read-only connection must
  // report "ok".
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(HivePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* check = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
  sqlite3_finalize(check);
  sqlite3_close(db);
}

TEST_F(HiveFileTest, TwoProcessesWritingAtOnceBothSucceed) {
  ScopedHive hive(HivePath());
  ASSERT_EQ(hive.status(), ERROR_SUCCESS);
  CloseHive();
  constexpr int kRounds = 150;
  // A pipe serves as a gate. Each child blocks in read until every write end is closed, and the
  // parent closes them only after forking both children.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  auto writer = [&](int id) {
    close(gate[1]);
    char byte;
    (void)read(gate[0], &byte, 1);  // both start when the gate closes
    // Each writer fills its own subkey and also sets "last" on the shared SOFTWARE\Busy key, so
    // the two processes contend for the same row in every round.
    const std::wstring own = L"SOFTWARE\\Busy\\P" + std::to_wstring(id);
    for (int i = 0; i < kRounds; ++i) {
      Key key;
      LONG result = Create(own.c_str(), &key);
      if (result == ERROR_SUCCESS) {
        result = SetDword(key.get(), std::to_wstring(i).c_str(), static_cast<DWORD>(i));
      }
      if (result == ERROR_SUCCESS) {
        Key shared;
        result = Create(L"SOFTWARE\\Busy", &shared);
        if (result == ERROR_SUCCESS) {
          result = SetDword(shared.get(), L"last", static_cast<DWORD>(id));
        }
      }
      if (result != ERROR_SUCCESS) {
        // Otherwise the child's failure would be seen only as exit code 1, so its code and this
        // thread's detail go to stderr.
        fprintf(stderr, "writer %d round %d: %d %s\n", id, i, static_cast<int>(result),
                HiveErrorDetail().c_str());
        return 1;
      }
    }
    return 0;
  };
  const pid_t first = Spawn([&] { return writer(1); });
  const pid_t second = Spawn([&] { return writer(2); });
  close(gate[0]);
  close(gate[1]);
  EXPECT_EQ(ExitCode(first), 0);
  EXPECT_EQ(ExitCode(second), 0);

  for (int id : {1, 2}) {
    SCOPED_TRACE(id);
    Key key;
    ASSERT_EQ(Open((L"SOFTWARE\\Busy\\P" + std::to_wstring(id)).c_str(), KEY_READ, &key),
              ERROR_SUCCESS);
    // Each writer's own subkey must hold all kRounds values, named 0 to 149, so that no write was
    // lost.
    EXPECT_EQ(ValueNames(key.get()).size(), static_cast<std::size_t>(kRounds));
  }
}

}  // namespace
}  // namespace platform::registry
