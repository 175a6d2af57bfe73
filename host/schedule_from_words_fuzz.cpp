// Arbitrary bytes as the words of `task set --schedule`. What must hold:
// - a refusal says why, quoting something;
// - an accepted text sets every schedule key, and the words printed from
//   them read back to the same keys (printing is a fixed point after one
//   round).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/schedule_from_words.h"
#include "host/schedule_words.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// The fields the object reads back after the keys, with "today" for an
// empty start date.
tsched::TaskFields Applied(const std::vector<tsched::TaskSetting>& settings) {
  tsched::TaskFields fields;
  std::string startTime;
  for (const tsched::TaskSetting& setting : settings) {
    const std::string text(setting.text.begin(), setting.text.end());
    if (!setting.isText) {
      fields[setting.key] = std::to_string(setting.number);
    } else if (setting.key == "SCHEDULER_START_TIME") {
      startTime = text;
    } else if (!text.empty()) {
      fields[setting.key] = text;
    }
  }
  if (!fields.count("SCHEDULER_STARTDATE")) {
    const bool gmt = startTime.find("GMT") != std::string::npos;
    fields["SCHEDULER_STARTDATE"] =
        (startTime.empty() ? std::string("23:59") : startTime.substr(0, 5)) + " 06/15/2026" +
        (gmt ? " GMT" : "");
  }
  return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<tsched::TaskSetting> settings;
  std::string refusal;
  if (!tsched::ScheduleFromWords(text, &settings, &refusal)) {
    Check(!refusal.empty() && refusal.front() == '\'');
    return 0;
  }
  Check(settings.size() == tsched::ScheduleWordKeys().size());
  const tsched::CalendarDate today{2026, 6, 15};
  const std::string words = tsched::ScheduleInWords(Applied(settings), today);
  std::vector<tsched::TaskSetting> again;
  Check(tsched::ScheduleFromWords(words, &again, &refusal));
  Check(tsched::ScheduleInWords(Applied(again), today) == words);
  return 0;
}
