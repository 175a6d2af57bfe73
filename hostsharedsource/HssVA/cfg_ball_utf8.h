// UTF-8 to and from the ball's wide text, one wchar_t per code point.
#pragma once

#include <cstddef>
#include <string_view>

namespace cfgball {

// Encodes text into out (size bytes; out may be null when size is 0),
// writing only whole characters that fit, and returns the bytes of the whole
// text. A high surrogate followed by a low one is combined into one
// character; lone surrogates and values past U+10FFFF become U+FFFD.
std::size_t EncodeUtf8(std::wstring_view text, char* out, std::size_t size);

// Decodes well-formed sequences of bytes into out (null: only count) and
// returns the characters decoded. Bytes that do not belong to a well-formed
// sequence (stray continuation bytes, overlong forms, surrogates, values past
// U+10FFFF, truncated sequences) are dropped; decoding resumes at the first
// byte that broke a sequence.
std::size_t DecodeUtf8(const unsigned char* bytes, std::size_t size, wchar_t* out);

}  // namespace cfgball
