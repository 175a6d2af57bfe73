/*
 * Tests the BSTR functions and the Bstr wrapper against the stored layout: length prefix,
 * terminator and embedded NULs. The fixture records LiveBstrs before each test and compares it
 * after, so a test that leaves any allocation unfreed fails in TearDown.
 */
#include "platform/bstr.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

class BstrTest : public ::testing::Test {
 protected:
  void SetUp() override { liveAtStart_ = platform::LiveBstrs(); }
  void TearDown() override {
    EXPECT_EQ(platform::LiveBstrs(), liveAtStart_) << "a BSTR was leaked";
  }

 private:
  long liveAtStart_ = 0;
};

// Reads the word before the first character directly, so the prefix is checked without going
// through SysStringByteLen.
std::uint32_t StoredPrefix(BSTR bstr) {
  std::uint32_t prefix = 0;
  std::memcpy(&prefix, reinterpret_cast<const char*>(bstr) - sizeof prefix, sizeof prefix);
  return prefix;
}

TEST_F(BstrTest, LengthIsThePrefixNotTheTerminator) {
  struct Case {
    const char* what;
    std::wstring text;
  };
  const Case cases[] = {
      {"empty", L""},
      {"plain", L"Daily Scan"},
      {"embedded NUL", std::wstring(L"ab\0cd", 5)},
      {"only NULs", std::wstring(3, L'\0')},
      {"outside the BMP", L"\U0001F600x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BSTR bstr = SysAllocStringLen(c.text.data(), static_cast<UINT>(c.text.size()));
    ASSERT_NE(bstr, nullptr);
    EXPECT_EQ(SysStringLen(bstr), c.text.size());
    EXPECT_EQ(SysStringByteLen(bstr), c.text.size() * sizeof(wchar_t));
    // Four bytes per character: "Daily Scan" stores 40.
    EXPECT_EQ(StoredPrefix(bstr), c.text.size() * 4);
    // Built from the stored length, so embedded-NUL and only-NUL texts are compared in full.
    EXPECT_EQ(std::wstring(bstr, SysStringLen(bstr)), c.text);
    EXPECT_EQ(bstr[c.text.size()], L'\0');
    SysFreeString(bstr);
  }
}

TEST_F(BstrTest, AllocStringStopsAtTheTerminatorAndNullIsEmpty) {
  BSTR bstr = SysAllocString(L"ab\0cd");
  EXPECT_EQ(SysStringLen(bstr), 2u);
  SysFreeString(bstr);

  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);

  BSTR zeroed = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(SysStringLen(zeroed), 4u);
  EXPECT_EQ(std::wstring(zeroed, 4), std::wstring(4, L'\0'));
  SysFreeString(zeroed);

  // 0xFFFFFFFF exceeds the largest length whose byte count fits 32 bits, so null comes back before
  // any memory is taken or the text is read.
  EXPECT_EQ(SysAllocStringLen(L"x", 0xFFFFFFFFu), nullptr);  // prefix would overflow
}

TEST_F(BstrTest, ReAllocReplacesEvenFromItsOwnCharacters) {
  BSTR bstr = SysAllocString(L"first value");
  ASSERT_EQ(SysReAllocString(&bstr, L"second"), TRUE);
  EXPECT_STREQ(bstr, L"second");
  EXPECT_EQ(SysStringLen(bstr), 6u);

  // The new text is a part of the old string.
  ASSERT_EQ(SysReAllocString(&bstr, bstr + 3), TRUE);
  // bstr + 3 pointed into "second"; the copy was made before the old string was freed.
  EXPECT_STREQ(bstr, L"ond");
  EXPECT_EQ(SysStringLen(bstr), 3u);

  ASSERT_EQ(SysReAllocStringLen(&bstr, L"a\0b", 3), TRUE);
  EXPECT_EQ(SysStringLen(bstr), 3u);

  // Null text leaves an allocated empty string, which still has to be freed.
  ASSERT_EQ(SysReAllocString(&bstr, nullptr), TRUE);
  EXPECT_EQ(SysStringLen(bstr), 0u);
  SysFreeString(bstr);

  BSTR fromNull = nullptr;
  ASSERT_EQ(SysReAllocString(&fromNull, L"grown"), TRUE);
  EXPECT_STREQ(fromNull, L"grown");
  SysFreeString(fromNull);
  EXPECT_EQ(SysReAllocString(nullptr, L"x"), FALSE);
}

TEST_F(BstrTest, WrapperFreesWhatItHolds) {
  {
    platform::Bstr held(std::wstring_view(L"a\0b", 3));
    EXPECT_EQ(held.Length(), 3u);
    EXPECT_EQ(held.view(), std::wstring_view(L"a\0b", 3));
    // An out-parameter filled over a held string frees the old one.
    *held.Receive() = SysAllocString(L"out");
    // Receive freed "a\0b" first, so the replacement leaves nothing for the fixture to count.
    EXPECT_STREQ(held.get(), L"out");
    platform::Bstr moved = std::move(held);
    EXPECT_EQ(held.get(), nullptr);
    EXPECT_EQ(held.view(), L"");
    BSTR detached = moved.Detach();
    // Detach hands the string out without freeing it; Adopt takes it back, and the adopted wrapper
    // frees it at the end of the block.
    platform::Bstr adopted = platform::Bstr::Adopt(detached);
    EXPECT_STREQ(adopted.get(), L"out");
  }
  // Null text allocates nothing, so the live count is unchanged.
  platform::Bstr fromNull(static_cast<const OLECHAR*>(nullptr));
  EXPECT_EQ(fromNull.get(), nullptr);
  EXPECT_EQ(fromNull.Length(), 0u);
}

}  // namespace
