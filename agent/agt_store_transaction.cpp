/*
 * Provides shared helpers for task store operations. Failures are recorded per thread as a detail
 * string and a trouble class, which LastErrorDetail and LastTrouble read back. RunTransaction runs
 * a body inside a database transaction and turns a thrown ResultError into its HRESULT. Small
 * helpers fold names, convert text and read columns.
 */
#include "agent/agt_store_transaction.h"

#include "agent/agt_task_filter.h"
#include "agent/agt_task_store.h"
#include "platform/registry_text.h"

namespace agent {
namespace {

// thread_local, so each thread reads the failure of its own last store call.
thread_local std::string lastDetail;
thread_local AgtTaskStore::Trouble lastTrouble = AgtTaskStore::Trouble::kOther;

}  // namespace

std::string AgtTaskStore::LastErrorDetail() { return lastDetail; }

AgtTaskStore::Trouble AgtTaskStore::LastTrouble() { return lastTrouble; }

namespace store {

void RecordFailure(int sqliteCode, std::string detail) {
  lastDetail = std::move(detail);
  // Masking keeps the primary SQLite code, so an extended code maps like its primary one.
  switch (sqliteCode & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      lastTrouble = AgtTaskStore::Trouble::kDamaged;
      break;
    case SQLITE_READONLY:
    case SQLITE_PERM:
      lastTrouble = AgtTaskStore::Trouble::kReadOnly;
      break;
    case SQLITE_NOTFOUND:
      lastTrouble = AgtTaskStore::Trouble::kMissing;
      break;
    default:
      lastTrouble = AgtTaskStore::Trouble::kOther;
  }
}

HRESULT RunTransaction(platform::SqliteDatabase& db, const char* operation, bool write,
                       const std::function<HRESULT()>& body) {
  HRESULT result = S_OK;
  const platform::SqliteStatus status = db.RunInTransaction(operation, write, [&] {
    try {
      result = body();
    } catch (const ResultError& error) {
      result = error.code;
    }
    // The body's success is reported back to RunInTransaction as this bool.
    return SUCCEEDED(result);
  });
  // A database failure outranks the body's result and is recorded for LastErrorDetail. Otherwise
  // the body's own result is returned, whether success or refusal.
  if (!status.ok()) {
    RecordFailure(status.code, status.detail);
    return HresultFromSqlite(status.code);
  }
  return result;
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

bool FindTaskId(platform::SqliteDatabase& db, const std::string& fold, std::int64_t* id) {
  platform::SqliteStatement query = db.Prepare("SELECT id FROM agent_tasks WHERE fold = ?");
  query.BindText(fold);
  if (!query.Step()) {
    return false;
  }
  *id = query.ColumnInt(0);
  return true;
}

std::wstring ColumnWide(const platform::SqliteStatement& query, int column) {
  return platform::registry::FromUtf8(query.ColumnText(column));
}

std::optional<std::int64_t> ColumnOptionalInt(const platform::SqliteStatement& query, int column) {
  // A NULL column gives nullopt rather than 0.
  if (query.ColumnIsNull(column)) return std::nullopt;
  return query.ColumnInt(column);
}

}  // namespace store
}  // namespace agent
