/*
 * Parses a schedule written in words, such as "weekly on Mon,Wed at 09:00, every 30 minutes until
 * 17:00", into the task settings the object takes. The text splits at each comma followed by a
 * space into a head piece and qualifier pieces. Words reads one piece word by word: ReadHead fills
 * a Schedule from the head, and ReadQualifier amends it from each qualifier in turn, with Given
 * refusing any qualifier that appears twice. Any refusal throws Refused up to ScheduleFromWords,
 * which turns it into a message and returns false. Only a full parse reaches SettingsOf, which
 * writes every key in a fixed order.
 */
#include "host/schedule_from_words.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "agent/agt_scheduler_codes.h"
#include "host/schedule_words.h"
#include "hostsharedsource/HssVA/schedule_value_check.h"

namespace tsched {
namespace {

using schedule_words::kAllMonths;
using schedule_words::kMinutesPerDay;
using schedule_words::kMonths;
using schedule_words::kWeekdays;
using schedule_words::kWeeksOfMonth;
using F = ScheduleValueField;

// The schedule the words give; each field starts at the value the words
// leave it at when they say nothing of it.
struct Schedule {
  // ReadHead always replaces this with the type the head names; a head it does not recognise is
  // refused instead.
  std::int32_t type = kAgtScheduleNever;
  // Set only by ReadAt. Without it, SCHEDULER_START_TIME is written empty.
  bool hasTime = false;
  int hour = 0;
  int minute = 0;
  // True when "gmt" follows the time. SettingsOf then appends " GMT" to both the start date and
  // the start time.
  bool gmt = false;
  std::optional<CalendarDate> startDate;  // none: today
  std::optional<CalendarDate> endDate;    // none: no end date
  // The repetition fields below are written by SettingsOf even while repeatable stays false, so
  // they keep these defaults.
  bool repeatable = false;
  std::int32_t repeatOption = kAgtRepeatMinutes;
  std::int32_t repeatInterval = 1;
  std::int32_t untilOption = kAgtUntilTime;
  int untilHour = 0;
  int untilMinute = 0;
  std::int32_t untilDuration = 0;
  // Both 'at random within' and 'between ... at random' set this; they share one Given flag, so a
  // schedule takes at most one of them.
  bool randomized = false;
  // The random window in minutes: a duration, or the span of 'between'.
  std::int32_t window = 0;
  bool onceADay = false;
  // The N of "every N days", in 1-100000.
  std::int32_t dailyDays = 1;
  // The N of "every N weeks", in 1-10000.
  std::int32_t weeklyWeeks = 1;
  std::int32_t weekdays = 1;  // Sunday: a weekday mask is never empty
  // Day-number unless ReadDayOfMonth reads "on the ...".
  std::int32_t monthlyOption = kAgtMonthlyDayNumber;
  std::int32_t dayOfMonth = 1;
  std::int32_t weekOfMonth = 1;
  // The bit index, within kWeekdays, of the single day named in "on the first Mon".
  std::int32_t dayOfWeek = 0;
  // A month mask with bit i for kMonths[i]. Only "in MONTHS on" changes it.
  std::int32_t months = kAllMonths;
  std::int32_t idleMinutes = 0;
  std::int32_t startupDelay = 0;
  // Minutes from "stopping each run after". At 0, SettingsOf writes its flag key as 0.
  std::int32_t runLimit = 0;
  bool runIfMissed = false;
  std::int32_t missedDelay = 0;
};

// A refusal on its way out: the quoted word and what was wrong there.
struct Refused {
  // Caught only in ScheduleFromWords, so no refusal leaves the file as an exception.
  std::string message;
};

// Every parse error leaves through here, so the readers never return a failure. For example,
// Refuse("x", "why") throws "'x': why".
[[noreturn]] void Refuse(const std::string& word, const std::string& why) {
  throw Refused{"'" + word + "': " + why};
}

// Changes only ASCII letters; other bytes, UTF-8 included, pass through unchanged.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Only space and tab separate words; any other character, newline included, is part of a word.
bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// Runs of blanks separate words, and leading or trailing blanks give no empty word: "  daily  at
// 09:00 " gives {"daily", "at", "09:00"}.
std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && IsSpace(text[at])) ++at;
    const std::size_t begin = at;
    while (at < text.size() && !IsSpace(text[at])) ++at;
    if (at > begin) words.emplace_back(text.substr(begin, at - begin));
  }
  return words;
}

