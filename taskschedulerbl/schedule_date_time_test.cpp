/*
 * Tests the date texts against their contract: each accepted variant must yield the expected
 * fields, and each refusal must leave an all-zero record. Range bounds must be inclusive, null
 * arguments must not crash, and the formatters must write two-digit fields and the suffix.
 * Formatted text must parse back to an equal record, and texts over the length cap must be
 * refused. Tests pre-fill the output record with junk, so a parser that skips clearing it is
 * caught.
 */
#include "taskschedulerbl/schedule_date_time.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks each field against its default, the state every parser leaves on failure and for an empty
// date text.
bool IsAllZero(const ScheduleDateTime& value) {
  return value.year == 0 && value.day == 0 && value.month == 0 && value.hour == 0 &&
         value.minute == 0 && !value.isGmt && !value.hasDate && !value.hasTime;
}

// A record full of junk, so a parser that forgets to clear it shows.
ScheduleDateTime Junk() { return ScheduleDateTime{9, 9, 9, 9, 9, true, true, true}; }

// Converts each wide character to char one at a time, so characters outside ASCII do not survive;
// the result only labels failure traces.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// One accepted text with the fields ParseDateTimeText must give for it.
struct DateTimeCase {
  const wchar_t* text;
  int hour, minute, month, day, year;
  bool isGmt;
};

// Worked example for the leading-zero case: the whole text matches the pattern, then the digit
// runs are taken left to right as 0023→23 (0..23), 0059→59, 0012→12, 0031→31 and 0004000→4000
// (15..4000).
TEST(ParseDateTimeText, AcceptsTheFormAndItsVariants) {
  const DateTimeCase cases[] = {
      {L"07:05 03/04/2024", 7, 5, 3, 4, 2024, false},
      {L"07:05 03/04/2024 GMT", 7, 5, 3, 4, 2024, true},
      {L"07:05 3-4-2024gmt", 7, 5, 3, 4, 2024, true},
      {L"7:5 03/04/2024GMT", 7, 5, 3, 4, 2024, true},
      {L"07:05 03-04/2024 gMt", 7, 5, 3, 4, 2024, true},  // separators chosen independently
      {L"0023:0059 0012/0031/0004000", 23, 59, 12, 31, 4000, false},  // leading zeros
      {L"00:00 01/01/15", 0, 0, 1, 1, 15, false},                     // no century added
      {L"12:00 02/31/2024", 12, 0, 2, 31, 2024, false},  // day not checked against the month
  };
  for (const DateTimeCase& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    // Starting from junk shows that each expected field is written by the parser and not left
    // over.
    ScheduleDateTime value = Junk();
    ASSERT_TRUE(ParseDateTimeText(c.text, &value));
    EXPECT_EQ(value.hour, c.hour);
    EXPECT_EQ(value.minute, c.minute);
    EXPECT_EQ(value.month, c.month);
    EXPECT_EQ(value.day, c.day);
    EXPECT_EQ(value.year, c.year);
    EXPECT_EQ(value.isGmt, c.isGmt);
    EXPECT_TRUE(value.hasDate);
    EXPECT_TRUE(value.hasTime);
  }
}

// Worked example for the wrap case: 4294969296 − 4294967296 = 2000, which is a valid year, so a
// parser that wrapped in 32 bits would accept it. DigitRunValue instead stops with −1 once the
// value passes the int32 maximum, and −1 is below the year's low bound of 15.
TEST(ParseDateTimeText, RefusesOutOfRangeAndMalformedTextsWithAZeroRecord) {
  const wchar_t* cases[] = {
      L"24:00 01/01/2024",
      L"10:60 01/01/2024",
      L"10:00 13/01/2024",
      L"10:00 00/01/2024",
      L"10:00 01/00/2024",
      L"10:00 01/32/2024",
      L"10:00 01/01/14",
      L"10:00 01/01/4001",
      L"10:00 01/01/99999999999999999999",  // does not fit 32 bits
      L"10:00 01/01/4294969296",            // wraps to an in-range value in 32 bits
      L"10:00  01/01/2024",                 // two spaces between time and date
      L"01/01/2024",                        // no time part
      L"10:00 01/01/2024 UTC",              // another trailing word
      L"10:00 01/01/2024  GMT",             // two spaces before GMT
      L"10:00 01.01.2024",
      L"10:00 01/01/2024 ",
      L" 10:00 01/01/2024",
      L"10:00 01/01/2024GMTx",
      L"-1:00 01/01/2024",
      L"+1:00 01/01/2024",
      L"10:00 ０1/01/2024",  // a digit of another script
      L"",
  };
  // The other cases fail either the whole-text regex_match (extra or doubled spaces, other words,
  // dots, signs, a non-ASCII digit, the empty text) or a range test.
  for (const wchar_t* text : cases) {
    SCOPED_TRACE(Narrow(text));
    ScheduleDateTime value = Junk();
    EXPECT_FALSE(ParseDateTimeText(text, &value));
    // The parser clears *out before any check, so each way of failing leaves the record all zero.
    EXPECT_TRUE(IsAllZero(value));
  }
}

