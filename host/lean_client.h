// The tsched that people run. While `tsched serve` runs, most commands only
// pass their argument vector to it and print its answer; doing that without
// loading the object's libraries (XML, SQLite, crypto, systemd) makes such a
// command cost little more than a bare process start. Every other command
// line, and a forwarded one when no service answers, is handed to the full
// program installed beside this one, with argv, environment and exit code
// unchanged.
//
// Threads: the calling thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tsched {

// What the client needs of a command line it forwards.
struct ForwardedCommandLine {
  std::string stateDirFlag;  // --state-dir, empty when not given
};

// The forwarded command line `args` (args[0] the program) names, when this
// client can tell so without the full command-line parser. Nullopt for a
// command that runs here, for help and version, and for every form whose
// reading depends on the parser's rules (an unknown option before the
// command, a repeated or doubtful --state-dir, "--", an argument that is not
// UTF-8): the full program reads those itself.
std::optional<ForwardedCommandLine> ReadForwardedCommandLine(const std::vector<std::string>& args);

// The full program: `relative` taken from the folder of `self`, this
// program's own path.
std::filesystem::path FullProgramPath(const std::filesystem::path& self,
                                      const std::filesystem::path& relative);

// Runs the command line: forwarded to the service when it is a forwarded
// command and a service answers, else the full program replaces this
// process. Returns the command's exit code, or 1 with a message on standard
// error when the full program cannot be started.
int RunLeanClient(int argc, char** argv);

}  // namespace tsched
