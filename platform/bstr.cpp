/*
 * Implements BSTRs on the C heap. Each allocation is one block holding the 32-bit byte count, the
 * characters and a terminator, and the returned pointer skips the count. Allocating and freeing
 * adjust one atomic counter that LiveBstrs reports.
 */
#include "platform/bstr.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

std::atomic<long> liveBstrs{0};

using Prefix = std::uint32_t;

// The most characters whose byte count still fits the 32-bit prefix.
constexpr UINT kMaxLength = (0xFFFFFFFFu - sizeof(Prefix)) / sizeof(OLECHAR) - 1;

Prefix* PrefixOf(BSTR bstr) { return reinterpret_cast<Prefix*>(bstr) - 1; }

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > kMaxLength) return nullptr;
  // For 2 characters: 4 bytes of prefix plus 3 × 4 bytes of characters and terminator makes 16,
  // with the prefix set to 8.
  const size_t bytes = sizeof(Prefix) + (size_t{length} + 1) * sizeof(OLECHAR);
  auto* block = static_cast<Prefix*>(std::malloc(bytes));
  if (block == nullptr) return nullptr;
  *block = static_cast<Prefix>(length * sizeof(OLECHAR));
  auto* chars = reinterpret_cast<OLECHAR*>(block + 1);
  if (text != nullptr) {
    std::wmemcpy(chars, text, length);
  } else {
    std::wmemset(chars, L'\0', length);
  }
  chars[length] = L'\0';
  liveBstrs.fetch_add(1);
  return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  const size_t length = std::wcslen(text);
  // Compared before narrowing to UINT, so a longer size_t length cannot wrap to a small one.
  if (length > kMaxLength) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(length));
}

INT SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT length) {
  if (bstr == nullptr) return FALSE;
  // Copy first: text may point into the string being replaced.
  BSTR replacement = SysAllocStringLen(text, length);
  if (replacement == nullptr) return FALSE;
  SysFreeString(*bstr);
  *bstr = replacement;
  return TRUE;
}

INT SysReAllocString(BSTR* bstr, const OLECHAR* text) {
  if (bstr == nullptr) return FALSE;
  // Null text gives an allocated BSTR of length 0, not a null one.
  if (text == nullptr) return SysReAllocStringLen(bstr, nullptr, 0);
  const size_t length = std::wcslen(text);
  if (length > kMaxLength) return FALSE;
  return SysReAllocStringLen(bstr, text, static_cast<UINT>(length));
}

void SysFreeString(BSTR bstr) {
  if (bstr == nullptr) return;
  liveBstrs.fetch_sub(1);
  std::free(PrefixOf(bstr));
}

UINT SysStringByteLen(BSTR bstr) { return bstr == nullptr ? 0 : *PrefixOf(bstr); }

UINT SysStringLen(BSTR bstr) { return static_cast<UINT>(SysStringByteLen(bstr) / sizeof(OLECHAR)); }

namespace platform {
long LiveBstrs() { return liveBstrs.load(); }
}  // namespace platform
