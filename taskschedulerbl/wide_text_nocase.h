// Comparison of wide texts without regard to letter case, as task names,
// software ids and alias texts are compared.
//
// Letters fold by the C.UTF-8 locale's rules whatever locale the process has
// selected, so every process compares alike (ASCII only when that locale is
// missing). Pure functions; any thread may call them.
#pragma once

#include <string_view>

// a and b have the same length and equal characters ignoring case.
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);

// The first prefix.size() characters of text equal prefix ignoring case. An
// empty prefix is a prefix of every text.
bool HasPrefixNoCase(std::wstring_view text, std::wstring_view prefix);