// The qualifiers follow the head, each after a comma and a space; a comma
// without a space joins the names of a list ("Mon,Wed").
std::vector<std::string> SplitPieces(std::string_view text) {
  // Each piece is trimmed of blanks. For example, "daily at 09:00, every 2 hours for 4 hours"
  // gives two pieces, while "weekly on Mon,Wed at 08:00" stays one.
  std::vector<std::string> pieces;
  const auto add = [&pieces](std::string_view piece) {
    while (!piece.empty() && IsSpace(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && IsSpace(piece.back())) piece.remove_suffix(1);
    pieces.emplace_back(piece);
  };
  std::size_t begin = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == ',' && at + 1 < text.size() && IsSpace(text[at + 1])) {
      add(text.substr(begin, at - begin));
      // The comma itself is dropped; the space after it is trimmed off the next piece.
      begin = at + 1;
    }
  }
  // The last piece is always added, so the result is never empty. A trailing ", " gives an empty
  // last piece, which ScheduleFromWords refuses.
  add(text.substr(begin));
  return pieces;
}

// "Mon, Wed" splits a list into two pieces: say so before the first piece
// is found short of its time.
void RefuseSpacedList(const std::vector<std::string>& pieces) {
  // Starts at 1 because piece 0 is the head. "weekly on Mon, Wed at 09:00" would otherwise fail on
  // "weekly on Mon" for its missing time, which hides the real mistake.
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const std::vector<std::string> words = SplitWords(pieces[i]);
    if (words.empty()) continue;
    const std::string first = Lower(words.front());
    for (const char* day : kWeekdays) {
      if (first == Lower(day)) Refuse(words.front(), "write a list of days with no space: Mon,Wed");
    }
    for (const char* month : kMonths) {
      if (first == Lower(month)) {
        Refuse(words.front(), "write a list of months with no space: Jan,Jul");
      }
    }
  }
}

// Joins words[from, to) with single spaces, with `to` clamped to the word count; an empty range
// gives "".
std::string Join(const std::vector<std::string>& words, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to && i < words.size(); ++i) {
    if (!out.empty()) out += " ";
    out += words[i];
  }
  return out;
}

// The words of one piece, read front to back.
class Words {
 public:
  // Keeps the whole piece to quote in refusals; next_ indexes the first word not yet taken.
  explicit Words(std::string_view piece) : piece_(piece), words_(SplitWords(piece)) {}

  bool AtEnd() const { return next_ == words_.size(); }
  const std::string& piece() const { return piece_; }

  // The next word without taking it; empty at the end.
  std::string Peek() const { return AtEnd() ? std::string() : Lower(words_[next_]); }

  // Peek lower-cases the word, so matching ignores case, and `word` must itself be lower case to
  // match at all.
  bool TakeIf(const char* word) {
    if (Peek() != word) return false;
    ++next_;
    return true;
  }

  // The next word, which must be `expected`; `what` says what follows it.
  void Expect(const char* expected, const char* what) {
    if (TakeIf(expected)) return;
    // At the end there is no word left to quote, so the refusal quotes the whole piece.
    if (AtEnd()) {
      Refuse(piece_, std::string("expected '") + expected + "'" +
                         (*what != '\0' ? std::string(" and ") + what : std::string()) + " next");
    }
    Refuse(words_[next_], std::string("expected '") + expected + "' here");
  }

  // The next word, which must be there; `what` names it for the refusal.
  std::string Take(const char* what) {
    if (AtEnd()) Refuse(piece_, std::string("expected ") + what + " next");
    // Returns the word as written, not lower-cased; callers that compare it call Lower themselves.
    return words_[next_++];
  }

  void ExpectEnd() const {
    // Quotes the leftover words and those already read. "daily at 09:00 every 2 hours" gives
    // "'every 2 hours': unexpected after 'daily at 09:00'; ...".
    if (!AtEnd()) {
      Refuse(Join(words_, next_, words_.size()), "unexpected after '" + Join(words_, 0, next_) +
                                                     "'; qualifiers follow a comma and a space");
    }
  }

