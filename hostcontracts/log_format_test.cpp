/*
 * Table-driven tests of the formatting functions. Each case pairs a printf-style format with
 * arguments built through MakeFormatArg and the exact text expected from FormatWide or
 * FormatNarrow. The tables cover text of both widths, null pointers and fixed-size arrays,
 * integers, characters, pointers, floating point, malformed directives, missing or extra
 * arguments, and arguments whose kind differs from the directive. Further tests check null formats
 * and huge widths, the variadic FormatW and FormatA helpers, and UTF-8 encoding and decoding of
 * valid and invalid input.
 */
#include "hostcontracts/log_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace logging {
namespace {

using Args = std::vector<FormatArg>;

// Wraps each argument with MakeFormatArg in the order given, so a case lists its arguments in the
// order its directives consume them.
template <class... T>
Args A(const T&... args) {
  return Args{MakeFormatArg(args)...};
}

struct WideCase {
  const wchar_t* format;
  Args args;
  std::wstring expected;
};

const std::wstring kWideString = L"Daily Scan";
const std::string kNarrowString = "caf\xc3\xa9";
const wchar_t* const kNullWide = nullptr;
const char* const kNullNarrow = nullptr;
// Has no terminating null; the case expecting "[abc]" shows the argument is bounded by the array's
// three elements rather than by a terminator.
const wchar_t kUnterminated[3] = {L'a', L'b', L'c'};
// A high surrogate with no low half; the narrow table expects it to come out as the three-byte
// encoding of U+FFFD.
const std::wstring kLoneSurrogate(1, static_cast<wchar_t>(0xD800));
// The unsigned pattern cast to a negative int32; the "0x%x" case expects its eight hex digits
// back, so %x prints the 32-bit pattern and does not sign-extend it to 64 bits.
constexpr std::int32_t kHresult = static_cast<std::int32_t>(0x80004005u);

TEST(LogFormatTest, WideFormats) {
  // Some cases need tracing. "%5%d" gives "%51": the incomplete "%5" prints literally and the next
  // '%' starts a new directive. "%u" with -1 gives 4294967295, the 32-bit pattern. "%c" with -1
  // gives U+FFFD. "[%.0d]" with 0 prints nothing, as in printf. A null string pointer prints as
  // empty but still takes its padding, so "%5s" gives five blanks.
  const std::vector<WideCase> cases = {
      {L"plain text", {}, L"plain text"},
      // Text of every width and form.
      {L"[%s]", A(L"wide"), L"[wide]"},
      {L"[%s]", A(kWideString), L"[Daily Scan]"},
      {L"[%s]", A(kNarrowString), L"[caf\u00e9]"},
      {L"[%S]", A("narrow"), L"[narrow]"},
      {L"[%S]", A(L"wide"), L"[wide]"},
      {L"[%s]", A(kNullWide), L"[]"},
      {L"[%s]", A(kNullNarrow), L"[]"},
      {L"[%5s]", A(kNullWide), L"[     ]"},
      {L"[%s]", A(kUnterminated), L"[abc]"},
      {L"[%5s]", A(L"ab"), L"[   ab]"},
      {L"[%-10s]", A(L"ab"), L"[ab        ]"},
      {L"[%.3s]", A(L"abcdef"), L"[abc]"},
      {L"[%.2s]", A("h\xc3\xa9llo"), L"[h\u00e9]"},
      {L"[%ls]", A(L"x"), L"[x]"},
      // Integers.
      {L"%d", A(42), L"42"},
      {L"%i", A(-7), L"-7"},
      {L"%d", A(INT64_MIN), L"-9223372036854775808"},
      {L"%u", A(4000000000u), L"4000000000"},
      {L"%u", A(-1), L"4294967295"},
      {L"%x", A(255), L"ff"},
      {L"%X", A(255), L"FF"},
      {L"0x%x", A(kHresult), L"0x80004005"},
      {L"%#x", A(255), L"0xff"},
      {L"%o", A(8), L"10"},
      {L"%02i", A(5), L"05"},
      {L"%02i", A(123), L"123"},
      {L"%.2d", A(5), L"05"},
      {L"%.2d", A(-5), L"-05"},
      {L"[%5d]", A(42), L"[   42]"},
      {L"[%-5d]", A(42), L"[42   ]"},
      {L"%+d", A(5), L"+5"},
      {L"% d", A(5), L" 5"},
      {L"%05d", A(-42), L"-0042"},
      {L"[%.0d]", A(0), L"[]"},
      {L"%ld %lld %hd %zu %I64d %lu", A(1L, 2LL, short{3}, std::size_t{4}, 5LL, 6UL),
       L"1 2 3 4 5 6"},
      {L"%d %s", A(true, false), L"1 false"},
      // Characters, pointers, floating point, percent.
      {L"%c%c%c%c", A(L'x', 'y', 65, -1), L"xyA\uFFFD"},
      {L"%p", A(reinterpret_cast<void*>(0x1234)), L"0x1234"},
      {L"%p", A(static_cast<int*>(nullptr)), L"0x0"},
      {L"%f", A(1.5), L"1.500000"},
      {L"%.2f", A(3.14159), L"3.14"},
      {L"%6.1f|", A(2.25f), L"   2.2|"},
      {L"100%%", {}, L"100%"},
      {L"%5%d", A(1), L"%51"},
      // Malformed and incomplete directives print literally, taking no argument.
      {L"%", {}, L"%"},
      {L"abc %l", {}, L"abc %l"},
      {L"%q", A(1), L"%q"},
      {L"Error code = %l ", A(kHresult), L"Error code = %l "},
      {L"%l%d", A(7), L"%l7"},
      {L"%*d", A(3), L"%*d"},
      {L"%-", {}, L"%-"},
      {L"%.", {}, L"%."},
      // Missing and extra arguments.
      {L"%d and %s", A(1), L"1 and %s"},
      {L"%d", A(1, 2), L"1"},
      {L"no directive", A(L"unused"), L"no directive"},
      // An argument of the wrong kind prints by its own kind.
      {L"%d", A(L"text"), L"text"},
      {L"[%5d]", A(L"ab"), L"[   ab]"},
      {L"%x", A("abc"), L"abc"},
      {L"%s", A(42), L"42"},
      {L"%s", A(-1), L"-1"},
      {L"%s", A(2.5), L"2.5"},
      {L"%f", A(L"x"), L"x"},
      {L"%f", A(2), L"2.000000"},
      {L"%c", A(L"str"), L"str"},
  };
  for (const WideCase& c : cases) {
    // Puts the format into any failure message, so a failing row in the table can be found.
    SCOPED_TRACE(testing::Message() << "format: " << c.format);
    EXPECT_EQ(FormatWide(c.format, c.args), c.expected);
  }
}

struct NarrowCase {
  const char* format;
  Args args;
  std::string expected;
};

TEST(LogFormatTest, NarrowFormats) {
  // Narrow output is UTF-8. Wide arguments are encoded, invalid narrow bytes and lone surrogates
  // become the bytes of U+FFFD, and the precision in "%.2s" counts characters, so the two-byte é
  // stays whole. In "[%4s]", é counts as one character, so it gets three blanks of padding.
  const std::vector<NarrowCase> cases = {
      {"Failed to check if task %s exists", A(L"Daily Scan"),
       "Failed to check if task Daily Scan exists"},
      {"%s", A(L"caf\u00e9"), "caf\xc3\xa9"},
      {"%s", A(kNarrowString), "caf\xc3\xa9"},
      {"%.2s", A("h\xc3\xa9llo"), "h\xc3\xa9"},
      {"[%4s]", A(L"\u00e9"), "[   \xc3\xa9]"},
      {"%s", A("bad\xff"), "bad\xef\xbf\xbd"},
      {"%s", A(kLoneSurrogate), "\xef\xbf\xbd"},
      {"%d%%", A(50), "50%"},
      {"%l", {}, "%l"},
      {"[%s]", A(kNullWide), "[]"},
      {"literal \xc3\xa9 stays", {}, "literal \xc3\xa9 stays"},
  };
  for (const NarrowCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "format: " << c.format);
    EXPECT_EQ(FormatNarrow(c.format, c.args), c.expected);
  }
}

