// The task commands' views of a whole read, and the XML import form that
// export writes and import reads back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/task_view.h"
#include "host/task_xml.h"
#include "host/variant_json.h"
#include "hostcontracts/vmv_builder.h"
#include "hostcontracts/vmv_view.h"
#include "platform/codepage.h"

namespace tsched {
namespace {

using ::testing::HasSubstr;

// The container's schema file under TSCHED_SCHEMA_DIR, used by every XML conversion in these
// tests.
const std::string kSchema = std::string(TSCHED_SCHEMA_DIR) + "/TaskSchedulerBL.xsd";

// A bare Task list whose only content is its id attribute; callers append the properties.
VmvList Task(const wchar_t* id) {
  VmvList task(L"Task");
  task.AppendAttribute(VmvString(L"id", id));
  return task;
}

// A read of the whole business object as the object answers it: the
// container's tasks marked unmanaged, then one managed agent task.
VmVariantHelper::AutoPtr<VmVariant> WholeRead() {
  // The container's task carries all three installation keys, with SCHEDULER_MANAGED_TASK as 0, so
  // it counts as unmanaged and the import form must strip those keys from it.
  VmvList own = Task(L"Nightly Scan");
  own.Append(VmvInt(L"SCHEDULER_ENABLED", 1))
      .Append(VmvString(L"SCHEDULER_STARTDATE", L"02:30 03/01/2025"))
      .Append(VmvInt(L"SCHEDULER_SCHEDULETYPE", 1))
      .Append(VmvInt(L"SCHEDULER_WEEKLY_MASKDAYSOFWEEK", 10))
      .Append(VmvString(L"SCHEDULER_RUNASUSER", L"sc\u00e4nner"))
      .Append(VmvString(L"SCHEDULER_RUNASPASSWORD", L"cHJvdGVjdGVkIHRleHQ="))
      .Append(VmvBool(L"SCHEDULER_RUNAS_PASSWORD_ENCRYPTED", true))
      .Append(VmvString(L"SCHEDULER_ACTION_ASSIGN", L"TP-SCAN"))
      .Append(VmvString(L"SCHEDULER_TASK_ID", L"{6D6F8A8D-DFFD-4562-9673-003DD789763F}"))
      .Append(VmvInt(L"SCHEDULER_ASSIGN_MISSED", 1))
      .Append(VmvInt(L"SCHEDULER_MANAGED_TASK", 0));
  // A task with no properties beyond its mark, whose name is written in a non-Latin script.
  VmvList empty = Task(L"Empty \u6771\u4eac");
  empty.Append(VmvInt(L"SCHEDULER_MANAGED_TASK", 0));
  // The managed task has an empty password, which the hiding test expects to stay empty, and the
  // mark 1, which makes the import form drop the whole task.
  VmvList managed = Task(L"{4A5B}");
  managed.Append(VmvString(L"SCHEDULER_TASK_NAME", L"Agent Scan"))
      .Append(VmvString(L"SCHEDULER_RUNASPASSWORD", L""))
      .Append(VmvInt(L"SCHEDULER_MANAGED_TASK", 1));
  VmvList tasks(L"Tasks");
  tasks.Append(own).Append(empty).Append(managed);
  VmvList root(L"businessObject");
  root.Append(tasks);
  return VmVariantHelper::AutoPtr<VmVariant>(root.BuildNewVmVariant());
}

TEST(TaskViewTest, ReadsTasksFieldsAndTheManagedMark) {
  const auto whole = WholeRead();
  const std::vector<TaskEntry> tasks = TasksOf(whole.get());
  // Three entries: every Task child is read, the managed one included.
  ASSERT_EQ(tasks.size(), 3u);
  EXPECT_EQ(tasks[0].name, L"Nightly Scan");
  EXPECT_FALSE(tasks[0].managed);
  // Integers come back as decimal text, and booleans as "true" further down.
  EXPECT_EQ(tasks[0].fields.at("SCHEDULER_WEEKLY_MASKDAYSOFWEEK"), "10");
  EXPECT_EQ(tasks[0].fields.at("SCHEDULER_RUNASUSER"), "sc\u00e4nner");
  EXPECT_EQ(tasks[0].fields.at("SCHEDULER_RUNAS_PASSWORD_ENCRYPTED"), "true");
  EXPECT_TRUE(tasks[2].managed);
  // Names match without regard to letter case, as the object compares them.
  EXPECT_EQ(FindTask(tasks, L"NIGHTLY scan"), &tasks[0]);
  // A prefix of a name does not count as a match.
  EXPECT_EQ(FindTask(tasks, L"Nightly"), nullptr);
  // Anything but a business object has no tasks.
  EXPECT_TRUE(TasksOf(nullptr).empty());
  const auto text =
      VmVariantHelper::AutoPtr<VmVariant>(VmvString(L"Tasks", L"x").BuildNewVmVariant());
  EXPECT_TRUE(TasksOf(text.get()).empty());
}

TEST(TaskViewTest, HidesASetPasswordOnly) {
  const auto whole = WholeRead();
  const std::vector<TaskEntry> tasks = TasksOf(whole.get());
  const auto shown = WithPasswordHidden(tasks[0].node);
  // The set password reads kHiddenPassword, while the id attribute and the other fields keep their
  // values.
  EXPECT_STREQ(VmvView(shown.get())[L"SCHEDULER_RUNASPASSWORD"].String(), kHiddenPassword);
  EXPECT_STREQ(VmvView(shown.get()).AttributeValue(L"id"), L"Nightly Scan");
  EXPECT_EQ(VmvView(shown.get())[L"SCHEDULER_ENABLED"].Int(), 1);
  const auto unset = WithPasswordHidden(tasks[2].node);
  // An empty password is left empty rather than masked.
  EXPECT_STREQ(VmvView(unset.get())[L"SCHEDULER_RUNASPASSWORD"].String(), L"");
}

TEST(TaskViewTest, ImportFormLeavesOutManagedTasksAndWhatTheInstallationMakes) {
  const auto whole = WholeRead();
  const auto form = ImportForm(whole.get());
  ASSERT_TRUE(form);
  EXPECT_STREQ(VmvView(form.get()).AttributeValue(L"version"), L"2.0");
  const std::vector<TaskEntry> tasks = TasksOf(form.get());
  // Two tasks remain, because the managed one is dropped.
  ASSERT_EQ(tasks.size(), 2u);
  for (const TaskEntry& task : tasks) {
    SCOPED_TRACE(platform::WideToUtf8(task.name));
    for (const char* key :
         {"SCHEDULER_MANAGED_TASK", "SCHEDULER_TASK_ID", "SCHEDULER_ASSIGN_MISSED"}) {
      // Streaming the key into the expectation names the offending key in a failure message.
      EXPECT_EQ(task.fields.count(key), 0u) << key;
    }
  }
  // The assignment travels: an import makes it again.
  EXPECT_EQ(tasks[0].fields.at("SCHEDULER_ACTION_ASSIGN"), "TP-SCAN");
  // The protected password stays as the container keeps it.
  EXPECT_EQ(tasks[0].fields.at("SCHEDULER_RUNASPASSWORD"), "cHJvdGVjdGVkIHRleHQ=");
}

TEST(TaskXmlTest, ExportThenImportGivesBackTheSameData) {
  const auto form = ImportForm(WholeRead().get());
  std::string xml;
  std::string error;
  ASSERT_TRUE(VariantToXml(form.get(), kSchema, &xml, &error)) << error;
  EXPECT_THAT(xml, HasSubstr("<businessObject version=\"2.0\">"));
  EXPECT_THAT(xml, HasSubstr("<Task id=\"Nightly Scan\">"));
  EXPECT_THAT(xml, HasSubstr("<SCHEDULER_RUNAS_PASSWORD_ENCRYPTED>true<"));
  const auto back = XmlToVariant(xml, "tasks.xml", kSchema, &error);
  ASSERT_TRUE(back) << error;
  // Comparing the JSON forms checks that the XML round trip loses nothing of the import form.
  EXPECT_EQ(VariantToJson(back.get()), VariantToJson(form.get()));
}

TEST(TaskXmlTest, RefusesDocumentsTheContainerCouldNotHold) {
  struct Case {
    const char* what;
    const char* xml;
    const char* says;
  };
  // Each case pairs a document with a piece of text that the error must contain, such as the file
  // name with a line number for errors found in the content.
  const Case cases[] = {
      {"a number that is no number",
       "<businessObject><Tasks><Task id=\"A\">\n<SCHEDULER_ENABLED>yes</SCHEDULER_ENABLED>"
       "</Task></Tasks></businessObject>",
       "in.xml:2:"},
      {"a task without id", "<businessObject><Tasks><Task/></Tasks></businessObject>", "id"},
      {"a key the schema does not know",
       "<businessObject><Tasks><Task id=\"A\"><BOGUS>1</BOGUS></Task></Tasks></businessObject>",
       "BOGUS"},
      {"a name with a double quote",
       "<businessObject><Tasks><Task id=\"A&quot;B\"/></Tasks></businessObject>", "in.xml:1:"},
      {"an entity declaration", "<!DOCTYPE businessObject [<!ENTITY x \"y\">]><businessObject/>",
       "in.xml"},
      {"not XML", "<businessObject>", "in.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_FALSE(XmlToVariant(c.xml, "in.xml", kSchema, &error));
    EXPECT_THAT(error, HasSubstr(c.says));
  }
  std::string error;
  // A schema file that cannot be found is an error that names that file.
  EXPECT_FALSE(XmlToVariant("<businessObject/>", "in.xml", "/nonexistent.xsd", &error));
  EXPECT_THAT(error, HasSubstr("nonexistent.xsd"));
}

}  // namespace
}  // namespace tsched
