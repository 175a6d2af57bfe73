// A thread's transaction on the hive: all or nothing, its own writes seen
// inside, other threads and processes kept out until it ends.
#include "platform/registry_transaction.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry_faults.h"
#include "platform/registry_hive.h"
#include "platform/registry_test_util.h"
#include "platform/sqlite_database.h"
#include "platform/test_support.h"

namespace platform::registry {
namespace {

using testing::Create;
using testing::Key;
using testing::Open;
using testing::Query;
using testing::QueryString;
using testing::SetDword;
using testing::SetString;
using testing::SubkeyNames;
using testing::ValueNames;

// Every key below `path` with its values (type and bytes), depth first; the
// whole state a transaction may change.
using Dump = std::map<std::wstring, std::pair<DWORD, std::vector<BYTE>>>;

void DumpKey(HKEY key, const std::wstring& path, Dump* dump) {
  (*dump)[path + L"\\"] = {};
  for (const std::wstring& name : ValueNames(key)) {
    auto& value = (*dump)[path + L":" + name];
    Query(key, name.c_str(), &value.first, &value.second);
  }
  for (const std::wstring& name : SubkeyNames(key)) {
    Key child;
    if (Open(name.c_str(), KEY_READ, &child, key) == ERROR_SUCCESS) {
      DumpKey(child.get(), path + L"\\" + name, dump);
    }
  }
}

Dump DumpHive() {
  Dump dump;
  DumpKey(HKEY_LOCAL_MACHINE, L"", &dump);
  return dump;
}

class RegistryTransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(hive_.status(), ERROR_SUCCESS);
    Populate();
  }
  void TearDown() override { ClearFaults(); }

