/*
 * Converts agent task records to and from a JSON object, driven by member tables that pair each
 * JSON key with a record field, its kind (text, number or true/false) and its accepted range.
 * AgentTaskToJson walks the tables to write every value, the nested schedule, runAs without any
 * password, the settings list and the scheduler's status values. AgentTaskFromJson starts from a
 * fresh AgentTaskInput, sends each key through the same tables or to ReadSchedule, ReadRunAs and
 * ReadSettings, and stops at the first failure with a message that starts with the member's path.
 * The name and the schedule as a whole are checked only after every key has been read.
 * ParseJsonDocument limits nesting with a character scan before the text reaches the parser.
 */
#include "host/agent_json.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "hostsharedsource/HssVA/schedule_value_check.h"
#include "hostsharedsource/HssVA/task_name_check.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "platform/text_case.h"

namespace tsched {
namespace {

using agent::AgtScheduleValues;
using agent::AgtTaskRecord;
using nlohmann::json;

std::string Utf8(const std::wstring& text) { return platform::WideToUtf8(text); }

// Widened to 64 bits so ReadNumber compares bounds and input without narrowing; the LONG maximum
// is the 2147483647 the range errors print.
constexpr std::int64_t kLongMin = std::numeric_limits<LONG>::min();
constexpr std::int64_t kLongMax = std::numeric_limits<LONG>::max();
constexpr std::int64_t kShortMax = std::numeric_limits<SHORT>::max();

// A pointer to member lets one entry drive both writing (AgentTaskToJson) and reading
// (AgentTaskFromJson), so a field added to the table appears in both directions at once.
struct TextMember {
  const char* name;
  std::wstring AgtTaskRecord::*field;
};
// Each text field is written through Utf8 and read back through ReadText, which refuses anything
// but a JSON string.
constexpr TextMember kTextMembers[] = {
    {"name", &AgtTaskRecord::name},
    {"displayName", &AgtTaskRecord::displayName},
    {"creator", &AgtTaskRecord::creator},
    {"owningSoftware", &AgtTaskRecord::owningSoftware},
    {"creationMark", &AgtTaskRecord::creationMark},
    {"taskType", &AgtTaskRecord::taskType},
    {"taskData", &AgtTaskRecord::taskData},
};

// A number of the task or of its schedule, with the values the scheduler
// can run by. A flag is true or false.
struct NumberMember {
  const char* name;
  LONG AgtTaskRecord::*field;
  // True: written as a JSON boolean and read only from one, so 1 is refused where true or false is
  // needed.
  bool flag;
  // Inclusive bounds for ReadNumber; a flag's 0 to 1 is never compared, since a boolean can only
  // give 0 or 1.
  std::int64_t low;
  std::int64_t high;
};
// The 0 lower bound refuses negative delays and periods, e.g. missedTaskDelay -5 fails with "out
// of range (0 to 2147483647)".
constexpr NumberMember kNumberMembers[] = {
    {"enabled", &AgtTaskRecord::enabled, true, 0, 1},
    {"runIfMissed", &AgtTaskRecord::runIfMissed, true, 0, 1},
    {"missedTaskDelay", &AgtTaskRecord::missedTaskDelay, false, 0, kLongMax},
    {"scanPeriod", &AgtTaskRecord::scanPeriod, false, 0, kLongMax},
};

// The scheduler's own; shown, accepted on input and never written.
constexpr NumberMember kStatusMembers[] = {
    {"status", &AgtTaskRecord::status, false, kLongMin, kLongMax},
    {"lastRunResult", &AgtTaskRecord::lastRunResult, false, kLongMin, kLongMax},
    {"runCount", &AgtTaskRecord::runCount, false, kLongMin, kLongMax},
};

// Each entry of kScheduleMembers sets exactly one of wide and narrow; readers and writers pick
// whichever is not null, narrow being a 16-bit field.
struct ScheduleMember {
  const char* name;
  LONG AgtScheduleValues::*wide;
  SHORT AgtScheduleValues::*narrow;
  bool flag;
  std::int64_t low;
  std::int64_t high;
};
// Days, months and years may be 0 where the schedule type does not use them.
constexpr ScheduleMember kScheduleMembers[] = {
    {"gmtTime", &AgtScheduleValues::gmtTime, nullptr, true, 0, 1},
    {"startHour", &AgtScheduleValues::startHour, nullptr, false, 0, 23},
    {"startMinute", &AgtScheduleValues::startMinute, nullptr, false, 0, 59},
    {"startDay", &AgtScheduleValues::startDay, nullptr, false, 0, 31},
    {"startMonth", nullptr, &AgtScheduleValues::startMonth, false, 0, 12},
    {"startYear", &AgtScheduleValues::startYear, nullptr, false, 0, 9999},
    {"endDateEnabled", &AgtScheduleValues::endDateEnabled, nullptr, true, 0, 1},
    {"endDay", &AgtScheduleValues::endDay, nullptr, false, 0, 31},
    {"endMonth", &AgtScheduleValues::endMonth, nullptr, false, 0, 12},
    {"endYear", &AgtScheduleValues::endYear, nullptr, false, 0, 9999},
    {"repeatable", &AgtScheduleValues::repeatable, nullptr, true, 0, 1},
    {"repeatOption", nullptr, &AgtScheduleValues::repeatOption, false, 0, 1},
    {"repeatInterval", &AgtScheduleValues::repeatInterval, nullptr, false, 0, kLongMax},
    {"untilOption", nullptr, &AgtScheduleValues::untilOption, false, 0, 1},
    {"untilHour", &AgtScheduleValues::untilHour, nullptr, false, 0, 23},
    {"untilMinute", &AgtScheduleValues::untilMinute, nullptr, false, 0, 59},
    {"untilDuration", &AgtScheduleValues::untilDuration, nullptr, false, 0, kLongMax},
    {"randomizationEnabled", &AgtScheduleValues::randomizationEnabled, nullptr, true, 0, 1},
    {"randomizationWndMins", &AgtScheduleValues::randomizationWndMins, nullptr, false, 0, kLongMax},
    {"onceADayEnabled", &AgtScheduleValues::onceADayEnabled, nullptr, true, 0, 1},
    {"dailyRepeatDays", &AgtScheduleValues::dailyRepeatDays, nullptr, false, 0, kLongMax},
    {"weeklyRepeatWeeks", &AgtScheduleValues::weeklyRepeatWeeks, nullptr, false, 0, kLongMax},
    {"weeklyMaskDaysOfWeek", &AgtScheduleValues::weeklyMaskDaysOfWeek, nullptr, false, 0, 0x7F},
    {"monthlyOption", nullptr, &AgtScheduleValues::monthlyOption, false, 0, 1},
    {"monthlyDayNumOfMonth", &AgtScheduleValues::monthlyDayNumOfMonth, nullptr, false, 0, 31},
    {"monthlyWeekNumOfMonth", &AgtScheduleValues::monthlyWeekNumOfMonth, nullptr, false, 0, 5},
    {"monthlyDayOfWeek", &AgtScheduleValues::monthlyDayOfWeek, nullptr, false, 0, 6},
    {"monthlyMaskMonthsOfYear", &AgtScheduleValues::monthlyMaskMonthsOfYear, nullptr, false, 0,
     0xFFF},
    {"idleMinutes", &AgtScheduleValues::idleMinutes, nullptr, false, 0, kLongMax},
    {"scheduleType", &AgtScheduleValues::scheduleType, nullptr, false, 0, 6},
    {"startupDelay", &AgtScheduleValues::startupDelay, nullptr, false, 0, kLongMax},
};
// The narrow members accept at most 12 (startMonth), so the SHORT cast in ReadSchedule cannot wrap
// any value that passed its range.
static_assert(kShortMax >= 12, "16-bit schedule values hold their ranges");

// Any nonzero flag shows as true, so a stored 5 shows as true and reads back as 1.
json Number(LONG value, bool flag) { return flag ? json(value != 0) : json(value); }

// On failure *out is left as it was and the error starts with the member path given in `where`.
bool ReadText(const json& value, const std::string& where, std::wstring* out, std::string* error) {
  if (!value.is_string()) {
    *error = where + ": a text is needed";
    return false;
  }
  *out = platform::Utf8ToWide(value.get_ref<const std::string&>());
  return true;
}

// Flags take only JSON booleans; other numbers take only JSON integers, so 1.5 and true are
// refused before any range check.
bool ReadNumber(const json& value, const std::string& where, bool flag, std::int64_t low,
                std::int64_t high, std::int64_t* out, std::string* error) {
  if (flag) {
    if (!value.is_boolean()) {
      *error = where + ": true or false is needed";
      return false;
    }
    *out = value.get<bool>() ? 1 : 0;
    return true;
  }
  if (!value.is_number_integer()) {
    *error = where + ": an integer is needed";
    return false;
  }
  // The parser stores non-negative integers as unsigned, which can exceed what int64 holds.
  const bool isUnsigned = value.is_number_unsigned();
  // Unsigned input is capped at high + 1 before the cast, so it fails the range check instead of
  // wrapping: 18446744073709551615 for scanPeriod becomes 2147483648, which is above 2147483647
  // and is refused.
  const std::int64_t number =
      isUnsigned ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                       value.get<std::uint64_t>(), static_cast<std::uint64_t>(high) + 1))
                 : value.get<std::int64_t>();
  // Both bounds are inclusive: startHour 23 passes, 24 fails.
  if (number < low || number > high) {
    *error = where + ": out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")";
    return false;
  }
  *out = number;
  return true;
}

