/*
 * Converts between wide text and the UTF-8 the hive stores, and builds the folded form names are
 * compared by. Each wchar_t is taken as one code point, so a surrogate is rejected rather than
 * paired.
 */
#include "platform/registry_text.h"

#include "platform/codepage.h"
#include "platform/text_case.h"
#include "platform/utf8.h"

namespace platform::registry {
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
    // Folding happens per character before encoding, so a name holding a surrogate still folds and
    // then fails in ToUtf8.
    c = FoldCase(c);
  }
  return ToUtf8(upper);
}

}  // namespace platform::registry
