// tsched get|set|batch|invoke|contract|allowed: the framework's calls of the
// business object, one subcommand each.
#include <CLI/CLI.hpp>

#include "host/host_context.h"

namespace tsched {

void AddFrameworkCommands(CLI::App& /*app*/, HostContext& /*context*/) {}

}  // namespace tsched