// Only the type is checked; `where` names the member for the message, e.g. "task" for the whole
// document.
bool ReadObject(const json& value, const std::string& where, std::string* error) {
  if (!value.is_object()) {
    *error = where + ": an object is needed";
    return false;
  }
  return true;
}

// Only members present in the object change; the others keep the values already in *schedule, the
// defaults of a fresh record when called from AgentTaskFromJson.
bool ReadSchedule(const json& value, AgtScheduleValues* schedule, std::string* error) {
  if (!ReadObject(value, "schedule", error)) return false;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const ScheduleMember* member = nullptr;
    for (const ScheduleMember& m : kScheduleMembers) {
      if (it.key() == m.name) member = &m;
    }
    // Built before the lookup result is checked so that an unknown key is named in full, e.g.
    // "schedule.when: unknown member".
    const std::string where = "schedule." + it.key();
    if (member == nullptr) {
      *error = where + ": unknown member";
      return false;
    }
    std::int64_t number = 0;
    if (!ReadNumber(it.value(), where, member->flag, member->low, member->high, &number, error)) {
      return false;
    }
    // A narrow member is stored in its 16-bit field, every other member in its 32-bit field.
    if (member->narrow != nullptr) {
      schedule->*member->narrow = static_cast<SHORT>(number);
    } else {
      schedule->*member->wide = static_cast<LONG>(number);
    }
  }
  return true;
}

