// The settings text of managed tasks: what the parser reads from real-looking
// texts, what it refuses, and the detail list built from the record.
#include "taskschedulerbl/simple_schedule.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "hostcontracts/logging.h"
#include "hostcontracts/vmv_helper.h"
#include "hostcontracts/vmv_view.h"
#include "hostsharedsource/HssVA/password_protection.h"

// Readable failures: the fields as "name=value", the defaults left out.
static void PrintTo(const SimpleSchedule& r, std::ostream* os) {
  // A default record supplies each field's base value, so only the fields a case changed are
  // printed.
  const SimpleSchedule d;
  auto text = [&](const char* name, const std::wstring& value, const std::wstring& base) {
    // Narrowed by truncating each character, which reads well only for ASCII text.
    if (value != base) *os << name << "=\"" << std::string(value.begin(), value.end()) << "\" ";
  };
  auto number = [&](const char* name, int32_t value, int32_t base) {
    if (value != base) *os << name << "=" << value << " ";
  };
// Each macro passes the field's name as text together with that field of both records; a field
// added to the struct needs its own line here, or it is never printed.
#define TEXT(f) text(#f, r.f, d.f)
#define NUMBER(f) number(#f, r.f, d.f)
  TEXT(taskId);
  NUMBER(enabled);
  TEXT(taskName);
  TEXT(taskType);
  TEXT(startDateTime);
  TEXT(endDate);
  NUMBER(endDateEnabled);
  NUMBER(repeatable);
  NUMBER(repeatInterval);
  NUMBER(repeatOption);
  NUMBER(untilOption);
  TEXT(untilTime);
  TEXT(startTime);
  NUMBER(untilDuration);
  NUMBER(randomizationEnabled);
  NUMBER(randomizationWndMins);
  NUMBER(onceADayEnabled);
  NUMBER(scheduleType);
  NUMBER(dailyRepeatDays);
  NUMBER(weeklyRepeatWeeks);
  NUMBER(weeklyMaskDaysOfWeek);
  NUMBER(monthlyOption);
  NUMBER(monthlyDayNumOfMonth);
  NUMBER(monthlyWeekNumOfMonth);
  NUMBER(monthlyDayOfWeek);
  NUMBER(monthlyMaskMonthsOfYear);
  NUMBER(idleMinutes);
  NUMBER(stopScanPeriod);
  NUMBER(scanPeriod);
  NUMBER(runIfMissed);
  NUMBER(missedTaskDelay);
  NUMBER(startupDelay);
  TEXT(runAsUser);
  TEXT(runAsDomain);
  TEXT(runAsPassword);
  NUMBER(scheduleTemplate);
  TEXT(assignTo);
  TEXT(softwareId);
  TEXT(callerId);
#undef TEXT
#undef NUMBER
}

namespace {

using blframework::BLErrorList;
using VmVariantHelper::AutoPtr;

// The same truncating narrowing, used for trace labels.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class SettingsTextTest : public ::testing::Test {
 protected:
  // Every text parsed here is non-empty, so any error entry fails the test; errors_ collects
  // across calls within one test.
  SimpleSchedule Parse(const std::wstring& text) {
    SimpleSchedule record;
    ParseIniData(text.c_str(), &record, errors_);
    EXPECT_TRUE(errors_.empty());
    return record;
  }

  // The keys logged as not parsed, in order.
  std::vector<std::wstring> NotParsed() {
    std::vector<std::wstring> keys;
    for (const auto& record : log_->Find(L"Did not parse: ")) {
      // Level 8 is the level LogNotParsed logs at.
      EXPECT_EQ(record.severity, 8);
      // Dropping the prefix's length leaves the key that LogNotParsed named, so "Did not parse:
      // Enabled" gives "Enabled".
      keys.push_back(record.message.substr(std::wstring(L"Did not parse: ").size()));
    }
    return keys;
  }

  BLErrorList errors_;
  // Collects log lines for the test's lifetime; cases clear it before each run so NotParsed sees
  // only their own lines.
  ScopedMemoryLogSink log_;
};

// Each case states only how its expected record differs from a default one.
struct ParseCase {
  const wchar_t* text;
  std::function<void(SimpleSchedule&)> expect;  // applied to a default record
};

