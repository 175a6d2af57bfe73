// Helpers shared by the single-key and the list operations of
// agt_task_properties.h; not for other callers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace task_properties_internal {

inline constexpr const wchar_t* kLogTag = L"SCHEDULER";
// The status of a value of the wrong type (the code of "no current task").
inline constexpr int32_t kWrongType = 255;

// A null text reads as the empty text.
inline std::wstring_view TextOf(const wchar_t* text) { return text != nullptr ? text : L""; }

// An optionally signed decimal integer with optional blanks (space, tab)
// around it, within 32 bits; nullopt otherwise. Only ASCII digits count.
std::optional<int32_t> ParseDecimal(std::wstring_view text);

// Overwrites a text that may hold a password, then empties it.
void WipeText(std::wstring& text);

// Setting template `value` on a task whose template is `current` changes
// nothing: the same value, or a value that stands for the same template.
bool IsSameTemplate(int32_t value, int32_t current);

}  // namespace task_properties_internal
