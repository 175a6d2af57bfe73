#include "host/agent_json.h"

#include <limits>
#include <set>

#include "platform/codepage.h"

namespace tsched {
namespace {

using agent::AgtScheduleValues;
using agent::AgtTaskRecord;
using nlohmann::json;

std::string Utf8(const std::wstring& text) { return platform::WideToUtf8(text); }

struct TextMember {
  const char* name;
  std::wstring AgtTaskRecord::*field;
};
constexpr TextMember kTextMembers[] = {
    {"name", &AgtTaskRecord::name},
    {"displayName", &AgtTaskRecord::displayName},
    {"creator", &AgtTaskRecord::creator},
    {"owningSoftware", &AgtTaskRecord::owningSoftware},
    {"creationMark", &AgtTaskRecord::creationMark},
    {"taskType", &AgtTaskRecord::taskType},
    {"taskData", &AgtTaskRecord::taskData},
};

struct NumberMember {
  const char* name;
  LONG AgtTaskRecord::*field;
  bool flag;
};
constexpr NumberMember kNumberMembers[] = {
    {"enabled", &AgtTaskRecord::enabled, true},
    {"runIfMissed", &AgtTaskRecord::runIfMissed, true},
    {"missedTaskDelay", &AgtTaskRecord::missedTaskDelay, false},
    {"scanPeriod", &AgtTaskRecord::scanPeriod, false},
};

constexpr NumberMember kStatusMembers[] = {
    {"status", &AgtTaskRecord::status, false},
    {"lastRunResult", &AgtTaskRecord::lastRunResult, false},
    {"runCount", &AgtTaskRecord::runCount, false},
};

struct ScheduleMember {
  const char* name;
  LONG AgtScheduleValues::*wide;
  SHORT AgtScheduleValues::*narrow;
  bool flag;
};
constexpr ScheduleMember kScheduleMembers[] = {
    {"gmtTime", &AgtScheduleValues::gmtTime, nullptr, true},
    {"startHour", &AgtScheduleValues::startHour, nullptr, false},
    {"startMinute", &AgtScheduleValues::startMinute, nullptr, false},
    {"startDay", &AgtScheduleValues::startDay, nullptr, false},
    {"startMonth", nullptr, &AgtScheduleValues::startMonth, false},
    {"startYear", &AgtScheduleValues::startYear, nullptr, false},
    {"endDateEnabled", &AgtScheduleValues::endDateEnabled, nullptr, true},
    {"endDay", &AgtScheduleValues::endDay, nullptr, false},
    {"endMonth", &AgtScheduleValues::endMonth, nullptr, false},
    {"endYear", &AgtScheduleValues::endYear, nullptr, false},
    {"repeatable", &AgtScheduleValues::repeatable, nullptr, true},
    {"repeatOption", nullptr, &AgtScheduleValues::repeatOption, false},
    {"repeatInterval", &AgtScheduleValues::repeatInterval, nullptr, false},
    {"untilOption", nullptr, &AgtScheduleValues::untilOption, false},
    {"untilHour", &AgtScheduleValues::untilHour, nullptr, false},
    {"untilMinute", &AgtScheduleValues::untilMinute, nullptr, false},
    {"untilDuration", &AgtScheduleValues::untilDuration, nullptr, false},
    {"randomizationEnabled", &AgtScheduleValues::randomizationEnabled, nullptr, true},
    {"randomizationWndMins", &AgtScheduleValues::randomizationWndMins, nullptr, false},
    {"onceADayEnabled", &AgtScheduleValues::onceADayEnabled, nullptr, true},
    {"dailyRepeatDays", &AgtScheduleValues::dailyRepeatDays, nullptr, false},
    {"weeklyRepeatWeeks", &AgtScheduleValues::weeklyRepeatWeeks, nullptr, false},
    {"weeklyMaskDaysOfWeek", &AgtScheduleValues::weeklyMaskDaysOfWeek, nullptr, false},
    {"monthlyOption", nullptr, &AgtScheduleValues::monthlyOption, false},
    {"monthlyDayNumOfMonth", &AgtScheduleValues::monthlyDayNumOfMonth, nullptr, false},
    {"monthlyWeekNumOfMonth", &AgtScheduleValues::monthlyWeekNumOfMonth, nullptr, false},
    {"monthlyDayOfWeek", &AgtScheduleValues::monthlyDayOfWeek, nullptr, false},
    {"monthlyMaskMonthsOfYear", &AgtScheduleValues::monthlyMaskMonthsOfYear, nullptr, false},
    {"idleMinutes", &AgtScheduleValues::idleMinutes, nullptr, false},
    {"scheduleType", &AgtScheduleValues::scheduleType, nullptr, false},
    {"startupDelay", &AgtScheduleValues::startupDelay, nullptr, false},
};

json Number(LONG value, bool flag) { return flag ? json(value != 0) : json(value); }

bool ReadText(const json& value, const std::string& where, std::wstring* out, std::string* error) {
  if (!value.is_string()) {
    *error = where + ": a text is needed";
    return false;
  }
  *out = platform::Utf8ToWide(value.get_ref<const std::string&>());
  return true;
}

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
  const bool isUnsigned = value.is_number_unsigned();
  const std::int64_t number =
      isUnsigned ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                       value.get<std::uint64_t>(), static_cast<std::uint64_t>(high) + 1))
                 : value.get<std::int64_t>();
  if (number < low || number > high) {
    *error = where + ": out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")";
    return false;
  }
  *out = number;
  return true;
}

