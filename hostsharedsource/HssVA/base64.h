// Base64 of the protected password text: RFC 4648 standard alphabet ("+",
// "/"), "=" padding, wide characters. The decoder is tolerant: characters
// outside the alphabet are skipped and "=" ends the current group of four.
//
// Stateless; any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>

// Encoded length of `size` bytes: 4 characters for every 3 bytes or part of 3.
constexpr size_t Base64EncodedLength(size_t size) { return (size + 2) / 3 * 4; }

// Encodes `size` bytes into `out`, writing at most `capacity` characters and
// no terminator. A final group of 1 or 2 bytes is written with its "="
// padding only when all four characters fit. Returns the number of
// characters written.
size_t Base64Encode(const uint8_t* data, size_t size, wchar_t* out, size_t capacity);

// Decodes the null-terminated `text`, writing at most `limit` bytes to `out`
// (which may be null when `limit` is 0). Returns the number of bytes the
// whole text decodes to, which exceeds `limit` when it did not all fit. A
// byte is complete, and counted, as soon as its eighth bit arrives.
size_t Base64Decode(const wchar_t* text, uint8_t* out, size_t limit);
