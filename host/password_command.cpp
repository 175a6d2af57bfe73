#include <CLI/CLI.hpp>

#include "host/host_context.h"

namespace tsched {

void AddPasswordCommand(CLI::App&, HostContext&) {}

}  // namespace tsched
