#include "host/agent_json.h"

#include <gtest/gtest.h>

#include "agent/agt_test_support.h"

namespace tsched {
namespace {

TEST(AgentJsonTest, EveryValueRoundTripsAndNoPasswordIsShown) {
  agent::AgtTaskRecord task = agent::testing::FullTask(L"Nightly \u00e9t\u00e9");
  const nlohmann::json json = AgentTaskToJson(task);
  EXPECT_EQ(json.dump().find("cHJvdGVjdGVk"), std::string::npos);
  EXPECT_FALSE(json["runAs"].contains("password"));
  EXPECT_EQ(json["schedule"]["gmtTime"], true);
  EXPECT_EQ(json["schedule"]["startMonth"], 6);

  AgentTaskInput input;
  std::string error;
  ASSERT_TRUE(AgentTaskFromJson(json, &input, &error)) << error;
  EXPECT_TRUE(input.hasRunAs);
  EXPECT_FALSE(input.hasPassword);
  // Everything but the protected password and the scheduler's own values.
  agent::AgtTaskRecord expected = task;
  expected.protectedPassword.clear();
  expected.status = agent::AgtTaskRecord{}.status;
  expected.lastRunResult = 0;
  expected.runCount = 0;
  EXPECT_EQ(input.task, expected);
}

TEST(AgentJsonTest, PasswordIsReadOnlyFromRunAs) {
  AgentTaskInput input;
  std::string error;
  ASSERT_TRUE(AgentTaskFromJson(
      nlohmann::json::parse(R"({"runAs": {"user": "u", "password": "p\u00e9"}})"), &input, &error));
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
  const Case cases[] = {
      {R"([])", "task: an object is needed"},
      {R"({"nmae": "x"})", "nmae: unknown member"},
      {R"({"name": 5})", "name: a text is needed"},
      {R"({"enabled": 1})", "enabled: true or false is needed"},
      {R"({"scanPeriod": true})", "scanPeriod: an integer is needed"},
      {R"({"scanPeriod": 1.5})", "scanPeriod: an integer is needed"},
      {R"({"scanPeriod": 4294967296})", "scanPeriod: out of range (-2147483648 to 2147483647)"},
      {R"({"scanPeriod": 18446744073709551615})",
       "scanPeriod: out of range (-2147483648 to 2147483647)"},
      {R"({"schedule": []})", "schedule: an object is needed"},
      {R"({"schedule": {"startMonth": 32768}})",
       "schedule.startMonth: out of range (-32768 to 32767)"},
      {R"({"schedule": {"repeatable": 1}})", "schedule.repeatable: true or false is needed"},
      {R"({"schedule": {"when": 1}})", "schedule.when: unknown member"},
      {R"({"runAs": {"pass": "x"}})", "runAs.pass: unknown member"},
      {R"({"settings": {}})", "settings: a list is needed"},
      {R"({"settings": [{"section": "s", "val": "v"}]})", "settings[0].val: unknown member"},
      {R"({"settings": [{"key": 1}]})", "settings[0].key: a text is needed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    AgentTaskInput input;
    std::string error;
    EXPECT_FALSE(AgentTaskFromJson(nlohmann::json::parse(c.json), &input, &error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace tsched
