// A task's schedule in words, one grammar printed by ScheduleInWords and read
// back by ScheduleFromWords (schedule_from_words.h): what `task list` prints
// is what `task set NAME --schedule` takes.
//
// The grammar. A schedule is a head, then qualifiers, each after ", ":
//
//   head (one of)
//     never
//     at startup [after DURATION]
//     when idle [for DURATION]
//     once on DATE at TIME
//     daily at TIME                         every N days at TIME
//     weekly on DAYS at TIME                every N weeks on DAYS at TIME
//     monthly DAY-OF-MONTH at TIME          in MONTHS DAY-OF-MONTH at TIME
//   DAY-OF-MONTH  on day D (1-31; past a month's end, its last day)
//               | on the first|second|third|fourth|last DAY
//   qualifiers, printed in this order (read in any); each at most once
//     every N minutes|hours until HH:MM     repetition within the day (once,
//     every N minutes|hours for DURATION      daily, weekly, monthly; "every
//                                             minute", "every hour" for 1)
//     between HH:MM and HH:MM at random     random delay up to the second
//                                             time (a window under a day,
//                                             from the start time)
//     at random within DURATION             the same for any other window
//     from DATE                             the start date (daily, weekly,
//                                             monthly; see below)
//     until DATE                            the end date
//     at most once a day
//     catching up missed runs [after DURATION]
//     stopping each run after DURATION      the run's time limit
//   TIME       HH:MM, followed by " GMT" for a start in UTC
//   DATE       YYYY-MM-DD
//   DAYS       Mon,Tue,Wed,Thu,Fri,Sat,Sun, some of them, joined by "," with
//              no space (any order when read; printed Mon first)
//   MONTHS     Jan..Dec the same way ("in" with all twelve prints as
//              "monthly")
//   DURATION   N minutes, or N hours when it is whole hours ("1 minute",
//              "1 hour" for one)
//
// Words compare without regard to letter case; words are separated by
// spaces. "never" takes only the time limit; "at startup" and "when idle"
// take no repetition, no "between" and no start date.
//
// The start date. A daily, weekly or monthly schedule prints "from DATE"
// unless it changes nothing from `today` on: the date is today, or it is
// past and the schedule does not count days or weeks from it (every day,
// every week). Without "from", the words set the start to today.
//
// The words leave out what the agent ignores: repetition values while
// repetition is off or only the first point a day runs (at most once a
// day), the random window while it is off, the disabled end date, the
// catch-up delay without catching up, the start of an at-startup or on-idle
// schedule. SCHEDULER_ENABLED, the task's name, id and type, its run-as
// account and its template are not part of a schedule.
//
// Stateless; any thread may call.
#pragma once

#include <compare>
#include <map>
#include <optional>
#include <string>

namespace tsched {

// A task's properties by key, as text: integers in decimal, booleans as
// "true" or "false", texts in UTF-8. A missing key reads as 0 or empty.
using TaskFields = std::map<std::string, std::string>;

// A calendar day (local).
struct CalendarDate {
  int year = 0;
  int month = 0;
  int day = 0;
  friend auto operator<=>(const CalendarDate&, const CalendarDate&) = default;
};

// The schedule in words (UTF-8, printable ASCII apart from what a stored
// text brings). Values that do not read as numbers count as 0. A value out
// of the agent's range is printed as it is (so the words name it) and
// ScheduleFromWords refuses it; a schedule type the agent does not define
// prints as "schedule type N". Without `today`, "from DATE" is always
// printed where a start date applies.
std::string ScheduleInWords(const TaskFields& fields,
                            std::optional<CalendarDate> today = std::nullopt);

// The words' vocabulary, shared by the printer and the reader.
namespace schedule_words {
// Bit i of the weekday mask is kWeekdays[i] (0 Sunday).
inline constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
inline constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Week 1-4 of a month, 5 for its last.
inline constexpr const char* kWeeksOfMonth[] = {"first", "second", "third", "fourth", "last"};
inline constexpr int kAllMonths = 0xFFF;
inline constexpr int kMinutesPerDay = 24 * 60;
}  // namespace schedule_words

}  // namespace tsched
