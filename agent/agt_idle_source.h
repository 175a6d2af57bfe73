// Whether the machine is idle, for on-idle tasks: the seat's idle hint that
// the login manager keeps (its IdleHint and IdleSinceHint over the system
// bus), where there is one.
#pragma once

#include <optional>

#include "agent/agt_time_zone.h"

namespace agent {

// Since when every session has been idle; nullopt while one is in use, and
// always on a machine without a login manager (a server, a container): such
// a machine is never idle.
std::optional<SysSeconds> SeatIdleSince();

}  // namespace agent
