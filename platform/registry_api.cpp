// The Win32-style registry functions: argument checks, handles, access
// rights and fault injection in front of the hive store.
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/registry.h"
#include "platform/registry_faults.h"
#include "platform/registry_store.h"
#include "platform/registry_values.h"

namespace platform::registry {
namespace {

using detail::HiveStore;
using detail::KeyId;

// WOW64 view flags are removed from a requested access mask in OpenOrCreate, so they never count
// as rights held by a handle.
constexpr REGSAM kIgnoredRights = KEY_WOW64_64KEY | KEY_WOW64_32KEY;
// Rights that change a key: a read-only store refuses an open that asks for either one, and
// RegDeleteKeyW accepts a parent that holds either one.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

// What a handle stands for. OpenOrCreate fills it in and NewHandle stores it. Resolve copies it
// out for each call, so every call works on its own copy, and only KeepCursor writes back into the
// stored entry.
struct OpenKey {
  // This default is the predefined root's key, which Resolve builds each time rather than looking
  // up.
  KeyId id = detail::kRootKeyId;
  REGSAM access = KEY_ALL_ACCESS;
  // Empty for the root itself, so JoinPath builds paths with no leading backslash.
  std::wstring path;  // below HKEY_LOCAL_MACHINE, for fault matching
  // The hive generation that was current when the handle was opened; Resolve rejects the handle
  // once the current generation differs.
  std::uint64_t generation = 0;
  // Where the last enumeration through this handle stood.
  detail::EnumCursor subkeyCursor;
  detail::EnumCursor valueCursor;
};

// Guards only `handles` and `lastHandle`. It is held just for a map lookup or update, never while
// a store call runs.
std::mutex handleMutex;
std::unordered_map<std::uintptr_t, OpenKey> handles;  // guarded by handleMutex
// Handle values are never reused, so a stale handle cannot reach another key.
std::uintptr_t lastHandle = 0x1000;  // guarded by handleMutex
// The predefined root has no entry in `handles`: each thread keeps its own
// enumeration cursors of it.
thread_local detail::EnumCursor rootSubkeyCursor;
// Resolve reads these into the root's OpenKey, and KeepCursor writes them back, so two threads
// enumerating the root never share a position.
thread_local detail::EnumCursor rootValueCursor;

// Where a handle's enumeration cursor is kept between calls.
enum class CursorKind { kSubkeys, kValues };

// Returns a reference, so the caller can assign the chosen cursor in place.
detail::EnumCursor& CursorOf(OpenKey& key, CursorKind kind) {
  return kind == CursorKind::kSubkeys ? key.subkeyCursor : key.valueCursor;
}

// Keeps the cursor a call left for the next call through the same handle.
// A cursor only states a fact about the hive, so whichever of two threads
// enumerating one handle stores last, the next call stays correct.
void KeepCursor(HKEY hKey, CursorKind kind, const detail::EnumCursor& cursor) {
  // The root's cursor lives in this thread's variables, so no lock is needed.
  if (hKey == HKEY_LOCAL_MACHINE) {
    (kind == CursorKind::kSubkeys ? rootSubkeyCursor : rootValueCursor) = cursor;
    return;
  }
  std::lock_guard<std::mutex> lock(handleMutex);
  const auto found = handles.find(reinterpret_cast<std::uintptr_t>(hKey));
  // A handle closed after Resolve copied it is no longer in the map, and its cursor is then
  // dropped.
  if (found != handles.end()) {
    CursorOf(found->second, kind) = cursor;
  }
}

// The key behind `hKey` and the hive it lives in.
LONG Resolve(HKEY hKey, OpenKey* key, std::shared_ptr<HiveStore>* store) {
  // The predefined root is never in the map, so it needs no lookup and cannot be closed.
  const bool root = hKey == HKEY_LOCAL_MACHINE;
  if (!root) {
    std::lock_guard<std::mutex> lock(handleMutex);
    const auto found = handles.find(reinterpret_cast<std::uintptr_t>(hKey));
    if (found == handles.end()) {
      return ERROR_INVALID_HANDLE;
    }
    *key = found->second;
  }
  // The map lock has already been released, so the handle lock is never held while the hive is
  // fetched.
  std::uint64_t generation = 0;
  const LONG result = detail::CurrentHive(store, &generation);
  if (result != ERROR_SUCCESS) {
    return result;
  }
  // The root is rebuilt on each call with full access, an empty path, this thread's cursors and
  // the current generation, so it never goes stale.
  if (root) {
    *key = OpenKey{detail::kRootKeyId, KEY_ALL_ACCESS,   std::wstring(),
                   generation,         rootSubkeyCursor, rootValueCursor};
  } else if (key->generation != generation) {
    return ERROR_INVALID_HANDLE;  // opened on a hive no longer in use
  }
  return ERROR_SUCCESS;
}

// Resolve, then require `access` of the handle.
LONG Resolve(HKEY hKey, REGSAM access, OpenKey* key, std::shared_ptr<HiveStore>* store) {
  // Lookup errors come first, so an unknown handle reports ERROR_INVALID_HANDLE even when it would
  // also lack `access`.
  if (const LONG resolved = Resolve(hKey, key, store); resolved != ERROR_SUCCESS) {
    return resolved;
  }
  // Every bit of `access` must be held: asking KEY_QUERY_VALUE of a handle opened with only
  // KEY_ENUMERATE_SUB_KEYS gives ERROR_ACCESS_DENIED.
  return (key->access & access) == access ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// The counter starts at 0x1000 and grows by 4, so the first handle is 0x1004, the next 0x1008, and
// small values such as 0x7 are never issued.
HKEY NewHandle(OpenKey key) {
  std::lock_guard<std::mutex> lock(handleMutex);
  lastHandle += 4;
  handles.emplace(lastHandle, std::move(key));
  return reinterpret_cast<HKEY>(lastHandle);
}

// Splits "A\\B\\C" into names. Null and empty give no names; one trailing
// backslash is allowed; empty names and over-long names are not.
LONG SplitPath(LPCWSTR subKey, std::vector<std::wstring>* names) {
  names->clear();
  // A null or empty path names the handle's own key; RegDeleteKeyW rejects that case separately.
  if (subKey == nullptr || *subKey == L'\0') {
    return ERROR_SUCCESS;
  }
  std::wstring_view rest(subKey);
  // Only one trailing backslash is dropped: "A\B\" gives A and B, while "A\B\\" still ends in an
  // empty name and fails, and "\" alone fails too.
  if (rest.back() == L'\\') {
    rest.remove_suffix(1);
  }
  for (;;) {
    // When no backslash is left, find gives npos and substr takes the rest, so this name is the
    // last one.
    const std::size_t cut = rest.find(L'\\');
    const std::wstring_view name = rest.substr(0, cut);
    // An empty name comes from a leading backslash or from two backslashes in a row; either one
    // fails the whole path.
    if (name.empty() || name.size() > kMaxKeyNameChars) {
      return ERROR_INVALID_PARAMETER;
    }
    names->emplace_back(name);
    if (cut == std::wstring_view::npos) {
      return ERROR_SUCCESS;
    }
    rest.remove_prefix(cut + 1);
  }
}

// The separator is skipped while the path is still empty: base "" with {SOFTWARE, Walk} gives
// "SOFTWARE\Walk", as does base "SOFTWARE" with {Walk}.
std::wstring JoinPath(const std::wstring& base, const std::vector<std::wstring>& names) {
  std::wstring path = base;
  for (const std::wstring& name : names) {
    if (!path.empty()) {
      path.push_back(L'\\');
    }
    path += name;
  }
  return path;
}

// A null name means the unnamed default value, which is kept under the empty name.
std::wstring ValueName(LPCWSTR name) { return name == nullptr ? std::wstring() : name; }

// Only the length is checked, so the empty name is allowed.
LONG CheckValueName(const std::wstring& name) {
  return name.size() > kMaxValueNameChars ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

// Copies a name into a caller's buffer of *capacity characters.
LONG CopyName(const std::wstring& name, LPWSTR buffer, LPDWORD capacity) {
  // The capacity counts the terminating null: "abc" needs 4. On success *capacity becomes 3, the
  // length without the null.
  if (name.size() + 1 > *capacity) {
    return ERROR_MORE_DATA;
  }
  std::wmemcpy(buffer, name.c_str(), name.size() + 1);
  *capacity = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Hands out a value's type and data by the API's size rules.
LONG CopyData(const detail::ValueRecord& value, LPDWORD type, LPBYTE data, LPDWORD size) {
  // The type is reported even when the data then does not fit.
  if (type != nullptr) {
    *type = value.type;
  }
  const auto needed = static_cast<DWORD>(value.data.size());
  // With a null buffer the call is only a size query, and just the needed size is returned.
  if (data != nullptr) {
    // When the buffer is too small, *size reports what is needed (for example 4 for a REG_DWORD
    // given 2 bytes) and nothing is copied.
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    // An empty value copies nothing, so its storage pointer never reaches memcpy.
    if (needed != 0) {
      std::memcpy(data, value.data.data(), needed);
    }
  }
  if (size != nullptr) {
    *size = needed;
  }
  return ERROR_SUCCESS;
}

// Runs one API call; memory exhaustion becomes a result code.
template <typename Fn>
LONG Guarded(Fn&& body) noexcept {
  // With noexcept and these handlers, no exception crosses the C-style API. Any exception other
  // than bad_alloc is reported as ERROR_CANTREAD.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return ERROR_CANTREAD;
  }
}

// Shared body of RegOpenKeyExW and RegCreateKeyExW. The steps run in this order: split the path,
// resolve the parent, check for a fault, then do the access and store work. An injected fault
// therefore wins over any access error.
LONG OpenOrCreate(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, PHKEY phkResult, bool create,
                  LPDWORD disposition) {
  // Without an out pointer nothing can be returned. Otherwise *phkResult is nulled before any
  // other check, so every later failure leaves the caller a null handle.
  if (phkResult == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  *phkResult = nullptr;
  std::vector<std::wstring> names;
  if (const LONG split = SplitPath(lpSubKey, &names); split != ERROR_SUCCESS) {
    return split;
  }
  OpenKey parent;
  std::shared_ptr<HiveStore> store;
  // No particular right on the parent is needed to open below it; only creating a key checks the
  // parent's rights.
  if (const LONG resolved = Resolve(hKey, &parent, &store); resolved != ERROR_SUCCESS) {
    return resolved;
  }
  OpenKey opened;
  // The new handle takes the parent's generation, which Resolve has just found current.
  opened.path = JoinPath(parent.path, names);
  opened.generation = parent.generation;
  opened.access = samDesired & ~kIgnoredRights;
  // Faults are matched on the full path below the root: parent "SOFTWARE" with sub key "Walk\d"
  // gives "SOFTWARE\Walk\d".
  if (const LONG fault =
          detail::CheckFault(create ? FaultOp::kCreateKey : FaultOp::kOpenKey, opened.path);
      fault != ERROR_SUCCESS) {
    return fault;
  }
  if (create) {
    // Creating a key needs KEY_CREATE_SUB_KEY on the parent and a writable store, whatever
    // samDesired asks for.
    if ((parent.access & KEY_CREATE_SUB_KEY) == 0 || store->readOnly()) {
      return ERROR_ACCESS_DENIED;
    }
    // A created key's handle always gets read and write rights on top of the ones asked for.
    opened.access |= KEY_READ | KEY_WRITE;
    bool created = false;
    const LONG result = store->CreateKey(parent.id, names, &opened.id, &created);
    if (result != ERROR_SUCCESS) {
      return result;
    }
    // The disposition tells whether CreateKey made the key or found it already there.
    if (disposition != nullptr) {
      *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
  } else {
    // On a read-only store an open for reading succeeds, but any request for kWriteRights fails
    // before the key is looked up.
    if (store->readOnly() && (opened.access & kWriteRights) != 0) {
      return ERROR_ACCESS_DENIED;
    }
    const LONG result = store->FindKey(parent.id, names, &opened.id);
    if (result != ERROR_SUCCESS) {
      return result;
    }
  }
  *phkResult = NewHandle(std::move(opened));
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace platform::registry

using namespace platform::registry;

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired,
                   PHKEY phkResult) {
  // Each exported call runs inside Guarded, so an allocation failure comes back as
  // ERROR_NOT_ENOUGH_MEMORY.
  return Guarded(
      [&] { return OpenOrCreate(hKey, lpSubKey, samDesired, phkResult, false, nullptr); });
}

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*Reserved*/, LPWSTR /*lpClass*/,
                     DWORD /*dwOptions*/, REGSAM samDesired, const void* /*lpSecurityAttributes*/,
                     PHKEY phkResult, LPDWORD lpdwDisposition) {
  return Guarded(
      [&] { return OpenOrCreate(hKey, lpSubKey, samDesired, phkResult, true, lpdwDisposition); });
}

LONG RegCloseKey(HKEY hKey) {
  // Closing the predefined root always succeeds and changes nothing.
  if (hKey == HKEY_LOCAL_MACHINE) {
    return ERROR_SUCCESS;
  }
  std::lock_guard<std::mutex> lock(handleMutex);
  // erase reports how many entries it removed; a second close of the same handle finds none and
  // fails.
  return handles.erase(reinterpret_cast<std::uintptr_t>(hKey)) == 1 ? ERROR_SUCCESS
                                                                    : ERROR_INVALID_HANDLE;
}

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                   LPDWORD /*lpReserved*/, LPWSTR lpClass, LPDWORD lpcchClass,
                   void* /*lpftLastWriteTime*/) {
  return Guarded([&] {
    if (lpName == nullptr || lpcchName == nullptr) {
      return ERROR_INVALID_PARAMETER;
    }
    OpenKey key;
    std::shared_ptr<HiveStore> store;
    if (const LONG resolved = Resolve(hKey, KEY_ENUMERATE_SUB_KEYS, &key, &store);
        resolved != ERROR_SUCCESS) {
      return resolved;
    }
    std::wstring name;
    // EnumKey reads and advances the cursor on the local copy, which lets it continue from the
    // handle's last call instead of counting from the first.
    if (const LONG result = store->EnumKey(key.id, dwIndex, &key.subkeyCursor, &name);
        result != ERROR_SUCCESS) {
      return result;
    }
    // The cursor is stored before the name is copied, so a caller that gets ERROR_MORE_DATA and
    // retries the same index with a larger buffer keeps its place.
    KeepCursor(hKey, CursorKind::kSubkeys, key.subkeyCursor);
    if (const LONG copied = CopyName(name, lpName, lpcchName); copied != ERROR_SUCCESS) {
      return copied;
    }
    // No class is kept: a given class buffer gets an empty string and the length is set to 0.
    if (lpcchClass != nullptr) {
      if (lpClass != nullptr && *lpcchClass > 0) {
        lpClass[0] = L'\0';
      }
      *lpcchClass = 0;
    }
    return ERROR_SUCCESS;
  });
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                   LPDWORD /*lpReserved*/, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  return Guarded([&] {
    // Data is refused without a size to bound it; type, data and size are otherwise optional.
    if (lpValueName == nullptr || lpcchValueName == nullptr ||
        (lpData != nullptr && lpcbData == nullptr)) {
      return ERROR_INVALID_PARAMETER;
    }
    OpenKey key;
    std::shared_ptr<HiveStore> store;
    if (const LONG resolved = Resolve(hKey, KEY_QUERY_VALUE, &key, &store);
        resolved != ERROR_SUCCESS) {
      return resolved;
    }
    detail::ValueRecord value;
    if (const LONG result = store->EnumValue(key.id, dwIndex, &key.valueCursor, &value);
        result != ERROR_SUCCESS) {
      return result;
    }
    // As for subkeys, the advanced value cursor is stored before the name is copied.
    KeepCursor(hKey, CursorKind::kValues, key.valueCursor);
    if (const LONG copied = CopyName(value.name, lpValueName, lpcchValueName);
        copied != ERROR_SUCCESS) {
      return copied;
    }
    // The name is copied before the data, so a data buffer that is too small gives ERROR_MORE_DATA
    // after the name has been written.
    return CopyData(value, lpType, lpData, lpcbData);
  });
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD /*lpReserved*/, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData) {
  return Guarded([&] {
    if (lpData != nullptr && lpcbData == nullptr) {
      return ERROR_INVALID_PARAMETER;
    }
    // The name check runs before the handle is looked up, so an over-long name fails even on a bad
    // handle.
    const std::wstring name = ValueName(lpValueName);
    if (const LONG checked = CheckValueName(name); checked != ERROR_SUCCESS) {
      return checked;
    }
    OpenKey key;
    std::shared_ptr<HiveStore> store;
    if (const LONG resolved = Resolve(hKey, KEY_QUERY_VALUE, &key, &store);
        resolved != ERROR_SUCCESS) {
      return resolved;
    }
    detail::ValueRecord value;
    if (const LONG result = store->QueryValue(key.id, name, &value); result != ERROR_SUCCESS) {
      return result;
    }
    return CopyData(value, lpType, lpData, lpcbData);
  });
}

// What a set or delete of a value needs: its checked name, its key with the
// right to change values, and the store; or the fault injected for it.
LONG ResolveValueChange(HKEY hKey, LPCWSTR lpValueName, FaultOp op, std::wstring* name,
                        OpenKey* key, std::shared_ptr<HiveStore>* store) {
  *name = ValueName(lpValueName);
  if (const LONG checked = CheckValueName(*name); checked != ERROR_SUCCESS) {
    return checked;
  }
  if (const LONG resolved = Resolve(hKey, KEY_SET_VALUE, key, store); resolved != ERROR_SUCCESS) {
    return resolved;
  }
  // The fault check comes last, so an injected fault is reported only for a valid name on a handle
  // allowed to set values.
  return detail::CheckFault(op, key->path, *name);
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD /*Reserved*/, DWORD dwType,
                    const BYTE* lpData, DWORD cbData) {
  return Guarded([&] {
    const bool text = dwType == REG_SZ || dwType == REG_EXPAND_SZ;
    // These checks run before the handle is touched. The type must be one of five, data may be
    // null only when empty, the size is capped at kMaxValueBytes, and text must be whole wchar_t
    // units: 5 bytes fails where wchar_t is 2 bytes.
    if ((dwType != REG_NONE && !text && dwType != REG_BINARY && dwType != REG_DWORD) ||
        (lpData == nullptr && cbData != 0) || cbData > kMaxValueBytes ||
        (text && cbData % sizeof(wchar_t) != 0)) {
      return ERROR_INVALID_PARAMETER;
    }
    std::wstring name;
    OpenKey key;
    std::shared_ptr<HiveStore> store;
    if (const LONG resolved =
            ResolveValueChange(hKey, lpValueName, FaultOp::kSetValue, &name, &key, &store);
        resolved != ERROR_SUCCESS) {
      return resolved;
    }
    // The store receives the bytes as given; no terminator is added or checked here.
    return store->SetValue(key.id, name, dwType, lpData, cbData);
  });
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  return Guarded([&] {
    std::wstring name;
    OpenKey key;
    std::shared_ptr<HiveStore> store;
    if (const LONG resolved =
            ResolveValueChange(hKey, lpValueName, FaultOp::kDeleteValue, &name, &key, &store);
        resolved != ERROR_SUCCESS) {
      return resolved;
    }
    return store->DeleteValue(key.id, name);
  });
}

LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  return Guarded([&] {
    std::vector<std::wstring> names;
    if (const LONG split = SplitPath(lpSubKey, &names); split != ERROR_SUCCESS) {
      return split;
    }
    // An empty path would name the handle's own key; a key can only be deleted by a path below the
    // handle.
    if (names.empty()) {
      return ERROR_INVALID_PARAMETER;
    }
    OpenKey parent;
    std::shared_ptr<HiveStore> store;
    if (const LONG resolved = Resolve(hKey, &parent, &store); resolved != ERROR_SUCCESS) {
      return resolved;
    }
    // Either KEY_SET_VALUE or KEY_CREATE_SUB_KEY on the parent is enough.
    if ((parent.access & kWriteRights) == 0) {
      return ERROR_ACCESS_DENIED;
    }
    if (const LONG fault = detail::CheckFault(FaultOp::kDeleteKey, JoinPath(parent.path, names));
        fault != ERROR_SUCCESS) {
      return fault;
    }
    return store->DeleteKey(parent.id, names);
  });
}

LONG platform::registry::ReadAllValues(HKEY hKey, std::vector<ValueEntry>* values) {
  if (values == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  // The vector is cleared up front and again on failure, so a caller sees every value or none,
  // never entries left from an earlier call.
  values->clear();
  const LONG result = Guarded([&] {
    OpenKey key;
    std::shared_ptr<HiveStore> store;
    if (const LONG resolved = Resolve(hKey, KEY_QUERY_VALUE, &key, &store);
        resolved != ERROR_SUCCESS) {
      return resolved;
    }
    // One store call returns all values of the key, where RegEnumValueW needs one call per value.
    return store->ReadValues(key.id, values);
  });
  if (result != ERROR_SUCCESS) {
    values->clear();
  }
  return result;
}

LONG RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD /*lpReserved*/,
                      LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                      LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                      LPDWORD lpcbSecurityDescriptor, void* /*lpftLastWriteTime*/) {
  return Guarded([&] {
    OpenKey key;
    std::shared_ptr<HiveStore> store;
    if (const LONG resolved = Resolve(hKey, KEY_QUERY_VALUE, &key, &store);
        resolved != ERROR_SUCCESS) {
      return resolved;
    }
    detail::KeyInfo info;
    if (const LONG result = store->QueryInfo(key.id, &info); result != ERROR_SUCCESS) {
      return result;
    }
    if (lpcchClass != nullptr) {
      if (lpClass != nullptr && *lpcchClass > 0) {
        lpClass[0] = L'\0';
      }
      *lpcchClass = 0;
    }
    // Each optional output is paired with its value, so one loop fills only the pointers given.
    // The class length and security descriptor size are always 0.
    const std::pair<LPDWORD, DWORD> outputs[] = {{lpcSubKeys, info.subKeys},
                                                 {lpcbMaxSubKeyLen, info.maxSubKeyChars},
                                                 {lpcbMaxClassLen, 0},
                                                 {lpcValues, info.values},
                                                 {lpcbMaxValueNameLen, info.maxValueNameChars},
                                                 {lpcbMaxValueLen, info.maxValueBytes},
                                                 {lpcbSecurityDescriptor, 0}};
    for (const auto& [out, value] : outputs) {
      if (out != nullptr) {
        *out = value;
      }
    }
    return ERROR_SUCCESS;
  });
}
