#include "taskschedulerbl/schedule_date_time.h"

#include <cwchar>
#include <limits>
#include <regex>
#include <string>

namespace {

// Whole-text patterns of the two forms (ECMAScript grammar).
// Longest text the parsers look at. std::regex matches by recursion, one
// level per character, so a text of many thousand digits would exhaust the
// stack; no real date needs more than a few dozen characters.
constexpr size_t kMaxParsedLength = kScheduleDateTextCapacity - 1;

const std::wregex& DateTimePattern() {
  static const std::wregex pattern(
      L"([0-9]+):([0-9]+) ([0-9]+)[-/]([0-9]+)[-/]([0-9]+)([ ]?[Gg][Mm][Tt])?",
      std::regex_constants::ECMAScript);
  return pattern;
}

const std::wregex& DatePattern() {
  static const std::wregex pattern(L"([0-9]+)[-/]([0-9]+)[-/]([0-9]+)([ ]?[Gg][Mm][Tt])?",
                                   std::regex_constants::ECMAScript);
  return pattern;
}

const std::wregex& DigitRunPattern() {
  static const std::wregex pattern(L"([0-9]+)", std::regex_constants::ECMAScript);
  return pattern;
}

const std::wregex& GmtPattern() {
  static const std::wregex pattern(L"([Gg][Mm][Tt])", std::regex_constants::ECMAScript);
  return pattern;
}

struct Range {
  int32_t low;
  int32_t high;
};

// Converts a run of decimal digits. A run too long for 32 bits gives a value
// outside every range, so it fails its range test.
int64_t DigitRunValue(const std::wstring& run) {
  int64_t value = 0;
  for (wchar_t c : run) {
    value = value * 10 + (c - L'0');
    if (value > std::numeric_limits<int32_t>::max()) {
      return -1;
    }
  }
  return value;
}

// Assigns the digit runs of `text`, left to right, to `values` while each is
// within its range. Returns how many positions were filled.
size_t WalkDigitRuns(const std::wstring& text, const Range* ranges, size_t count, int32_t* values) {
  size_t filled = 0;
  auto begin = text.cbegin();
  std::wsmatch match;
  while (filled < count && std::regex_search(begin, text.cend(), match, DigitRunPattern())) {
    const int64_t value = DigitRunValue(match.str(1));
    if (value < ranges[filled].low || value > ranges[filled].high) {
      break;
    }
    values[filled++] = static_cast<int32_t>(value);
    begin = match[0].second;
  }
  return filled;
}

bool HasGmt(const std::wstring& text) {
  std::wsmatch match;
  return std::regex_search(text, match, GmtPattern()) && match.length(0) > 0;
}

// A number as its own field: below 10 with one "0" in front.
std::wstring Field(int32_t value) {
  std::wstring text = value < 10 ? L"0" : L"";
  text += std::to_wstring(value);
  return text;
}

bool CopyOut(const std::wstring& text, wchar_t* buffer) {
  // Every int32 field fits: the longest text is far below the capacity.
  static_assert(5 * 12 + 4 + 4 < kScheduleDateTextCapacity);
  std::wmemcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

bool ParseDateTimeText(const wchar_t* text, ScheduleDateTime* out) {
  if (out == nullptr) {
    return false;
  }
  *out = ScheduleDateTime{};
  if (text == nullptr || std::wcslen(text) > kMaxParsedLength) {
    return false;
  }
  const std::wstring input(text);
  if (!std::regex_match(input, DateTimePattern())) {
    return false;
  }
  static constexpr Range kRanges[] = {{0, 23}, {0, 59}, {1, 12}, {1, 31}, {15, 4000}};
  int32_t values[5] = {};
  if (WalkDigitRuns(input, kRanges, 5, values) != 5) {
    return false;
  }
  out->hour = values[0];
  out->minute = values[1];
  out->month = values[2];
  out->day = values[3];
  out->year = values[4];
  out->hasDate = true;
  out->hasTime = true;
  out->isGmt = HasGmt(input);
  return true;
}

bool ParseDateText(const wchar_t* text, ScheduleDateTime* out) {
  if (out == nullptr) {
    return false;
  }
  *out = ScheduleDateTime{};
  if (text == nullptr || *text == 0) {
    return true;  // no date
  }
  if (std::wcslen(text) > kMaxParsedLength) {
    return false;
  }
  const std::wstring input(text);
  if (!std::regex_match(input, DatePattern())) {
    return false;
  }
  static constexpr Range kRanges[] = {{1, 12}, {1, 31}, {15, 4000}};
  int32_t values[3] = {};
  if (WalkDigitRuns(input, kRanges, 3, values) != 3) {
    return false;
  }
  out->month = values[0];
  out->day = values[1];
  out->year = values[2];
  out->hasDate = true;
  out->isGmt = HasGmt(input);
  return true;
}

bool FormatDateTimeText(const ScheduleDateTime& value, wchar_t* buffer) {
  if (buffer == nullptr) {
    return false;
  }
  std::wstring text = Field(value.hour) + L":" + Field(value.minute) + L" " + Field(value.month) +
                      L"/" + Field(value.day) + L"/" + Field(value.year);
  if (value.isGmt) {
    text += L" GMT";
  }
  return CopyOut(text, buffer);
}

bool FormatDateText(const ScheduleDateTime& value, wchar_t* buffer) {
  if (buffer == nullptr) {
    return false;
  }
  std::wstring text = Field(value.month) + L"/" + Field(value.day) + L"/" + Field(value.year);
  if (value.isGmt) {
    text += L" GMT";
  }
  return CopyOut(text, buffer);
}
