// Name comparison and the listing filters of the agent scheduler.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace agent {

// The form under which task names are compared and kept unique: the name
// case-folded (platform::registry::FoldName). nullopt for a name that holds
// no valid text (a lone surrogate, a value past U+10FFFF).
std::optional<std::string> FoldTaskName(std::wstring_view name);

// True when `value` begins with `filter`, compared without regard to letter
// case over the filter's length: a longer value that begins with the filter
// matches, a shorter one does not, and an empty filter matches only an
// empty value.
bool AgtFilterMatches(std::wstring_view filter, std::wstring_view value);

// The rule of IAgtScheduler::EnumTasks: (creator filter empty, or it matches
// the creator) and (software filter begins with "*", or it matches the
// owning software).
bool AgtTaskPassesFilters(std::wstring_view creatorFilter, std::wstring_view softwareFilter,
                          std::wstring_view creator, std::wstring_view owningSoftware);

}  // namespace agent
