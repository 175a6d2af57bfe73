#include "agent/agt_next_run.h"

#include <date/date.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "platform/text_case.h"

namespace agent {
namespace {

using date::days;
using std::chrono::seconds;
using Day = date::sys_days;  // a civil day, read in whichever zone applies

constexpr seconds kDay{86400};
constexpr int kMinYear = 1900;
// The zone rules stand in for years past 2037 only to 2099 (agt_time_zone.h),
// so no occurrence is placed after it. An end date may lie later.
constexpr int kMaxYear = 2099;
constexpr int kMaxEndYear = 9999;
// Longest repetition series (and so the furthest back a series can reach):
// a year. Longer values read as out of range.
constexpr std::int64_t kMaxSeriesMinutes = 366LL * 1440;
// Guards on the few loops; none is reached by a valid schedule.
constexpr int kMaxSeriesScan = 1000;
constexpr int kMaxStepsInSeries = 4096;

std::optional<Day> CivilDay(LONG year, LONG month, LONG day, int maxYear = kMaxYear) {
  if (year < kMinYear || year > maxYear || month < 1 || month > 12 || day < 1 || day > 31) {
    return std::nullopt;
  }
  const date::year_month_day ymd{date::year{static_cast<int>(year)},
                                 date::month{static_cast<unsigned>(month)},
                                 date::day{static_cast<unsigned>(day)}};
  if (!ymd.ok()) return std::nullopt;
  return Day{ymd};
}

Day DayOf(LocalSeconds local) {
  return date::floor<days>(date::sys_seconds{local.time_since_epoch()});
}

LocalSeconds At(Day day, seconds timeOfDay) {
  return LocalSeconds{day.time_since_epoch() + timeOfDay};
}

// The one moment a local time stands for: the gap's end for a time that
// does not exist, the earlier instance for one that exists twice.
SysSeconds MomentOf(const AgtTimeZone& zone, LocalSeconds local) {
  return zone.ToMoment(local).first;
}

bool YearInRange(Day day) {
  const int year = static_cast<int>(date::year_month_day{day}.year());
  return year >= kMinYear - 1 && year <= kMaxYear + 1;
}

int YearOf(Day day) { return static_cast<int>(date::year_month_day{day}.year()); }

// A calendar schedule, checked and reduced to what the search needs.
struct Plan {
  const AgtScheduleValues* s = nullptr;
  const AgtTimeZone* zone = nullptr;
  Day start{};
  seconds startTime{};
  std::optional<Day> end;
  seconds interval{kDay};      // between the points of a day's series
  std::int64_t lastPoint = 0;  // index of a series' last point (0: no repetition)
  std::optional<Day> skipDay;  // "once a day": the day of the last run
  // Weekly and monthly reduced forms.
  LONG everyN = 1;
  unsigned mask = 0;
};

// The first day at or after `from` that starts a series, or nullopt when
// none does up to the end date.
std::optional<Day> ActiveDayFrom(const Plan& plan, Day from) {
  const AgtScheduleValues& s = *plan.s;
  from = std::max(from, plan.start);
  std::optional<Day> found;
  switch (s.scheduleType) {
    case kAgtScheduleOnce:
      if (from == plan.start) found = plan.start;
      break;
    case kAgtScheduleDaily: {
      const std::int64_t n = plan.everyN;
      const std::int64_t since = (from - plan.start).count();
      found = plan.start + days{(since + n - 1) / n * n};
      break;
    }
    case kAgtScheduleWeekly: {
      // Weeks run Sunday to Saturday, counted from the start date's week.
      const Day anchor = plan.start - (date::weekday{plan.start} - date::Sunday);
      const std::int64_t n = plan.everyN;
      std::int64_t week = (from - anchor).count() / 7;
      Day cursor = from;
      for (int pass = 0; pass < 3 && !found; ++pass) {
        if (week % n != 0) {
          week = (week / n + 1) * n;
          cursor = anchor + days{week * 7};
        }
        const Day weekEnd = anchor + days{week * 7 + 6};
        for (Day d = cursor; d <= weekEnd; d += days{1}) {
          if (plan.mask & (1u << date::weekday{d}.c_encoding())) {
            found = d;
            break;
          }
        }
        week = (week / n + 1) * n;
        cursor = anchor + days{week * 7};
      }
      break;
    }
    case kAgtScheduleMonthly: {
      date::year_month ym = date::year_month_day{from}.year() / date::year_month_day{from}.month();
      for (int i = 0; i < 13 && !found; ++i, ym += date::months{1}) {
        const unsigned monthIndex = static_cast<unsigned>(ym.month()) - 1;
        if (!(plan.mask & (1u << monthIndex))) continue;
        Day day;
        if (s.monthlyOption == kAgtMonthlyDayNumber) {
          const date::day last =
              date::year_month_day_last{ym.year(), date::month_day_last{ym.month()}}.day();
          const date::day wanted{static_cast<unsigned>(s.monthlyDayNumOfMonth)};
          day = Day{ym / std::min(wanted, last)};
        } else {
          const date::weekday wd{static_cast<unsigned>(s.monthlyDayOfWeek)};
          if (s.monthlyWeekNumOfMonth == 5) {
            day = Day{ym / date::weekday_last{wd}};
          } else {
            day = Day{ym / wd[static_cast<unsigned>(s.monthlyWeekNumOfMonth)]};
          }
        }
        if (day >= from) found = day;
      }
      break;
    }
    default:
      break;
  }
  if (found && plan.end && *found > *plan.end) return std::nullopt;
  return found;
}

// The first point of the series that `day` starts strictly after `after`
// (`afterLocal` is its local reading).
std::optional<SysSeconds> FirstPointAfter(const Plan& plan, Day day, SysSeconds after,
                                          LocalSeconds afterLocal) {
  if (plan.skipDay && *plan.skipDay == day) return std::nullopt;
  const LocalSeconds first = At(day, plan.startTime);
  std::int64_t k = 0;
  if (first <= afterLocal) {
    k = (afterLocal - first) / plan.interval + 1;
  }
  // Local times map to moments in order, but a time in the autumn overlap
  // maps to its earlier instance, which may lie before `after` while its
  // local reading lies after; those points ran already, so step past them.
  for (int steps = 0; k <= plan.lastPoint && steps < kMaxStepsInSeries; ++k, ++steps) {
    const LocalSeconds point = first + plan.interval * k;
    if (plan.end && DayOf(point) > *plan.end) return std::nullopt;
    const SysSeconds moment = MomentOf(*plan.zone, point);
    if (moment > after) return moment;
  }
  return std::nullopt;
}

std::optional<seconds> SeriesLength(const AgtScheduleValues& s) {
  if (s.untilOption == kAgtUntilTime) {
    if (s.untilHour < 0 || s.untilHour > 23 || s.untilMinute < 0 || s.untilMinute > 59) {
      return std::nullopt;
    }
    const seconds until = seconds{s.untilHour * 3600 + s.untilMinute * 60};
    const seconds start = seconds{s.startHour * 3600 + s.startMinute * 60};
    return until > start ? until - start : until + kDay - start;
  }
  if (s.untilOption == kAgtUntilDuration) {
    if (s.untilDuration < 0 || s.untilDuration > kMaxSeriesMinutes) return std::nullopt;
    return seconds{std::int64_t{s.untilDuration} * 60};
  }
  return std::nullopt;
}

// Fills the repetition and the day pattern of `plan`; false for values out
// of range.
bool PlanCalendar(const AgtTaskRecord& task, const AgtTimeZone& zone, const AgtRunFacts& facts,
                  Plan* plan) {
  const AgtScheduleValues& s = task.schedule;
  plan->s = &s;
  plan->zone = &zone;
  const auto start = CivilDay(s.startYear, s.startMonth, s.startDay);
  if (!start || s.startHour < 0 || s.startHour > 23 || s.startMinute < 0 || s.startMinute > 59) {
    return false;
  }
  plan->start = *start;
  plan->startTime = seconds{s.startHour * 3600 + s.startMinute * 60};

  if (s.repeatable != 0 && s.onceADayEnabled == 0) {
    const auto length = SeriesLength(s);
    if (!length || s.repeatInterval <= 0) return false;
    std::int64_t unit = 0;
    if (s.repeatOption == kAgtRepeatMinutes) {
      unit = 60;
    } else if (s.repeatOption == kAgtRepeatHours) {
      unit = 3600;
    } else {
      return false;
    }
    if (s.repeatInterval > kMaxSeriesMinutes * 60 / unit) return false;
    plan->interval = seconds{s.repeatInterval * unit};
    plan->lastPoint = *length / plan->interval;  // the end counts when it falls on the interval
  }

  switch (s.scheduleType) {
    case kAgtScheduleOnce:
      break;
    case kAgtScheduleDaily:
      if (s.dailyRepeatDays < 0 || s.dailyRepeatDays > 100000) return false;
      plan->everyN = std::max<LONG>(1, s.dailyRepeatDays);
      break;
    case kAgtScheduleWeekly:
      if (s.weeklyRepeatWeeks < 0 || s.weeklyRepeatWeeks > 10000) return false;
      if (s.weeklyMaskDaysOfWeek <= 0 || s.weeklyMaskDaysOfWeek > 0x7F) return false;
      plan->everyN = std::max<LONG>(1, s.weeklyRepeatWeeks);
      plan->mask = static_cast<unsigned>(s.weeklyMaskDaysOfWeek);
      break;
    case kAgtScheduleMonthly:
      if (s.monthlyMaskMonthsOfYear < 0 || s.monthlyMaskMonthsOfYear > 0xFFF) return false;
      plan->mask = s.monthlyMaskMonthsOfYear == 0
                       ? 0xFFFu
                       : static_cast<unsigned>(s.monthlyMaskMonthsOfYear);
      if (s.monthlyOption == kAgtMonthlyDayNumber) {
        if (s.monthlyDayNumOfMonth < 1 || s.monthlyDayNumOfMonth > 31) return false;
      } else if (s.monthlyOption == kAgtMonthlyWeekAndDay) {
        if (s.monthlyWeekNumOfMonth < 1 || s.monthlyWeekNumOfMonth > 5) return false;
        if (s.monthlyDayOfWeek < 0 || s.monthlyDayOfWeek > 6) return false;
      } else {
        return false;
      }
      break;
    default:
      return false;
  }
  if (s.onceADayEnabled != 0 && facts.lastRunStart) {
    plan->skipDay = DayOf(zone.ToLocal(*facts.lastRunStart));
  }
  return true;
}

std::optional<SysSeconds> NextCalendarOccurrence(const Plan& plan, SysSeconds after) {
  const LocalSeconds afterLocal = plan.zone->ToLocal(after);
  if (!YearInRange(DayOf(afterLocal))) return std::nullopt;
  // The earliest day whose series may still hold a point after `after`; a
  // day more for the hours daylight saving moves local times.
  const seconds reach = plan.startTime + plan.interval * plan.lastPoint;
  const Day from = DayOf(afterLocal - reach) - days{1};

  std::optional<SysSeconds> best;
  std::optional<Day> day = ActiveDayFrom(plan, from);
  for (int i = 0; day && i < kMaxSeriesScan; ++i) {
    // Later series start later: once one starts after the best so far, stop.
    if (best && MomentOf(*plan.zone, At(*day, plan.startTime)) >= *best) break;
    const auto point = FirstPointAfter(plan, *day, after, afterLocal);
    if (point && (!best || *point < *best)) best = point;
    day = ActiveDayFrom(plan, *day + days{1});
  }
  return best;
}

// At-startup and on-idle: one moment, `base` plus a delay.
std::optional<SysSeconds> NextEventOccurrence(const AgtScheduleValues& s,
                                              std::optional<SysSeconds> base, LONG delayMinutes,
                                              SysSeconds after, const AgtTimeZone& zone,
                                              const AgtRunFacts& facts) {
  if (!base || delayMinutes < 0 || delayMinutes > kMaxSeriesMinutes) return std::nullopt;
  // Once per start (per idle period): a run since `base` used it up.
  if (facts.lastRunStart && *facts.lastRunStart >= *base) return std::nullopt;
  const SysSeconds moment = *base + std::chrono::minutes{delayMinutes};
  if (moment <= after) return std::nullopt;
  const Day day = DayOf(zone.ToLocal(moment));
  if (s.onceADayEnabled != 0 && facts.lastRunStart &&
      DayOf(zone.ToLocal(*facts.lastRunStart)) == day) {
    return std::nullopt;
  }
  if (s.endDateEnabled != 0) {
    const auto end = CivilDay(s.endYear, s.endMonth, s.endDay, kMaxEndYear);
    if (!end || day > *end) return std::nullopt;
  }
  return moment;
}

}  // namespace

std::optional<SysSeconds> NextOccurrence(const AgtTaskRecord& task, SysSeconds after,
                                         const AgtTimeZone& zone, const AgtRunFacts& facts) {
  const AgtScheduleValues& s = task.schedule;
  if (task.enabled == 0) return std::nullopt;
  const AgtTimeZone& readIn = s.gmtTime != 0 ? *AgtTimeZone::Utc() : zone;
  switch (s.scheduleType) {
    case kAgtScheduleAtStartup:
      return NextEventOccurrence(s, facts.agentStart, s.startupDelay, after, readIn, facts);
    case kAgtScheduleOnIdle:
      return NextEventOccurrence(s, facts.idleSince, s.idleMinutes, after, readIn, facts);
    case kAgtScheduleOnce:
    case kAgtScheduleDaily:
    case kAgtScheduleWeekly:
    case kAgtScheduleMonthly:
      break;
    default:
      return std::nullopt;
  }
  Plan plan;
  if (!PlanCalendar(task, readIn, facts, &plan)) return std::nullopt;
  if (s.endDateEnabled != 0) {
    plan.end = CivilDay(s.endYear, s.endMonth, s.endDay, kMaxEndYear);
    if (!plan.end) return std::nullopt;
  }
  const std::optional<SysSeconds> next = NextCalendarOccurrence(plan, after);
  if (next && YearOf(DayOf(readIn.ToLocal(*next))) > kMaxYear) return std::nullopt;
  return next;
}

SysSeconds FireTime(const AgtTaskRecord& task, SysSeconds occurrence,
                    std::optional<SysSeconds> nextOccurrence) {
  const AgtScheduleValues& s = task.schedule;
  if (s.randomizationEnabled == 0 || s.randomizationWndMins <= 0) return occurrence;
  // FNV-1a (64 bits) over the name's code points in capitals and the occurrence,
  // little-endian: the same delay in every build and every run.
  std::uint64_t hash = 14695981039346656037ull;
  const auto mix = [&hash](std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      hash ^= (value >> (8 * i)) & 0xFF;
      hash *= 1099511628211ull;
    }
  };
  for (const wchar_t c : task.name) {
    mix(static_cast<std::uint32_t>(platform::FoldCase(c)), 4);
  }
  mix(static_cast<std::uint64_t>(occurrence.time_since_epoch().count()), 8);
  const std::uint64_t window = static_cast<std::uint64_t>(s.randomizationWndMins) * 60;
  SysSeconds fire = occurrence + seconds{static_cast<std::int64_t>(hash % window)};
  if (nextOccurrence && *nextOccurrence > occurrence && fire >= *nextOccurrence) {
    fire = *nextOccurrence - seconds{1};
  }
  return fire;
}

