/*
 * Decides whether a wide string can be a task's name and returns the first reason it cannot. The
 * checks run in order: empty, only white space, too many wchar_t units, then each character in
 * turn. A character fails as a double quote, a line feed or anything outside the XML character
 * set.
 */
#include "hostsharedsource/HssVA/task_name_check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

// Characters of an XML document (XML 1.0, production Char): the container
// holds the name as an attribute.
bool IsXmlChar(std::uint32_t code) {
  return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
         (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

}  // namespace

bool IsNameWhiteSpace(wchar_t c) {
  const auto code = static_cast<std::uint32_t>(c);
  return (code >= 0x9 && code <= 0xD) || code == 0x20 || code == 0x85 || code == 0xA0 ||
         code == 0x1680 || (code >= 0x2000 && code <= 0x200B) || code == 0x2028 || code == 0x2029 ||
         code == 0x202F || code == 0x205F || code == 0x3000 || code == 0xFEFF;
}

std::optional<std::string> TaskNameProblem(std::wstring_view name) {
  if (name.empty()) return "is empty";
  // Emptiness was caught above, so all_of here means one or more characters, every one white
  // space.
  if (std::all_of(name.begin(), name.end(), IsNameWhiteSpace)) return "is only white space";
  if (name.size() > kMaxTaskNameLength) {
    return "has " + std::to_string(name.size()) + " characters (refused: at most " +
           std::to_string(kMaxTaskNameLength) + " characters)";
  }
  for (const wchar_t c : name) {
    // Double quote and line feed are valid XML characters, so they need their own checks before
    // IsXmlChar.
    if (c == L'"') return "holds a double quote, which a property path cannot address";
    if (c == L'\n') return "holds a line feed, which the registry form cannot keep";
    const auto code = static_cast<std::uint32_t>(c);
    if (!IsXmlChar(code)) {
      char text[16];
      // At least four hex digits: 0x7 prints as "U+0007".
      std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code));
      return std::string("holds ") + text + ", which the task container cannot carry";
    }
  }
  return std::nullopt;
}
