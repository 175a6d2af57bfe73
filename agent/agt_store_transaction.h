// What the parts of the agent's task file share: the one transaction runner,
// which turns SQLite's failures into results in one place and keeps the
// calling thread's last failure, and the helpers of their queries. Used by
// the task store and its run history only.
//
// Thread-safety: free functions; any thread (the failure is per thread).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/hresult.h"
#include "platform/sqlite_database.h"

namespace agent::store {

// A result that ends a transaction body early; RunTransaction rolls back and
// answers with it. Nothing of it crosses a public API.
struct ResultError {
  HRESULT code;
};

// Runs `body` in one transaction of `db` (a write one when `write`): a
// failing result or a ResultError rolls it back. SQLite's failures become
// results (HresultFromSqlite) and are recorded for the calling thread.
HRESULT RunTransaction(platform::SqliteDatabase& db, const char* operation, bool write,
                       const std::function<HRESULT()>& body);

// Records a failure for LastErrorDetail/LastTrouble of AgtTaskStore.
void RecordFailure(int sqliteCode, std::string detail);

// The text as UTF-8, the case-folded name; throw ResultError{E_INVALIDARG}
// for text that is not valid Unicode (and an empty name).
std::string Utf8OrThrow(std::wstring_view text);
std::string FoldOrThrow(std::wstring_view name);

// The id of the task whose case-folded name is `fold`; false when none.
bool FindTaskId(platform::SqliteDatabase& db, const std::string& fold, std::int64_t* id);

std::wstring ColumnWide(const platform::SqliteStatement& query, int column);
std::optional<std::int64_t> ColumnOptionalInt(const platform::SqliteStatement& query, int column);

}  // namespace agent::store
