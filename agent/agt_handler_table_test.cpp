#include "agent/agt_handler_table.h"

#include <gtest/gtest.h>

namespace agent {
namespace {

TEST(HandlerTable, ReadsArgumentVectorsAndHandlerObjects) {
  AgtHandlerTable table;
  std::string error;
  ASSERT_TRUE(ParseHandlerTable(
      R"({"SCAN": ["/usr/bin/scan", "--quick"],
          "Report": {"command": ["report"], "env": {"OUT": "/var/r", "LANG": "C"},
                     "keep_processes": true}})",
      &table, &error))
      << error;
  const AgtHandlerConfig* scan = FindHandler(table, L"SCAN");
  ASSERT_NE(scan, nullptr);
  EXPECT_EQ(scan->command, (std::vector<std::string>{"/usr/bin/scan", "--quick"}));
  EXPECT_TRUE(scan->environment.empty());
  EXPECT_FALSE(scan->keepProcesses);
  const AgtHandlerConfig* report = FindHandler(table, L"REPORT");  // any letter case
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->command, std::vector<std::string>{"report"});
  EXPECT_EQ(report->environment,
            (std::vector<std::pair<std::string, std::string>>{{"LANG", "C"}, {"OUT", "/var/r"}}));
  EXPECT_TRUE(report->keepProcesses);
  EXPECT_EQ(FindHandler(table, L"OTHER"), nullptr);

  EXPECT_TRUE(ParseHandlerTable("", &table, &error));
  EXPECT_TRUE(table.empty());
}

TEST(HandlerTable, RefusesWhatCannotBeUsedNamingTheKey) {
  struct Case {
    const char* json;
    const char* named;  // a part of the message
  };
  const Case cases[] = {
      {"[]", "JSON object"},
      {"{", "JSON object"},
      {R"({"": ["/bin/true"]})", "must not be empty"},
      {R"({"SCAN": "/bin/sh -c x"})", "\"SCAN\""},
      {R"({"SCAN": []})", "\"SCAN\""},
      {R"({"SCAN": [""]})", "\"SCAN\""},
      {R"({"SCAN": [1]})", "\"SCAN\""},
      {R"({"SCAN": {"env": {}}})", "\"command\""},
      {R"({"SCAN": {"command": ["x"], "environment": {}}})", "unknown key \"environment\""},
      {R"({"SCAN": {"command": ["x"], "env": ["A=1"]}})", "\"env\""},
      {R"({"SCAN": {"command": ["x"], "env": {"A": 1}}})", "\"A\" must be a text"},
      {R"({"SCAN": {"command": ["x"], "env": {"A=B": "1"}}})", "not a variable name"},
      {R"({"SCAN": {"command": ["x"], "env": {"1A": "1"}}})", "not a variable name"},
      {R"({"SCAN": {"command": ["x"], "env": {"TSCHED_PASSPHRASE": "p"}}})", "the scheduler's own"},
      {R"({"SCAN": {"command": ["x"], "keep_processes": "yes"}})", "\"keep_processes\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    AgtHandlerTable table{{L"KEPT", AgtHandlerConfig{.command = {"/bin/true"}}}};
    std::string error;
    EXPECT_FALSE(ParseHandlerTable(c.json, &table, &error));
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
    EXPECT_EQ(table.size(), 1u);  // unchanged
  }
}

}  // namespace
}  // namespace agent
