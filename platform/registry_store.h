// The registry's storage: one SQLite database holding the key tree and the
// values. Internal to the registry; the rest of the system calls registry.h.
//
// Tables: hive_keys(id, parent, name, fold) with the root (id 1) standing for
// HKEY_LOCAL_MACHINE, and hive_values(id, key, name, fold, type, data); "fold"
// is the case-folded name that lookups and ordering use. Text values are
// stored as UTF-8 text, the others as their bytes.
//
// Every operation is one transaction of platform::SqliteDatabase. A write
// that finds the database busy (another process writing) waits and retries,
// for up to kBusyDeadline, so a "database is locked" never reaches the caller
// while another writer makes progress. SQLite's result codes are translated
// in RegistryErrorFromSqlite.
//
// A thread may also open a transaction of its own on the store
// (BeginThreadTransaction): from then on its calls run inside that one SQLite
// transaction, each write under a savepoint so that a failed call changes
// nothing, and the calls of every other thread wait until it ends. A read
// transaction (TransactionKind::kRead) holds one snapshot and refuses
// writes. Only the owning thread touches the database meanwhile, which is
// what lets its calls run outside SqliteDatabase::RunInTransaction.
//
// Enumeration by index continues from a cursor (EnumCursor) where the
// caller's previous call left off, instead of counting rows from the first:
// walking a key's N subkeys or values costs N index steps, not N squared.
// A cursor is trusted only while the store's contents are unchanged since it
// was made (ChangeStamp); otherwise, and for an index that is neither the
// cursor's nor the next, the row is counted from the first.
//
// Thread-safety: every member may be called from any thread; calls on one
// store are serialised by its database's lock and the transaction gate.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "platform/registry_values.h"
#include "platform/sqlite_database.h"

namespace platform::registry {

// The one place where SQLite result codes become registry result codes.
// `writing` tells a failed write (ERROR_CANTWRITE) from a failed read
// (ERROR_CANTREAD) where SQLite's code does not say more.
LONG RegistryErrorFromSqlite(int sqliteCode, bool writing);

// What the last failed hive operation of the calling thread reported: the
// operation, SQLite's extended code and message. Empty after a success is not
// guaranteed; read it right after a failure.
std::string LastHiveErrorDetail();

namespace detail {

using KeyId = std::int64_t;
inline constexpr KeyId kRootKeyId = 1;

// The data as the API hands it out: text as wchar_t with one terminator.
using ValueRecord = ValueEntry;

// What tells whether the hive may have changed between two calls: this
// store's own writes and transaction ends, and SQLite's data version, which
// moves when another connection commits.
struct ChangeStamp {
  std::uint64_t store = 0;  // which HiveStore; 0 for none
  std::uint64_t writes = 0;
  std::uint32_t dataVersion = 0;

  bool operator==(const ChangeStamp&) const = default;
};

// Where an enumeration of one key stood after its last answer: the index
// answered and that row's place in the order (the fold of a subkey, the
// row id of a value), true of the hive as of `stamp`.
struct EnumCursor {
  ChangeStamp stamp;
  DWORD index = 0;
  std::string fold;
  std::int64_t id = 0;
};

enum class TransactionKind { kWrite, kRead };

struct KeyInfo {
  DWORD subKeys = 0;
  DWORD maxSubKeyChars = 0;
  DWORD values = 0;
  DWORD maxValueNameChars = 0;
  DWORD maxValueBytes = 0;
};

class HiveStore {
 public:
  static constexpr std::chrono::seconds kBusyDeadline = platform::kSqliteBusyDeadline;

  // Opens the hive file at `path`. Read-write creates the file (mode 0600,
  // its folder 0700 when missing) and its tables; read-only requires the file
  // to exist and hold a hive. On success stores the store in *out; on failure
  // leaves *out empty and returns ERROR_FILE_NOT_FOUND (no file to read),
  // ERROR_CANTOPEN (not a hive) or another translated code.
  static LONG OpenFile(const std::filesystem::path& path, bool readOnly,
                       std::unique_ptr<HiveStore>* out);
  // A private hive in memory, empty.
  static LONG OpenMemory(std::unique_ptr<HiveStore>* out);

  ~HiveStore();
  HiveStore(const HiveStore&) = delete;
  HiveStore& operator=(const HiveStore&) = delete;

  bool readOnly() const { return readOnly_; }

