#include "platform/file_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ExclusiveFileLock second;
  EXPECT_EQ(second.TryLock(path), FileLockResult::kHeld);
  EXPECT_FALSE(second.IsLocked());

  first.Unlock();
  EXPECT_FALSE(first.IsLocked());
  EXPECT_EQ(second.TryLock(path), FileLockResult::kLocked);
  EXPECT_TRUE(std::filesystem::exists(path));  // kept for the next holder
}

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
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace platform
