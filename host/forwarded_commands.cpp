#include "host/forwarded_commands.h"

namespace tsched {
namespace {

// The commands that host the business object, and those that change the
// agent's tasks beside it (run by the service, so that the object knows its
// copies may differ). A group ("task") covers every command under it.
constexpr std::string_view kForwardedCommands[] = {
    "get",       "set",   "batch",     "invoke",           "contract",
    "allowed",   "task",  "debug",     "decrypt-password", "agent start",
    "agent run", "check", "agent put", "agent remove",
};

}  // namespace

bool IsForwardedCommand(std::string_view path) {
  for (const std::string_view command : kForwardedCommands) {
    if (path == command ||
        (path.size() > command.size() && path.substr(0, command.size()) == command &&
         path[command.size()] == ' ')) {
      return true;
    }
  }
  return false;
}

}  // namespace tsched
