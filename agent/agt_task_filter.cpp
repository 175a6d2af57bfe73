#include "agent/agt_task_filter.h"

#include "platform/registry_text.h"

namespace agent {

std::optional<std::string> FoldTaskName(std::wstring_view name) {
  return platform::registry::FoldName(name);
}

bool AgtFilterMatches(std::wstring_view filter, std::wstring_view value) {
  if (filter.empty()) {
    return value.empty();
  }
  if (value.size() < filter.size()) {
    return false;
  }
  const std::wstring_view head = value.substr(0, filter.size());
  const std::optional<std::string> foldedFilter = platform::registry::FoldName(filter);
  const std::optional<std::string> foldedHead = platform::registry::FoldName(head);
  if (!foldedFilter || !foldedHead) {
    // Text that cannot be folded still matches itself exactly.
    return filter == head;
  }
  return *foldedFilter == *foldedHead;
}

bool AgtTaskPassesFilters(std::wstring_view creatorFilter, std::wstring_view softwareFilter,
                          std::wstring_view creator, std::wstring_view owningSoftware) {
  const bool creatorTaken = creatorFilter.empty() || AgtFilterMatches(creatorFilter, creator);
  const bool softwareTaken = (!softwareFilter.empty() && softwareFilter.front() == L'*') ||
                             AgtFilterMatches(softwareFilter, owningSoftware);
  return creatorTaken && softwareTaken;
}

}  // namespace agent
