/*
 * Checks AgtTimeZone against known daylight-saving transitions, fixed-offset spellings, rejected
 * names and the ways System finds its zone. Local and Utc build a wall time and a moment from the
 * same calendar fields, so a case's expected moment is simply the UTC reading of that instant. The
 * three named zones cover whole-hour and half-hour shifts in both hemispheres, and the cases in
 * 2050, 2061 and 2099 check that rules go on past the last listed year. ScopedTz changes the
 * process environment, so every System check sits in its own block that puts $TZ back.
 */
#include "agent/agt_time_zone.h"

#include <date/date.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace agent {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using Kind = AgtTimeZone::Mapping::Kind;

// Counts days of the civil date as if it were UTC and adds hours and minutes, so Local(2026, 1,
// 15, 12, 0) holds the same count as Utc(2026, 1, 15, 12, 0).
LocalSeconds Local(int y, int mo, int d, int h, int mi) {
  const auto day = date::sys_days{date::year{y} / mo / d};
  return LocalSeconds{day.time_since_epoch() + hours{h} + minutes{mi}};
}

// Reuses Local's count so that both builders agree on the same calendar fields.
SysSeconds Utc(int y, int mo, int d, int h, int mi) {
  return SysSeconds{Local(y, mo, d, h, mi).time_since_epoch()};
}

// Sets $TZ for one scope and puts back what was there.
class ScopedTz {
 public:
  // The old value is copied into a string before setenv, because the pointer getenv returns may be
  // overwritten by a later change to the environment.
  explicit ScopedTz(const char* value) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    if (value) {
      setenv("TZ", value, 1);
    } else {
      // A null value removes TZ, which sends System on to /etc/localtime and /etc/timezone.
      unsetenv("TZ");
    }
  }
  // Runs even when an ASSERT leaves the scope early, so one block's zone never reaches later
  // checks.
  ~ScopedTz() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }
  // A copy would restore the old value twice.
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  // Empty when TZ was unset on entry, which the destructor turns back into unsetenv.
  std::optional<std::string> old_;
};

TEST(AgtTimeZoneTest, MapsLocalTimesThroughGapsAndOverlaps) {
  struct Case {
    const char* zone;
    LocalSeconds local;
    Kind kind;
    SysSeconds first;
    SysSeconds second;  // for an overlap
  };
  // Berlin on 2026-03-29 has no 02:00-02:59, so both 02:00 and 02:59 map to 01:00 UTC, the
  // transition, and 03:00 maps uniquely to the same moment. On Lord_Howe, 01:45 on 2026-04-05 is
  // 14:45 UTC at +11:00 and 15:15 UTC at +10:30.
  const Case cases[] = {
      {"Europe/Berlin", Local(2026, 1, 15, 12, 0), Kind::kUnique, Utc(2026, 1, 15, 11, 0), {}},
      {"Europe/Berlin", Local(2026, 7, 15, 12, 0), Kind::kUnique, Utc(2026, 7, 15, 10, 0), {}},
      // 02:00-03:00 does not exist; the gap ends at 01:00 UTC.
      {"Europe/Berlin", Local(2026, 3, 29, 2, 0), Kind::kGap, Utc(2026, 3, 29, 1, 0), {}},
      {"Europe/Berlin", Local(2026, 3, 29, 2, 59), Kind::kGap, Utc(2026, 3, 29, 1, 0), {}},
      {"Europe/Berlin", Local(2026, 3, 29, 3, 0), Kind::kUnique, Utc(2026, 3, 29, 1, 0), {}},
      {"Europe/Berlin", Local(2026, 10, 25, 2, 30), Kind::kAmbiguous, Utc(2026, 10, 25, 0, 30),
       Utc(2026, 10, 25, 1, 30)},
      {"America/New_York", Local(2026, 3, 8, 2, 30), Kind::kGap, Utc(2026, 3, 8, 7, 0), {}},
      {"America/New_York", Local(2026, 11, 1, 1, 30), Kind::kAmbiguous, Utc(2026, 11, 1, 5, 30),
       Utc(2026, 11, 1, 6, 30)},
      // Half-hour shifts: +10:30 in winter, +11:00 in summer.
      {"Australia/Lord_Howe", Local(2026, 10, 4, 2, 15), Kind::kGap, Utc(2026, 10, 3, 15, 30), {}},
      {"Australia/Lord_Howe", Local(2026, 4, 5, 1, 45), Kind::kAmbiguous, Utc(2026, 4, 4, 14, 45),
       Utc(2026, 4, 4, 15, 15)},
      // Past the last year the zone files list: the same rules go on.
      {"Europe/Berlin", Local(2050, 7, 1, 12, 0), Kind::kUnique, Utc(2050, 7, 1, 10, 0), {}},
      {"Europe/Berlin", Local(2061, 3, 27, 2, 30), Kind::kGap, Utc(2061, 3, 27, 1, 0), {}},
      {"America/New_York", Local(2099, 11, 1, 1, 30), Kind::kAmbiguous, Utc(2099, 11, 1, 5, 30),
       Utc(2099, 11, 1, 6, 30)},
  };
  for (const Case& c : cases) {
    // The local time is printed as its count of seconds.
    SCOPED_TRACE(::testing::Message() << c.zone << " local " << c.local.time_since_epoch().count());
    std::string error;
    const auto zone = AgtTimeZone::Named(c.zone, &error);
    // An ASSERT inside the loop ends the whole test, with Named's reason, when a zone cannot be
    // loaded.
    ASSERT_TRUE(zone) << error;
    const auto mapping = zone->ToMoment(c.local);
    EXPECT_EQ(mapping.kind, c.kind);
    EXPECT_EQ(mapping.first, c.first);
    // second is compared only for overlaps; for the other kinds it keeps its default.
    if (c.kind == Kind::kAmbiguous) {
      EXPECT_EQ(mapping.second, c.second);
    }
    // Every moment reads back as a local time that maps to it (or to the
    // earlier instance of an overlap).
    if (c.kind == Kind::kUnique) {
      // Gap cases are not read back: their first moment reads locally as the gap's end, not as the
      // time asked for.
      EXPECT_EQ(zone->ToLocal(c.first), c.local);
    }
    if (c.kind == Kind::kAmbiguous) {
      // Both moments of an overlap must read back as the same wall time.
      EXPECT_EQ(zone->ToLocal(c.first), c.local);
      EXPECT_EQ(zone->ToLocal(c.second), c.local);
    }
  }
}

