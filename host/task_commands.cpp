// tsched task ...: the task operations a console offers, for people and
// scripts, each built on the framework's calls of the business object; and
// the tools decrypt-password and debug.
#include <CLI/CLI.hpp>

#include "host/host_context.h"
#include "host/task_command_support.h"

namespace tsched {

void AddTaskCommands(CLI::App& app, HostContext& context) {
  CLI::App* group = app.add_subcommand("task", "Create, change, assign and list tasks");
  group->require_subcommand(1);
  SetExample(group,
             "  tsched task create 'Nightly Scan'\n"
             "  tsched task set 'Nightly Scan' SCHEDULETYPE=1 WEEKLY_MASKDAYSOFWEEK=Mon,Wed "
             "START_TIME=02:30\n"
             "  tsched task list");
  AddTaskReadCommands(*group, context);
  AddTaskWriteCommands(*group, context);
  AddTaskRunCommands(*group, context);
  AddTaskToolCommands(app, context);
}

}  // namespace tsched
