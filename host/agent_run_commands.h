// tsched agent next|run|history: when a task runs, running it now, and what
// its runs did.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "agent/agt_task_record.h"
#include "agent/agt_task_store.h"
#include "agent/agt_time_zone.h"
#include "host/host_context.h"

namespace CLI {
class App;
}

namespace tsched {

void AddAgentRunCommands(CLI::App& group, HostContext& context);

// Next runs as `tsched agent list` shows them (ISO 8601 in the schedule's
// zone, "-" for none). Reads the zone and every task's last start once, so a
// listing does not read them again for each task.
class NextRunTexts {
 public:
  explicit NextRunTexts(agent::AgtTaskStore& store);
  std::string Of(const agent::AgtTaskRecord& task) const;

 private:
  std::shared_ptr<const agent::AgtTimeZone> zone_;  // null: no usable zone
  std::map<std::string, agent::AgtTaskTiming> timings_;
};

}  // namespace tsched
