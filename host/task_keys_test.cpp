/*
 * Checks how command-line text becomes task input: each accepted KEY=VALUE comes back with the
 * schema's key spelling, its type and its converted value, and each refused one fails with a
 * message naming the trouble and never echoing a password. It also checks that the settable keys
 * leave out the kept ones and which task names CheckTaskName accepts.
 */
#include "host/task_keys.h"

#include "host/host_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tsched {
namespace {

using ::testing::HasSubstr;

// One argument and the single TaskSetting it must give; number is compared only for xs:int keys,
// text only for xs:string ones.
struct TypedCase {
  const char* argument;
  const char* key;
  bool isText;
  std::int32_t number;
  const wchar_t* text;
};

TEST(TaskSettingsTest, TypesValuesAsTheSchemaDeclaresThem) {
  // Monday is 2 and Friday 32, so "Mon, friday" gives the same 34 as the number, in any letter
  // case and with the space; January 1 and July 64 make 65. The ISO start date is rewritten to the
  // stored form, with the hour padded to 02. Only the first '=' splits key from value, so
  // RUNASUSER keeps "=admin".
  const TypedCase cases[] = {
      {"SCHEDULER_SCHEDULETYPE=1", "SCHEDULER_SCHEDULETYPE", false, 1, L""},
      {"scheduletype=-3", "SCHEDULER_SCHEDULETYPE", false, -3, L""},
      {"Scheduler_Daily_RepeatDays=+2", "SCHEDULER_DAILY_REPEATDAYS", false, 2, L""},
      {"ENABLED=yes", "SCHEDULER_ENABLED", false, 1, L""},
      {"enabled=Off", "SCHEDULER_ENABLED", false, 0, L""},
      {"SCHEDULER_SCANPERIOD=true", "SCHEDULER_SCANPERIOD", false, 1, L""},
      {"WEEKLY_MASKDAYSOFWEEK=34", "SCHEDULER_WEEKLY_MASKDAYSOFWEEK", false, 34, L""},
      {"WEEKLY_MASKDAYSOFWEEK=Mon, friday", "SCHEDULER_WEEKLY_MASKDAYSOFWEEK", false, 34, L""},
      {"MONTHLY_MASKMONTHSOFYEAR=jan,Jul", "SCHEDULER_MONTHLY_MASKMONTHSOFYEAR", false, 65, L""},
      {"STARTDATE=02:30 03/04/2027 GMT", "SCHEDULER_STARTDATE", true, 0, L"02:30 03/04/2027 GMT"},
      {"STARTDATE=2027-03-04 2:30", "SCHEDULER_STARTDATE", true, 0, L"02:30 03/04/2027"},
      {"STARTDATE=2027-03-04T02:30GMT", "SCHEDULER_STARTDATE", true, 0, L"02:30 03/04/2027 GMT"},
      {"ENDDATE=2027-12-31", "SCHEDULER_ENDDATE", true, 0, L"12/31/2027"},
      {"ENDDATE=", "SCHEDULER_ENDDATE", true, 0, L""},
      {"RUNASUSER=Jürgen=admin", "SCHEDULER_RUNASUSER", true, 0, L"J\u00fcrgen=admin"},
      {"SCHEDULER_TASK_TYPE=UPDATE", "SCHEDULER_TASK_TYPE", true, 0, L"UPDATE"},
  };
  for (const TypedCase& c : cases) {
    SCOPED_TRACE(c.argument);
    std::vector<TaskSetting> settings;
    std::string error;
    ASSERT_TRUE(ParseTaskSettings({c.argument}, &settings, &error)) << error;
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings[0].key, c.key);
    EXPECT_EQ(settings[0].isText, c.isText);
    if (c.isText) {
      EXPECT_EQ(settings[0].text, c.text);
    } else {
      EXPECT_EQ(settings[0].number, c.number);
    }
  }
}

struct RefusedCase {
  std::vector<std::string> arguments;
  const char* says;
};