// Each bound is compared with < low and > high, so the edge values themselves must pass.
TEST(ParseDateTimeText, RangeBoundsAreInclusive) {
  const wchar_t* accepted[] = {L"00:00 01/01/15", L"23:59 12/31/4000", L"10:00 01/01/15",
                               L"10:00 01/01/4000"};
  for (const wchar_t* text : accepted) {
    SCOPED_TRACE(Narrow(text));
    ScheduleDateTime value;
    EXPECT_TRUE(ParseDateTimeText(text, &value));
  }
}

// A null text fails after *out is cleared. A null out fails at once, before the text is read.
TEST(ParseDateTimeText, NullArgumentsFailWithoutCrashing) {
  ScheduleDateTime value = Junk();
  EXPECT_FALSE(ParseDateTimeText(nullptr, &value));
  EXPECT_TRUE(IsAllZero(value));
  EXPECT_FALSE(ParseDateTimeText(L"07:05 03/04/2024", nullptr));
}

// Unlike the time form, a null or empty text is a successful "no date". Hour, minute and hasTime
// must stay zero for every dated text.
TEST(ParseDateText, AcceptsTheFormAndTreatsEmptyAsNoDate) {
  struct Case {
    const wchar_t* text;
    int month, day, year;
    bool isGmt;
  };
  const Case cases[] = {
      {L"03/04/2024", 3, 4, 2024, false},     {L"3-4/2024 GMT", 3, 4, 2024, true},
      {L"12/31/4000gmt", 12, 31, 4000, true}, {L"01/01/15", 1, 1, 15, false},
      {L"02/30/2023", 2, 30, 2023, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    ScheduleDateTime value = Junk();
    ASSERT_TRUE(ParseDateText(c.text, &value));
    EXPECT_EQ(value.month, c.month);
    EXPECT_EQ(value.day, c.day);
    EXPECT_EQ(value.year, c.year);
    EXPECT_EQ(value.isGmt, c.isGmt);
    EXPECT_EQ(value.hour, 0);
    EXPECT_EQ(value.minute, 0);
    EXPECT_TRUE(value.hasDate);
    EXPECT_FALSE(value.hasTime);
  }
  // The cast is needed because nullptr and L"" have different types, which would stop the braced
  // list from deducing one element type.
  for (const wchar_t* empty : {static_cast<const wchar_t*>(nullptr), L""}) {
    ScheduleDateTime value = Junk();
    EXPECT_TRUE(ParseDateText(empty, &value));
    EXPECT_TRUE(IsAllZero(value));
  }
}

// " " is not empty, so it reaches the pattern and fails there. "03/04/2024/1" and the time form
// fail the whole-text match.
TEST(ParseDateText, RefusesWithAZeroRecord) {
  const wchar_t* cases[] = {
      L"13/01/2024",       L"00/01/2024",      L"01/32/2024",     L"01/01/14", L"01/01/4001",
      L"07:05 03/04/2024", L"03/04/2024  GMT", L"03/04/2024 EST", L"03/04",    L" ",
      L"03/04/2024/1"};
  for (const wchar_t* text : cases) {
    SCOPED_TRACE(Narrow(text));
    ScheduleDateTime value = Junk();
    EXPECT_FALSE(ParseDateText(text, &value));
    EXPECT_TRUE(IsAllZero(value));
  }
}

// Field adds one "0" only below 10: the year 7 becomes "07", 15 stays "15" and 2147483647 is
// written in full.
TEST(FormatDateText, WritesTwoDigitFieldsAndTheSuffix) {
  struct Case {
    ScheduleDateTime value;
    const wchar_t* dateTime;
    const wchar_t* date;
  };
  const Case cases[] = {
      {{2024, 4, 3, 7, 5, true, true, true}, L"07:05 03/04/2024 GMT", L"03/04/2024 GMT"},
      {{2024, 4, 3, 7, 5, false, true, true}, L"07:05 03/04/2024", L"03/04/2024"},
      {{15, 31, 12, 23, 59, false, false, false}, L"23:59 12/31/15", L"12/31/15"},
      // Flags are not consulted; a year below 10 gets one leading zero.
      {{7, 0, 0, 0, 0, false, false, false}, L"00:00 00/00/07", L"00/00/07"},
      // Values that no parser gives are still written whole.
      {{2147483647, 1, 1, 1, 1, false, true, true}, L"01:01 01/01/2147483647", L"01/01/2147483647"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.dateTime));
    // The buffer holds exactly the capacity that the formatters require.
    wchar_t buffer[kScheduleDateTextCapacity];
    ASSERT_TRUE(FormatDateTimeText(c.value, buffer));
    EXPECT_EQ(std::wstring(buffer), c.dateTime);
    ASSERT_TRUE(FormatDateText(c.value, buffer));
    EXPECT_EQ(std::wstring(buffer), c.date);
  }
  EXPECT_FALSE(FormatDateText(ScheduleDateTime{}, nullptr));
  EXPECT_FALSE(FormatDateTimeText(ScheduleDateTime{}, nullptr));
}