  // `path` is a list of names below `from`. ERROR_KEY_DELETED when `from`
  // no longer exists, ERROR_FILE_NOT_FOUND when a name on the way does not.
  LONG FindKey(KeyId from, const std::vector<std::wstring>& path, KeyId* found);
  // *created tells whether the last key of the path was made.
  LONG CreateKey(KeyId from, const std::vector<std::wstring>& path, KeyId* found, bool* created);
  // Deletes the last key of `path` (not empty) with its values.
  LONG DeleteKey(KeyId from, const std::vector<std::wstring>& path);
  // The subkey or value at `index`. *cursor (not null) is where the last
  // call on the same key left off, or default-made; it is used when it is
  // still true and `index` is its own or the next, and is updated on
  // success.
  LONG EnumKey(KeyId key, DWORD index, EnumCursor* cursor, std::wstring* name);
  LONG EnumValue(KeyId key, DWORD index, EnumCursor* cursor, ValueRecord* value);
  // Every value of `key` in enumeration order, in one read. On failure
  // *values is empty.
  LONG ReadValues(KeyId key, std::vector<ValueRecord>* values);
  LONG QueryValue(KeyId key, const std::wstring& name, ValueRecord* value);
  // `data` is in the API's form (text as wchar_t); validated by the caller.
  LONG SetValue(KeyId key, const std::wstring& name, DWORD type, const BYTE* data, DWORD size);
  LONG DeleteValue(KeyId key, const std::wstring& name);
  LONG QueryInfo(KeyId key, KeyInfo* info);

  // Opens the calling thread's transaction, waiting for another thread's to
  // end and for calls in progress to finish; a thread that already has one
  // joins it (one level deeper), whatever its kind. A read-only hive gets a
  // read transaction. kRead takes SQLite's shared lock at once, so the
  // snapshot starts here; writes inside an outermost kRead transaction are
  // refused with ERROR_ACCESS_DENIED. ERROR_CANTWRITE (or another
  // translated code) when SQLite cannot begin, the hive staying busy past
  // kBusyDeadline included.
  LONG BeginThreadTransaction(TransactionKind kind = TransactionKind::kWrite);
  // Ends one level of the calling thread's transaction. An inner level only
  // records a roll-back, which dooms the whole. The outermost commits when
  // `commit` and nothing doomed it, else rolls back; a failed or refused
  // commit rolls back and reports why (ERROR_CANTWRITE for a doomed one).
  // An outermost kRead transaction just ends (ERROR_SUCCESS).
  // ERROR_INVALID_PARAMETER when the thread has no transaction here.
  LONG EndThreadTransaction(bool commit);

 private:
  HiveStore(std::unique_ptr<SqliteDatabase> db, bool readOnly);

  // Opens the store over an opened database and makes or checks its tables.
  static LONG Adopt(const SqliteStatus& opened, std::unique_ptr<SqliteDatabase> db, bool readOnly,
                    std::unique_ptr<HiveStore>* out);
  // How a write inside the thread's transaction is kept all-or-nothing.
  enum class WriteShape {
    kSeveral,       // under a savepoint of its own
    kOneStatement,  // one SQL write, which SQLite undoes whole when it fails
  };
  template <typename Fn>
  LONG Run(const char* operation, bool write, Fn&& body, WriteShape shape = WriteShape::kSeveral);
  // A call of the thread that owns the open transaction.
  template <typename Fn>
  LONG RunInThreadTransaction(const char* operation, bool write, WriteShape shape, Fn&& body);
  void ReleaseGate();
  LONG Initialise();
  void CheckKey(KeyId key);
  bool Child(KeyId parent, const std::wstring& name, KeyId* child);
  // Columns from `first` on: name, type, data.
  static void ReadValue(const SqliteStatement& row, ValueRecord* value, int first = 0);
  // Read inside a transaction, after a read of the hive (so that SQLite has
  // looked at other connections' commits).
  ChangeStamp CurrentStamp() const;
  void NoteChange() { writes_.fetch_add(1, std::memory_order_relaxed); }

  const std::unique_ptr<SqliteDatabase> db_;
  const bool readOnly_;
  const std::uint64_t serial_;  // tells stores apart in a ChangeStamp
  // Write calls and transaction ends: anything that may change or undo rows.
  std::atomic<std::uint64_t> writes_{0};

  std::mutex gateMutex_;
  std::condition_variable gateChanged_;
  std::thread::id owner_;  // guarded by gateMutex_; none when no transaction
  int running_ = 0;        // guarded by gateMutex_: calls outside a transaction
  // Touched only by the owner.
  int depth_ = 0;
  bool doomed_ = false;
  bool readTransaction_ = false;  // the outermost level is a kRead one
};

}  // namespace detail
}  // namespace platform::registry

namespace platform::registry::detail {

// The process's current hive, opened on first use (registry_hive.cpp). On
// success *store holds it and *generation the number of the hive choice that
// handles are tied to; on failure *store is empty.
LONG CurrentHive(std::shared_ptr<HiveStore>* store, std::uint64_t* generation);

}  // namespace platform::registry::detail
