// Starts that fail: a data file that cannot be loaded, folders the framework
// does not give, and a data folder that another host holds. A failed start
// publishes nothing, leaves the object stopped, never writes the data file
// and leaves nothing behind that a later start would trip over.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "taskschedulerbl/object_test/scheduler_test_host.h"

namespace scheduler_test {
namespace {

using StartFailureTest = SchedulerTestHost;

// messages counts everything the sink holds, so callers clear it before the start they check.
void ExpectStoppedAndSilent(blframework::BlObject* object, const TestMessageSink& messages) {
  EXPECT_FALSE(object->IsInitialized());
  EXPECT_EQ(messages.size(), 0u) << "a failed start published";
}

// Each case replaces the data file with its bytes, or removes it. The start must return 32 and log
// exactly one load failure, and must keep neither the folder lock nor the agent callback. The stop
// must leave the file as it was.
TEST_F(StartFailureTest, ADataFileThatCannotBeLoadedFailsTheStartAndIsNeverWritten) {
  struct Case {
    const char* label;
    std::string bytes;  // empty with missing: no file at all
    bool missing;
  };
  const Case cases[] = {
      {"missing file", "", true},
      {"empty file", "", false},
      {"not XML", "this is not a container", false},
      {"cut off", "<?xml version=\"1.0\"?>\n<businessObject>\n  <Tasks>\n", false},
      {"not the schema's layout",
       "<?xml version=\"1.0\"?>\n<businessObject><Jobs/></businessObject>\n", false},
      {"a task without its id",
       "<?xml version=\"1.0\"?>\n<businessObject><Tasks><Task/></Tasks></businessObject>\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    messages_.Clear();
    log_->Clear();
    if (c.missing) {
      std::filesystem::remove(dataFile());
    } else {
      WriteDataFile(c.bytes);
    }

    // Every refused start in this file returns 32.
    EXPECT_EQ(Start(), 32);
    ExpectStoppedAndSilent(object(), messages_);
    EXPECT_EQ(Logged(3, L"Failed to load container!!! [").size(), 1u);
    EXPECT_FALSE(DataFolderLocked()) << "a failed start kept the data folder";
    EXPECT_FALSE(FireAgentStarted()) << "a failed start registered the callback";

    EXPECT_EQ(Stop(), 0);
    EXPECT_EQ(messages_.size(), 0u);
    // The file exists after the stop exactly when the case wrote one, so the stop creates no data
    // file.
    EXPECT_EQ(std::filesystem::exists(dataFile()), !c.missing) << "the stop made a data file";
    if (!c.missing) {
      EXPECT_EQ(DataFileBytes(), c.bytes) << "the stop wrote the data file";
    }
    // No save is even tried after a failed start.
    EXPECT_TRUE(Logged(3, L"Failed to save container").empty());
  }

  // Nothing of the failed starts stands in the way of a good one.
  std::filesystem::remove(dataFile());
  // An empty container in place after all the failed cases; a normal start then publishes once.
  ASSERT_NO_FATAL_FAILURE(InstallEmptyContainer());
  messages_.Clear();
  EXPECT_EQ(Start(), 0);
  EXPECT_EQ(Published(L"BusinessObject.Available").size(), 1u);
}

// UseConfig or FailConfig decides what BLGetConfig hands the object. A status of 0 goes with an
// initialised object and one publication, and 32 with neither.
TEST_F(StartFailureTest, FoldersTheFrameworkGives) {
  const std::wstring data = platform::Utf8ToWide(dataDir().string());
  const std::wstring schema = platform::Utf8ToWide(schemaDir().string());
  const std::wstring empty = platform::Utf8ToWide((stateDir() / "empty").string());
  // An install folder without a schema, so the container cannot be loaded.
  std::filesystem::create_directory(stateDir() / "empty");
  struct Case {
    const char* label;
    std::wstring dataDir;
    std::wstring installDir;
    long failure;  // BLGetConfig fails with this when non-zero
    long status;
    const wchar_t* logged;  // a severity-3 line, or null
  };
  const Case cases[] = {
      {"both folders", data, schema, 0, 0, nullptr},
      {"data folder ending in a separator", data + L"/", schema, 0, 0, nullptr},
      {"no install folder", data, L"", 0, 32, L"Failed to get XML/XSD path using BLGetConfig"},
      {"no data folder", L"", schema, 0, 32, L"Failed to get XML/XSD path using BLGetConfig"},
      {"BLGetConfig fails", L"", L"", 8, 32, L" BLGetConfig failed [8]"},
      {"no schema in the install folder", data, empty, 0, 32, L"Failed to load container!!! ["},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.failure != 0) {
      FailConfig(c.failure);
    } else {
      UseConfig(c.dataDir, c.installDir);
    }
    messages_.Clear();
    log_->Clear();
    // Compared after the stop only for a failing start.
    const std::string before = DataFileBytes();

    EXPECT_EQ(Start(), c.status);
    EXPECT_EQ(object()->IsInitialized(), c.status == 0);
    EXPECT_EQ(Published(L"BusinessObject.Available").size(), c.status == 0 ? 1u : 0u);
    if (c.logged != nullptr) {
      const std::vector<std::wstring> lines = Logged(3, c.logged);
      ASSERT_FALSE(lines.empty());
      // rfind(text, 0) == 0 is a prefix test: the first matching line must begin with the text,
      // leading space included, as in " BLGetConfig failed [8]".
      EXPECT_EQ(lines[0].rfind(c.logged, 0), 0u) << "the line does not begin with the text";
    } else {
      EXPECT_TRUE(Logged(3, L"").empty());
    }
    EXPECT_EQ(Stop(), 0);
    if (c.status != 0) {
      EXPECT_EQ(DataFileBytes(), before);
    }
  }
}

// While another holder has the folder lock, the start is refused before the container is read,
// because no load failure is logged. Once that lock's scope ends the object starts, and then holds
// the lock itself, so a later holder's held() is false.
TEST_F(StartFailureTest, ASecondHostOnTheSameDataFolderIsRefused) {
  {
    ForeignFolderLock otherHost(lockFile());
    ASSERT_TRUE(otherHost.held());
    EXPECT_EQ(Start(), 32);
    ExpectStoppedAndSilent(object(), messages_);
    EXPECT_EQ(Logged(3, L"is in use by another process").size(), 1u);
    EXPECT_TRUE(Logged(3, L"Failed to load container").empty()) << "read a held container";
    EXPECT_EQ(Stop(), 0);
  }
  // Once the other host is gone the object starts, and now it refuses others.
  EXPECT_EQ(Start(), 0);
  ForeignFolderLock lateHost(lockFile());
  EXPECT_FALSE(lateHost.held());
}

// A data folder that does not exist cannot be locked. The start is refused, and it does not create
// the folder.
TEST_F(StartFailureTest, ADataFolderThatCannotBeLockedIsRefused) {
  UseConfig(platform::Utf8ToWide((stateDir() / "no such folder").string()),
            platform::Utf8ToWide(schemaDir().string()));
  EXPECT_EQ(Start(), 32);
  ExpectStoppedAndSilent(object(), messages_);
  EXPECT_EQ(Logged(3, L"Failed to lock the data folder").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(stateDir() / "no such folder"));
}

}  // namespace
}  // namespace scheduler_test
