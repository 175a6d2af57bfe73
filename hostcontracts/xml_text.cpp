/*
 * Converts between the wide strings of variant data and UTF-8. WideToXmlUtf8 refuses any character
 * an XML document cannot hold, while PathToUtf8 never fails and writes one '?' for each character
 * it cannot encode.
 */
#include "hostcontracts/xml_text.h"

#include "platform/codepage.h"
#include "platform/utf8.h"

namespace xml_text {
namespace {

// Allowed are tab, line feed, carriage return and the three ranges below; surrogates, U+FFFE,
// U+FFFF and the other C0 controls fall outside.
bool IsXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

bool WideToXmlUtf8(std::wstring_view text, std::string* out) {
  out->clear();
  out->reserve(text.size());
  for (wchar_t w : text) {
    const auto c = static_cast<char32_t>(w);
    if (!IsXmlChar(c)) {
      return false;
    }
    platform::utf8::Append(c, out);
  }
  return true;
}

std::wstring Utf8ToWide(std::string_view text) { return platform::Utf8ToWide(text); }

std::wstring Utf8ToWide(const char* text) {
  return text == nullptr ? std::wstring() : Utf8ToWide(std::string_view(text));
}

std::string PathToUtf8(std::wstring_view path) {
  std::string out;
  for (wchar_t w : path) {
    const auto c = static_cast<char32_t>(w);
    // Zero, surrogate code units and values above U+10FFFF each become one '?', so a path holding
    // U+D800 keeps a '?' in its place.
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.push_back('?');
    } else {
      platform::utf8::Append(c, &out);
    }
  }
  return out;
}

}  // namespace xml_text
