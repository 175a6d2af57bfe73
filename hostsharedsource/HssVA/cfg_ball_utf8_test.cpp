// The ball's UTF-8 form: decoding with ill-formed bytes dropped, encoding of
// whole characters only.
#include <string>

#include <gtest/gtest.h>

#include "hostsharedsource/HssVA/cfg_ball_test_util.h"

namespace cfgball::test {
namespace {

using CfgBallUtf8Test = BallFixture;

// Gets the whole UTF-8 form in two calls: capacity 0 writes nothing but reports the full byte
// count, then a string of exactly that size is filled. The probe gives a non-null buffer, since
// null reports 0. The string has no terminator, as none is written.
std::string Utf8Of(CfgBall* ball) {
  char probe = 0;
  std::string bytes(ball->GetTextUtf8(&probe, 0), '\0');
  if (!bytes.empty()) ball->GetTextUtf8(bytes.data(), bytes.size());
  return bytes;
}

TEST_F(CfgBallUtf8Test, SetTextUtf8DecodesAndDropsIllFormedBytes) {
  const struct {
    const char* name;
    std::string bytes;
    std::wstring text;
  } cases[] = {
      {"ascii", "a=1\r\n", L"a=1\r\n"},
      {"two bytes", "\xC3\xA9", L"\u00E9"},
      {"three bytes", "\xE2\x82\xAC", L"\u20AC"},
      {"four bytes: one code point", "\xF0\x9F\x98\x80", L"\U0001F600"},
      {"largest code point", "\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
      {"zero byte inside an explicit length", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
      {"stray continuation",
       "a\x80"
       "b",
       L"ab"},
      {"never-valid bytes", "\xC0\xC1\xF5\xFF", L""},
      {"overlong two bytes", "\xC0\xAF", L""},
      {"overlong three bytes", "\xE0\x80\xAF", L""},
      {"overlong four bytes", "\xF0\x80\x80\xAF", L""},
      {"surrogate", "\xED\xA0\x80", L""},
      {"past U+10FFFF", "\xF4\x90\x80\x80", L""},
      {"truncated at the end", "a\xE2\x82", L"a"},
      {"broken: resume at the breaking byte",
       "\xC3"
       "a",
       L"a"},
      {"broken three: resume at the breaking lead", "\xE2\x82\xC3\xA9", L"\u00E9"},
      {"broken four",
       "\xF0\x9F\x98"
       "x",
       L"x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets a nonempty text first, so rows expecting L"" show the old text was replaced and not
    // kept.
    Set(L"old");
    // Ill-formed input still reports success: the bad bytes are dropped, not refused.
    ASSERT_TRUE(ball_->SetTextUtf8(c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(Text(), c.text);
  }
}

// kCfgBallUntilZero stops at the first zero byte, giving "ab". An explicit length of 5 keeps the
// zero as a character. A null pointer with a nonzero length empties the ball and reports success.
TEST_F(CfgBallUtf8Test, SetTextUtf8LengthAndNull) {
  const char bytes[] = "ab\0cd";
  ASSERT_TRUE(ball_->SetTextUtf8(bytes, kCfgBallUntilZero));
  EXPECT_EQ(Text(), L"ab");
  ASSERT_TRUE(ball_->SetTextUtf8(bytes, 5));
  EXPECT_EQ(Text(), std::wstring(L"ab\0cd", 5));
  ASSERT_TRUE(ball_->SetTextUtf8(bytes, 0));
  EXPECT_EQ(Text(), L"");
  Set(L"x=1");
  EXPECT_TRUE(ball_->SetTextUtf8(nullptr, 5)) << "null empties the ball";
  EXPECT_EQ(Text(), L"");
}

// Each wide character is taken as a code point. A surrogate pair combines into one four-byte
// sequence, while a lone surrogate, a value past U+10FFFF or a negative value each become the same
// three-byte sequence.
TEST_F(CfgBallUtf8Test, GetTextUtf8EncodesCodePoints) {
  const struct {
    const char* name;
    std::wstring text;
    std::string bytes;
  } cases[] = {
      {"ascii", L"a=1", "a=1"},
      {"two bytes", L"\u00E9", "\xC3\xA9"},
      {"three bytes", L"\u20AC", "\xE2\x82\xAC"},
      {"four bytes", L"\U0001F600", "\xF0\x9F\x98\x80"},
      {"code 0", std::wstring(L"\0", 1), std::string("\0", 1)},
      {"surrogate pair combined", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)},
       "\xF0\x9F\x98\x80"},
      {"lone high surrogate", std::wstring{wchar_t(0xD83D), L'a'},
       "\xEF\xBF\xBD"
       "a"},
      {"lone low surrogate", std::wstring{wchar_t(0xDE00)}, "\xEF\xBF\xBD"},
      {"past U+10FFFF", std::wstring{wchar_t(0x110000)}, "\xEF\xBF\xBD"},
      {"negative wchar_t", std::wstring{wchar_t(-1)}, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Set(c.text);
    EXPECT_EQ(Utf8Of(ball_), c.bytes);
  }
}

TEST_F(CfgBallUtf8Test, GetTextUtf8WritesOnlyWholeCharactersAndReportsTheWhole) {
  Set(L"a\u00E9\u20AC");  // 1 + 2 + 3 bytes
  char buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), '#');
  // Capacity 4 holds 'a' and the two-byte character. The three-byte one would need bytes 3 to 5,
  // so it is left out whole. The return is still the full 6.
  EXPECT_EQ(ball_->GetTextUtf8(buffer, 4), 6u);
  EXPECT_EQ(std::string(buffer, 4), "a\xC3\xA9#") << "the euro sign does not fit";
  EXPECT_EQ(ball_->GetTextUtf8(buffer, 0), 6u);
  EXPECT_EQ(ball_->GetTextUtf8(nullptr, 8), 0u);
  EXPECT_EQ(ball_->GetTextUtf8(buffer, 8), 6u);
  EXPECT_EQ(buffer[6], '#') << "no terminator";
}

TEST_F(CfgBallUtf8Test, RoundTripKeepsValuesAndKeys) {
  ASSERT_TRUE(ball_->SetString(L"Zoné", L"szUser", L"Jürgen \U0001F600"));
  ASSERT_TRUE(ball_->SetInteger(L"", L"nStartHour", -32, 7));
  const std::string bytes = Utf8Of(ball_);
  CfgBallRef other(CreateCfgBall());
  ASSERT_NE(other, nullptr);
  // Reads back up to the first zero byte, which works because the encoded text here contains none.
  ASSERT_TRUE(other->SetTextUtf8(bytes.c_str(), kCfgBallUntilZero));
  EXPECT_EQ(TextOf(other.get()), Text());
  // The key was set as szUser and is looked up as szuser, so the reparsed ball matches keys
  // without regard to letter case.
  EXPECT_EQ(ValueOf(other.get(), L"Zoné", L"szuser"), L"Jürgen \U0001F600");
}

}  // namespace
}  // namespace cfgball::test
