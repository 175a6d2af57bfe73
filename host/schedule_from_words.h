// A schedule read from the words ScheduleInWords prints (the grammar is in
// schedule_words.h), as the values of every schedule key, ready for one
// SetPropertiesEx: setting them all gives exactly the schedule the words
// say, whatever the task held before.
//
// Pure functions; any thread may call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/task_keys.h"

namespace tsched {

// Reads `text` (UTF-8). On success *settings holds every key of
// ScheduleWordKeys(), in that order, with the values the words give and
// defaults for what they leave out: SCHEDULER_STARTDATE is empty when no
// date is given (the object takes today) and SCHEDULER_ENDDATE empty when
// there is no end date (the stored one stays, disabled). On failure
// *refusal names the word and what was expected there ("'Mon,Wdn': 'Wdn' is
// not a day; use Mon..Sun"), a value outside the agent's range with that
// range, and *settings is unspecified. The refusal quotes the text as given:
// escape it before it reaches a terminal.
bool ScheduleFromWords(std::string_view text, std::vector<TaskSetting>* settings,
                       std::string* refusal);

// The keys a schedule in words sets, in the order of the object's key
// table: every SCHEDULER_ key but the task's name, id, type, enabled flag,
// run-as account and template.
const std::vector<std::string>& ScheduleWordKeys();

}  // namespace tsched