bool ReadObject(const json& value, const std::string& where, std::string* error) {
  if (!value.is_object()) {
    *error = where + ": an object is needed";
    return false;
  }
  return true;
}

constexpr std::int64_t kLongMin = std::numeric_limits<LONG>::min();
constexpr std::int64_t kLongMax = std::numeric_limits<LONG>::max();
constexpr std::int64_t kShortMin = std::numeric_limits<SHORT>::min();
constexpr std::int64_t kShortMax = std::numeric_limits<SHORT>::max();

bool ReadSchedule(const json& value, AgtScheduleValues* schedule, std::string* error) {
  if (!ReadObject(value, "schedule", error)) return false;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const ScheduleMember* member = nullptr;
    for (const ScheduleMember& m : kScheduleMembers) {
      if (it.key() == m.name) member = &m;
    }
    const std::string where = "schedule." + it.key();
    if (member == nullptr) {
      *error = where + ": unknown member";
      return false;
    }
    std::int64_t number = 0;
    const bool narrow = member->narrow != nullptr;
    if (!ReadNumber(it.value(), where, member->flag, narrow ? kShortMin : kLongMin,
                    narrow ? kShortMax : kLongMax, &number, error)) {
      return false;
    }
    if (narrow) {
      schedule->*member->narrow = static_cast<SHORT>(number);
    } else {
      schedule->*member->wide = static_cast<LONG>(number);
    }
  }
  return true;
}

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
    out->hasPassword = out->hasPassword || target == &out->password;
  }
  out->hasRunAs = true;
  return true;
}

bool ReadSettings(const json& value, std::vector<agent::AgtTaskSetting>* settings,
                  std::string* error) {
  if (!value.is_array()) {
    *error = "settings: a list is needed";
    return false;
  }
  for (std::size_t i = 0; i < value.size(); ++i) {
    const std::string where = "settings[" + std::to_string(i) + "]";
    const json& entry = value[i];
    if (!ReadObject(entry, where, error)) return false;
    agent::AgtTaskSetting setting;
    for (auto it = entry.begin(); it != entry.end(); ++it) {
      std::wstring* target = it.key() == "section" ? &setting.section
                             : it.key() == "key"   ? &setting.key
                             : it.key() == "value" ? &setting.value
                                                   : nullptr;
      if (target == nullptr) {
        *error = where + "." + it.key() + ": unknown member";
        return false;
      }
      if (!ReadText(it.value(), where + "." + it.key(), target, error)) return false;
    }
    settings->push_back(std::move(setting));
  }
  return true;
}

}  // namespace

json AgentTaskToJson(const AgtTaskRecord& task) {
  json out = json::object();
  for (const TextMember& m : kTextMembers) out[m.name] = Utf8(task.*m.field);
  for (const NumberMember& m : kNumberMembers) out[m.name] = Number(task.*m.field, m.flag);
  json schedule = json::object();
  for (const ScheduleMember& m : kScheduleMembers) {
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
        if (!ReadNumber(it.value(), key, m.flag, kLongMin, kLongMax, &number, error)) return false;
        out->task.*m.field = static_cast<LONG>(number);
      }
    }
    for (const NumberMember& m : kStatusMembers) {
      known = known || key == m.name;  // the scheduler's own; shown, never written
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
    if (!known) {
      *error = key + ": unknown member";
      return false;
    }
  }
  return true;
}

}  // namespace tsched
