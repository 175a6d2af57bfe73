/*
 * Turns a task's stored scheduler fields (text values keyed by SCHEDULER_ names) into one English
 * phrase. ScheduleInWords reads the schedule type, parses the start once with StartOf, and builds
 * a head: fixed words for never, startup and idle, or CalendarHead for daily, weekly, monthly and
 * once. It then appends each phrase from Qualifiers after ", ". All reads go through Text and
 * Number, so a missing or malformed field reads as empty or 0 instead of failing. The optional
 * `today` only decides whether a start date that is already reached can be left out.
 */
#include "host/schedule_words.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "agent/agt_scheduler_codes.h"

namespace tsched {
namespace {

using schedule_words::kAllMonths;
using schedule_words::kMinutesPerDay;
using schedule_words::kMonths;
using schedule_words::kWeekdays;
using schedule_words::kWeeksOfMonth;

// A missing key and an empty value both give "", so callers cannot tell them apart.
std::string Text(const TaskFields& fields, const char* key) {
  const auto found = fields.find(key);
  return found == fields.end() ? std::string() : found->second;
}

// A whole decimal number, or "true"/"false"; 0 for anything else.
std::int32_t Number(const TaskFields& fields, const char* key) {
  const std::string text = Text(fields, key);
  if (text == "true") return 1;
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must parse, so "12abc", "false", "" and values beyond int32 all give 0, while
  // "-3" gives -3.
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

bool Flag(const TaskFields& fields, const char* key) { return Number(fields, key) != 0; }

// Zero-padded to two digits, so (7, 5) gives "07:05"; larger values print in full, and the buffer
// holds any two ints.
std::string Clock(int hour, int minute) {
  char text[32];
  std::snprintf(text, sizeof(text), "%02d:%02d", hour, minute);
  return text;
}

// For example {2026, 6, 15} gives "2026-06-15".
std::string IsoDate(const CalendarDate& date) {
  char text[48];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d", date.year, date.month, date.day);
  return text;
}

// "N minutes", or "N hours" when whole hours; singular for one.
std::string Duration(std::int32_t minutes) {
  // 120 gives "2 hours" and 60 gives "1 hour", but 90 gives "90 minutes". Zero and negative values
  // stay in minutes ("0 minutes", "-60 minutes") because of the `minutes > 0` test.
  if (minutes > 0 && minutes % 60 == 0) {
    const std::int32_t hours = minutes / 60;
    return std::to_string(hours) + (hours == 1 ? " hour" : " hours");
  }
  return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

// The start as stored: "hh:mm mm/dd/yyyy[ GMT]" in SCHEDULER_STARTDATE, else
// the time alone ("hh:mm[ GMT]") in SCHEDULER_START_TIME.
struct Start {
  bool hasTime = false;
  int hour = 0;
  int minute = 0;
  bool gmt = false;
  // Empty when only SCHEDULER_START_TIME matched.
  std::optional<CalendarDate> date;
};

Start StartOf(const TaskFields& fields) {
  static const std::regex dateTime(
      R"(\s*([0-9]{1,2}):([0-9]{1,2}) ([0-9]{1,2})[-/]([0-9]{1,2})[-/]([0-9]{1,5})( ?[Gg][Mm][Tt])?\s*)");
  static const std::regex timeOnly(R"(\s*([0-9]{1,2}):([0-9]{1,2})( ?[Gg][Mm][Tt])?\s*)");
  Start start;
  std::smatch match;
  const std::string startDate = Text(fields, "SCHEDULER_STARTDATE");
  const std::string startTime = Text(fields, "SCHEDULER_START_TIME");
  // The full date-time wins over the time alone, and if neither matches, hasTime stays false.
  // Groups run hour, minute, month, day, year, and "GMT" may come in any case, with or without a
  // space. Nothing checks ranges, so "99:99" is taken as it stands.
  if (std::regex_match(startDate, match, dateTime)) {
    start = {true, std::stoi(match[1]), std::stoi(match[2]), match[6].matched,
             CalendarDate{std::stoi(match[5]), std::stoi(match[3]), std::stoi(match[4])}};
  } else if (std::regex_match(startTime, match, timeOnly)) {
    start = {true, std::stoi(match[1]), std::stoi(match[2]), match[3].matched, std::nullopt};
  }
  return start;
}

// "mm/dd/yyyy[ GMT]" as a date; nullopt when the text is no such date.
std::optional<CalendarDate> DateOf(const std::string& text) {
  static const std::regex date(
      R"(\s*([0-9]{1,2})[-/]([0-9]{1,2})[-/]([0-9]{1,5})( ?[Gg][Mm][Tt])?\s*)");
  std::smatch match;
  if (!std::regex_match(text, match, date)) return std::nullopt;
  // The groups are in month/day/year order and are reordered here into year, month, day.
  return CalendarDate{std::stoi(match[3]), std::stoi(match[1]), std::stoi(match[2])};
}

// "h:m" as minutes after midnight; nullopt when the text is no such time.
std::optional<int> ClockMinutes(const std::string& text) {
  static const std::regex time(R"(\s*([0-9]{1,2}):([0-9]{1,2})\s*)");
  std::smatch match;
  if (!std::regex_match(text, match, time)) return std::nullopt;
  // For example "7:30" gives 7*60+30 = 450.
  return std::stoi(match[1]) * 60 + std::stoi(match[2]);
}

// Names of the mask's bits joined by ",", in `order`.
template <std::size_t N>
std::string Names(std::int32_t mask, const char* const (&names)[N], const int (&order)[N]) {
  std::string out;
  // Names come out in the order of `order`, not by bit index, and bits outside the table are
  // ignored.
  for (const int bit : order) {
    if ((mask & (1 << bit)) == 0) continue;
    if (!out.empty()) out += ",";
    out += names[bit];
  }
  return out;
}

std::string WeekdayNames(std::int32_t mask) {
  // Bit 0 is listed last, so a mask with bits 0 and 6 prints names[6] and then names[0].
  static constexpr int kMondayFirst[] = {1, 2, 3, 4, 5, 6, 0};
  const std::string days = Names(mask, kWeekdays, kMondayFirst);
  // An empty mask still gives readable text instead of "weekly on ".
  return days.empty() ? "no day" : days;
}

std::string MonthNames(std::int32_t mask) {
  static constexpr int kInOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  return Names(mask, kMonths, kInOrder);
}

std::string Weekday(std::int32_t day) {
  // An out-of-range day prints as, for example, "weekday 9" instead of indexing past the table.
  return day >= 0 && day < 7 ? kWeekdays[day] : "weekday " + std::to_string(day);
}

std::string DayOfMonth(const TaskFields& fields) {
  // Any other option value, including 0 for a missing field, falls to the day-number form.
  if (Number(fields, "SCHEDULER_MONTHLY_MONTHLYOPTION") == kAgtMonthlyWeekAndDay) {
    const std::int32_t week = Number(fields, "SCHEDULER_MONTHLY_WEEKNUMOFMONTH");
    const std::string which =
        week >= 1 && week <= 5 ? kWeeksOfMonth[week - 1] : "week " + std::to_string(week);
    return "on the " + which + " " + Weekday(Number(fields, "SCHEDULER_MONTHLY_DAYOFWEEK"));
  }
  return "on day " + std::to_string(Number(fields, "SCHEDULER_MONTHLY_DAYNUMOFMONTH"));
}

bool IsCalendar(std::int32_t type) {
  return type == kAgtScheduleDaily || type == kAgtScheduleWeekly || type == kAgtScheduleMonthly ||
         type == kAgtScheduleOnce;
}

// The head of a calendar schedule, up to and with its time.
std::string CalendarHead(const TaskFields& fields, std::int32_t type, const Start& start) {
  std::string head;
  switch (type) {
    case kAgtScheduleDaily: {
      const std::int32_t days = Number(fields, "SCHEDULER_DAILY_REPEATDAYS");
      // A repeat of 0 or 1 days both read "daily", while 3 gives "every 3 days".
      head = days > 1 ? "every " + std::to_string(days) + " days" : "daily";
      break;
    }
    case kAgtScheduleWeekly: {
      const std::int32_t weeks = Number(fields, "SCHEDULER_WEEKLY_REPEATWEEKS");
      head = (weeks > 1 ? "every " + std::to_string(weeks) + " weeks" : std::string("weekly")) +
             " on " + WeekdayNames(Number(fields, "SCHEDULER_WEEKLY_MASKDAYSOFWEEK"));
      break;
    }
    case kAgtScheduleMonthly: {
      const std::int32_t months = Number(fields, "SCHEDULER_MONTHLY_MASKMONTHSOFYEAR");
      // No month at all means every month to the agent.
      const bool every = (months & kAllMonths) == kAllMonths || months == 0;
      head =
          (every ? std::string("monthly") : "in " + MonthNames(months)) + " " + DayOfMonth(fields);
      break;
    }
    default:  // once
      // Only the once type reaches this branch, because ScheduleInWords sends only calendar types
      // here.
      head = start.date ? "once on " + IsoDate(*start.date) : "once";
      break;
  }
  // With no parsed start the head has no time, for example plain "daily".
  if (start.hasTime) head += " at " + Clock(start.hour, start.minute) + (start.gmt ? " GMT" : "");
  return head;
}

std::string Repetition(const TaskFields& fields) {
  const std::int32_t interval = Number(fields, "SCHEDULER_REPEATINTERVAL");
  const char* unit =
      Number(fields, "SCHEDULER_REPEATOPTION") == kAgtRepeatHours ? "hour" : "minute";
  // Any option other than kAgtRepeatHours counts as minutes. An interval of 1 gives "every hour",
  // and 15 gives "every 15 minutes".
  std::string out = interval == 1 ? std::string("every ") + unit
                                  : "every " + std::to_string(interval) + " " + unit + "s";
  if (Number(fields, "SCHEDULER_UNTILOPTION") == kAgtUntilDuration) {
    return out + " for " + Duration(Number(fields, "SCHEDULER_UNTILDURATION"));
  }
  const std::optional<int> until = ClockMinutes(Text(fields, "SCHEDULER_UNTILTIME"));
  // For example an until time of 450 minutes prints "until 07:30". Text that does not parse prints
  // "until no time".
  return out + " until " + (until ? Clock(*until / 60, *until % 60) : "no time");
}

// Whether a start date already past still shapes the runs: a count of days
// or weeks is taken from it.
bool CountsFromStart(const TaskFields& fields, std::int32_t type) {
  return (type == kAgtScheduleDaily && Number(fields, "SCHEDULER_DAILY_REPEATDAYS") > 1) ||
         (type == kAgtScheduleWeekly && Number(fields, "SCHEDULER_WEEKLY_REPEATWEEKS") > 1);
}

std::vector<std::string> Qualifiers(const TaskFields& fields, std::int32_t type, const Start& start,
                                    std::optional<CalendarDate> today) {
  std::vector<std::string> out;
  const bool calendar = IsCalendar(type);
  if (type != kAgtScheduleNever) {
    const bool onceADay = Flag(fields, "SCHEDULER_ONCEADAYENABLED");
    // Once-a-day takes precedence, so repetition is left out even when SCHEDULER_REPEATABLE is
    // set.
    if (calendar && Flag(fields, "SCHEDULER_REPEATABLE") && !onceADay) {
      out.push_back(Repetition(fields));
    }
    const std::int32_t window = Number(fields, "SCHEDULER_RANDOMIZATIONWNDMINS");
    if (Flag(fields, "SCHEDULER_RANDOMIZATIONENABLED") && window > 0) {
      // The end time wraps past midnight. A start at 23:00 with a window of 120 gives to =
      // (1380+120)%1440 = 60, so "between 23:00 and 01:00 at random". A window of a day or more,
      // or no start time, uses the plain form.
      if (calendar && start.hasTime && window < kMinutesPerDay) {
        const int from = start.hour * 60 + start.minute;
        const int to = (from + window) % kMinutesPerDay;
        out.push_back("between " + Clock(start.hour, start.minute) + " and " +
                      Clock(to / 60, to % 60) + " at random");
      } else {
        out.push_back("at random within " + Duration(window));
      }
    }
    // Once is skipped because its head already names the date. Without `today` the date is always
    // printed.
    if (calendar && type != kAgtScheduleOnce && start.date) {
      const bool changesNothing =
          today &&
          (*start.date == *today || (*start.date < *today && !CountsFromStart(fields, type)));
      if (!changesNothing) out.push_back("from " + IsoDate(*start.date));
    }
    if (Flag(fields, "SCHEDULER_ENDDATEENABLED")) {
      const std::optional<CalendarDate> end = DateOf(Text(fields, "SCHEDULER_ENDDATE"));
      // An enabled end date whose text does not parse still shows as "until no date".
      out.push_back("until " + (end ? IsoDate(*end) : std::string("no date")));
    }
    if (onceADay) out.push_back("at most once a day");
    if (Flag(fields, "SCHEDULER_RUNIFMISSED")) {
      const std::int32_t delay = Number(fields, "SCHEDULER_MISSEDTASKDELAY");
      // A delay of zero or less drops the "after" part.
      out.push_back(delay > 0 ? "catching up missed runs after " + Duration(delay)
                              : "catching up missed runs");
    }
  }
  // The period, not the flag: the agent limits a run by the period alone.
  const std::int32_t limit = Number(fields, "SCHEDULER_STOPSCANPERIOD");
  // This sits outside the type check, so even a "never" schedule shows its limit.
  if (limit > 0) out.push_back("stopping each run after " + Duration(limit));
  return out;
}

}  // namespace

std::string ScheduleInWords(const TaskFields& fields, std::optional<CalendarDate> today) {
  // A missing type reads as 0, like any malformed number.
  const std::int32_t type = Number(fields, "SCHEDULER_SCHEDULETYPE");
  const Start start = StartOf(fields);
  std::string words;
  switch (type) {
    case kAgtScheduleNever:
      words = "never";
      break;
    case kAgtScheduleAtStartup: {
      const std::int32_t delay = Number(fields, "SCHEDULER_STARTUPDELAY");
      words = delay != 0 ? "at startup after " + Duration(delay) : "at startup";
      break;
    }
    case kAgtScheduleOnIdle: {
      const std::int32_t idle = Number(fields, "SCHEDULER_IDLE_IDLEMINUTES");
      words = idle != 0 ? "when idle for " + Duration(idle) : "when idle";
      break;
    }
    default:
      // Unknown types return early, with no qualifiers.
      if (!IsCalendar(type)) return "schedule type " + std::to_string(type);
      words = CalendarHead(fields, type, start);
      break;
  }
  for (const std::string& qualifier : Qualifiers(fields, type, start, today)) {
    words += ", " + qualifier;
  }
  return words;
}

}  // namespace tsched