 private:
  std::string piece_;
  std::vector<std::string> words_;
  std::size_t next_ = 0;
};

// False on empty text; signs and spaces are not digits.
bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Whole digits; longer numbers than any range holds read as the largest.
std::int64_t Digits(std::string_view text) {
  // Stops at INT32_MAX as soon as it is passed, so the int64 never overflows: "99999999999" reads
  // 2147483647 and is then refused by the range check.
  std::int64_t value = 0;
  for (const char c : text) {
    value = value * 10 + (c - '0');
    if (value > INT32_MAX) return INT32_MAX;
  }
  return value;
}

// A number in [low, high]; `what` is the word the range message uses.
std::int32_t Count(const std::string& word, const char* what, std::int64_t low, std::int64_t high) {
  // Checked before Digits, which assumes every character is a digit.
  if (!AllDigits(word)) Refuse(word, std::string("expected a whole number (the ") + what + ")");
  const std::int64_t value = Digits(word);
  // For example, Count("0", "day count", 1, 100000) refuses with "'0': day count 0 is not in
  // 1-100000".
  if (value < low || value > high) {
    Refuse(word, std::string(what) + " " + std::to_string(value) + " is not in " +
                     std::to_string(low) + "-" + std::to_string(high));
  }
  return static_cast<std::int32_t>(value);
}

// A value the agent checks, refused with the agent's range.
std::int32_t Checked(const std::string& word, F field, std::int64_t value) {
  if (value > INT32_MAX) value = INT32_MAX;
  // CheckScheduleNumber yields a reason only when the agent's range for `field` rejects the value;
  // that reason becomes the refusal unchanged.
  if (auto why = CheckScheduleNumber(field, static_cast<std::int32_t>(value))) Refuse(word, *why);
  return static_cast<std::int32_t>(value);
}

std::int32_t CheckedNumber(const std::string& word, const char* what, F field) {
  if (!AllDigits(word)) Refuse(word, std::string("expected a whole number (the ") + what + ")");
  return Checked(word, field, Digits(word));
}

// "HH:MM" (the hour may have one digit).
void ReadClock(const std::string& word, int* hour, int* minute, F hourField, F minuteField) {
  // The hour takes one or two digits and the minute exactly two: "9:05" passes, while "09:5" and
  // "0905" are refused. The agent's ranges then apply per field.
  const std::size_t colon = word.find(':');
  const std::string h = word.substr(0, colon);
  // Without a colon m stays empty, so the shape check below refuses it.
  const std::string m = colon == std::string::npos ? std::string() : word.substr(colon + 1);
  if (colon == std::string::npos || h.size() > 2 || m.size() != 2 || !AllDigits(h) ||
      !AllDigits(m)) {
    Refuse(word, "expected a time as HH:MM");
  }
  *hour = Checked(word, hourField, Digits(h));
  *minute = Checked(word, minuteField, Digits(m));
}

// "YYYY-MM-DD", a day that exists, in the agent's years.
CalendarDate ReadDate(const std::string& word, std::int32_t latestYear) {
  // The shape is checked before parsing: "2030-7-04" is nine characters and is refused before any
  // number is read.
  if (word.size() != 10 || word[4] != '-' || word[7] != '-' || !AllDigits(word.substr(0, 4)) ||
      !AllDigits(word.substr(5, 2)) || !AllDigits(word.substr(8, 2))) {
    Refuse(word, "expected a date as YYYY-MM-DD");
  }
  const CalendarDate date{static_cast<int>(Digits(word.substr(0, 4))),
                          static_cast<int>(Digits(word.substr(5, 2))),
                          static_cast<int>(Digits(word.substr(8, 2)))};
  // CheckScheduleDate decides whether the day exists and whether the year is within range; start
  // dates and end dates pass different latest years.
  if (auto why = CheckScheduleDate(date.year, date.month, date.day, latestYear)) Refuse(word, *why);
  return date;
}

