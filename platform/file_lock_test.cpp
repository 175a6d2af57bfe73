/*
 * Exercises ExclusiveFileLock with several holders in one process, which exclude each other as
 * separate processes would, each test working in its own TempDir. The tests cover taking and
 * releasing the lock, the owner-only mode of a newly created lock file, the refusal of links and
 * missing folders, waiting with LockWithin, and the holder text that RecordHolder and Record write
 * and the static RecordedHolder and RecordedText read back. A holder must have the lock before it
 * can record anything.
 */
#include "platform/file_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/test_support.h"

namespace platform {
namespace {

TEST(ExclusiveFileLockTest, OneHolderAtATimeAndTheFileStaysOwnerOnly) {
  TempDir dir;
  const std::string path = (dir.path() / "folder.lock").string();

  ExclusiveFileLock first;
  ASSERT_EQ(first.TryLock(path), FileLockResult::kLocked);
  EXPECT_TRUE(first.IsLocked());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Only the permission bits are compared: a lock file created by TryLock must be readable and
  // writable by its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ExclusiveFileLock second;
  // A second object in the same process is refused like another process would be, and a refused
  // holder keeps holding nothing.
  EXPECT_EQ(second.TryLock(path), FileLockResult::kHeld);
  EXPECT_FALSE(second.IsLocked());

  first.Unlock();
  EXPECT_FALSE(first.IsLocked());
  // Once released, the same file can be taken by the waiting object without being recreated.
  EXPECT_EQ(second.TryLock(path), FileLockResult::kLocked);
  EXPECT_TRUE(std::filesystem::exists(path));  // kept for the next holder
}

// The destructor calls Unlock, so leaving the scope is enough to free the lock for the next
// holder.
TEST(ExclusiveFileLockTest, TheLockGoesWithItsHolder) {
  TempDir dir;
  const std::string path = (dir.path() / "folder.lock").string();
  {
    ExclusiveFileLock scoped;
    ASSERT_EQ(scoped.TryLock(path), FileLockResult::kLocked);
  }
  ExclusiveFileLock next;
  EXPECT_EQ(next.TryLock(path), FileLockResult::kLocked);
}

// Both a symbolic link and a path whose folder is missing must fail with kFailed and fill the
// error text.
TEST(ExclusiveFileLockTest, RefusesALinkAndAMissingFolderWithAReason) {
  TempDir dir;
  const std::filesystem::path target = dir.path() / "elsewhere";
  const std::filesystem::path link = dir.path() / "folder.lock";
  std::filesystem::create_symlink(target, link);

  const struct {
    std::string path;
  } cases[] = {{link.string()}, {(dir.path() / "missing" / "folder.lock").string()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ExclusiveFileLock lock;
    std::string error;
    EXPECT_EQ(lock.TryLock(c.path, &error), FileLockResult::kFailed);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(lock.IsLocked());
  }
  // The link's target must still not exist, so TryLock did not follow the link and create the file
  // it points to.
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(ExclusiveFileLockTest, LockWithinWaitsForTheHolderAndGivesUpInTime) {
  TempDir dir;
  const std::string path = (dir.path() / "host.lock").string();
  ExclusiveFileLock holder;
  ASSERT_EQ(holder.TryLock(path), FileLockResult::kLocked);

  ExclusiveFileLock waiter;
  // A zero wait makes a single attempt and reports kHeld at once.
  EXPECT_EQ(waiter.LockWithin(path, std::chrono::milliseconds(0)), FileLockResult::kHeld);
  // 120 ms of retrying still finds the lock held because the holder never releases it here.
  EXPECT_EQ(waiter.LockWithin(path, std::chrono::milliseconds(120)), FileLockResult::kHeld);
  EXPECT_FALSE(waiter.IsLocked());

  // The holder is released from another thread after about 100 ms, while the waiter is still
  // retrying within its 30-second limit.
  std::thread release([&holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    holder.Unlock();
  });
  // Long enough never to run out on a slow machine; it returns on release.
  EXPECT_EQ(waiter.LockWithin(path, std::chrono::seconds(30)), FileLockResult::kLocked);
  release.join();
  EXPECT_TRUE(waiter.IsLocked());

  std::string error;
  // LockWithin retries only while the lock is held, so a missing folder gives kFailed without
  // waiting out the 30 seconds.
  EXPECT_EQ(ExclusiveFileLock().LockWithin((dir.path() / "none" / "x").string(),
                                           std::chrono::seconds(30), &error),
            FileLockResult::kFailed);
  EXPECT_FALSE(error.empty());
}

TEST(ExclusiveFileLockTest, TheHolderRecordsItsProcessIdForTheNextOne) {
  TempDir dir;
  const std::string path = (dir.path() / "host.lock").string();
  {
    std::ofstream stale(path);
    stale << "999999999999 and more";  // what a crashed writer might leave
  }
  // A file left by an earlier writer whose text is not a usable process id reads as no holder, 0.
  EXPECT_EQ(ExclusiveFileLock::RecordedHolder(path), 0);

  ExclusiveFileLock holder;
  // Recording needs the lock; without it RecordHolder returns false and writes nothing.
  EXPECT_FALSE(holder.RecordHolder());  // nothing held yet
  ASSERT_EQ(holder.TryLock(path), FileLockResult::kLocked);
  ASSERT_TRUE(holder.RecordHolder());
  EXPECT_EQ(ExclusiveFileLock::RecordedHolder(path), ::getpid());
  // Recording again replaces, never appends.
  ASSERT_TRUE(holder.RecordHolder());
  EXPECT_EQ(ExclusiveFileLock::RecordedHolder(path), ::getpid());

  EXPECT_EQ(ExclusiveFileLock::RecordedHolder((dir.path() / "missing").string()), 0);
}

// A service names its state folder in the agent store's lock: the text
// replaces a longer one whole, and reads back without its line end.
TEST(ExclusiveFileLockTest, TheHolderRecordsAText) {
  TempDir dir;
  const std::string path = (dir.path() / "agent.db.lock").string();
  ExclusiveFileLock holder;
  EXPECT_FALSE(holder.Record("/nowhere\n"));  // nothing held yet
  ASSERT_EQ(holder.TryLock(path), FileLockResult::kLocked);
  ASSERT_TRUE(holder.Record("/a/much/longer/state/folder\n"));
  ASSERT_TRUE(holder.Record("/srv/state\n"));
  EXPECT_EQ(ExclusiveFileLock::RecordedText(path), "/srv/state");
  ExclusiveFileLock second;
  // Recording text does not release the lock: another holder is still refused.
  EXPECT_EQ(second.TryLock(path), FileLockResult::kHeld);
  // A lock file that cannot be read gives empty text rather than an error.
  EXPECT_EQ(ExclusiveFileLock::RecordedText((dir.path() / "missing").string()), "");
}

}  // namespace
}  // namespace platform
