/*
 * Checks case-insensitive equality and prefix tests, including length, empty input, the
 * punctuation next to ASCII letters, and a non-ASCII letter.
 */
#include "platform/text_case.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(TextCaseTest, EqualsAndPrefixIgnoreLetterCaseOnly) {
  EXPECT_TRUE(EqualsNoCase(L"Daily Scan", L"DAILY scan"));
  EXPECT_FALSE(EqualsNoCase(L"Daily Scan", L"Daily Scan "));
  EXPECT_FALSE(EqualsNoCase(L"A[", L"a{"));  // neighbours of the letters stay apart
  EXPECT_TRUE(EqualsNoCase(L"", L""));
  EXPECT_TRUE(EqualsNoCase(L"\u00e4rger", L"\u00c4RGER"));  // beyond ASCII too

  EXPECT_TRUE(HasPrefixNoCase(L"HOST_TP_2200", L"host_tp"));
  EXPECT_TRUE(HasPrefixNoCase(L"anything", L""));
  // A prefix longer than the text fails before any character is compared.
  EXPECT_FALSE(HasPrefixNoCase(L"HOST", L"HOST_TP"));
  EXPECT_FALSE(HasPrefixNoCase(L"HOSX_TP", L"HOST"));
}

}  // namespace
}  // namespace platform
