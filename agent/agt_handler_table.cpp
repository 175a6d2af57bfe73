/*
 * Turns the "handlers" JSON text into a table keyed by wide task type, and finds a handler in it.
 * ParseHandlerTable parses without exceptions and passes each entry to ReadHandler. ReadHandler
 * takes either a bare array as the command, or an object whose keys go to ReadCommand,
 * ReadEnvironment, ReadOverlap and ReadRetry. The first failure stops the whole parse with a
 * message naming the type and key. The table is built locally and moved into *out only on success,
 * so a refused text leaves the caller's table as it was.
 */
#include "agent/agt_handler_table.h"

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "platform/codepage.h"
#include "platform/text_case.h"

namespace agent {
namespace {

// Appends the words to *argv in order. A failure may leave earlier words behind, but the caller
// then drops the whole handler.
bool ReadCommand(const nlohmann::json& command, const std::string& type,
                 std::vector<std::string>* argv, std::string* error) {
  if (!command.is_array() || command.empty()) {
    *error = "handlers: \"" + type + "\" must be a non-empty array of texts";
    return false;
  }
  for (const nlohmann::json& word : command) {
    if (!word.is_string() || word.get<std::string>().empty() ||
        word.get<std::string>().find('\0') != std::string::npos) {
      *error = "handlers: \"" + type + "\" must hold non-empty texts only";
      return false;
    }
    argv->push_back(word.get<std::string>());
  }
  return true;
}

// Only ASCII letters, digits and '_', not starting with a digit: "1A" and "A=B" are refused, and
// so is the empty name.
bool IsVariableName(const std::string& name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool ReadEnvironment(const nlohmann::json& env, const std::string& type,
                     std::vector<std::pair<std::string, std::string>>* out, std::string* error) {
  if (!env.is_object()) {
    *error = "handlers: \"" + type + "\": \"env\" must be an object from name to text";
    return false;
  }
  for (const auto& [name, value] : env.items()) {
    if (!IsVariableName(name)) {
      *error = "handlers: \"" + type + "\": \"env\": \"" + name + "\" is not a variable name";
      return false;
    }
    // rfind with position 0 only matches at the start, so this is a case-sensitive prefix test:
    // "TSCHED_X" is refused, while "MY_TSCHED_X" and "tsched_x" pass.
    if (name.rfind("TSCHED_", 0) == 0) {
      *error = "handlers: \"" + type + "\": \"env\": \"" + name +
               "\": names starting with TSCHED_ are the scheduler's own";
      return false;
    }
    if (!value.is_string() || value.get<std::string>().find('\0') != std::string::npos) {
      *error = "handlers: \"" + type + "\": \"env\": \"" + name + "\" must be a text";
      return false;
    }
    // Pairs come out in the object's iteration order, which for nlohmann::json is sorted by key,
    // not the order in the text.
    out->emplace_back(name, value.get<std::string>());
  }
  return true;
}

bool ReadOverlap(const nlohmann::json& value, const std::string& type, AgtOverlapPolicy* out,
                 std::string* error) {
  constexpr AgtOverlapPolicy kPolicies[] = {AgtOverlapPolicy::kSkip, AgtOverlapPolicy::kQueue,
                                            AgtOverlapPolicy::kRestart,
                                            AgtOverlapPolicy::kParallel};
  // The name is compared case-sensitively with OverlapPolicyName, so "Queue" is refused; a
  // non-string falls straight through to the error.
  if (value.is_string()) {
    for (AgtOverlapPolicy policy : kPolicies) {
      if (value.get<std::string>() == OverlapPolicyName(policy)) {
        *out = policy;
        return true;
      }
    }
  }
  *error = "handlers: \"" + type +
           "\": \"overlap\" must be \"skip\", \"queue\", \"restart\" or \"parallel\"";
  return false;
}

// A whole number in [1, max] of the "retry" object.
bool ReadRetryNumber(const nlohmann::json& retry, const char* key, int max, const std::string& type,
                     int* out, std::string* error) {
  const std::string where = "handlers: \"" + type + "\": \"retry\": \"" + key + "\"";
  if (!retry.contains(key)) {
    *error = where + " is missing";
    return false;
  }
  const nlohmann::json& value = retry.at(key);
  // The range is checked as int64 before the narrowing get<int>, so an out-of-range number is
  // refused instead of wrapped; 2.5 and "3" fail is_number_integer.
  if (!value.is_number_integer() || value.get<std::int64_t>() < 1 ||
      value.get<std::int64_t>() > max) {
    *error = where + " must be a whole number from 1 to " + std::to_string(max);
    return false;
  }
  *out = value.get<int>();
  return true;
}

bool ReadRetry(const nlohmann::json& value, const std::string& type, AgtRetryPolicy* out,
               std::string* error) {
  if (!value.is_object()) {
    *error = "handlers: \"" + type +
             "\": \"retry\" must be an object {\"count\": N, \"interval_minutes\": M}";
    return false;
  }
  // Unknown keys are reported before anything is missing: {"delay": 2} names "delay", not "count".
  for (const auto& [key, item] : value.items()) {
    if (key != "count" && key != "interval_minutes") {
      *error = "handlers: \"" + type + "\": \"retry\": unknown key \"" + key +
               "\" (known: count, interval_minutes)";
      return false;
    }
  }
  AgtRetryPolicy retry;
  // count is read before interval_minutes, so with both absent the message names "count". *out is
  // written only once both have passed.
  if (!ReadRetryNumber(value, "count", AgtRetryPolicy::kMaxCount, type, &retry.count, error) ||
      !ReadRetryNumber(value, "interval_minutes", AgtRetryPolicy::kMaxIntervalMinutes, type,
                       &retry.intervalMinutes, error)) {
    return false;
  }
  *out = retry;
  return true;
}

bool ReadHandler(const nlohmann::json& value, const std::string& type, AgtHandlerConfig* handler,
                 std::string* error) {
  // A non-object goes to ReadCommand, which accepts only a non-empty array; such a handler keeps
  // the defaults: skip, no retry, processes stopped.
  if (!value.is_object()) return ReadCommand(value, type, &handler->command, error);
  // Checked up front because the loop below only validates keys that are present.
  if (!value.contains("command")) {
    *error = "handlers: \"" + type + "\" needs a \"command\"";
    return false;
  }
  for (const auto& [key, item] : value.items()) {
    if (key == "command") {
      if (!ReadCommand(item, type, &handler->command, error)) return false;
    } else if (key == "env") {
      if (!ReadEnvironment(item, type, &handler->environment, error)) return false;
    } else if (key == "keep_processes") {
      if (!item.is_boolean()) {
        *error = "handlers: \"" + type + "\": \"keep_processes\" must be true or false";
        return false;
      }
      handler->keepProcesses = item.get<bool>();
    } else if (key == "overlap") {
      if (!ReadOverlap(item, type, &handler->overlap, error)) return false;
    } else if (key == "retry") {
      if (!ReadRetry(item, type, &handler->retry, error)) return false;
    } else {
      *error = "handlers: \"" + type + "\": unknown key \"" + key +
               "\" (known: command, env, keep_processes, overlap, retry)";
      return false;
    }
  }
  return true;
}

}  // namespace

const char* OverlapPolicyName(AgtOverlapPolicy policy) {
  switch (policy) {
    case AgtOverlapPolicy::kQueue:
      return "queue";
    case AgtOverlapPolicy::kRestart:
      return "restart";
    case AgtOverlapPolicy::kParallel:
      return "parallel";
    case AgtOverlapPolicy::kSkip:
      break;
  }
  return "skip";
}

bool ParseHandlerTable(const std::string& json, AgtHandlerTable* out, std::string* error) {
  AgtHandlerTable table;
  // Only the exactly empty text counts; whitespace alone goes to the parser and is refused.
  if (json.empty()) {
    *out = std::move(table);
    return true;
  }
  // With exceptions off, bad JSON gives a discarded value rather than throwing.
  const nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    *error = "handlers: must be a JSON object from task type to a command (an array of texts)";
    return false;
  }
  for (const auto& [type, value] : document.items()) {
    if (type.empty()) {
      *error = "handlers: a task type must not be empty";
      return false;
    }
    AgtHandlerConfig handler;
    if (!ReadHandler(value, type, &handler, error)) return false;
    // Types differing only in letter case are kept as separate keys.
    table[platform::Utf8ToWide(type)] = std::move(handler);
  }
  *out = std::move(table);
  return true;
}

const AgtHandlerConfig* FindHandler(const AgtHandlerTable& table, const std::wstring& taskType) {
  // Exact match first. The case-blind scan then goes in map order, so with both "SCAN" and "Scan"
  // stored, "scan" finds "SCAN" ('C' sorts before 'c').
  if (auto exact = table.find(taskType); exact != table.end()) return &exact->second;
  for (const auto& [type, handler] : table) {
    if (platform::EqualsNoCase(type, taskType)) return &handler;
  }
  return nullptr;
}

}  // namespace agent