// Names from `names` joined by "," into a mask (bit i for names[i]).
template <std::size_t N>
std::int32_t ReadNames(const std::string& word, const char* const (&names)[N], const char* what,
                       const char* range) {
  std::int32_t mask = 0;
  std::size_t begin = 0;
  while (true) {
    const std::size_t comma = word.find(',', begin);
    // On the last name comma is npos; substr clamps the length, so the name runs to the end of the
    // word.
    const std::string name = word.substr(begin, comma - begin);
    int bit = -1;
    for (std::size_t i = 0; i < N; ++i) {
      // Matching ignores case and does not stop at the first hit.
      if (Lower(name) == Lower(names[i])) bit = static_cast<int>(i);
    }
    // "Mon,,Wed" or a trailing comma gives an empty name, which is refused as missing.
    if (bit < 0) {
      Refuse(word,
             (name.empty() ? std::string("a name is missing") : "'" + name + "' is not a " + what) +
                 "; use " + range);
    }
    // A repeated name is refused rather than merged, so "Mon,mon" fails.
    if (mask & (1 << bit)) Refuse(word, "'" + name + "' is named twice");
    mask |= 1 << bit;
    if (comma == std::string::npos) return mask;
    begin = comma + 1;
  }
}

std::int32_t ReadWeekdays(const std::string& word) {
  return ReadNames(word, kWeekdays, "day", "Mon..Sun");
}

// "N minute(s)" or "N hour(s)" as minutes, in [low, high] minutes.
std::int32_t ReadDuration(Words& words, const char* what, std::int64_t low, std::int64_t high) {
  const std::string number = words.Take("a number of minutes or hours");
  if (!AllDigits(number)) Refuse(number, "expected a whole number of minutes or hours");
  const std::string unit = words.Take("'minutes' or 'hours'");
  const std::string lower = Lower(unit);
  // Hours become minutes before the range check, so "2 hours" is 120 and every message speaks in
  // minutes. Digits' clamp keeps the product within int64.
  std::int64_t minutes = Digits(number);
  if (lower == "hour" || lower == "hours") {
    minutes *= 60;
  } else if (lower != "minute" && lower != "minutes") {
    Refuse(unit, "expected 'minutes' or 'hours'");
  }
  if (minutes < low || minutes > high) {
    Refuse(number + " " + unit, std::string(what) + " " + std::to_string(minutes) +
                                    " minutes is not in " + std::to_string(low) + "-" +
                                    std::to_string(high) + " minutes");
  }
  // The range check above keeps the value within the int32 bound `high`.
  return static_cast<std::int32_t>(minutes);
}

// Reads "at HH:MM", optionally followed by "gmt"; it ends every calendar head.
void ReadAt(Words& words, Schedule* s) {
  words.Expect("at", "a time");
  ReadClock(words.Take("a time as HH:MM"), &s->hour, &s->minute, F::kStartHour, F::kStartMinute);
  s->hasTime = true;
  s->gmt = words.TakeIf("gmt");
}

// "on day D" or "on the first Mon".
void ReadDayOfMonth(Words& words, Schedule* s) {
  // Reads either "on day 15" or "on the last Fri".
  words.Expect("on", "'day D' or 'the first|second|third|fourth|last DAY'");
  if (words.TakeIf("day")) {
    s->monthlyOption = kAgtMonthlyDayNumber;
    s->dayOfMonth = CheckedNumber(words.Take("a day of the month"), "day of the month",
                                  F::kMonthlyDayNumOfMonth);
    return;
  }
  words.Expect("the", "first|second|third|fourth|last and a day");
  const std::string which = words.Take("first, second, third, fourth or last");
  s->monthlyOption = kAgtMonthlyWeekAndDay;
  // 0 marks "not found". kWeeksOfMonth entries are compared with the lowered word, so they match
  // only if they are lower case.
  s->weekOfMonth = 0;
  for (int i = 0; i < 5; ++i) {
    if (Lower(which) == kWeeksOfMonth[i]) s->weekOfMonth = i + 1;
  }
  if (s->weekOfMonth == 0) Refuse(which, "expected first, second, third, fourth or last");
  const std::string day = words.Take("a day (Mon..Sun)");
  const std::int32_t mask = ReadWeekdays(day);
  // mask & (mask - 1) is non-zero when more than one bit is set, so "on the first Mon,Wed" is
  // refused.
  if ((mask & (mask - 1)) != 0) Refuse(day, "expected one day");
  // Turns the single bit into its index: a mask of 4 gives dayOfWeek 2.
  for (int bit = 0; bit < 7; ++bit) {
    if (mask == (1 << bit)) s->dayOfWeek = bit;
  }
}

