// Arbitrary schedules, zones and moments through the next-run function: it
// must end, and what it answers must make sense: occurrences strictly after
// the moment asked about and strictly increasing, firing times at or after
// their occurrence and before the next one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "agent/agt_next_run.h"

namespace {

using agent::SysSeconds;

// Turns the fuzzer's bytes into fields in a fixed order, so each byte always feeds the same field
// of the schedule.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint32_t Next32() {
    std::uint32_t value = 0;
    // take shrinks to what is left, so at_ never passes size_; once the bytes run out every value
    // reads as 0, and a short last word fills only its first bytes.
    const std::size_t take = std::min<std::size_t>(4, size_ - at_);
    std::memcpy(&value, data_ + at_, take);
    at_ += take;
    return value;
  }
  // Mostly small values, so that valid schedules are common; sometimes any.
  LONG Field(LONG range) {
    // About half of the words come back with the top bit set and are used unchanged, far outside
    // any field's range.
    const std::uint32_t raw = Next32();
    // Otherwise the value is in 0..range-1, which deliberately reaches just past valid ranges:
    // Field(14) gives months 0 to 13 and Field(61) gives minute 60.
    return (raw & 0x80000000u) != 0 ? static_cast<LONG>(raw) : static_cast<LONG>(raw % range);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// The list is built once, on the first call; a named zone the database lacks is left out, while
// UTC and UTC+05:30 are always there, so the modulo never divides by zero.
const agent::AgtTimeZone& Zone(std::uint32_t pick) {
  static const std::vector<std::shared_ptr<const agent::AgtTimeZone>> zones = [] {
    std::string error;
    std::vector<std::shared_ptr<const agent::AgtTimeZone>> all = {
        agent::AgtTimeZone::Utc(), agent::AgtTimeZone::Fixed(std::chrono::minutes(330))};
    for (const char* name : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe"}) {
      if (auto zone = agent::AgtTimeZone::Named(name, &error)) all.push_back(zone);
    }
    return all;
  }();
  return *zones[pick % zones.size()];
}

}  // namespace

// Builds a task from the input, asks for up to six occurrences after a moment and aborts when any
// answer breaks the rules in the heading.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  agent::AgtTaskRecord task;
  task.name = L"fuzzed";
  // Forced to 0 or 1 even when Field returns a raw word.
  task.enabled = in.Field(2) != 0 ? 1 : 0;
  agent::AgtScheduleValues& s = task.schedule;
  s.scheduleType = in.Field(8);
  s.gmtTime = in.Field(2);
  // Years 1990 to 2049, end years up to 2069, unless the raw word is used.
  s.startYear = 1990 + in.Field(60);
  // The cast to SHORT cuts a raw word down to its low bits.
  s.startMonth = static_cast<SHORT>(in.Field(14));
  s.startDay = in.Field(33);
  s.startHour = in.Field(25);
  s.startMinute = in.Field(61);
  s.endDateEnabled = in.Field(2);
  s.endYear = 1990 + in.Field(80);
  s.endMonth = in.Field(14);
  s.endDay = in.Field(33);
  s.repeatable = in.Field(2);
  s.repeatOption = static_cast<SHORT>(in.Field(3));
  s.repeatInterval = in.Field(200);
  s.untilOption = static_cast<SHORT>(in.Field(3));
  s.untilHour = in.Field(25);
  s.untilMinute = in.Field(61);
  s.untilDuration = in.Field(3000);
  s.randomizationEnabled = in.Field(2);
  s.randomizationWndMins = in.Field(2000);
  s.onceADayEnabled = in.Field(2);
  s.dailyRepeatDays = in.Field(400);
  s.weeklyRepeatWeeks = in.Field(60);
  s.weeklyMaskDaysOfWeek = in.Field(256);
  s.monthlyOption = static_cast<SHORT>(in.Field(3));
  s.monthlyDayNumOfMonth = in.Field(33);
  s.monthlyWeekNumOfMonth = in.Field(7);
  s.monthlyDayOfWeek = in.Field(8);
  s.monthlyMaskMonthsOfYear = in.Field(8192);
  s.idleMinutes = in.Field(100);
  s.startupDelay = in.Field(100);
  const agent::AgtTimeZone& zone = Zone(in.Next32());
  // A moment between 1970 and about 2106.
  const SysSeconds after{std::chrono::seconds(in.Next32())};
  agent::AgtRunFacts facts;
  // Each fact is present when its draw is non-zero, lying up to 399999 seconds (about 4.6 days)
  // before the moment, or a raw word away.
  if (in.Field(2) != 0) facts.lastRunStart = after - std::chrono::seconds(in.Field(400000));
  if (in.Field(2) != 0) facts.agentStart = after - std::chrono::seconds(in.Field(400000));
  if (in.Field(2) != 0) facts.idleSince = after - std::chrono::seconds(in.Field(400000));

  const std::vector<SysSeconds> runs = agent::NextOccurrences(task, after, zone, facts, 6);
  // Starting from the moment asked about, each occurrence must be strictly later than the one
  // before.
  SysSeconds previous = after;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (runs[i] <= previous) std::abort();
    // The last occurrence has no following one, so its firing time is bounded only from below.
    const std::optional<SysSeconds> following =
        i + 1 < runs.size() ? std::optional(runs[i + 1]) : std::nullopt;
    const SysSeconds fire = agent::FireTime(task, runs[i], following);
    if (fire < runs[i] || (following && fire >= *following)) std::abort();
    (void)agent::FormatIso8601(fire, zone);
    previous = runs[i];
  }
  // The single step agrees with the series.
  const std::optional<SysSeconds> first = agent::NextOccurrence(task, after, zone, facts);
  // The single call must be empty exactly when the series is, and otherwise equal its first
  // element.
  if (first.has_value() != !runs.empty() || (first && *first != runs.front())) std::abort();
  return 0;
}