std::vector<SysSeconds> NextOccurrences(const AgtTaskRecord& task, SysSeconds after,
                                        const AgtTimeZone& zone, AgtRunFacts facts,
                                        std::size_t count) {
  std::vector<SysSeconds> out;
  out.reserve(std::min<std::size_t>(count, 1024));
  while (out.size() < count) {
    const auto next = NextOccurrence(task, after, zone, facts);
    if (!next) break;
    out.push_back(*next);
    facts.lastRunStart = *next;
    after = *next;
  }
  return out;
}

namespace {

// A run counts from its moment on: one whose occurrence lies before the
// last run (a delayed run after a run by hand) leaves the last run as it is.
SysSeconds Later(std::optional<SysSeconds> lastRun, SysSeconds run) {
  return lastRun ? std::max(*lastRun, run) : run;
}

}  // namespace

std::optional<AgtFiring> NextFiring(const AgtTaskRecord& task, SysSeconds after,
                                    const AgtTimeZone& zone, const AgtRunFacts& facts) {
  const std::optional<SysSeconds> occurrence = NextOccurrence(task, after, zone, facts);
  if (!occurrence) return std::nullopt;
  AgtRunFacts ran = facts;
  ran.lastRunStart = Later(facts.lastRunStart, *occurrence);
  const std::optional<SysSeconds> following = NextOccurrence(task, *occurrence, zone, ran);
  return AgtFiring{*occurrence, FireTime(task, *occurrence, following)};
}

