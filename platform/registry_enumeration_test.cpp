// Enumeration by index continues from where the handle's last call stopped.
// Whatever changes between calls, in this process or through another
// connection, and in whatever order the indices come, every answer must be
// the one a handle opened just now (counting from the first) gives.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/registry_hive.h"
#include "platform/registry_store.h"
#include "platform/registry_test_util.h"
#include "platform/registry_transaction.h"
#include "platform/registry_values.h"
#include "platform/test_support.h"

namespace platform::registry {
namespace {

using testing::Create;
using testing::Key;
using testing::Open;
using testing::SetBinary;
using testing::SetDword;
using testing::SetString;

// Everything one enumeration call reports, so a single comparison checks result, name, type and
// data together.
struct Answer {
  LONG result = ERROR_SUCCESS;
  std::wstring name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;

  bool operator==(const Answer&) const = default;
};

// Lets gtest print an Answer on failure. Each wide character is cut to one byte, which reads well
// only for the ASCII names used here.
void PrintTo(const Answer& answer, std::ostream* out) {
  *out << "{" << answer.result << ", \"";
  for (const wchar_t c : answer.name) *out << static_cast<char>(c);
  *out << "\", type " << answer.type << ", " << answer.data.size() << " bytes}";
}

// One RegEnumKeyExW call with room for any key name. On success the size is the name's length
// without the null, so exactly the name is kept.
Answer Subkey(HKEY key, DWORD index) {
  Answer answer;
  wchar_t name[kMaxKeyNameChars + 1];
  DWORD size = kMaxKeyNameChars + 1;
  answer.result = RegEnumKeyExW(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
  if (answer.result == ERROR_SUCCESS) answer.name.assign(name, size);
  return answer;
}

// One RegEnumValueW call. The 64 KiB data buffer holds every value these tests write, including
// the 3000-character one.
Answer Value(HKEY key, DWORD index) {
  Answer answer;
  std::vector<wchar_t> name(kMaxValueNameChars + 1);
  DWORD nameSize = static_cast<DWORD>(name.size());
  answer.data.resize(64 * 1024);
  DWORD dataSize = static_cast<DWORD>(answer.data.size());
  answer.result = RegEnumValueW(key, index, name.data(), &nameSize, nullptr, &answer.type,
                                answer.data.data(), &dataSize);
  if (answer.result == ERROR_SUCCESS) {
    answer.name.assign(name.data(), nameSize);
    answer.data.resize(dataSize);
  } else {
    // On failure the answer keeps only the result, so failing calls compare equal whatever the
    // buffers held.
    answer.type = REG_NONE;
    answer.data.clear();
  }
  return answer;
}

using Enumerate = Answer (*)(HKEY, DWORD);

// What counting from the first gives: a handle opened now has no cursor.
Answer Counted(const wchar_t* path, Enumerate enumerate, DWORD index) {
  // The reference: a handle opened anew for each call has never enumerated.
  Key fresh;
  if (const LONG opened = Open(path, KEY_READ, &fresh); opened != ERROR_SUCCESS) {
    // An open failure becomes the expected result, so the comparison fails with a readable
    // message.
    Answer failed;
    failed.result = opened;
    return failed;
  }
  return enumerate(fresh.get(), index);
}

// One call of a walk, after an optional change of the hive.
struct Step {
  DWORD index;
  std::function<void()> change = {};
};

// For each step the change is made first, then the reference is taken through a fresh handle, then
// `handle` answers. Both see the hive after the change, so any difference can only come from the
// handle's kept cursor.
void Walk(HKEY handle, const wchar_t* path, Enumerate enumerate, const std::vector<Step>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i) + ", index " + std::to_string(steps[i].index));
    if (steps[i].change) steps[i].change();
    const Answer expected = Counted(path, enumerate, steps[i].index);
    EXPECT_EQ(enumerate(handle, steps[i].index), expected);
  }
}

// Parent of the subkeys b d f h j.
constexpr const wchar_t* kKeys = L"SOFTWARE\\Walk";
// Its subkey d holds the six values.
constexpr const wchar_t* kValues = L"SOFTWARE\\Walk\\d";

