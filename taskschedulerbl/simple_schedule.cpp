/*
 * Reads a task's settings text into a SimpleSchedule and turns that record into a task node.
 * ParseIniData splits the text with ForEachEntry into white-space separated entries, drops section
 * heads and entries without "=", and hands each key and value to one SettingsParser. The parser
 * looks the key up in the text and number tables, then in the special keys, and writes the
 * matching field. The parser's GMT flag lives only for one call, so a GMTTime entry affects only
 * the date entries after it in the same text. WithoutPasswordValue reuses ForEachEntry's offsets
 * to cut password values out of a copy of the text, and SchDetailtoVariant appends the record's
 * fields as 40 children, with the password replaced by ProtectedForm's output.
 */
#include "taskschedulerbl/simple_schedule.h"

#include <array>
#include <cstdint>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "hostcontracts/logging.h"
#include "hostcontracts/vmv_builder.h"
#include "hostsharedsource/HssVA/password_protection.h"
#include "platform/text_case.h"

namespace {

// These separate entries, so a value can never hold one of them: "TaskName=Nightly Scan" keeps
// only "Nightly".
constexpr std::wstring_view kWhiteSpace = L" \t\n\r\v\f";
// An entry whose first character is this is a section head such as "[Settings]" and is skipped
// whole, even when it holds a "=" as in "[TaskName=Hidden]".
constexpr wchar_t kSectionMark = L'[';
// Only the first "=" splits key from value, so "Password=a=b=" stores "a=b=" as the value.
constexpr wchar_t kKeyEnd = L'=';
constexpr const wchar_t* kGmtSuffix = L" GMT";
// Shared by the text-key table and WithoutPasswordValue; the parser matches it with letter case,
// while the blanking ignores case.
constexpr std::wstring_view kPasswordKey = L"Password";

// Settings keys whose value is stored as it stands.
struct TextKey {
  std::wstring_view key;
  // The std::wstring member that receives the value, written through record_.*field.
  std::wstring SimpleSchedule::*field;
};
// Searched before kNumberKeys and the special keys, and the first match returns, so a key listed
// here as well would never reach a later table.
constexpr std::array<TextKey, 6> kTextKeys = {{
    {L"TaskID", &SimpleSchedule::taskId},
    {L"TaskName", &SimpleSchedule::taskName},
    {L"UserName", &SimpleSchedule::runAsUser},
    {L"DomainName", &SimpleSchedule::runAsDomain},
    {kPasswordKey, &SimpleSchedule::runAsPassword},
    {L"CreatorSoftwareID", &SimpleSchedule::softwareId},
}};

// Settings keys whose value is a decimal number.
struct NumberKey {
  std::wstring_view key;
  int32_t SimpleSchedule::*field;
};
// Each value goes through ReadNumber; one that does not read leaves the field as it was and is
// reported.
constexpr std::array<NumberKey, 23> kNumberKeys = {{
    {L"Enabled", &SimpleSchedule::enabled},
    {L"StopDateValid", &SimpleSchedule::endDateEnabled},
    {L"TaskRepeatable", &SimpleSchedule::repeatable},
    {L"RepeatInterval", &SimpleSchedule::repeatInterval},
    {L"RepeatOption", &SimpleSchedule::repeatOption},
    {L"UntilOption", &SimpleSchedule::untilOption},
    {L"UntilDuration", &SimpleSchedule::untilDuration},
    {L"RandomizationEnabled", &SimpleSchedule::randomizationEnabled},
    {L"RandomizationWndMins", &SimpleSchedule::randomizationWndMins},
    {L"EnableRunTaskOnceADay", &SimpleSchedule::onceADayEnabled},
    {L"Type", &SimpleSchedule::scheduleType},
    {L"RepeatDays", &SimpleSchedule::dailyRepeatDays},
    {L"RepeatWeeks", &SimpleSchedule::weeklyRepeatWeeks},
    {L"MaskDaysOfWeek", &SimpleSchedule::weeklyMaskDaysOfWeek},
    {L"MonthOption", &SimpleSchedule::monthlyOption},
    {L"DayNumOfMonth", &SimpleSchedule::monthlyDayNumOfMonth},
    {L"WeekNumOfMonth", &SimpleSchedule::monthlyWeekNumOfMonth},
    {L"DayOfWeek", &SimpleSchedule::monthlyDayOfWeek},
    {L"MaskMonthsOfYear", &SimpleSchedule::monthlyMaskMonthsOfYear},
    {L"StopAfterMinutes", &SimpleSchedule::stopScanPeriod},
    {L"RunIfMissed", &SimpleSchedule::runIfMissed},
    {L"RunIfMissedDelayMins", &SimpleSchedule::missedTaskDelay},
    {L"AtStartupDelayMinutes", &SimpleSchedule::startupDelay},
}};

// Only ASCII digits count: a wide character is never narrowed into one.
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// An optional sign and at least one digit; reading stops at the first
// character that is not a digit. Nothing when there is no digit or the
// number does not fit 32 bits.
std::optional<int32_t> ReadNumber(std::wstring_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
    negative = text[i] == L'-';
    ++i;
  }
  if (i == text.size() || !IsDigit(text[i])) return std::nullopt;
  // Accumulated as a negative number, whose range includes INT32_MIN.
  int64_t value = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    // Checked after every digit, so a long run such as 26 nines stops at the tenth digit instead
    // of growing without bound.
    value = value * 10 - (text[i] - L'0');
    if (value < INT32_MIN) return std::nullopt;
  }
  if (!negative) {
    // The positive limit is one smaller: "2147483648" reaches -2147483648 above and is refused
    // here, while "-2147483648" keeps it.
    if (-value > INT32_MAX) return std::nullopt;
    value = -value;
  }
  return static_cast<int32_t>(value);
}

