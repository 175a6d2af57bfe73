// Letter case of wide text, for names that compare without regard to case
// (registry keys and values, task names, software ids).
//
// Letters fold by the C.UTF-8 locale's rules whatever locale the process has
// selected, so every process sharing a hive or a task file compares alike
// (ASCII only when that locale is missing). Pure functions; any thread.
#pragma once

#include <string_view>

namespace platform {

// The upper-case form of one character.
wchar_t FoldCase(wchar_t c);

// a and b have the same length and equal characters ignoring case.
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);

// The first prefix.size() characters of text equal prefix ignoring case. An
// empty prefix is a prefix of every text.
bool HasPrefixNoCase(std::wstring_view text, std::wstring_view prefix);

}  // namespace platform