// Changes go through a separate handle with full access, so the walked handles only read. An
// ASSERT failure in this void helper returns from it and records the failure.
void Change(const std::function<LONG(HKEY)>& change, const wchar_t* path = kValues) {
  Key key;
  ASSERT_EQ(Open(path, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  ASSERT_EQ(change(key.get()), ERROR_SUCCESS);
}

void MakeSubkey(const wchar_t* name) {
  Change(
      [&](HKEY parent) {
        Key made;
        return Create(name, &made, nullptr, parent);
      },
      kKeys);
}

void DeleteSubkey(const wchar_t* name) {
  Change([&](HKEY parent) { return RegDeleteKeyW(parent, name); }, kKeys);
}

void SetValue(const wchar_t* name, DWORD number) {
  Change([&](HKEY key) { return SetDword(key, name, number); });
}

void DeleteValue(const wchar_t* name) {
  Change([&](HKEY key) { return RegDeleteValueW(key, name); });
}

// Subkeys b d f h j of kKeys; values v0..v5 of its subkey d, of every type.
void Populate() {
  // The subkeys are made out of name order. The cases below expect name order back (a new "a"
  // lands before the cursor, "e" right after it), while values stay in the order they were set.
  for (const wchar_t* name : {L"j", L"b", L"h", L"d", L"f"}) {
    Key made;
    ASSERT_EQ(Create((std::wstring(kKeys) + L"\\" + name).c_str(), &made), ERROR_SUCCESS);
  }
  Key values;
  ASSERT_EQ(Open(kValues, KEY_ALL_ACCESS, &values), ERROR_SUCCESS);
  ASSERT_EQ(SetString(values.get(), L"v0", L"zero"), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(values.get(), L"v1", 1), ERROR_SUCCESS);
  ASSERT_EQ(SetString(values.get(), L"v2", L"%two%", REG_EXPAND_SZ), ERROR_SUCCESS);
  ASSERT_EQ(SetBinary(values.get(), L"v3", {3, 0, 3}), ERROR_SUCCESS);
  ASSERT_EQ(SetBinary(values.get(), L"v4", {}), ERROR_SUCCESS);
  // The empty name is the default value, making six values in all.
  ASSERT_EQ(SetString(values.get(), L"", L"default"), ERROR_SUCCESS);
}

std::vector<Step> Forward(DWORD from, DWORD to) {
  std::vector<Step> steps;
  // Inclusive of both ends, with no change before any step.
  for (DWORD index = from; index <= to; ++index) steps.push_back({index});
  return steps;
}

std::vector<Step> Concat(std::vector<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct WalkCase {
  const char* what;
  std::vector<Step> steps;
};

// Index orders that are not one step forward: backwards, skipping, the
// same index again (a retry with a larger buffer), past the end and back.
std::vector<Step> Jumps() {
  // Fifteen calls. Index 9 is past the end of both lists, 3 is asked twice in a row, and 6 is
  // asked, left and asked again.
  return {{0}, {1}, {2}, {1}, {0}, {3}, {3}, {5}, {4}, {2}, {9}, {0}, {6}, {5}, {6}};
}

class RegistryEnumerationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(hive_.status(), ERROR_SUCCESS);
    Populate();
  }

  ScopedHive hive_;
};

TEST_F(RegistryEnumerationTest, SubkeyWalksMatchCountingFromTheFirst) {
  // On b d f h j: after b and d, making "a" gives a b d f h j, so index 2 is d again. Deleting d
  // instead gives b f h j, so index 2 is h. Deleting b after index 2 gave f leaves d f h j, so the
  // repeated index 2 must now give h.
  const WalkCase cases[] = {
      {"forward past the end", Forward(0, 6)},
      {"jumps", Jumps()},
      {"a key made before the cursor",
       Concat({Forward(0, 1), {{2, [] { MakeSubkey(L"a"); }}}, Forward(3, 6)})},
      {"a key made right after the cursor",
       Concat({Forward(0, 1), {{2, [] { MakeSubkey(L"e"); }}}, Forward(3, 6)})},
      {"the cursor's key deleted",
       Concat({Forward(0, 1), {{2, [] { DeleteSubkey(L"d"); }}}, Forward(3, 5)})},
      {"the next key deleted",
       Concat({Forward(0, 1), {{2, [] { DeleteSubkey(L"f"); }}}, Forward(3, 5)})},
      {"a key before deleted, the same index asked again",
       Concat({Forward(0, 2), {{2, [] { DeleteSubkey(L"b"); }}}, Forward(3, 5)})},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case walks a newly populated hive, so no case sees the changes of an earlier one.
    ScopedHive fresh;
    Populate();
    Key handle;
    ASSERT_EQ(Open(kKeys, KEY_READ, &handle), ERROR_SUCCESS);
    Walk(handle.get(), kKeys, &Subkey, c.steps);
  }
}

TEST_F(RegistryEnumerationTest, ValueWalksMatchCountingFromTheFirst) {
  // Values are v0 v1 v2 v3 v4 and the default. Deleting v0 after index 2 makes index 3 give v4.
  // Setting "V0" must leave the value at index 0. Deleting v1 and setting it again puts it after
  // the default, at index 5.
  const WalkCase cases[] = {
      {"forward past the end", Forward(0, 7)},
      {"jumps", Jumps()},
      {"an earlier value deleted",
       Concat({Forward(0, 2), {{3, [] { DeleteValue(L"v0"); }}}, Forward(4, 6)})},
      {"the cursor's value deleted",
       Concat({Forward(0, 1), {{2, [] { DeleteValue(L"v1"); }}}, Forward(3, 6)})},
      {"a value added at the end",
       Concat({Forward(0, 1), {{2, [] { SetValue(L"w", 9); }}}, Forward(3, 8)})},
      {"an earlier value set again keeps its place",
       Concat({Forward(0, 1), {{2, [] { SetValue(L"V0", 5); }}}, Forward(3, 7)})},
      {"a value deleted and set again moves to the end", Concat({Forward(0, 2),
                                                                 {{3,
                                                                   [] {
                                                                     // Deleted and made again inside one change, so the
                                                                     // walk never sees the gap between the two.
                                                                     DeleteValue(L"v1");
                                                                     SetValue(L"v1", 2);
                                                                   }}},
                                                                 Forward(4, 7)})},
      {"the value at the cursor changes type and size",
       Concat({Forward(0, 2),
               {{2, [] { Change([](HKEY key) { return SetString(key, L"v2", L"longer"); }); }}},
               Forward(3, 7)})},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedHive fresh;
    Populate();
    Key handle;
    // A read-only handle: every change goes through Change's own handle.
    ASSERT_EQ(Open(kValues, KEY_READ, &handle), ERROR_SUCCESS);
    Walk(handle.get(), kValues, &Value, c.steps);
  }
}

// Each handle keeps its own place; a change made through one is seen by the
// others' next calls.
TEST_F(RegistryEnumerationTest, InterleavedHandlesEachAnswerTheirOwnIndex) {
  Key first;
  Key second;
  Key keys;
  // Only `first` can write, so the deletion before call 5 goes through one of the walked handles.
  ASSERT_EQ(Open(kValues, KEY_ALL_ACCESS, &first), ERROR_SUCCESS);
  ASSERT_EQ(Open(kValues, KEY_READ, &second), ERROR_SUCCESS);
  ASSERT_EQ(Open(kKeys, KEY_READ, &keys), ERROR_SUCCESS);
  struct Call {
    HKEY handle;
    Enumerate enumerate;
    const wchar_t* path;
    DWORD index;
  };
  const Call calls[] = {
      {first.get(), &Value, kValues, 0},  {second.get(), &Value, kValues, 0},
      {first.get(), &Value, kValues, 1},  {keys.get(), &Subkey, kKeys, 0},
      {second.get(), &Value, kValues, 1}, {first.get(), &Value, kValues, 2},
      {keys.get(), &Subkey, kKeys, 1},    {second.get(), &Value, kValues, 4},
      {first.get(), &Value, kValues, 3},  {second.get(), &Value, kValues, 5},
      {keys.get(), &Subkey, kKeys, 2},
  };
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    // Before call 5, v0 is deleted, leaving v1 v2 v3 v4 and the default. first's index 2 then
    // gives v3, second's jump from 1 to 4 lands on the default value, and its index 5 is past the
    // end.
    if (i == 5) {
      ASSERT_EQ(RegDeleteValueW(first.get(), L"v0"), ERROR_SUCCESS);
    }
    const Call& call = calls[i];
    EXPECT_EQ(call.enumerate(call.handle, call.index),
              Counted(call.path, call.enumerate, call.index));
  }
}

