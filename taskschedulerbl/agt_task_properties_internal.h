// Helpers shared by the single-key and the list operations of
// agt_task_properties.h; not for other callers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "taskschedulerbl/agt_task_store.h"
#include "taskschedulerbl/agttaskschedulebl.h"
#include "taskschedulerbl/schedule_date_time.h"
#include "taskschedulerbl/schedule_key_table.h"

namespace task_properties_internal {

inline constexpr const wchar_t* kLogTag = L"SCHEDULER";
// The status of a value of the wrong type (the code of "no current task").
inline constexpr int32_t kWrongType = 255;

// A null text reads as the empty text.
inline std::wstring_view TextOf(const wchar_t* text) { return text != nullptr ? text : L""; }

// An optionally signed decimal integer with optional blanks (space, tab)
// around it, within 32 bits; nullopt otherwise. Only ASCII digits count.
std::optional<int32_t> ParseDecimal(std::wstring_view text);

// Overwrites a text that may hold a password, then empties it.
void WipeText(std::wstring& text);

// Setting template `value` on a task whose template is `current` changes
// nothing: the same value, or a value that stands for the same template.
bool IsSameTemplate(int32_t value, int32_t current);

// Keeps a copy of a task record and puts it back when the write is not
// kept: a refused write must leave nothing of itself in the record, or a
// later save (of another write, or of every changed task) would store it.
// The copy's clear password is wiped either way.
class RecordRestore {
 public:
  explicit RecordRestore(AgtTaskScheduleClass& task) : task_(task), saved_(task) {}
  RecordRestore(const RecordRestore&) = delete;
  RecordRestore& operator=(const RecordRestore&) = delete;
  ~RecordRestore() {
    if (!kept_) {
      WipeText(task_.runAsPassword);
      task_ = saved_;
    }
    WipeText(saved_.runAsPassword);
  }

  // The write stands.
  void Keep() { kept_ = true; }
  // The record as it was before the write.
  const AgtTaskScheduleClass& Saved() const { return saved_; }
  // What the record holds now is what a refusal goes back to.
  void Retake() {
    WipeText(saved_.runAsPassword);
    saved_ = task_;
  }

 private:
  AgtTaskScheduleClass& task_;
  AgtTaskScheduleClass saved_;
  bool kept_ = false;
};

inline bool HasStart(const ScheduleDateTime& start) { return start.hasDate || start.hasTime; }

// The setters of the text keys that hold a time or a date; 38 for a text
// that does not parse or is out of range (the reason then in *why). A value
// equal to what the task holds is never refused.
int32_t SetUntilTimeText(AgtTaskScheduleClass& task, std::wstring_view text, std::wstring* why);
int32_t SetStartDateText(AgtTaskScheduleClass& task, std::wstring_view text, std::wstring* why);
int32_t SetStartTimeText(AgtTaskScheduleClass& task, std::wstring_view text, std::wstring* why);
int32_t SetEndDateText(AgtTaskScheduleClass& task, std::wstring_view text, std::wstring* why);

// "KEY: detail", the form of every refusal the store notes.
std::wstring Refusal(const wchar_t* key, const std::string& detail);
// "KEY: 'VALUE' is not EXPECTED", for a text of the wrong form.
std::wstring FormRefusal(ScheduleKey key, std::wstring_view value, const std::string& expected);

// The range of an integer key's value (SCHEDULER_UNTILTIME as minutes after
// midnight); the refusal naming the key, or nullopt for a value in range or
// a key without a range.
std::optional<std::wstring> CheckIntValue(ScheduleKey key, int32_t value);
// Hour and minute of SCHEDULER_START_TIME or SCHEDULER_UNTILTIME.
std::optional<std::wstring> CheckClock(ScheduleKey key, int32_t hour, int32_t minute);
// A date the agent runs on (SCHEDULER_STARTDATE, SCHEDULER_ENDDATE).
std::optional<std::wstring> CheckDate(ScheduleKey key, const ScheduleDateTime& date);

// 38, with the refusal noted in the store and logged, when `after` would
// never run while `before` would; else 0.
int32_t RefuseNeverRunning(AgtTaskStore& store, const AgtTaskScheduleClass& before,
                           const AgtTaskScheduleClass& after);

// The single-key setters without the check of the whole schedule: a list
// checks once, after its last element. Same statuses as the public ones.
int32_t SetTaskIntValue(AgtTaskStore& store, const wchar_t* taskName, const wchar_t* key,
                        int32_t value);
int32_t SetTaskTextValue(AgtTaskStore& store, const wchar_t* taskName, const wchar_t* key,
                         const wchar_t* text);

// Kept when `status` is 0.
inline int32_t KeptWhenDone(RecordRestore& restore, int32_t status) {
  if (status == 0) restore.Keep();
  return status;
}

}  // namespace task_properties_internal
