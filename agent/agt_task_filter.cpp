/*
 * Folds task names through the registry's name folding and decides which tasks a listing shows.
 * Each filter matches a leading run of the value, compared without regard to letter case.
 */
#include "agent/agt_task_filter.h"

#include "platform/registry_text.h"
#include "platform/text_case.h"

namespace agent {

std::optional<std::string> FoldTaskName(std::wstring_view name) {
  return platform::registry::FoldName(name);
}

bool AgtFilterMatches(std::wstring_view filter, std::wstring_view value) {
  return filter.empty() ? value.empty() : platform::HasPrefixNoCase(value, filter);
}

bool AgtTaskPassesFilters(std::wstring_view creatorFilter, std::wstring_view softwareFilter,
                          std::wstring_view creator, std::wstring_view owningSoftware) {
  const bool creatorTaken = creatorFilter.empty() || AgtFilterMatches(creatorFilter, creator);
  // An empty software filter is no wildcard: unlike an empty creator filter, it takes only tasks
  // whose owning software is empty.
  const bool softwareTaken = (!softwareFilter.empty() && softwareFilter.front() == L'*') ||
                             AgtFilterMatches(softwareFilter, owningSoftware);
  return creatorTaken && softwareTaken;
}

}  // namespace agent