constexpr const char* kHeads =
    "start with never, at startup, when idle, once on, daily, every N days, weekly on, "
    "every N weeks on, monthly on or in MONTHS on";

void ReadHead(Words& words, Schedule* s) {
  const std::string first = words.Peek();
  if (words.TakeIf("never")) {
    s->type = kAgtScheduleNever;
  } else if (first == "at") {
    words.Expect("at", "startup");
    words.Expect("startup", "");
    s->type = kAgtScheduleAtStartup;
    if (words.TakeIf("after")) {
      s->startupDelay = ReadDuration(words, "delay", 0, kLongestSeriesMinutes);
    }
  } else if (words.TakeIf("when")) {
    words.Expect("idle", "");
    s->type = kAgtScheduleOnIdle;
    if (words.TakeIf("for")) {
      s->idleMinutes = ReadDuration(words, "idle time", 0, kLongestSeriesMinutes);
    }
  } else if (words.TakeIf("once")) {
    s->type = kAgtScheduleOnce;
    words.Expect("on", "a date");
    s->startDate = ReadDate(words.Take("a date as YYYY-MM-DD"), kLatestScheduleYear);
    ReadAt(words, s);
  } else if (words.TakeIf("daily")) {
    s->type = kAgtScheduleDaily;
    ReadAt(words, s);
  } else if (words.TakeIf("weekly")) {
    s->type = kAgtScheduleWeekly;
    words.Expect("on", "the days");
    s->weekdays = ReadWeekdays(words.Take("the days (Mon..Sun)"));
    ReadAt(words, s);
  } else if (words.TakeIf("every")) {
    // The count is checked only once the unit is known, so each unit applies its own range. "every
    // 3 days at 08:00" gives Daily with dailyDays 3.
    const std::string count = words.Take("a number of days or weeks");
    const std::string unit = Lower(words.Take("'days' or 'weeks'"));
    if (unit == "days" || unit == "day") {
      s->type = kAgtScheduleDaily;
      s->dailyDays = Count(count, "day count", 1, 100000);
    } else if (unit == "weeks" || unit == "week") {
      s->type = kAgtScheduleWeekly;
      s->weeklyWeeks = Count(count, "week count", 1, 10000);
      words.Expect("on", "the days");
      s->weekdays = ReadWeekdays(words.Take("the days (Mon..Sun)"));
    } else {
      // Catches a head like "every 30 minutes" and points to the comma form used for a repetition.
      Refuse(count + " " + unit,
             "expected 'every N days' or 'every N weeks' (a repetition within the day follows a "
             "comma)");
    }
    ReadAt(words, s);
  } else if (words.TakeIf("monthly")) {
    s->type = kAgtScheduleMonthly;
    ReadDayOfMonth(words, s);
    ReadAt(words, s);
  } else if (words.TakeIf("in")) {
    s->type = kAgtScheduleMonthly;
    s->months = ReadNames(words.Take("the months (Jan..Dec)"), kMonths, "month", "Jan..Dec");
    ReadDayOfMonth(words, s);
    ReadAt(words, s);
  } else {
    // Quotes only the first word of the head; for an empty head, as in ", daily", it quotes the
    // empty piece.
    Refuse(words.AtEnd() ? words.piece() : Join(SplitWords(words.piece()), 0, 1), kHeads);
  }
  words.ExpectEnd();
}

// These types take a clock time from their head, so they accept repetition and 'between'.
bool IsCalendar(std::int32_t type) {
  return type == kAgtScheduleDaily || type == kAgtScheduleWeekly || type == kAgtScheduleMonthly ||
         type == kAgtScheduleOnce;
}

// Refusals name only the never, startup and idle types, plus once when 'from' is refused, so the
// default case is reached only by once.
const char* TypeName(std::int32_t type) {
  switch (type) {
    case kAgtScheduleNever:
      return "never";
    case kAgtScheduleAtStartup:
      return "at startup";
    case kAgtScheduleOnIdle:
      return "when idle";
    default:
      return "once";
  }
}

// Which qualifiers were given; each at most once.
struct Given {
  bool repetition = false;
  bool random = false;
  bool from = false;
  bool until = false;
  bool onceADay = false;
  bool catchUp = false;
  bool limit = false;
};