// The password goes to AgentTaskInput::password and never into the task record, so nothing read
// here is stored with the task.
bool ReadRunAs(const json& value, AgentTaskInput* out, std::string* error) {
  if (!ReadObject(value, "runAs", error)) return false;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string where = "runAs." + it.key();
    std::wstring* target = it.key() == "user"       ? &out->task.runAsUser
                           : it.key() == "domain"   ? &out->task.runAsDomain
                           : it.key() == "password" ? &out->password
                                                    : nullptr;
    if (target == nullptr) {
      *error = where + ": unknown member";
      return false;
    }
    if (!ReadText(it.value(), where, target, error)) return false;
    // Stays true once the password key has been read, even for an empty password text.
    out->hasPassword = out->hasPassword || target == &out->password;
  }
  // Set only after every member has been read, and also for an empty object, so {} still marks the
  // account as given.
  out->hasRunAs = true;
  return true;
}

// Section and key as the agent compares them: without regard to case.
std::wstring SettingIdentity(const agent::AgtTaskSetting& setting) {
  std::wstring identity;
  identity.reserve(setting.section.size() + setting.key.size() + 1);
  for (wchar_t c : setting.section) identity.push_back(platform::FoldCase(c));
  // The separator keeps section "ab" with key "c" apart from section "a" with key "bc", which
  // would otherwise fold to the same text.
  identity.push_back(L'\0');
  for (wchar_t c : setting.key) identity.push_back(platform::FoldCase(c));
  return identity;
}

