// The tsched command line, built and run the same way by main() and by
// `tsched serve` for the commands its clients send.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/forwarded_commands.h"

namespace tsched {

// Parses and runs the command `args` (args[0] the program's name) and
// returns its exit code. With an empty `serviceStateDir` it is this
// process's own command: one that hosts the object is sent to the service
// when one answers on the state folder's socket. Otherwise the service runs
// it: only commands that are forwarded are accepted, and the state folder is
// `serviceStateDir` whatever the command line says.
int RunCommandLine(const std::vector<std::string>& args,
                   const std::filesystem::path& serviceStateDir = {});

}  // namespace tsched
