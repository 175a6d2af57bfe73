// The converter's verdicts agree with xmllint's on the same documents.
#include "hostcontracts/xml_vmv_converter.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "hostcontracts/property_test_support.h"
#include "hostcontracts/vmv_helper.h"
#include "hostcontracts/xml_vmv_mapping.h"
#include "platform/test_support.h"

using VmVariantHelper::AutoPtr;
using VmVariantHelper::BOProperty::XmlVmvConverter;
using namespace property_test;

namespace {

// Every key a task may hold, with a value of its kind.
VmvList FullTask(const wchar_t* id, bool reversed) {
  // The thirteen text keys; each gets the value "text".
  const wchar_t* texts[] = {
      L"SCHEDULER_TASK_NAME",  L"SCHEDULER_TASK_ID",     L"SCHEDULER_TASK_TYPE",
      L"SCHEDULER_STARTDATE",  L"SCHEDULER_ENDDATE",     L"SCHEDULER_UNTILTIME",
      L"SCHEDULER_RUNASUSER",  L"SCHEDULER_RUNASDOMAIN", L"SCHEDULER_RUNASPASSWORD",
      L"SCHEDULER_START_TIME", L"SCHEDULER_SOFTWARE_ID", L"SCHEDULER_ACTION_ASSIGN",
      L"SCHEDULER_CALLER_ID"};
  // The twenty-eight integer keys, each set to 5; with the one boolean key this makes the 42
  // checked below.
  const wchar_t* integers[] = {L"SCHEDULER_ENABLED",
                               L"SCHEDULER_ENDDATEENABLED",
                               L"SCHEDULER_REPEATABLE",
                               L"SCHEDULER_REPEATINTERVAL",
                               L"SCHEDULER_REPEATOPTION",
                               L"SCHEDULER_UNTILOPTION",
                               L"SCHEDULER_UNTILDURATION",
                               L"SCHEDULER_RANDOMIZATIONENABLED",
                               L"SCHEDULER_RANDOMIZATIONWNDMINS",
                               L"SCHEDULER_ONCEADAYENABLED",
                               L"SCHEDULER_SCHEDULETYPE",
                               L"SCHEDULER_DAILY_REPEATDAYS",
                               L"SCHEDULER_WEEKLY_REPEATWEEKS",
                               L"SCHEDULER_WEEKLY_MASKDAYSOFWEEK",
                               L"SCHEDULER_MONTHLY_MONTHLYOPTION",
                               L"SCHEDULER_MONTHLY_DAYNUMOFMONTH",
                               L"SCHEDULER_MONTHLY_WEEKNUMOFMONTH",
                               L"SCHEDULER_MONTHLY_DAYOFWEEK",
                               L"SCHEDULER_MONTHLY_MASKMONTHSOFYEAR",
                               L"SCHEDULER_IDLE_IDLEMINUTES",
                               L"SCHEDULER_STOPSCANPERIOD",
                               L"SCHEDULER_SCANPERIOD",
                               L"SCHEDULER_RUNIFMISSED",
                               L"SCHEDULER_MISSEDTASKDELAY",
                               L"SCHEDULER_STARTUPDELAY",
                               L"SCHEDULER_SCHEDULE_TEMPLATE",
                               L"SCHEDULER_ASSIGN_MISSED",
                               L"SCHEDULER_MANAGED_TASK"};
  std::vector<VmvBase> properties;
  for (const wchar_t* key : texts) properties.push_back(VmvString(key, L"text"));
  for (const wchar_t* key : integers) properties.push_back(VmvInt(key, 5));
  properties.push_back(VmvBool(L"SCHEDULER_RUNAS_PASSWORD_ENCRYPTED", true));
  // 13 texts + 28 integers + 1 boolean = 42, so a key added to or dropped from the lists above
  // shows up here.
  EXPECT_EQ(properties.size(), 42u);
  VmvList task(L"Task");
  // The id attribute is set first in both orders; only the child elements are reversed.
  task.AppendAttribute(VmvString(L"id", id));
  if (reversed) {
    // Reversing the children checks that the schema accepts the keys in another order.
    for (auto it = properties.rbegin(); it != properties.rend(); ++it) task.Append(*it);
  } else {
    for (const VmvBase& property : properties) task.Append(property);
  }
  return task;
}

// Wraps one child, normally a Tasks list, in a businessObject root.
VmvList BusinessObject(const VmvBase& tasks) {
  VmvList root(L"businessObject");
  root.Append(tasks);
  return root;
}

// What xmllint says of the node laid out as XML.
bool XmllintAccepts(const VmVariant* node, const std::filesystem::path& file) {
  // Builds the XML the way the converter does, without the schema, so both validators judge the
  // same document.
  xml_safe::DocPtr doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
  std::string error;
  xmlNode* root = xml_vmv::BuildElement(doc.get(), node, nullptr, &error);
  EXPECT_NE(root, nullptr) << error;
  xmlDocSetRootElement(doc.get(), root);
  // The document must reach disk because xmllint reads it from the file named on its command line.
  EXPECT_GE(xmlSaveFile(file.c_str(), doc.get()), 0);
  // Both paths are wrapped in single quotes for the shell; output is discarded and only the exit
  // status counts, 0 meaning accepted.
  const std::string command = "xmllint --noout --schema '" + Narrow(SchemaPath().c_str()) + "' '" +
                              file.string() + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Each case is checked twice: the converter's verdict must match the expected one, and xmllint run
// on the same XML must agree with the converter.
TEST(XmlVmvConverterTest, AgreesWithXmllint) {
  VmvList withoutId(L"Task");
  withoutId.Append(VmvInt(L"SCHEDULER_ENABLED", 1));
  VmvList unknown = TaskData(L"u");
  unknown.Append(VmvString(L"SCHEDULER_NOT_A_KEY", L"x"));
  VmvList textInInteger(L"Task");
  textInInteger.AppendAttribute(VmvString(L"id", L"t"));
  textInInteger.Append(VmvString(L"SCHEDULER_ENABLED", L"yes"));
  VmvList twice = TaskData(L"twice");
  twice.Append(VmvInt(L"SCHEDULER_ENABLED", 0));
  // A double quote inside the id is expected to be refused by the schema.
  VmvList quoted = TaskData(L"say \"hi\"");
  VmvList import = BusinessObject(VmvList(L"Tasks", TaskData(L"imported")));
  import.AppendAttribute(VmvString(L"version", L"1.0"));
  // Two Tasks children in one businessObject are expected to break the schema, while one or none
  // is accepted above.
  VmvList twoLists = BusinessObject(VmvList(L"Tasks"));
  twoLists.Append(VmvList(L"Tasks"));

  struct Case {
    const char* name;
    VmvBase data;
    bool valid;
  };
  const Case cases[] = {
      {"a full task with every key", BusinessObject(VmvList(L"Tasks", FullTask(L"full", false))),
       true},
      {"the keys in another order", VmvList(L"Tasks", FullTask(L"reversed", true)), true},
      {"one task alone", FullTask(L"alone", false), true},
      {"a business object without tasks", VmvList(L"businessObject"), true},
      {"an import document with version 1.0", import, true},
      {"an unknown element", VmvList(L"Tasks", unknown), false},
      {"an integer key holding text", textInInteger, false},
      {"a task without id", withoutId, false},
      {"a key given twice", twice, false},
      {"an id with a double quote", quoted, false},
      {"two task lists", twoLists, false},
      {"an unknown root", VmvList(L"Other"), false},
  };
  platform::TempDir dir;
  // One converter serves every case, so a success must clear the error an earlier failure left.
  XmlVmvConverter converter(SchemaPath().c_str());
  // The loaded text must mention businessObject, which shows that getSchema returns the schema
  // file's content.
  ASSERT_NE(std::wstring(converter.getSchema()).find(L"businessObject"), std::wstring::npos);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AutoPtr<> node(c.data.BuildNewVmVariant());
    const bool ours = converter.validate(node.get());
    EXPECT_EQ(ours, c.valid) << Narrow(converter.getLastError());
    // The same file path is overwritten for each case.
    EXPECT_EQ(XmllintAccepts(node.get(), dir.path() / "case.xml"), ours);
    // Every refusal must come with a non-empty reason.
    if (!ours) {
      EXPECT_NE(*converter.getLastError(), L'\0');
    }
  }
}

// A converter without a schema refuses everything, a failed load names the path, and after a good
// load null or control-character data is still refused.
TEST(XmlVmvConverterTest, RefusesWhatCannotBeChecked) {
  XmlVmvConverter empty;
  AutoPtr<> task(TaskData(L"a").BuildNewVmVariant());
  // Refused before the data is looked at, since schema_ is still null.
  EXPECT_FALSE(empty.validate(task.get()));  // no schema yet
  EXPECT_STREQ(empty.getSchema(), L"");
  // The error from a missing file must name the path that was asked for.
  EXPECT_FALSE(empty.addSchema(L"/nonexistent/TaskSchedulerBL.xsd"));
  EXPECT_NE(std::wstring(empty.getLastError()).find(L"/nonexistent"), std::wstring::npos);
  ASSERT_TRUE(empty.addSchema(SchemaPath().c_str()));
  // The same task that was refused above is accepted once a schema is in place.
  EXPECT_TRUE(empty.validate(task.get()));
  // A null node must be refused too.
  EXPECT_FALSE(empty.validate(nullptr));
  // U+0001 is a character XML cannot carry, so this node cannot be laid out as a document.
  AutoPtr<> control(
      VmvList(L"Task", VmvString(L"SCHEDULER_TASK_TYPE", L"a\x01")).BuildNewVmVariant());
  EXPECT_FALSE(empty.validate(control.get()));
}

}  // namespace
