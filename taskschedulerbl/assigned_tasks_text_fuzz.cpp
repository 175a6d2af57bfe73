// Fuzzes the "AssignedTasks" text read from the registry: never crashes,
// keeps no entry with a separator inside a piece, and what it writes reads
// back to the same text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/fuzz_support.h"
#include "taskschedulerbl/agttaskschedulebl.h"

namespace {

bool HasSeparator(const std::wstring& text) { return text.find_first_of(L":;") != text.npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AgtTaskScheduleClass task;
  task.AssignmentsFromText(platform::WideFromFuzzBytes(data, size));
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
