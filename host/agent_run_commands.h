// tsched agent next|run|history: when a task runs, running it now, and what
// its runs did.
#pragma once

#include <string>

#include "agent/agt_task_record.h"
#include "agent/agt_task_store.h"
#include "host/host_context.h"

namespace CLI {
class App;
}

namespace tsched {

void AddAgentRunCommands(CLI::App& group, HostContext& context);

// The task's next run as `tsched agent list` shows it (ISO 8601 in the
// schedule's zone), "-" when it has none.
std::string NextRunText(agent::AgtTaskStore& store, const agent::AgtTaskRecord& task);

}  // namespace tsched