TEST_F(SettingsTextTest, ReadsRealLookingTexts) {
  const ParseCase cases[] = {
      {L"TaskName=Nightly Type=0 StartDateTime=202403041530",
       [](SimpleSchedule& r) {
         r.taskName = L"Nightly";
         r.startDateTime = L"15:30 03/04/2024 GMT";  // the flag starts set
         r.startTime = L"15:30";
       }},
      {L"GMTTime=0 StartDateTime=202403041530",
       [](SimpleSchedule& r) {
         // GMTTime=0 before the date clears the flag, so no " GMT" is added.
         r.startDateTime = L"15:30 03/04/2024";
         r.startTime = L"15:30";
       }},
      {L"StartDateTime=202403041530 GMTTime=0",
       [](SimpleSchedule& r) {
         // A GMTTime after the date does not change a date already read.
         r.startDateTime = L"15:30 03/04/2024 GMT";
         r.startTime = L"15:30";
       }},
      // The flag holds for the dates after it, until the next GMTTime.
      {L"GMTTime=0 StopDateTime=20240331 GMTTime=-1 StartDateTime=202401020304",
       [](SimpleSchedule& r) {
         // The stop date is read while the flag is clear; -1 then sets it again for the start
         // date.
         r.endDate = L"03/31/2024";
         r.startDateTime = L"03:04 01/02/2024 GMT";
         r.startTime = L"03:04";
       }},
      {L"StopDateTime=20240331", [](SimpleSchedule& r) { r.endDate = L"03/31/2024 GMT"; }},
      {L"StopDateTime=2024033 StartDateTime=2024030415301", [](SimpleSchedule&) {}},
      // No range test: the parts are taken as they stand.
      {L"StartDateTime=000099997799",
       [](SimpleSchedule& r) {
         // "000099997799" slices into year 0000, month 99, day 99, hour 77 and minute 99.
         r.startDateTime = L"77:99 99/99/0000 GMT";
         r.startTime = L"77:99";
       }},
      {L"UntilTime=0730", [](SimpleSchedule& r) { r.untilTime = L"07:30"; }},
      {L"UntilTime=235900", [](SimpleSchedule& r) { r.untilTime = L"23:59"; }},
      {L"TaskName=Nightly Scan", [](SimpleSchedule& r) { r.taskName = L"Nightly"; }},
      {L"TaskType=scan", [](SimpleSchedule& r) { r.taskType = L"SCAN"; }},
      {L"TaskType=OnDemand_Scan2", [](SimpleSchedule& r) { r.taskType = L"ONDEMAND_SCAN2"; }},
      {L"TaskName=First Enabled=1 TaskName=Second Enabled=0",
       [](SimpleSchedule& r) { r.taskName = L"Second"; }},
      {L"[Settings]\r\nTaskID={0A1B}\r\n\r\n[Schedule]\r\n\tType=2\r\n",
       [](SimpleSchedule& r) {
         // Section heads and the CR, LF and tab separators are skipped; only the two key entries
         // set fields.
         r.taskId = L"{0A1B}";
         r.scheduleType = 2;
       }},
      {L"[TaskName=Hidden] Password=a=b= UserName=",
       [](SimpleSchedule& r) { r.runAsPassword = L"a=b="; }},
      // A number reads up to its first non-digit.
      {L"RepeatInterval=15min RandomizationWndMins=-30 RepeatDays=+7 Enabled=2147483647 "
       L"RunIfMissed=-2147483648",
       [](SimpleSchedule& r) {
         // "15min" reads 15 because reading stops at "m", "+7" reads 7, and both 32-bit limits are
         // accepted.
         r.repeatInterval = 15;
         r.randomizationWndMins = -30;
         r.dailyRepeatDays = 7;
         r.enabled = INT32_MAX;
         r.runIfMissed = INT32_MIN;
       }},
  };
  // The log is cleared for each case, so NotParsed reports only that case's keys.
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    log_->Clear();
    SimpleSchedule expected;
    c.expect(expected);
    EXPECT_EQ(Parse(c.text), expected);
    EXPECT_TRUE(NotParsed().empty());
  }
}

