// Fuzzes ParseDateTimeText: never crashes, fails with a zero record, and
// what it accepts formats and parses back to the same record.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/fuzz_support.h"
#include "taskschedulerbl/schedule_date_time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring text = platform::WideFromFuzzBytes(data, size);
  ScheduleDateTime value;
  if (!ParseDateTimeText(text.c_str(), &value)) {
    const ScheduleDateTime zero{};
    if (value != zero) std::abort();
    return 0;
  }
  if (value.hour < 0 || value.hour > 23 || value.minute < 0 || value.minute > 59 ||
      value.month < 1 || value.month > 12 || value.day < 1 || value.day > 31 || value.year < 15 ||
      value.year > 4000 || !value.hasDate || !value.hasTime) {
    std::abort();
  }
  wchar_t buffer[kScheduleDateTextCapacity];
  ScheduleDateTime again;
  if (!FormatDateTimeText(value, buffer) || !ParseDateTimeText(buffer, &again) || value != again) {
    std::abort();
  }
  return 0;
}
