// Every value of a key in one read, beside the index-by-index RegEnumValueW
// of registry.h: a reader that wants all of a key's values (a task's load)
// pays one query instead of one per value.
#pragma once

#include <string>
#include <vector>

#include "platform/registry.h"

namespace platform::registry {

// One value as RegEnumValueW hands it out: REG_SZ and REG_EXPAND_SZ data as
// wchar_t text with one terminator, other types their bytes.
struct ValueEntry {
  std::wstring name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// Stores every value of `hKey` in *values, in the order RegEnumValueW gives
// them, as one consistent read. `hKey` needs KEY_QUERY_VALUE. On failure
// *values is empty and the result is what RegEnumValueW would answer
// (ERROR_INVALID_HANDLE, ERROR_ACCESS_DENIED, ERROR_KEY_DELETED,
// ERROR_CANTREAD...); ERROR_INVALID_PARAMETER for a null `values`. The
// caller wipes data it holds secret; the entries are its own.
LONG ReadAllValues(HKEY hKey, std::vector<ValueEntry>* values);

}  // namespace platform::registry
