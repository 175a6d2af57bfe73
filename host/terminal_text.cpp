#include "host/terminal_text.h"

#include <cstdint>
#include <cstdio>

namespace tsched {
namespace {

// The length of the valid UTF-8 sequence at text[i], or 0.
std::size_t Utf8Length(std::string_view text, std::size_t i, std::uint32_t* code) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  std::uint32_t value = 0;
  std::uint32_t minimum = 0;
  if (lead < 0x80) {
    *code = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  // Overlong forms, values past U+10FFFF and surrogates are refused. For example, C3 A9 gives
  // (0x03 << 6) | 0x29 = 0xE9, which is at least 0x80, so the length is 2; C0 80 gives 0, below
  // 0x80, so it returns 0.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
}

// Code points that move the cursor, end a line or reorder what follows.
bool IsControl(std::uint32_t code) {
  return code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F) || code == 0x2028 ||
         code == 0x2029 || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069) || code == 0x200E || code == 0x200F || code == 0x061C;
}

}  // namespace

std::string EscapeForTerminal(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  char code[16];
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t value = 0;
    const std::size_t length = Utf8Length(text, i, &value);
    if (length == 0) {
      std::snprintf(code, sizeof(code), "\\x%02x", static_cast<unsigned char>(text[i]));
      escaped += code;
      // Only the bad byte is consumed here. The continuation bytes after it match no lead pattern,
      // so later passes escape them one by one.
      ++i;
      continue;
    }
    if (!IsControl(value)) {
      escaped.append(text.substr(i, length));
    } else if (value == '\n') {
      escaped += "\\n";
    } else if (value == '\r') {
      escaped += "\\r";
    } else if (value == '\t') {
      escaped += "\\t";
    } else if (value < 0x80) {
      std::snprintf(code, sizeof(code), "\\x%02x", static_cast<unsigned>(value));
      escaped += code;
    } else {
      // Every control code point at or above 0x80 here is at most 0x2069, so four hex digits
      // always suffice.
      std::snprintf(code, sizeof(code), "\\u%04x", static_cast<unsigned>(value));
      escaped += code;
    }
    i += length;
  }
  return escaped;
}

}  // namespace tsched