// The predefined root keeps a cursor per thread instead of per handle.
TEST_F(RegistryEnumerationTest, RootWalksMatchCountingFromTheFirst) {
  // The root also holds SOFTWARE from Populate, so its subkeys are B D F SOFTWARE before any step.
  for (const wchar_t* name : {L"B", L"D", L"F"}) {
    Key made;
    ASSERT_EQ(Create(name, &made), ERROR_SUCCESS);
  }
  const auto make = [](const wchar_t* name) {
    Key made;
    ASSERT_EQ(Create(name, &made), ERROR_SUCCESS);
  };
  // A handle to the root opened by path has no cursor: the reference.
  const auto counted = [](DWORD index) { return Counted(L"", &Subkey, index); };
  // Making A before the first index 2 gives A B D F SOFTWARE, so index 2 is D. Making C before the
  // second index 3 gives A B C D F SOFTWARE, so index 3 is D again and index 5 is SOFTWARE.
  const Step steps[] = {{0}, {1}, {2, [&] { make(L"A"); }}, {3}, {1}, {2}, {3, [&] { make(L"C"); }},
                        {4}, {5}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.index);
    if (step.change) step.change();
    const Answer expected = counted(step.index);
    // Every call runs on this thread, so the root's thread-local cursor carries over from step to
    // step.
    EXPECT_EQ(Subkey(HKEY_LOCAL_MACHINE, step.index), expected);
  }
}

