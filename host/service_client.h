// The client side of `tsched serve`: commands that would host the business
// object send their argument vector to the running service and print what
// it answers; `tsched watch` follows what the service broadcasts.
//
// Threads: the calling thread only; uses the process's standard streams.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tsched {

enum class ConnectResult {
  kConnected,
  kNoService,  // no socket there, nobody listening, or not a socket
  kFailed,     // a service may be there but cannot be reached
};

// Connects to the service's socket at `socketPath`, waiting a short while.
// kConnected with the connected socket in *fd (close-on-exec; the caller
// closes it); otherwise *fd is -1 and *error says why (kFailed).
ConnectResult ConnectToService(const std::filesystem::path& socketPath, int* fd,
                               std::string* error);

// Runs the command `argv` (argv[0] the program) in the service listening on
// `socketPath`: sends it, answers its requests for standard input and
// secrets from this process's own, then writes its standard output and
// standard error here and returns its exit code. Nullopt when no service
// answers (the command then runs here). A service that goes away before it
// answers gives "tsched: the service went away" and 1.
std::optional<int> ForwardCommand(const std::filesystem::path& socketPath,
                                  const std::vector<std::string>& argv);

// Prints every line the service broadcasts, one JSON object a line, flushed
// each, until the service stops (0) or after `count` lines when `count` is
// positive (0). No service: a message on standard error and 1.
int WatchService(const std::filesystem::path& socketPath, long count);

}  // namespace tsched
