// When a task runs next: a pure function of its schedule, what it ran last,
// the moment asked about and the time zone. The engine that fires tasks and
// `tsched agent next` both use it, so what a person is shown is what runs.
//
// Occurrences are whole seconds. A schedule's own fields are read as the
// agent stores them (agt_task_record.h, agt_scheduler_codes.h); values out
// of range give no occurrence rather than a guess.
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
  // When the task last started; "at most once a day" skips the rest of that
  // local day.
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
// stays before `nextOccurrence` when there is one.
SysSeconds FireTime(const AgtTaskRecord& task, SysSeconds occurrence,
                    std::optional<SysSeconds> nextOccurrence);

// The next `count` occurrences strictly after `after`, as the engine would
// fire them one after another (each counted as a run for "once a day").
std::vector<SysSeconds> NextOccurrences(const AgtTaskRecord& task, SysSeconds after,
                                        const AgtTimeZone& zone, AgtRunFacts facts,
                                        std::size_t count);

// `moment` in ISO 8601 with the zone's offset: "2026-03-29T03:00:00+02:00".
std::string FormatIso8601(SysSeconds moment, const AgtTimeZone& zone);

}  // namespace agent