// Every key reaches its own field: distinct values in one text.
TEST_F(SettingsTextTest, EveryKeyFillsItsField) {
  // Each number key gets its own value, so a key wired to the wrong field shows up as a mismatch.
  const SimpleSchedule record = Parse(
      L"TaskID=T-1 Enabled=1 TaskName=N TaskType=Update StartDateTime=202512312359 "
      L"StopDateTime=20260101 StopDateValid=2 TaskRepeatable=3 RepeatInterval=4 RepeatOption=5 "
      L"UntilOption=6 UntilTime=1145 UntilDuration=7 RandomizationEnabled=8 "
      L"RandomizationWndMins=9 EnableRunTaskOnceADay=10 Type=11 RepeatDays=12 RepeatWeeks=13 "
      L"MaskDaysOfWeek=14 MonthOption=15 DayNumOfMonth=16 WeekNumOfMonth=17 DayOfWeek=18 "
      L"MaskMonthsOfYear=19 StopAfterMinutes=20 RunIfMissed=21 RunIfMissedDelayMins=22 "
      L"AtStartupDelayMinutes=23 UserName=U DomainName=D Password=P CreatorSoftwareID=S");
  SimpleSchedule expected;
  expected.taskId = L"T-1";
  expected.enabled = 1;
  expected.taskName = L"N";
  // "Update" comes back upper-cased by the parser's case folding.
  expected.taskType = L"UPDATE";
  // "202512312359" gives 23:59 on 12/31/2025, with " GMT" because no GMTTime entry appears.
  expected.startDateTime = L"23:59 12/31/2025 GMT";
  expected.startTime = L"23:59";
  expected.endDate = L"01/01/2026 GMT";
  expected.endDateEnabled = 2;
  expected.repeatable = 3;
  expected.repeatInterval = 4;
  expected.repeatOption = 5;
  expected.untilOption = 6;
  expected.untilTime = L"11:45";
  expected.untilDuration = 7;
  expected.randomizationEnabled = 8;
  expected.randomizationWndMins = 9;
  expected.onceADayEnabled = 10;
  expected.scheduleType = 11;
  expected.dailyRepeatDays = 12;
  expected.weeklyRepeatWeeks = 13;
  expected.weeklyMaskDaysOfWeek = 14;
  expected.monthlyOption = 15;
  expected.monthlyDayNumOfMonth = 16;
  expected.monthlyWeekNumOfMonth = 17;
  expected.monthlyDayOfWeek = 18;
  expected.monthlyMaskMonthsOfYear = 19;
  expected.stopScanPeriod = 20;
  expected.runIfMissed = 21;
  expected.missedTaskDelay = 22;
  expected.startupDelay = 23;
  expected.runAsUser = L"U";
  expected.runAsDomain = L"D";
  expected.runAsPassword = L"P";
  expected.softwareId = L"S";
  EXPECT_EQ(record, expected);  // idleMinutes, scanPeriod, template and the rest untouched
  EXPECT_TRUE(NotParsed().empty());
}

// An entry that does not read is skipped with a detail line naming its key;
// the entries around it still count.
TEST_F(SettingsTextTest, SkipsWhatDoesNotParse) {
  const struct {
    const wchar_t* entry;
    const wchar_t* key;
  } cases[] = {
      {L"taskname=x", L"taskname"},  // keys compare with letter case
      {L"ENABLED=1", L"ENABLED"},
      {L"Unknown=1", L"Unknown"},
      {L"=1", L""},
      {L"Enabled=", L"Enabled"},
      {L"Enabled=on", L"Enabled"},
      {L"Enabled=-", L"Enabled"},
      {L"Enabled=+-1", L"Enabled"},
      {L"Enabled=2147483648", L"Enabled"},
      {L"Enabled=-2147483649", L"Enabled"},
      {L"Enabled=4294967297", L"Enabled"},
      {L"Enabled=99999999999999999999999999", L"Enabled"},
      // Wide characters are never digits, also those whose low byte is one.
      {L"Enabled=\u0661", L"Enabled"},
      {L"Enabled=\uFF11", L"Enabled"},
      {L"Enabled=\u0131", L"Enabled"},
      {L"GMTTime=yes", L"GMTTime"},
      {L"UntilTime=730", L"UntilTime"},
      {L"UntilTime=", L"UntilTime"},
      {L"UntilTime=07:3", L"UntilTime"},
      {L"UntilTime=0730pm", L"UntilTime"},
      {L"UntilTime=07\u0663\u0660", L"UntilTime"},
      {L"StartDateTime=2024O3041530", L"StartDateTime"},
      {L"StartDateTime=2024-03-0415", L"StartDateTime"},
      {L"StartDateTime=+02403041530", L"StartDateTime"},
      {L"StopDateTime=2024-3-1", L"StopDateTime"},
      {L"StopDateTime=2024\u0130331", L"StopDateTime"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.entry));
    log_->Clear();
    // The entry under test sits between two good ones joined by a tab and a newline, so the test
    // shows the neighbours still read and only the bad key is logged.
    const std::wstring text = std::wstring(L"RepeatDays=3\t") + c.entry + L"\nRepeatWeeks=4";
    SimpleSchedule expected;
    expected.dailyRepeatDays = 3;
    expected.weeklyRepeatWeeks = 4;
    EXPECT_EQ(Parse(text), expected);
    EXPECT_EQ(NotParsed(), std::vector<std::wstring>{c.key});
  }
}