// Inside a transaction the thread's own writes move the rows; a roll-back
// moves them back.
TEST_F(RegistryEnumerationTest, WritesAndRollBackInsideATransactionAreSeen) {
  Key handle;
  ASSERT_EQ(Open(kValues, KEY_READ, &handle), ERROR_SUCCESS);
  {
    RegistryTransaction transaction;
    ASSERT_EQ(transaction.status(), ERROR_SUCCESS);
    // Inside the transaction, deleting v0 after index 2 makes index 3 give v4 for both the handle
    // and the reference.
    Walk(handle.get(), kValues, &Value,
         Concat({Forward(0, 1), {{2, [] { DeleteValue(L"v0"); }}}, Forward(3, 5)}));
  }
  // The transaction ended without a commit, so v0 is back. Index 5, past the end just before, is
  // now the default value, so a cursor kept from inside the transaction must not be followed.
  Walk(handle.get(), kValues, &Value, Forward(5, 6));
}

// Changes committed by another connection to the file, and a handle that
// outlives its connection.
class RegistryEnumerationFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(hive_.status(), ERROR_SUCCESS);
    Populate();
    // A second, independent connection to the same file. It is opened after Populate, so the rows
    // it changes already exist.
    ASSERT_EQ(sqlite3_open(path_.c_str(), &other_), SQLITE_OK);
  }
  void TearDown() override { sqlite3_close(other_); }

  // Runs `sql` on the other connection, which commits it at once.
  void Other(const char* sql) {
    ASSERT_EQ(sqlite3_exec(other_, sql, nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(other_);
  }

  TempDir dir_;
  // Members are initialised in declaration order, so dir_ and path_ are ready before hive_ opens
  // the file.
  std::filesystem::path path_ = dir_.path() / "registry.db";
  ScopedHive hive_{path_};
  sqlite3* other_ = nullptr;
};

TEST_F(RegistryEnumerationFileTest, CommitsOfAnotherConnectionAreSeen) {
  Key keys;
  Key values;
  ASSERT_EQ(Open(kKeys, KEY_READ, &keys), ERROR_SUCCESS);
  ASSERT_EQ(Open(kValues, KEY_READ, &values), ERROR_SUCCESS);
  Walk(keys.get(), kKeys, &Subkey,
       Concat({Forward(0, 1),
               {{2,
                 [&] {
                   // Adds subkey a below Walk directly in the table. At index 2 the handle must
                   // now give d, as a fresh handle does with a b d f h j.
                   Other(
                       "INSERT INTO hive_keys(parent, name, fold)"
                       " SELECT id, 'a', 'A' FROM hive_keys WHERE name = 'Walk'");
                 }}},
               Forward(3, 6)}));
  // After index 2, the v0 row is deleted on the other connection, so index 3 here must give v4.
  Walk(values.get(), kValues, &Value,
       Concat({Forward(0, 2),
               {{3, [&] { Other("DELETE FROM hive_values WHERE name = 'v0'"); }}},
               Forward(4, 6)}));
}

TEST_F(RegistryEnumerationFileTest, AHandleThatOutlivesItsConnectionStartsOver) {
  CloseHive();
  Key keys;
  ASSERT_EQ(Open(kKeys, KEY_READ, &keys), ERROR_SUCCESS);
  // The connection opened now has made no change of its own, as the next one.
  Walk(keys.get(), kKeys, &Subkey,
       Concat({Forward(0, 1),
               {{2,
                 [&] {
                   // The hive is closed again before the other connection commits, so the handle's
                   // next call comes after both a closed connection and a foreign commit.
                   CloseHive();
                   Other(
                       "INSERT INTO hive_keys(parent, name, fold)"
                       " SELECT id, 'a', 'A' FROM hive_keys WHERE name = 'Walk'");
                 }}},
               Forward(3, 6)}));
}

// The store trusts a cursor exactly while nothing changed: a cursor that
// points elsewhere is followed then, and ignored after any change.
TEST(RegistryEnumerationStoreTest, ACursorIsFollowedOnlyWhileTheHiveIsUnchanged) {
  // The store is used directly, so the test can edit a cursor's fold to point at a place the store
  // did not give.
  TempDir dir;
  std::unique_ptr<detail::HiveStore> store;
  ASSERT_EQ(detail::HiveStore::OpenFile(dir.path() / "registry.db", false, &store), ERROR_SUCCESS);
  detail::KeyId parent = 0;
  bool created = false;
  ASSERT_EQ(store->CreateKey(detail::kRootKeyId, {L"P"}, &parent, &created), ERROR_SUCCESS);
  for (const wchar_t* name : {L"a", L"b", L"c", L"d"}) {
    detail::KeyId child = 0;
    ASSERT_EQ(store->CreateKey(parent, {name}, &child, &created), ERROR_SUCCESS);
  }
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() / "registry.db").c_str(), &other), SQLITE_OK);

  // Three kinds of change: a write through this store, a commit on another connection, and a
  // transaction begun and ended with false on this store. After each one the cursor must be
  // ignored.
  const std::function<void()> changes[] = {
      [&] {
        ASSERT_EQ(store->SetValue(detail::kRootKeyId, L"x", REG_NONE, nullptr, 0), ERROR_SUCCESS);
      },
      [&] {
        ASSERT_EQ(sqlite3_exec(other,
                               "INSERT INTO hive_values(key, name, fold, type, data)"
                               " VALUES(1, 'y', 'Y', 0, x'')",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
      },
      [&] {
        ASSERT_EQ(store->BeginThreadTransaction(), ERROR_SUCCESS);
        ASSERT_EQ(store->EndThreadTransaction(false), ERROR_SUCCESS);
      },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE("change " + std::to_string(i));
    detail::EnumCursor cursor;
    std::wstring name;
    ASSERT_EQ(store->EnumKey(parent, 0, &cursor, &name), ERROR_SUCCESS);
    EXPECT_EQ(name, L"a");
    cursor.fold = "B";  // as if index 0 were b
    ASSERT_EQ(store->EnumKey(parent, 1, &cursor, &name), ERROR_SUCCESS);
    // Following the cursor gives c for index 1, the key after b, which proves the cursor is used.
    EXPECT_EQ(name, L"c") << "an unchanged hive continues from the cursor";

    // If this cursor were followed, index 2 would give b. After the change the store must count
    // from the first instead: a b c d gives c.
    cursor.fold = "A";  // as if index 1 were a
    changes[i]();
    ASSERT_EQ(store->EnumKey(parent, 2, &cursor, &name), ERROR_SUCCESS);
    EXPECT_EQ(name, L"c") << "a changed hive counts from the first";
  }
  sqlite3_close(other);
}

// ReadAllValues gives what a walk of RegEnumValueW gives, at once.
TEST_F(RegistryEnumerationTest, ReadAllValuesEqualsTheEnumeration) {
  const auto walked = [](HKEY key) {
    std::vector<ValueEntry> values;
    for (DWORD index = 0;; ++index) {
      Answer answer = Value(key, index);
      if (answer.result != ERROR_SUCCESS) return values;
      values.push_back({answer.name, answer.type, answer.data});
    }
  };
  const auto same = [](const std::vector<ValueEntry>& a, const std::vector<ValueEntry>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const ValueEntry& x, const ValueEntry& y) {
             return x.name == y.name && x.type == y.type && x.data == y.data;
           });
  };
  Key values;
  ASSERT_EQ(Open(kValues, KEY_ALL_ACCESS, &values), ERROR_SUCCESS);
  ASSERT_EQ(SetString(values.get(), L"long", std::wstring(3000, L'\u00e9')), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValueW(values.get(), L"v1"), ERROR_SUCCESS);
  // v1 was deleted, so V1 is a new value and goes to the end. The key now holds v0 v2 v3 v4, the
  // default, long and V1: seven values.
  ASSERT_EQ(SetDword(values.get(), L"V1", 11), ERROR_SUCCESS);

  // Filled with a stale entry first, to check that the result replaces the vector's contents
  // rather than adding to them.
  std::vector<ValueEntry> read{{L"stale", REG_NONE, {}}};
  ASSERT_EQ(ReadAllValues(values.get(), &read), ERROR_SUCCESS);
  EXPECT_EQ(read.size(), 7u);
  EXPECT_TRUE(same(read, walked(values.get())));

  Key empty;
  ASSERT_EQ(Open(kKeys, KEY_READ, &empty), ERROR_SUCCESS);
  // kKeys itself has no values, so the vector comes back empty.
  ASSERT_EQ(ReadAllValues(empty.get(), &read), ERROR_SUCCESS);
  EXPECT_TRUE(read.empty());
}

