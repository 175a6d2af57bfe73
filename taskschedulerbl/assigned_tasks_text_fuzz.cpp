// Fuzzes the "AssignedTasks" text read from the registry: never crashes,
// keeps no entry with a separator inside a piece, and what it writes reads
// back to the same text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "taskschedulerbl/agttaskschedulebl.h"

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

bool HasSeparator(const std::wstring& text) { return text.find_first_of(L":;") != text.npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AgtTaskScheduleClass task;
  task.AssignmentsFromText(WideFromBytes(data, size));
  for (const auto& [key, assignment] : task.assignments) {
    if (HasSeparator(key) || HasSeparator(assignment.softwareId) ||
        HasSeparator(assignment.callerId)) {
      std::abort();
    }
  }
  const std::wstring written = task.AssignmentsToText();
  AgtTaskScheduleClass again;
  again.AssignmentsFromText(written);
  if (again.AssignmentsToText() != written) {
    std::abort();
  }
  return 0;
}
