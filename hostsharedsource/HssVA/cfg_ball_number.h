// The text form of the ball's numbers: how a value is read as a number and
// its style recorded, and how a number is written back in a style.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cfgball {

// Style bits recorded on read and used on write.
enum NumberStyle : unsigned {
  kStyleTrueFalse = 1u << 0,
  kStyleYesNo = 1u << 1,
  kStyleOnOff = 1u << 2,
  kStyleHex = 1u << 3,
  kStyleNegative = 1u << 4,
  kStyleSigned = 1u << 5,
};

struct ParsedNumber {
  std::int64_t value = 0;
  unsigned style = 0;
};

// Reads a value: words (true/false, yes/no, on/off and their initials),
// then an optional sign and hexadecimal ("0x1F", "1Fh") or decimal digits up
// to the first character that is not a digit. Never fails; 64-bit values
// wrap around.
ParsedNumber ParseNumber(std::wstring_view text);

// The largest text a number is written in.
inline constexpr std::size_t kNumberField = 30;

// Writes value in the style into field and returns the characters used (no
// terminator): a word for 0 and 1 in a word style, "0x" and upper-case digits
// in the hexadecimal style, else decimal, signed only in the signed style.
std::size_t FormatNumber(std::int64_t value, unsigned style, wchar_t (&field)[kNumberField]);

}  // namespace cfgball