// Every record here is within the parser ranges and has both flags true, because ParseDateTimeText
// always sets them; the defaulted operator== then compares the records field by field.
TEST(FormatDateText, ParsingTheOutputGivesTheSameRecord) {
  const ScheduleDateTime values[] = {
      {2024, 4, 3, 7, 5, true, true, true},
      {4000, 31, 12, 23, 59, false, true, true},
      {15, 1, 1, 0, 0, true, true, true},
  };
  for (const ScheduleDateTime& value : values) {
    wchar_t buffer[kScheduleDateTextCapacity];
    ASSERT_TRUE(FormatDateTimeText(value, buffer));
    // The trace is set after formatting, because the label is the formatted output.
    SCOPED_TRACE(Narrow(buffer));
    ScheduleDateTime parsed;
    ASSERT_TRUE(ParseDateTimeText(buffer, &parsed));
    EXPECT_EQ(parsed, value);

    // ParseDateText never fills hour, minute or hasTime, so the expected date-only record clears
    // them.
    ScheduleDateTime dateOnly = value;
    dateOnly.hour = dateOnly.minute = 0;
    dateOnly.hasTime = false;
    ASSERT_TRUE(FormatDateText(value, buffer));
    ASSERT_TRUE(ParseDateText(buffer, &parsed));
    EXPECT_EQ(parsed, dateOnly);
  }
}

// The cap is kScheduleDateTextCapacity − 1 = 255 characters. The tail is 15 characters long, so
// 240 zeros give 255 (accepted) and 241 zeros give 256 (refused). The zeros lead the hour, so
// "0…07" still parses as 7.
TEST(ParseDateTimeText, TextsBeyondTheBufferLengthAreRefusedNotOverflowed) {
  // Leading zeros are allowed, but a text of many thousand digits would
  // exhaust the matcher's stack; such texts are refused up front.
  struct Case {
    size_t zeros;
    bool accepted;
  };
  const std::wstring tail = L"7:05 03/04/2024";
  const std::wstring dateTail = L"3/04/2024";
  const Case cases[] = {{kScheduleDateTextCapacity - 1 - tail.size(), true},
                        {kScheduleDateTextCapacity - tail.size(), false},
                        {1000000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zeros);
    ScheduleDateTime value = Junk();
    EXPECT_EQ(ParseDateTimeText((std::wstring(c.zeros, L'0') + tail).c_str(), &value), c.accepted);
    EXPECT_EQ(value.hour, c.accepted ? 7 : 0);
    // dateTail is 9 characters, six fewer than tail, so adding six zeros keeps each date text the
    // same length as its time text.
    const size_t dateZeros = c.zeros + tail.size() - dateTail.size();
    EXPECT_EQ(ParseDateText((std::wstring(dateZeros, L'0') + dateTail).c_str(), &value),
              c.accepted);
    EXPECT_EQ(value.month, c.accepted ? 3 : 0);
  }
}

}  // namespace
