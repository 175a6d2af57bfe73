// Helpers shared by the single-key and the list operations of
// agt_task_properties.h; not for other callers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "taskschedulerbl/agttaskschedulebl.h"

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

// Kept when `status` is 0.
inline int32_t KeptWhenDone(RecordRestore& restore, int32_t status) {
  if (status == 0) restore.Keep();
  return status;
}

}  // namespace task_properties_internal