TEST(AgtTimeZoneTest, FixedOffsetsAndNames) {
  struct Case {
    const char* name;
    int offsetMinutes;
    const char* canonical;
  };
  // "UTC+0545" and "UTC-3" show the colonless and hours-only spellings coming back as two-digit
  // hours and minutes; "UTC" with 0 goes through Fixed's zero case.
  const Case cases[] = {
      {"UTC", 0, "UTC"},
      {"UTC+05:30", 330, "UTC+05:30"},
      {"UTC-09:30", -570, "UTC-09:30"},
      {"UTC+0545", 345, "UTC+05:45"},
      {"UTC-3", -180, "UTC-03:00"},
      {"UTC+14", 840, "UTC+14:00"},
  };
  const SysSeconds moment = Utc(2026, 6, 1, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const auto zone = AgtTimeZone::Named(c.name, &error);
    ASSERT_TRUE(zone) << error;
    EXPECT_EQ(zone->Name(), c.canonical);
    // The offset is the local reading minus the same count taken as UTC: 330 minutes for
    // UTC+05:30, -570 for UTC-09:30.
    EXPECT_EQ(zone->ToLocal(moment) - LocalSeconds{moment.time_since_epoch()},
              minutes{c.offsetMinutes});
    // Converting back must give the moment again; a fixed zone has no gaps or overlaps.
    EXPECT_EQ(zone->ToMoment(zone->ToLocal(moment)).first, moment);
    EXPECT_EQ(AgtTimeZone::Fixed(minutes{c.offsetMinutes})->Name(), c.canonical);
  }
  EXPECT_EQ(AgtTimeZone::Utc()->Name(), "UTC");
  // Named's result is used directly, so a known zone must come back non-null even without an error
  // out-parameter.
  EXPECT_EQ(AgtTimeZone::Named("Europe/Berlin", nullptr)->Name(), "Europe/Berlin");
}

TEST(AgtTimeZoneTest, UnknownNamesFailWithAReason) {
  // Each name fails both the fixed-offset parse and the database lookup: empty, unknown region,
  // sign without digits, hours above 14, three digits after the colon, and a region without a
  // city.
  for (const char* name : {"", "Mars/Olympus_Mons", "UTC+", "UTC+25", "UTC+05:3", "Europe/"}) {
    SCOPED_TRACE(name);
    std::string error;
    EXPECT_EQ(AgtTimeZone::Named(name, &error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(AgtTimeZone::Named(name, nullptr), nullptr);  // no error out-parameter: no crash
  }
}

// A leading ':' is dropped, a path keeps what follows "zoneinfo/", an unknown name gives UTC, and
// with TZ unset the zone depends on the host, so only a non-empty name is checked.
TEST(AgtTimeZoneTest, SystemZoneFromTzThenLocaltime) {
  {
    ScopedTz tz(":Australia/Lord_Howe");
    EXPECT_EQ(AgtTimeZone::System()->Name(), "Australia/Lord_Howe");
  }
  {
    ScopedTz tz("/usr/share/zoneinfo/America/New_York");
    EXPECT_EQ(AgtTimeZone::System()->Name(), "America/New_York");
  }
  {
    ScopedTz tz("No/Such_Zone");  // unknown: UTC, as the C library reads it
    EXPECT_EQ(AgtTimeZone::System()->Name(), "UTC");
  }
  {
    ScopedTz tz(nullptr);
    const auto zone = AgtTimeZone::System();
    ASSERT_TRUE(zone);
    EXPECT_FALSE(zone->Name().empty());
  }
}

}  // namespace
}  // namespace agent
