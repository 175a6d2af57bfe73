/*
 * Turns the KEY=VALUE arguments of the task commands into typed TaskSettings and checks names and
 * texts before they are stored. ParseTaskSettings runs ParseOne on each argument. ParseOne
 * upper-cases the key and adds the SCHEDULER_ prefix, and refuses password and system-kept keys
 * with a hint. Other keys are looked up in kSettableKeys, and TypeValue parses the value by the
 * row's Kind. Numbers land in TaskSetting::number; dates and texts become wide text with isText
 * set. Messages show typed text only through EscapeForTerminal.
 */
#include "host/task_keys.h"

#include "host/host_context.h"
#include "platform/codepage.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <optional>
#include <regex>
#include <set>

namespace tsched {
namespace {

// kInteger, kFlag, kDays and kMonths end in TaskSetting::number; the other three end in its text.
enum class Kind {
  kInteger,   // xs:int
  kFlag,      // xs:int holding 0 or 1
  kDays,      // xs:int weekday mask, or day names
  kMonths,    // xs:int month mask, or month names
  kText,      // xs:string
  kDateTime,  // xs:string "hh:mm mm/dd/yyyy[ GMT]"
  kDate,      // xs:string "mm/dd/yyyy[ GMT]" or empty
};

struct KeyRow {
  const char* key;
  Kind kind;
};

// The schedule keys a person may set, in the schema's order. The task's
// name and id, the assignment keys and the password are left out: the
// system keeps the first ones, and a password never comes from an argument.
constexpr std::array<KeyRow, 33> kSettableKeys = {{
    {"SCHEDULER_ENABLED", Kind::kFlag},
    {"SCHEDULER_TASK_TYPE", Kind::kText},
    {"SCHEDULER_STARTDATE", Kind::kDateTime},
    {"SCHEDULER_ENDDATE", Kind::kDate},
    {"SCHEDULER_ENDDATEENABLED", Kind::kFlag},
    {"SCHEDULER_REPEATABLE", Kind::kFlag},
    {"SCHEDULER_REPEATINTERVAL", Kind::kInteger},
    {"SCHEDULER_REPEATOPTION", Kind::kInteger},
    {"SCHEDULER_UNTILOPTION", Kind::kInteger},
    {"SCHEDULER_UNTILTIME", Kind::kText},
    {"SCHEDULER_UNTILDURATION", Kind::kInteger},
    {"SCHEDULER_RANDOMIZATIONENABLED", Kind::kFlag},
    {"SCHEDULER_RANDOMIZATIONWNDMINS", Kind::kInteger},
    {"SCHEDULER_ONCEADAYENABLED", Kind::kFlag},
    {"SCHEDULER_SCHEDULETYPE", Kind::kInteger},
    {"SCHEDULER_DAILY_REPEATDAYS", Kind::kInteger},
    {"SCHEDULER_WEEKLY_REPEATWEEKS", Kind::kInteger},
    {"SCHEDULER_WEEKLY_MASKDAYSOFWEEK", Kind::kDays},
    {"SCHEDULER_MONTHLY_MONTHLYOPTION", Kind::kInteger},
    {"SCHEDULER_MONTHLY_DAYNUMOFMONTH", Kind::kInteger},
    {"SCHEDULER_MONTHLY_WEEKNUMOFMONTH", Kind::kInteger},
    {"SCHEDULER_MONTHLY_DAYOFWEEK", Kind::kInteger},
    {"SCHEDULER_MONTHLY_MASKMONTHSOFYEAR", Kind::kMonths},
    {"SCHEDULER_IDLE_IDLEMINUTES", Kind::kInteger},
    {"SCHEDULER_STOPSCANPERIOD", Kind::kInteger},
    {"SCHEDULER_SCANPERIOD", Kind::kFlag},
    {"SCHEDULER_RUNIFMISSED", Kind::kFlag},
    {"SCHEDULER_MISSEDTASKDELAY", Kind::kInteger},
    {"SCHEDULER_STARTUPDELAY", Kind::kInteger},
    {"SCHEDULER_RUNASUSER", Kind::kText},
    {"SCHEDULER_RUNASDOMAIN", Kind::kText},
    {"SCHEDULER_START_TIME", Kind::kText},
    {"SCHEDULER_SCHEDULE_TEMPLATE", Kind::kInteger},
}};

// Keys the system writes itself, with what to use instead.
struct KeptKey {
  const char* key;
  const char* instead;
};
// ParseOne checks these before kSettableKeys, so setting one gives its hint instead of the list of
// valid keys.
constexpr std::array<KeptKey, 8> kKeptKeys = {{
    {"SCHEDULER_TASK_NAME", "the task's name is given when it is created"},
    {"SCHEDULER_TASK_ID", "the task's id is given when it is created"},
    {"SCHEDULER_ACTION_ASSIGN", "use 'tsched task assign'"},
    {"SCHEDULER_SOFTWARE_ID", "use 'tsched task assign --software-id'"},
    {"SCHEDULER_CALLER_ID", "use 'tsched task assign --caller-id'"},
    {"SCHEDULER_ASSIGN_MISSED", "the assignment actions keep it"},
    {"SCHEDULER_MANAGED_TASK", "only the agent's own tasks are managed"},
    {"SCHEDULER_RUNAS_PASSWORD_ENCRYPTED", "the container keeps it"},
}};

// The position of a name is its bit: SUN is bit 0 (1), SAT bit 6 (64); JAN bit 0 (1), DEC bit 11
// (2048), as FormOf describes.
constexpr const char* kDayNames[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
constexpr const char* kMonthNames[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                       "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// Works byte by byte; the cast to unsigned char keeps bytes above 0x7F from reaching toupper as
// negative values.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// What EscapeForTerminal escapes: controls, line separators and the marks
// that reorder text. Such text is refused where it would be stored.
bool IsControl(wchar_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
         c == 0x200F || c == 0x061C;
}

// One leading plus is dropped before from_chars. The whole text must be consumed and fit in 32
// bits, so '', '+', '++1', '12x' and '3000000000' all fail.
bool ParseInteger(std::string_view text, std::int32_t* out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// Lower makes the words case-free, so 'Yes' and 'ON' pass. '2', or a word with spaces around it,
// fails and leaves *out untouched.
bool ParseFlag(std::string_view text, std::int32_t* out) {
  const std::string word = Lower(text);
  if (word == "1" || word == "true" || word == "yes" || word == "on") {
    *out = 1;
    return true;
  }
  if (word == "0" || word == "false" || word == "no" || word == "off") {
    *out = 0;
    return true;
  }
  return false;
}

// A mask from a number or from names separated by commas ("Mon,Wed").
template <std::size_t N>
bool ParseMask(std::string_view text, const char* const (&names)[N], std::int32_t* out) {
  // A plain number is tried first and used as it stands: '5' is the mask 5, which is Sunday and
  // Tuesday for days.
  if (ParseInteger(text, out)) return true;
  std::int32_t mask = 0;
  std::size_t start = 0;
  // The loop also runs when start equals the size, so an empty text or a trailing comma ('Mon,')
  // ends with an empty item, which fails.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view item = text.substr(start, comma - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    // An item of three letters or more is matched by its first three in any case, so 'wed' and
    // 'Wednesday' both give WED. Spaces around items are trimmed, so 'Mon, Wed' works.
    const std::string word = Upper(item.substr(0, 3));
    const auto* found = std::find_if(std::begin(names), std::end(names),
                                     [&](const char* name) { return word == name; });
    if (item.size() < 3 || found == std::end(names)) return false;
    // 'Mon,Wed' gives 1<<1 | 1<<3 = 10; a name given twice sets its bit only once.
    mask |= 1 << (found - std::begin(names));
    start = comma + 1;
  }
  *out = mask;
  return true;
}

// The object's date-and-time form; ISO "yyyy-mm-dd hh:mm" is turned into it.
bool ParseDateTime(const std::string& text, std::string* out) {
  // The regexes are static, so each is built only on the first call. The native form, with '-' or
  // '/' between date parts and GMT in any case, passes unchanged. Only the ISO form is rewritten:
  // each part is padded to two digits, so '2:30' becomes '02:30', and a trailing GMT becomes '
  // GMT'.
  static const std::regex native(
      R"([0-9]{1,2}:[0-9]{1,2} [0-9]{1,2}[-/][0-9]{1,2}[-/][0-9]{4}( ?[Gg][Mm][Tt])?)");
  static const std::regex iso(
      R"(([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})[ T]([0-9]{1,2}):([0-9]{1,2})( ?[Gg][Mm][Tt])?)");
  std::smatch match;
  if (std::regex_match(text, native)) {
    *out = text;
    return true;
  }
  if (!std::regex_match(text, match, iso)) return false;
  // The parts have at most two digits and the year four, so the longest output, 'hh:mm mm/dd/yyyy
  // GMT', is 20 characters.
  char buffer[48];
  std::snprintf(buffer, sizeof(buffer), "%02d:%02d %02d/%02d/%s%s", std::stoi(match[4]),
                std::stoi(match[5]), std::stoi(match[2]), std::stoi(match[3]),
                match[1].str().c_str(), match[6].matched ? " GMT" : "");
  *out = buffer;
  return true;
}

bool ParseDate(const std::string& text, std::string* out) {
  static const std::regex native(R"([0-9]{1,2}[-/][0-9]{1,2}[-/][0-9]{4}( ?[Gg][Mm][Tt])?)");
  static const std::regex iso(R"(([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})( ?[Gg][Mm][Tt])?)");
  std::smatch match;
  // An empty text is accepted as it is, the 'nothing' of kDate; ParseDateTime has no such case.
  if (text.empty() || std::regex_match(text, native)) {
    *out = text;
    return true;
  }
  if (!std::regex_match(text, match, iso)) return false;
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%02d/%02d/%s%s", std::stoi(match[2]), std::stoi(match[3]),
                match[1].str().c_str(), match[4].matched ? " GMT" : "");
  *out = buffer;
  return true;
}

// Gives the expected form named in the bad-value message. The final return is reached only for a
// value that is not an enumerator.
const char* FormOf(Kind kind) {
  switch (kind) {
    case Kind::kInteger:
      return "a whole number";
    case Kind::kFlag:
      return "1 or 0 (true/false, yes/no, on/off)";
    case Kind::kDays:
      return "a weekday mask (1 Sunday ... 64 Saturday) or day names such as Mon,Wed";
    case Kind::kMonths:
      return "a month mask (1 January ... 2048 December) or month names such as Jan,Jul";
    case Kind::kDateTime:
      return "\"hh:mm mm/dd/yyyy\" or \"yyyy-mm-dd hh:mm\", optionally followed by GMT";
    case Kind::kDate:
      return "\"mm/dd/yyyy\" or \"yyyy-mm-dd\", optionally followed by GMT, or nothing";
    case Kind::kText:
      return "a text without control characters";
  }
  return "";
}

// The key is set first, so setting->key names the row even when parsing fails. The four number
// kinds return straight from their parser without setting isText. Date kinds replace the text with
// the normalized form. All three text kinds then need valid UTF-8 and no control character.
bool TypeValue(const KeyRow& row, const std::string& value, TaskSetting* setting) {
  setting->key = row.key;
  std::string text = value;
  switch (row.kind) {
    case Kind::kInteger:
      return ParseInteger(value, &setting->number);
    case Kind::kFlag:
      return ParseFlag(value, &setting->number);
    case Kind::kDays:
      return ParseMask(value, kDayNames, &setting->number);
    case Kind::kMonths:
      return ParseMask(value, kMonthNames, &setting->number);
    case Kind::kDateTime:
      if (!ParseDateTime(value, &text)) return false;
      break;
    case Kind::kDate:
      if (!ParseDate(value, &text)) return false;
      break;
    case Kind::kText:
      break;
  }
  setting->isText = true;
  if (!DecodeUtf8(text, &setting->text)) return false;
  return std::none_of(setting->text.begin(), setting->text.end(), IsControl);
}

// Joins the keys in table order with ', ' for the unknown-key message.
std::string ValidKeys() {
  std::string out;
  for (const KeyRow& row : kSettableKeys) {
    out += out.empty() ? "" : ", ";
    out += row.key;
  }
  return out;
}

// Only the first '=' splits, so a value may hold more '=' signs. '=5' has an empty key, which
// becomes 'SCHEDULER_' and is reported as unknown.
bool ParseOne(const std::string& argument, TaskSetting* setting, std::string* error) {
  const std::size_t equals = argument.find('=');
  if (equals == std::string::npos) {
    *error = "expected KEY=VALUE, got '" + EscapeForTerminal(argument) + "'";
    return false;
  }
  std::string key = Upper(argument.substr(0, equals));
  const std::string value = argument.substr(equals + 1);
  // The prefix is optional and any letter case works: 'start_time=02:30' becomes
  // SCHEDULER_START_TIME.
  if (key.rfind("SCHEDULER_", 0) != 0) key = "SCHEDULER_" + key;
  // Runs on the prefixed key before the kept list, so any key holding PASSWORD gets the stdin
  // hint. The encrypted password key falls through to its kept-key message.
  if (key.find("PASSWORD") != std::string::npos && key != "SCHEDULER_RUNAS_PASSWORD_ENCRYPTED") {
    *error =
        "a run-as password is never taken from an argument, where other users could see it: "
        "use --password-stdin, or --password to be asked for it";
    return false;
  }
  for (const KeptKey& kept : kKeptKeys) {
    if (key == kept.key) {
      *error = key + " is kept by the system and cannot be set: " + kept.instead;
      return false;
    }
  }
  const auto* row = std::find_if(kSettableKeys.begin(), kSettableKeys.end(),
                                 [&](const KeyRow& r) { return key == r.key; });
  if (row == kSettableKeys.end()) {
    *error = "unknown key '" + EscapeForTerminal(argument.substr(0, equals)) +
             "'; valid keys: " + ValidKeys();
    return false;
  }
  if (!TypeValue(*row, value, setting)) {
    *error = "bad value for " + key + ": '" + EscapeForTerminal(value) + "'; expected " +
             FormOf(row->kind);
    return false;
  }
  return true;
}

}  // namespace

bool DecodeUtf8(std::string_view bytes, std::wstring* out) {
  return platform::DecodeUtf8Strict(bytes, out);
}

// Both messages quote the typed bytes, not the decoded text. *wide holds the decoded text even
// when the control check fails.
bool CheckPlainText(std::string_view text, const char* what, std::wstring* wide,
                    std::string* error) {
  if (!DecodeUtf8(text, wide)) {
    *error = std::string(what) + " '" + EscapeForTerminal(text) + "' is not valid UTF-8";
    return false;
  }
  if (std::any_of(wide->begin(), wide->end(), IsControl)) {
    *error = std::string(what) + " '" + EscapeForTerminal(text) + "' holds a control character";
    return false;
  }
  return true;
}

bool CheckTaskName(std::string_view name, std::wstring* wide, std::string* error) {
  if (!DecodeUtf8(name, wide)) {
    *error = "task name '" + EscapeForTerminal(name) + "' is not valid UTF-8";
    return false;
  }
  // A blank name is refused as such, tabs and all; any other name first by
  // what a terminal cannot show, then by the object's own rule in its words.
  const bool blank = std::all_of(wide->begin(), wide->end(), IsNameWhiteSpace);
  // A blank name skips CheckPlainText, including the empty name, for which all_of is true, and
  // goes straight to TaskNameProblem. A non-blank name is decoded into *wide a second time by
  // CheckPlainText.
  if (!blank && !CheckPlainText(name, "task name", wide, error)) return false;
  if (const std::optional<std::string> problem = TaskNameProblem(*wide)) {
    std::string shown = EscapeForTerminal(name);
    // A name longer than 40 wide characters is cut to its first 40, re-encoded and marked '...',
    // so the message stays short.
    if (wide->size() > 40) {
      shown = EscapeForTerminal(platform::WideToUtf8(wide->substr(0, 40))) + "...";
    }
    *error = "task name '" + shown + "' is refused because it " + *problem;
    return false;
  }
  return true;
}

// Stops at the first bad argument; *settings then holds only the arguments parsed before it.
// Duplicates are judged after prefixing and upper-casing, so 'enabled=1 SCHEDULER_ENABLED=0' is
// reported as given twice.
bool ParseTaskSettings(const std::vector<std::string>& arguments,
                       std::vector<TaskSetting>* settings, std::string* error) {
  settings->clear();
  std::set<std::string> seen;
  for (const std::string& argument : arguments) {
    TaskSetting setting;
    if (!ParseOne(argument, &setting, error)) return false;
    if (!seen.insert(setting.key).second) {
      *error = setting.key + " is given twice";
      return false;
    }
    settings->push_back(std::move(setting));
  }
  return true;
}

// Keeps the order of kSettableKeys, as ValidKeys does.
std::vector<std::string> SettableTaskKeys() {
  std::vector<std::string> keys;
  for (const KeyRow& row : kSettableKeys) keys.emplace_back(row.key);
  return keys;
}

}  // namespace tsched
