// The ball's life and its buffer: reference counts, growth, failed
// allocations, and use from several threads at once.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hostsharedsource/HssVA/cfg_ball_test_util.h"

namespace cfgball::test {
namespace {

using CfgBallLifetimeTest = BallFixture;

// The count of 2 includes the fixture's own ball. An AddRef followed by a Release must leave the
// second ball alive.
TEST_F(CfgBallLifetimeTest, LastReleaseDestroysExactlyOnce) {
  CfgBall* other = CreateCfgBall();
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(CfgBallImp::LiveCount(), 2);
  other->AddRef();
  other->Release();
  EXPECT_EQ(CfgBallImp::LiveCount(), 2) << "released while a reference remained";

  // Many threads take and give back references; the creator's stays.
  std::vector<std::thread> threads;
  // Four threads each run 20000 AddRef/Release pairs while the creator's reference stays held, so
  // the count never reaches zero and no thread may destroy the ball.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([other] {
      for (int i = 0; i < 20000; ++i) {
        other->AddRef();
        other->Release();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(CfgBallImp::LiveCount(), 2);
  other->Release();
  EXPECT_EQ(CfgBallImp::LiveCount(), 1);
}

// Each round gives the iterator four references and releases them from four threads at once.
// Exactly one decrement reaches zero, so the live iterator count must be back to 0 after every
// round.
TEST_F(CfgBallLifetimeTest, LastOfManyConcurrentReleasesDestroys) {
  for (int round = 0; round < 50; ++round) {
    CfgBallIterator* iterator = ball_->EnumSections();
    ASSERT_NE(iterator, nullptr);
    for (int t = 1; t < 4; ++t) iterator->AddRef();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([iterator] { iterator->Release(); });
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(CfgBallImp::Iterator::LiveCount(), 0);
  }
}

// Capacity starts at 1000. A 1000-character text fits without growth, while 1001 characters grow
// the buffer to 1001 + 1000 = 2001, and Clear keeps that buffer.
TEST_F(CfgBallLifetimeTest, TextGrowsByAThousandAndNeverShrinks) {
  EXPECT_EQ(ball_->Capacity(), 1000u);
  ASSERT_TRUE(ball_->SetText(std::wstring(1000, L'a').data(), 1000));
  EXPECT_EQ(ball_->Capacity(), 1000u) << "a text that fits needs no growth";
  ASSERT_TRUE(ball_->SetText(std::wstring(1001, L'a').data(), 1001));
  EXPECT_EQ(ball_->Capacity(), 2001u);
  ball_->Clear();
  EXPECT_EQ(ball_->Capacity(), 2001u);

  // Room for text, line, section name and 6 more; growth to that plus 1000.
  const std::wstring value(3000, L'v');
  ASSERT_TRUE(ball_->SetString(L"Sec", L"key", value.c_str()));
  // Starting from empty text, the line "key=" plus the value plus CRLF is 3 + 1 + 3000 + 2 = 3006
  // characters. Adding the section name's 3 and 6 more makes 3015 needed, so the capacity becomes
  // 4015.
  const std::size_t needed = 0 + (3 + 1 + 3000 + 2) + 3 + 6;
  EXPECT_EQ(ball_->Capacity(), needed + 1000);
  EXPECT_EQ(ValueOf(ball_, L"Sec", L"key"), value);

  // Numbers reserve 30 characters for their text.
  const std::size_t length = Text().size();
  const std::size_t room = ball_->Capacity() - length;
  // The section is unnamed (length 0), so key + '=' + 30 + CRLF + 6 comes to room + 1. That forces
  // a growth to the current length plus that line plus 1000.
  const std::wstring key(room - 30 - 1 - 2 - 6 + 1, L'k');  // one past what fits
  ASSERT_TRUE(ball_->SetInteger(L"", key.c_str(), -32, 1));
  EXPECT_EQ(ball_->Capacity(), length + key.size() + 1 + 30 + 2 + 6 + 1000);

  const std::string bytes(4000, 'u');
  // With the until-zero length, the 4000 ASCII bytes are read up to their terminator and become
  // 4000 wide characters.
  ASSERT_TRUE(ball_->SetTextUtf8(bytes.c_str(), kCfgBallUntilZero));
  EXPECT_GE(ball_->Capacity(), 4000u);
  EXPECT_EQ(Text(), std::wstring(4000, L'u'));
}

TEST_F(CfgBallLifetimeTest, FailedGrowthLeavesTheTextAsItWas) {
  const std::wstring before = L"a=1\r\n[S]\r\nb=2\r\n";
  Set(before);
  const std::wstring big(3000, L'x');
  const std::string bigUtf8(3000, 'x');
  // With every text allocation failing, each call below needs a growth and must fail, leaving the
  // text and the 1000 capacity untouched. CreateCfgBall returns null too.
  cfgball::testing::FailTextAllocationsAfter(0);
  EXPECT_FALSE(ball_->SetString(L"S", L"c", big.c_str()));
  EXPECT_FALSE(ball_->SetString(L"New", L"c", big.c_str()));
  EXPECT_FALSE(ball_->SetInteger(L"", std::wstring(2000, L'k').c_str(), -32, 5));
  EXPECT_FALSE(ball_->SetText(big.data(), big.size()));
  EXPECT_FALSE(ball_->SetTextUtf8(bigUtf8.data(), bigUtf8.size()));
  EXPECT_EQ(Text(), before);
  EXPECT_EQ(ball_->Capacity(), 1000u);
  EXPECT_EQ(CreateCfgBall(), nullptr);

  // What fits needs no allocation.
  EXPECT_TRUE(ball_->SetString(L"S", L"c", L"3"));
  // Overwriting b=2 with the number 4 fits in the existing buffer, so it succeeds even while
  // allocations fail.
  EXPECT_TRUE(ball_->SetInteger(L"S", L"b", -32, 4));
  EXPECT_EQ(ValueOf(ball_, L"S", L"c"), L"3");

  // A negative count ends the failure mode, so the 3000-character value can now grow the buffer.
  cfgball::testing::FailTextAllocationsAfter(-1);
  EXPECT_TRUE(ball_->SetString(L"S", L"c", big.c_str()));
  EXPECT_TRUE(ValueOf(ball_, L"S", L"c") == big);
}

TEST_F(CfgBallLifetimeTest, AbsurdSizesAreRefused) {
  Set(L"a=1");
  // Never dereferenced: the size is refused before any copy.
  const wchar_t probe = L'x';
  // Only a single character exists behind the pointer. The call must refuse the length and leave
  // the text as it was.
  EXPECT_FALSE(ball_->SetText(&probe, static_cast<std::size_t>(-1) / 2));
  EXPECT_EQ(Text(), L"a=1");
}

// Four writers each set 150 keys in their own section, even keys as numbers and odd keys as
// strings, and delete every tenth key right after writing it. Meanwhile a reader enumerates and
// reads k0_2 until the writers stop.
TEST_F(CfgBallLifetimeTest, ConcurrentWritersAndReadersLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kKeys = 150;
  std::atomic<bool> writing{true};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &failures] {
      const std::wstring section = t == 0 ? L"" : L"S" + std::to_wstring(t);
      for (int k = 0; k < kKeys; ++k) {
        const std::wstring key = L"k" + std::to_wstring(t) + L"_" + std::to_wstring(k);
        bool ok = k % 2 == 0 ? ball_->SetInteger(section.c_str(), key.c_str(), -32, k)
                             : ball_->SetString(section.c_str(), key.c_str(), key.c_str());
        if (!ok) ++failures;
        if (k % 10 == 0 && !ball_->DeleteKey(section.c_str(), key.c_str())) ++failures;
      }
    });
  }
  std::thread reader([this, &writing, &failures] {
    while (writing.load()) {
      CfgBallIteratorRef sections(ball_->EnumSections());
      CfgBallIteratorRef keys(ball_->EnumKeys(L""));
      if (sections == nullptr || keys == nullptr) ++failures;
      std::int32_t value = 0;
      ball_->GetInteger(L"", L"k0_2", -32, &value);
      // k0_2 is either not written yet, leaving value at 0, or written as 2. Any other value
      // counts as a failure.
      if (value != 0 && value != 2) ++failures;
    }
  });
  for (auto& thread : threads) thread.join();
  writing = false;
  reader.join();
  EXPECT_EQ(failures.load(), 0);

  for (int t = 0; t < kThreads; ++t) {
    const std::wstring section = t == 0 ? L"" : L"S" + std::to_wstring(t);
    CfgBallIteratorRef keys(ball_->EnumKeys(section.c_str()));
    ASSERT_NE(keys, nullptr);
    // Keys 0, 10, ..., 140 were deleted, 15 of 150, so 135 remain in each section.
    EXPECT_EQ(Drain(keys.get()).size(), static_cast<std::size_t>(kKeys - kKeys / 10));
    // k starts at 1 because key 0 was deleted. Even keys hold their number and odd keys hold their
    // own name as text.
    for (int k = 1; k < kKeys; ++k) {
      if (k % 10 == 0) continue;
      const std::wstring key = L"k" + std::to_wstring(t) + L"_" + std::to_wstring(k);
      std::int32_t number = -1;
      if (k % 2 == 0) {
        ASSERT_TRUE(ball_->GetInteger(section.c_str(), key.c_str(), -32, &number)) << k;
        EXPECT_EQ(number, k);
      } else {
        EXPECT_EQ(ValueOf(ball_, section.c_str(), key.c_str()), key);
      }
    }
  }
}

}  // namespace
}  // namespace cfgball::test