// Settings are appended in input order; the first repeat of a folded section and key fails and
// names the index where that pair first appeared.
bool ReadSettings(const json& value, std::vector<agent::AgtTaskSetting>* settings,
                  std::string* error) {
  if (!value.is_array()) {
    *error = "settings: a list is needed";
    return false;
  }
  settings->reserve(value.size());
  // Where each section and key came first: the agent keeps one value of each.
  std::unordered_map<std::wstring, std::size_t> seen;
  seen.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const json& entry = value[i];
    if (!entry.is_object()) {
      *error = "settings[" + std::to_string(i) + "]: an object is needed";
      return false;
    }
    // A missing section, key or value stays empty, so {} is a valid entry with an empty section
    // and key, and a second {} counts as a repeat of it.
    agent::AgtTaskSetting setting;
    for (auto it = entry.begin(); it != entry.end(); ++it) {
      std::wstring* target = it.key() == "section" ? &setting.section
                             : it.key() == "key"   ? &setting.key
                             : it.key() == "value" ? &setting.value
                                                   : nullptr;
      const std::string where = "settings[" + std::to_string(i) + "]." + it.key();
      if (target == nullptr) {
        *error = where + ": unknown member";
        return false;
      }
      if (!ReadText(it.value(), where, target, error)) return false;
    }
    // emplace keeps the first index on a repeat: in the tests, settings[2] with "GENERAL"/"a"
    // collides with settings[0] "General"/"A", while settings[1] has an empty section and does
    // not.
    const auto [first, added] = seen.emplace(SettingIdentity(setting), i);
    if (!added) {
      *error = "settings[" + std::to_string(i) + "]: the same section and key as settings[" +
               std::to_string(first->second) + "]";
      return false;
    }
    settings->push_back(std::move(setting));
  }
  return true;
}

