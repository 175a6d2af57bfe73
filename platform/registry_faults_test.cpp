/*
 * Tests fault injection against a fresh in-memory hive per test: case-insensitive full-path
 * matching, the skip and count window, value-name filters, and a sweep that fails each call of a
 * save in turn.
 */
#include "platform/registry_faults.h"

#include <gtest/gtest.h>

#include "platform/registry_hive.h"
#include "platform/registry_test_util.h"

namespace platform::registry {
namespace {

using testing::Create;
using testing::Key;
using testing::Open;
using testing::QueryString;
using testing::SetDword;
using testing::SetString;
using testing::SubkeyNames;
using testing::ValueNames;

class RegistryFaultTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(hive_.status(), ERROR_SUCCESS); }
  // Removes any fault still armed, so none leaks into the next test.
  void TearDown() override { ClearFaults(); }

  ScopedHive hive_;
};

TEST_F(RegistryFaultTest, OpenAndCreateFailForTheNamedKeyOnly) {
  Key key;
  ASSERT_EQ(Create(L"SOFTWARE\\Velmora\\Virerado\\Tasks", &key), ERROR_SUCCESS);
  // The lowercase path still matches, and kForever makes all three opens below fail, hence three
  // hits.
  ScopedFault open({FaultOp::kOpenKey, L"software\\velmora\\virerado\\TASKS", ERROR_ACCESS_DENIED,
                    0, Fault::kForever});
  ScopedFault create(
      {FaultOp::kCreateKey, L"SOFTWARE\\Velmora\\Virerado\\Tasks\\New", ERROR_CANTWRITE});

  Key opened;
  EXPECT_EQ(Open(L"SOFTWARE\\Velmora\\Virerado\\Tasks", KEY_READ, &opened), ERROR_ACCESS_DENIED);
  EXPECT_EQ(opened.get(), nullptr);
  Key parent;
  ASSERT_EQ(Open(L"SOFTWARE\\Velmora", KEY_READ, &parent), ERROR_SUCCESS);
  // The path is the full one, however the key is reached.
  EXPECT_EQ(Open(L"Virerado\\Tasks", KEY_READ, &opened, parent.get()), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Open(L"SOFTWARE\\Velmora\\Virerado\\Tasks", KEY_READ, &opened), ERROR_ACCESS_DENIED);
  EXPECT_EQ(open.hits(), 3);

  // The fault fires once: the failed create leaves no subkey, the retry succeeds, and Other never
  // matched.
  EXPECT_EQ(Create(L"New", &opened, nullptr, key.get()), ERROR_CANTWRITE);
  EXPECT_TRUE(SubkeyNames(key.get()).empty());
  EXPECT_EQ(Create(L"New", &opened, nullptr, key.get()), ERROR_SUCCESS);  // once only
  EXPECT_EQ(Create(L"Other", &opened, nullptr, key.get()), ERROR_SUCCESS);
}

TEST_F(RegistryFaultTest, CountdownPicksTheNthCallAndAnEmptyPathMatchesAll) {
  Key key;
  ASSERT_EQ(Create(L"Count", &key), ERROR_SUCCESS);
  // With skip 2 and count 1, calls 0 and 1 succeed, call 2 fails, and calls 3 and 4 are past the
  // window.
  ScopedFault third({FaultOp::kSetValue, L"", ERROR_CANTWRITE, 2, 1});
  std::vector<LONG> results;
  for (DWORD i = 0; i < 5; ++i) {
    results.push_back(SetDword(key.get(), L"v", i));
  }
  EXPECT_EQ(results, (std::vector<LONG>{ERROR_SUCCESS, ERROR_SUCCESS, ERROR_CANTWRITE,
                                        ERROR_SUCCESS, ERROR_SUCCESS}));
  EXPECT_EQ(third.hits(), 1);

  // A value filter; deletes of keys and values fail on their own ops.
  ScopedFault value({FaultOp::kDeleteValue, L"count", ERROR_ACCESS_DENIED, 0, 1, L"V"});
  ScopedFault deleteKey({FaultOp::kDeleteKey, L"Count\\Child", ERROR_ACCESS_DENIED});
  // The set fault above is exhausted, so this set succeeds.
  ASSERT_EQ(SetDword(key.get(), L"w", 1), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key.get(), L"w"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key.get(), L"v"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ValueNames(key.get()), std::vector<std::wstring>{L"v"});
  Key child;
  ASSERT_EQ(Create(L"Child", &child, nullptr, key.get()), ERROR_SUCCESS);
  // Delete key is matched on the key being deleted; count 1 lets the retry below succeed.
  EXPECT_EQ(RegDeleteKeyW(key.get(), L"Child"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SubkeyNames(key.get()), std::vector<std::wstring>{L"Child"});
  EXPECT_EQ(RegDeleteKeyW(key.get(), L"Child"), ERROR_SUCCESS);
}

// A save of several values and a key, failed at each call in turn: every
// call either succeeds or fails with the injected code, and what is stored
// is always whole: a value is absent or holds exactly what was written.
TEST_F(RegistryFaultTest, EveryFailurePointLeavesStoredDataWhole) {
  const std::vector<std::pair<std::wstring, std::wstring>> values = {
      {L"szTaskName", L"Daily Scan"}, {L"szUser", L"operator"}, {L"AssignedTasks", L"K1:S1:C1"}};
  // Both faults fire at the n-th matching call of their own operation; the sweep ends at the first
  // n beyond the calls the save makes.
  for (int n = 0;; ++n) {
    SCOPED_TRACE(n);
    // A fresh hive each round, so nothing stored in an earlier round is counted.
    ScopedHive hive;
    ScopedFault set({FaultOp::kSetValue, L"", ERROR_CANTWRITE, n, 1});
    ScopedFault create({FaultOp::kCreateKey, L"", ERROR_CANTWRITE, n, 1});
    Key key;
    const LONG created = Create(L"SOFTWARE\\Velmora\\Virerado\\Tasks\\{1}", &key);
    ASSERT_TRUE(created == ERROR_SUCCESS || created == ERROR_CANTWRITE);
    if (created == ERROR_SUCCESS) {
      for (const auto& [name, text] : values) {
        const LONG result = SetString(key.get(), name.c_str(), text);
        ASSERT_TRUE(result == ERROR_SUCCESS || result == ERROR_CANTWRITE);
      }
    } else {
      Key missing;
      EXPECT_EQ(Open(L"SOFTWARE\\Velmora\\Virerado\\Tasks\\{1}", KEY_READ, &missing),
                ERROR_FILE_NOT_FOUND);
    }
    int written = 0;
    for (const auto& [name, text] : values) {
      // With no key, every value counts as absent.
      const std::wstring stored = key.get() == nullptr ? L"" : QueryString(key.get(), name.c_str());
      EXPECT_TRUE(stored.empty() || stored == text) << std::string(name.begin(), name.end());
      written += stored == text ? 1 : 0;
    }
    // No hits means n passed every call, so the whole save ran and all three values must be there.
    if (set.hits() + create.hits() == 0) {
      EXPECT_EQ(written, 3);
      break;
    }
    // A fault fired, so at least one value must be missing.
    EXPECT_LT(written, 3);
  }
}

}  // namespace
}  // namespace platform::registry
