// Type-safe printf-style formatting for log messages.
//
// The formats are the classic printf texts ("Failed(%d) to set property '%s'",
// "Error code = 0x%x "), but the arguments travel with their types, so no
// directive can read an argument as something it is not:
//   - %s and %S print any text: const wchar_t*, wchar_t*, std::wstring,
//     const char*, std::string (and their views and arrays). Narrow text is
//     UTF-8; it is decoded in a wide format and wide text is encoded as UTF-8
//     in a narrow format. A null text prints as the empty text.
//   - %d %i %u %x %X %o take integers of any width and signedness; %x of a
//     negative value prints its two's complement in the argument's own width
//     (an HRESULT prints as 80004005). bool prints as 1 or 0.
//   - %c prints a character, %p a pointer ("0x" and hex digits), %f %e %g a
//     floating-point value, %% a percent sign.
//   - Flags (- 0 + space #), a width and a precision are honoured; length
//     modifiers (h hh l ll z j t L I32 I64) are accepted and ignored.
//   - A directive of the wrong kind for its argument prints the argument by
//     its own kind (text for %d of a string, digits for %s of a number), with
//     the directive's flags and width.
//   - A malformed or incomplete directive ("%q", "%l ", "%5%", a trailing
//     "%" or "%l") prints literally up to the character that broke it and
//     takes no argument; so do "*" widths. "%%" is the only percent sign. A
//     directive with no argument left prints literally; extra arguments are
//     ignored.
//   - Width and precision count characters (code points), never bytes, and
//     are capped at kMaxFieldWidth.
//
// Thread-safety: the functions are pure; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace logging {

inline constexpr int kMaxFieldWidth = 4096;

// One argument, seen through its kind. Text is borrowed: a FormatArg must not
// outlive the argument it was made from.
class FormatArg {
 public:
  enum class Kind { kWideText, kNarrowText, kSigned, kUnsigned, kBool, kChar, kPointer, kDouble };

  // Text. `length` is std::string_view::npos for a terminated (or null) text.
  static FormatArg Wide(const wchar_t* text, std::size_t length = std::wstring_view::npos) {
    FormatArg a(Kind::kWideText);
    a.wide_ = text;
    a.length_ = length;
    return a;
  }
  static FormatArg Narrow(const char* text, std::size_t length = std::string_view::npos) {
    FormatArg a(Kind::kNarrowText);
    a.narrow_ = text;
    a.length_ = length;
    return a;
  }
  static FormatArg Signed(std::int64_t value, int bytes) {
    FormatArg a(Kind::kSigned);
    a.signed_ = value;
    a.bytes_ = bytes;
    return a;
  }
  static FormatArg Unsigned(std::uint64_t value, int bytes) {
    FormatArg a(Kind::kUnsigned);
    a.unsigned_ = value;
    a.bytes_ = bytes;
    return a;
  }
  static FormatArg Bool(bool value) {
    FormatArg a(Kind::kBool);
    a.unsigned_ = value ? 1 : 0;
    a.bytes_ = 1;
    return a;
  }
  static FormatArg Char(char32_t value, int bytes) {
    FormatArg a(Kind::kChar);
    a.unsigned_ = value;
    a.bytes_ = bytes;
    return a;
  }
  static FormatArg Pointer(std::uintptr_t address) {
    FormatArg a(Kind::kPointer);
    a.unsigned_ = address;
    a.bytes_ = sizeof(void*);
    return a;
  }
  static FormatArg Double(double value) {
    FormatArg a(Kind::kDouble);
    a.double_ = value;
    return a;
  }

  Kind kind() const { return kind_; }
  const wchar_t* wide() const { return wide_; }
  const char* narrow() const { return narrow_; }
  std::size_t length() const { return length_; }
  std::int64_t signedValue() const { return signed_; }
  std::uint64_t unsignedValue() const { return unsigned_; }
  double doubleValue() const { return double_; }
  int bytes() const { return bytes_; }

 private:
  explicit FormatArg(Kind kind) : kind_(kind) {}

  Kind kind_;
  const wchar_t* wide_ = nullptr;
  const char* narrow_ = nullptr;
  std::size_t length_ = 0;
  std::int64_t signed_ = 0;
  std::uint64_t unsigned_ = 0;
  double double_ = 0;
  int bytes_ = 0;
};

