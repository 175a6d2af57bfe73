// Helpers for the fuzz targets of every layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace platform {

// Wide text from fuzzer bytes: a byte below 0x80 is a character of its own,
// so digits, separators and the base64 alphabet are easy to reach; a byte
// from 0x80 up takes the next three bytes with it as one arbitrary 32-bit
// character (surrogates, values past U+10FFFF and negative ones included).
inline std::wstring WideFromFuzzBytes(const std::uint8_t* data, std::size_t size) {
  std::wstring text;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] < 0x80 || i + 3 >= size) {
      text += static_cast<wchar_t>(data[i]);
    } else {
      std::uint32_t value = 0;
      std::memcpy(&value, data + i, 4);
      text += static_cast<wchar_t>(value);
      i += 3;
    }
  }
  return text;
}

}  // namespace platform
