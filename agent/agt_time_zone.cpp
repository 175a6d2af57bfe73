#include "agent/agt_time_zone.h"

#include <date/tz.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

namespace agent {
namespace {

using std::chrono::days;
using std::chrono::minutes;
using std::chrono::seconds;

class UtcZone final : public AgtTimeZone {
 public:
  LocalSeconds ToLocal(SysSeconds moment) const override {
    return LocalSeconds{moment.time_since_epoch()};
  }
  Mapping ToMoment(LocalSeconds local) const override {
    Mapping m;
    m.first = SysSeconds{local.time_since_epoch()};
    return m;
  }
  std::string Name() const override { return "UTC"; }
};

std::string OffsetName(minutes offset) {
  const long total = static_cast<long>(offset.count());
  const long abs = total < 0 ? -total : total;
  char text[32];
  std::snprintf(text, sizeof text, "UTC%c%02ld:%02ld", total < 0 ? '-' : '+', abs / 60, abs % 60);
  return text;
}

class FixedZone final : public AgtTimeZone {
 public:
  explicit FixedZone(minutes offset) : offset_(offset) {}
  LocalSeconds ToLocal(SysSeconds moment) const override {
    return LocalSeconds{moment.time_since_epoch() + offset_};
  }
  Mapping ToMoment(LocalSeconds local) const override {
    Mapping m;
    m.first = SysSeconds{local.time_since_epoch() - offset_};
    return m;
  }
  std::string Name() const override { return OffsetName(offset_); }

 private:
  minutes offset_;
};

// The system's zone files hold explicit transitions only up to 2037 and the
// library does not read the rule that follows them, so later years would
// lose daylight saving. 28 Gregorian years are exactly 1461 weeks when no
// century year without a leap day lies between, so a time after 2037 is read
// as the same weekday and date 28*k years earlier: exact through 2099.
constexpr int kLastTabulatedYear = 2037;
constexpr days kCycle{10227};  // 28 years of days

days ShiftFor(date::local_days day) {
  const date::year_month_day ymd{day};
  const int year = static_cast<int>(ymd.year());
  if (year <= kLastTabulatedYear) return days{0};
  const int cycles = (year - kLastTabulatedYear + 27) / 28;
  return kCycle * cycles;
}

class NamedZone final : public AgtTimeZone {
 public:
  NamedZone(const date::time_zone* zone, std::string name) : zone_(zone), name_(std::move(name)) {}

  LocalSeconds ToLocal(SysSeconds moment) const override {
    try {
      const seconds since{moment.time_since_epoch()};
      const days shift = ShiftFor(date::local_days{date::floor<days>(since)});
      const date::sys_seconds probe{since - shift};
      const date::sys_info info = zone_->get_info(probe);
      return LocalSeconds{since + info.offset};
    } catch (const std::exception&) {
      return LocalSeconds{moment.time_since_epoch()};
    }
  }

  Mapping ToMoment(LocalSeconds local) const override {
    Mapping m;
    try {
      const seconds since{local.time_since_epoch()};
      const days shift = ShiftFor(date::local_days{date::floor<days>(since)});
      const date::local_seconds probe{since - shift};
      const date::local_info info = zone_->get_info(probe);
      switch (info.result) {
        case date::local_info::unique:
          m.first = SysSeconds{since - info.first.offset};
          break;
        case date::local_info::nonexistent:
          m.kind = Mapping::Kind::kGap;
          // The transition instant: its local reading is the gap's end.
          m.first = SysSeconds{info.first.end.time_since_epoch() + shift};
          break;
        case date::local_info::ambiguous:
          m.kind = Mapping::Kind::kAmbiguous;
          m.first = SysSeconds{since - info.first.offset};
          m.second = SysSeconds{since - info.second.offset};
          break;
      }
    } catch (const std::exception&) {
      m = Mapping{};
      m.first = SysSeconds{local.time_since_epoch()};
    }
    return m;
  }

  std::string Name() const override { return name_; }

