// Date and time text of schedule start and end moments.
//
// Two forms, both in wide characters:
//   date and time  "hh:mm mm/dd/yyyy" with an optional " GMT"
//   date           "mm/dd/yyyy" with an optional " GMT"
// Parsers accept "/" or "-" between the date numbers, any number of digits
// per number and "GMT" in any letter case with at most one space before it.
// Formatters always write "/", two-digit fields at least and " GMT".
//
// Texts longer than kScheduleDateTextCapacity - 1 characters are refused.
//
// All four functions are stateless and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// One moment as the schedule forms hold it. The field order (year, day,
// month) is deliberate. All zero with every flag false means "no moment".
struct ScheduleDateTime {
  int32_t year = 0;  // as written: the digits 24 mean the year 24
  int32_t day = 0;
  int32_t month = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  bool isGmt = false;
  bool hasDate = false;
  bool hasTime = false;

  bool operator==(const ScheduleDateTime&) const = default;
};

static_assert(std::is_standard_layout_v<ScheduleDateTime>);
static_assert(sizeof(bool) == 1, "the record's flags are 8-bit");

// Capacity, terminator included, of the formatters' output buffer.
inline constexpr size_t kScheduleDateTextCapacity = 256;

// Parses "hh:mm mm/dd/yyyy[ GMT]". On success fills *out (hasDate and
// hasTime true) and returns true. On failure (no match, a number out of
// range, a null argument) *out, when given, is all zero and the result false.
bool ParseDateTimeText(const wchar_t* text, ScheduleDateTime* out);

// Parses "mm/dd/yyyy[ GMT]" (hour and minute 0, hasTime false). A null or
// empty text is "no date": the result is true and *out all zero. On failure
// *out is all zero and the result false.
bool ParseDateText(const wchar_t* text, ScheduleDateTime* out);

// Writes "hh:mm mm/dd/yyyy" (plus " GMT" when isGmt) into `buffer`, which
// must hold kScheduleDateTextCapacity characters. hasDate and hasTime are not
// consulted. Returns true; false only for a null buffer.
bool FormatDateTimeText(const ScheduleDateTime& value, wchar_t* buffer);

// Writes "mm/dd/yyyy" (plus " GMT" when isGmt) into `buffer` of
// kScheduleDateTextCapacity characters. Returns true; false only for a null
// buffer.
bool FormatDateText(const ScheduleDateTime& value, wchar_t* buffer);
