// tsched: a framework host for the task scheduler business object, and the
// tools a person needs to see and prepare what the system stores.
#include <CLI/CLI.hpp>

#include "host/host_context.h"

int main(int argc, char** argv) {
  CLI::App app{"tsched - host and tools for the task scheduler business object"};
  app.require_subcommand(1);
  tsched::HostContext context;
  app.add_option("--state-dir", context.stateDirFlag,
                 "State folder (default: $TSCHED_STATE_DIR, then ./var)");
  app.add_flag("--json", context.jsonOutput, "Print one JSON envelope instead of text");
  app.add_option("--user-type", context.userType,
                 "Act as this framework user type (checked with the object first)");

  tsched::AddRegistryCommand(app, context);
  tsched::AddPasswordCommand(app, context);
  tsched::AddAgentCommand(app, context);
  tsched::AddInstallCommand(app, context);
  tsched::AddFrameworkCommands(app, context);
  tsched::AddTaskCommands(app, context);

  CLI11_PARSE(app, argc, argv);
  return context.exitCode;
}
