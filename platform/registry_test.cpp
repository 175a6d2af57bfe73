// The registry functions' behaviour, on a private hive in memory.
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/registry_hive.h"
#include "platform/registry_test_util.h"
#include "platform/test_support.h"

namespace platform::registry {
namespace {

using testing::Create;
using testing::Key;
using testing::Open;
using testing::Query;
using testing::QueryString;
using testing::SetBinary;
using testing::SetDword;
using testing::SetString;
using testing::SubkeyNames;
using testing::ValueNames;

// Each test owns a ScopedHive for its whole run, so every key a test makes lives only in that
// test's hive and no test sees another's keys.
class RegistryTest : public ::testing::Test {
 protected:
  // A fatal assertion in SetUp skips the test body, so no test runs against a hive that failed to
  // open.
  void SetUp() override { ASSERT_EQ(hive_.status(), ERROR_SUCCESS); }

  ScopedHive hive_;
};

// The assertions below expect a missing value to read back through QueryString as an empty string,
// and use that as a cheap check that a handle still works.
TEST_F(RegistryTest, CreateMakesTheWholePathAndReportsWhetherItWasNew) {
  Key key;
  DWORD disposition = 0;
  ASSERT_EQ(Create(L"SOFTWARE\\Velmora\\Virerado\\Tasks", &key, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ASSERT_EQ(SetDword(key.get(), L"n", 7), ERROR_SUCCESS);

  Key again;
  // This differs from the first path in the case of every name and in its trailing backslash, yet
  // it must reach the same key, so disposition reports an existing key.
  ASSERT_EQ(Create(L"software\\VELMORA\\virerado\\tasks\\", &again, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(QueryString(again.get(), L"missing"), L"");

  Key middle;
  ASSERT_EQ(Open(L"SOFTWARE\\Velmora", KEY_READ, &middle), ERROR_SUCCESS);
  // Only the one key under the middle level exists, and it is listed with the case it was first
  // created with.
  EXPECT_EQ(SubkeyNames(middle.get()), std::vector<std::wstring>{L"Virerado"});

  // Relative to an open key, and the key itself through an empty path.
  Key relative;
  // The path is resolved below `middle` rather than the root, and the value written as "n" is read
  // here as "N", so value lookups also ignore case.
  ASSERT_EQ(Open(L"Virerado\\TASKS", KEY_READ, &relative, middle.get()), ERROR_SUCCESS);
  DWORD value = 0;
  DWORD size = sizeof(value);
  EXPECT_EQ(RegQueryValueExW(relative.get(), L"N", nullptr, nullptr,
                             reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 7u);
  Key self;
  // A null subkey opens the key itself, but through a second, distinct handle rather than the same
  // one.
  EXPECT_EQ(Open(nullptr, KEY_READ, &self, relative.get()), ERROR_SUCCESS);
  EXPECT_NE(self.get(), relative.get());

  Key missing;
  // A failed open must leave the output handle null, not half made.
  EXPECT_EQ(Open(L"SOFTWARE\\Velmora\\Other", KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing.get(), nullptr);
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirFirstCase) {
  Key root;
  ASSERT_EQ(Create(L"Case", &root), ERROR_SUCCESS);
  Key child;
  // The three creates differ only in case, and the expectation that follows shows that all three
  // land on one key that keeps the first spelling.
  ASSERT_EQ(Create(L"MixedCase\xC4", &child, nullptr, root.get()), ERROR_SUCCESS);
  ASSERT_EQ(Create(L"MIXEDCASE\xC4", &child, nullptr, root.get()), ERROR_SUCCESS);
  ASSERT_EQ(Create(L"mixedcase\xE4", &child, nullptr, root.get()), ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(root.get()), std::vector<std::wstring>{L"MixedCase\xC4"});

  ASSERT_EQ(SetString(root.get(), L"szTaskName", L"first"), ERROR_SUCCESS);
  // The second set replaces the data but not the stored name, so the listing still shows
  // "szTaskName" while the query returns "second".
  ASSERT_EQ(SetString(root.get(), L"SZTASKNAME", L"second"), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(root.get()), std::vector<std::wstring>{L"szTaskName"});
  EXPECT_EQ(QueryString(root.get(), L"sztaskname"), L"second");
  EXPECT_EQ(RegDeleteValueW(root.get(), L"SzTaskNAME"), ERROR_SUCCESS);
  EXPECT_TRUE(ValueNames(root.get()).empty());
  EXPECT_EQ(RegDeleteKeyW(root.get(), L"MIXEDcase\xE4"), ERROR_SUCCESS);
  EXPECT_TRUE(SubkeyNames(root.get()).empty());
}

TEST_F(RegistryTest, SubkeysEnumerateInNameOrderUntilNoMoreItems) {
  Key root;
  ASSERT_EQ(Create(L"Order", &root), ERROR_SUCCESS);
  // The expected order follows the folded names: "alpha" before "alpha2" because it is a prefix of
  // it, and "b" before "beta" for the same reason, whatever case each was created with.
  for (const wchar_t* name : {L"gamma", L"Beta", L"alpha", L"Alpha2", L"b"}) {
    Key child;
    ASSERT_EQ(Create(name, &child, nullptr, root.get()), ERROR_SUCCESS);
  }
  EXPECT_EQ(SubkeyNames(root.get()),
            (std::vector<std::wstring>{L"alpha", L"Alpha2", L"b", L"Beta", L"gamma"}));

  wchar_t name[8];
  // A size of 6 counts characters and must include the terminator, so the 6-character name does
  // not fit and the size is left unchanged at 6.
  DWORD size = 6;  // "Alpha2" needs 7 with its terminator
  EXPECT_EQ(RegEnumKeyExW(root.get(), 1, name, &size, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 6u);
  size = 7;
  // On success the size comes back without the terminator, so 7 in gives 6 out.
  EXPECT_EQ(RegEnumKeyExW(root.get(), 1, name, &size, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(size, 6u);
  EXPECT_STREQ(name, L"Alpha2");
  size = 8;
  // Index 5 is one past the last of the five subkeys (0 to 4).
  EXPECT_EQ(RegEnumKeyExW(root.get(), 5, name, &size, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
}

// Values keep the order in which they were first added, unlike subkeys, which sort by name.
TEST_F(RegistryTest, ValuesEnumerateInInsertionOrderAndKeepTheirPlace) {
  Key key;
  ASSERT_EQ(Create(L"Values", &key), ERROR_SUCCESS);
  for (const wchar_t* name : {L"zeta", L"alpha", L"mid"}) {
    ASSERT_EQ(SetDword(key.get(), name, 1), ERROR_SUCCESS);
  }
  // Replacing a value, even with one of another type, updates it where it stands.
  ASSERT_EQ(SetString(key.get(), L"ALPHA", L"now text"), ERROR_SUCCESS);  // keeps its place
  EXPECT_EQ(ValueNames(key.get()), (std::vector<std::wstring>{L"zeta", L"alpha", L"mid"}));
  ASSERT_EQ(RegDeleteValueW(key.get(), L"zeta"), ERROR_SUCCESS);
  // A deleted value set again counts as new, so it moves to the end of the order.
  ASSERT_EQ(SetDword(key.get(), L"zeta", 2), ERROR_SUCCESS);  // back at the end
  EXPECT_EQ(ValueNames(key.get()), (std::vector<std::wstring>{L"alpha", L"mid", L"zeta"}));

  // Name too long for the buffer; data too long: the needed size comes back.
  wchar_t name[8];
  // Index 0 is now "alpha", which needs 6 characters with its terminator, so a name size of 5
  // fails first.
  DWORD nameSize = 5;
  DWORD type = 0;
  BYTE data[4];
  DWORD dataSize = sizeof(data);
  EXPECT_EQ(RegEnumValueW(key.get(), 0, name, &nameSize, nullptr, &type, data, &dataSize),
            ERROR_MORE_DATA);
  // Now the name fits, but the data of "now text" is 8 characters plus a terminator, which the
  // 4-byte buffer cannot hold, so the needed byte count comes back.
  nameSize = 8;
  EXPECT_EQ(RegEnumValueW(key.get(), 0, name, &nameSize, nullptr, &type, data, &dataSize),
            ERROR_MORE_DATA);
  EXPECT_EQ(dataSize, 9 * sizeof(wchar_t));
  EXPECT_EQ(type, REG_SZ);
  // With three values, index 3 is the first one past the end; both data pointers are null, since
  // only the result matters here.
  EXPECT_EQ(RegEnumValueW(key.get(), 3, name, &nameSize, nullptr, &type, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryTest, QuerySizesFollowTheApi) {
  Key key;
  ASSERT_EQ(Create(L"Sizes", &key), ERROR_SUCCESS);
  ASSERT_EQ(SetString(key.get(), L"text", L"abc"), ERROR_SUCCESS);

  DWORD type = 0;
  DWORD size = 0;
  ASSERT_EQ(RegQueryValueExW(key.get(), L"text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 4 * sizeof(wchar_t));  // terminator included

  wchar_t buffer[4] = {L'x', L'x', L'x', L'x'};
  // Room for 3 characters is one short of "abc" plus its terminator, so the call reports the 4
  // characters needed. The next call reuses that size unchanged and succeeds.
  size = 3 * sizeof(wchar_t);
  EXPECT_EQ(RegQueryValueExW(key.get(), L"text", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer),
                             &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 4 * sizeof(wchar_t));
  EXPECT_EQ(RegQueryValueExW(key.get(), L"text", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer),
                             &size),
            ERROR_SUCCESS);
  // The comparison works because the call wrote the terminator over the last 'x' of the buffer.
  EXPECT_STREQ(buffer, L"abc");

  // Text written without a terminator, or with text after one, reads back as
  // the text up to the first terminator, terminated.
  const wchar_t unterminated[] = {L'h', L'i'};
  ASSERT_EQ(RegSetValueExW(key.get(), L"raw", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(unterminated), sizeof(unterminated)),
            ERROR_SUCCESS);
  EXPECT_EQ(QueryString(key.get(), L"raw"), L"hi");
  // sizeof counts the whole array, so "two" and both terminators are stored, and the query still
  // returns only "one".
  const wchar_t embedded[] = L"one\0two";
  ASSERT_EQ(RegSetValueExW(key.get(), L"raw", 0, REG_SZ, reinterpret_cast<const BYTE*>(embedded),
                           sizeof(embedded)),
            ERROR_SUCCESS);
  EXPECT_EQ(QueryString(key.get(), L"raw"), L"one");

  size = 100;
  // A lookup that finds nothing must leave the caller's size untouched.
  EXPECT_EQ(RegQueryValueExW(key.get(), L"absent", nullptr, &type, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(size, 100u);
}

TEST_F(RegistryTest, EveryTypeRoundTrips) {
  Key key;
  ASSERT_EQ(Create(L"Types", &key), ERROR_SUCCESS);
  // bytesOf copies an object's raw bytes, and textBytes copies text together with its terminator,
  // which is the form RegSetValueExW takes.
  auto bytesOf = [](const auto& value) {
    const auto* p = reinterpret_cast<const BYTE*>(&value);
    return std::vector<BYTE>(p, p + sizeof(value));
  };
  auto textBytes = [](const std::wstring& text) {
    const auto* p = reinterpret_cast<const BYTE*>(text.c_str());
    return std::vector<BYTE>(p, p + (text.size() + 1) * sizeof(wchar_t));
  };
  // 7 bytes past 64 KiB, filled with i*31 taken modulo 256, so the bytes vary and a shifted or
  // truncated copy would not compare equal.
  std::vector<BYTE> big(64 * 1024 + 7);
  for (std::size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<BYTE>(i * 31);
  }
  const std::wstring bigText(64 * 1024, L'\x416');
  struct Case {
    const char* label;
    DWORD type;
    std::vector<BYTE> data;
  };
  const Case cases[] = {
      {"dword max", REG_DWORD, bytesOf(DWORD{0xFFFFFFFFu})},
      {"dword zero", REG_DWORD, bytesOf(DWORD{0})},
      {"binary with zeros", REG_BINARY, {0, 1, 0, 255, 0}},
      {"empty binary", REG_BINARY, {}},
      {"none", REG_NONE, {9, 8}},
      {"empty text", REG_SZ, textBytes(L"")},
      {"non-ASCII text", REG_SZ, textBytes(L"Gr\xFC\xDF \x416 \x1F600")},
      {"expandable text", REG_EXPAND_SZ, textBytes(L"%STATE%\\x")},
      {"64 KiB binary", REG_BINARY, big},
      {"64 KiB text", REG_SZ, textBytes(bigText)},
  };
  // Every case writes the same name "v", so each round also replaces the previous case's value,
  // often one of another type.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(RegSetValueExW(key.get(), L"v", 0, c.type, c.data.data(),
                             static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS);
    DWORD type = 99;
    std::vector<BYTE> data;
    ASSERT_EQ(Query(key.get(), L"v", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    // The data must come back byte for byte, terminators included, as it went in.
    EXPECT_EQ(data, c.data);
  }

  // A DWORD of all ones read through a signed 32-bit number is -1.
  ASSERT_EQ(SetDword(key.get(), L"n", 4294967295u), ERROR_SUCCESS);
  LONG signedValue = 0;
  DWORD size = sizeof(signedValue);
  ASSERT_EQ(RegQueryValueExW(key.get(), L"n", nullptr, nullptr,
                             reinterpret_cast<BYTE*>(&signedValue), &size),
            ERROR_SUCCESS);
  // 4294967295 is 0xFFFFFFFF, which as a signed 32-bit two's-complement number reads as -1.
  EXPECT_EQ(signedValue, -1);
}

TEST_F(RegistryTest, NullAndEmptyNamesAreTheDefaultValue) {
  Key key;
  ASSERT_EQ(Create(L"Default", &key), ERROR_SUCCESS);
  ASSERT_EQ(SetString(key.get(), nullptr, L"unnamed"), ERROR_SUCCESS);
  EXPECT_EQ(QueryString(key.get(), L""), L"unnamed");
  // The default value is listed by enumeration under an empty name.
  EXPECT_EQ(ValueNames(key.get()), std::vector<std::wstring>{L""});
  EXPECT_EQ(RegDeleteValueW(key.get(), L""), ERROR_SUCCESS);
  // The value deleted through "" is the same one that null names, so deleting it a second time
  // through null finds nothing.
  EXPECT_EQ(RegDeleteValueW(key.get(), nullptr), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, AccessRightsOfTheHandleAreEnforced) {
  Key setup;
  ASSERT_EQ(Create(L"Rights\\Child", &setup), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(setup.get(), L"v", 1), ERROR_SUCCESS);

  Key reader;
  // Adding KEY_WOW64_64KEY to KEY_READ is accepted and does not widen the rights, so every change
  // below is refused.
  ASSERT_EQ(Open(L"Rights", KEY_READ | KEY_WOW64_64KEY, &reader), ERROR_SUCCESS);
  Key child;
  EXPECT_EQ(SetDword(reader.get(), L"v", 2), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(reader.get(), L"v"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Create(L"New", &child, nullptr, reader.get()), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(reader.get(), L"Child"), ERROR_ACCESS_DENIED);
  // The refused create left no "New" key, and read rights still allow enumeration.
  EXPECT_EQ(SubkeyNames(reader.get()), std::vector<std::wstring>{L"Child"});

  Key writer;
  ASSERT_EQ(Open(L"Rights\\Child", KEY_WRITE, &writer), ERROR_SUCCESS);
  DWORD size = 0;
  // A handle opened with only KEY_WRITE cannot read data, even just to ask for its size.
  EXPECT_EQ(RegQueryValueExW(writer.get(), L"v", nullptr, nullptr, nullptr, &size),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetDword(writer.get(), L"v", 3), ERROR_SUCCESS);

  // A created key's handle reads and writes whatever was asked for.
  Key created;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Rights\\Made", 0, nullptr, 0, KEY_WRITE, nullptr,
                            created.out(), nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(SetDword(created.get(), L"v", 4), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(created.get(), L"v", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
}

TEST_F(RegistryTest, DeletingKeys) {
  Key parent;
  // `parent` actually holds the handle of Leaf, the last key of the path; it only keeps the whole
  // path in place.
  ASSERT_EQ(Create(L"Del\\Parent\\Leaf", &parent), ERROR_SUCCESS);
  Key leaf;
  ASSERT_EQ(Open(L"Del\\Parent\\Leaf", KEY_ALL_ACCESS, &leaf), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(leaf.get(), L"v", 1), ERROR_SUCCESS);

  // A key with subkeys stays whole.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Del\\Parent"), ERROR_ACCESS_DENIED);
  // The failed delete left the open handle to Leaf working and its value readable.
  EXPECT_EQ(QueryString(leaf.get(), L"missing"), L"");
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(leaf.get(), L"v", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);

  // Delete paths are matched without regard to case as well.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"del\\parent\\LEAF"), ERROR_SUCCESS);
  // An open handle to a deleted key fails reads, writes and (through the helper) enumeration with
  // ERROR_KEY_DELETED rather than seeing an empty key.
  EXPECT_EQ(RegQueryValueExW(leaf.get(), L"v", nullptr, nullptr, nullptr, &size),
            ERROR_KEY_DELETED);
  EXPECT_EQ(SetDword(leaf.get(), L"v", 2), ERROR_KEY_DELETED);
  EXPECT_EQ(SubkeyNames(leaf.get()), std::vector<std::wstring>{});
  // Made again, it is a new key: the old handle still sees a deleted one and
  // the old values are gone.
  Key again;
  // The new key is a different row, so the old handle stays tied to the deleted one.
  ASSERT_EQ(Create(L"Del\\Parent\\Leaf", &again), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(leaf.get(), L"v", 2), ERROR_KEY_DELETED);
  EXPECT_TRUE(ValueNames(again.get()).empty());
  // Closing a handle to a deleted key still succeeds.
  EXPECT_EQ(RegCloseKey(leaf.release()), ERROR_SUCCESS);

  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Del\\Nothing"), ERROR_FILE_NOT_FOUND);
  // An empty or null subkey is refused, not taken as the key itself.
  EXPECT_EQ(RegDeleteKeyW(again.get(), L""), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegDeleteKeyW(again.get(), nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, HandlesAreCheckedAndNeverReused) {
  Key key;
  ASSERT_EQ(Create(L"Handles", &key), ERROR_SUCCESS);
  const HKEY stale = key.release();
  ASSERT_EQ(RegCloseKey(stale), ERROR_SUCCESS);
  // A closed handle is refused from then on, whether to close it again or to use it.
  EXPECT_EQ(RegCloseKey(stale), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetDword(stale, L"v", 1), ERROR_INVALID_HANDLE);
  Key other;
  ASSERT_EQ(Open(L"Handles", KEY_READ, &other), ERROR_SUCCESS);
  // A handle opened after the close gets a value that differs from the stale one.
  EXPECT_NE(other.get(), stale);
  // Closing the predefined root succeeds, and the root stays usable.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);

  // A handle of another hive is not valid in this one.
  HKEY fromInner = nullptr;
  {
    // While `inner` lives, the root means the inner hive; the handle opened here outlives that
    // hive.
    ScopedHive inner;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &fromInner), ERROR_SUCCESS);
  }
  EXPECT_EQ(SetDword(fromInner, L"v", 1), ERROR_INVALID_HANDLE);
  // After `inner` ends, calls reach the outer hive again, and the handle from the inner hive stays
  // refused.
  EXPECT_EQ(SubkeyNames(other.get()), std::vector<std::wstring>{});
  DWORD count = 0;
  EXPECT_EQ(RegQueryInfoKeyW(other.get(), nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
}

TEST_F(RegistryTest, BadArgumentsAreRefusedAndChangeNothing) {
  Key key;
  ASSERT_EQ(Create(L"Args", &key), ERROR_SUCCESS);
  const std::wstring longName(kMaxKeyNameChars + 1, L'k');
  const wchar_t surrogate[] = {L'a', static_cast<wchar_t>(0xD800), L'\0'};
  const DWORD dword = 1;
  struct Case {
    const char* label;
    LONG result;
  };
  Key out;
  // Every call runs while the array is built, in order, so the loop only checks the stored
  // results, each expected to be ERROR_INVALID_PARAMETER.
  const Case cases[] = {
      {"null result handle", RegOpenKeyExW(key.get(), L"x", 0, KEY_READ, nullptr)},
      {"empty name in path", Create(L"a\\\\b", &out, nullptr, key.get())},
      {"leading backslash", Create(L"\\a", &out, nullptr, key.get())},
      {"key name too long", Create(longName.c_str(), &out, nullptr, key.get())},
      {"unknown type",
       RegSetValueExW(key.get(), L"v", 0, 7, reinterpret_cast<const BYTE*>(&dword), sizeof(dword))},
      {"text of partial characters",
       RegSetValueExW(key.get(), L"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"ab"), 5)},
      {"text with a surrogate",
       RegSetValueExW(key.get(), L"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(surrogate),
                      sizeof(surrogate))},
      {"null data with a size", RegSetValueExW(key.get(), L"v", 0, REG_BINARY, nullptr, 4)},
      {"data over the limit",
       RegSetValueExW(key.get(), L"v", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&dword),
                      kMaxValueBytes + 1)},
      {"data without its size",
       RegQueryValueExW(key.get(), L"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&out), nullptr)},
      {"enumeration without a name buffer",
       RegEnumKeyExW(key.get(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.result, ERROR_INVALID_PARAMETER);
  }
  // No refused call may leave anything behind, neither a value nor a subkey.
  EXPECT_TRUE(ValueNames(key.get()).empty());
  EXPECT_TRUE(SubkeyNames(key.get()).empty());
}

TEST_F(RegistryTest, QueryInfoKeyCountsAndMeasures) {
  Key key;
  ASSERT_EQ(Create(L"Info", &key), ERROR_SUCCESS);
  Key child;
  ASSERT_EQ(Create(L"abc", &child, nullptr, key.get()), ERROR_SUCCESS);
  ASSERT_EQ(Create(L"abcdef", &child, nullptr, key.get()), ERROR_SUCCESS);
  ASSERT_EQ(SetString(key.get(), L"name5", L"\x416\x416\x416"), ERROR_SUCCESS);
  ASSERT_EQ(SetBinary(key.get(), L"n", std::vector<BYTE>(10)), ERROR_SUCCESS);
  DWORD subKeys = 0, maxSubKey = 0, values = 0, maxName = 0, maxData = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr,
                             &values, &maxName, &maxData, nullptr, nullptr),
            ERROR_SUCCESS);
  // Two subkeys, and two values: "name5" and "n".
  EXPECT_EQ(subKeys, 2u);
  // The longest subkey name, "abcdef", counts 6 characters without a terminator.
  EXPECT_EQ(maxSubKey, 6u);
  EXPECT_EQ(values, 2u);
  // The longest value name, "name5", counts 5 characters.
  EXPECT_EQ(maxName, 5u);
  // The text's bytes exceed the 10 bytes of the binary value, so the text decides the maximum.
  EXPECT_EQ(maxData, 16u);  // three characters and the terminator
}

// Uses a hive file rather than memory, so the four threads contend for one database, and every
// write to "shared" at the root collides with the others.
TEST(RegistryThreadsTest, ConcurrentCallersInOneProcessAllSucceed) {
  TempDir dir;
  ScopedHive hive(dir.path() / "hive.db");
  ASSERT_EQ(hive.status(), ERROR_SUCCESS);
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  std::vector<std::thread> threads;
  // Each thread counts failures in its own slot, so the vector needs no lock; the counts are read
  // only after the joins.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      const std::wstring path = L"Threads\\T" + std::to_wstring(t);
      for (int i = 0; i < kRounds; ++i) {
        Key key;
        if (Create(path.c_str(), &key) != ERROR_SUCCESS ||
            SetDword(key.get(), std::to_wstring(i).c_str(), static_cast<DWORD>(i)) !=
                ERROR_SUCCESS ||
            SetDword(HKEY_LOCAL_MACHINE, L"shared", static_cast<DWORD>(i)) != ERROR_SUCCESS) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(failures[t], 0);
    Key key;
    ASSERT_EQ(Open((L"Threads\\T" + std::to_wstring(t)).c_str(), KEY_READ, &key), ERROR_SUCCESS);
    // Each thread wrote the value names "0" to "49" under its own key, so 50 distinct values must
    // be there.
    EXPECT_EQ(ValueNames(key.get()).size(), static_cast<std::size_t>(kRounds));
  }
}

}  // namespace
}  // namespace platform::registry
