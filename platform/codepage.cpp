/*
 * Implements the platform's multibyte/wide conversion calls for UTF-8 only, treating the ANSI,
 * thread and OEM code pages as UTF-8. Both public calls check their arguments, pick the
 * substitute-or-fail mode from the flag, and run one converter that counts when given no output.
 * The converters report failure as -1, since 0 is a valid count, and the public calls map that to
 * 0 with the last error already set. The platform:: helpers reuse the same single-code-point
 * decoders and encoder.
 */
#include "platform/codepage.h"

#include "platform/utf8.h"

#include <climits>
#include <optional>

namespace {

constexpr char32_t kReplacement = platform::utf8::kReplacement;

bool IsUtf8CodePage(UINT codePage) {
  // Every accepted code page is decoded the same way; any other value, such as 1252, is rejected
  // by the callers.
  return codePage == CP_UTF8 || codePage == CP_ACP || codePage == CP_THREAD_ACP ||
         codePage == CP_OEMCP;
}

using platform::utf8::DecodeOne;
using platform::utf8::EncodeOne;

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Reads one code point from wide text, combining a surrogate pair; nullopt
// for a lone surrogate or a value that is no code point.
std::optional<char32_t> DecodeWide(std::wstring_view text, size_t* pos) {
  const auto unit = static_cast<char32_t>(text[*pos]);
  ++*pos;
  if (IsHighSurrogate(unit)) {
    if (*pos < text.size() && IsLowSurrogate(static_cast<char32_t>(text[*pos]))) {
      const auto low = static_cast<char32_t>(text[*pos]);
      ++*pos;
      // Example: 0xD83D, 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    // Only the high unit was consumed, so a following non-surrogate unit is still decoded on its
    // own.
    return std::nullopt;
  }
  // Converting a negative wchar_t to char32_t yields a value above 0x10FFFF, so it is rejected
  // here as well.
  if (IsLowSurrogate(unit) || unit > 0x10FFFF) return std::nullopt;
  return unit;
}

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// The converters below answer -1 for a failure, since 0 is a valid count.
int FailCounting(DWORD error) {
  SetLastError(error);
  return -1;
}

// Decodes all of text; `out` null only counts. Returns the count, or -1
// with the last error set.
int Utf8ToWideInto(std::string_view text, bool strict, wchar_t* out, size_t capacity) {
  size_t written = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    std::optional<char32_t> cp = DecodeOne(text, &pos);
    if (!cp) {
      if (strict) return FailCounting(ERROR_NO_UNICODE_TRANSLATION);
      cp = kReplacement;
    }
    if (out != nullptr) {
      // Capacity is checked before each write, so a short buffer fails without writing past its
      // end.
      if (written >= capacity) return FailCounting(ERROR_INSUFFICIENT_BUFFER);
      // wchar_t is 32-bit here, so each code point is one unit and no surrogate pairs are
      // produced.
      out[written] = static_cast<wchar_t>(*cp);
    }
    // The count must fit the int return, counting pass included.
    if (++written > static_cast<size_t>(INT_MAX)) return FailCounting(ERROR_INVALID_PARAMETER);
  }
  return static_cast<int>(written);
}

int WideToUtf8Into(std::wstring_view text, bool strict, char* out, size_t capacity) {
  size_t written = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    std::optional<char32_t> cp = DecodeWide(text, &pos);
    if (!cp) {
      if (strict) return FailCounting(ERROR_NO_UNICODE_TRANSLATION);
      cp = kReplacement;
    }
    char bytes[4];
    const int length = EncodeOne(*cp, bytes);
    if (out != nullptr) {
      // A character is written whole or not at all.
      if (capacity - written < static_cast<size_t>(length)) {
        return FailCounting(ERROR_INSUFFICIENT_BUFFER);
      }
      for (int i = 0; i < length; ++i) out[written + i] = bytes[i];
    }
    written += static_cast<size_t>(length);
    if (written > static_cast<size_t>(INT_MAX)) return FailCounting(ERROR_INVALID_PARAMETER);
  }
  return static_cast<int>(written);
}

}  // namespace

UINT GetACP() { return CP_UTF8; }

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int cbMultiByte, LPWSTR wide,
                        int cchWideChar) {
  // Argument errors are checked before flags, so a bad code page with bad flags reports
  // ERROR_INVALID_PARAMETER.
  if (multiByte == nullptr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && wide == nullptr) || !IsUtf8CodePage(codePage)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if ((flags & ~MB_ERR_INVALID_CHARS) != 0) return Fail(ERROR_INVALID_FLAGS);
  const std::string_view source =
      cbMultiByte == -1 ? std::string_view(multiByte, std::char_traits<char>::length(multiByte) + 1)
                        : std::string_view(multiByte, static_cast<size_t>(cbMultiByte));
  const int result =
      Utf8ToWideInto(source, (flags & MB_ERR_INVALID_CHARS) != 0, cchWideChar == 0 ? nullptr : wide,
                     static_cast<size_t>(cchWideChar));
  return result < 0 ? 0 : result;
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int cchWideChar, LPSTR multiByte,
                        int cbMultiByte, LPCSTR defaultChar, BOOL* usedDefaultChar) {
  // A non-null defaultChar or usedDefaultChar is rejected outright.
  if (wide == nullptr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && multiByte == nullptr) || !IsUtf8CodePage(codePage) ||
      defaultChar != nullptr || usedDefaultChar != nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if ((flags & ~WC_ERR_INVALID_CHARS) != 0) return Fail(ERROR_INVALID_FLAGS);
  const std::wstring_view source =
      cchWideChar == -1 ? std::wstring_view(wide, std::char_traits<wchar_t>::length(wide) + 1)
                        : std::wstring_view(wide, static_cast<size_t>(cchWideChar));
  const int result =
      WideToUtf8Into(source, (flags & WC_ERR_INVALID_CHARS) != 0,
                     cbMultiByte == 0 ? nullptr : multiByte, static_cast<size_t>(cbMultiByte));
  return result < 0 ? 0 : result;
}

namespace platform {

bool DecodeUtf8Strict(std::string_view bytes, std::wstring* out) {
  out->clear();
  // The counting pass fails early on ill-formed input, so nothing is allocated for it, and an
  // empty input yields count 0 and true.
  const int count = Utf8ToWideInto(bytes, /*strict=*/true, nullptr, 0);
  if (count < 0) return false;
  out->resize(static_cast<size_t>(count));
  // The second pass fills the buffer that was sized once; *out was cleared at the start, so a
  // false result leaves it empty.
  return Utf8ToWideInto(bytes, /*strict=*/true, out->data(), out->size()) == count;
}

std::wstring Utf8ToWide(std::string_view text) {
  std::wstring result;
  result.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    // Each ill-formed subpart becomes U+FFFD, so the loop always advances and never fails.
    result.push_back(static_cast<wchar_t>(DecodeOne(text, &pos).value_or(kReplacement)));
  }
  return result;
}

std::string WideToUtf8(std::wstring_view text) {
  std::string result;
  result.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    char bytes[4];
    const int length = EncodeOne(DecodeWide(text, &pos).value_or(kReplacement), bytes);
    result.append(bytes, static_cast<size_t>(length));
  }
  return result;
}

}  // namespace platform
