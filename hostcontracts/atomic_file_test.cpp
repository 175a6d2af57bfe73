/*
 * Tests Replace and RemoveLeftovers in a real temporary folder and checks the results through the
 * file system.
 */
#include "hostcontracts/atomic_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/test_support.h"

namespace {

std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

TEST(AtomicFileTest, ReplaceLeavesTheNewContentAndNoTemporaryFile) {
  platform::TempDir dir;
  const std::filesystem::path file = dir.path() / "data.xml";
  Write(file, "old");
  std::string error;
  ASSERT_TRUE(atomic_file::Replace(file.string(), "new", true, &error)) << error;
  EXPECT_EQ(Read(file), "new");
  // One entry means only data.xml remains, so no temporary file survived the rename.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // The replaced file carries the temporary file's 0600 mode, not the mode the old file was
  // written with.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(AtomicFileTest, LeftoversOfCutShortSavesAreRemovedAndNothingElse) {
  platform::TempDir dir;
  const std::filesystem::path file = dir.path() / "data.xml";
  Write(file, "kept");
  Write(dir.path() / "data.xml.tmp-a1B2c3", "torn");
  Write(dir.path() / "data.xml.tmp-Z9y8X7", "torn");
  // Five characters after the prefix fail the length check, so this file is kept.
  Write(dir.path() / "data.xml.tmp-short", "not ours");    // not mkostemp's form
  Write(dir.path() / "other.xml.tmp-a1B2c3", "not ours");  // another file's
  Write(dir.path() / "outside", "a link's target");
  // A link and a folder with leftover-shaped names must survive, because only regular files are
  // removed.
  std::filesystem::create_symlink(dir.path() / "outside", dir.path() / "data.xml.tmp-LINK00");
  std::filesystem::create_directory(dir.path() / "data.xml.tmp-DIR000");

  std::string error;
  EXPECT_EQ(atomic_file::RemoveLeftovers(file.string(), &error), 2) << error;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data.xml.tmp-a1B2c3"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data.xml.tmp-Z9y8X7"));
  for (const char* kept : {"data.xml", "data.xml.tmp-short", "other.xml.tmp-a1B2c3", "outside",
                           "data.xml.tmp-LINK00", "data.xml.tmp-DIR000"}) {
    // symlink_status checks the entry itself, so the link counts as kept without its target being
    // followed.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir.path() / kept)))
        << kept;
  }
  EXPECT_EQ(Read(dir.path() / "outside"), "a link's target");
  // A second pass finds nothing left to remove.
  EXPECT_EQ(atomic_file::RemoveLeftovers(file.string(), &error), 0);
  // A folder that does not exist gives -1 and an error text that names it.
  EXPECT_EQ(atomic_file::RemoveLeftovers((dir.path() / "missing" / "data.xml").string(), &error),
            -1);
  EXPECT_NE(error.find("missing"), std::string::npos);
}

}  // namespace
