/*
 * Decodes and encodes single UTF-8 code points; decoding rejects malformed, overlong, surrogate
 * and out-of-range forms, and encoding writes one to four bytes, which Append adds to a string.
 */
#include "platform/utf8.h"

namespace platform::utf8 {

// Precondition: *pos < text.size(). On failure the lead byte is consumed but a continuation byte
// that does not fit is not, so a caller can resume there; for example C3 A9 gives 3, then (3 << 6)
// | 0x29 = U+00E9.
std::optional<char32_t> DecodeOne(std::string_view text, std::size_t* pos) {
  const auto lead = static_cast<unsigned char>(text[*pos]);
  ++*pos;
  if (lead < 0x80) return lead;
  int extra = 0;
  char32_t value = 0;
  // The range the first continuation byte must fall in, which rules out
  // overlong forms, surrogates and values past U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    value = lead & 0x0F;
    // E0 needs A0 or above (else the value is below 0x800), ED at most 9F (else a surrogate); F0
    // and F4 below do the same for 0x10000 and 0x10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return std::nullopt;
  }
  for (int i = 0; i < extra; ++i) {
    if (*pos >= text.size()) return std::nullopt;
    const auto byte = static_cast<unsigned char>(text[*pos]);
    const bool fits = i == 0 ? (byte >= low && byte <= high) : (byte & 0xC0) == 0x80;
    if (!fits) return std::nullopt;
    value = (value << 6) | (byte & 0x3F);
    ++*pos;
  }
  return value;
}

// out needs room for four bytes; for example U+20AC encodes as E2 82 AC.
int EncodeOne(char32_t c, char* out) {
  if (!IsScalarValue(c)) {
    c = kReplacement;
  }
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

void Append(char32_t c, std::string* out) {
  char bytes[4];
  out->append(bytes, static_cast<std::size_t>(EncodeOne(c, bytes)));
}

}  // namespace platform::utf8
