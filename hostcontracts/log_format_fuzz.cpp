// Formats arbitrary format texts against a fixed set of arguments of every
// kind, wide and narrow, and the arbitrary bytes themselves as UTF-8 text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "hostcontracts/log_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::wstring wide = logging::DecodeUtf8(bytes.c_str(), bytes.size());
  const wchar_t* nullWide = nullptr;
  const char* nullNarrow = nullptr;
  const std::wstring text = L"wide";
  int value = -42;
  (void)logging::FormatW(wide.c_str(), text, bytes, nullWide, nullNarrow, value, 7u, true, 'c',
                         L'w', &value, 2.5, static_cast<std::int64_t>(INT64_MIN));
  (void)logging::FormatA(bytes.c_str(), bytes, wide, nullWide, value, 3.0, &value);
  (void)logging::EncodeUtf8(wide);
  return 0;
}
