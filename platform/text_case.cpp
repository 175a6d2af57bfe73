/*
 * Compares wide text ignoring case by folding both sides to upper case, with ASCII folded directly
 * and other characters through a fixed C.UTF-8 locale.
 */
#include "platform/text_case.h"

#include <locale.h>
#include <wctype.h>

#include <cstddef>

namespace platform {
namespace {

locale_t FoldingLocale() {
  // Made once on first use; null when C.UTF-8 is unavailable, which leaves non-ASCII characters
  // unfolded.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

// Precondition: b is at least as long as a; both callers check the lengths first.
bool SameNoCase(std::wstring_view a, std::wstring_view b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && FoldCase(a[i]) != FoldCase(b[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

wchar_t FoldCase(wchar_t c) {
  if (c < 0x80) {
    return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
  }
  const locale_t locale = FoldingLocale();
  return locale != static_cast<locale_t>(0) ? static_cast<wchar_t>(towupper_l(c, locale)) : c;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && SameNoCase(a, b);
}

bool HasPrefixNoCase(std::wstring_view text, std::wstring_view prefix) {
  return prefix.size() <= text.size() && SameNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace platform
