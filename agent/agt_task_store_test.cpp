/*
 * Tests AgtTaskStore against real files on disk. The fixture opens a fresh task file one folder
 * below a temporary directory, so Open has to create that folder too. Reopen gives a second,
 * independent connection to the same file, which shows that values reach other connections and
 * survive closing. The cases cover letter case in names, what Update keeps, refusals that change
 * nothing, the order of storing, the service flag, an older run history, file modes, files that
 * are no task file, and two processes writing at once.
 */
#include "agent/agt_task_store.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "agent/agt_server_results.h"
#include "agent/agt_test_support.h"
#include "platform/sqlite_database.h"
#include "platform/test_support.h"

namespace agent {
namespace {

class AgtTaskStoreTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp stops gtest from running the test body, so no test ever uses a null
  // store_.
  void SetUp() override { ASSERT_EQ(AgtTaskStore::Open(path_, &store_), S_OK); }

  // Uses EXPECT rather than ASSERT because ASSERT only works in functions returning void; a failed
  // open returns an empty pointer.
  std::unique_ptr<AgtTaskStore> Reopen() {
    std::unique_ptr<AgtTaskStore> other;
    EXPECT_EQ(AgtTaskStore::Open(path_, &other), S_OK);
    return other;
  }

  platform::TempDir dir_;
  // dir_ is declared first so it is constructed before this initialiser reads its path.
  std::filesystem::path path_ = dir_.path() / "state" / "agent.db";
  std::unique_ptr<AgtTaskStore> store_;
};

TEST_F(AgtTaskStoreTest, EveryValueSurvivesAnotherConnection) {
  const AgtTaskRecord task = testing::FullTask(L"Daily Scan");
  ASSERT_EQ(store_->Insert(task), S_OK);

  std::unique_ptr<AgtTaskStore> other = Reopen();
  AgtTaskRecord loaded;
  ASSERT_EQ(other->Load(L"Daily Scan", &loaded), S_OK);
  // Comparing whole records shows that every field round-trips through another connection,
  // settings and status values included.
  EXPECT_EQ(loaded, task);

  std::vector<AgtTaskRecord> all;
  ASSERT_EQ(other->List(&all), S_OK);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], task);
}

TEST_F(AgtTaskStoreTest, NamesIgnoreLetterCaseAndKeepTheirOwn) {
  ASSERT_EQ(store_->Insert(testing::FullTask(L"Daily Scan")), S_OK);
  // The case-folded name is what must be unique, so another spelling of the same name is refused.
  EXPECT_EQ(store_->Insert(testing::FullTask(L"DAILY SCAN")), kAgtTaskExists);

  AgtTaskRecord loaded;
  ASSERT_EQ(store_->Load(L"daily scan", &loaded), S_OK);
  EXPECT_EQ(loaded.name, L"Daily Scan");

  // An update under another case keeps the stored name.
  loaded.name = L"DAILY scan";
  loaded.displayName = L"changed";
  ASSERT_EQ(store_->Update(loaded), S_OK);
  ASSERT_EQ(store_->Load(L"Daily Scan", &loaded), S_OK);
  EXPECT_EQ(loaded.name, L"Daily Scan");
  EXPECT_EQ(loaded.displayName, L"changed");

  // Delete also finds the task whatever the letter case.
  EXPECT_EQ(store_->Delete(L"DAILY SCAN"), S_OK);
  EXPECT_EQ(store_->Load(L"Daily Scan", &loaded), kAgtTaskNotFound);
}

TEST_F(AgtTaskStoreTest, UpdateReplacesValuesAndSettingsButNotTheStatus) {
  AgtTaskRecord task = testing::FullTask(L"T");
  ASSERT_EQ(store_->Insert(task), S_OK);

  task.settings = {{L"Only", L"one", L"entry"}};
  task.schedule.startHour = 2;
  task.status = kAgtTaskHasFailed;
  task.lastRunResult = 99;
  task.runCount = 99;
  ASSERT_EQ(store_->Update(task), S_OK);

  AgtTaskRecord loaded;
  ASSERT_EQ(store_->Load(L"T", &loaded), S_OK);
  EXPECT_EQ(loaded.settings, task.settings);
  EXPECT_EQ(loaded.schedule.startHour, 2);
  // The status values are still the ones the insert stored, because Update leaves them alone; only
  // SetStatus below changes them, and it finds the task by "t".
  EXPECT_EQ(loaded.status, kAgtTaskIsSuccessful);
  EXPECT_EQ(loaded.lastRunResult, -7);
  EXPECT_EQ(loaded.runCount, 3);

  ASSERT_EQ(store_->SetStatus(L"t", kAgtTaskHasFailed, 5, 4), S_OK);
  ASSERT_EQ(store_->Load(L"T", &loaded), S_OK);
  EXPECT_EQ(loaded.status, kAgtTaskHasFailed);
  EXPECT_EQ(loaded.lastRunResult, 5);
  EXPECT_EQ(loaded.runCount, 4);
}