TEST_F(SettingsTextTest, AFailedValueKeepsTheEarlierOne) {
  // The second Enabled fails and keeps the 1 from the first.
  EXPECT_EQ(Parse(L"Enabled=1 Enabled=x").enabled, 1);
  // A GMTTime that does not read leaves the flag as it was.
  EXPECT_EQ(Parse(L"GMTTime=0 GMTTime=no StopDateTime=20240101").endDate, L"01/01/2024");
  // The log is not cleared between the two Parse calls, so both failed keys appear, in order.
  EXPECT_EQ(NotParsed(), (std::vector<std::wstring>{L"Enabled", L"GMTTime"}));
}

// Each refused call adds the same error entry and leaves the record as it was.
TEST_F(SettingsTextTest, RefusesAMissingTextOrRecord) {
  SimpleSchedule record;
  record.taskName = L"kept";
  const SimpleSchedule before = record;
  ParseIniData(L"", &record, errors_);
  ParseIniData(nullptr, &record, errors_);
  ParseIniData(L"TaskName=x", nullptr, errors_);
  EXPECT_EQ(record, before);
  const BLErrorList::Entry invalid{blframework::kBLErrorInvalidParameter, L"Invalid parameter"};
  EXPECT_EQ(errors_.entries(), (std::vector<BLErrorList::Entry>{invalid, invalid, invalid}));

  // White space alone is a text without entries, not a missing one.
  errors_.Clear();
  ParseIniData(L" \r\n", &record, errors_);
  EXPECT_TRUE(errors_.empty());
  EXPECT_EQ(record, before);
}

