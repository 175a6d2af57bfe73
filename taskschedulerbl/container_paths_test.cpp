// The path texts of the task container and the routines that build and read
// them.
#include "taskschedulerbl/container_paths.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using namespace container_paths;

TEST(ContainerPathsTest, JoinPutsOneSeparatorBeforeEachPart) {
  struct Case {
    const wchar_t* first;
    const wchar_t* second;
    const wchar_t* joined;
  };
  // A leading slash on either part collapses to one, an empty part vanishes, and slashes inside a
  // part are kept as they are.
  const Case cases[] = {
      {L"businessObject", L"Tasks", L"/businessObject/Tasks"},
      {L"/businessObject", L"/Tasks", L"/businessObject/Tasks"},
      {L"/businessObject", L"Tasks", L"/businessObject/Tasks"},
      {L"", L"Tasks", L"/Tasks"},
      {L"businessObject", L"", L"/businessObject"},
      {L"", L"", L""},
      {L"a/b", L"c", L"/a/b/c"},
  };
  for (const Case& c : cases) {
    // Names each case, so a failing expectation shows which pair it came from.
    SCOPED_TRACE(testing::Message() << "\"" << c.first << "\" + \"" << c.second << "\"");
    EXPECT_EQ(JoinPath(c.first, c.second), c.joined);
  }
  // The layout constants must agree with what JoinPath builds from the element names.
  EXPECT_EQ(JoinPath(kRootName, kTasksName), kTaskListPath);
  EXPECT_EQ(JoinPath(kTaskListPath, kTaskName), kEveryTaskPath);
}

TEST(ContainerPathsTest, ATaskIsAddressedByItsNameInAnIdPredicate) {
  EXPECT_EQ(TaskPath(L"Daily Scan"), L"/businessObject/Tasks/Task[@id=\"Daily Scan\"]");
  // The predicate is appended to any path, including a relative one.
  EXPECT_EQ(WithIdPredicate(L"Tasks/Task", L"x"), L"Tasks/Task[@id=\"x\"]");
  // Names are not escaped or formatted: they go in as they are.
  EXPECT_EQ(TaskPath(L"100% 'full' %s"), L"/businessObject/Tasks/Task[@id=\"100% 'full' %s\"]");
  // An empty name still yields a complete predicate; nothing here rejects it.
  EXPECT_EQ(TaskPath(L""), L"/businessObject/Tasks/Task[@id=\"\"]");
}

TEST(ContainerPathsTest, ExtractTaskIdReadsTheFirstPredicate) {
  struct Case {
    const wchar_t* path;
    const wchar_t* id;
  };
  // Only a double-quoted predicate behind a "/" counts; an unclosed one reads to the end, and of
  // two predicates the first wins.
  const Case cases[] = {
      {L"/businessObject/Tasks/Task[@id=\"Full Scan\"]", L"Full Scan"},
      {L"/businessObject/Tasks/Task[@id=\"Full Scan\"]/SCHEDULER_ENABLED", L"Full Scan"},
      {L"/businessObject/Tasks/Task[@id=\"\"]", L""},
      {L"/businessObject/Tasks", L""},
      {L"", L""},
      {L"/Task[@id=\"unclosed", L"unclosed"},
      {L"/Task[@id=\"first\"]/Task[@id=\"second\"]", L"first"},
      {L"/Task[@id='single']", L""},
      {L"Task[@id=\"no leading separator\"]", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path);
    EXPECT_EQ(ExtractTaskId(c.path), c.id);
  }
  // A name built by TaskPath must read back unchanged.
  EXPECT_EQ(ExtractTaskId(TaskPath(L"Weekly Update")), L"Weekly Update");
}

TEST(ContainerPathsTest, TaskPropertyPathsAreRelativeToTheTask) {
  EXPECT_EQ(TaskPropertyPath(L"SCHEDULER_ENABLED"), L"/Task/SCHEDULER_ENABLED");
  // A leading slash on the name is not doubled.
  EXPECT_EQ(TaskPropertyPath(L"/SCHEDULER_ENABLED"), L"/Task/SCHEDULER_ENABLED");
  // The copied paths are relative to the Task container and carry no leading slash, unlike
  // TaskPropertyPath.
  EXPECT_STREQ(kCopiedPropertyPaths[0], L"Task/SCHEDULER_TASK_TYPE");
  EXPECT_STREQ(kCopiedPropertyPaths[1], L"Task/SCHEDULER_SOFTWARE_ID");
  EXPECT_STREQ(kCopiedPropertyPaths[2], L"Task/SCHEDULER_ACTION_ASSIGN");
  EXPECT_STREQ(kCopiedPropertyPaths[3], L"Task/SCHEDULER_CALLER_ID");
}

TEST(ContainerPathsTest, OnlyNamesWithoutADoubleQuoteCanBeAddressed) {
  EXPECT_TRUE(IsAddressableTaskName(L"Daily Scan"));
  // Single quotes are allowed, since the predicate is delimited by double quotes.
  EXPECT_TRUE(IsAddressableTaskName(L"it's 'quoted'"));
  EXPECT_FALSE(IsAddressableTaskName(L"say \"hi\""));
  EXPECT_FALSE(IsAddressableTaskName(L"\""));
}

TEST(ContainerPathsTest, FilesJoinTheirFolderWithOneSeparatorAlwaysAdded) {
  EXPECT_EQ(FileInFolder(L"/var/data", kDataFileName), L"/var/data/TaskSchedulerBL.xml");
  // A trailing slash on the folder is not trimmed, so the result holds two.
  EXPECT_EQ(FileInFolder(L"/var/data/", kDataFileName), L"/var/data//TaskSchedulerBL.xml");
  EXPECT_EQ(FileInFolder(L"/opt/prog", kSchemaFileName), L"/opt/prog/TaskSchedulerBL.xsd");
}

}  // namespace
