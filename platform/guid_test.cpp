/*
 * Tests the GUID text forms, creation and parsing together with the RPC UUID functions that share
 * the same generator. kKnown fixes one GUID whose text is known, and the generator's byte order is
 * checked against libuuid's own text. The last test drives ScopedGuidFailure to reach the failure
 * paths of CoCreateGuid and UuidCreate.
 */
#include "platform/guid.h"

#include <uuid/uuid.h>

#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/rpc_uuid.h"

namespace {

// {01234567-89AB-CDEF-0123-456789ABCDEF} with each field holding a number.
constexpr GUID kKnown = {
    0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

TEST(GuidTest, StringFromGuid2WritesTheBracedUpperCaseForm) {
  wchar_t buffer[64];
  // A capacity of exactly 39 is enough: 38 characters plus the terminator.
  EXPECT_EQ(StringFromGUID2(kKnown, buffer, 39), 39);
  EXPECT_STREQ(buffer, L"{01234567-89AB-CDEF-0123-456789ABCDEF}");

  GUID fresh{};
  ASSERT_EQ(CoCreateGuid(&fresh), S_OK);
  ASSERT_EQ(StringFromGUID2(fresh, buffer, 64), 39);
  // On a mismatch, the failure message shows the text's length.
  EXPECT_TRUE(std::regex_match(std::wstring(buffer),
                               std::wregex(L"\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\}")))
      << std::wstring(buffer).size();

  // Too small: nothing written.
  buffer[0] = L'#';
  // 38 leaves no room for the terminator, so nothing is written and the marker survives.
  EXPECT_EQ(StringFromGUID2(kKnown, buffer, 38), 0);
  EXPECT_EQ(buffer[0], L'#');
  EXPECT_EQ(StringFromGUID2(kKnown, nullptr, 39), 0);
}

TEST(GuidTest, FieldsMatchTheGeneratorsByteOrder) {
  // The text form of a created GUID is libuuid's text of the same bytes, so
  // Data1..3 hold the leading bytes as numbers, not in memory order.
  GUID guid{};
  ASSERT_EQ(CoCreateGuid(&guid), S_OK);
  const std::wstring text = platform::GuidToString(guid);
  GUID parsed{};
  ASSERT_TRUE(platform::GuidFromString(text, &parsed));
  EXPECT_EQ(parsed, guid);

  uuid_t bytes;
  // Parses the same value's text with libuuid so that its upper-case unparse can be compared with
  // GuidToString.
  ASSERT_EQ(uuid_parse("01234567-89ab-cdef-0123-456789abcdef", bytes), 0);
  char narrow[37];
  uuid_unparse_upper(bytes, narrow);
  EXPECT_EQ(platform::GuidToString(kKnown), L"{" + std::wstring(narrow, narrow + 36) + L"}");
}

TEST(GuidTest, CreatedGuidsDiffer) {
  // 100 created GUIDs must give 100 distinct texts, none of them GUID_NULL.
  std::set<std::wstring> seen;
  for (int i = 0; i < 100; ++i) {
    GUID guid{};
    ASSERT_EQ(CoCreateGuid(&guid), S_OK);
    EXPECT_NE(guid, GUID_NULL);
    seen.insert(platform::GuidToString(guid));
  }
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(CoCreateGuid(nullptr), E_POINTER);
}

TEST(GuidTest, ParsingRejectsAnythingButTheBracedForm) {
  // Each entry breaks one rule: empty, no braces, missing closing brace, a non-hex digit, '+'
  // instead of a dash, and a trailing space. The output is preset to kKnown so the test can show
  // it is left unchanged.
  const wchar_t* rejected[] = {
      L"",
      L"01234567-89AB-CDEF-0123-456789ABCDEF",
      L"{01234567-89AB-CDEF-0123-456789ABCDEF",
      L"{01234567-89AB-CDEF-0123-456789ABCDEG}",
      L"{01234567-89AB-CDEF+0123-456789ABCDEF}",
      L"{01234567-89AB-CDEF-0123-456789ABCDEF} ",
  };
  for (const wchar_t* text : rejected) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(text)));
    GUID guid = kKnown;
    EXPECT_FALSE(platform::GuidFromString(text, &guid));
    EXPECT_EQ(guid, kKnown);
  }
  GUID guid{};
  // Lower-case digits parse to the same value as the upper-case form.
  EXPECT_TRUE(platform::GuidFromString(L"{01234567-89ab-cdef-0123-456789abcdef}", &guid));
  EXPECT_EQ(guid, kKnown);
}

TEST(UuidTest, UuidToStringWritesTheLowerCaseForm) {
  RPC_WSTR text = nullptr;
  ASSERT_EQ(UuidToStringW(&kKnown, &text), RPC_S_OK);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, L"01234567-89ab-cdef-0123-456789abcdef");
  EXPECT_EQ(RpcStringFreeW(&text), RPC_S_OK);
  EXPECT_EQ(text, nullptr);
  // RpcStringFreeW nulled the pointer, so a second free is given null and still succeeds.
  EXPECT_EQ(RpcStringFreeW(&text), RPC_S_OK);  // freeing null is fine

  UUID uuid{};
  ASSERT_EQ(UuidCreate(&uuid), RPC_S_OK);
  ASSERT_EQ(UuidToStringW(&uuid, &text), RPC_S_OK);
  EXPECT_TRUE(std::regex_match(std::wstring(text),
                               std::wregex(L"[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}")));
  RpcStringFreeW(&text);

  // The pointer is preset to a non-null value so the test can show that a failing call clears it.
  text = reinterpret_cast<RPC_WSTR>(0x1);
  EXPECT_EQ(UuidToStringW(nullptr, &text), RPC_S_INVALID_ARG);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(UuidCreate(nullptr), RPC_S_INVALID_ARG);
}

TEST(UuidTest, InjectedFailureStopsCreationAfterTheGivenSuccesses) {
  {
    // One success is allowed, then every creation fails until the scope ends.
    platform::ScopedGuidFailure failure(/*succeedFirst=*/1);
    GUID guid{};
    EXPECT_EQ(CoCreateGuid(&guid), S_OK);
    EXPECT_EQ(CoCreateGuid(&guid), E_FAIL);
    EXPECT_EQ(guid, GUID_NULL);
    UUID uuid = kKnown;
    // UuidCreate draws from the same counter, so it fails too, with its own RPC status, and its
    // output is set to GUID_NULL.
    EXPECT_EQ(UuidCreate(&uuid), RPC_S_UUID_NO_ADDRESS);
    EXPECT_EQ(uuid, GUID_NULL);
  }
  // The destructor has turned injection off, so creation works again.
  GUID guid{};
  EXPECT_EQ(CoCreateGuid(&guid), S_OK);
}

}  // namespace
