// The registry of the local machine, on a SQLite hive.
//
// A Win32-style API over one predefined root, HKEY_LOCAL_MACHINE. Key paths
// are backslash-separated ("SOFTWARE\\Velmora\\Virerado\\Tasks"). Key and
// value names compare without regard to letter case and keep the case they
// were first written with. Subkeys enumerate in name order (compared by their
// upper-case form), values in the order they were first set.
//
// Values: REG_SZ and REG_EXPAND_SZ data is given and returned as wchar_t text;
// sizes are in bytes (sizeof(wchar_t) per character). Text ends at its first
// terminator; a query always returns it with one terminator. Other types keep
// their bytes exactly. A value holds up to kMaxValueBytes bytes.
//
// Every function returns ERROR_SUCCESS or an error code below and never
// throws. Out-parameters are left unchanged on failure unless stated.
// Thread-safety: any thread may call any function; calls are serialised per
// process, and several processes may share one hive (see registry_hive.h).
// A thread may group its calls into one all-or-nothing change with a
// RegistryTransaction (registry_transaction.h); other threads' calls wait
// for it to end.
//
// Choices where the original platform leaves room:
// - RegDeleteKeyW of a key that still has subkeys fails with
//   ERROR_ACCESS_DENIED, as the original does; the key is left whole.
// - A handle to a key deleted meanwhile (by this or another process) answers
//   ERROR_KEY_DELETED for every operation except RegCloseKey.
// - A handle from RegCreateKeyExW has read and write access in addition to
//   what was asked for.
// - Writing, creating or deleting through a handle without write access, or
//   in a hive opened read-only, gives ERROR_ACCESS_DENIED.
// - Class names, security attributes, volatile keys and last-write times are
//   not kept; the corresponding arguments are accepted and ignored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/winerror.h"
#include "platform/wintypes.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LPDWORD = DWORD*;
using LPBYTE = BYTE*;

// The one predefined root. It needs no opening; closing it is harmless.
inline HKEY const HKEY_LOCAL_MACHINE =
    reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));

// Access rights (REGSAM).
#ifndef KEY_QUERY_VALUE
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u  // accepted and ignored: there is one view
#define KEY_WOW64_32KEY 0x0200u  // accepted and ignored
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_EXECUTE KEY_READ
#define KEY_ALL_ACCESS 0xF003Fu
#endif

// Value types.
#ifndef REG_NONE
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#endif

// RegCreateKeyExW options and dispositions.
#ifndef REG_OPTION_NON_VOLATILE
#define REG_OPTION_NON_VOLATILE 0u
#define REG_OPTION_VOLATILE 1u  // kept like a non-volatile key
#endif
#ifndef REG_CREATED_NEW_KEY
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u
#endif

// Result codes: platform/winerror.h.

namespace platform::registry {
// Limits, in wchar_t units without the terminator, and bytes.
inline constexpr DWORD kMaxKeyNameChars = 255;
inline constexpr DWORD kMaxValueNameChars = 16383;
inline constexpr DWORD kMaxValueBytes = 1024 * 1024;
}  // namespace platform::registry

// Opens `lpSubKey` (null or empty: `hKey` itself) below `hKey` with the rights
// in `samDesired`. On success stores a new handle in *phkResult, which the
// caller closes with RegCloseKey; on failure stores nullptr there.
// ERROR_FILE_NOT_FOUND when the key does not exist; ERROR_ACCESS_DENIED when
// write access is asked of a read-only hive. `ulOptions` is ignored.
LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                   PHKEY phkResult);

// Opens `lpSubKey` below `hKey`, creating it and any missing key on the way,
// as one transaction. *lpdwDisposition (when not null) receives
// REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. Handle and failure as for
// RegOpenKeyExW. `hKey` needs KEY_CREATE_SUB_KEY. `Reserved`, `lpClass`,
// `dwOptions` and `lpSecurityAttributes` are ignored.
LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, const void* lpSecurityAttributes, PHKEY phkResult,
                     LPDWORD lpdwDisposition);

// Releases a handle. ERROR_INVALID_HANDLE for one that is not open.
LONG RegCloseKey(HKEY hKey);

// The subkey at `dwIndex` (0-based, name order). On entry *lpcchName is the
// size of lpName in characters, terminator included; on success it holds the
// name's length without the terminator. ERROR_MORE_DATA when the name does not
// fit (*lpcchName unchanged), ERROR_NO_MORE_ITEMS past the last subkey.
// `hKey` needs KEY_ENUMERATE_SUB_KEYS. Class (set to the empty text when
// given room) and last-write time (never written) are not kept.
LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                   LPWSTR lpClass, LPDWORD lpcchClass, void* lpftLastWriteTime);

// Enumerating by consecutive indices through one handle costs the same per
// call however many subkeys or values come before: the handle remembers
// where its last call stopped while the hive is unchanged. Any order of
// indices gives the same answers, only slower. ReadAllValues
// (registry_values.h) reads all of a key's values in one call.

// The value at `dwIndex` (0-based, insertion order): its name as for
// RegEnumKeyExW, its type in *lpType and data as for RegQueryValueExW. When the
// data does not fit, ERROR_MORE_DATA with the needed size in *lpcbData.
// `hKey` needs KEY_QUERY_VALUE.
LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

// Reads the value `lpValueName` (null or empty: the key's default value).
// *lpType (when not null) receives its type. With lpData null and lpcbData
// not null, stores the data size in *lpcbData. Otherwise *lpcbData is the
// buffer size in bytes on entry and the data size on return; a buffer too
// small gives ERROR_MORE_DATA with the needed size. ERROR_FILE_NOT_FOUND when
// there is no such value. `hKey` needs KEY_QUERY_VALUE.
LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData);

// Sets the value `lpValueName` (null or empty: the default value) to `cbData`
// bytes of `lpData` of type REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY or
// REG_DWORD, as one transaction. Text must be whole wchar_t units of valid
// code points. A value set again keeps its place and its name's case.
// ERROR_INVALID_PARAMETER for another type, text that is not whole characters,
// or data over kMaxValueBytes. `hKey` needs KEY_SET_VALUE.
LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                    const BYTE* lpData, DWORD cbData);

// Removes a value. ERROR_FILE_NOT_FOUND when it does not exist. `hKey` needs
// KEY_SET_VALUE.
LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);

// Removes the key `lpSubKey` below `hKey` with its values. ERROR_ACCESS_DENIED
// when it still has subkeys or `hKey` has no write right (KEY_SET_VALUE or
// KEY_CREATE_SUB_KEY); ERROR_FILE_NOT_FOUND when it does not exist;
// ERROR_INVALID_PARAMETER for an empty path (a key cannot delete itself).
LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);

// Counts and maximum sizes of a key's subkeys and values; every out-parameter
// may be null. Name lengths are in characters without the terminator, data in
// bytes. The class (empty) and security descriptor size (0) are not kept;
// lpftLastWriteTime is never written. `hKey` needs KEY_QUERY_VALUE.
LONG RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                      LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                      LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                      LPDWORD lpcbSecurityDescriptor, void* lpftLastWriteTime);