TEST(LogFormatTest, NullFormatAndHugeWidthAreSafe) {
  // With a null format, the output is empty and the argument is ignored.
  EXPECT_EQ(FormatWide(nullptr, A(1)), L"");
  EXPECT_EQ(FormatNarrow(nullptr, {}), "");
  // A width far beyond int range is clamped to kMaxFieldWidth, so the output length equals the
  // clamp exactly.
  EXPECT_EQ(FormatW(L"%99999999999d", 1).size(), static_cast<std::size_t>(kMaxFieldWidth));
  EXPECT_EQ(FormatW(L"%.99999999999f", 1.0).substr(0, 4), L"1.00");
}

// Covers every form of string holder: owned strings, arrays, const and mutable pointers, and
// views. The enum class prints its underlying value 2, and nullptr prints as empty text.
TEST(LogFormatTest, VariadicHelpersTakeEveryArgumentForm) {
  std::wstring wide = L"w";
  std::string narrow = "n";
  wchar_t buffer[8] = L"buf";
  const wchar_t* constWide = L"cw";
  char* mutableNarrow = narrow.data();
  enum class Color : std::uint8_t { kRed = 2 };
  EXPECT_EQ(
      FormatW(L"%s %s %s %s %s %d", wide, narrow, buffer, constWide, mutableNarrow, Color::kRed),
      L"w n buf cw n 2");
  EXPECT_EQ(FormatA("%s|%s|%s", std::wstring_view(L"v"), std::string_view("s"), nullptr), "v|s|");
}

TEST(LogFormatTest, Utf8RoundTripAndInvalidInput) {
  const std::wstring text = L"a\u00e9\u20ac\U0001F600";
  // The round trip includes a character outside the BMP, which needs four UTF-8 bytes.
  EXPECT_EQ(DecodeUtf8(EncodeUtf8(text).c_str()), text);
  struct Case {
    const char* input;
    std::wstring expected;
  };
  // Each invalid sequence becomes a single U+FFFD, and decoding resumes at the first byte that
  // cannot continue it. For example, in "\xe2(" the '(' is not swallowed and follows the
  // replacement character.
  const std::vector<Case> cases = {
      {"\xc0\xaf", L"\uFFFD"},          // overlong
      {"\xed\xa0\x80", L"\uFFFD"},      // surrogate
      {"\xe2\x82", L"\uFFFD"},          // truncated at the end
      {"\xe2(", L"\uFFFD("},            // truncated in the middle
      {"\x80x", L"\uFFFDx"},            // stray continuation byte
      {"\xf4\x90\x80\x80", L"\uFFFD"},  // past U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(DecodeUtf8(c.input), c.expected);
  }
  // The length argument stops decoding after three bytes, even though the text goes on.
  EXPECT_EQ(DecodeUtf8("abcdef", 3), L"abc");
  EXPECT_EQ(DecodeUtf8(nullptr), L"");
}

}  // namespace
}  // namespace logging
