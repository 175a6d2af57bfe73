// Which tsched commands go to a running `tsched serve`: shared by the full
// command line and the small client that forwards without parsing it.
#pragma once

#include <string_view>

namespace tsched {

// Whether the command at `path` ("get", "task create", "agent start") hosts
// the business object, and so goes to a running service.
bool IsForwardedCommand(std::string_view path);

}  // namespace tsched
