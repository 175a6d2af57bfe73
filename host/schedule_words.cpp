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

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kWeeksOfMonth[] = {"first", "second", "third", "fourth", "last"};
constexpr std::int32_t kAllMonths = 0xFFF;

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
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

std::string TwoDigits(int value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%02d", value);
  return text;
}

// "N units", with "unit" alone for one: "every 30 minutes", "every hour".
std::string Every(std::int32_t count, const char* unit) {
  if (count == 1) return std::string("every ") + unit;
  return "every " + std::to_string(count) + " " + unit + "s";
}

std::string Minutes(std::int32_t count) {
  return std::to_string(count) + (count == 1 ? " minute" : " minutes");
}

// The moment a task starts, from its date-and-time text
// ("hh:mm mm/dd/yyyy[ GMT]") or, without one, its start time ("hh:mm[ GMT]").
struct Start {
  std::string time;  // "02:30" or "02:30 GMT"; empty when none is set
  std::string date;  // "2027-01-05"; empty when none is set
};

Start StartOf(const TaskFields& fields) {
  static const std::regex dateTime(
      R"(\s*([0-9]{1,2}):([0-9]{1,2}) ([0-9]{1,2})[-/]([0-9]{1,2})[-/]([0-9]{1,4})( ?[Gg][Mm][Tt])?\s*)");
  static const std::regex timeOnly(R"(\s*([0-9]{1,2}):([0-9]{1,2})( ?[Gg][Mm][Tt])?\s*)");
  Start start;
  std::smatch match;
  const std::string startDate = Text(fields, "SCHEDULER_STARTDATE");
  const std::string startTime = Text(fields, "SCHEDULER_START_TIME");
  if (std::regex_match(startDate, match, dateTime)) {
    start.time = TwoDigits(std::stoi(match[1])) + ":" + TwoDigits(std::stoi(match[2])) +
                 (match[6].matched ? " GMT" : "");
    char date[32];
    std::snprintf(date, sizeof(date), "%04d-%02d-%02d", std::stoi(match[5]), std::stoi(match[3]),
                  std::stoi(match[4]));
    start.date = date;
  } else if (std::regex_match(startTime, match, timeOnly)) {
    start.time = TwoDigits(std::stoi(match[1])) + ":" + TwoDigits(std::stoi(match[2])) +
                 (match[3].matched ? " GMT" : "");
  }
  return start;
}

// "mm/dd/yyyy[ GMT]" as "yyyy-mm-dd"; empty when the text is no such date.
std::string IsoDate(const std::string& text) {
  static const std::regex date(
      R"(\s*([0-9]{1,2})[-/]([0-9]{1,2})[-/]([0-9]{1,4})( ?[Gg][Mm][Tt])?\s*)");
  std::smatch match;
  if (!std::regex_match(text, match, date)) return {};
  char out[32];
  std::snprintf(out, sizeof(out), "%04d-%02d-%02d", std::stoi(match[3]), std::stoi(match[1]),
                std::stoi(match[2]));
  return out;
}

// "h:m" as "hh:mm"; empty when the text is no such time.
std::string ClockTime(const std::string& text) {
  static const std::regex time(R"(\s*([0-9]{1,2}):([0-9]{1,2})\s*)");
  std::smatch match;
  if (!std::regex_match(text, match, time)) return {};
  return TwoDigits(std::stoi(match[1])) + ":" + TwoDigits(std::stoi(match[2]));
}

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

std::string Weekday(std::int32_t day) {
  return day >= 0 && day < 7 ? kWeekdays[day] : "weekday " + std::to_string(day);
}

std::string WeeklyDays(std::int32_t mask) {
  if ((mask & 0x7F) == 0x7F) return "every day";
  std::vector<std::string> days;
  for (int day = 0; day < 7; ++day) {
    if (mask & (1 << day)) days.push_back(kWeekdays[day]);
  }
  return days.empty() ? "no day" : Join(days);
}

std::string MonthsOf(std::int32_t mask) {
  if (mask == 0 || (mask & kAllMonths) == kAllMonths) return {};
  std::vector<std::string> months;
  for (int month = 0; month < 12; ++month) {
    if (mask & (1 << month)) months.push_back(kMonths[month]);
  }
  return " in " + Join(months);
}

