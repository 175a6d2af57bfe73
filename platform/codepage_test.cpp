/*
 * Tests the conversion calls the way callers use them: a size query with a null buffer, then a
 * second call into an exactly sized buffer. The helpers return a "<fail>" marker when the size
 * query gives 0. The tests check that round trips hold, that ill-formed input is replaced or
 * rejected, that the terminator is counted and short buffers refuse to split a character, that
 * each argument check sets its error, and that the last error is per thread.
 */
#include "platform/codepage.h"

#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

// Converts a whole byte string (terminator not included) through the
// platform functions, size query first, as callers do.
std::wstring ToWide(const std::string& bytes, UINT codePage = CP_UTF8, DWORD flags = 0) {
  const int needed = MultiByteToWideChar(codePage, flags, bytes.data(),
                                         static_cast<int>(bytes.size()), nullptr, 0);
  // An empty input also lands here, since a zero source length is rejected as an invalid
  // parameter.
  if (needed == 0) return L"<fail>";
  std::wstring out(static_cast<size_t>(needed), L'\0');
  const int written = MultiByteToWideChar(codePage, flags, bytes.data(),
                                          static_cast<int>(bytes.size()), out.data(), needed);
  EXPECT_EQ(written, needed);
  return out;
}

std::string ToBytes(const std::wstring& wide, UINT codePage = CP_UTF8, DWORD flags = 0) {
  const int needed = WideCharToMultiByte(
      codePage, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (needed == 0) return "<fail>";
  std::string out(static_cast<size_t>(needed), '\0');
  const int written =
      WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), out.data(),
                          needed, nullptr, nullptr);
  EXPECT_EQ(written, needed);
  return out;
}

