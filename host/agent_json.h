// The JSON form of an agent task, as `tsched agent` shows it and `tsched
// agent put` reads it:
//
//   {"name", "displayName", "creator", "owningSoftware", "creationMark",
//    "taskType", "taskData": texts; "enabled", "runIfMissed": booleans;
//    "missedTaskDelay", "scanPeriod": integers; "schedule": {every value of
//    the schedule, booleans as true/false}; "runAs": {"user", "domain",
//    "password" (input only)}; "settings": [{"section", "key", "value"}...];
//    "status", "lastRunResult", "runCount": output only, ignored on input}
//
// The password never appears in the output, in clear or protected form.
// On input "name" is required (1 to 255 characters, the registry's limit
// for a key name, without control characters); numbers must be in the range
// the scheduler runs by (hours 0-23, minutes 0-59, schedule types 0-6,
// delays and periods not negative...); a section and key (any letter case)
// may appear once in "settings"; a schedule the agent could never run (a
// repeat interval of 0, February 30, a weekly schedule without a day...) is
// refused naming its member and the range (CheckScheduleValues).
// Pure functions; any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "agent/agt_task_record.h"

namespace tsched {

nlohmann::json AgentTaskToJson(const agent::AgtTaskRecord& task);

// What `put` asks for besides the task's values.
struct AgentTaskInput {
  agent::AgtTaskRecord task;
  bool hasRunAs = false;     // "runAs" given: the account is set, else kept
  bool hasPassword = false;  // "runAs"."password" given
  std::wstring password;     // its clear text; the caller wipes it
};

// Reads a task from its JSON form. Missing members keep the defaults (no
// settings, when "settings" is missing); a missing or unusable name, an
// unknown member, a value of the wrong type or out of range, or a repeated
// setting fails with the member's name in *error (then *out is unspecified).
bool AgentTaskFromJson(const nlohmann::json& json, AgentTaskInput* out, std::string* error);

// The deepest nesting of arrays and objects that ParseJsonDocument accepts.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Parses one JSON document. Fails with the reason in *error (where the
// syntax breaks, or a nesting deeper than kMaxJsonDepth, refused before
// anything is built).
bool ParseJsonDocument(std::string_view text, nlohmann::json* out, std::string* error);

}  // namespace tsched
