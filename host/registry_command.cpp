#include <CLI/CLI.hpp>

#include "host/host_context.h"

namespace tsched {

void AddRegistryCommand(CLI::App&, HostContext&) {}

}  // namespace tsched