// C0 and C1 controls, DEL and the line separators.
bool IsControlCharacter(wchar_t c) {
  // Refuses 0x00 to 0x1F (line ends, tab, escape 0x1B), 0x7F to 0x9F (including 0x85), and U+2028
  // and U+2029.
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// Checks run in order: empty, only white space, length, then control characters, so the first
// failing rule decides the message.
bool CheckName(const std::wstring& name, std::string* error) {
  if (name.empty()) {
    *error = "name: a task name is needed";
    return false;
  }
  if (std::all_of(name.begin(), name.end(), IsNameWhiteSpace)) {
    *error = "name: a task name cannot be only white space";
    return false;
  }
  // The length is counted in wide characters after conversion, not UTF-8 bytes, so a name of 255
  // characters taking 256 bytes passes.
  if (name.size() > platform::registry::kMaxKeyNameChars) {
    *error = "name: " + std::to_string(name.size()) + " characters (refused: at most " +
             std::to_string(platform::registry::kMaxKeyNameChars) + " characters)";
    return false;
  }
  for (wchar_t c : name) {
    if (IsControlCharacter(c)) {
      *error = "name: control characters (line ends, tabs, escapes) are not allowed";
      return false;
    }
  }
  return true;
}

// The member that holds each checked field of a schedule.
const char* MemberOf(ScheduleValueField field) {
  using F = ScheduleValueField;
  // Start and end dates are checked as a whole, so their messages name all three members together.
  switch (field) {
    case F::kStartHour:
      return "startHour";
    case F::kStartMinute:
      return "startMinute";
    case F::kStartDate:
      return "startYear/startMonth/startDay";
    case F::kEndDate:
      return "endYear/endMonth/endDay";
    case F::kScheduleType:
      return "scheduleType";
    case F::kRepeatOption:
      return "repeatOption";
    case F::kRepeatInterval:
      return "repeatInterval";
    case F::kUntilOption:
      return "untilOption";
    case F::kUntilHour:
      return "untilHour";
    case F::kUntilMinute:
      return "untilMinute";
    case F::kUntilDuration:
      return "untilDuration";
    case F::kDailyRepeatDays:
      return "dailyRepeatDays";
    case F::kWeeklyRepeatWeeks:
      return "weeklyRepeatWeeks";
    case F::kWeeklyMaskDaysOfWeek:
      return "weeklyMaskDaysOfWeek";
    case F::kMonthlyOption:
      return "monthlyOption";
    case F::kMonthlyDayNumOfMonth:
      return "monthlyDayNumOfMonth";
    case F::kMonthlyWeekNumOfMonth:
      return "monthlyWeekNumOfMonth";
    case F::kMonthlyDayOfWeek:
      return "monthlyDayOfWeek";
    case F::kMonthlyMaskMonthsOfYear:
      return "monthlyMaskMonthsOfYear";
    case F::kStartupDelay:
      return "startupDelay";
    case F::kIdleMinutes:
      return "idleMinutes";
    case F::kRandomizationWindow:
      return "randomizationWndMins";
    case F::kScanPeriod:
      return "scanPeriod";
    case F::kMissedTaskDelay:
      return "missedTaskDelay";
  }
  return "";
}

// A schedule the agent could never run is refused here, with the member
// and what was wrong, rather than stored as one that has no further runs.
bool CheckRunnable(const AgtScheduleValues& s, std::string* error) {
  // Value-initialized so that any ScheduleInfo field not copied below holds zero rather than
  // leftover memory.
  ScheduleInfo info{};
  info.nStartHour = s.startHour;
  info.nStartMinute = s.startMinute;
  info.nStartDay = s.startDay;
  info.nStartMonth = s.startMonth;
  info.nStartYear = s.startYear;
  // Flags stored as LONG become bool here; any nonzero value counts as set.
  info.bStopDateValid = s.endDateEnabled != 0;
  info.nStopDay = s.endDay;
  info.nStopMonth = s.endMonth;
  info.nStopYear = s.endYear;
  info.bRepeatable = s.repeatable != 0;
  info.eRepeatOption = s.repeatOption;
  info.nRepeatInterval = s.repeatInterval;
  info.eUntilOption = s.untilOption;
  info.nUntilHour = s.untilHour;
  info.nUntilMinute = s.untilMinute;
  info.nUntilDuration = s.untilDuration;
  info.bOnceADayEnabled = s.onceADayEnabled != 0;
  info.eScheduleType = s.scheduleType;
  info.Daily_nRepeatDays = s.dailyRepeatDays;
  info.Weekly_nRepeatWeeks = s.weeklyRepeatWeeks;
  info.Weekly_maskDaysOfWeek = s.weeklyMaskDaysOfWeek;
  info.Monthly_eMonthlyOption = s.monthlyOption;
  info.Monthly_nDayNumOfMonth = s.monthlyDayNumOfMonth;
  info.Monthly_nWeekNumOfMonth = s.monthlyWeekNumOfMonth;
  info.Monthly_nDayOfWeek = s.monthlyDayOfWeek;
  info.Monthly_maskMonthsOfYear = s.monthlyMaskMonthsOfYear;
  info.Idle_nIdleMinutes = s.idleMinutes;
  info.uStartupDelay = s.startupDelay;
  // At most one problem is returned, so only one member is named even when several values are
  // wrong.
  const std::optional<ScheduleValueProblem> problem = CheckScheduleValues(info);
  if (!problem) return true;
  *error = std::string("schedule.") + MemberOf(problem->field) + ": " + problem->detail +
           " (the schedule would never run)";
  return false;
}

// The deepest nesting of arrays and objects in `text`, counted without
// parsing, stopping once past `limit`.
std::size_t NestingDepth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool inString = false;
  // Stops once the depth passes the limit: for 100000 opening brackets the scan ends after the
  // 65th level, not after the whole text.
  for (std::size_t i = 0; i < text.size() && deepest <= limit; ++i) {
    const char c = text[i];
    if (inString) {
      // Skips the escaped character, so \" inside a string does not end it and the brackets after
      // it are not counted.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

// Every table entry is always written, so the output holds every key; runAs gets only user and
// domain, and the status values are written as plain numbers.
json AgentTaskToJson(const AgtTaskRecord& task) {
  json out = json::object();
  for (const TextMember& m : kTextMembers) out[m.name] = Utf8(task.*m.field);
  for (const NumberMember& m : kNumberMembers) out[m.name] = Number(task.*m.field, m.flag);
  json schedule = json::object();
  for (const ScheduleMember& m : kScheduleMembers) {
    // Narrow members all have flag false, so they are written as plain numbers without going
    // through Number.
    schedule[m.name] =
        m.wide != nullptr ? Number(task.schedule.*m.wide, m.flag) : json(task.schedule.*m.narrow);
  }
  out["schedule"] = std::move(schedule);
  out["runAs"] = {{"user", Utf8(task.runAsUser)}, {"domain", Utf8(task.runAsDomain)}};
  json settings = json::array();
  for (const agent::AgtTaskSetting& s : task.settings) {
    settings.push_back(
        {{"section", Utf8(s.section)}, {"key", Utf8(s.key)}, {"value", Utf8(s.value)}});
  }
  out["settings"] = std::move(settings);
  for (const NumberMember& m : kStatusMembers) out[m.name] = task.*m.field;
  return out;
}

// *out is reset first so a reused input carries nothing from an earlier call into the result.
bool AgentTaskFromJson(const json& value, AgentTaskInput* out, std::string* error) {
  *out = AgentTaskInput{};
  if (!ReadObject(value, "task", error)) return false;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    bool known = false;
    for (const TextMember& m : kTextMembers) {
      if (key == m.name) {
        known = true;
        if (!ReadText(it.value(), key, &(out->task.*m.field), error)) return false;
      }
    }
    for (const NumberMember& m : kNumberMembers) {
      if (key == m.name) {
        known = true;
        std::int64_t number = 0;
        if (!ReadNumber(it.value(), key, m.flag, m.low, m.high, &number, error)) return false;
        out->task.*m.field = static_cast<LONG>(number);
      }
    }
    // Status keys are accepted but their values are neither read nor type-checked.
    for (const NumberMember& m : kStatusMembers) {
      known = known || key == m.name;
    }
    if (key == "schedule") {
      known = true;
      if (!ReadSchedule(it.value(), &out->task.schedule, error)) return false;
    } else if (key == "runAs") {
      known = true;
      if (!ReadRunAs(it.value(), out, error)) return false;
    } else if (key == "settings") {
      known = true;
      if (!ReadSettings(it.value(), &out->task.settings, error)) return false;
    }
    // A key matched by no table and by none of schedule, runAs or settings fails at once, with the
    // key itself as the member path.
    if (!known) {
      *error = key + ": unknown member";
      return false;
    }
  }
  // Runs after every member has been read, so {"displayName": "no name"} fails on the name; with
  // no schedule given, the default schedule is what gets checked.
  return CheckName(out->task.name, error) && CheckRunnable(out->task.schedule, error);
}

bool ParseJsonDocument(std::string_view text, json* out, std::string* error) {
  // The scan runs before parsing so that a deeply nested document is refused without building
  // anything.
  if (NestingDepth(text, kMaxJsonDepth) > kMaxJsonDepth) {
    *error = "the JSON nests deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return false;
  }
  try {
    *out = json::parse(text);
  } catch (const json::exception& failure) {
    // A syntax error, or a number beyond a double's range (out_of_range).
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
    const std::string what = failure.what();
    const std::size_t cut = what.find("] ");
    *error = "not valid JSON: " + (cut == std::string::npos ? what : what.substr(cut + 2));
    return false;
  }
  return true;
}

}  // namespace tsched
