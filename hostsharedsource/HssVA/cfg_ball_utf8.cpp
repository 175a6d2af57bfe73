/*
 * Converts between the ball's wide text, one wchar_t per code point, and UTF-8. EncodeUtf8
 * combines surrogate pairs and turns lone surrogates and values past U+10FFFF into U+FFFD. It
 * always counts the whole text while writing only the prefix that fits, so a call with size 0
 * gives the size needed. DecodeUtf8 checks each sequence against the lead-byte table in Lead,
 * drops malformed bytes, and only counts when out is null.
 */
#include "hostsharedsource/HssVA/cfg_ball_utf8.h"

#include <cstdint>

namespace cfgball {
namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(std::uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(std::uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

std::size_t EncodedLength(std::uint32_t c) {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c < 0x10000) return 3;
  return 4;
}

// For U+00E9, 0xC0|(0xE9>>6) gives C3 and 0x80|(0xE9&0x3F) gives A9.
void Encode(std::uint32_t c, char* out) {
  auto byte = [](std::uint32_t b) { return static_cast<char>(static_cast<unsigned char>(b)); };
  switch (EncodedLength(c)) {
    case 1:
      out[0] = byte(c);
      break;
    case 2:
      out[0] = byte(0xC0 | (c >> 6));
      out[1] = byte(0x80 | (c & 0x3F));
      break;
    case 3:
      out[0] = byte(0xE0 | (c >> 12));
      out[1] = byte(0x80 | ((c >> 6) & 0x3F));
      out[2] = byte(0x80 | (c & 0x3F));
      break;
    default:
      out[0] = byte(0xF0 | (c >> 18));
      out[1] = byte(0x80 | ((c >> 12) & 0x3F));
      out[2] = byte(0x80 | ((c >> 6) & 0x3F));
      out[3] = byte(0x80 | (c & 0x3F));
      break;
  }
}

// The range the second byte of a sequence must fall in, by lead byte
// (the well-formed table of the Unicode standard); the later ones are 80..BF.
struct LeadInfo {
  std::size_t length;  // 0: not a lead byte
  unsigned char low;
  unsigned char high;
};

// The narrowed second-byte ranges reject overlong forms (E0 80..9F), surrogates (ED A0..BF) and
// values past U+10FFFF (F4 90..BF); C0, C1 and F5..FF never lead.
LeadInfo Lead(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

std::size_t EncodeUtf8(std::wstring_view text, char* out, std::size_t size) {
  std::size_t total = 0;
  bool full = false;  // once a character does not fit, none after it is written
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = static_cast<std::uint32_t>(text[i]);
    if (IsHighSurrogate(c) && i + 1 < text.size() &&
        IsLowSurrogate(static_cast<std::uint32_t>(text[i + 1]))) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes four bytes.
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(text[i + 1]) - 0xDC00);
      ++i;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c) || c > 0x10FFFF) {
      c = kReplacement;
    }
    const std::size_t length = EncodedLength(c);
    // Once full is set, later characters are only counted, even short ones that would fit. total
    // never passes size while writing, so size - total cannot wrap.
    if (!full && out != nullptr && size - total >= length) {
      Encode(c, out + total);
    } else {
      full = true;
    }
    total += length;
  }
  return total;
}

std::size_t DecodeUtf8(const unsigned char* bytes, std::size_t size, wchar_t* out) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < size) {
    const LeadInfo lead = Lead(bytes[i]);
    if (lead.length == 0) {
      ++i;  // stray continuation or never-valid byte
      continue;
    }
    // The lead keeps 7 - length payload bits: 0x1F for two bytes, 0x0F for three and 0x07 for
    // four.
    std::uint32_t c = lead.length == 1 ? bytes[i] : bytes[i] & (0xFF >> (lead.length + 1));
    std::size_t taken = 1;
    while (taken < lead.length && i + taken < size) {
      const unsigned char b = bytes[i + taken];
      const unsigned char low = taken == 1 ? lead.low : 0x80;
      const unsigned char high = taken == 1 ? lead.high : 0xBF;
      // An out-of-range byte is not consumed, so it is read again as a possible lead.
      if (b < low || b > high) break;
      c = (c << 6) | (b & 0x3F);
      ++taken;
    }
    i += taken;
    if (taken < lead.length) continue;  // broken: drop what was taken, resume at the breaker
    if (out != nullptr) out[count] = static_cast<wchar_t>(c);
    ++count;
  }
  return count;
}

}  // namespace cfgball
