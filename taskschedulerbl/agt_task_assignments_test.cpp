#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "taskschedulerbl/agttaskschedulebl.h"

namespace {

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

TEST(AssignedTasksText, ReadsOddEntriesAndWritesTheCanonicalForm) {
  struct Case {
    const wchar_t* text;
    TaskAssignmentMap loaded;
    const wchar_t* written;
  };
  const Case cases[] = {
      {L"", {}, L""},
      {L"K1:HOST_TP_2200:C1;K2:HOST_CO_2200:C2",
       {{L"K1", {L"HOST_TP_2200", L"C1"}}, {L"K2", {L"HOST_CO_2200", L"C2"}}},
       L"K1:HOST_TP_2200:C1;K2:HOST_CO_2200:C2"},
      // Written back in key order, whatever order it was read in.
      {L"K2:S2:C2;K1:S1:C1",
       {{L"K1", {L"S1", L"C1"}}, {L"K2", {L"S2", L"C2"}}},
       L"K1:S1:C1;K2:S2:C2"},
      // No software id: loaded, dropped when written.
      {L"K3:", {{L"K3", {L"", L""}}}, L""},
      {L"K3", {{L"K3", {L"", L""}}}, L""},
      {L"K3:;K1:S1:C1", {{L"K1", {L"S1", L"C1"}}, {L"K3", {L"", L""}}}, L"K1:S1:C1"},
      // The last of several caller pieces wins.
      {L"K4:S4:C4:C5", {{L"K4", {L"S4", L"C5"}}}, L"K4:S4:C5"},
      // Empty pieces after the key are skipped.
      {L"K5::S5::C5", {{L"K5", {L"S5", L"C5"}}}, L"K5:S5:C5"},
      // No caller id: an empty one, kept as such.
      {L"K6:S6", {{L"K6", {L"S6", L""}}}, L"K6:S6:"},
      {L"K6:S6:", {{L"K6", {L"S6", L""}}}, L"K6:S6:"},
      // Empty entries and separators at the ends are skipped.
      {L";;K1:S1:C1;;", {{L"K1", {L"S1", L"C1"}}}, L"K1:S1:C1"},
      // A later entry for the same key replaces the earlier one.
      {L"K1:S1:C1;K1:S2:C2", {{L"K1", {L"S2", L"C2"}}}, L"K1:S2:C2"},
      // Keys compare ignoring case, as the agent's task names do: a later
      // entry in another case replaces the earlier one, key and all.
      {L"k1:S:c;K1:S:C", {{L"K1", {L"S", L"C"}}}, L"K1:S:C"},
      {L"K1:S:C;k1:S:c", {{L"k1", {L"S", L"c"}}}, L"k1:S:c"},
      // ... and order so too.
      {L"b:S:C;A:S:C", {{L"A", {L"S", L"C"}}, {L"b", {L"S", L"C"}}}, L"A:S:C;b:S:C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    AgtTaskScheduleClass task;
    task.AssignmentsFromText(c.text);
    EXPECT_EQ(task.assignments, c.loaded);
    EXPECT_EQ(task.AssignmentsToText(), c.written);

    // What was written reads back to the same text.
    AgtTaskScheduleClass again;
    again.AssignmentsFromText(task.AssignmentsToText());
    EXPECT_EQ(again.AssignmentsToText(), c.written);
  }
}

// Records whose ids hold no separator come back from their text as they
// were; an id with a separator would come back as other records, which is
// why an assignment refuses it (RecordSeparatorIn).
TEST(AssignedTasksText, RecordsWithoutSeparatorsComeBackFromTheirText) {
  struct Record {
    const wchar_t* key;
    const wchar_t* softwareId;
    const wchar_t* callerId;
  };
  const std::vector<std::vector<Record>> cases = {
      {},
      {{L"E1", L"HOST_TP_2200", L""}},
      {{L"{0c1e}", L"HOST_CO_2200", L"BO_ONE"}, {L"policy-scan-1", L"OTHER_9000", L""}},
      {{L"", L"S", L"C"}, {L"K", L"S", L" "}, {L"K\u00e9", L"S\nT", L"C=1,2"}},
  };
  for (const auto& records : cases) {
    AgtTaskScheduleClass task;
    for (const Record& r : records) task.SetAssignment(r.key, r.softwareId, r.callerId);
    SCOPED_TRACE(Narrow(task.AssignmentsToText()));
    AgtTaskScheduleClass back;
    back.AssignmentsFromText(task.AssignmentsToText());
    EXPECT_EQ(back.assignments, task.assignments);
  }
  // What a separator does, and what tells it.
  AgtTaskScheduleClass forged;
  forged.SetAssignment(L"A;VICTIM:OTHER_9000:", L"HOST_TP_2200", L"");
  AgtTaskScheduleClass back;
  back.AssignmentsFromText(forged.AssignmentsToText());
  EXPECT_EQ(back.assignments.count(L"VICTIM"), 1u);
  EXPECT_EQ(RecordSeparatorIn(L"A;VICTIM:OTHER_9000:"), L';');
  EXPECT_EQ(RecordSeparatorIn(L"BO:X"), L':');
  EXPECT_EQ(RecordSeparatorIn(L"policy-scan-1"), L'\0');
  EXPECT_EQ(RecordSeparatorIn(L""), L'\0');
}

TEST(AssignedTasksText, LongTextsAreNotCut) {
  AgtTaskScheduleClass task;
  for (int i = 0; i < 200; ++i) {
    task.SetAssignment(L"KEY" + std::to_wstring(1000 + i), L"HOST_TP_2200", L"CALLER");
  }
  const std::wstring text = task.AssignmentsToText();
  ASSERT_GT(text.size(), 2048u);
  AgtTaskScheduleClass back;
  back.AssignmentsFromText(text);
  EXPECT_EQ(back.assignments, task.assignments);
}

// A task of the common module: the GUID keys are assignments, and the aliases
// tie each GUID to the caller's external id.
class Aliases : public ::testing::Test {
 protected:
  void SetUp() override {
    task.SetAssignment(L"{G1}", L"HOST_CO_2200", L"K1");
    task.SetAlias(L"{G1}", L"Ext-One");
    task.SetAssignment(L"{G2}", L"HOST_CO_2200", L"K2");
    task.SetAlias(L"{G2}", L"Ext");
    task.SetAlias(L"{G9}", L"Orphan");  // alias without an assignment
    task.SetAssignment(L"Direct", L"HOST_TP_2200", L"");
  }
  AgtTaskScheduleClass task;
};

TEST_F(Aliases, LookupFindsDirectKeysAndWholeAliasTextsIgnoringCase) {
  struct Case {
    const wchar_t* key;
    bool found;
    const wchar_t* softwareId;
  };
  const Case cases[] = {
      {L"Direct", true, L"HOST_TP_2200"},
      {L"DIRECT", true, L"HOST_TP_2200"},  // keys too, as the agent's task names
      {L"{g1}", true, L"HOST_CO_2200"},
      {L"{G1}", true, L"HOST_CO_2200"},
      {L"EXT-ONE", true, L"HOST_CO_2200"},
      {L"ext", true, L"HOST_CO_2200"},             // {G2}'s text, not a prefix of {G1}'s
      {L"ext-one-and-more", false, L"unchanged"},  // alias texts are never prefixes
      {L"Ex", false, L"unchanged"},
      {L"", false, L"unchanged"},
      {L"Orphan", false, L"unchanged"},  // its alias names no assignment
      {L"Unknown", false, L"unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.key));
    std::wstring softwareId = L"unchanged";
    EXPECT_EQ(task.LookupSoftwareId(c.key, &softwareId), c.found);
    EXPECT_EQ(softwareId, c.softwareId);
    EXPECT_EQ(task.IsAssigned(c.key), c.found);
  }
}

TEST_F(Aliases, LookupTakesTheLastMatchingAliasAndRemoveTheFirst) {
  // Two aliases stand for "Ext-One": {G1}'s and {G3}'s, in key order.
  task.SetAssignment(L"{G3}", L"OTHER", L"K3");
  task.SetAlias(L"{G3}", L"EXT-ONE");
  std::wstring softwareId;
  ASSERT_TRUE(task.LookupSoftwareId(L"Ext-One", &softwareId));
  EXPECT_EQ(softwareId, L"OTHER");  // {G3}, the last

  ASSERT_TRUE(task.RemoveAssignment(L"Ext-One"));
  EXPECT_EQ(task.assignments.count(L"{G1}"), 0u);  // {G1}, the first
  EXPECT_EQ(task.assignments.count(L"{G3}"), 1u);
  EXPECT_EQ(task.assignmentAliases.size(), 4u);  // aliases stay
  ASSERT_TRUE(task.RemoveAssignment(L"Ext-One"));
  EXPECT_EQ(task.assignments.count(L"{G3}"), 0u);
  EXPECT_FALSE(task.RemoveAssignment(L"Ext-One"));
  EXPECT_EQ(task.assignments.count(L"{G2}"), 1u);  // "Ext" is another id

  EXPECT_TRUE(task.RemoveAssignment(L"Direct"));
  EXPECT_FALSE(task.RemoveAssignment(L"Direct"));
  EXPECT_FALSE(task.RemoveAssignment(L"Orphan"));
}

TEST_F(Aliases, LookupAliasIsByNameIgnoringCase) {
  std::wstring text = L"-", softwareId = L"-", callerId = L"-";
  EXPECT_FALSE(task.LookupAlias(L"Ext-One", &text, &softwareId, &callerId));  // a text
  EXPECT_FALSE(task.LookupAlias(L"{G1", &text, &softwareId, &callerId));
  EXPECT_EQ(text, L"-");
  ASSERT_TRUE(task.LookupAlias(L"{g1}", &text, &softwareId, &callerId));
  EXPECT_EQ(text, L"Ext-One");
  EXPECT_EQ(softwareId, L"HOST_CO_2200");
  EXPECT_EQ(callerId, L"K1");

  softwareId = callerId = L"-";
  ASSERT_TRUE(task.LookupAlias(L"{G9}", &text, &softwareId, &callerId));
  EXPECT_EQ(text, L"Orphan");
  EXPECT_EQ(softwareId, L"-");  // no assignment: ids untouched
}

TEST_F(Aliases, NameCoversKeyComparesAliasNamesAndNameForKeyAliasTexts) {
  EXPECT_TRUE(task.AliasNameCoversKey(L"{g1}"));
  EXPECT_TRUE(task.AliasNameCoversKey(L"{G9}"));          // assigned or not
  EXPECT_FALSE(task.AliasNameCoversKey(L"{G2}-suffix"));  // names are never prefixes
  EXPECT_FALSE(task.AliasNameCoversKey(L"Ext-One"));      // a text, not a name
  EXPECT_FALSE(task.AliasNameCoversKey(L"{G"));
  EXPECT_FALSE(task.AliasNameCoversKey(L""));

  std::wstring name = L"-";
  EXPECT_FALSE(task.AliasNameForKey(L"{G1}", &name));  // a name, not a text
  EXPECT_EQ(name, L"-");
  ASSERT_TRUE(task.AliasNameForKey(L"ext-one", &name));
  EXPECT_EQ(name, L"{G1}");
  ASSERT_TRUE(task.AliasNameForKey(L"EXT", &name));
  EXPECT_EQ(name, L"{G2}");
  name = L"-";
  EXPECT_FALSE(task.AliasNameForKey(L"Ext-Two", &name));  // "Ext" is only a prefix
  EXPECT_FALSE(task.AliasNameForKey(L"", &name));
  EXPECT_EQ(name, L"-");
}

// With ids "1" and "12" of one task, "12" never reaches "1", whichever
// record operation asks, and "1" never reaches "12".
TEST(TaskAssignments, AnIdNeverStandsForAnotherThatItBegins) {
  AgtTaskScheduleClass task;
  task.SetAssignment(L"{A}", L"S-ONE", L"K");
  task.SetAlias(L"{A}", L"1");
  task.SetAssignment(L"{B}", L"S-TWELVE", L"K");
  task.SetAlias(L"{B}", L"12");

  std::wstring softwareId, name;
  ASSERT_TRUE(task.LookupSoftwareId(L"12", &softwareId));
  EXPECT_EQ(softwareId, L"S-TWELVE");
  ASSERT_TRUE(task.LookupSoftwareId(L"1", &softwareId));
  EXPECT_EQ(softwareId, L"S-ONE");
  ASSERT_TRUE(task.AliasNameForKey(L"12", &name));
  EXPECT_EQ(name, L"{B}");
  EXPECT_FALSE(task.IsAssigned(L"123"));
  EXPECT_FALSE(task.AliasNameCoversKey(L"{A}2"));

  ASSERT_TRUE(task.RemoveAssignment(L"12"));
  EXPECT_EQ(task.assignments.count(L"{A}"), 1u);
  std::wstring key = L"12", text;
  ASSERT_TRUE(task.TakeAlias(&key, &text));
  EXPECT_EQ(key, L"{B}");
  EXPECT_EQ(task.assignmentAliases, (AssignmentAliasMap{{L"{A}", L"1"}}));
  EXPECT_FALSE(task.RemoveAssignment(L"12"));
  key = L"12";
  EXPECT_FALSE(task.TakeAlias(&key, &text));
  EXPECT_TRUE(task.IsAssigned(L"1"));
}

// An alias with an empty name or text stands for nothing, not even for an
// empty id or an assignment with an empty key.
TEST(TaskAssignments, AnAliasWithAnEmptyNameOrTextStandsForNothing) {
  AgtTaskScheduleClass task;
  task.SetAssignment(L"", L"S", L"");
  task.SetAlias(L"", L"E");
  task.SetAssignment(L"{G}", L"S", L"");
  task.SetAlias(L"{G}", L"");
  std::wstring softwareId = L"-", name = L"-";
  for (const wchar_t* id : {L"E", L""}) {
    SCOPED_TRACE(Narrow(id));
    EXPECT_FALSE(task.AliasNameForKey(id, &name));
    std::wstring key = id, text;
    EXPECT_FALSE(task.TakeAlias(&key, &text));
  }
  EXPECT_FALSE(task.LookupSoftwareId(L"E", &softwareId));
  EXPECT_FALSE(task.RemoveAssignment(L"E"));
  EXPECT_FALSE(task.AliasNameCoversKey(L""));
  EXPECT_EQ(softwareId, L"-");
  EXPECT_EQ(name, L"-");
  EXPECT_EQ(task.assignments.size(), 2u);
  EXPECT_EQ(task.assignmentAliases.size(), 2u);
}

TEST_F(Aliases, TakeAliasByExactNameOrByTextReplacingTheKey) {
  std::wstring key = L"{G2}", text;
  ASSERT_TRUE(task.TakeAlias(&key, &text));
  EXPECT_EQ(key, L"{G2}");
  EXPECT_EQ(text, L"Ext");
  EXPECT_EQ(task.assignmentAliases.count(L"{G2}"), 0u);

  key = L"EXT-ONE";
  ASSERT_TRUE(task.TakeAlias(&key, &text));
  EXPECT_EQ(key, L"{G1}");
  EXPECT_EQ(text, L"Ext-One");
  EXPECT_EQ(task.assignmentAliases.count(L"{G1}"), 0u);

  key = L"Ext-One";  // gone now
  text = L"-";
  EXPECT_FALSE(task.TakeAlias(&key, &text));
  EXPECT_EQ(key, L"Ext-One");
  EXPECT_EQ(text, L"-");
  // Assignments are not touched by taking aliases.
  EXPECT_EQ(task.assignments.size(), 3u);
}

TEST(TaskAssignments, SetReplacesAndIsCopiedWithTheTask) {
  AgtTaskScheduleClass task;
  task.SetAssignment(L"K", L"S1", L"C1");
  task.SetAssignment(L"K", L"S2", L"C2");
  ASSERT_EQ(task.assignments.size(), 1u);
  EXPECT_EQ(task.assignments.at(L"K"), (TaskAssignment{L"S2", L"C2"}));

  AgtTaskScheduleClass copy = task;
  copy.SetAssignment(L"K", L"S3", L"C3");
  copy.SetAlias(L"K", L"E");
  EXPECT_EQ(task.assignments.at(L"K").softwareId, L"S2");
  EXPECT_TRUE(task.assignmentAliases.empty());
}

}  // namespace
