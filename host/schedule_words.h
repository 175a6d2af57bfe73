// A task's schedule told in words for the task table, e.g.
// "weekly on Mon, Wed at 02:30" or "daily at 08:00, every 30 minutes until
// 18:00", from the task's SCHEDULER_ properties.
//
// Stateless; any thread may call.
#pragma once

#include <map>
#include <string>

namespace tsched {

// A task's properties by key, as text: integers in decimal, booleans as
// "true" or "false", texts in UTF-8. A missing key reads as 0 or empty.
using TaskFields = std::map<std::string, std::string>;

// The schedule in words (UTF-8, printable ASCII apart from what a stored
// text brings). Values that do not read as numbers count as 0; a schedule
// type the agent does not define is named by its number.
std::string ScheduleInWords(const TaskFields& fields);

}  // namespace tsched