std::vector<AgtFiring> NextFirings(const AgtTaskRecord& task, SysSeconds after,
                                   const AgtTimeZone& zone, AgtRunFacts facts, std::size_t count) {
  std::vector<AgtFiring> out;
  out.reserve(std::min<std::size_t>(count, 1024));
  while (out.size() < count) {
    const std::optional<AgtFiring> next = NextFiring(task, after, zone, facts);
    if (!next) break;
    out.push_back(*next);
    facts.lastRunStart = Later(facts.lastRunStart, next->occurrence);
    after = next->occurrence;
  }
  return out;
}

std::string FormatIso8601(SysSeconds moment, const AgtTimeZone& zone) {
  // A moment beyond the four-digit years (a damaged record, a clock set far
  // ahead) prints as the first or last second they hold, so a date always
  // has the fixed ISO 8601 form.
  constexpr Day kFirstDay = date::year{0} / 1 / 1;
  constexpr Day kLastDay = date::year{9999} / 12 / 31;
  const SysSeconds first{std::chrono::duration_cast<seconds>(kFirstDay.time_since_epoch())};
  const SysSeconds last{std::chrono::duration_cast<seconds>(kLastDay.time_since_epoch()) + days{1} -
                        seconds{1}};
  // Near the bounds the zone's offset is not looked up: they print in UTC.
  LocalSeconds local;
  if (moment < first + days{1}) {
    moment = first;
    local = LocalSeconds{first.time_since_epoch()};
  } else if (moment > last - days{1}) {
    moment = last;
    local = LocalSeconds{last.time_since_epoch()};
  } else {
    local = zone.ToLocal(moment);
  }
  const Day day = DayOf(local);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<seconds> time{date::sys_seconds{local.time_since_epoch()} -
                                     date::sys_seconds{day}};
  const std::int64_t offset = (local.time_since_epoch() - moment.time_since_epoch()).count();
  const std::int64_t absOffset = offset < 0 ? -offset : offset;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d%c%02d:%02d",
                static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                offset < 0 ? '-' : '+', static_cast<int>(absOffset / 3600),
                static_cast<int>(absOffset / 60 % 60));
  return text;
}

}  // namespace agent