// The digits at [begin, begin + count) of `text`; nothing unless every one
// of them is a digit.
std::optional<int32_t> ReadDigits(std::wstring_view text, size_t begin, size_t count) {
  // The callers pass slices of a value whose length and digits were already checked, so the
  // dereferences after each call always find a value.
  if (begin + count > text.size()) return std::nullopt;
  int32_t value = 0;
  for (wchar_t c : text.substr(begin, count)) {
    if (!IsDigit(c)) return std::nullopt;
    // Callers read at most four digits, so value stays below 10000.
    value = value * 10 + (c - L'0');
  }
  return value;
}

// True for the empty view; callers test the length first.
bool AllDigits(std::wstring_view text) {
  for (wchar_t c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// `value` in decimal with at least `width` digits (values here are never
// negative: they come from digit runs).
std::wstring Padded(int32_t value, size_t width) {
  std::wstring text = std::to_wstring(value);
  // Padded(7, 2) gives "07" and Padded(2024, 4) stays "2024"; a wider value is never cut.
  if (text.size() < width) text.insert(0, width - text.size(), L'0');
  return text;
}

std::wstring HourMinute(int32_t hour, int32_t minute) {
  return Padded(hour, 2) + L":" + Padded(minute, 2);
}

// Takes the parts in printed order, not the YYYYMMDD order they are read in; month 3, day 4, year
// 2024 with gmt gives "03/04/2024 GMT".
std::wstring MonthDayYear(int32_t month, int32_t day, int32_t year, bool gmt) {
  return Padded(month, 2) + L"/" + Padded(day, 2) + L"/" + Padded(year, 4) +
         (gmt ? kGmtSuffix : L"");
}

// Only the key is logged, never the value of the entry that did not read.
void LogNotParsed(std::wstring_view text) {
  TSCHED_LOG(8, L"SCHEDULER", L"Did not parse: %s", text);
}

class SettingsParser {
 public:
  // Keeps a reference, so the record must outlive the parser; fields that no entry names keep what
  // the caller put in them.
  explicit SettingsParser(SimpleSchedule& record) : record_(record) {}

  // Applies one "key=value" entry. False when the entry is to be reported as
  // not parsed (unknown key, or a value of a known key that does not read).
  bool Apply(std::wstring_view key, std::wstring_view value) {
    // A text value is taken whole, including an empty one: "UserName=" sets runAsUser to the empty
    // text.
    for (const TextKey& entry : kTextKeys) {
      if (key == entry.key) {
        (record_.*entry.field).assign(value);
        return true;
      }
    }
    for (const NumberKey& entry : kNumberKeys) {
      if (key == entry.key) {
        const std::optional<int32_t> number = ReadNumber(value);
        if (!number) return false;
        record_.*entry.field = *number;
        return true;
      }
    }
    if (key == L"TaskType") {
      record_.taskType.clear();
      // Folded one character at a time through platform::FoldCase; the tests expect "scan" to give
      // "SCAN" and "OnDemand_Scan2" to give "ONDEMAND_SCAN2".
      for (wchar_t c : value) record_.taskType += platform::FoldCase(c);
      return true;
    }
    if (key == L"GMTTime") {
      const std::optional<int32_t> number = ReadNumber(value);
      if (!number) return false;
      // Any nonzero number, -1 included, sets the flag; a value that does not read returns above
      // and leaves the flag as it was.
      gmt_ = *number != 0;
      return true;
    }
    if (key == L"StartDateTime") return ApplyStart(value);
    if (key == L"StopDateTime") return ApplyStop(value);
    if (key == L"UntilTime") return ApplyUntil(value);
    return false;
  }

 private:
  // YYYYMMDDhhmm; another length is ignored without a message.
  bool ApplyStart(std::wstring_view value) {
    // Any other length returns true, so nothing is logged and startTime and startDateTime stay as
    // they were.
    if (value.size() != 12) return true;
    if (!AllDigits(value)) return false;
    // Twelve digits make every slice readable: "202403041530" gives year 2024, month 3, day 4,
    // hour 15, minute 30.
    const int32_t year = *ReadDigits(value, 0, 4);
    const int32_t month = *ReadDigits(value, 4, 2);
    const int32_t day = *ReadDigits(value, 6, 2);
    const int32_t hour = *ReadDigits(value, 8, 2);
    const int32_t minute = *ReadDigits(value, 10, 2);
    record_.startTime = HourMinute(hour, minute);
    // startDateTime is built from startTime and both are set only here, so they are set together
    // and the date text begins with the time text.
    record_.startDateTime = record_.startTime + L" " + MonthDayYear(month, day, year, gmt_);
    return true;
  }

  // YYYYMMDD; another length is ignored without a message.
  bool ApplyStop(std::wstring_view value) {
    if (value.size() != 8) return true;
    if (!AllDigits(value)) return false;
    // The slices are reordered: digits 4-5 are the month, 6-7 the day and 0-3 the year, so
    // "20240331" gives "03/31/2024".
    record_.endDate = MonthDayYear(*ReadDigits(value, 4, 2), *ReadDigits(value, 6, 2),
                                   *ReadDigits(value, 0, 4), gmt_);
    return true;
  }

  // hhmm; characters after the fourth are ignored but must be digits too.
  bool ApplyUntil(std::wstring_view value) {
    // Four or more characters, all digits; only the first four are used, so "235900" gives
    // "23:59".
    if (value.size() < 4 || !AllDigits(value)) return false;
    record_.untilTime = HourMinute(*ReadDigits(value, 0, 2), *ReadDigits(value, 2, 2));
    return true;
  }

  SimpleSchedule& record_;
  bool gmt_ = true;  // the agent writes its dates in GMT unless told otherwise
};

// Calls `visit(entry, offset)` for every white-space separated entry.
template <class Visit>
void ForEachEntry(std::wstring_view text, Visit visit) {
  // Starts at the first non-white character, so a text of white space alone yields no entry.
  size_t pos = text.find_first_not_of(kWhiteSpace);
  while (pos != std::wstring_view::npos) {
    size_t end = text.find_first_of(kWhiteSpace, pos);
    if (end == std::wstring_view::npos) end = text.size();
    // The offset is the entry's position in the whole text, which WithoutPasswordValue needs to
    // place its cuts.
    visit(text.substr(pos, end - pos), pos);
    pos = text.find_first_not_of(kWhiteSpace, end);
  }
}

// The protected form of a run-as password; empty for no password and when
// protecting fails, so that the clear text never leaves.
std::wstring ProtectedForm(const std::wstring& clear) {
  if (clear.empty()) return {};
  // The length is asked for first so the buffer can be sized; zero is treated as a failure.
  const size_t length = ProtectedPasswordLength(clear.c_str());
  if (length == 0) return {};
  // Sized for length characters plus one and passed with that size; the resize below trims it back
  // to length.
  std::wstring text(length + 1, L'\0');
  if (!ProtectPassword(clear.c_str(), text.data(), text.size())) return {};
  text.resize(length);
  return text;
}

}  // namespace

void ParseIniData(const wchar_t* text, SimpleSchedule* record, blframework::IBLErrors& errors) {
  // Only a null or empty text is refused; one of white space alone passes, yields no entries and
  // reports no error.
  if (record == nullptr || text == nullptr || *text == L'\0') {
    errors.AddError(blframework::kBLErrorInvalidParameter, L"Invalid parameter");
    return;
  }
  try {
    SettingsParser parser(*record);
    // Section heads and entries without "=" are skipped without a log line; only an entry that
    // Apply refuses is logged.
    ForEachEntry(text, [&parser](std::wstring_view entry, size_t) {
      if (entry.front() == kSectionMark) return;
      const size_t split = entry.find(kKeyEnd);
      if (split == std::wstring_view::npos) return;
      const std::wstring_view key = entry.substr(0, split);
      if (!parser.Apply(key, entry.substr(split + 1))) LogNotParsed(key);
    });
  } catch (const std::bad_alloc&) {
    // The record keeps what was read before memory ran out.
  }
}

std::wstring WithoutPasswordValue(std::wstring_view text) {
  std::wstring result(text);
  // Entries are blanked from the back so that earlier offsets stay valid.
  std::vector<std::pair<size_t, size_t>> cuts;
  ForEachEntry(text, [&cuts](std::wstring_view entry, size_t offset) {
    const size_t split = entry.find(kKeyEnd);
    if (split == std::wstring_view::npos) return;
    // Keys match ignoring case, unlike the parser, so "password=x" is blanked although the parser
    // does not read it; a key that merely contains the word, such as "UserPassword", is kept.
    if (platform::EqualsNoCase(entry.substr(0, split), kPasswordKey)) {
      // The cut starts after the "=" and runs to the entry's end: "Password=s3cr=t" at offset 11
      // gives the cut (20, 6).
      cuts.emplace_back(offset + split + 1, entry.size() - split - 1);
    }
  });
  for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) result.erase(it->first, it->second);
  return result;
}

