// Helpers for the registry's tests: short forms of common calls and a handle
// that closes itself.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace platform::registry::testing {

// A key handle closed when the object dies.
class Key {
 public:
  Key() = default;
  ~Key() { Reset(); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  HKEY get() const { return key_; }
  // Closes any held handle first, so a Key reused as the out-parameter of a second Create or Open,
  // as Populate does, does not leak the first handle.
  HKEY* out() {
    Reset();
    return &key_;
  }
  // Forgets the handle without closing it.
  HKEY release() {
    HKEY key = key_;
    key_ = nullptr;
    return key;
  }
  void Reset() {
    if (key_ != nullptr) {
      RegCloseKey(key_);
      key_ = nullptr;
    }
  }

 private:
  HKEY key_ = nullptr;
};

// Opens path under parent, or creates it if missing, with full access; a disposition of
// REG_CREATED_NEW_KEY tells which happened, and on success *key owns the handle.
inline LONG Create(const wchar_t* path, Key* key, DWORD* disposition = nullptr,
                   HKEY parent = HKEY_LOCAL_MACHINE) {
  return RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                         key->out(), disposition);
}

inline LONG Open(const wchar_t* path, REGSAM access, Key* key, HKEY parent = HKEY_LOCAL_MACHINE) {
  return RegOpenKeyExW(parent, path, 0, access, key->out());
}

inline LONG SetString(HKEY key, const wchar_t* name, const std::wstring& text,
                      DWORD type = REG_SZ) {
  // The size counts the terminator: "old" gives (3 + 1) * sizeof(wchar_t) bytes, and QueryString
  // strips that terminator again.
  return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

inline LONG SetDword(HKEY key, const wchar_t* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                        sizeof(value));
}

inline LONG SetBinary(HKEY key, const wchar_t* name, const std::vector<BYTE>& data) {
  return RegSetValueExW(key, name, 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
}

// Reads a value whole; *type and *data hold it on success.
inline LONG Query(HKEY key, const wchar_t* name, DWORD* type, std::vector<BYTE>* data) {
  DWORD size = 0;
  // The first call passes no buffer and only learns the size in bytes; the second reads into a
  // buffer of that size, and the resize keeps the count it reports.
  LONG result = RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
  if (result != ERROR_SUCCESS) {
    return result;
  }
  data->assign(size, 0);
  result = RegQueryValueExW(key, name, nullptr, type, data->data(), &size);
  data->resize(size);
  return result;
}

// The text of a string value, without its terminator; empty on any failure.
inline std::wstring QueryString(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  std::vector<BYTE> data;
  // Fewer bytes than one wchar_t cannot hold even the terminator, so such a value reads as empty
  // text, just like a failure.
  if (Query(key, name, &type, &data) != ERROR_SUCCESS || data.size() < sizeof(wchar_t)) {
    return {};
  }
  // Only whole characters are kept, so trailing bytes short of a wchar_t are dropped; pop_back
  // then removes the last character, which is the terminator SetString stores.
  std::wstring text(data.size() / sizeof(wchar_t), L'\0');
  std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
  text.pop_back();
  return text;
}

inline std::vector<std::wstring> SubkeyNames(HKEY key) {
  std::vector<std::wstring> names;
  // Asks for index 0, 1, 2 and so on until a call fails; any failure ends the list with the names
  // found so far.
  for (DWORD index = 0;; ++index) {
    wchar_t name[kMaxKeyNameChars + 1];
    // size goes in as the buffer's capacity and comes back as the name's length without its
    // terminator.
    DWORD size = kMaxKeyNameChars + 1;
    if (RegEnumKeyExW(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      return names;
    }
    names.emplace_back(name, size);
  }
}

inline std::vector<std::wstring> ValueNames(HKEY key) {
  std::vector<std::wstring> names;
  for (DWORD index = 0;; ++index) {
    std::vector<wchar_t> name(kMaxValueNameChars + 1);
    DWORD size = kMaxValueNameChars + 1;
    if (RegEnumValueW(key, index, name.data(), &size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      return names;
    }
    names.emplace_back(name.data(), size);
  }
}

}  // namespace platform::registry::testing
