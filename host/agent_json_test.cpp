/*
 * GoogleTest cases for the JSON form of an agent task: a full round trip of a test task, a
 * password read only from runAs, the exact message for each kind of wrong input, names and ranges
 * at their edges, and the nesting limit of ParseJsonDocument. The messages are compared as whole
 * texts, so any change to a message in agent_json.cpp has to be matched here.
 */
#include "host/agent_json.h"

#include <gtest/gtest.h>

#include "agent/agt_test_support.h"

namespace tsched {
namespace {

// A full task is shown, then read back, and must match the original except in the values input
// never carries.
TEST(AgentJsonTest, EveryValueRoundTripsAndNoPasswordIsShown) {
  agent::AgtTaskRecord task = agent::testing::FullTask(L"Nightly \u00e9t\u00e9");
  const nlohmann::json json = AgentTaskToJson(task);
  // The dumped text is searched for a fixed string, and the test fails if it appears anywhere in
  // the output.
  EXPECT_EQ(json.dump().find("cHJvdGVjdGVk"), std::string::npos);
  EXPECT_FALSE(json["runAs"].contains("password"));
  // A flag shows as a JSON boolean, while startMonth, a 16-bit member, shows as a plain number.
  EXPECT_EQ(json["schedule"]["gmtTime"], true);
  EXPECT_EQ(json["schedule"]["startMonth"], 6);

  AgentTaskInput input;
  std::string error;
  ASSERT_TRUE(AgentTaskFromJson(json, &input, &error)) << error;
  // The output always holds runAs, so reading it back sets hasRunAs but never hasPassword.
  EXPECT_TRUE(input.hasRunAs);
  EXPECT_FALSE(input.hasPassword);
  // Everything but the protected password and the scheduler's own values.
  agent::AgtTaskRecord expected = task;
  expected.protectedPassword.clear();
  // Status values are ignored on input, so the expected record takes the values a freshly read
  // task holds in them.
  expected.status = agent::AgtTaskRecord{}.status;
  expected.lastRunResult = 0;
  expected.runCount = 0;
  EXPECT_EQ(input.task, expected);
}

TEST(AgentJsonTest, PasswordIsReadOnlyFromRunAs) {
  AgentTaskInput input;
  std::string error;
  ASSERT_TRUE(AgentTaskFromJson(
      nlohmann::json::parse(R"({"name": "T", "runAs": {"user": "u", "password": "p\u00e9"}})"),
      &input, &error));
  EXPECT_TRUE(input.hasPassword);
  EXPECT_EQ(input.password, L"p\u00e9");
  EXPECT_EQ(input.task.runAsUser, L"u");
  EXPECT_TRUE(input.task.protectedPassword.empty());
}

TEST(AgentJsonTest, WrongInputNamesTheMember) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Every case but the first two has a usable name, so the member named is
  // the one at fault.
  const Case cases[] = {
      {R"([])", "task: an object is needed"},
      {R"({"displayName": "no name"})", "name: a task name is needed"},
      {R"({"name": ""})", "name: a task name is needed"},
      {"{\"name\": \"two\\nlines\"}",
       "name: control characters (line ends, tabs, escapes) are not allowed"},
      {"{\"name\": \"esc\\u001b[2J\"}",
       "name: control characters (line ends, tabs, escapes) are not allowed"},
      {"{\"name\": \"c1\\u0085\"}",
       "name: control characters (line ends, tabs, escapes) are not allowed"},
      {R"({"name": "T", "nmae": "x"})", "nmae: unknown member"},
      {R"({"name": 5})", "name: a text is needed"},
      {R"({"name": "T", "enabled": 1})", "enabled: true or false is needed"},
      {R"({"name": "T", "scanPeriod": true})", "scanPeriod: an integer is needed"},
      {R"({"name": "T", "scanPeriod": 1.5})", "scanPeriod: an integer is needed"},
      {R"({"name": "T", "scanPeriod": -1})", "scanPeriod: out of range (0 to 2147483647)"},
      {R"({"name": "T", "missedTaskDelay": -5})",
       "missedTaskDelay: out of range (0 to 2147483647)"},
      {R"({"name": "T", "scanPeriod": 4294967296})", "scanPeriod: out of range (0 to 2147483647)"},
      {R"({"name": "T", "scanPeriod": 18446744073709551615})",
       "scanPeriod: out of range (0 to 2147483647)"},
      {R"({"name": "T", "schedule": []})", "schedule: an object is needed"},
      {R"({"name": "T", "schedule": {"startHour": 25}})",
       "schedule.startHour: out of range (0 to 23)"},
      {R"({"name": "T", "schedule": {"startMinute": 60}})",
       "schedule.startMinute: out of range (0 to 59)"},
      {R"({"name": "T", "schedule": {"untilHour": -1}})",
       "schedule.untilHour: out of range (0 to 23)"},
      {R"({"name": "T", "schedule": {"scheduleType": 7}})",
       "schedule.scheduleType: out of range (0 to 6)"},
      {R"({"name": "T", "schedule": {"startupDelay": -1}})",
       "schedule.startupDelay: out of range (0 to 2147483647)"},
      {R"({"name": "T", "schedule": {"startMonth": 13}})",
       "schedule.startMonth: out of range (0 to 12)"},
      {R"({"name": "T", "schedule": {"repeatOption": 32768}})",
       "schedule.repeatOption: out of range (0 to 1)"},
      {R"({"name": "T", "schedule": {"weeklyMaskDaysOfWeek": 128}})",
       "schedule.weeklyMaskDaysOfWeek: out of range (0 to 127)"},
      {R"({"name": "T", "schedule": {"repeatable": 1}})",
       "schedule.repeatable: true or false is needed"},
      {R"({"name": "T", "schedule": {"when": 1}})", "schedule.when: unknown member"},
      {R"({"name": "T", "runAs": {"pass": "x"}})", "runAs.pass: unknown member"},
      {R"({"name": "T", "settings": {}})", "settings: a list is needed"},
      {R"({"name": "T", "settings": [5]})", "settings[0]: an object is needed"},
      {R"({"name": "T", "settings": [{"section": "s", "val": "v"}]})",
       "settings[0].val: unknown member"},
      {R"({"name": "T", "settings": [{"key": 1}]})", "settings[0].key: a text is needed"},
      {R"({"name": "T", "settings": [{"section": "General", "key": "A"}, {"key": "A"},
                                     {"section": "GENERAL", "key": "a"}]})",
       "settings[2]: the same section and key as settings[0]"},
  };
  // Each case is valid JSON, so a failure comes from AgentTaskFromJson alone; e.g. scanPeriod
  // 4294967296 is capped to 2147483648 and refused as out of range.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    AgentTaskInput input;
    std::string error;
    EXPECT_FALSE(AgentTaskFromJson(nlohmann::json::parse(c.json), &input, &error));
    EXPECT_EQ(error, c.error);
  }
}