std::string MonthlyDay(const TaskFields& fields) {
  if (Number(fields, "SCHEDULER_MONTHLY_MONTHLYOPTION") == kAgtMonthlyWeekAndDay) {
    const std::int32_t week = Number(fields, "SCHEDULER_MONTHLY_WEEKNUMOFMONTH");
    const std::string which =
        week >= 1 && week <= 5 ? kWeeksOfMonth[week - 1] : "week " + std::to_string(week) + ",";
    return "on the " + which + " " + Weekday(Number(fields, "SCHEDULER_MONTHLY_DAYOFWEEK"));
  }
  return "on day " + std::to_string(Number(fields, "SCHEDULER_MONTHLY_DAYNUMOFMONTH"));
}

// What the schedule type says, before the time of day.
std::string Recurrence(const TaskFields& fields, const Start& start) {
  switch (Number(fields, "SCHEDULER_SCHEDULETYPE")) {
    case kAgtScheduleDaily: {
      const std::int32_t days = Number(fields, "SCHEDULER_DAILY_REPEATDAYS");
      return days > 1 ? "daily " + Every(days, "day") : "daily";
    }
    case kAgtScheduleWeekly: {
      const std::int32_t weeks = Number(fields, "SCHEDULER_WEEKLY_REPEATWEEKS");
      return std::string("weekly ") + (weeks > 1 ? Every(weeks, "week") + " " : "") + "on " +
             WeeklyDays(Number(fields, "SCHEDULER_WEEKLY_MASKDAYSOFWEEK"));
    }
    case kAgtScheduleMonthly:
      return "monthly " + MonthlyDay(fields) +
             MonthsOf(Number(fields, "SCHEDULER_MONTHLY_MASKMONTHSOFYEAR"));
    case kAgtScheduleOnce:
      return start.date.empty() ? "once" : "once on " + start.date;
    default:
      return {};
  }
}

// Repetition within the day, randomisation and the end date, each led by
// a comma.
std::string Qualifiers(const TaskFields& fields) {
  std::string out;
  const std::int32_t interval = Number(fields, "SCHEDULER_REPEATINTERVAL");
  if (Number(fields, "SCHEDULER_REPEATABLE") != 0 && interval > 0) {
    const bool hours = Number(fields, "SCHEDULER_REPEATOPTION") == kAgtRepeatHours;
    out += ", " + Every(interval, hours ? "hour" : "minute");
    if (Number(fields, "SCHEDULER_UNTILOPTION") == kAgtUntilDuration) {
      out += " for " + Minutes(Number(fields, "SCHEDULER_UNTILDURATION"));
    } else if (const std::string until = ClockTime(Text(fields, "SCHEDULER_UNTILTIME"));
               !until.empty()) {
      out += " until " + until;
    }
  }
  const std::int32_t window = Number(fields, "SCHEDULER_RANDOMIZATIONWNDMINS");
  if (Number(fields, "SCHEDULER_RANDOMIZATIONENABLED") != 0 && window > 0) {
    out += ", randomised over " + Minutes(window);
  }
  if (Number(fields, "SCHEDULER_ENDDATEENABLED") != 0) {
    if (const std::string end = IsoDate(Text(fields, "SCHEDULER_ENDDATE")); !end.empty()) {
      out += ", ending " + end;
    }
  }
  return out;
}

}  // namespace

std::string ScheduleInWords(const TaskFields& fields) {
  const std::int32_t type = Number(fields, "SCHEDULER_SCHEDULETYPE");
  switch (type) {
    case kAgtScheduleNever:
      return "never";
    case kAgtScheduleAtStartup: {
      const std::int32_t delay = Number(fields, "SCHEDULER_STARTUPDELAY");
      return delay > 0 ? "at start-up, after " + Minutes(delay) : "at start-up";
    }
    case kAgtScheduleOnIdle: {
      const std::int32_t idle = Number(fields, "SCHEDULER_IDLE_IDLEMINUTES");
      return idle > 0 ? "when idle for " + Minutes(idle) : "when idle";
    }
    case kAgtScheduleDaily:
    case kAgtScheduleWeekly:
    case kAgtScheduleMonthly:
    case kAgtScheduleOnce:
      break;
    default:
      return "schedule type " + std::to_string(type);
  }
  const Start start = StartOf(fields);
  std::string words = Recurrence(fields, start);
  if (!start.time.empty()) words += " at " + start.time;
  return words + Qualifiers(fields);
}

}  // namespace tsched
