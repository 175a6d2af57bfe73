// UTF-8, one code point at a time: the codec under every conversion between
// wide text and bytes in the system.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// A Unicode scalar value: a code point that is not a surrogate.
constexpr bool IsScalarValue(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Reads one code point of `text` at *pos and advances past it. An ill-formed
// sequence (overlong, surrogate, past U+10FFFF, truncated) gives nullopt
// after skipping its maximal subpart, as the Unicode standard recommends.
// REQUIRES: *pos < text.size().
std::optional<char32_t> DecodeOne(std::string_view text, std::size_t* pos);

// Writes the UTF-8 form of `c` to out (room for 4 bytes) and returns its
// length; a value that is no scalar value is written as U+FFFD.
int EncodeOne(char32_t c, char* out);

// Appends the UTF-8 form of `c` (U+FFFD for a value that is no scalar value).
void Append(char32_t c, std::string* out);

}  // namespace platform::utf8
