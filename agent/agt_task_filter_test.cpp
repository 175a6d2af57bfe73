#include "agent/agt_task_filter.h"

#include <gtest/gtest.h>

namespace agent {
namespace {

TEST(AgtTaskFilterTest, FiltersMatchByLeadingCharactersIgnoringCase) {
  struct Case {
    const wchar_t* creatorFilter;
    const wchar_t* softwareFilter;
    const wchar_t* creator;
    const wchar_t* software;
    bool taken;
  };
  const Case cases[] = {
      // Software filter alone (the creator filter empty takes every creator).
      {L"", L"*", L"anyone", L"HOST_TP_2200", true},
      {L"", L"*", L"", L"", true},
      {L"", L"*xyz", L"", L"other", true},  // only the leading "*" counts
      {L"", L"HOST_TP", L"", L"HOST_TP_2200", true},
      {L"", L"host_tp", L"", L"HOST_TP_2200", true},
      {L"", L"HOST_TP_2200", L"", L"host_tp_2200", true},
      {L"", L"HOST_TP_2200", L"", L"HOST_TP", false},  // value shorter than the filter
      {L"", L"HOST_TP", L"", L"XHOST_TP", false},      // a prefix, not a substring
      {L"", L"", L"", L"", true},                      // empty matches only empty
      {L"", L"", L"", L"HOST_CO_2200", false},
      {L"", L"\u00c9T\u00c9", L"", L"\u00e9t\u00e9 task", true},  // beyond ASCII
      // Creator filter.
      {L"RORU", L"*", L"rorudizu3000", L"x", true},
      {L"RORU", L"*", L"HOST_CO_2200", L"x", false},
      {L"RORU", L"HOST", L"RORUDIZU3000", L"HOST_CO_2200", true},
      {L"RORU", L"HOST", L"RORUDIZU3000", L"OTHER", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "creator filter '" << c.creatorFilter
                                      << "' software filter '" << c.softwareFilter << "' creator '"
                                      << c.creator << "' software '" << c.software << "'");
    EXPECT_EQ(AgtTaskPassesFilters(c.creatorFilter, c.softwareFilter, c.creator, c.software),
              c.taken);
  }
}

}  // namespace
}  // namespace agent
