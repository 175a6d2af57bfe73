// When a task runs next: a pure function of its schedule, what it ran last,
// the moment asked about and the time zone. The engine that fires tasks and
// `tsched agent next` both use it, so what a person is shown is what runs.
//
// Occurrences are whole seconds. A schedule's own fields are read as the
// agent stores them (agt_task_record.h, agt_scheduler_codes.h); values out
// of range give no occurrence rather than a guess.
//
// How a schedule reads (all dates and times local in the zone, or UTC for a
// GMT schedule; "day" is a local calendar day):
// - Start: StartYear/StartMonth/StartDay at StartHour:StartMinute. Nothing
//   runs before it. Start years 1900-2099; a date that does not exist (Feb
//   30) is out of range.
// - End date (EndDateEnabled): nothing runs on a day after
//   EndYear/EndMonth/EndDay (years up to 9999), the tail of a series
//   included.
// - Once: the start date and time.
// - Daily: every DailyRepeatDays days (0 reads as 1) counted from the start
//   date, so a missed or late run never shifts later ones.
// - Weekly: weeks run Sunday to Saturday and count from the week that holds
//   the start date; every WeeklyRepeatWeeks weeks (0 reads as 1), on the
//   days of WeeklyMaskDaysOfWeek (bit 0 Sunday ... bit 6 Saturday; no day,
//   or a bit above, is out of range).
// - Monthly: in the months of MonthlyMaskMonthsOfYear (bit 0 January ...
//   bit 11 December; 0 means every month), on day MonthlyDayNumOfMonth
//   (1-31; past a month's end it means that month's last day), or on
//   weekday MonthlyDayOfWeek (0 Sunday) of week MonthlyWeekNumOfMonth (1-4,
//   or 5 for the month's last such weekday).
// - At startup: AgentStart + StartupDelay minutes, once per agent start (not
//   when the task started since then); none without AgentStart. On idle:
//   IdleSince + IdleMinutes, once per idle period; none without IdleSince.
//   The start date does not apply to these two; the end date does.
// - Repetition (Repeatable, for once, daily, weekly and monthly): each day
//   the schedule runs starts a series at the start time, one point every
//   RepeatInterval minutes or hours (RepeatOption), up to
//   UntilHour:UntilMinute (UntilOption 0; an until time not after the start
//   time means that time on the next day, so the series crosses midnight)
//   or up to UntilDuration minutes after the start (UntilOption 1). The end
//   itself is included when it falls on the interval (08:00 every 15 min
//   for 30 min: 08:00, 08:15, 08:30). A series may run into the next days
//   and overlap the next series; a moment common to both runs once. A
//   series lasts at most 366 days.
// - Once a day (OnceADayEnabled): only the first point of each day's series,
//   and nothing on the day of the last run: a scheduled run's day is its
//   occurrence's, even when a random delay starts it on the next day; a run
//   by hand counts on the day it starts.
// - Daylight saving: series points are local wall times. A point in the
//   spring gap runs once, at the gap's end (the first moment after it); a
//   point in the autumn overlap runs once, at its earlier instance; moments
//   that coincide run once. So "every 30 minutes" over the spring change in
//   Berlin gives 01:30, 03:00, 03:30, and over the autumn change 02:00 and
//   02:30 (summer time), then 03:00 (winter time): the repeated hour is not
//   run twice.
// - After 2037 the system's zone files list no transitions; the rules of an
//   earlier year 28 years back (same weekdays) stand in, exact to 2099. So
//   nothing runs on a local day after 2099: a schedule has no further runs
//   there rather than runs at a guessed offset.
//
// Where systemd's calendar timers can say the same schedule (a time every
// day, on weekdays, on day N of a month) they agree, except by design: a
// time in the spring gap (systemd skips that day; we run at the gap's end)
// and a day of month past the month's end (systemd skips that month; we run
// on its last day).
//
// Thread-safety: pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agt_task_record.h"
#include "agent/agt_time_zone.h"

namespace agent {

// What beyond the schedule decides the next occurrence.
struct AgtRunFacts {
  // When the task last ran: the occurrence of a scheduled run (whenever its
  // random delay let it start), the start of any other run. "At most once a
  // day" skips the rest of that local day.
  std::optional<SysSeconds> lastRunStart;
  // When the agent (the service, or `tsched agent start`) last started;
  // at-startup tasks run StartupDelay minutes after it, once per start.
  std::optional<SysSeconds> agentStart;
  // Since when the machine has been idle; unset while it is in use.
  // On-idle tasks run IdleMinutes after it, once per idle period.
  std::optional<SysSeconds> idleSince;
};

// The first occurrence of `task`'s schedule strictly after `after`, or
// nullopt when there is none (disabled, never, past its end date, a once
// task already past, values out of range). GMT schedules read their times in
// UTC, the others in `zone`.
std::optional<SysSeconds> NextOccurrence(const AgtTaskRecord& task, SysSeconds after,
                                         const AgtTimeZone& zone, const AgtRunFacts& facts);

// When an occurrence fires: the occurrence itself, or, with randomisation
// enabled, later by a delay in [0, RandomizationWndMins minutes) that depends
// only on the task's name (ignoring letter case) and the occurrence, and
// stays before `nextOccurrence` when there is one (at most a second before
// it). The delay is FNV-1a (64 bits) over the code points of the name in
// capitals (platform::FoldCase, the C.UTF-8 upper case; 4 bytes each,
// little-endian) and the occurrence's Unix seconds (8 bytes,
// little-endian), modulo the window in seconds: the same in every build and
// run, so a restarted agent fires at the same moment.
SysSeconds FireTime(const AgtTaskRecord& task, SysSeconds occurrence,
                    std::optional<SysSeconds> nextOccurrence);

// An occurrence and the moment it fires.
struct AgtFiring {
  SysSeconds occurrence;
  SysSeconds fireAt;
};

// The first occurrence strictly after `after` and when it fires (FireTime,
// bounded by the occurrence that follows once this one has run). The one
// rule for what fires: the engine plans with it, and `tsched agent next`
// shows a chain of it, so the two cannot disagree.
std::optional<AgtFiring> NextFiring(const AgtTaskRecord& task, SysSeconds after,
                                    const AgtTimeZone& zone, const AgtRunFacts& facts);

// The next `count` firings strictly after `after`, each counted as a run
// as it fires (NextFiring, one after another); fewer when the schedule ends.
std::vector<AgtFiring> NextFirings(const AgtTaskRecord& task, SysSeconds after,
                                   const AgtTimeZone& zone, AgtRunFacts facts, std::size_t count);

// The next `count` occurrences strictly after `after`, as the engine would
// fire them one after another (each counted as a run for "once a day" and
// for "once per start"); fewer when the schedule ends.
std::vector<SysSeconds> NextOccurrences(const AgtTaskRecord& task, SysSeconds after,
                                        const AgtTimeZone& zone, AgtRunFacts facts,
                                        std::size_t count);

// `moment` in ISO 8601 with the zone's offset: "2026-03-29T03:00:00+02:00";
// UTC as "+00:00".
std::string FormatIso8601(SysSeconds moment, const AgtTimeZone& zone);

}  // namespace agent
