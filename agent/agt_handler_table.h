// The "handlers" setting: which program runs a task of each type, and how.
//
//   {"SCAN": ["/usr/bin/scan", "--quick"],
//    "REPORT": {"command": ["/usr/bin/report"],
//               "env": {"REPORT_DIR": "/var/reports"},
//               "keep_processes": true}}
//
// A type maps to its argument vector, or to an object with "command" (the
// argument vector), "env" (variables added to the handler's clean
// environment; names of letters, digits and '_', not starting with a digit
// or with "TSCHED_", which the scheduler sets itself) and
// "keep_processes" (processes the handler leaves behind go on after its
// end instead of being stopped). Unknown keys are refused, so a misspelt
// option never silently does nothing.
//
// Thread-safety: pure functions; any thread.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace agent {

struct AgtHandlerConfig {
  std::vector<std::string> command{};
  std::vector<std::pair<std::string, std::string>> environment{};
  bool keepProcesses = false;
};

// Task type -> its handler. Look-ups ignore letter case (FindHandler).
using AgtHandlerTable = std::map<std::wstring, AgtHandlerConfig>;

// Reads the setting's JSON text. An empty text gives an empty table. False
// with the reason in *error (naming the type and the key) otherwise.
bool ParseHandlerTable(const std::string& json, AgtHandlerTable* out, std::string* error);

// The handler of `taskType`: the exact type, else one that differs in
// letter case only; null when there is none.
const AgtHandlerConfig* FindHandler(const AgtHandlerTable& table, const std::wstring& taskType);

}  // namespace agent
