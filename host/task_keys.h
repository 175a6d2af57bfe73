// What a person may type for a task: its name, and KEY=VALUE settings of its
// SCHEDULER_ keys, typed as the container's schema declares them.
//
// Stateless; any thread may call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hostsharedsource/HssVA/task_name_check.h"

namespace tsched {

// Longest task name the object keeps (and the registry form gives back).
constexpr std::size_t kMaxTaskNameChars = kMaxTaskNameLength;

// Strict UTF-8 to wide text. False on ill-formed input (overlong forms,
// surrogates, values beyond U+10FFFF); *out is then unspecified.
bool DecodeUtf8(std::string_view bytes, std::wstring* out);

// Checks a task name given on the command line: valid UTF-8, a name the
// object keeps (TaskNameProblem: not empty nor only white space, at most
// kMaxTaskNameChars characters, no double quote, since a path addresses a
// task inside a double-quoted predicate) and nothing EscapeForTerminal
// would escape. On success stores the wide name in *wide; otherwise *error
// says what is wrong, with the name escaped ("... is refused because it
// ...").
bool CheckTaskName(std::string_view name, std::wstring* wide, std::string* error);

// The same for other texts (external ids, software ids): valid UTF-8 without
// anything EscapeForTerminal would escape (controls, line separators, marks
// that reorder text). `what` names the text in the message.
bool CheckPlainText(std::string_view text, const char* what, std::wstring* wide,
                    std::string* error);

// One typed setting.
struct TaskSetting {
  std::string key;          // "SCHEDULER_ENABLED"
  bool isText = false;      // xs:string in the schema; otherwise xs:int
  std::int32_t number = 0;  // the value of an xs:int key
  std::wstring text;        // the value of an xs:string key
};

// Reads "KEY=VALUE" arguments. A key is matched without regard to letter
// case and may leave out its "SCHEDULER_" prefix ("enabled=1"). Values:
//  - integers in decimal; on/off keys (SCHEDULER_ENABLED ...) also take
//    true/false, yes/no, on/off;
//  - SCHEDULER_WEEKLY_MASKDAYSOFWEEK and SCHEDULER_MONTHLY_MASKMONTHSOFYEAR
//    also take names: "Mon,Wed", "Jan,Jul";
//  - SCHEDULER_STARTDATE "hh:mm mm/dd/yyyy[ GMT]" or "yyyy-mm-dd hh:mm[ GMT]",
//    SCHEDULER_ENDDATE "mm/dd/yyyy[ GMT]", "yyyy-mm-dd[ GMT]" or empty; both
//    are stored in the first form;
//  - other texts as given, without control characters.
// Refused, with *error naming the argument: no "=", an unknown key (the
// message lists the valid ones), a key the system keeps itself, any run-as
// password key (a password never comes from an argument), a value of the
// wrong form, a key given twice. On failure *settings is unspecified.
bool ParseTaskSettings(const std::vector<std::string>& arguments,
                       std::vector<TaskSetting>* settings, std::string* error);

// The keys ParseTaskSettings accepts, in the schema's order.
std::vector<std::string> SettableTaskKeys();

}  // namespace tsched
