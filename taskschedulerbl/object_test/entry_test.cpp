// The module's entry: what InitializeInBloh hands back, the single object,
// the release function, and what the module exports.
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "taskschedulerbl/object_test/scheduler_test_host.h"

namespace scheduler_test {
namespace {

using EntryTest = SchedulerTestHost;

// The object comes back uninitialized; only a later Start initializes it. The creation message is
// logged exactly once.
TEST_F(EntryTest, HandsBackTheObjectItsNameAndTheReleaseFunction) {
  ASSERT_NE(object(), nullptr);
  ASSERT_NE(entryName(), nullptr);
  EXPECT_STREQ(entryName(), L"SCHEDULER");
  EXPECT_STREQ(object()->GetBOName(), L"SCHEDULER");
  EXPECT_NE(releaseFunction(), nullptr);
  EXPECT_FALSE(object()->IsInitialized());
  EXPECT_EQ(Logged(8, L"Created scheduler object successfully").size(), 1u);

  // The module owns the object: the framework's references never free it.
  EXPECT_EQ(object()->lifetime(), blframework::BlObject::Lifetime::kOwnerDeletes);
  // After one AddRef, each Release still answers 1, and the object goes on answering its name, so
  // the framework's counting never drops it.
  object()->AddRef();
  EXPECT_EQ(object()->Release(), 1);
  EXPECT_EQ(object()->Release(), 1);
  EXPECT_STREQ(object()->GetBOName(), L"SCHEDULER");
}

TEST_F(EntryTest, ASecondCallHandsBackTheSameObjectWithoutMakingOne) {
  blframework::BlObject* first = object();
  // The log is cleared so that any creation message after this point could only come from a second
  // object.
  log_->Clear();
  ASSERT_EQ(Create(), 0);
  EXPECT_EQ(object(), first);
  EXPECT_TRUE(Logged(8, L"Created scheduler object successfully").empty());
}

TEST_F(EntryTest, RefusesMissingOutParameters) {
  const EntryFunction entry = ModuleEntry();
  ASSERT_NE(entry, nullptr);
  blframework::BlObject* made = nullptr;
  const wchar_t* name = nullptr;
  ReleaseFunction release = nullptr;
  // Each call passes one null out-parameter, and each is refused with 32; `made` must stay null,
  // so nothing is handed out on refusal.
  EXPECT_EQ(entry(nullptr, &name, &release), 32);
  EXPECT_EQ(entry(&made, nullptr, &release), 32);
  EXPECT_EQ(entry(&made, &name, nullptr), 32);
  EXPECT_EQ(made, nullptr);
}

TEST_F(EntryTest, AfterTheReleaseFunctionTheEntryMakesAFreshObject) {
  ASSERT_EQ(Start(), 0);
  // Releasing a started object must also let go of the data folder, or the next object's start
  // would find it locked.
  Release();
  EXPECT_FALSE(DataFolderLocked()) << "the released object still holds the data folder";
  log_->Clear();

  ASSERT_EQ(Create(), 0);
  ASSERT_NE(object(), nullptr);
  EXPECT_EQ(Logged(8, L"Created scheduler object successfully").size(), 1u);
  EXPECT_FALSE(object()->IsInitialized()) << "the fresh object took over the old one's state";
  EXPECT_EQ(Start(), 0);
  EXPECT_TRUE(object()->IsInitialized());
}

TEST_F(EntryTest, TheReleaseFunctionWithoutAnObjectDoesNothing) {
  ReleaseFunction release = releaseFunction();
  Release();
  // This is the saved release function, called once more after Release already ran; the entry must
  // still make an object afterwards.
  release();  // a framework that calls it twice
  ASSERT_EQ(Create(), 0);
  EXPECT_NE(object(), nullptr);
}

// The module's dynamic symbol table holds the entry and the object's class,
// and nothing of the code inside it.
TEST(ModuleExportsTest, OnlyTheEntryAndTheObjectClass) {
  // The -D, --defined-only and -C options list only defined dynamic symbols, with demangled names,
  // so they can be matched as C++ text below.
  const std::string command = std::string("nm -D --defined-only -C '") + TSCHED_OBJECT_MODULE + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> names;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    // "<address> <type> <name>"
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // The name begins after the second space, as in "0000000000001a40 T InitializeInBloh". A line
    // with fewer than two spaces is skipped.
    const std::size_t type = text.find(' ');
    const std::size_t name = type == std::string::npos ? type : text.find(' ', type + 1);
    if (name != std::string::npos) names.push_back(text.substr(name + 1));
  }
  // Without this check, an nm that printed nothing would pass the loop below vacuously.
  ASSERT_FALSE(names.empty()) << "nm listed nothing for " << TSCHED_OBJECT_MODULE;

  // std::regex_match needs the whole name to match, so a symbol that only contains the class name
  // is still rejected.
  const std::regex allowed(
      "InitializeInBloh|TaskSchedulerBlObject::.*|"
      "(vtable|typeinfo|typeinfo name) for TaskSchedulerBlObject");
  bool entry = false;
  bool initInstance = false;
  for (const std::string& name : names) {
    EXPECT_TRUE(std::regex_match(name, allowed)) << "exported: " << name;
    entry = entry || name == "InitializeInBloh";
    // Requiring InitInstance shows the class's members are exported, not only its vtable and
    // typeinfo.
    initInstance = initInstance || name.starts_with("TaskSchedulerBlObject::InitInstance(");
  }
  EXPECT_TRUE(entry);
  EXPECT_TRUE(initInstance);
}

}  // namespace
}  // namespace scheduler_test