// The cases cover a value holding "=", two entries across line breaks, keys in any letter case, an
// empty value, keys that only contain the word, a bare "Password" without "=", and an empty text.
TEST(SettingsTextPassword, AnswersCarryThePasswordKeyWithoutItsValue) {
  const struct {
    const wchar_t* text;
    const wchar_t* blanked;
  } cases[] = {
      {L"TaskName=A Password=s3cr=t Enabled=1", L"TaskName=A Password= Enabled=1"},
      {L"Password=one\r\n\tPassword=two", L"Password=\r\n\tPassword="},
      {L"password=x PASSWORD=y", L"password= PASSWORD="},
      {L"Password=", L"Password="},
      {L"PasswordHint=x UserPassword=y Password", L"PasswordHint=x UserPassword=y Password"},
      {L"", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    EXPECT_EQ(WithoutPasswordValue(c.text), c.blanked);
  }
}

// ---- The detail list ----

class CountingAllocator final : public blframework::IBLAllocator {
 public:
  // Counts every Alloc and Free so a test can check that the node gives back all it took.
  void* Alloc(std::size_t size) override {
    ++allocs;
    return ::operator new(size);
  }
  void Free(void* memory) override {
    ++frees;
    ::operator delete(memory);
  }
  int allocs = 0;
  int frees = 0;
};

using Value = std::variant<int32_t, std::wstring>;

// Lists a node's children in index order as name and value pairs; a child of another type becomes
// "<type N>" so a comparison still shows it.
std::vector<std::pair<std::wstring, Value>> Children(VmvView node) {
  std::vector<std::pair<std::wstring, Value>> children;
  for (std::size_t i = 0; i < node.Count(); ++i) {
    const VmvView child = node.At(i);
    if (child.Type() == VMV_INT) {
      children.emplace_back(child.Name(), child.Int());
    } else if (child.Type() == VMV_STRING) {
      children.emplace_back(child.Name(), std::wstring(child.String()));
    } else {
      children.emplace_back(child.Name(), L"<type " + std::to_wstring(child.Type()) + L">");
    }
  }
  return children;
}

TEST(DetailList, CarriesTheFortyChildrenInOrder) {
  BLErrorList errors;
  SimpleSchedule record;
  ParseIniData(
      L"TaskID={7F3A} Enabled=1 TaskName=Weekly TaskType=scan StartDateTime=202403041530 "
      L"StopDateTime=20241231 StopDateValid=1 TaskRepeatable=1 RepeatInterval=2 RepeatOption=1 "
      L"UntilOption=0 UntilTime=1800 UntilDuration=3 RandomizationEnabled=1 "
      L"RandomizationWndMins=4 EnableRunTaskOnceADay=1 Type=1 RepeatDays=5 RepeatWeeks=6 "
      L"MaskDaysOfWeek=7 MonthOption=8 DayNumOfMonth=9 WeekNumOfMonth=10 DayOfWeek=11 "
      L"MaskMonthsOfYear=12 StopAfterMinutes=13 RunIfMissed=1 RunIfMissedDelayMins=14 "
      L"AtStartupDelayMinutes=15 UserName=svc DomainName=CORP Password=Pa55word "
      L"CreatorSoftwareID=HOST_TP_2200",
      &record, errors);
  // The whole text must parse without error, so every expected value below comes from the text.
  ASSERT_TRUE(errors.empty());
  // The count is taken before building, so after the reset the test can show that no node was left
  // alive.
  const std::size_t liveBefore = VmVariantHelper::LiveCount();
  CountingAllocator allocator;
  // AutoPtr deletes the node when reset or at the end of scope.
  AutoPtr<> node(SchDetailtoVariant(record, &allocator));
  ASSERT_TRUE(node);
  // A positive count shows the given allocator was used.
  EXPECT_GT(allocator.allocs, 0);

  const VmvView task(node.get());
  EXPECT_EQ(task.Type(), VMV_LIST);
  EXPECT_STREQ(task.Name(), L"Task");
  EXPECT_STREQ(task.AttributeValue(L"id"), L"{7F3A}");

  // Read back from the node because its content comes from ProtectPassword; the list below then
  // checks only this child's name and position.
  const std::wstring protectedPassword = task[L"SCHEDULER_RUNASPASSWORD"].String();
  const std::vector<std::pair<std::wstring, Value>> expected = {
      {L"SCHEDULER_ENABLED", 1},
      {L"SCHEDULER_TASK_NAME", L"Weekly"},
      {L"SCHEDULER_TASK_ID", L"Weekly"},
      {L"SCHEDULER_TASK_TYPE", L"SCAN"},
      {L"SCHEDULER_STARTDATE", L"15:30 03/04/2024 GMT"},
      {L"SCHEDULER_ENDDATE", L"12/31/2024 GMT"},
      {L"SCHEDULER_ENDDATEENABLED", 1},
      {L"SCHEDULER_REPEATABLE", 1},
      {L"SCHEDULER_REPEATINTERVAL", 2},
      {L"SCHEDULER_REPEATOPTION", 1},
      {L"SCHEDULER_UNTILOPTION", 0},
      {L"SCHEDULER_UNTILTIME", L"18:00"},
      {L"SCHEDULER_START_TIME", L"15:30"},
      {L"SCHEDULER_UNTILDURATION", 3},
      {L"SCHEDULER_RANDOMIZATIONENABLED", 1},
      {L"SCHEDULER_RANDOMIZATIONWNDMINS", 4},
      {L"SCHEDULER_ONCEADAYENABLED", 1},
      {L"SCHEDULER_SCHEDULETYPE", 1},
      {L"SCHEDULER_DAILY_REPEATDAYS", 5},
      {L"SCHEDULER_WEEKLY_REPEATWEEKS", 6},
      {L"SCHEDULER_WEEKLY_MASKDAYSOFWEEK", 7},
      {L"SCHEDULER_MONTHLY_MONTHLYOPTION", 8},
      {L"SCHEDULER_MONTHLY_DAYNUMOFMONTH", 9},
      {L"SCHEDULER_MONTHLY_WEEKNUMOFMONTH", 10},
      {L"SCHEDULER_MONTHLY_DAYOFWEEK", 11},
      {L"SCHEDULER_MONTHLY_MASKMONTHSOFYEAR", 12},
      {L"SCHEDULER_IDLE_IDLEMINUTES", 0},
      {L"SCHEDULER_STOPSCANPERIOD", 13},
      {L"SCHEDULER_SCANPERIOD", 0},
      {L"SCHEDULER_RUNIFMISSED", 1},
      {L"SCHEDULER_MISSEDTASKDELAY", 14},
      {L"SCHEDULER_STARTUPDELAY", 15},
      {L"SCHEDULER_RUNASUSER", L"svc"},
      {L"SCHEDULER_RUNASDOMAIN", L"CORP"},
      {L"SCHEDULER_RUNASPASSWORD", protectedPassword},
      {L"SCHEDULER_SCHEDULE_TEMPLATE", 255},
      {L"SCHEDULER_ACTION_ASSIGN", L""},
      {L"SCHEDULER_SOFTWARE_ID", L"HOST_TP_2200"},
      {L"SCHEDULER_CALLER_ID", L""},
      {L"SCHEDULER_MANAGED_TASK", 1},
  };
  // Ties the expected list to the header's constant, so a child added to one but not the other
  // fails here.
  ASSERT_EQ(expected.size(), kDetailChildCount);
  EXPECT_EQ(Children(task), expected);

  // The password leaves only in protected form, and that form gives it back.
  EXPECT_NE(protectedPassword, L"Pa55word");
  EXPECT_EQ(protectedPassword.size(), ProtectedPasswordLength(L"Pa55word"));
  wchar_t clear[100] = {};
  // RecoverPassword turns the protected text back into the clear one; 100 is the buffer's size in
  // characters.
  ASSERT_TRUE(RecoverPassword(protectedPassword.c_str(), clear, 100));
  EXPECT_STREQ(clear, L"Pa55word");

  node.reset();
  // Every allocation made through the counting allocator is freed once the node is deleted.
  EXPECT_EQ(allocator.frees, allocator.allocs);
  EXPECT_EQ(VmVariantHelper::LiveCount(), liveBefore);
}

TEST(DetailList, ADefaultRecordAndAPasswordThatCannotBeProtected) {
  SimpleSchedule record;
  AutoPtr<> node(SchDetailtoVariant(record, nullptr));
  ASSERT_TRUE(node);
  const VmvView task(node.get());
  EXPECT_EQ(task.Count(), kDetailChildCount);
  // The default taskId is empty, so the attribute is empty too.
  EXPECT_STREQ(task.AttributeValue(L"id"), L"");
  // 255 is scheduleTemplate's default, and the managed-task child is always appended as 1.
  EXPECT_EQ(task[L"SCHEDULER_SCHEDULE_TEMPLATE"].Int(), 255);
  EXPECT_EQ(task[L"SCHEDULER_MANAGED_TASK"].Int(), 1);
  EXPECT_STREQ(task[L"SCHEDULER_RUNASPASSWORD"].String(), L"");  // no password, no protected text

  // A lone surrogate has no UTF-16 form: the empty text, never the clear one.
  record.runAsPassword = std::wstring(L"pw") + static_cast<wchar_t>(0xD800);
  node.reset(SchDetailtoVariant(record, nullptr));
  ASSERT_TRUE(node);
  // The child stays a string child even when protecting fails.
  EXPECT_EQ(VmvView(node.get())[L"SCHEDULER_RUNASPASSWORD"].Type(), VMV_STRING);
  EXPECT_STREQ(VmvView(node.get())[L"SCHEDULER_RUNASPASSWORD"].String(), L"");
}

}  // namespace
