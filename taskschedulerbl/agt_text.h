// Text helpers of the agent bridge.
#pragma once

#include <cwctype>
#include <string_view>

// The first prefix.size() characters of text equal prefix, ignoring case.
// An empty prefix is a prefix of every text.
inline bool AgtHasPrefixNoCase(std::wstring_view text, std::wstring_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::towlower(static_cast<wint_t>(text[i])) !=
        std::towlower(static_cast<wint_t>(prefix[i])))
      return false;
  }
  return true;
}
