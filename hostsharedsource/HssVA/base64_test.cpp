/*
 * Checks the base64 functions against the standard vectors, capacity cut-offs, tolerant decoding
 * and decoding past a limit. Encode gives the encoder a buffer of exactly capacity characters and
 * keeps only the prefix it reports. Decode keeps min(total, limit) bytes, so the total it reports
 * can be larger than the string it returns.
 */
#include "hostsharedsource/HssVA/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::wstring Encode(const std::string& bytes, size_t capacity) {
  std::wstring out(capacity, L'#');
  const size_t written = Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                      out.data(), capacity);
  EXPECT_LE(written, capacity);
  return out.substr(0, written);
}

std::string Decode(const wchar_t* text, size_t limit, size_t* total) {
  std::string out(limit, '\0');
  *total = Base64Decode(text, reinterpret_cast<uint8_t*>(out.data()), limit);
  out.resize(std::min(*total, limit));
  return out;
}

TEST(Base64, EncodesTheStandardVectors) {
  struct Case {
    const char* bytes;
    const wchar_t* text;
  };
  // Each vector is checked three ways: the encoding, the length Base64EncodedLength predicts, and
  // the round trip through the decoder. The last vector reaches the "+" and "/" characters.
  const Case cases[] = {{"", L""},
                        {"f", L"Zg=="},
                        {"fo", L"Zm8="},
                        {"foo", L"Zm9v"},
                        {"foob", L"Zm9vYg=="},
                        {"fooba", L"Zm9vYmE="},
                        {"foobar", L"Zm9vYmFy"},
                        {"\xfb\xff", L"+/8="}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(Encode(c.bytes, 64), c.text);
    EXPECT_EQ(Base64EncodedLength(std::string(c.bytes).size()), std::wstring(c.text).size());
    size_t total = 0;
    EXPECT_EQ(Decode(c.text, 64, &total), c.bytes);
  }
}

TEST(Base64, EncoderWritesNoMoreThanTheCapacity) {
  struct Case {
    const char* bytes;
    size_t capacity;
    const wchar_t* text;
  };
  const Case cases[] = {
      {"foobar", 0, L""},       {"foobar", 5, L"Zm9vY"}, {"foob", 7, L"Zm9v"},  // no torn padding
      {"foob", 8, L"Zm9vYg=="}, {"fo", 3, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    EXPECT_EQ(Encode(c.bytes, c.capacity), c.text);
  }
}

TEST(Base64, DecoderSkipsForeignCharactersAndRestartsAfterPadding) {
  struct Case {
    const wchar_t* text;
    std::string bytes;
  };
  const Case cases[] = {
      {L"Zm9v\r\nYmFy", "foobar"},
      {L" Z m 9 v ", "foo"},
      {L"Z!m-9_v\x00e9", "foo"},  // "-" and "_" are not this alphabet
      {L"Zg==Zm8=", "ffo"},
      {L"Zg=Zm8", "ffo"},  // one "=" ends the group as well
      {L"Zh==", "f"},      // leftover bits of a group are dropped
      {L"Z", ""},          // six bits make no byte
      {L"====", ""},
      {L"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
    size_t total = 0;
    EXPECT_EQ(Decode(c.text, 64, &total), c.bytes);
    EXPECT_EQ(total, c.bytes.size());
  }
}

TEST(Base64, DecoderCountsWhatDoesNotFitButWritesOnlyTheLimit) {
  size_t total = 0;
  // Limit 4 keeps "foob", while the total still counts all six bytes of "foobar".
  EXPECT_EQ(Decode(L"Zm9vYmFy", 4, &total), "foob");
  EXPECT_EQ(total, 6u);
  // A null output with limit 0 works as a size query, and a null text decodes to nothing.
  EXPECT_EQ(Base64Decode(L"Zm9vYmFy", nullptr, 0), 6u);
  EXPECT_EQ(Base64Decode(nullptr, nullptr, 0), 0u);
}

}  // namespace
