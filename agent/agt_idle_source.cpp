/*
 * Asks the login manager over the system bus whether the seat is idle and since when, opening a
 * new connection on each call.
 */
#include "agent/agt_idle_source.h"

#include <systemd/sd-bus.h>

#include <cstdint>

namespace agent {

std::optional<SysSeconds> SeatIdleSince() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return std::nullopt;
  constexpr const char* kService = "org.freedesktop.login1";
  constexpr const char* kPath = "/org/freedesktop/login1";
  constexpr const char* kInterface = "org.freedesktop.login1.Manager";
  int idle = 0;
  std::uint64_t sinceMicroseconds = 0;
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, without the C compound literal
  // The && skips the second read when the first fails, and one error object serves both reads.
  const bool read =
      sd_bus_get_property_trivial(bus, kService, kPath, kInterface, "IdleHint", &error, 'b',
                                  &idle) >= 0 &&
      sd_bus_get_property_trivial(bus, kService, kPath, kInterface, "IdleSinceHint", &error, 't',
                                  &sinceMicroseconds) >= 0;
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  if (!read || idle == 0 || sinceMicroseconds == 0) return std::nullopt;
  // The hint is in microseconds and the division drops the fraction, so 1,500,000 reads as 1
  // second.
  return SysSeconds(std::chrono::seconds(sinceMicroseconds / 1000000));
}

}  // namespace agent