// The name is bounded by what a registry key name can hold, in characters
// (not bytes), and the edges of every range are accepted.
TEST(AgentJsonTest, NamesAndValuesAtTheirLimitsAreAccepted) {
  const std::string longest(255, 'n');
  // Shows that the limit counts characters: the accented letter takes two UTF-8 bytes and still
  // passes.
  const std::string accented = "\u00e9" + std::string(254, 'n');  // 256 bytes, 255 characters
  for (const std::string& name : {longest, accented}) {
    AgentTaskInput input;
    std::string error;
    EXPECT_TRUE(AgentTaskFromJson({{"name", name}}, &input, &error)) << error;
  }
  AgentTaskInput input;
  std::string error;
  EXPECT_FALSE(AgentTaskFromJson({{"name", longest + "n"}}, &input, &error));
  EXPECT_EQ(error, "name: 256 characters (refused: at most 255 characters)");
  // Spaces, including the ideographic space U+3000, count as white space, so this name is refused.
  EXPECT_FALSE(AgentTaskFromJson({{"name", " \u3000 "}}, &input, &error));
  EXPECT_EQ(error, "name: a task name cannot be only white space");

  // Each value sits at an edge of its range; "status": -1 is accepted because status values are
  // ignored on input.
  const nlohmann::json edges = nlohmann::json::parse(R"({"name": "T",
      "schedule": {"startHour": 23, "startMinute": 59, "untilHour": 0, "scheduleType": 6,
                   "startMonth": 12, "monthlyDayOfWeek": 6, "monthlyWeekNumOfMonth": 5,
                   "monthlyMaskMonthsOfYear": 4095, "startYear": 9999},
      "missedTaskDelay": 0, "status": -1})");
  ASSERT_TRUE(AgentTaskFromJson(edges, &input, &error)) << error;
  EXPECT_EQ(input.task.schedule.startHour, 23);
  EXPECT_EQ(input.task.schedule.scheduleType, 6);
}

TEST(AgentJsonTest, DocumentsAreParsedWithinTheirNestingLimit) {
  struct Case {
    std::string text;
    const char* error;  // null: parses
  };
  const Case cases[] = {
      {std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'), nullptr},
      {std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']'),
       "the JSON nests deeper than 64 levels"},
      // Brackets inside texts are not nesting, escaped quotes do not end them.
      {R"({"name": "[[[[\"{{{{"})" + std::string(70, ' '), nullptr},
      {"{\"name\": " + std::string(100000, '['), "the JSON nests deeper than 64 levels"},
      {"{\"name\": ",
       "not valid JSON: parse error at line 1, column 10: syntax error while "
       "parsing value - unexpected end of input; expected '[', '{', or a literal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    nlohmann::json json;
    std::string error;
    EXPECT_EQ(ParseJsonDocument(c.text, &json, &error), c.error == nullptr);
    if (c.error != nullptr) {
      EXPECT_EQ(error, c.error);
    }
  }
}

}  // namespace
}  // namespace tsched