TEST_F(AgtTaskStoreTest, MissingTasksAndBadNamesAreRefusedWithoutChange) {
  AgtTaskRecord untouched = testing::FullTask(L"keep");
  EXPECT_EQ(store_->Load(L"none", &untouched), kAgtTaskNotFound);
  // A failed Load leaves *out as it was, so it still equals a freshly built record.
  EXPECT_EQ(untouched, testing::FullTask(L"keep"));
  EXPECT_EQ(store_->Update(testing::FullTask(L"none")), kAgtTaskNotFound);
  EXPECT_EQ(store_->Delete(L"none"), kAgtTaskNotFound);
  EXPECT_EQ(store_->SetStatus(L"none", 1, 1, 1), kAgtTaskNotFound);

  EXPECT_EQ(store_->Insert(testing::FullTask(L"")), E_INVALIDARG);
  // 0xD800 is a high surrogate with no low partner, so the text is not valid Unicode and has no
  // UTF-8 form.
  const std::wstring loneSurrogate(1, static_cast<wchar_t>(0xD800));
  EXPECT_EQ(store_->Insert(testing::FullTask(loneSurrogate)), E_INVALIDARG);
  AgtTaskRecord badText = testing::FullTask(L"bad text");
  badText.settings.push_back({L"s", L"k", loneSurrogate});
  // Here the name is valid and the bad text sits in a setting value, so the whole insert must
  // still be refused.
  EXPECT_EQ(store_->Insert(badText), E_INVALIDARG);

  // A failed insert leaves nothing behind, not even a task without settings.
  std::vector<AgtTaskRecord> all;
  ASSERT_EQ(store_->List(&all), S_OK);
  EXPECT_TRUE(all.empty());
}

TEST_F(AgtTaskStoreTest, ListKeepsTheOrderOfStoring) {
  // The names are out of alphabetical order, so a listing sorted by name would fail the checks
  // below.
  for (const wchar_t* name : {L"zeta", L"Alpha", L"mid"}) {
    ASSERT_EQ(store_->Insert(testing::FullTask(name)), S_OK);
  }
  std::vector<AgtTaskRecord> all;
  ASSERT_EQ(store_->List(&all), S_OK);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].name, L"zeta");
  EXPECT_EQ(all[1].name, L"Alpha");
  EXPECT_EQ(all[2].name, L"mid");
}

TEST_F(AgtTaskStoreTest, ServiceStateIsStoredAndStartsRunning) {
  bool running = false;
  ASSERT_EQ(store_->GetServiceRunning(&running), S_OK);
  EXPECT_TRUE(running);
  ASSERT_EQ(store_->SetServiceRunning(false), S_OK);
  ASSERT_EQ(Reopen()->GetServiceRunning(&running), S_OK);
  EXPECT_FALSE(running);
  // A null out-pointer is refused with E_POINTER.
  EXPECT_EQ(store_->GetServiceRunning(nullptr), E_POINTER);
}

// A file whose history predates the reason column keeps its runs, reads
// them with no reason, and records new ones with theirs; a skipped entry
// leaves the task's values and its last run alone.
TEST_F(AgtTaskStoreTest, AnOlderHistoryIsKeptAndSkippedEntriesAreNoRuns) {
  ASSERT_EQ(store_->Insert(testing::FullTask(L"Old")), S_OK);
  AgtRunEntry old;
  old.runId = "old-run";
  old.trigger = "schedule";
  old.started = 1000;
  old.occurrence = 1000;
  ASSERT_EQ(store_->history().Begin(L"Old", old), S_OK);
  old.ended = 1010;
  old.status = kAgtTaskHasFailed;
  old.result = 3;
  old.note = "it failed";
  ASSERT_EQ(store_->history().End(L"Old", old), S_OK);
  // Closes the store first, so the raw connection below alters the file without it.
  store_.reset();
  {
    std::unique_ptr<platform::SqliteDatabase> db;
    ASSERT_TRUE(
        platform::SqliteDatabase::Open(path_, platform::SqliteDatabase::Access::kReadWrite, &db)
            .ok());
    // Dropping the reason column gives the file the layout of an older history; Open must still
    // accept it.
    ASSERT_TRUE(db->RunInTransaction("drop the column", true, [&] {
                    db->Exec("ALTER TABLE agent_task_runs DROP COLUMN reason");
                    return true;
                  }).ok());
  }
  ASSERT_EQ(AgtTaskStore::Open(path_, &store_), S_OK);

  AgtRunEntry skipped;
  skipped.runId = "skipped";
  skipped.trigger = "schedule";
  skipped.started = 2000;
  skipped.note = "skipped: run x still ran";
  ASSERT_EQ(store_->history().RecordSkipped(L"Old", skipped), S_OK);
  skipped.ended = 2300;
  skipped.note = "skipped 2 times: run x still ran";
  // Recording the same runId again updates that entry, so it gets a new end and note but no second
  // row, as the count of 3 below shows.
  ASSERT_EQ(store_->history().RecordSkipped(L"Old", skipped), S_OK);  // the same entry
  AgtRunEntry queued;
  queued.runId = "queued";
  queued.trigger = "schedule";
  // It started before the skipped entry at 2000, yet List returns it first, so the order is not by
  // start time.
  queued.started = 1500;
  queued.reason = "queued at ...";
  ASSERT_EQ(store_->history().Begin(L"Old", queued), S_OK);

  std::vector<AgtRunEntry> runs;
  ASSERT_EQ(store_->history().List(L"Old", 10, &runs), S_OK);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].reason, "queued at ...");
  EXPECT_EQ(runs[1].status, kAgtRunSkipped);
  EXPECT_EQ(runs[1].started, 2000);
  EXPECT_EQ(runs[1].ended, 2300);
  EXPECT_EQ(runs[1].note, "skipped 2 times: run x still ran");
  EXPECT_EQ(runs[2].runId, "old-run");
  EXPECT_EQ(runs[2].note, "it failed");
  EXPECT_EQ(runs[2].reason, "");

  // The skipped entry, the latest, is no run: the last run is the queued
  // one's start.
  std::map<std::string, AgtTaskTiming> timings;
  ASSERT_EQ(store_->ListTimings(&timings), S_OK);
  EXPECT_EQ(timings[AgtTaskStore::FoldName(L"Old")].lastRun, 1500);
  AgtTaskRecord task;
  ASSERT_EQ(store_->Load(L"Old", &task), S_OK);
  // The old run's End added one to the run count and set the last result to 3; the skipped entries
  // changed neither.
  EXPECT_EQ(task.runCount, testing::FullTask(L"Old").runCount + 1);  // the old run's end
  EXPECT_EQ(task.lastRunResult, 3);
}