VmVariant* SchDetailtoVariant(const SimpleSchedule& record, blframework::IBLAllocator* allocator) {
  try {
    const SimpleSchedule& r = record;
    VmvList task(L"Task");
    // taskId goes into the node's "id" attribute, not into a child.
    task.AppendAttribute(VmvString(L"id", r.taskId));
    // The order of these appends is the order of the children in the node, which the tests compare
    // one by one.
    task.Append(VmvInt(L"SCHEDULER_ENABLED", r.enabled))
        .Append(VmvString(L"SCHEDULER_TASK_NAME", r.taskName))
        .Append(VmvString(L"SCHEDULER_TASK_ID", r.taskName))
        .Append(VmvString(L"SCHEDULER_TASK_TYPE", r.taskType))
        .Append(VmvString(L"SCHEDULER_STARTDATE", r.startDateTime))
        .Append(VmvString(L"SCHEDULER_ENDDATE", r.endDate))
        .Append(VmvInt(L"SCHEDULER_ENDDATEENABLED", r.endDateEnabled))
        .Append(VmvInt(L"SCHEDULER_REPEATABLE", r.repeatable))
        .Append(VmvInt(L"SCHEDULER_REPEATINTERVAL", r.repeatInterval))
        .Append(VmvInt(L"SCHEDULER_REPEATOPTION", r.repeatOption))
        .Append(VmvInt(L"SCHEDULER_UNTILOPTION", r.untilOption))
        .Append(VmvString(L"SCHEDULER_UNTILTIME", r.untilTime))
        .Append(VmvString(L"SCHEDULER_START_TIME", r.startTime))
        .Append(VmvInt(L"SCHEDULER_UNTILDURATION", r.untilDuration))
        .Append(VmvInt(L"SCHEDULER_RANDOMIZATIONENABLED", r.randomizationEnabled))
        .Append(VmvInt(L"SCHEDULER_RANDOMIZATIONWNDMINS", r.randomizationWndMins))
        .Append(VmvInt(L"SCHEDULER_ONCEADAYENABLED", r.onceADayEnabled))
        .Append(VmvInt(L"SCHEDULER_SCHEDULETYPE", r.scheduleType))
        .Append(VmvInt(L"SCHEDULER_DAILY_REPEATDAYS", r.dailyRepeatDays))
        .Append(VmvInt(L"SCHEDULER_WEEKLY_REPEATWEEKS", r.weeklyRepeatWeeks))
        .Append(VmvInt(L"SCHEDULER_WEEKLY_MASKDAYSOFWEEK", r.weeklyMaskDaysOfWeek))
        .Append(VmvInt(L"SCHEDULER_MONTHLY_MONTHLYOPTION", r.monthlyOption))
        .Append(VmvInt(L"SCHEDULER_MONTHLY_DAYNUMOFMONTH", r.monthlyDayNumOfMonth))
        .Append(VmvInt(L"SCHEDULER_MONTHLY_WEEKNUMOFMONTH", r.monthlyWeekNumOfMonth))
        .Append(VmvInt(L"SCHEDULER_MONTHLY_DAYOFWEEK", r.monthlyDayOfWeek))
        .Append(VmvInt(L"SCHEDULER_MONTHLY_MASKMONTHSOFYEAR", r.monthlyMaskMonthsOfYear))
        .Append(VmvInt(L"SCHEDULER_IDLE_IDLEMINUTES", r.idleMinutes))
        .Append(VmvInt(L"SCHEDULER_STOPSCANPERIOD", r.stopScanPeriod))
        .Append(VmvInt(L"SCHEDULER_SCANPERIOD", r.scanPeriod))
        .Append(VmvInt(L"SCHEDULER_RUNIFMISSED", r.runIfMissed))
        .Append(VmvInt(L"SCHEDULER_MISSEDTASKDELAY", r.missedTaskDelay))
        .Append(VmvInt(L"SCHEDULER_STARTUPDELAY", r.startupDelay))
        .Append(VmvString(L"SCHEDULER_RUNASUSER", r.runAsUser))
        .Append(VmvString(L"SCHEDULER_RUNASDOMAIN", r.runAsDomain))
        .Append(VmvString(L"SCHEDULER_RUNASPASSWORD", ProtectedForm(r.runAsPassword)))
        .Append(VmvInt(L"SCHEDULER_SCHEDULE_TEMPLATE", r.scheduleTemplate))
        .Append(VmvString(L"SCHEDULER_ACTION_ASSIGN", r.assignTo))
        .Append(VmvString(L"SCHEDULER_SOFTWARE_ID", r.softwareId))
        .Append(VmvString(L"SCHEDULER_CALLER_ID", r.callerId))
        .Append(VmvInt(L"SCHEDULER_MANAGED_TASK", 1));
    return task.BuildNewVmVariant(allocator);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
