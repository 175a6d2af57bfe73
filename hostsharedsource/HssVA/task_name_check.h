// What a task's name must be, checked in one place: the business object
// refuses a name it could not keep, and tsched refuses the same name before
// it calls, in the same words.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The longest name the registry form keeps whole (a key name's limit).
inline constexpr std::size_t kMaxTaskNameLength = 255;

// Nullopt when `name` can be a task's name; else why not, as words that
// follow "the name is refused because it ": "is empty", "is only white
// space", "holds a double quote, ...", "has 300 characters (refused: at
// most 255 characters)". A name is kept as given: white space around it is
// not trimmed, but a name of nothing else is refused.
std::optional<std::string> TaskNameProblem(std::wstring_view name);

// Whether `c` is white space (Unicode's White_Space, and the invisible
// zero-width space and byte order mark), which alone cannot make a name.
bool IsNameWhiteSpace(wchar_t c);
