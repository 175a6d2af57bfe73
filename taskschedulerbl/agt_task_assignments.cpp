// The assignment records of an agent task: which products assigned it under
// which keys, the aliases that tie a common-module key (a GUID) to the
// caller's own id, and the "AssignedTasks" text they are stored as.
#include <string>
#include <string_view>

#include "platform/text_case.h"
#include "taskschedulerbl/agttaskschedulebl.h"

namespace {

constexpr wchar_t kEntrySeparator = L';';
constexpr wchar_t kPieceSeparator = L':';

// An alias stands for an id only when its text (or name) is that whole id,
// ignoring case: as a prefix, "1" would stand for "12" and unassigning "12"
// would remove "1". An empty text stands for nothing.
bool SameId(std::wstring_view aliasPart, std::wstring_view id) {
  return !aliasPart.empty() && platform::EqualsNoCase(aliasPart, id);
}

// An alias with an empty name stands for no assignment.
bool Matches(const std::wstring& name, const std::wstring& text, std::wstring_view key) {
  return !name.empty() && SameId(text, key);
}

}  // namespace

bool IdLess::operator()(std::wstring_view a, std::wstring_view b) const {
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < common; ++i) {
    if (a[i] == b[i]) {
      continue;
    }
    const wchar_t x = platform::FoldCase(a[i]);
    const wchar_t y = platform::FoldCase(b[i]);
    if (x != y) {
      return x < y;
    }
  }
  return a.size() < b.size();
}

wchar_t RecordSeparatorIn(std::wstring_view id) {
  const size_t at = id.find_first_of(kAssignmentRecordSeparators);
  return at == std::wstring_view::npos ? L'\0' : id[at];
}

void AgtTaskScheduleClass::SetAssignment(std::wstring_view key, std::wstring_view softwareId,
                                         std::wstring_view callerId) {
  // Erased first, so that the key is spelt as given.
  if (auto it = assignments.find(key); it != assignments.end()) {
    assignments.erase(it);
  }
  assignments.emplace(std::wstring(key),
                      TaskAssignment{std::wstring(softwareId), std::wstring(callerId)});
}

bool AgtTaskScheduleClass::LookupSoftwareId(std::wstring_view key, std::wstring* softwareId) const {
  if (auto it = assignments.find(key); it != assignments.end()) {
    if (softwareId != nullptr) {
      *softwareId = it->second.softwareId;
    }
    return true;
  }
  const TaskAssignment* found = nullptr;
  for (const auto& [name, text] : assignmentAliases) {
    if (!Matches(name, text, key)) {
      continue;
    }
    if (auto it = assignments.find(name); it != assignments.end()) {
      found = &it->second;  // the last matching alias wins
    }
  }
  if (found == nullptr) {
    return false;
  }
  if (softwareId != nullptr) {
    *softwareId = found->softwareId;
  }
  return true;
}

bool AgtTaskScheduleClass::IsAssigned(std::wstring_view key) const {
  return LookupSoftwareId(key, nullptr);
}

bool AgtTaskScheduleClass::RemoveAssignment(std::wstring_view key) {
  if (auto it = assignments.find(key); it != assignments.end()) {
    assignments.erase(it);
    return true;
  }
  for (const auto& [name, text] : assignmentAliases) {
    if (Matches(name, text, key) && assignments.erase(name) != 0) {
      return true;
    }
  }
  return false;
}

bool AgtTaskScheduleClass::LookupAlias(std::wstring_view key, std::wstring* aliasText,
                                       std::wstring* softwareId, std::wstring* callerId) const {
  auto alias = assignmentAliases.find(key);
  if (alias == assignmentAliases.end()) {
    return false;
  }
  if (aliasText != nullptr) {
    *aliasText = alias->second;
  }
  if (auto it = assignments.find(key); it != assignments.end()) {
    if (softwareId != nullptr) {
      *softwareId = it->second.softwareId;
    }
    if (callerId != nullptr) {
      *callerId = it->second.callerId;
    }
  }
  return true;
}

void AgtTaskScheduleClass::SetAlias(std::wstring_view aliasName, std::wstring_view aliasText) {
  if (auto it = assignmentAliases.find(aliasName); it != assignmentAliases.end()) {
    assignmentAliases.erase(it);
  }
  assignmentAliases.emplace(std::wstring(aliasName), std::wstring(aliasText));
}

bool AgtTaskScheduleClass::AliasNameCoversKey(std::wstring_view key) const {
  for (const auto& entry : assignmentAliases) {
    if (SameId(entry.first, key)) {
      return true;
    }
  }
  return false;
}

bool AgtTaskScheduleClass::AliasNameForKey(std::wstring_view key, std::wstring* aliasName) const {
  for (const auto& [name, text] : assignmentAliases) {
    if (Matches(name, text, key)) {
      if (aliasName != nullptr) {
        *aliasName = name;
      }
      return true;
    }
  }
  return false;
}

bool AgtTaskScheduleClass::TakeAlias(std::wstring* key, std::wstring* aliasText) {
  if (key == nullptr) {
    return false;
  }
  auto it = key->empty() ? assignmentAliases.end() : assignmentAliases.find(*key);
  if (it == assignmentAliases.end()) {
    for (it = assignmentAliases.begin(); it != assignmentAliases.end(); ++it) {
      if (Matches(it->first, it->second, *key)) {
        break;
      }
    }
    if (it == assignmentAliases.end()) {
      return false;
    }
  }
  *key = it->first;  // the name as recorded
  if (aliasText != nullptr) {
    *aliasText = it->second;
  }
  assignmentAliases.erase(it);
  return true;
}

std::wstring AgtTaskScheduleClass::AssignmentsToText() const {
  std::wstring text;
  for (const auto& [key, assignment] : assignments) {
    if (assignment.softwareId.empty()) {
      continue;  // not a real assignment: dropped when written out
    }
    if (!text.empty()) {
      text += kEntrySeparator;
    }
    text += key;
    text += kPieceSeparator;
    text += assignment.softwareId;
    text += kPieceSeparator;
    text += assignment.callerId;
  }
  return text;
}

// Each entry ends at ";" or the end of the text; empty entries are skipped.
// Within an entry the first ":"-piece is the key; of the later pieces, empty
// ones are skipped, the first becomes the software id and each further one
// replaces the caller id, so "K:S:C1:C2" keeps C2. An entry without a
// software id ("K" or "K:") is still set, and dropped again when written out.
void AgtTaskScheduleClass::AssignmentsFromText(std::wstring_view text) {
  while (!text.empty()) {
    const size_t end = text.find(kEntrySeparator);
    std::wstring_view entry = text.substr(0, end);
    text = end == std::wstring_view::npos ? std::wstring_view{} : text.substr(end + 1);
    if (entry.empty()) {
      continue;
    }
    size_t colon = entry.find(kPieceSeparator);
    const std::wstring_view key = entry.substr(0, colon);
    std::wstring_view softwareId;
    std::wstring_view callerId;
    bool haveSoftwareId = false;
    while (colon != std::wstring_view::npos) {
      entry = entry.substr(colon + 1);
      colon = entry.find(kPieceSeparator);
      const std::wstring_view piece = entry.substr(0, colon);
      if (piece.empty()) {
        continue;
      }
      if (!haveSoftwareId) {
        softwareId = piece;
        haveSoftwareId = true;
      } else {
        callerId = piece;
      }
    }
    SetAssignment(key, softwareId, callerId);
  }
}