// Runs before the type checks, so a repeated qualifier is reported as given twice even when the
// type would refuse it too.
void Once(const Words& words, bool* given, const char* what) {
  if (*given) Refuse(words.piece(), std::string(what) + " is given twice");
  *given = true;
}

void ReadRepetition(Words& words, Schedule* s) {
  std::string count = words.Take("a number of minutes or hours");
  std::string unit = count;
  // A number needs a unit after it; a bare "minute" or "hour" means 1. "every minutes" matches
  // neither and is refused.
  if (AllDigits(count)) {
    unit = words.Take("'minutes' or 'hours'");
  } else if (Lower(unit) == "minute" || Lower(unit) == "hour") {
    count = "1";  // "every minute", "every hour"
  } else {
    Refuse(unit, "expected a number of minutes or hours, or 'minute' or 'hour'");
  }
  const std::string lower = Lower(unit);
  if (lower == "hour" || lower == "hours") {
    s->repeatOption = kAgtRepeatHours;
    // Hours are bounded by the longest series in whole hours; minutes are bounded by the agent's
    // own range for the field.
    s->repeatInterval = Count(count, "interval", 1, kLongestSeriesMinutes / 60);
  } else if (lower == "minute" || lower == "minutes") {
    s->repeatOption = kAgtRepeatMinutes;
    s->repeatInterval = Checked(count, F::kRepeatInterval, Digits(count));
  } else {
    Refuse(unit, "expected 'minutes' or 'hours'");
  }
  s->repeatable = true;
  if (words.TakeIf("until")) {
    s->untilOption = kAgtUntilTime;
    ReadClock(words.Take("a time as HH:MM"), &s->untilHour, &s->untilMinute, F::kUntilHour,
              F::kUntilMinute);
  } else if (words.TakeIf("for")) {
    s->untilOption = kAgtUntilDuration;
    s->untilDuration = ReadDuration(words, "duration", 0, kLongestSeriesMinutes);
  } else {
    // An end is required: "every 15 minutes" alone is refused.
    Refuse(words.AtEnd() ? words.piece() : words.Peek(),
           "expected 'until HH:MM' or 'for' and a duration");
  }
}

void ReadBetween(Words& words, Schedule* s) {
  if (!IsCalendar(s->type)) {
    Refuse(words.piece(), std::string("'") + TypeName(s->type) +
                              "' has no time to start the window at; use 'at random within' "
                              "and a duration");
  }
  int fromHour = 0;
  int fromMinute = 0;
  int toHour = 0;
  int toMinute = 0;
  const std::string from = words.Take("a time as HH:MM");
  ReadClock(from, &fromHour, &fromMinute, F::kStartHour, F::kStartMinute);
  // ReadAt has already set hour and minute for every calendar type, and the window must open at
  // exactly that time.
  if (fromHour != s->hour || fromMinute != s->minute) {
    char start[16];
    std::snprintf(start, sizeof(start), "%02d:%02d", s->hour, s->minute);
    Refuse(from, std::string("the window starts at the start time, ") + start);
  }
  words.Expect("and", "a time");
  const std::string to = words.Take("a time as HH:MM");
  ReadClock(to, &toHour, &toMinute, F::kStartHour, F::kStartMinute);
  words.Expect("at", "'random'");
  words.Expect("random", "");
  // Adding a full day before the modulo handles a window across midnight: 23:00 to 01:00 gives
  // -1320 + 1440 = 120 minutes.
  const int window =
      ((toHour - fromHour) * 60 + toMinute - fromMinute + kMinutesPerDay) % kMinutesPerDay;
  // Equal times give 0, and so does a window of exactly one day.
  if (window == 0) Refuse(to, "the window is empty; leave the qualifier out for none");
  s->randomized = true;
  s->window = window;
}

