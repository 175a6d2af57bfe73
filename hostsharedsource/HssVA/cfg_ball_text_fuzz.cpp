// Any text given to the ball reads without fault, and keys written into it
// read back as written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "hostsharedsource/HssVA/cfg_ball.h"

namespace {

// Aborting makes the fuzzing engine report the input as a failure.
void Check(bool condition) {
  if (!condition) std::abort();
}

// Bytes below 0x80 stay ASCII (every character the layout cares about);
// the others become wider characters, a few of them not valid Unicode.
std::wstring WideOf(const uint8_t* data, size_t size) {
  // Each byte gives one wide character: 0x80 becomes U+0180, 0xFF a lone high surrogate and 0xFE
  // the value 0x110000, past Unicode's range.
  std::wstring text;
  text.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    if (b < 0x80) {
      text.push_back(static_cast<wchar_t>(b));
    } else if (b == 0xFF) {
      text.push_back(static_cast<wchar_t>(0xD800));
    } else if (b == 0xFE) {
      text.push_back(static_cast<wchar_t>(0x110000));
    } else {
      text.push_back(static_cast<wchar_t>(0x100 + b));
    }
  }
  return text;
}

// Takes ownership of the iterator and releases it. The second pass after Reset, with a
// two-character buffer, only exercises truncated reads, and its results are dropped.
std::vector<std::wstring> Names(CfgBallIterator* iterator) {
  std::vector<std::wstring> names;
  Check(iterator != nullptr);
  wchar_t buffer[300];
  while (iterator->Next(buffer, 300)) names.emplace_back(buffer);
  iterator->Reset();
  wchar_t small[2];
  while (iterator->Next(small, 2)) {
  }
  iterator->Release();
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring text = WideOf(data, size);
  // A zero character is a blank to the layout and ends any name passed through c_str, so read-back
  // checks are skipped for such input.
  const bool hasZero = text.find(L'\0') != std::wstring::npos;
  CfgBallRef ball(CreateCfgBall());
  if (!ball) return 0;
  Check(ball->SetText(text.data(), text.size()));

  std::vector<wchar_t> copy(text.size() + 1);
  // A buffer size of 0 only reports the length.
  Check(ball->GetText(copy.data(), 0) == text.size());
  Check(ball->GetText(copy.data(), copy.size()) == text.size());
  Check(std::wstring(copy.data(), text.size()) == text);
  // Four bytes per wide character bound the UTF-8: a surrogate pair turns two characters into four
  // bytes, and U+FFFD takes three. The half-size call only exercises a partial write.
  std::vector<char> utf8(text.size() * 4 + 1);
  const size_t bytes = ball->GetTextUtf8(utf8.data(), utf8.size());
  Check(bytes <= text.size() * 4);
  ball->GetTextUtf8(utf8.data(), bytes / 2);

  std::vector<std::wstring> sections = Names(ball->EnumSections());
  // The empty name reaches the unnamed section at the text's start.
  sections.emplace_back();
  std::vector<std::pair<std::wstring, std::wstring>> pairs;
  for (const std::wstring& section : sections) {
    for (const std::wstring& key : Names(ball->EnumKeys(section.c_str()))) {
      wchar_t value[64];
      const bool found = ball->GetString(section.c_str(), key.c_str(), value, 64);
      // A listed key must be found again unless the text has a zero or a name may have been cut by
      // the 300-character listing buffer.
      if (!hasZero && key.size() < 299 && section.size() < 299) Check(found);
      ball->GetString(section.c_str(), key.c_str(), value, 1);
      // The integer reads only need to run without fault; their results are ignored.
      for (int type : {64, -32, 16, -8, 1, 3}) {
        std::int64_t number = 0;
        ball->GetInteger(section.c_str(), key.c_str(), type, &number);
      }
      pairs.emplace_back(section, key);
    }
  }

  // Writes read back, whatever text surrounds them.
  size_t round = 0;
  for (const auto& [section, key] : pairs) {
    if (++round > 8) break;
    // Round 1 writes " v1" followed by a quote. Its leading space and trailing quote force the
    // quoted form, so reading it back tests the quoting.
    const std::wstring value = L" v" + std::to_wstring(round) + L"\"";
    if (ball->SetString(section.c_str(), key.c_str(), value.c_str()) && !hasZero) {
      wchar_t back[64];
      const std::wstring trimmed = key;  // enumerated keys are already trimmed
      Check(ball->GetString(section.c_str(), trimmed.c_str(), back, 64));
      Check(value == back);
    }
    if (ball->SetInteger(section.c_str(), key.c_str(), -32, -static_cast<int>(round)) && !hasZero) {
      std::int32_t number = 0;
      Check(ball->GetInteger(section.c_str(), key.c_str(), -32, &number));
      Check(number == -static_cast<int>(round));
    }
    ball->DeleteKey(section.c_str(), key.c_str());
  }
  for (const std::wstring& section : sections) {
    // Only the unnamed section is required to accept a new key.
    Check(ball->SetString(section.c_str(), L"added", L"1") || !section.empty());
    ball->DeleteSection(section.c_str());
  }
  return 0;
}
