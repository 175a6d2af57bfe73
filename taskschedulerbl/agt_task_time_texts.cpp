// The setters of the keys that hold a time of day or a date as text:
// SCHEDULER_UNTILTIME, SCHEDULER_STARTDATE, SCHEDULER_START_TIME and
// SCHEDULER_ENDDATE.
#include <cstdint>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/text_case.h"
#include "taskschedulerbl/agt_task_properties.h"
#include "taskschedulerbl/agt_task_properties_internal.h"
#include "taskschedulerbl/schedule_date_time.h"
#include "taskschedulerbl/schedule_key_table.h"

namespace {

using K = ScheduleKey;
using task_properties_internal::CheckClock;
using task_properties_internal::CheckDate;
using task_properties_internal::HasStart;
using task_properties_internal::ParseDecimal;

constexpr const wchar_t* kGmt = L"GMT";

// A piece of an "h:m" text; a missing or blank piece counts as 0.
std::optional<int32_t> ParsePieceOrZero(std::wstring_view piece) {
  return piece.find_first_not_of(L" \t") == std::wstring_view::npos ? std::optional<int32_t>(0)
                                                                    : ParseDecimal(piece);
}

// "hh:mm mm/dd/yyyy" of today (local) at the given time, parsed as a start.
bool ParseToday(int32_t hour, int32_t minute, std::wstring_view suffix, ScheduleDateTime* out) {
  SYSTEMTIME today{};
  GetLocalTime(&today);
  wchar_t text[kScheduleDateTextCapacity];
  std::swprintf(text, kScheduleDateTextCapacity, L"%02d:%02d %02d/%02d/%04d", hour, minute,
                static_cast<int>(today.wMonth), static_cast<int>(today.wDay),
                static_cast<int>(today.wYear));
  std::wstring full = text;
  if (!suffix.empty()) {
    full.append(L" ").append(suffix);
  }
  return ParseDateTimeText(full.c_str(), out);
}

bool SameMoment(const ScheduleDateTime& a, const ScheduleDateTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute;
}

}  // namespace

namespace task_properties_internal {

// A value equal to what the task holds is never refused, so a task stored
// before a range was checked can still be read and written back whole.

int32_t SetUntilTimeText(AgtTaskScheduleClass& task, std::wstring_view text, std::wstring* why) {
  const size_t colon = text.find(L':');
  const std::optional<int32_t> hour =
      colon == std::wstring_view::npos ? std::nullopt : ParseDecimal(text.substr(0, colon));
  const std::optional<int32_t> minute =
      colon == std::wstring_view::npos ? std::nullopt : ParseDecimal(text.substr(colon + 1));
  if (!hour || !minute) {
    *why = FormRefusal(K::kUntilTime, text, "a time hh:mm (hours 0-23, minutes 0-59)");
    return kPropertyTextRejected;
  }
  if (*hour != task.untilHour || *minute != task.untilMinute) {
    if (auto refusal = CheckClock(K::kUntilTime, *hour, *minute)) {
      *why = std::move(*refusal);
      return kPropertyTextRejected;
    }
  }
  task.untilHour = *hour;
  task.untilMinute = *minute;
  task.changed = true;
  return 0;
}

int32_t SetStartDateText(AgtTaskScheduleClass& task, std::wstring_view text, std::wstring* why) {
  ScheduleDateTime parsed;
  const bool ok = text.empty() ? ParseToday(kTodayStartHour, kTodayStartMinute, {}, &parsed)
                               : ParseDateTimeText(std::wstring(text).c_str(), &parsed);
  if (!ok) {
    *why = FormRefusal(K::kStartDate, text, "a start \"hh:mm mm/dd/yyyy\" (years 1900-2099)");
    return kPropertyTextRejected;
  }
  if (!SameMoment(parsed, task.start)) {
    if (auto refusal = CheckDate(K::kStartDate, parsed)) {
      *why = std::move(*refusal);
      return kPropertyTextRejected;
    }
  }
  task.start = parsed;
  task.changed = true;
  return 0;
}

// "h[:m][ GMT]": the time of the start; its date stays, or is today's when
// the task has no start yet.
int32_t SetStartTimeText(AgtTaskScheduleClass& task, std::wstring_view text, std::wstring* why) {
  if (text.empty()) {
    task.changed = true;
    return 0;
  }
  const size_t space = text.find(L' ');
  const std::wstring_view clock = text.substr(0, space);
  std::wstring_view zone;
  if (space != std::wstring_view::npos) {
    zone = text.substr(space + 1);
    zone = zone.substr(0, zone.find(L' '));
  }
  const bool gmt = platform::EqualsNoCase(zone, kGmt);

  const size_t colon = clock.find(L':');
  std::wstring_view minutePiece;
  if (colon != std::wstring_view::npos) {
    minutePiece = clock.substr(colon + 1);
    minutePiece = minutePiece.substr(0, minutePiece.find(L':'));
  }
  const std::optional<int32_t> hour = ParsePieceOrZero(clock.substr(0, colon));
  const std::optional<int32_t> minute = ParsePieceOrZero(minutePiece);
  if (!hour || !minute) {
    *why = FormRefusal(K::kStartTime, text, "a time hh:mm (hours 0-23, minutes 0-59)");
    return kPropertyTextRejected;
  }
  // The agent never runs a start beyond the clock, also on a task that
  // already has a start.
  const bool same =
      HasStart(task.start) && *hour == task.start.hour && *minute == task.start.minute;
  if (!same) {
    if (auto refusal = CheckClock(K::kStartTime, *hour, *minute)) {
      *why = std::move(*refusal);
      return kPropertyTextRejected;
    }
  }

  ScheduleDateTime moment = task.start;
  if (moment.hasDate || moment.hasTime) {
    moment.isGmt = moment.isGmt || gmt;
  } else {
    ScheduleDateTime today;
    if (!ParseToday(*hour, *minute, gmt ? zone : std::wstring_view{}, &today)) {
      return kPropertyTextRejected;
    }
    moment.year = today.year;
    moment.month = today.month;
    moment.day = today.day;
    moment.isGmt = today.isGmt;
  }
  moment.hour = *hour;
  moment.minute = *minute;
  moment.hasTime = true;
  moment.hasDate = moment.day != 0 && moment.month != 0;
  task.start = moment;
  task.changed = true;
  return 0;
}

int32_t SetEndDateText(AgtTaskScheduleClass& task, std::wstring_view text, std::wstring* why) {
  if (!text.empty()) {
    ScheduleDateTime parsed;
    if (!ParseDateText(std::wstring(text).c_str(), &parsed)) {
      *why = FormRefusal(K::kEndDate, text, "a date mm/dd/yyyy (years 1900-9999), or nothing");
      return kPropertyTextRejected;
    }
    if (!SameMoment(parsed, task.endDate)) {
      if (auto refusal = CheckDate(K::kEndDate, parsed)) {
        *why = std::move(*refusal);
        return kPropertyTextRejected;
      }
    }
    task.endDate = parsed;
  }
  task.changed = true;
  return 0;
}

}  // namespace task_properties_internal
