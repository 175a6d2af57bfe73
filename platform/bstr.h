// OLE automation strings (BSTR): wide strings with their length stored in
// front. A BSTR points at the first character; the 32-bit word just before
// it holds the byte count of the characters (4 bytes per wchar_t here), and
// a terminator follows them. The characters may hold embedded NULs, so the
// length, not the terminator, says where the text ends. A null BSTR is the
// empty string.
//
// Every function may be called from any thread; one BSTR belongs to one
// owner at a time, who frees it with SysFreeString.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/wintypes.h"

using OLECHAR = wchar_t;
using BSTR = OLECHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using INT = int;

// A new BSTR copying the terminated text; null for null text or when memory
// runs out. The caller owns the result.
BSTR SysAllocString(const OLECHAR* text);
// A new BSTR of `length` characters copied from text (which may hold NULs),
// or zero-filled when text is null. Null when memory runs out.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// Replaces *bstr with a copy of text (text may point into *bstr); frees the
// old string. TRUE on success; FALSE leaves *bstr unchanged (null bstr, or
// no memory).
INT SysReAllocString(BSTR* bstr, const OLECHAR* text);
INT SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT length);
// Frees a BSTR; null is fine.
void SysFreeString(BSTR bstr);
// Characters, not counting the terminator; 0 for null.
UINT SysStringLen(BSTR bstr);
// Bytes of character data; 0 for null.
UINT SysStringByteLen(BSTR bstr);

namespace platform {

// BSTRs allocated and not yet freed, process-wide, for leak checks in tests.
long LiveBstrs();

// Owns one BSTR (or null) and frees it when it dies.
class Bstr {
 public:
  Bstr() = default;
  // Copies text; holds null when text is null or memory runs out.
  explicit Bstr(const OLECHAR* text) : bstr_(SysAllocString(text)) {}
  explicit Bstr(std::wstring_view text)
      : bstr_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  static Bstr Adopt(BSTR bstr) {
    Bstr result;
    result.bstr_ = bstr;
    return result;
  }
  Bstr(Bstr&& other) noexcept : bstr_(std::exchange(other.bstr_, nullptr)) {}
  Bstr& operator=(Bstr&& other) noexcept {
    std::swap(bstr_, other.bstr_);
    return *this;
  }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(bstr_); }

  BSTR get() const { return bstr_; }
  UINT Length() const { return SysStringLen(bstr_); }
  // The whole text, embedded NULs included; empty for null.
  std::wstring_view view() const { return {bstr_ == nullptr ? L"" : bstr_, Length()}; }
  // Gives the string to the caller, who frees it.
  BSTR Detach() { return std::exchange(bstr_, nullptr); }
  // For out-parameters: frees what is held and returns the slot to fill.
  BSTR* Receive() {
    SysFreeString(std::exchange(bstr_, nullptr));
    return &bstr_;
  }

 private:
  BSTR bstr_ = nullptr;
};

}  // namespace platform
