// Conversions between multibyte text and wide (wchar_t, 32-bit) text with
// the platform's signatures. Supported code pages: CP_UTF8, and the ANSI and
// OEM code pages (CP_ACP, CP_THREAD_ACP, CP_OEMCP), which are UTF-8 here.
//
// Both functions follow the platform: a source length of -1 means a
// terminated source whose terminator is converted and counted; an output
// size of 0 asks for the size needed and writes nothing; a too small output
// buffer gives 0 with ERROR_INSUFFICIENT_BUFFER (its contents are then
// unspecified). Other failures give 0 with ERROR_INVALID_PARAMETER (null
// source, zero or negative lengths other than -1, unknown code page),
// ERROR_INVALID_FLAGS or ERROR_NO_UNICODE_TRANSLATION. Any thread may call.
#pragma once

#include <string>
#include <string_view>

#include "platform/lasterror.h"
#include "platform/wintypes.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_UTF8 = 65001;

// Fail on invalid input instead of substituting U+FFFD.
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;

// The ANSI code page: CP_UTF8.
UINT GetACP();

// Decodes UTF-8. Invalid sequences (stray or missing continuation bytes,
// overlong forms, encoded surrogates, values past U+10FFFF) each become one
// U+FFFD per maximal invalid subpart, or fail with
// ERROR_NO_UNICODE_TRANSLATION under MB_ERR_INVALID_CHARS. Returns the wide
// characters written (or needed, when cchWideChar is 0).
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int cbMultiByte, LPWSTR wide,
                        int cchWideChar);

// Encodes to UTF-8. A UTF-16 surrogate pair in the wide text is combined
// into one code point; a lone surrogate or a value that is no code point
// becomes U+FFFD, or fails with ERROR_NO_UNICODE_TRANSLATION under
// WC_ERR_INVALID_CHARS. defaultChar and usedDefaultChar must be null, as for
// UTF-8 on the platform. Returns the bytes written (or needed).
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int cchWideChar, LPSTR multiByte,
                        int cbMultiByte, LPCSTR defaultChar, BOOL* usedDefaultChar);

namespace platform {

// Strict UTF-8 to wide text: false (and *out emptied) on ill-formed input
// (a stray or missing continuation byte, an overlong form, a surrogate, a
// value past U+10FFFF). *out is sized once, so no partial copy of the text
// is left behind in freed memory (the input may be a password).
bool DecodeUtf8Strict(std::string_view bytes, std::wstring* out);

// Whole-string conversions with U+FFFD substitution; never fail.
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

}  // namespace platform
