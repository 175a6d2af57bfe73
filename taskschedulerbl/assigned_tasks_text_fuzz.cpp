// Fuzzes the "AssignedTasks" text both ways:
//   - text -> records -> text: reading any text never crashes, keeps no
//     entry with a separator inside a piece, and what it writes reads back
//     to the same text;
//   - records -> text -> records: records whose ids hold no separator (the
//     only ones an assignment may make, RecordSeparatorIn) come back from
//     their text as they were, but for those without a software id, which
//     the text leaves out. The records are the same input read as lines,
//     three fields to a record, with the separators taken out.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fuzz_support.h"
#include "taskschedulerbl/agttaskschedulebl.h"

namespace {

bool HasSeparator(const std::wstring& text) { return RecordSeparatorIn(text) != L'\0'; }

void TextToRecordsToText(const std::wstring& input) {
  AgtTaskScheduleClass task;
  task.AssignmentsFromText(input);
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
}

void RecordsToTextToRecords(const std::wstring& input) {
  std::vector<std::wstring> fields(1);
  for (const wchar_t c : input) {
    if (c == L'\n') {
      fields.emplace_back();
    } else if (RecordSeparatorIn(std::wstring_view(&c, 1)) == L'\0') {
      fields.back() += c;
    }
  }
  AgtTaskScheduleClass task;
  for (std::size_t i = 0; i + 2 < fields.size(); i += 3) {
    task.SetAssignment(fields[i], fields[i + 1], fields[i + 2]);
  }
  TaskAssignmentMap expected;
  for (const auto& [key, assignment] : task.assignments) {
    if (!assignment.softwareId.empty()) expected.emplace(key, assignment);
  }
  AgtTaskScheduleClass back;
  back.AssignmentsFromText(task.AssignmentsToText());
  if (back.assignments != expected) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring input = platform::WideFromFuzzBytes(data, size);
  TextToRecordsToText(input);
  RecordsToTextToRecords(input);
  return 0;
}