TEST(CodePageTest, RoundTripsEveryEncodingLength) {
  struct Case {
    const char* what;
    std::string utf8;
    std::wstring wide;
  };
  const Case cases[] = {
      {"ASCII", "Daily Scan", L"Daily Scan"},
      {"two bytes", "\xC3\xA9t\xC3\xA9", L"\u00E9t\u00E9"},
      {"three bytes", "\xE2\x82\xAC", L"\u20AC"},
      {"four bytes", "\xF0\x9F\x98\x80", L"\U0001F600"},
      {"highest code point", "\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
      {"embedded NUL", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  // CP_OEMCP is accepted by the code as well but is not covered by this loop.
  for (UINT codePage : {CP_UTF8, CP_ACP, CP_THREAD_ACP}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " in code page " + std::to_string(codePage));
      EXPECT_EQ(ToWide(c.utf8, codePage), c.wide);
      EXPECT_EQ(ToBytes(c.wide, codePage), c.utf8);
      EXPECT_EQ(platform::Utf8ToWide(c.utf8), c.wide);
      EXPECT_EQ(platform::WideToUtf8(c.wide), c.utf8);
    }
  }
  EXPECT_EQ(GetACP(), CP_UTF8);
}

TEST(CodePageTest, InvalidUtf8BecomesReplacementOrFails) {
  struct Case {
    const char* what;
    std::string bytes;
    std::wstring replaced;
  };
  const Case cases[] = {
      {"stray continuation", "a\x80z", L"a\uFFFDz"},
      {"bad lead byte", "a\xFFz", L"a\uFFFDz"},
      {"overlong slash", "\xC0\xAF", L"\uFFFD\uFFFD"},
      {"overlong three bytes", "\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated at the end", "ok\xE2\x82", L"ok\uFFFD"},
      {"truncated before ASCII", "\xF0\x9F\x98z", L"\uFFFDz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ToWide(c.bytes), c.replaced);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes.data(),
                                  static_cast<int>(c.bytes.size()), nullptr, 0),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    // Prefilled so the check proves DecodeUtf8Strict empties the output on failure.
    std::wstring strict = L"left over";
    EXPECT_FALSE(platform::DecodeUtf8Strict(c.bytes, &strict));
    EXPECT_TRUE(strict.empty());
  }
  std::wstring strict;
  EXPECT_TRUE(platform::DecodeUtf8Strict("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", &strict));
  EXPECT_EQ(strict, L"a\u00E9\u20AC\U0001F600");
  // Unlike the public call, the strict helper accepts an empty input and succeeds with an empty
  // result.
  EXPECT_TRUE(platform::DecodeUtf8Strict("", &strict));
  EXPECT_TRUE(strict.empty());
}

TEST(CodePageTest, WideSurrogatePairsCombineAndLoneOnesAreReplaced) {
  struct Case {
    const char* what;
    std::wstring wide;
    std::string utf8;
    bool valid;
  };
  const Case cases[] = {
      {"pair", std::wstring{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80", true},
      {"lone high", std::wstring{L'a', 0xD83D, L'b'},
       "a\xEF\xBF\xBD"
       "b",
       false},
      {"lone low", std::wstring{0xDE00}, "\xEF\xBF\xBD", false},
      {"reversed pair", std::wstring{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD", false},
      {"no code point", std::wstring{static_cast<wchar_t>(0x110000)}, "\xEF\xBF\xBD", false},
      {"negative", std::wstring{static_cast<wchar_t>(-1)}, "\xEF\xBF\xBD", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ToBytes(c.wide), c.utf8);
    EXPECT_EQ(ToBytes(c.wide, CP_UTF8, WC_ERR_INVALID_CHARS), c.valid ? c.utf8 : "<fail>");
  }
}

TEST(CodePageTest, TerminatedSourceCountsTheTerminator) {
  wchar_t wide[8];
  // Three characters plus the counted terminator make 4.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC3\xA9t\xC3\xA9", -1, nullptr, 0), 4);
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC3\xA9t\xC3\xA9", -1, wide, 8), 4);
  EXPECT_STREQ(wide, L"\u00E9t\u00E9");
  // A terminated empty string is still valid, because its length becomes 1, the terminator alone.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "", -1, wide, 8), 1);
  EXPECT_EQ(wide[0], L'\0');

  char bytes[8];
  // The euro sign takes 3 bytes, "!" 1 and the terminator 1, so 5.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u20AC!", -1, nullptr, 0, nullptr, nullptr), 5);
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u20AC!", -1, bytes, 8, nullptr, nullptr), 5);
  EXPECT_STREQ(bytes, "\xE2\x82\xAC!");
}

TEST(CodePageTest, ShortBufferFailsWithoutSplittingACharacter) {
  wchar_t wide[4] = {L'#', L'#', L'#', L'#'};
  SetLastError(ERROR_SUCCESS);
  // With -1 the terminator makes 5 units, one more than the buffer holds.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcd", -1, wide, 4), 0);  // needs 5
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcd", 4, wide, 4), 4);  // fits without terminator

  char bytes[6] = "#####";
  SetLastError(ERROR_SUCCESS);
  // "a" and the euro sign need 4 bytes; 3 would cut the euro sign.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a\u20AC", 2, bytes, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The failed call writes nothing of the euro sign; bytes[3] is checked because "a" alone would
  // only reach bytes[0].
  EXPECT_EQ(bytes[3], '#');
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a\u20AC", 2, bytes, 4, nullptr, nullptr), 4);
}

TEST(CodePageTest, RejectsBadArguments) {
  wchar_t wide[4];
  char bytes[4];
  BOOL usedDefault = FALSE;
  struct Case {
    const char* what;
    // Each lambda captures the buffers by reference, so the table can hold calls with different
    // signatures.
    std::function<int()> call;
    LONG error;
  };
  const Case cases[] = {
      {"null source", [&] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, wide, 4); },
       ERROR_INVALID_PARAMETER},
      {"zero length", [&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", 0, wide, 4); },
       ERROR_INVALID_PARAMETER},
      {"length below -1", [&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", -2, wide, 4); },
       ERROR_INVALID_PARAMETER},
      {"null output with a size",
       [&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", 3, nullptr, 4); },
       ERROR_INVALID_PARAMETER},
      {"unknown code page", [&] { return MultiByteToWideChar(1252, 0, "abc", 3, wide, 4); },
       ERROR_INVALID_PARAMETER},
      {"unknown flag", [&] { return MultiByteToWideChar(CP_UTF8, 0x1, "abc", 3, wide, 4); },
       ERROR_INVALID_FLAGS},
      {"wide null source",
       [&] { return WideCharToMultiByte(CP_UTF8, 0, nullptr, 3, bytes, 4, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"negative output size",
       [&] { return WideCharToMultiByte(CP_UTF8, 0, L"abc", 3, bytes, -1, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"default char for UTF-8",
       [&] { return WideCharToMultiByte(CP_UTF8, 0, L"abc", 3, bytes, 4, "?", nullptr); },
       ERROR_INVALID_PARAMETER},
      {"used-default flag for UTF-8",
       [&] { return WideCharToMultiByte(CP_UTF8, 0, L"abc", 3, bytes, 4, nullptr, &usedDefault); },
       ERROR_INVALID_PARAMETER},
      {"wide unknown flag",
       [&] { return WideCharToMultiByte(CP_UTF8, 0x400, L"abc", 3, bytes, 4, nullptr, nullptr); },
       ERROR_INVALID_FLAGS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset before each call so the check sees only the error from that call.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error));
  }
}

TEST(LastErrorTest, IsKeptPerThread) {
  SetLastError(ERROR_MOD_NOT_FOUND);
  // A new thread starts with ERROR_SUCCESS, and its own SetLastError must not reach the main
  // thread.
  std::thread other([] {
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    SetLastError(ERROR_PROC_NOT_FOUND);
  });
  // Joined before the final check, so the other thread's write has surely happened.
  other.join();
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

}  // namespace
