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
// Pure functions; any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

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

// Reads a task from its JSON form. Missing members keep the defaults; an
// unknown member, a value of the wrong type or out of range fails with the
// member's name in *error (then *out is unspecified).
bool AgentTaskFromJson(const nlohmann::json& json, AgentTaskInput* out, std::string* error);

}  // namespace tsched
