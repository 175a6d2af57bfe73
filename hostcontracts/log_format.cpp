/*
 * Formats printf-style text from arguments that carry their types. Format scans the format text
 * and parses each directive into a Directive (flags, width, precision, conversion), skipping
 * length modifiers. It then hands the next FormatArg to FormatOne, which picks a formatter from
 * the pairing of conversion and argument kind. When the two disagree, FormatOne falls back to
 * FormatNatural. Integer, pointer and text paths build wide text and pad it with Pad; doubles go
 * through snprintf with a rebuilt spec. The result is appended as wide text, or encoded as UTF-8
 * for narrow formats.
 */
#include "hostcontracts/log_format.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/utf8.h"

namespace logging {
namespace {

// Passed as maxChars or as a length when output is not to be cut.
constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

using platform::utf8::IsScalarValue;
using platform::utf8::kReplacement;

// Decodes at most `maxChars` code points from `text`, stopping at a
// terminator or after `length` bytes.
std::wstring DecodeUtf8Limited(const char* text, std::size_t length, std::size_t maxChars) {
  // Decodes UTF-8 one sequence at a time. ASCII is copied as is, and a lead byte fixes how many
  // continuation bytes follow and the smallest value allowed. Example: C3 A9 gives (0x03<<6)|0x29
  // = 0xE9, which is at least 0x80 and so is kept.
  std::wstring out;
  if (text == nullptr) {
    return out;
  }
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  std::size_t i = 0;
  // Decoding stops at `length` or at a NUL byte, whichever comes first; npos leaves only the NUL.
  auto more = [&](std::size_t at) { return at < length && s[at] != 0; };
  while (out.size() < maxChars && more(i)) {
    const unsigned char lead = s[i];
    if (lead < 0x80) {
      out.push_back(static_cast<wchar_t>(lead));
      ++i;
      continue;
    }
    int extra = 0;
    char32_t c = 0;
    char32_t min = 0;
    if ((lead & 0xE0) == 0xC0) {
      extra = 1, c = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, c = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, c = lead & 0x07, min = 0x10000;
    } else {
      // A stray continuation byte or a lead of F8 or above gives one replacement character and
      // advances one byte.
      out.push_back(static_cast<wchar_t>(kReplacement));
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int taken = 0;
    while (taken < extra && more(j) && (s[j] & 0xC0) == 0x80) {
      c = (c << 6) | (s[j] & 0x3F);
      ++j;
      ++taken;
    }
    // A cut-short sequence, an overlong form (C0 80 gives 0, below 0x80) or a value IsScalarValue
    // rejects gives one replacement. Decoding resumes at j, so the byte that broke the sequence is
    // read again as a new lead.
    if (taken < extra || c < min || !IsScalarValue(c)) {
      // Skip the lead and the continuation bytes it claimed.
      out.push_back(static_cast<wchar_t>(kReplacement));
      i = j;
      continue;
    }
    out.push_back(static_cast<wchar_t>(c));
    i = j;
  }
  return out;
}

void AppendUtf8(std::string* out, char32_t c) { platform::utf8::Append(c, out); }

struct Directive {
  bool left = false;   // '-'
  bool zero = false;   // '0'
  bool plus = false;   // '+'
  bool space = false;  // ' '
  bool alt = false;    // '#'
  int width = 0;
  int precision = -1;  // -1: none
  char32_t conversion = 0;
};

// Only these letters end a directive; any other character makes it print literally.
bool IsConversion(char32_t c) {
  return std::u32string_view(U"sSdiuxXopcCfFeEgGaA").find(c) != std::u32string_view::npos;
}

// Text of an argument that is printed as text, at most `maxChars` long.
std::wstring ArgText(const FormatArg& arg, std::size_t maxChars) {
  // Wide text is copied up to min(length, maxChars) and stops early at a NUL. Narrow text goes
  // through the decoder, so a limit counts code points, never bytes.
  if (arg.kind() == FormatArg::Kind::kWideText) {
    std::wstring out;
    const wchar_t* p = arg.wide();
    if (p == nullptr) {
      return out;
    }
    const std::size_t limit = std::min(arg.length(), maxChars);
    for (std::size_t i = 0; i < limit && p[i] != L'\0'; ++i) {
      out.push_back(p[i]);
    }
    return out;
  }
  return DecodeUtf8Limited(arg.narrow(), arg.length(), maxChars);
}

// The prefix (sign or "0x") counts toward the width. With '-' the fill goes after as spaces. Zero
// fill sits between prefix and digits, and only when the caller allows it; otherwise spaces go
// before the prefix. Example: width 6, "ff", prefix "0x", zeros allowed gives "0x00ff".
void Pad(std::wstring* body, const Directive& d, std::wstring_view prefix = {},
         bool zeroAllowed = false) {
  const std::size_t used = body->size() + prefix.size();
  const std::size_t width = static_cast<std::size_t>(d.width);
  if (used >= width) {
    body->insert(0, prefix);
    return;
  }
  const std::size_t fill = width - used;
  if (d.left) {
    body->insert(0, prefix);
    body->append(fill, L' ');
  } else if (d.zero && zeroAllowed) {
    body->insert(0, fill, L'0');
    body->insert(0, prefix);
  } else {
    body->insert(0, prefix);
    body->insert(0, fill, L' ');
  }
}

// The do-while makes a value of 0 print as "0".
std::wstring Digits(std::uint64_t value, unsigned base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::wstring out;
  do {
    out.push_back(static_cast<wchar_t>(digits[value % base]));
    value /= base;
  } while (value != 0);
  std::reverse(out.begin(), out.end());
  return out;
}

// A value of 8 bytes or more gives all ones, so the shift never reaches 64. Example: 4 bytes gives
// 0xFFFFFFFF.
std::uint64_t WidthMask(int bytes) {
  return bytes >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (bytes * 8)) - 1;
}

std::wstring FormatInteger(bool negative, std::uint64_t magnitude, char32_t conversion,
                           const Directive& d) {
  unsigned base = 10;
  if (conversion == U'x' || conversion == U'X') {
    base = 16;
  } else if (conversion == U'o') {
    base = 8;
  }
  std::wstring body = Digits(magnitude, base, conversion == U'X');
  // Precision is the minimum digit count: %.5d of 42 gives "00042". %.0d of 0 prints no digits.
  if (d.precision >= 0) {
    if (d.precision == 0 && magnitude == 0) {
      body.clear();
    } else if (body.size() < static_cast<std::size_t>(d.precision)) {
      body.insert(0, static_cast<std::size_t>(d.precision) - body.size(), L'0');
    }
  }
  std::wstring prefix;
  if (negative) {
    prefix = L"-";
  } else if (base == 10 && (conversion == U'd' || conversion == U'i')) {
    if (d.plus) {
      prefix = L"+";
    } else if (d.space) {
      prefix = L" ";
    }
  }
  // With '#', nonzero hex gains "0x" or "0X", and octal gains a leading 0 unless it already starts
  // with one.
  if (d.alt && magnitude != 0) {
    if (base == 16) {
      prefix = conversion == U'X' ? L"0X" : L"0x";
    } else if (base == 8 && (body.empty() || body[0] != L'0')) {
      body.insert(0, 1, L'0');
    }
  }
  // Zero fill is allowed only when no precision was given.
  Pad(&body, d, prefix, d.precision < 0);
  return body;
}

std::wstring FormatIntegerArg(const FormatArg& arg, char32_t conversion, const Directive& d) {
  const bool asSigned = conversion == U'd' || conversion == U'i';
  // Example: -1 held in 4 bytes under %x is masked to 0xFFFFFFFF and prints "ffffffff".
  if (arg.kind() == FormatArg::Kind::kSigned) {
    const std::int64_t v = arg.signedValue();
    if (asSigned) {
      // The magnitude comes from unsigned negation, so INT64_MIN gives 0x8000000000000000 without
      // signed overflow.
      const std::uint64_t magnitude =
          v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
      return FormatInteger(v < 0, magnitude, conversion, d);
    }
    // Unsigned views of a negative value use the argument's own width.
    return FormatInteger(false, static_cast<std::uint64_t>(v) & WidthMask(arg.bytes()), conversion,
                         d);
  }
  // Unsigned, bool, char and pointer kinds print their stored value as unsigned, even under %d.
  return FormatInteger(false, arg.unsignedValue(), conversion, d);
}

std::wstring FormatPointer(std::uint64_t address, const Directive& d) {
  std::wstring body = Digits(address, 16, false);
  // Hex digits are always lowercase, and no zero fill is applied because zeroAllowed stays false.
  Pad(&body, d, L"0x");
  return body;
}

std::wstring FormatDouble(double value, char32_t conversion, const Directive& d) {
  // The argument's type is known to be double here, so the C formatter is
  // safe; width and precision are bounded by the parser.
  char spec[32];
  // The spec holds at most '%', five flags, four width digits (the parser caps width at 4096),
  // ".64" and the conversion, so 32 bytes are enough.
  int n = 0;
  spec[n++] = '%';
  if (d.left) spec[n++] = '-';
  if (d.zero) spec[n++] = '0';
  if (d.plus) spec[n++] = '+';
  if (d.space) spec[n++] = ' ';
  if (d.alt) spec[n++] = '#';
  n += std::snprintf(spec + n, sizeof spec - static_cast<std::size_t>(n), "%d", d.width);
  if (d.precision >= 0) {
    n += std::snprintf(spec + n, sizeof spec - static_cast<std::size_t>(n), ".%d",
                       std::min(d.precision, 64));
  }
  spec[n++] = static_cast<char>(conversion);
  spec[n] = '\0';
  // The first call measures the text, the second writes it into a buffer one byte larger for the
  // terminator. A negative size gives the empty text.
  const int size = std::snprintf(nullptr, 0, spec, value);
  if (size < 0) {
    return {};
  }
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  std::snprintf(text.data(), text.size(), spec, value);
  text.resize(static_cast<std::size_t>(size));
  return std::wstring(text.begin(), text.end());
}

// An argument printed by its own kind, whatever the directive asked for.
std::wstring FormatNatural(const FormatArg& arg, const Directive& d) {
  // Precision is dropped so that only flags and width carry over. Example: %5d of "ab" gives "
  // ab".
  Directive plain = d;
  plain.precision = -1;
  switch (arg.kind()) {
    case FormatArg::Kind::kWideText:
    case FormatArg::Kind::kNarrowText: {
      std::wstring body = ArgText(arg, kNoLimit);
      Pad(&body, plain);
      return body;
    }
    case FormatArg::Kind::kSigned:
      return FormatIntegerArg(arg, U'd', plain);
    case FormatArg::Kind::kUnsigned:
      return FormatIntegerArg(arg, U'u', plain);
    case FormatArg::Kind::kBool: {
      std::wstring body = arg.unsignedValue() != 0 ? L"true" : L"false";
      Pad(&body, plain);
      return body;
    }
    case FormatArg::Kind::kChar: {
      const auto c = static_cast<char32_t>(arg.unsignedValue());
      // A code that is not a valid scalar value prints as the replacement character.
      std::wstring body(1, static_cast<wchar_t>(IsScalarValue(c) ? c : kReplacement));
      Pad(&body, plain);
      return body;
    }
    case FormatArg::Kind::kPointer:
      return FormatPointer(arg.unsignedValue(), plain);
    case FormatArg::Kind::kDouble:
      // A double printed by its own kind uses %g.
      return FormatDouble(arg.doubleValue(), U'g', plain);
  }
  return {};
}

std::wstring FormatOne(const FormatArg& arg, const Directive& d) {
  using Kind = FormatArg::Kind;
  // Each conversion group formats its matching kinds directly and sends every other kind to
  // FormatNatural.
  const Kind k = arg.kind();
  const bool text = k == Kind::kWideText || k == Kind::kNarrowText;
  const bool integral =
      k == Kind::kSigned || k == Kind::kUnsigned || k == Kind::kBool || k == Kind::kChar;
  switch (d.conversion) {
    case U's':
    case U'S':
      if (text) {
        std::wstring body =
            ArgText(arg, d.precision >= 0 ? static_cast<std::size_t>(d.precision) : kNoLimit);
        Pad(&body, d);
        return body;
      }
      return FormatNatural(arg, d);
    case U'd':
    case U'i':
    case U'u':
    case U'x':
    case U'X':
    case U'o':
      // A pointer argument is accepted by the integer conversions and prints as its unsigned
      // address.
      if (integral || k == Kind::kPointer) {
        return FormatIntegerArg(arg, d.conversion, d);
      }
      return FormatNatural(arg, d);
    case U'c':
    case U'C':
      if (integral) {
        Directive plain = d;
        plain.precision = -1;
        // A negative signed code turns into a huge unsigned value and, like any code above
        // 0x10FFFF, prints as the replacement character.
        const std::uint64_t code = k == Kind::kSigned
                                       ? static_cast<std::uint64_t>(arg.signedValue())
                                       : arg.unsignedValue();
        return FormatNatural(
            FormatArg::Char(code <= 0x10FFFF ? static_cast<char32_t>(code) : kReplacement, 4),
            plain);
      }
      return FormatNatural(arg, d);
    case U'p':
      // %p of text prints the text's address, not its contents.
      if (text) {
        const auto address = k == Kind::kWideText ? reinterpret_cast<std::uintptr_t>(arg.wide())
                                                  : reinterpret_cast<std::uintptr_t>(arg.narrow());
        return FormatPointer(address, d);
      }
      if (integral || k == Kind::kPointer) {
        return FormatPointer(k == Kind::kSigned ? static_cast<std::uint64_t>(arg.signedValue())
                                                : arg.unsignedValue(),
                             d);
      }
      return FormatNatural(arg, d);
    // Only f F e E g G a A reach this branch, because Format calls FormatOne only with letters
    // IsConversion accepts.
    default:  // floating point
      if (k == Kind::kDouble) {
        return FormatDouble(arg.doubleValue(), d.conversion, d);
      }
      if (k == Kind::kSigned) {
        return FormatDouble(static_cast<double>(arg.signedValue()), d.conversion, d);
      }
      if (k == Kind::kUnsigned || k == Kind::kBool) {
        return FormatDouble(static_cast<double>(arg.unsignedValue()), d.conversion, d);
      }
      return FormatNatural(arg, d);
  }
}

void AppendPiece(std::wstring* out, std::wstring_view piece) { out->append(piece); }
// Encodes each wchar_t as its own code point.
void AppendPiece(std::string* out, std::wstring_view piece) {
  for (wchar_t c : piece) {
    AppendUtf8(out, static_cast<char32_t>(c));
  }
}

// The value is capped at kMaxFieldWidth after every digit, so it never overflows: "99999" gives
// 4096.
int ParseNumber(const auto* format, std::size_t* j) {
  int value = 0;
  while (format[*j] >= '0' && format[*j] <= '9') {
    value = std::min(value * 10 + static_cast<int>(format[*j] - '0'), kMaxFieldWidth);
    ++*j;
  }
  return value;
}

template <class CharT>
std::basic_string<CharT> Format(const CharT* format, std::span<const FormatArg> args) {
  std::basic_string<CharT> out;
  if (format == nullptr) {
    return out;
  }
  std::size_t next = 0;
  std::size_t i = 0;
  while (format[i] != 0) {
    if (format[i] != '%') {
      out.push_back(format[i++]);
      continue;
    }
    std::size_t j = i + 1;
    // "%%" emits one percent sign and takes no argument.
    if (format[j] == '%') {
      out.push_back('%');
      i = j + 1;
      continue;
    }
    Directive d;
    // Flags may come in any order and may repeat.
    for (;; ++j) {
      const CharT f = format[j];
      if (f == '-') {
        d.left = true;
      } else if (f == '0') {
        d.zero = true;
      } else if (f == '+') {
        d.plus = true;
      } else if (f == ' ') {
        d.space = true;
      } else if (f == '#') {
        d.alt = true;
      } else {
        break;
      }
    }
    d.width = ParseNumber(format, &j);
    if (format[j] == '.') {
      ++j;
      d.precision = ParseNumber(format, &j);
    }
    // Length modifiers: the types are known, so they only need skipping.
    if (format[j] == 'h' || format[j] == 'l') {
      // "hh" and "ll" skip two characters; "h" and "l" skip one.
      j += format[j + 1] == format[j] ? 2 : 1;
    } else if (format[j] == 'z' || format[j] == 'j' || format[j] == 't' || format[j] == 'L') {
      ++j;
    } else if (format[j] == 'I' && ((format[j + 1] == '6' && format[j + 2] == '4') ||
                                    (format[j + 1] == '3' && format[j + 2] == '2'))) {
      j += 3;
    }
    const auto conversion = static_cast<char32_t>(format[j]);
    if (conversion == 0 || !IsConversion(conversion) || next >= args.size()) {
      // Malformed, incomplete or without an argument: the directive as written.
      const std::size_t end = (conversion != 0 && IsConversion(conversion)) ? j + 1 : j;
      out.append(format + i, format + end);
      i = end;
      continue;
    }
    d.conversion = conversion;
    // `next` counts the arguments used; any extra arguments are never read.
    AppendPiece(&out, FormatOne(args[next++], d));
    i = j + 1;
  }
  return out;
}

}  // namespace

std::wstring FormatWide(const wchar_t* format, std::span<const FormatArg> args) {
  return Format(format, args);
}

std::string FormatNarrow(const char* format, std::span<const FormatArg> args) {
  return Format(format, args);
}

std::wstring DecodeUtf8(const char* text, std::size_t length) {
  // Decodes without a character limit.
  return DecodeUtf8Limited(text, length, kNoLimit);
}

std::string EncodeUtf8(std::wstring_view text) {
  std::string out;
  // The input size is only a first guess; non-ASCII characters need more bytes.
  out.reserve(text.size());
  AppendPiece(&out, text);
  return out;
}

}  // namespace logging
