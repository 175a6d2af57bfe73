/*
 * Converts between the ball's value text and 64-bit numbers. ParseNumber trims blanks and zero
 * characters, then tries the word table, then reads an optional sign. It picks hexadecimal for a
 * 0x prefix or an H after a digit run, and adds up digits until one does not fit the base. It
 * returns the value together with the style bits it saw, and FormatNumber turns a value and those
 * bits back into a word, a 0x form or decimal text.
 */
#include "hostsharedsource/HssVA/cfg_ball_number.h"

#include <cwctype>

namespace cfgball {
namespace {

// Code 0 counts as a blank, so zero characters around a value are trimmed like spaces.
bool IsSpace(wchar_t c) { return c == 0 || std::iswspace(static_cast<std::wint_t>(c)) != 0; }

std::wstring_view TrimSpace(std::wstring_view text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && IsSpace(text[first])) ++first;
  while (last > first && IsSpace(text[last - 1])) --last;
  return text.substr(first, last - first);
}

wchar_t Upper(wchar_t c) {
  return static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(c)));
}

// The text begins with the word, compared without regard to case.
bool BeginsWith(std::wstring_view text, std::wstring_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (Upper(text[i]) != Upper(word[i])) return false;
  }
  return true;
}

bool IsLone(std::wstring_view text, wchar_t letter) {
  return text.size() == 1 && Upper(text[0]) == letter;
}

int DigitValue(wchar_t c, unsigned base) {
  int digit = -1;
  if (c >= L'0' && c <= L'9') {
    digit = c - L'0';
  } else if (c >= L'a' && c <= L'f') {
    digit = c - L'a' + 10;
  } else if (c >= L'A' && c <= L'F') {
    digit = c - L'A' + 10;
  }
  // A digit counts only below the base, so 'f' gives -1 in base 10 and ends a decimal run.
  return digit >= 0 && static_cast<unsigned>(digit) < base ? digit : -1;
}

struct Word {
  std::wstring_view word;
  wchar_t initial;  // a lone letter that reads the same; 0 for none
  std::int64_t value;
  unsigned style;
};

constexpr Word kWords[] = {
    {L"true", L'T', 1, kStyleTrueFalse}, {L"false", L'F', 0, kStyleTrueFalse},
    {L"yes", L'Y', 1, kStyleYesNo},      {L"no", L'N', 0, kStyleYesNo},
    {L"on", 0, 1, kStyleOnOff},          {L"off", 0, 0, kStyleOnOff},
};

}  // namespace

ParsedNumber ParseNumber(std::wstring_view text) {
  ParsedNumber result;
  text = TrimSpace(text);
  if (text.empty()) return result;

  for (const Word& word : kWords) {
    // Words match as a prefix, so "trueish" reads as 1 and "nothing" as 0 through "no". A lone
    // initial such as "T" also matches; on and off have no initial.
    if (BeginsWith(text, word.word) || (word.initial != 0 && IsLone(text, word.initial))) {
      result.value = word.value;
      result.style = word.style;
      return result;
    }
  }

  bool negative = false;
  if (text.front() == L'-' || text.front() == L'+') {
    negative = text.front() == L'-';
    text.remove_prefix(1);
  }
  unsigned base = 10;
  // The 0x form needs a hex digit after the prefix. So "0x" and "0xg" stay decimal, stop at the x,
  // and read as 0.
  if (text.size() >= 3 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X') &&
      DigitValue(text[2], 16) >= 0) {
    base = 16;
    text.remove_prefix(2);
  } else if (!text.empty() && DigitValue(text[0], 10) >= 0) {
    // The H form scans the whole hex-digit run after a leading decimal digit: "1Fh" gives 31, "1f"
    // without H stays decimal and gives 1, and "ffh" never gets here.
    std::size_t run = 0;
    while (run < text.size() && DigitValue(text[run], 16) >= 0) ++run;
    if (run < text.size() && (text[run] == L'h' || text[run] == L'H')) base = 16;
  }

  // Unsigned arithmetic: long digit runs wrap instead of overflowing.
  std::uint64_t magnitude = 0;
  for (wchar_t c : text) {
    int digit = DigitValue(c, base);
    if (digit < 0) break;
    magnitude = magnitude * base + static_cast<unsigned>(digit);
  }
  // The negation is done on the unsigned magnitude, so "-9223372036854775808" yields the 64-bit
  // minimum without any signed overflow.
  result.value = static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
  result.style = (base == 16 ? kStyleHex : 0u) | (negative ? kStyleNegative : 0u);
  return result;
}

std::size_t FormatNumber(std::int64_t value, unsigned style, wchar_t (&field)[kNumberField]) {
  auto put = [&field](std::wstring_view word) { return word.copy(field, word.size()); };
  // Word styles apply only to 0 and 1; every other value falls through to digits.
  if (value == 0 || value == 1) {
    const bool one = value == 1;
    if (style & kStyleYesNo) return put(one ? L"yes" : L"no");
    if (style & kStyleTrueFalse) return put(one ? L"true" : L"false");
    if (style & kStyleOnOff) return put(one ? L"on" : L"off");
  }

  // Digits are produced backwards into a scratch area, then moved to the front.
  wchar_t digits[kNumberField];
  std::size_t count = 0;
  std::uint64_t magnitude = static_cast<std::uint64_t>(value);
  const bool hex = (style & kStyleHex) != 0;
  // Hexadecimal never takes a minus sign, so -1 prints as 0xFFFFFFFFFFFFFFFF. Without
  // kStyleSigned, a negative value prints as its unsigned 64-bit magnitude.
  const bool minus = !hex && (style & kStyleSigned) && value < 0;
  if (minus) magnitude = 0 - magnitude;
  const unsigned base = hex ? 16 : 10;
  // The do loop writes at least one digit, so zero gives "0" or "0x0". At most 20 digits plus a
  // sign, or 16 plus "0x", fit the field.
  do {
    digits[count++] = L"0123456789ABCDEF"[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);

  std::size_t length = 0;
  if (hex) {
    field[length++] = L'0';
    field[length++] = L'x';
  } else if (minus) {
    field[length++] = L'-';
  }
  while (count > 0) field[length++] = digits[--count];
  return length;
}

}  // namespace cfgball