void ReadQualifier(const std::string& piece, Schedule* s, Given* given) {
  Words words(piece);
  const bool calendar = IsCalendar(s->type);
  const bool never = s->type == kAgtScheduleNever;
  // notFor always throws; the code after each call runs only when the type allows the qualifier.
  const auto notFor = [&](const char* what) {
    Refuse(piece, std::string("'") + TypeName(s->type) + "' takes no " + what);
  };
  if (words.TakeIf("every")) {
    Once(words, &given->repetition, "the repetition");
    if (!calendar) notFor("repetition within the day");
    ReadRepetition(words, s);
  } else if (words.TakeIf("between")) {
    Once(words, &given->random, "the random delay");
    ReadBetween(words, s);
  } else if (words.Peek() == "at" && Lower(Join(SplitWords(piece), 0, 4)) == "at most once a") {
    for (const char* word : {"at", "most", "once", "a", "day"}) words.Expect(word, "");
    Once(words, &given->onceADay, "'at most once a day'");
    if (never) notFor("'at most once a day'");
    s->onceADay = true;
  } else if (words.TakeIf("at")) {
    words.Expect("random", "'within' and a duration");
    words.Expect("within", "a duration");
    Once(words, &given->random, "the random delay");
    if (never) notFor("random delay");
    s->randomized = true;
    s->window = ReadDuration(words, "window", 1, kLongestSeriesMinutes);
  } else if (words.TakeIf("from")) {
    Once(words, &given->from, "the start date");
    // The once type gets its date from "once on", so only the other calendar types accept a
    // separate start date.
    if (!calendar || s->type == kAgtScheduleOnce) {
      notFor(s->type == kAgtScheduleOnce ? "start date beside the date of 'once on'"
                                         : "start date");
    }
    s->startDate = ReadDate(words.Take("a date as YYYY-MM-DD"), kLatestScheduleYear);
  } else if (words.TakeIf("until")) {
    Once(words, &given->until, "the end date");
    if (never) notFor("end date");
    // End dates use their own latest year, and any type except never may have one.
    s->endDate = ReadDate(words.Take("a date as YYYY-MM-DD"), kLatestEndYear);
  } else if (words.TakeIf("catching")) {
    for (const char* word : {"up", "missed", "runs"}) words.Expect(word, "");
    Once(words, &given->catchUp, "the catching up");
    if (never) notFor("catching up");
    s->runIfMissed = true;
    if (words.TakeIf("after")) {
      s->missedDelay = ReadDuration(words, "delay", 0, kLongestSeriesMinutes);
    }
  } else if (words.TakeIf("stopping")) {
    for (const char* word : {"each", "run", "after"}) words.Expect(word, "a duration");
    Once(words, &given->limit, "the time limit");
    // Every type accepts a run limit, never included, but the limit must be at least 1 minute.
    s->runLimit = ReadDuration(words, "time limit", 1, kLongestSeriesMinutes);
  } else {
    Refuse(words.AtEnd() ? piece : Join(SplitWords(piece), 0, 1),
           "expected a qualifier: every N minutes|hours, between, at random within, from, "
           "until, at most once a day, catching up missed runs or stopping each run after");
  }
  words.ExpectEnd();
}

// Zero-pads to two digits: 7 becomes "07".
std::string Decimal2(int value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%02d", value);
  return text;
}

// Widens each byte on its own; the callers pass only digits, ':' and '/'.
std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Writes month/day/year: 2030-07-04 becomes "07/04/2030".
std::wstring SlashDate(const CalendarDate& date) {
  return Wide(Decimal2(date.month) + "/" + Decimal2(date.day) + "/" + std::to_string(date.year));
}