template <class>
inline constexpr bool kUnsupportedLogArgument = false;

// The one place that maps an argument type to its kind. A type that is not
// handled here does not compile, which is the point.
template <class T>
FormatArg MakeFormatArg(const T& value) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_array_v<U>) {
    using E = std::remove_cv_t<std::remove_extent_t<U>>;
    constexpr std::size_t n = std::extent_v<U>;
    if constexpr (std::is_same_v<E, wchar_t>) {
      // Read up to the terminator, never past the array's end.
      return FormatArg::Wide(value,
                             std::wstring_view(value, n).find(L'\0') == std::wstring_view::npos
                                 ? n
                                 : std::wstring_view(value, n).find(L'\0'));
    } else if constexpr (std::is_same_v<E, char>) {
      return FormatArg::Narrow(value,
                               std::string_view(value, n).find('\0') == std::string_view::npos
                                   ? n
                                   : std::string_view(value, n).find('\0'));
    } else {
      return FormatArg::Pointer(reinterpret_cast<std::uintptr_t>(&value[0]));
    }
  } else if constexpr (std::is_same_v<U, const wchar_t*> || std::is_same_v<U, wchar_t*>) {
    return FormatArg::Wide(value);
  } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
    return FormatArg::Narrow(value);
  } else if constexpr (std::is_same_v<U, std::wstring> || std::is_same_v<U, std::wstring_view>) {
    return FormatArg::Wide(value.data() != nullptr ? value.data() : L"", value.size());
  } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
    return FormatArg::Narrow(value.data() != nullptr ? value.data() : "", value.size());
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    return FormatArg::Wide(nullptr);
  } else if constexpr (std::is_same_v<U, bool>) {
    return FormatArg::Bool(value);
  } else if constexpr (std::is_same_v<U, char>) {
    return FormatArg::Char(static_cast<unsigned char>(value), 1);
  } else if constexpr (std::is_same_v<U, wchar_t> || std::is_same_v<U, char16_t> ||
                       std::is_same_v<U, char32_t>) {
    return FormatArg::Char(static_cast<char32_t>(value), sizeof(U));
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    return FormatArg::Signed(static_cast<std::int64_t>(value), sizeof(U));
  } else if constexpr (std::is_integral_v<U>) {
    return FormatArg::Unsigned(static_cast<std::uint64_t>(value), sizeof(U));
  } else if constexpr (std::is_enum_v<U>) {
    return MakeFormatArg(static_cast<std::underlying_type_t<U>>(value));
  } else if constexpr (std::is_floating_point_v<U>) {
    return FormatArg::Double(static_cast<double>(value));
  } else if constexpr (std::is_pointer_v<U>) {
    return FormatArg::Pointer(reinterpret_cast<std::uintptr_t>(value));
  } else {
    static_assert(kUnsupportedLogArgument<U>, "this type cannot be a log argument");
  }
}

// Formats `format` with `args`. A null format gives the empty text.
std::wstring FormatWide(const wchar_t* format, std::span<const FormatArg> args);
std::string FormatNarrow(const char* format, std::span<const FormatArg> args);

template <class... Args>
std::wstring FormatW(const wchar_t* format, const Args&... args) {
  const FormatArg list[sizeof...(Args) + 1] = {MakeFormatArg(args)..., FormatArg::Wide(nullptr)};
  return FormatWide(format, std::span<const FormatArg>(list, sizeof...(Args)));
}

template <class... Args>
std::string FormatA(const char* format, const Args&... args) {
  const FormatArg list[sizeof...(Args) + 1] = {MakeFormatArg(args)..., FormatArg::Wide(nullptr)};
  return FormatNarrow(format, std::span<const FormatArg>(list, sizeof...(Args)));
}

// UTF-8 <-> wide text. Invalid input becomes U+FFFD; nothing is read past a
// terminator or past `length` (npos: up to the terminator).
std::wstring DecodeUtf8(const char* text, std::size_t length = std::string_view::npos);
std::string EncodeUtf8(std::wstring_view text);

}  // namespace logging
