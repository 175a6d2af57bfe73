/*
 * Encodes by packing each three bytes into a 24-bit group and reading it out as four 6-bit indexes
 * into kAlphabet. Decodes the other way: each alphabet character shifts 6 bits into an
 * accumulator, and a byte is taken off whenever 8 or more are held. SextetOf is the inverse of
 * kAlphabet.
 */
#include "hostsharedsource/HssVA/base64.h"

namespace {

constexpr wchar_t kAlphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of an alphabet character, or -1.
int SextetOf(wchar_t c) {
  if (c >= L'A' && c <= L'Z') return c - L'A';
  if (c >= L'a' && c <= L'z') return c - L'a' + 26;
  if (c >= L'0' && c <= L'9') return c - L'0' + 52;
  if (c == L'+') return 62;
  if (c == L'/') return 63;
  return -1;
}

}  // namespace

size_t Base64Encode(const uint8_t* data, size_t size, wchar_t* out, size_t capacity) {
  size_t written = 0;
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // Shifts of 18, 12, 6 and 0 read the top sextet first; "foo" (0x666F6F) gives 25, 38, 61, 47,
    // which is "Zm9v".
    const uint32_t group = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) {
      // Output may stop in the middle of a full group, as the test's "Zm9vY" at capacity 5 shows.
      if (written == capacity) {
        return written;
      }
      out[written++] = kAlphabet[(group >> shift) & 0x3F];
    }
  }
  const size_t rest = size - i;
  if (rest == 0 || capacity - written < 4) {
    return written;
  }
  uint32_t group = uint32_t{data[i]} << 16;
  if (rest == 2) {
    group |= uint32_t{data[i + 1]} << 8;
  }
  out[written++] = kAlphabet[(group >> 18) & 0x3F];
  out[written++] = kAlphabet[(group >> 12) & 0x3F];
  // With one byte left, the third character is padding too, so "f" gives "Zg==".
  out[written++] = rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : L'=';
  out[written++] = L'=';
  return written;
}

size_t Base64Decode(const wchar_t* text, uint8_t* out, size_t limit) {
  if (text == nullptr) {
    return 0;
  }
  size_t decoded = 0;
  uint32_t bits = 0;
  int bitCount = 0;
  for (const wchar_t* p = text; *p != 0; ++p) {
    if (*p == L'=') {
      // Ends the group: its leftover bits are padding.
      bits = 0;
      bitCount = 0;
      continue;
    }
    const int sextet = SextetOf(*p);
    if (sextet < 0) {
      continue;
    }
    bits = (bits << 6) | static_cast<uint32_t>(sextet);
    bitCount += 6;
    // Over each four characters the leftover count runs 6, 4, 2, 0, so the accumulator never holds
    // more than 12 bits.
    if (bitCount >= 8) {
      bitCount -= 8;
      if (decoded < limit) {
        out[decoded] = static_cast<uint8_t>(bits >> bitCount);
      }
      ++decoded;
      bits &= (1u << bitCount) - 1;
    }
  }
  return decoded;
}