// Every key is always written, so a parsed schedule resets fields it does not mention to the
// Schedule defaults.
std::vector<TaskSetting> SettingsOf(const Schedule& s) {
  std::vector<TaskSetting> out;
  const auto number = [&out](const char* key, std::int32_t value) {
    out.push_back(TaskSetting{key, false, value, {}});
  };
  const auto text = [&out](const char* key, std::wstring value) {
    out.push_back(TaskSetting{key, true, 0, std::move(value)});
  };
  const std::wstring gmt = s.gmt ? L" GMT" : L"";
  const std::wstring clock = Wide(Decimal2(s.hour) + ":" + Decimal2(s.minute));
  // The key table's order: the date before the time, which keeps the date.
  text("SCHEDULER_STARTDATE",
       s.startDate ? clock + L" " + SlashDate(*s.startDate) + gmt : std::wstring());
  // Without an end date the text is empty and its enable flag is 0.
  text("SCHEDULER_ENDDATE", s.endDate ? SlashDate(*s.endDate) : std::wstring());
  number("SCHEDULER_ENDDATEENABLED", s.endDate ? 1 : 0);
  number("SCHEDULER_REPEATABLE", s.repeatable ? 1 : 0);
  number("SCHEDULER_REPEATINTERVAL", s.repeatInterval);
  number("SCHEDULER_REPEATOPTION", s.repeatOption);
  number("SCHEDULER_UNTILOPTION", s.untilOption);
  // Written even without repetition, as "00:00" by default.
  text("SCHEDULER_UNTILTIME", Wide(Decimal2(s.untilHour) + ":" + Decimal2(s.untilMinute)));
  number("SCHEDULER_UNTILDURATION", s.untilDuration);
  number("SCHEDULER_RANDOMIZATIONENABLED", s.randomized ? 1 : 0);
  number("SCHEDULER_RANDOMIZATIONWNDMINS", s.window);
  number("SCHEDULER_ONCEADAYENABLED", s.onceADay ? 1 : 0);
  number("SCHEDULER_SCHEDULETYPE", s.type);
  number("SCHEDULER_DAILY_REPEATDAYS", s.dailyDays);
  number("SCHEDULER_WEEKLY_REPEATWEEKS", s.weeklyWeeks);
  number("SCHEDULER_WEEKLY_MASKDAYSOFWEEK", s.weekdays);
  number("SCHEDULER_MONTHLY_MONTHLYOPTION", s.monthlyOption);
  number("SCHEDULER_MONTHLY_DAYNUMOFMONTH", s.dayOfMonth);
  number("SCHEDULER_MONTHLY_WEEKNUMOFMONTH", s.weekOfMonth);
  number("SCHEDULER_MONTHLY_DAYOFWEEK", s.dayOfWeek);
  number("SCHEDULER_MONTHLY_MASKMONTHSOFYEAR", s.months);
  number("SCHEDULER_IDLE_IDLEMINUTES", s.idleMinutes);
  // The period and its flag (the key names cross over).
  number("SCHEDULER_STOPSCANPERIOD", s.runLimit);
  number("SCHEDULER_SCANPERIOD", s.runLimit > 0 ? 1 : 0);
  number("SCHEDULER_RUNIFMISSED", s.runIfMissed ? 1 : 0);
  number("SCHEDULER_MISSEDTASKDELAY", s.missedDelay);
  number("SCHEDULER_STARTUPDELAY", s.startupDelay);
  // An at-startup or on-idle task keeps a start all the same (the object
  // reads none back without one): the empty date made it today.
  text("SCHEDULER_START_TIME", s.hasTime ? clock + gmt : std::wstring());
  return out;
}

}  // namespace

const std::vector<std::string>& ScheduleWordKeys() {
  // Derived from a default Schedule, so this list holds the same keys in the same order as any
  // SettingsOf result; it is built once, on the first call.
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> names;
    for (const TaskSetting& setting : SettingsOf(Schedule{})) names.push_back(setting.key);
    return names;
  }();
  return keys;
}

// On refusal *settings is left as it was; on success *refusal is.
bool ScheduleFromWords(std::string_view text, std::vector<TaskSetting>* settings,
                       std::string* refusal) {
  try {
    // Catches empty or blank-only text before splitting, which would otherwise yield one empty
    // head.
    if (SplitWords(text).empty()) {
      Refuse(std::string(text), "the schedule is empty; " + std::string(kHeads));
    }
    const std::vector<std::string> pieces = SplitPieces(text);
    // Runs before the head is read, so a spaced list of days gets its own hint rather than a
    // missing-time refusal.
    RefuseSpacedList(pieces);
    Schedule schedule;
    // SplitPieces always returns at least one piece, so front() exists.
    Words head(pieces.front());
    ReadHead(head, &schedule);
    Given given;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      // A piece that is only blanks, as in "daily at 09:00, , from ...", is refused with the whole
      // text quoted.
      if (SplitWords(pieces[i]).empty()) Refuse(std::string(text), "a qualifier is empty");
      ReadQualifier(pieces[i], &schedule, &given);
    }
    *settings = SettingsOf(schedule);
    return true;
  } catch (const Refused& refused) {
    *refusal = refused.message;
    return false;
  }
}

}  // namespace tsched
