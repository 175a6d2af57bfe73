/*
 * Builds a task's log file name from two parts. The owner's name stays readable: each unfit
 * character becomes '_' and the part is cut on a character boundary. The agent task's name is
 * reduced to ASCII letters, digits, '-' and '_'. A hash of the whole agent task name, case-folded,
 * follows as eight hex digits, so two names that reduce to the same text still get different logs.
 */
#include "agent/agt_task_log_name.h"

#include <cstdint>
#include <cstdio>

#include "platform/codepage.h"
#include "platform/text_case.h"

namespace agent {
namespace {

// Characters that would hide or reorder what a listing shows: controls,
// and the invisible formatting marks (zero-width, direction overrides,
// the byte order mark).
bool Unfit(wchar_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == L'/' || c == L'\\' ||
         (c >= 0x200B && c <= 0x200F) || c == 0x2028 || c == 0x2029 || c == 0x061C ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
         c == 0xFFF9 || c == 0xFFFA || c == 0xFFFB || (c >= 0xD800 && c <= 0xDFFF) ||
         static_cast<std::uint32_t>(c) > 0x10FFFF;
}

std::string OwnerPart(std::wstring_view owner) {
  std::string part;
  for (std::size_t i = 0; i < owner.size(); ++i) {
    const wchar_t c = owner[i];
    const bool replaced = Unfit(c) || (i == 0 && c == L'.');
    const std::string bytes = replaced ? "_" : platform::WideToUtf8(std::wstring(1, c));
    // Stops at the first character that would take the part past 64 bytes, so no character is
    // split. For example, 21 three-byte characters make 63 bytes; a four-byte character after them
    // would make 67, so the part ends at 63.
    if (part.size() + bytes.size() > kLogNamePartBytes) break;
    part += bytes;
  }
  return part;
}

}  // namespace

std::string TaskLogFileName(std::wstring_view agentTask, std::wstring_view owner) {
  std::string safe;
  std::uint32_t hash = 2166136261u;
  for (wchar_t c : agentTask) {
    const auto folded = static_cast<std::uint32_t>(platform::FoldCase(c));
    // Each folded code goes into the hash as four bytes, low byte first, so names that differ only
    // in letter case get the same hash.
    for (int shift = 0; shift < 32; shift += 8) {
      hash = (hash ^ ((folded >> shift) & 0xFF)) * 16777619u;
    }
    const bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                       (c >= L'0' && c <= L'9') || c == L'-' || c == L'_';
    // Only the first 64 characters are kept here, but the hash above runs over every character.
    // Long names that share those 64 characters still end in different names.
    if (safe.size() < kLogNamePartBytes) safe += plain ? static_cast<char>(c) : '_';
  }
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "-%08x.log", hash);
  const std::string ownerPart = OwnerPart(owner);
  return (ownerPart.empty() ? "" : ownerPart + "+") + safe + suffix;
}

}  // namespace agent
