// The time zone a schedule's local times are read in: the system's zone, a
// named zone of the time zone database, or a fixed offset from UTC.
//
// Converting a local wall time to a moment is where daylight saving bites:
// a local time in the spring gap does not exist, and one in the autumn
// overlap exists twice. ToMoment says which case holds, so callers decide.
//
// Named zones read the system's time zone database. Its files list
// transitions up to 2037 only; later times are read in the year 28*k years
// earlier that has the same calendar (exact through 2099), so daylight
// saving goes on. None of these functions throws.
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
  // A zone of the time zone database ("Europe/Berlin"), or a fixed offset
  // as Name() gives it ("UTC", "UTC+05:30", also "UTC+0530" and "UTC-3");
  // null with the reason in *error (when not null) when there is no such
  // zone. The database is loaded on first use.
  static std::shared_ptr<const AgtTimeZone> Named(std::string_view name, std::string* error);
  // The system's zone: $TZ when set and not empty (a zone name or a path
  // into .../zoneinfo/, with or without a leading ':'; a zone the database
  // does not know reads as UTC, as the C library does), else the zone
  // /etc/localtime links to, else the zone /etc/timezone names, else UTC.
  // Never null.
  static std::shared_ptr<const AgtTimeZone> System();
};

}  // namespace agent