  // A writer thread sets "name" and "count" of `key` together, `rounds`
  // times, while this thread reads both under a `Snapshot` until it is
  // done. Returns how many reads saw the two from different writes
  // (`before` is the name before the first write); *reads counts them all.
  template <typename Snapshot>
  static int MixedReads(HKEY key, DWORD rounds, const std::wstring& before, int* reads) {
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      for (DWORD round = 0; round < rounds; ++round) {
        RegistryTransaction transaction;
        if (SetString(key, L"name", std::to_wstring(round)) != ERROR_SUCCESS ||
            SetDword(key, L"count", round) != ERROR_SUCCESS ||
            transaction.Commit() != ERROR_SUCCESS) {
          ADD_FAILURE() << "write round " << round;
          break;
        }
      }
      stop = true;
    });
    int mixed = 0;
    *reads = 0;
    while (!stop) {
      Snapshot snapshot;
      const std::wstring name = QueryString(key, L"name");
      DWORD type = 0;
      std::vector<BYTE> count;
      Query(key, L"count", &type, &count);
      DWORD number = 0;
      if (count.size() == sizeof(number)) {
        std::memcpy(&number, count.data(), sizeof(number));
      }
      ++*reads;
      if (name != before && name != std::to_wstring(number)) {
        ++mixed;
      }
    }
    writer.join();
    return mixed;
  }

  static void Populate() {
    Key key;
    ASSERT_EQ(Create(L"App\\Old", &key), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key.get(), L"name", L"old"), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key.get(), L"count", 1), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key.get(), L"gone", L"x"), ERROR_SUCCESS);
    ASSERT_EQ(Create(L"App\\Doomed", &key), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key.get(), L"v", 7), ERROR_SUCCESS);
  }

  // Every kind of change, checked from inside as it is made.
  static void ChangeEverything() {
    Key old;
    ASSERT_EQ(Open(L"App\\Old", KEY_ALL_ACCESS, &old), ERROR_SUCCESS);
    ASSERT_EQ(SetString(old.get(), L"name", L"new"), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(old.get(), L"count", 2), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(old.get(), L"gone"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"App\\Doomed"), ERROR_SUCCESS);
    Key made;
    DWORD disposition = 0;
    ASSERT_EQ(Create(L"App\\Made\\Deep", &made, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    ASSERT_EQ(SetString(made.get(), L"text", L"fresh"), ERROR_SUCCESS);
    // Reads see the transaction's own writes.
    EXPECT_EQ(QueryString(old.get(), L"name"), L"new");
    EXPECT_EQ(ValueNames(old.get()), (std::vector<std::wstring>{L"name", L"count"}));
    Key parent;
    ASSERT_EQ(Open(L"App", KEY_READ, &parent), ERROR_SUCCESS);
    EXPECT_EQ(SubkeyNames(parent.get()), (std::vector<std::wstring>{L"Made", L"Old"}));
  }

  ScopedHive hive_;
};

TEST_F(RegistryTransactionTest, CommitStoresEverythingAndRollBackNothing) {
  const Dump before = DumpHive();
  {
    RegistryTransaction transaction;
    ASSERT_EQ(transaction.status(), ERROR_SUCCESS);
    ChangeEverything();
  }  // no commit
  EXPECT_EQ(DumpHive(), before);

  Dump after;
  {
    RegistryTransaction transaction;
    ChangeEverything();
    after = DumpHive();
    EXPECT_EQ(transaction.Commit(), ERROR_SUCCESS);
    EXPECT_EQ(transaction.Commit(), ERROR_INVALID_PARAMETER);  // over already
  }
  EXPECT_NE(after, before);
  EXPECT_EQ(DumpHive(), after);
}

// A failed call inside changes nothing and leaves the rest to the caller;
// a failed commit stores nothing.
TEST_F(RegistryTransactionTest, FaultsInsideFailOneCallOrTheWholeCommit) {
  const Dump before = DumpHive();
  {
    RegistryTransaction transaction;
    Key key;
    ASSERT_EQ(Open(L"App\\Old", KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    ScopedFault set({FaultOp::kSetValue, L"App\\Old", ERROR_CANTWRITE, 1, 1, L""});
    ScopedFault create({FaultOp::kCreateKey, L"App\\Made\\Deep", ERROR_CANTWRITE});
    EXPECT_EQ(SetString(key.get(), L"name", L"new"), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(key.get(), L"count", 2), ERROR_CANTWRITE);
    Key made;
    EXPECT_EQ(Create(L"App\\Made\\Deep", &made), ERROR_CANTWRITE);
    EXPECT_EQ(Open(L"App\\Made", KEY_READ, &made), ERROR_FILE_NOT_FOUND);
    // A call the store refuses half-way is undone whole too: "Made" is
    // created before the name that cannot be stored is met.
    const std::wstring badPath = std::wstring(L"App\\Made\\") + static_cast<wchar_t>(0xD800);
    EXPECT_EQ(Create(badPath.c_str(), &made), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Open(L"App\\Made", KEY_READ, &made), ERROR_FILE_NOT_FOUND);
    // A refused call leaves what the transaction did before it.
    ASSERT_EQ(Create(L"App\\Old\\Child", &made), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"App\\Old"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(QueryString(key.get(), L"name"), L"new");
    EXPECT_EQ(transaction.Commit(), ERROR_SUCCESS);
  }
  Key key;
  ASSERT_EQ(Open(L"App\\Old", KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(QueryString(key.get(), L"name"), L"new");
  DWORD type = 0;
  std::vector<BYTE> count;
  ASSERT_EQ(Query(key.get(), L"count", &type, &count), ERROR_SUCCESS);
  EXPECT_EQ(count, (std::vector<BYTE>{1, 0, 0, 0}));

  const Dump committed = DumpHive();
  ASSERT_NE(committed, before);
  {
    ScopedFault commit({FaultOp::kCommit, L"", ERROR_CANTWRITE});
    RegistryTransaction transaction;
    ChangeEverything();
    EXPECT_EQ(transaction.Commit(), ERROR_CANTWRITE);
    EXPECT_EQ(commit.hits(), 1);
  }
  EXPECT_EQ(DumpHive(), committed);
}

TEST_F(RegistryTransactionTest, NestedTransactionsJoinTheOuterOne) {
  const Dump before = DumpHive();
  struct Case {
    const char* name;
    bool innerCommits;
    LONG outerResult;
  };
  const Case cases[] = {
      {"inner commits: the outer decides", true, ERROR_SUCCESS},
      {"inner rolls back: the whole is doomed", false, ERROR_CANTWRITE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedHive fresh;
    Populate();
    ASSERT_EQ(DumpHive(), before);
    RegistryTransaction outer;
    {
      RegistryTransaction inner;
      ASSERT_EQ(inner.status(), ERROR_SUCCESS);
      ChangeEverything();
      if (c.innerCommits) {
        EXPECT_EQ(inner.Commit(), ERROR_SUCCESS);
      }
    }
    // Still inside the outer transaction, which sees its own writes.
    Key key;
    ASSERT_EQ(Open(L"App\\Old", KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(QueryString(key.get(), L"name"), L"new");
    const Dump inside = DumpHive();
    EXPECT_EQ(outer.Commit(), c.outerResult);
    EXPECT_EQ(DumpHive(), c.outerResult == ERROR_SUCCESS ? inside : before);
  }
}

// Other threads' calls wait for the transaction and then see all of it; a
// reader in a transaction of its own sees one state or the other throughout.
TEST_F(RegistryTransactionTest, OtherThreadsSeeTheOldStateOrTheNewNeverAMix) {
  Key old;
  ASSERT_EQ(Open(L"App\\Old", KEY_ALL_ACCESS, &old), ERROR_SUCCESS);
  {
    RegistryTransaction transaction;
    ASSERT_EQ(SetString(old.get(), L"name", L"new"), ERROR_SUCCESS);
    auto read = std::async(std::launch::async, [&] { return QueryString(old.get(), L"name"); });
    // It cannot answer while the transaction is open (it would answer "old").
    EXPECT_EQ(read.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    ASSERT_EQ(SetDword(old.get(), L"count", 2), ERROR_SUCCESS);
    ASSERT_EQ(transaction.Commit(), ERROR_SUCCESS);
    EXPECT_EQ(read.get(), L"new");
  }

  // A writer flips both values together, many times; readers never see them
  // disagree.
  int reads = 0;
  EXPECT_EQ(MixedReads<RegistryTransaction>(old.get(), 300, L"new", &reads), 0);
  EXPECT_GT(reads, 0);
}

TEST_F(RegistryTransactionTest, ReadOnlyHiveGetsAReadTransaction) {
  TempDir dir;
  const auto file = dir.path() / "hive.db";
  {
    ScopedHive writable(file);
    ASSERT_EQ(writable.status(), ERROR_SUCCESS);
    Key key;
    ASSERT_EQ(Create(L"App", &key), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key.get(), L"v", L"kept"), ERROR_SUCCESS);
    CloseHive();
  }
  ScopedHive readOnly(file, HiveAccess::kReadOnly);
  ASSERT_EQ(readOnly.status(), ERROR_SUCCESS);
  RegistryTransaction transaction;
  ASSERT_EQ(transaction.status(), ERROR_SUCCESS);
  Key key;
  ASSERT_EQ(Open(L"App", KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(QueryString(key.get(), L"v"), L"kept");
  Key made;
  EXPECT_EQ(Create(L"Other", &made), ERROR_ACCESS_DENIED);
  EXPECT_EQ(transaction.Commit(), ERROR_SUCCESS);
}

// Every write inside a read transaction is refused and leaves the hive as
// it was; a write transaction made inside joins it and writes nothing.
TEST_F(RegistryTransactionTest, ReadTransactionRefusesEveryWrite) {
  const Dump before = DumpHive();
  {
    RegistryReadTransaction snapshot;
    ASSERT_EQ(snapshot.status(), ERROR_SUCCESS);
    Key old;
    ASSERT_EQ(Open(L"App\\Old", KEY_ALL_ACCESS, &old), ERROR_SUCCESS);
    EXPECT_EQ(QueryString(old.get(), L"name"), L"old");
    Key made;
    const struct {
      const char* what;
      std::function<LONG()> write;
    } writes[] = {
        {"set", [&] { return SetString(old.get(), L"name", L"new"); }},
        {"delete value", [&] { return RegDeleteValueW(old.get(), L"gone"); }},
        {"create key", [&] { return Create(L"App\\Made", &made); }},
        {"delete key", [&] { return RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"App\\Doomed"); }},
    };
    for (const auto& write : writes) {
      SCOPED_TRACE(write.what);
      EXPECT_EQ(write.write(), ERROR_ACCESS_DENIED);
      RegistryTransaction joined;
      EXPECT_EQ(joined.status(), ERROR_SUCCESS);
      EXPECT_EQ(write.write(), ERROR_ACCESS_DENIED);
      EXPECT_EQ(joined.Commit(), ERROR_SUCCESS);
    }
    EXPECT_EQ(DumpHive(), before);
  }
  EXPECT_EQ(DumpHive(), before);
  // Over: writes go through again.
  Key old;
  ASSERT_EQ(Open(L"App\\Old", KEY_ALL_ACCESS, &old), ERROR_SUCCESS);
  EXPECT_EQ(SetString(old.get(), L"name", L"new"), ERROR_SUCCESS);
}

// Made inside a write transaction it joins it: reads see the writes, and
// its end neither commits nor dooms the outer transaction.
TEST_F(RegistryTransactionTest, ReadTransactionInsideAWriteOneJoinsIt) {
  RegistryTransaction outer;
  ASSERT_EQ(outer.status(), ERROR_SUCCESS);
  Key old;
  ASSERT_EQ(Open(L"App\\Old", KEY_ALL_ACCESS, &old), ERROR_SUCCESS);
  ASSERT_EQ(SetString(old.get(), L"name", L"new"), ERROR_SUCCESS);
  {
    RegistryReadTransaction snapshot;
    ASSERT_EQ(snapshot.status(), ERROR_SUCCESS);
    EXPECT_EQ(QueryString(old.get(), L"name"), L"new");
    EXPECT_EQ(SetDword(old.get(), L"count", 2), ERROR_SUCCESS);
  }
  ASSERT_EQ(outer.Commit(), ERROR_SUCCESS);
  EXPECT_EQ(QueryString(old.get(), L"name"), L"new");
  DWORD type = 0;
  std::vector<BYTE> count;
  ASSERT_EQ(Query(old.get(), L"count", &type, &count), ERROR_SUCCESS);
  EXPECT_EQ(count, (std::vector<BYTE>{2, 0, 0, 0}));
}

// Writers of other threads wait for the read transaction and then go
// through; readers never see a half-made change and nobody is stuck.
TEST_F(RegistryTransactionTest, ReadTransactionsAndWritersOfOtherThreads) {
  Key old;
  ASSERT_EQ(Open(L"App\\Old", KEY_ALL_ACCESS, &old), ERROR_SUCCESS);
  std::future<LONG> write;
  {
    RegistryReadTransaction snapshot;
    write = std::async(std::launch::async, [&] { return SetDword(old.get(), L"count", 5); });
    EXPECT_EQ(write.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(ValueNames(old.get()), (std::vector<std::wstring>{L"name", L"count", L"gone"}));
    DWORD type = 0;
    std::vector<BYTE> count;
    ASSERT_EQ(Query(old.get(), L"count", &type, &count), ERROR_SUCCESS);
    EXPECT_EQ(count, (std::vector<BYTE>{1, 0, 0, 0}));
  }
  // The snapshot has ended; the writer goes through.
  EXPECT_EQ(write.get(), ERROR_SUCCESS);

  int reads = 0;
  EXPECT_EQ(MixedReads<RegistryReadTransaction>(old.get(), 200, L"old", &reads), 0);
}

// Another process can read beside a read transaction but not commit into
// its snapshot until it ends.
TEST_F(RegistryTransactionTest, ReadTransactionHoldsItsSnapshotAgainstOtherConnections) {
  TempDir dir;
  const auto file = dir.path() / "hive.db";
  ScopedHive hive(file);
  ASSERT_EQ(hive.status(), ERROR_SUCCESS);
  Populate();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  const auto exec = [&](const char* sql) {
    return sqlite3_exec(other, sql, nullptr, nullptr, nullptr) & 0xFF;
  };
  Key old;
  ASSERT_EQ(Open(L"App\\Old", KEY_READ, &old), ERROR_SUCCESS);
  {
    RegistryReadTransaction snapshot;
    ASSERT_EQ(snapshot.status(), ERROR_SUCCESS);
    EXPECT_EQ(exec("SELECT count(*) FROM hive_values"), SQLITE_OK);
    ASSERT_EQ(exec("BEGIN IMMEDIATE"), SQLITE_OK);
    ASSERT_EQ(exec("UPDATE hive_values SET data = 'other' WHERE name = 'name'"), SQLITE_OK);
    EXPECT_EQ(exec("COMMIT"), SQLITE_BUSY);
    EXPECT_EQ(QueryString(old.get(), L"name"), L"old");
  }
  EXPECT_EQ(exec("COMMIT"), SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(QueryString(old.get(), L"name"), L"other");
}

// A process killed inside a transaction leaves the file as it was, whole.
TEST_F(RegistryTransactionTest, ProcessKilledBeforeTheCommitLeavesTheFileAsItWas) {
  TempDir dir;
  const auto file = dir.path() / "hive.db";
  ScopedHive hive(file);
  ASSERT_EQ(hive.status(), ERROR_SUCCESS);
  {
    Key key;
    ASSERT_EQ(Create(L"App\\Old", &key), ERROR_SUCCESS);
    for (int i = 0; i < 50; ++i) {
      ASSERT_EQ(SetDword(key.get(), (L"v" + std::to_wstring(i)).c_str(), 1), ERROR_SUCCESS);
    }
  }
  const Dump before = DumpHive();
  CloseHive();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RegistryTransaction transaction;
    Key key;
    if (Open(L"App\\Old", KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
      // Enough changes to spill pages out of SQLite's cache into the log.
      const std::vector<BYTE> big(64 * 1024, 0xAB);
      for (int i = 0; i < 50; ++i) {
        SetDword(key.get(), (L"v" + std::to_wstring(i)).c_str(), 2);
        testing::SetBinary(key.get(), (L"b" + std::to_wstring(i)).c_str(), big);
      }
    }
    raise(SIGKILL);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(DumpHive(), before);
  CloseHive();
  std::unique_ptr<SqliteDatabase> db;
  ASSERT_TRUE(SqliteDatabase::Open(file, SqliteDatabase::Access::kReadOnly, &db).ok());
  std::string verdict;
  ASSERT_TRUE(db->RunInTransaction("check", false, [&] {
                  SqliteStatement check = db->Prepare("PRAGMA integrity_check");
                  verdict = check.Step() ? std::string(check.ColumnText(0)) : "";
                  return true;
                }).ok());
  EXPECT_EQ(verdict, "ok");
}

}  // namespace
}  // namespace platform::registry
