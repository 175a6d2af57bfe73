// The time zone a schedule's local times are read in: the system's zone, a
// named zone of the time zone database, or a fixed offset from UTC.
//
// Converting a local wall time to a moment is where daylight saving bites:
// a local time in the spring gap does not exist, and one in the autumn
// overlap exists twice. ToMoment says which case holds, so callers decide.
//
// Thread-safety: zones are immutable; any thread may use them.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace agent {

using SysSeconds = std::chrono::sys_seconds;
// A wall-clock reading without a zone.
using LocalSeconds = std::chrono::local_seconds;

class AgtTimeZone {
 public:
  virtual ~AgtTimeZone() = default;

  // The local wall time of `moment`.
  virtual LocalSeconds ToLocal(SysSeconds moment) const = 0;

  // The moment(s) a local wall time names.
  struct Mapping {
    enum class Kind {
      kUnique,     // `first` is the one moment
      kGap,        // the time does not exist; `first` is the first moment
                   // after the gap (the gap's end)
      kAmbiguous,  // the time exists twice: `first` the earlier moment,
                   // `second` the later
    };
    Kind kind = Kind::kUnique;
    SysSeconds first{};
    SysSeconds second{};
  };
  virtual Mapping ToMoment(LocalSeconds local) const = 0;

  // The zone's name as the user would give it ("Europe/Berlin", "UTC",
  // "UTC+05:30").
  virtual std::string Name() const = 0;

  // UTC.
  static std::shared_ptr<const AgtTimeZone> Utc();
  // A zone `offset` ahead of UTC, without daylight saving.
  static std::shared_ptr<const AgtTimeZone> Fixed(std::chrono::minutes offset);
  // A zone of the time zone database; null with the reason in *error when
  // there is no such zone.
  static std::shared_ptr<const AgtTimeZone> Named(std::string_view name, std::string* error);
  // The system's zone: $TZ when set (a zone name, with or without a leading
  // ':'), else the zone /etc/localtime names, else UTC.
  static std::shared_ptr<const AgtTimeZone> System();
};

}  // namespace agent
