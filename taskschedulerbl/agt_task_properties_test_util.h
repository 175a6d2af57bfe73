// The fixture of the property access tests: a task store with one new task,
// a simulated clock standing on a known weekday, and a log sink.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostcontracts/logging.h"
#include "platform/clock.h"
#include "taskschedulerbl/agt_task_properties.h"
#include "taskschedulerbl/agt_task_store.h"

namespace property_test {

inline constexpr const wchar_t* kTask = L"Daily Scan";

// Local noon of a date; the simulated clock works out the weekday.
inline SYSTEMTIME Noon(int year, int month, int day) {
  SYSTEMTIME time{};
  time.wYear = static_cast<WORD>(year);
  time.wMonth = static_cast<WORD>(month);
  time.wDay = static_cast<WORD>(day);
  time.wHour = 12;
  return time;
}

// A start moment as the date text parser gives it.
inline ScheduleDateTime Moment(int year, int month, int day, int hour, int minute,
                               bool gmt = false) {
  return ScheduleDateTime{year, day, month, hour, minute, gmt, true, true};
}

class TaskPropertiesTest : public ::testing::Test {
 protected:
  // Wednesday, 5 June 2024.
  TaskPropertiesTest() : clock_(Noon(2024, 6, 5)), useClock_(&clock_) {}

  void SetUp() override {
    ASSERT_EQ(store_.CreateTask(kTask), 0);
    task_ = store_.CurrentTask();
    // Repetition switched on alone then still runs (every 15 minutes).
    task_->repeatInterval = 15;
    task_->changed = false;
  }

  int32_t SetInt(const wchar_t* key, int32_t value) {
    return SetTaskIntProperty(store_, kTask, key, value);
  }
  int32_t SetText(const wchar_t* key, const wchar_t* text) {
    return SetTaskTextProperty(store_, kTask, key, text);
  }
  int32_t GetInt(const wchar_t* key) {
    int32_t value = -12345;
    EXPECT_EQ(GetTaskIntProperty(store_, key, &value), 0) << "key " << testing::PrintToString(key);
    return value;
  }
  std::wstring GetText(const wchar_t* key) {
    std::wstring text = L"<unset>";
    EXPECT_EQ(GetTaskTextProperty(store_, kTask, key, &text), 0)
        << "key " << testing::PrintToString(key);
    return text;
  }

  // Messages logged at `severity` that contain `text`.
  std::vector<std::wstring> Logged(int severity, std::wstring_view text) {
    std::vector<std::wstring> found;
    for (const auto& record : log_->Find(text)) {
      if (record.severity == severity) found.push_back(record.message);
    }
    return found;
  }
  // Every message logged so far, joined, for searching a secret in it.
  std::wstring AllLogged() {
    std::wstring all;
    for (const auto& record : log_->Records()) all += record.message + L"\n";
    return all;
  }

  platform::SimulatedClock clock_;
  platform::ScopedClockForTesting useClock_;
  ScopedMemoryLogSink log_;
  AgtTaskStore store_;
  AgtTaskScheduleClass* task_ = nullptr;
};

}  // namespace property_test
