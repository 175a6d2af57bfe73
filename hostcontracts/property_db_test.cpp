// Loading and saving the property database: round trips, refused files,
// failed saves, the installer, and a writer killed at random moments.
#include "hostcontracts/property_db.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "hostcontracts/data_folder_installer.h"
#include "hostcontracts/property_test_support.h"
#include "hostcontracts/vmv_helper.h"
#include "hostcontracts/vmv_view.h"
#include "platform/test_support.h"

using VmVariantHelper::BOProperty::AProperty;
using VmVariantHelper::BOProperty::PropertyContainer;
using VmVariantHelper::BOProperty::PropertyDB;
using VmVariantHelper::BOProperty::xmlDataStore;
using namespace property_test;

namespace {

// Each test gets a fresh temporary folder, and DataFile is the container file inside it.
class PropertyDbTest : public ::testing::Test {
 protected:
  std::filesystem::path DataFile() const { return dir_.path() / "TaskSchedulerBL.xml"; }

  platform::TempDir dir_;
};

// Sets a value and appends a property whose text needs escaping, then saves. A second database on
// the same store reloads the file and checks that values, text and types came back.
TEST_F(PropertyDbTest, SavedChangesLoadBackAndTheFileIsPrivate) {
  WriteFile(DataFile(), ContainerXml(TaskXml("Daily Scan") + TaskXml("Weekly", 0, "UPDATE")));
  xmlDataStore store(Wide(DataFile()).c_str(), SchemaPath().c_str());
  PropertyDB db(&store);
  ASSERT_TRUE(db.load()) << Narrow(db.getLastError());

  PropertyContainer* task = db.findContainer(L"/businessObject/Tasks/Task[@id=\"Daily Scan\"]");
  ASSERT_NE(task, nullptr);
  AProperty* enabled = task->get(L"Task/SCHEDULER_ENABLED");
  ASSERT_NE(enabled, nullptr);
  VmVariantHelper::AutoPtr<> zero(VmvInt(L"SCHEDULER_ENABLED", 0).BuildNewVmVariant());
  ASSERT_TRUE(enabled->setValue(zero.get()));
  ASSERT_TRUE(task->append(BasicUtils::NameValuePair(L"SCHEDULER_RUNASUSER", L"a<b>&\"c\"")));
  enabled->release();
  task->release();
  ASSERT_TRUE(db.save()) << Narrow(db.getLastError());
  // 0600: only the owner may read and write the saved file.
  EXPECT_EQ(FileMode(DataFile()), 0600u);

  PropertyDB again(&store);
  ASSERT_TRUE(again.load()) << Narrow(again.getLastError());
  VmVariantHelper::AutoPtr<> task2;
  ASSERT_EQ(again.queryData(L"/businessObject/Tasks/Task[@id=\"Daily Scan\"]", task2.out()), 0);
  VmvView view(task2.get());
  EXPECT_EQ(view[L"SCHEDULER_ENABLED"].Type(), 3u);
  EXPECT_EQ(view[L"SCHEDULER_ENABLED"].Int(), 0);
  // Quotes, angle brackets and the ampersand come back unchanged, so the escaping on save and the
  // unescaping on load match.
  EXPECT_STREQ(view[L"SCHEDULER_RUNASUSER"].String(), L"a<b>&\"c\"");
  // A property the test never touched still reads back typed, not as text.
  EXPECT_EQ(view[L"SCHEDULER_RUNAS_PASSWORD_ENCRYPTED"].Type(), 2u);
  EXPECT_TRUE(view[L"SCHEDULER_RUNAS_PASSWORD_ENCRYPTED"].Bool());
}

// One refused input. Empty content means no file is written at all, so the load sees a missing
// file.
struct RefusedFile {
  const char* name;
  std::string content;  // empty: no file at all
  const char* reason;   // a fragment of the error text
};

TEST_F(PropertyDbTest, RefusedFilesFailTheLoadWithFileLineAndReasonAndStayUntouched) {
  // Nested entities, each level holding ten of the one below: &d; would expand to 1,000 copies of
  // the ten-letter a, which is 10,000 characters. The load must refuse the entities rather than
  // expand them.
  const std::string laughs =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE businessObject [\n"
      " <!ENTITY a \"aaaaaaaaaa\">\n <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
      " <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
      " <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n]>\n"
      "<businessObject><Tasks><Task id=\"x\"><SCHEDULER_TASK_TYPE>&d;</SCHEDULER_TASK_TYPE>"
      "</Task></Tasks></businessObject>\n";
  const std::string external =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE businessObject [\n"
      " <!ENTITY ext SYSTEM \"file:///etc/passwd\">\n]>\n"
      "<businessObject><Tasks><Task id=\"x\"><SCHEDULER_TASK_TYPE>&ext;</SCHEDULER_TASK_TYPE>"
      "</Task></Tasks></businessObject>\n";
  // 100u << 20 is 104,857,600 letters in one element, well past the read limit.
  const std::string huge =
      ContainerXml("<Task id=\"x\"><SCHEDULER_TASK_TYPE>" + std::string(100u << 20, 'a') +
                   "</SCHEDULER_TASK_TYPE></Task>");
  // Each reason is a fragment that must appear in the error along with the file path. For
  // "malformed", ":3:" is the position of the closing tag on the third line.
  const RefusedFile cases[] = {
      {"missing", "", "No such file"},
      {"empty", " ", "TaskSchedulerBL.xml:1:"},
      {"malformed", "<businessObject>\n<Tasks>\n</businessObject>", ":3:"},
      {"unknown element", ContainerXml("<Task id=\"x\"><FOO>1</FOO></Task>"), "FOO"},
      {"integer holding text",
       ContainerXml("<Task id=\"x\"><SCHEDULER_ENABLED>yes</SCHEDULER_ENABLED></Task>"),
       "SCHEDULER_ENABLED"},
      {"task without id", ContainerXml("<Task/>"), "id"},
      {"billion laughs", laughs, "entit"},
      {"external entity", external, "entit"},
      {"100 MB of text", huge, "exceeds the limit"},
  };
  for (const RefusedFile& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is removed first, so the previous case cannot leak into the "missing" case.
    std::filesystem::remove(DataFile());
    if (!c.content.empty()) WriteFile(DataFile(), c.content);
    xmlDataStore store(Wide(DataFile()).c_str(), SchemaPath().c_str());
    PropertyDB db(&store);
    EXPECT_FALSE(db.load());
    const std::wstring error = db.getLastError();
    EXPECT_NE(error.find(Wide(DataFile())), std::wstring::npos)
        << std::string(error.begin(), error.end());
    const std::string reason = c.reason;
    EXPECT_NE(error.find(std::wstring(reason.begin(), reason.end())), std::wstring::npos)
        << std::string(error.begin(), error.end());
    // A container that never loaded is never written over the file.
    EXPECT_FALSE(db.save());
    // A missing file must stay missing, and any other file must keep its length, which shows the
    // refused save wrote nothing.
    if (c.content.empty()) {
      EXPECT_FALSE(std::filesystem::exists(DataFile()));
    } else {
      EXPECT_EQ(ReadFile(DataFile()).size(), c.content.size());
    }
  }
}

TEST_F(PropertyDbTest, AFailedSaveLeavesTheOldFileAndSaysWhy) {
  const std::string original = ContainerXml(TaskXml("A"));
  WriteFile(DataFile(), original);
  xmlDataStore store(Wide(DataFile()).c_str(), SchemaPath().c_str());
  PropertyDB db(&store);
  ASSERT_TRUE(db.load());
  PropertyContainer* tasks = db.getContainer(L"/businessObject/Tasks");
  ASSERT_NE(tasks, nullptr);
  // 200 added tasks make the new file far larger than the 1 KiB the child may write, so the save
  // must hit that limit.
  for (int i = 0; i < 200; ++i) {
    VmVariantHelper::AutoPtr<> task(
        TaskData((L"T" + std::to_wstring(i)).c_str()).BuildNewVmVariant());
    PropertyContainer* added = tasks->appendContainer(task.get());
    ASSERT_NE(added, nullptr);
    added->release();
  }
  tasks->release();

  // A full disk: the child may write no more than 1 KiB to any file.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
    // child.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
      1024, 1024
    };
    setrlimit(RLIMIT_FSIZE, &limit);
    const bool saved = db.save();
    const std::wstring error = db.getLastError();
    // _exit skips static destructors and gtest teardown that the child shares with the parent.
    _exit(!saved && error.find(L"File too large") != std::wstring::npos ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The parent still sees the original bytes: the cut-short write never replaced the data file.
  EXPECT_EQ(ReadFile(DataFile()), original);

  // A file that cannot be replaced.
  const auto blocked = dir_.path() / "blocked";
  // A non-empty folder stands at the target path. The store is driven directly, without a
  // database, to show its write refuses to replace it.
  std::filesystem::create_directories(blocked / "x");
  xmlDataStore blockedStore(Wide(blocked).c_str(), SchemaPath().c_str());
  std::string error;
  xml_safe::DocPtr doc = xml_safe::Parse(original, "original", &error);
  ASSERT_TRUE(doc);
  EXPECT_FALSE(blockedStore.write(doc.get(), true, &error));
  EXPECT_NE(error.find("cannot replace"), std::string::npos) << error;
  EXPECT_TRUE(std::filesystem::is_directory(blocked / "x"));

  // Only the data file remains: no temporary file is left behind.
  std::size_t files = 0;
  // Only regular files are counted, so the "blocked" folder does not count. A count of 1 means no
  // temporary file from either failed write is left.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    files += entry.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(files, 1u);
}

TEST_F(PropertyDbTest, AShapeThatBreaksTheSchemaIsNotSaved) {
  const std::string original = ContainerXml(TaskXml("A"));
  WriteFile(DataFile(), original);
  xmlDataStore store(Wide(DataFile()).c_str(), SchemaPath().c_str());
  PropertyDB db(&store);
  ASSERT_TRUE(db.load());
  // The path is relative to the root container, unlike the absolute paths elsewhere.
  PropertyContainer* tasks = db.getContainer(L"Tasks");
  ASSERT_NE(tasks, nullptr);
  // A Task without an id breaks the schema, so the save must fail, name "id" in the error and
  // leave the file as it was.
  PropertyContainer* task = tasks->appendContainer(L"Task");  // no "id" yet
  ASSERT_NE(task, nullptr);
  EXPECT_FALSE(db.save());
  EXPECT_NE(std::wstring(db.getLastError()).find(L"id"), std::wstring::npos);
  EXPECT_EQ(ReadFile(DataFile()), original);
  // A name with a double quote could never be addressed; it is refused.
  EXPECT_FALSE(task->addAttribute(L"id", L"say \"hi\""));
  // Once the id is added, the same unsaved container saves, and a fresh load finds it by that id.
  ASSERT_TRUE(task->addAttribute(L"id", L"B"));
  EXPECT_TRUE(db.save()) << Narrow(db.getLastError());
  task->release();
  tasks->release();
  PropertyDB again(&store);
  ASSERT_TRUE(again.load());
  PropertyContainer* b = again.findContainer(L"/businessObject/Tasks/Task[@id=\"B\"]");
  EXPECT_NE(b, nullptr);
  if (b != nullptr) b->release();
}

// The file goes into a "data" folder that does not exist yet. The installer creates it with mode
// 0600 and an empty Tasks list. A second call over an existing file must keep its bytes.
TEST_F(PropertyDbTest, InstallerCreatesTheDefaultContainerOnlyWhenMissing) {
  const auto file = dir_.path() / "data" / "TaskSchedulerBL.xml";
  std::wstring error;
  ASSERT_TRUE(VmVariantHelper::BOProperty::InstallDefaultContainer(Wide(file).c_str(), &error));
  EXPECT_EQ(FileMode(file), 0600u);
  xmlDataStore store(Wide(file).c_str(), SchemaPath().c_str());
  PropertyDB db(&store);
  ASSERT_TRUE(db.load()) << Narrow(db.getLastError());
  VmVariantHelper::AutoPtr<> tasks;
  ASSERT_EQ(db.queryData(L"/businessObject/Tasks", tasks.out()), 0);
  EXPECT_EQ(VmvView(tasks.get()).Type(), 7u);
  EXPECT_EQ(VmvView(tasks.get()).Count(), 0u);

  WriteFile(file, ContainerXml(TaskXml("Kept")));
  ASSERT_TRUE(VmVariantHelper::BOProperty::InstallDefaultContainer(Wide(file).c_str(), &error));
  EXPECT_EQ(ReadFile(file), ContainerXml(TaskXml("Kept")));
}

// Six rounds: a child saves in a loop until it is killed with SIGKILL. The fixed seed makes the
// delays the same on every run, and 20 + random() % 80 gives 20 to 99 ms.
TEST_F(PropertyDbTest, AWriterKilledAtAnyMomentLeavesALoadableFile) {
  WriteFile(DataFile(), ContainerXml(TaskXml("seed")));
  std::mt19937 random(12345);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      xmlDataStore store(Wide(DataFile()).c_str(), SchemaPath().c_str());
      PropertyDB db(&store);
      if (!db.load()) _exit(2);
      PropertyContainer* tasks = db.getContainer(L"/businessObject/Tasks");
      // The loop never ends by itself. Exit code 2 means the load failed and 3 means a save
      // failed; the assertion below reports either one.
      for (int i = 0;; ++i) {
        // Content varies: the list grows and shrinks.
        if (i % 50 == 49) {
          db.removeContainer(L"Tasks");
          tasks->release();
          tasks = db.appendContainer(L"Tasks");
        }
        VmVariantHelper::AutoPtr<> task(
            TaskData((L"T" + std::to_wstring(i)).c_str(), i % 2).BuildNewVmVariant());
        PropertyContainer* added = tasks->appendContainer(task.get());
        if (added != nullptr) added->release();
        if (!db.save()) _exit(3);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 80));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // A child that was not killed by a signal exited on its own, which means a load or save
    // failed.
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped by itself with " << WEXITSTATUS(status);
    // Whenever the kill landed, a fresh store and database must still load the file on disk as
    // complete and valid.
    xmlDataStore store(Wide(DataFile()).c_str(), SchemaPath().c_str());
    PropertyDB db(&store);
    EXPECT_TRUE(db.load()) << Narrow(db.getLastError());
  }
}

}  // namespace
