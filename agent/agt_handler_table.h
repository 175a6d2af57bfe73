// The "handlers" setting: which program runs a task of each type, and how.
//
//   {"SCAN": ["/usr/bin/scan", "--quick"],
//    "REPORT": {"command": ["/usr/bin/report"],
//               "env": {"REPORT_DIR": "/var/reports"},
//               "keep_processes": true,
//               "overlap": "queue",
//               "retry": {"count": 3, "interval_minutes": 10}}}
//
// A type maps to its argument vector, or to an object with "command" (the
// argument vector), "env" (variables added to the handler's clean
// environment; names of letters, digits and '_', not starting with a digit
// or with "TSCHED_", which the scheduler sets itself) and
// "keep_processes" (processes the handler leaves behind go on after its
// end instead of being stopped), "overlap" (what an occurrence does while a
// run of the task is still going: AgtOverlapPolicy) and "retry" (a failed
// run is tried again: AgtRetryPolicy). Unknown keys are refused, so a
// misspelt option never silently does nothing.
//
// Thread-safety: pure functions; any thread.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace agent {

// What an occurrence (or a run by hand) does while a run of the task goes.
enum class AgtOverlapPolicy {
  kSkip,      // "skip": no new run
  kQueue,     // "queue": one run starts when the going runs have ended
  kRestart,   // "restart": the going runs are stopped, then a new one starts
  kParallel,  // "parallel": a new run starts beside them
};

// The setting's word for the policy.
const char* OverlapPolicyName(AgtOverlapPolicy policy);

// Up to `count` more tries of a failed run, each `intervalMinutes` after
// the end of the one before. count 0: off.
struct AgtRetryPolicy {
  int count = 0;
  int intervalMinutes = 0;
  static constexpr int kMaxCount = 100;
  static constexpr int kMaxIntervalMinutes = 7 * 24 * 60;
};

struct AgtHandlerConfig {
  std::vector<std::string> command{};
  std::vector<std::pair<std::string, std::string>> environment{};
  bool keepProcesses = false;
  AgtOverlapPolicy overlap = AgtOverlapPolicy::kSkip;
  AgtRetryPolicy retry{};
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
