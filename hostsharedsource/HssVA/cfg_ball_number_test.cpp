// The ball's numbers: how values read as numbers, in which width they are
// stored, and in which style SetInteger writes them.
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "hostsharedsource/HssVA/cfg_ball_test_util.h"

namespace cfgball::test {
namespace {

using CfgBallNumberTest = BallFixture;

// Each line becomes the whole text and is read with code 64, following ParseNumber's rules: prefix
// words, the trailing-H hex form, stopping at the first non-digit, and wrapping modulo 2^64.
// Starting value at 12345 shows that an empty or unreadable value still succeeds and stores 0.
TEST_F(CfgBallNumberTest, ValuesReadAsNumbers) {
  const struct {
    std::wstring line;
    std::int64_t expected;
  } cases[] = {
      {L"k=", 0},
      {L"k", 0},
      {L"k=\"  \"", 0},
      {L"k=T", 1},
      {L"k=t", 1},
      {L"k=F", 0},
      {L"k=TRUE", 1},
      {L"k=trueish", 1},  // begins with the word
      {L"k=tr", 0},
      {L"k=false", 0},
      {L"k=yes", 1},
      {L"k=Y", 1},
      {L"k=No", 0},
      {L"k=N", 0},
      {L"k=nothing", 0},
      {L"k=on", 1},
      {L"k=ON!", 1},
      {L"k=Off", 0},
      {L"k=of", 0},
      {L"k=12", 12},
      {L"k=\" 12 \"", 12},
      {L"k=+12", 12},
      {L"k=-12", -12},
      {L"k=- 12", 0},
      {L"k=12abc", 12},
      {L"k=abc", 0},
      {L"k=0x1f", 31},
      {L"k=0X1F", 31},
      {L"k=-0x10", -16},
      {L"k=0x", 0},
      {L"k=0xg", 0},
      {L"k=1Fh", 31},
      {L"k=1fH", 31},
      {L"k=1f", 1},     // no H: decimal, stops at f
      {L"k=ffh", 0},    // must begin with a decimal digit
      {L"k=10 h", 10},  // the H must follow the digits
      {L"k=18446744073709551615", -1},
      {L"k=99999999999999999999", 7766279631452241919},  // wraps modulo 2^64
      {L"k=-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.line.c_str());
    Set(c.line);
    std::int64_t value = 12345;
    ASSERT_TRUE(ball_->GetInteger(L"", L"k", 64, &value));
    EXPECT_EQ(value, c.expected);
  }
}

// The code's absolute value gives the stored width in bits (64, 32, 16 or 8), and code 1 stores
// one byte that is 1 for any non-zero value. Higher bits are cut: 0x123456789 at 32 bits stores
// 0x23456789. The 0xAA fill catches any byte written past the width.
TEST_F(CfgBallNumberTest, GetIntegerStoresInTheWidthOfTheCode) {
  const struct {
    const wchar_t* value;
    int type;
    std::size_t width;
    std::uint64_t stored;
  } cases[] = {
      {L"0x123456789", 64, 8, 0x123456789},
      {L"0x123456789", -64, 8, 0x123456789},
      {L"0x123456789", 32, 4, 0x23456789},
      {L"-1", -32, 4, 0xFFFFFFFF},
      {L"0x123456789", -16, 2, 0x6789},
      {L"0x123456789", 8, 1, 0x89},
      {L"256", 1, 1, 1},
      {L"0", 1, 1, 0},
      {L"18446744073709551615", -32, 4, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.value << " code " << c.type);
    ASSERT_TRUE(ball_->SetString(L"", L"k", c.value));
    std::array<unsigned char, 12> out;
    out.fill(0xAA);
    ASSERT_TRUE(ball_->GetInteger(L"", L"k", c.type, out.data()));
    std::uint64_t stored = 0;
    std::memcpy(&stored, out.data(), c.width);  // little-endian host
    EXPECT_EQ(stored, c.stored);
    for (std::size_t i = c.width; i < out.size(); ++i) {
      EXPECT_EQ(out[i], 0xAA) << "wrote past the width at byte " << i;
    }
  }
}

TEST_F(CfgBallNumberTest, GetIntegerFailsOnMissingKeyAndInvalidCode) {
  Set(L"k=7\r\n");
  std::int32_t value = 99;
  // Codes outside the accepted widths and 1 fail without touching the output. A null output only
  // reports whether the key exists.
  for (int type : {0, 2, 3, -1, 33, 128}) {
    SCOPED_TRACE(type);
    EXPECT_FALSE(ball_->GetInteger(L"", L"k", type, &value));
    EXPECT_EQ(value, 99);
  }
  EXPECT_FALSE(ball_->GetInteger(L"", L"missing", -32, &value));
  EXPECT_EQ(value, 99);
  EXPECT_TRUE(ball_->GetInteger(L"", L"k", -32, nullptr)) << "null out: the key exists";
  EXPECT_FALSE(ball_->GetInteger(L"", L"missing", -32, nullptr));
}

struct WriteCase {
  const char* name;
  std::wstring before;  // text before, the key is k
  int type;
  std::int64_t value;
  std::wstring written;  // the value text after
};

// Each case overwrites key k, and the new text keeps the style read from the old value: a word, an
// initial or the hex form carries over, while a new key has no style. Negative codes and invalid
// codes with a negative value write signed decimal. Valid positive codes write the unsigned 64-bit
// form, so -5 becomes 18446744073709551611, and the boolean code writes 7 as 1.
TEST_F(CfgBallNumberTest, SetIntegerWritesInTheStyleOfTheOldValue) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const WriteCase cases[] = {
      {"new key, signed", L"", -32, -5, L"-5"},
      {"new key, unsigned code writes 64-bit unsigned", L"", 32, -5, L"18446744073709551611"},
      {"new key, positive", L"", 32, 5, L"5"},
      {"new key, boolean", L"", 1, 7, L"1"},
      {"new key, boolean zero", L"", 1, 0, L"0"},
      {"invalid code, negative value: signed", L"", 7, -9, L"-9"},
      {"invalid code, positive value", L"", 0, 9, L"9"},
      {"64-bit minimum, signed", L"", -64, kMin, L"-9223372036854775808"},
      {"64-bit minimum, unsigned", L"", 64, kMin, L"9223372036854775808"},
      {"yes/no kept", L"k=yes", 1, 0, L"no"},
      {"yes/no from an initial", L"k=Y", 1, 1, L"yes"},
      {"true/false kept", L"k=True", 1, 1, L"true"},
      {"true/false from an initial", L"k=f", -32, 1, L"true"},
      {"on/off kept", L"k=off", 1, 5, L"on"},
      {"word style, other values decimal", L"k=T", -32, 2, L"2"},
      {"hexadecimal kept, upper case", L"k=0x10", -32, 255, L"0xFF"},
      {"hexadecimal from H form", L"k=10h", 32, 4096, L"0x1000"},
      {"hexadecimal zero", L"k=0x5", -32, 0, L"0x0"},
      {"hexadecimal negative: 64-bit pattern", L"k=0x5", -32, -1, L"0xFFFFFFFFFFFFFFFF"},
      {"negative mark not taken over", L"k=-3", 32, -7, L"18446744073709551609"},
      {"old decimal, signed code", L"k=-3", -32, -7, L"-7"},
      {"quoted old value read for its style", L"k=\" 0x1 \"", -32, 10, L"0xA"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    Set(c.before);
    ASSERT_TRUE(ball_->SetInteger(L"", L"k", c.type, c.value));
    EXPECT_EQ(Text(), L"k=" + c.written + L"\r\n") << "numbers are never quoted";
  }
}

// Written with either -32 or 32, the 32-bit read returns the value. The unsigned text of -5
// (18446744073709551611) still has 0xFFFFFFFB as its low 32 bits.
TEST_F(CfgBallNumberTest, SignedValuesReadBackInTheirWidth) {
  for (std::int64_t value : {-5LL, -1LL, 0LL, 2147483647LL, -2147483648LL}) {
    SCOPED_TRACE(value);
    for (int type : {-32, 32}) {
      ASSERT_TRUE(ball_->SetInteger(L"S", L"n", type, value));
      std::int32_t read = 0;
      ASSERT_TRUE(ball_->GetInteger(L"S", L"n", -32, &read));
      EXPECT_EQ(read, value);
    }
  }
}

// The boolean code stores 1 for any non-zero value, including 256, whose low byte is 0. It reads
// back exactly one byte, leaving the second byte at 0xAA.
TEST_F(CfgBallNumberTest, BooleansReadBackAsOneByte) {
  for (std::int64_t value : {0LL, 1LL, 2LL, -1LL, 256LL}) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(ball_->SetInteger(L"", L"b", kCfgBallBool, value));
    unsigned char read[2] = {0xAA, 0xAA};
    ASSERT_TRUE(ball_->GetInteger(L"", L"b", kCfgBallBool, read));
    EXPECT_EQ(read[0], value != 0 ? 1 : 0);
    EXPECT_EQ(read[1], 0xAA);
  }
}

}  // namespace
}  // namespace cfgball::test