 private:
  const date::time_zone* zone_;  // owned by the library's database, never freed
  std::string name_;
};

// "UTC", "UTC+05:30", "UTC-3", "UTC+0530": a fixed offset given as its
// Name() prints it. nullopt when `name` is not of that shape.
std::optional<minutes> ParseFixedName(std::string_view name) {
  if (name.substr(0, 3) != "UTC") return std::nullopt;
  std::string_view rest = name.substr(3);
  if (rest.empty()) return minutes{0};
  const char sign = rest.front();
  if (sign != '+' && sign != '-') return std::nullopt;
  rest.remove_prefix(1);
  int digits[4];
  int count = 0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == ':' && i == 2 && count == 2) continue;
    if (c < '0' || c > '9' || count == 4) return std::nullopt;
    digits[count++] = c - '0';
  }
  int hours = 0;
  int mins = 0;
  if (count == 1) {
    hours = digits[0];
  } else if (count == 2) {
    hours = digits[0] * 10 + digits[1];
  } else if (count == 4) {
    hours = digits[0] * 10 + digits[1];
    mins = digits[2] * 10 + digits[3];
  } else {
    return std::nullopt;
  }
  if (rest.find(':') != std::string_view::npos && count != 4) return std::nullopt;
  if (hours > 14 || mins > 59) return std::nullopt;
  const minutes offset{hours * 60 + mins};
  return sign == '-' ? -offset : offset;
}

// "/usr/share/zoneinfo/Europe/Berlin" -> "Europe/Berlin"; other text as is.
std::string ZoneNameOfPath(std::string_view path) {
  constexpr std::string_view kMarker = "zoneinfo/";
  const std::size_t at = path.rfind(kMarker);
  if (at == std::string_view::npos) return std::string(path);
  std::string_view name = path.substr(at + kMarker.size());
  // Some systems keep "posix/" and "right/" copies of the database.
  if (name.substr(0, 6) == "posix/") name.remove_prefix(6);
  return std::string(name);
}

}  // namespace

std::shared_ptr<const AgtTimeZone> AgtTimeZone::Utc() {
  static const auto utc = std::make_shared<const UtcZone>();
  return utc;
}

std::shared_ptr<const AgtTimeZone> AgtTimeZone::Fixed(std::chrono::minutes offset) {
  if (offset == minutes{0}) return Utc();
  return std::make_shared<const FixedZone>(offset);
}

std::shared_ptr<const AgtTimeZone> AgtTimeZone::Named(std::string_view name, std::string* error) {
  if (const auto offset = ParseFixedName(name)) return Fixed(*offset);
  if (name.empty()) {
    if (error) *error = "empty time zone name";
    return nullptr;
  }
  try {
    const date::time_zone* zone = date::locate_zone(name);
    if (zone) return std::make_shared<const NamedZone>(zone, std::string(name));
  } catch (const std::exception& e) {
    if (error) *error = "unknown time zone \"" + std::string(name) + "\": " + e.what();
    return nullptr;
  }
  if (error) *error = "unknown time zone \"" + std::string(name) + "\"";
  return nullptr;
}

std::shared_ptr<const AgtTimeZone> AgtTimeZone::System() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string_view name{tz};
    if (name.front() == ':') name.remove_prefix(1);
    // A zone the database does not know reads as UTC, as the C library does.
    auto zone = Named(ZoneNameOfPath(name), nullptr);
    return zone ? zone : Utc();
  }
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::read_symlink("/etc/localtime", ec);
  if (!ec) {
    if (auto zone = Named(ZoneNameOfPath(target.string()), nullptr)) return zone;
  }
  // Where /etc/localtime is a copy rather than a link, Debian names the zone
  // in /etc/timezone.
  if (std::ifstream file{"/etc/timezone"}) {
    std::string name;
    if (std::getline(file, name) && !name.empty()) {
      if (auto zone = Named(name, nullptr)) return zone;
    }
  }
  return Utc();
}

}  // namespace agent
