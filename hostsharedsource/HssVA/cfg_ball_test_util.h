// Shared by the ball's tests: a fixture that owns one ball and checks at the
// end that no ball or iterator is left alive, and helpers to see the text.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostsharedsource/HssVA/cfg_ball_imp.h"

namespace cfgball::test {

inline std::wstring TextOf(CfgBall* ball) {
  wchar_t probe = 0;  // size 0 asks for the length; the buffer must not be null
  std::wstring text(ball->GetText(&probe, 0), L'\0');
  if (!text.empty()) ball->GetText(text.data(), text.size());
  return text;
}

inline void SetTextOf(CfgBall* ball, const std::wstring& text) {
  ASSERT_TRUE(ball->SetText(text.data(), text.size()));
}

// The value of a key, or "<missing>".
inline std::wstring ValueOf(CfgBall* ball, const wchar_t* section, const wchar_t* key) {
  wchar_t buffer[4096];
  if (!ball->GetString(section, key, buffer, 4096)) return L"<missing>";
  return buffer;
}

// The names an iterator yields from its current position.
inline std::vector<std::wstring> Drain(CfgBallIterator* iterator) {
  std::vector<std::wstring> names;
  wchar_t buffer[512];
  while (iterator->Next(buffer, 512)) names.emplace_back(buffer);
  return names;
}

class BallFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CfgBallImp::LiveCount(), 0);
    ASSERT_EQ(CfgBallImp::Iterator::LiveCount(), 0);
    ball_ = CfgBallImp::Create();
    ASSERT_NE(ball_, nullptr);
  }
  void TearDown() override {
    cfgball::testing::FailTextAllocationsAfter(-1);
    if (ball_ != nullptr) ball_->Release();
    EXPECT_EQ(CfgBallImp::LiveCount(), 0) << "a ball was leaked";
    EXPECT_EQ(CfgBallImp::Iterator::LiveCount(), 0) << "an iterator was leaked";
  }

  std::wstring Text() { return TextOf(ball_); }
  void Set(const std::wstring& text) { SetTextOf(ball_, text); }

  CfgBallImp* ball_ = nullptr;
};

}  // namespace cfgball::test
