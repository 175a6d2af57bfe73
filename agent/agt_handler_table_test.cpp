/*
 * Exercises ParseHandlerTable and FindHandler through the public header. A valid text is parsed
 * and looked up, including a case-blind lookup, a missing type and the empty text. Overlap and
 * retry are read along with their defaults and inclusive upper bounds. A table of bad texts is
 * each refused with a message fragment naming the offending type or key, and the caller's table
 * stays unchanged.
 */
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
  // The table holds "Report", so only the case-blind scan finds it for "REPORT".
  const AgtHandlerConfig* report = FindHandler(table, L"REPORT");  // any letter case
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->command, std::vector<std::string>{"report"});
  // LANG comes before OUT although the text lists OUT first, because parsed object keys iterate
  // sorted.
  EXPECT_EQ(report->environment,
            (std::vector<std::pair<std::string, std::string>>{{"LANG", "C"}, {"OUT", "/var/r"}}));
  EXPECT_TRUE(report->keepProcesses);
  EXPECT_EQ(FindHandler(table, L"OTHER"), nullptr);

  // Reuses the filled table: an empty text replaces it with an empty one rather than leaving it
  // alone.
  EXPECT_TRUE(ParseHandlerTable("", &table, &error));
  EXPECT_TRUE(table.empty());
}

// PLAIN (a bare array) and RETRY (no "overlap") must get kSkip and, for PLAIN, count 0. PARALLEL
// uses the maxima 100 and 10080 (7*24*60) with the keys in reverse order, so both upper bounds are
// inclusive and key order does not matter.
TEST(HandlerTable, ReadsOverlapAndRetryWithTheirDefaults) {
  AgtHandlerTable table;
  std::string error;
  ASSERT_TRUE(ParseHandlerTable(
      R"({"PLAIN": ["x"],
          "SKIP": {"command": ["x"], "overlap": "skip"},
          "QUEUE": {"command": ["x"], "overlap": "queue"},
          "RESTART": {"command": ["x"], "overlap": "restart"},
          "PARALLEL": {"command": ["x"], "overlap": "parallel",
                       "retry": {"interval_minutes": 10080, "count": 100}},
          "RETRY": {"command": ["x"], "retry": {"count": 1, "interval_minutes": 1}}})",
      &table, &error))
      << error;
  const std::pair<const wchar_t*, AgtOverlapPolicy> overlaps[] = {
      {L"PLAIN", AgtOverlapPolicy::kSkip},        {L"SKIP", AgtOverlapPolicy::kSkip},
      {L"QUEUE", AgtOverlapPolicy::kQueue},       {L"RESTART", AgtOverlapPolicy::kRestart},
      {L"PARALLEL", AgtOverlapPolicy::kParallel}, {L"RETRY", AgtOverlapPolicy::kSkip},
  };
  for (const auto& [type, overlap] : overlaps) {
    // Streams the policy's word so a failing line shows which policy was expected.
    EXPECT_EQ(table.at(type).overlap, overlap) << OverlapPolicyName(overlap);
  }
  EXPECT_EQ(table.at(L"PLAIN").retry.count, 0);  // off
  EXPECT_EQ(table.at(L"PARALLEL").retry.count, 100);
  EXPECT_EQ(table.at(L"PARALLEL").retry.intervalMinutes, 10080);
  EXPECT_EQ(table.at(L"RETRY").retry.count, 1);
  EXPECT_EQ(table.at(L"RETRY").retry.intervalMinutes, 1);
}

TEST(HandlerTable, RefusesWhatCannotBeUsedNamingTheKey) {
  struct Case {
    const char* json;
    const char* named;  // a part of the message
  };
  // The retry cases fence both ranges: 0 and 101 around count's 1..100, 0, -5 and 10081 around
  // interval_minutes' 1..10080, and 2.5 and "3" as non-integers.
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
      {R"({"SCAN": {"command": ["x"], "overlap": "sometimes"}})", "\"SCAN\": \"overlap\""},
      {R"({"SCAN": {"command": ["x"], "overlap": "Queue"}})", "\"overlap\" must be"},
      {R"({"SCAN": {"command": ["x"], "overlap": 1}})", "\"overlap\" must be"},
      {R"({"SCAN": {"command": ["x"], "retry": 3}})", "\"SCAN\": \"retry\" must be an object"},
      {R"({"SCAN": {"command": ["x"], "retry": {"count": 3}}})", "\"interval_minutes\" is missing"},
      {R"({"SCAN": {"command": ["x"], "retry": {"interval_minutes": 3}}})", "\"count\" is missing"},
      {R"({"SCAN": {"command": ["x"], "retry": {"count": 0, "interval_minutes": 1}}})",
       "\"count\" must be a whole number from 1 to 100"},
      {R"({"SCAN": {"command": ["x"], "retry": {"count": 101, "interval_minutes": 1}}})",
       "\"count\" must be"},
      {R"({"SCAN": {"command": ["x"], "retry": {"count": 2.5, "interval_minutes": 1}}})",
       "\"count\" must be"},
      {R"({"SCAN": {"command": ["x"], "retry": {"count": "3", "interval_minutes": 1}}})",
       "\"count\" must be"},
      {R"({"SCAN": {"command": ["x"], "retry": {"count": 1, "interval_minutes": 0}}})",
       "\"interval_minutes\" must be a whole number from 1 to 10080"},
      {R"({"SCAN": {"command": ["x"], "retry": {"count": 1, "interval_minutes": 10081}}})",
       "\"interval_minutes\" must be"},
      {R"({"SCAN": {"command": ["x"], "retry": {"count": 1, "interval_minutes": -5}}})",
       "\"interval_minutes\" must be"},
      {R"({"SCAN": {"command": ["x"], "retry": {"count": 1, "interval_minutes": 1, "delay": 2}}})",
       "\"retry\": unknown key \"delay\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Pre-filled with one entry so the size check below shows a refused parse never writes *out.
    AgtHandlerTable table{{L"KEPT", AgtHandlerConfig{.command = {"/bin/true"}}}};
    std::string error;
    EXPECT_FALSE(ParseHandlerTable(c.json, &table, &error));
    // Only a fragment is matched, so the message wording may change around the named type or key.
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
    EXPECT_EQ(table.size(), 1u);  // unchanged
  }
}

}  // namespace
}  // namespace agent
