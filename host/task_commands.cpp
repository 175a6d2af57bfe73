// tsched task ...: the task operations a console offers, for people and
// scripts, each built on the framework's calls of the business object.
#include <CLI/CLI.hpp>

#include "host/host_context.h"

namespace tsched {

void AddTaskCommands(CLI::App& /*app*/, HostContext& /*context*/) {}

}  // namespace tsched