TEST_F(RegistryEnumerationTest, ReadAllValuesFailuresLeaveNothing) {
  Key noQuery;
  // Rights that are enough to open the key but do not include KEY_QUERY_VALUE.
  ASSERT_EQ(Open(kValues, KEY_ENUMERATE_SUB_KEYS, &noQuery), ERROR_SUCCESS);
  Key doomed;
  ASSERT_EQ(Create(L"SOFTWARE\\Doomed", &doomed), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(doomed.get(), L"v", 1), ERROR_SUCCESS);
  // The doomed handle stays open while its key is deleted through the root.
  ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Doomed"), ERROR_SUCCESS);
  // 0x7 is never issued as a handle, since handles start at 0x1004 and grow by 4.
  const struct {
    const char* what;
    HKEY key;
    LONG expected;
  } cases[] = {
      {"no query right", noQuery.get(), ERROR_ACCESS_DENIED},
      {"deleted key", doomed.get(), ERROR_KEY_DELETED},
      {"not a handle", reinterpret_cast<HKEY>(std::uintptr_t{0x7}), ERROR_INVALID_HANDLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a stale entry, which a failure must clear too.
    std::vector<ValueEntry> read{{L"stale", REG_DWORD, {1, 0, 0, 0}}};
    EXPECT_EQ(ReadAllValues(c.key, &read), c.expected);
    EXPECT_TRUE(read.empty());
  }
  // A null vector is refused before any handle lookup.
  EXPECT_EQ(ReadAllValues(noQuery.get(), nullptr), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace platform::registry