TEST(TaskSettingsTest, RefusesWhatTheObjectCouldNotTakeOrMustNotSee) {
  // 99999999999 is beyond the int32 maximum of 2147483647, so it fails like 1.5 does. An empty
  // value is refused for SCHEDULETYPE although ENDDATE takes one. The escape sequence comes back
  // escaped inside the message. In the last case the key's two spellings fold to one key.
  const RefusedCase cases[] = {
      {{"ENABLED"}, "expected KEY=VALUE"},
      {{"BOGUS=1"}, "valid keys: SCHEDULER_ENABLED, SCHEDULER_TASK_TYPE"},
      {{"SCHEDULER_RUNASPASSWORD=s3cret"}, "never taken from an argument"},
      {{"SCHEDULER_RUNAS_PASSWORD=s3cret"}, "never taken from an argument"},
      {{"runaspassword=s3cret"}, "never taken from an argument"},
      {{"SCHEDULER_ACTION_ASSIGN=X"}, "tsched task assign"},
      {{"SCHEDULER_TASK_NAME=Other"}, "kept by the system"},
      {{"SCHEDULER_RUNAS_PASSWORD_ENCRYPTED=1"}, "kept by the system"},
      {{"SCHEDULEТYPE=1"}, "unknown key"},  // a Cyrillic letter inside
      {{"SCHEDULETYPE=1.5"}, "expected a whole number"},
      {{"SCHEDULETYPE=99999999999"}, "expected a whole number"},
      {{"SCHEDULETYPE="}, "expected a whole number"},
      {{"ENABLED=maybe"}, "expected 1 or 0"},
      {{"WEEKLY_MASKDAYSOFWEEK=Mon,,Wed"}, "day names"},
      {{"WEEKLY_MASKDAYSOFWEEK=Mo"}, "day names"},
      {{"STARTDATE=tomorrow"}, "yyyy-mm-dd hh:mm"},
      {{"ENDDATE=31.12.2027"}, "yyyy-mm-dd"},
      {{"RUNASUSER=a\x1b[2Jb"}, "'a\\x1b[2Jb'"},
      {{"RUNASUSER=\xff"}, "without control characters"},
      {{"ENABLED=1", "scheduler_enabled=0"}, "SCHEDULER_ENABLED is given twice"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    std::vector<TaskSetting> settings;
    std::string error;
    EXPECT_FALSE(ParseTaskSettings(c.arguments, &settings, &error));
    EXPECT_THAT(error, HasSubstr(c.says));
    // A refused password never reaches the message.
    EXPECT_THAT(error, ::testing::Not(HasSubstr("s3cret")));
  }
}

TEST(TaskSettingsTest, SettableKeysLeaveOutPasswordNameAndAssignment) {
  const std::vector<std::string> keys = SettableTaskKeys();
  // The count fixes the whole list, so any key added to it or dropped from it fails here.
  EXPECT_EQ(keys.size(), 33u);
  for (const char* kept : {"SCHEDULER_RUNASPASSWORD", "SCHEDULER_TASK_NAME", "SCHEDULER_TASK_ID",
                           "SCHEDULER_ACTION_ASSIGN", "SCHEDULER_MANAGED_TASK"}) {
    EXPECT_THAT(keys, ::testing::Not(::testing::Contains(kept)));
  }
}

TEST(TaskNameTest, RefusesNamesThatAPathOrATerminalCannotCarry) {
  struct Case {
    std::string name;
    const char* says;  // null: accepted
  };
  const Case cases[] = {
      {"Nightly Scan", nullptr},
      {"Größe 東京", nullptr},
      {std::string(255, 'n'), nullptr},
      {"", "'' is refused because it is empty"},
      {" ", "' ' is refused because it is only white space"},
      {" \t\xe3\x80\x80", "is refused because it is only white space"},
      {" padded ", nullptr},
      {"Say \"hi\"", "double quote"},
      {"two\nlines", "'two\\nlines' holds a control character"},
      {"bell\a", "control character"},
      {"csi\xc2\x9b", "'csi\\u009b' holds a control character"},
      {"flip\xe2\x80\xae"
       "neman",
       "'flip\\u202eneman' holds a control character"},
      {"bad\xc3", "not valid UTF-8"},
      {"overlong\xc0\xaf", "not valid UTF-8"},
      {std::string(256, 'n'), "is refused because it has 256 characters (refused: at most 255"},
  };
  for (const Case& c : cases) {
    // The trace is escaped so a case's control character cannot disturb the test output, and cut
    // to 20 bytes so the long names stay short.
    SCOPED_TRACE(EscapeForTerminal(c.name.substr(0, 20)));
    std::wstring wide;
    std::string error;
    EXPECT_EQ(CheckTaskName(c.name, &wide, &error), c.says == nullptr);
    if (c.says != nullptr) {
      EXPECT_THAT(error, HasSubstr(c.says));
    }
  }
}

}  // namespace
}  // namespace tsched
