// Fuzzes ParseDateText: never crashes, fails with a zero record, and what it
// accepts formats and parses back to the same record.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "taskschedulerbl/schedule_date_time.h"

namespace {

// Bytes below 0x80 are characters of their own; a byte from 0x80 up takes
// the next three bytes with it as one arbitrary 32-bit character.
std::wstring WideFromBytes(const uint8_t* data, size_t size) {
  std::wstring text;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] < 0x80 || i + 3 >= size) {
      text += static_cast<wchar_t>(data[i]);
    } else {
      uint32_t value = 0;
      std::memcpy(&value, data + i, 4);
      text += static_cast<wchar_t>(value);
      i += 3;
    }
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring text = WideFromBytes(data, size);
  ScheduleDateTime value;
  const ScheduleDateTime zero{};
  if (!ParseDateText(text.c_str(), &value)) {
    if (value != zero) std::abort();
    return 0;
  }
  if (text.c_str()[0] == 0) {
    if (value != zero) std::abort();
    return 0;
  }
  if (value.month < 1 || value.month > 12 || value.day < 1 || value.day > 31 || value.year < 15 ||
      value.year > 4000 || value.hour != 0 || value.minute != 0 || !value.hasDate ||
      value.hasTime) {
    std::abort();
  }
  wchar_t buffer[kScheduleDateTextCapacity];
  ScheduleDateTime again;
  if (!FormatDateText(value, buffer) || !ParseDateText(buffer, &again) || value != again) {
    std::abort();
  }
  return 0;
}