TEST_F(AgtTaskStoreTest, FileAndFolderAreOwnerOnly) {
  struct stat info {};
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  // The 0777 mask drops the file-type bits: the file is read/write for its owner only, and the
  // folder is 0700.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(path_.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(AgtTaskStoreOpenTest, RefusesWhatIsNoTaskFile) {
  platform::TempDir dir;
  std::unique_ptr<AgtTaskStore> store;
  EXPECT_EQ(AgtTaskStore::Open({}, &store), E_INVALIDARG);

  const auto garbage = dir.path() / "garbage.db";
  // 4096 bytes of 'x' are no SQLite header, so the open must fail and record a reason.
  std::ofstream(garbage) << std::string(4096, 'x');
  EXPECT_TRUE(FAILED(AgtTaskStore::Open(garbage, &store)));
  // On failure Open leaves *out empty.
  EXPECT_EQ(store, nullptr);
  EXPECT_FALSE(AgtTaskStore::LastErrorDetail().empty());

  // A folder where the file should be.
  EXPECT_TRUE(FAILED(AgtTaskStore::Open(dir.path(), &store)));
}

// Two processes write the same file at once; both must succeed, every task
// must arrive, and neither may see "database is locked".
TEST(AgtTaskStoreProcessesTest, TwoWritersAtOnceBothSucceed) {
  platform::TempDir dir;
  const auto path = dir.path() / "agent.db";
  {
    std::unique_ptr<AgtTaskStore> create;
    ASSERT_EQ(AgtTaskStore::Open(path, &create), S_OK);
  }
  constexpr int kTasksEach = 40;
  pid_t children[2];
  for (int child = 0; child < 2; ++child) {
    // The store that created the file was closed before forking, and each child opens its own
    // store, since a store must not be used across fork().
    children[child] = fork();
    ASSERT_GE(children[child], 0);
    if (children[child] == 0) {
      std::unique_ptr<AgtTaskStore> store;
      int failures = AgtTaskStore::Open(path, &store) == S_OK ? 0 : 1;
      // A failed open counts as one failure and skips the loop, so the child exits with 1.
      for (int i = 0; store && i < kTasksEach; ++i) {
        AgtTaskRecord task =
            testing::FullTask(L"p" + std::to_wstring(child) + L"-" + std::to_wstring(i));
        failures += store->Insert(task) == S_OK ? 0 : 1;
        task.displayName = L"updated";
        failures += store->Update(task) == S_OK ? 0 : 1;
      }
      // _exit skips atexit handlers and static destructors, so the child ends without running the
      // parent process's test teardown; the exit code alone says whether any call failed.
      _exit(failures == 0 ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  std::unique_ptr<AgtTaskStore> store;
  ASSERT_EQ(AgtTaskStore::Open(path, &store), S_OK);
  std::vector<AgtTaskRecord> all;
  ASSERT_EQ(store->List(&all), S_OK);
  // 2 × 40 = 80 tasks: none was lost to a busy file.
  ASSERT_EQ(all.size(), 2u * kTasksEach);
  for (const AgtTaskRecord& task : all) {
    EXPECT_EQ(task.displayName, L"updated");
    // Each task still has every setting it was given, so every Update rewrote its settings
    // completely.
    EXPECT_EQ(task.settings.size(), 3u);
  }
}

}  // namespace
}  // namespace agent
