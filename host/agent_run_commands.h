// tsched agent next|run|history: when a task runs, running it now, and what
// its runs did.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/agt_task_record.h"
#include "agent/agt_task_store.h"
#include "agent/agt_time_zone.h"
#include "host/host_context.h"

namespace CLI {
class App;
}

namespace tsched {

class ObjectHost;

void AddAgentRunCommands(CLI::App& group, HostContext& context);

// An agent task a command acts on, and the name people see for it: the
// name of the task it belongs to, else its own.
struct AgentTaskTarget {
  std::wstring agentTask;
  std::optional<std::wstring> owner;  // the task it belongs to, if any
  std::wstring Shown() const { return owner.value_or(agentTask); }
};

// What `agent next`, `agent history` and `agent run` do, for one agent task
// or for every agent task of one task (`task next|history|run`). Each
// prints what it found, or why not with the exit code set.
//
// The next `count` runs of the targets together, from now or from the
// local time `from` ("YYYY-MM-DD HH:MM"; empty: now). Text: one time a line,
// followed by the agent task's name when there are several targets. JSON:
// an array of times; with `labelled`, of {"task_name","agent_task","at"}.
void ShowNextRuns(HostContext& context, const std::vector<AgentTaskTarget>& targets, int count,
                  const std::string& from, bool labelled);
// The last `limit` runs of the targets together, newest first; each row
// ends with the task's and the agent task's name.
void ShowRunHistory(HostContext& context, const std::vector<AgentTaskTarget>& targets, int limit);
// Starts each target now: through the running service's engine, else here,
// to the handlers' end. `host`: the object this command hosts already, told
// of common-module runs (null: opened for that when needed).
void RunTargetsNow(HostContext& context, const std::vector<AgentTaskTarget>& targets,
                   ObjectHost* host);

// Next runs as `tsched agent list` shows them (ISO 8601 in the schedule's
// zone, "-" for none). Reads the zone and every task's last start once, so a
// listing does not read them again for each task.
class NextRunTexts {
 public:
  explicit NextRunTexts(agent::AgtTaskStore& store);
  std::string Of(const agent::AgtTaskRecord& task) const;
  // The earliest next run of several tasks.
  std::string OfEarliest(const std::vector<agent::AgtTaskRecord>& tasks) const;
  // When the task last ran (seconds since the epoch), if it did.
  std::optional<std::int64_t> LastRunOf(const agent::AgtTaskRecord& task) const;

 private:
  std::shared_ptr<const agent::AgtTimeZone> zone_;  // null: no usable zone
  std::map<std::string, agent::AgtTaskTiming> timings_;
};

}  // namespace tsched
