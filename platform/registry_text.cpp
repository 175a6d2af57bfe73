#include "platform/registry_text.h"

#include <locale.h>
#include <wctype.h>

#include "platform/codepage.h"
#include "platform/utf8.h"

namespace platform::registry {
namespace {

// Names must fold the same way in every process sharing a hive, whatever
// locale each has selected, so folding uses a locale object of its own.
locale_t FoldingLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

wchar_t Upper(wchar_t c) {
  if (c < 0x80) {
    return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
  }
  const locale_t locale = FoldingLocale();
  return locale != static_cast<locale_t>(0) ? static_cast<wchar_t>(towupper_l(c, locale)) : c;
}

}  // namespace

std::optional<std::string> ToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t w : text) {
    const auto c = static_cast<char32_t>(w);
    if (!utf8::IsScalarValue(c)) {
      return std::nullopt;
    }
    utf8::Append(c, &out);
  }
  return out;
}

std::wstring FromUtf8(std::string_view utf8) { return Utf8ToWide(utf8); }

std::optional<std::string> FoldName(std::wstring_view name) {
  std::wstring upper(name);
  for (wchar_t& c : upper) {
    c = Upper(c);
  }
  return ToUtf8(upper);
}

}  // namespace platform::registry
