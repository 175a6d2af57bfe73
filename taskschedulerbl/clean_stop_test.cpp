#include "taskschedulerbl/clean_stop.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "platform/sqlite_database.h"
#include "platform/test_support.h"

namespace clean_stop {
namespace {

namespace fs = std::filesystem;

class CleanStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::SqliteDatabase::Open(database_,
                                               platform::SqliteDatabase::Access::kReadWrite, &db_)
                    .ok());
    db_->Exec("CREATE TABLE t(v)");
    std::ofstream(container_) << "<businessObject/>";
  }

  std::string Stamps() const { return StampFiles({container_, database_}); }
  void WriteRow() {
    ASSERT_TRUE(db_->RunInTransaction("insert", true,
                                      [&] {
                                        db_->Exec("INSERT INTO t VALUES (1)");
                                        return true;
                                      })
                    .ok());
  }

  platform::TempDir dir_;
  const fs::path container_ = dir_.path() / "c.xml";
  const fs::path database_ = dir_.path() / "s.db";
  const fs::path marker_ = dir_.path() / "c.clean";
  std::unique_ptr<platform::SqliteDatabase> db_;
};

// Whatever changes a store after the record was made makes it no match:
// a committed write, a file replaced by another with the same bytes, a
// lost store.
TEST_F(CleanStopTest, AnyChangeOfAStoreAfterTheRecordIsNoMatch) {
  std::string error;
  ASSERT_TRUE(WriteMarker(marker_, Stamps(), &error)) << error;
  EXPECT_TRUE(MarkerMatches(marker_, Stamps()));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 3)
      << "only the two stores and the record";

  WriteRow();
  EXPECT_FALSE(MarkerMatches(marker_, Stamps()));

  ASSERT_TRUE(WriteMarker(marker_, Stamps(), &error)) << error;
  const fs::path other = dir_.path() / "other.xml";
  std::ofstream(other) << "<businessObject/>";  // the same bytes, another file
  fs::rename(other, container_);
  EXPECT_FALSE(MarkerMatches(marker_, Stamps()));

  ASSERT_TRUE(WriteMarker(marker_, Stamps(), &error)) << error;
  fs::remove(container_);
  EXPECT_EQ(Stamps(), "");  // a lost store is never vouched for
  EXPECT_FALSE(MarkerMatches(marker_, Stamps()));
  EXPECT_FALSE(WriteMarker(marker_, Stamps(), &error));
}

// A record that is missing, cut short or of another form matches nothing.
TEST_F(CleanStopTest, OnlyAWholeRecordMatches) {
  const std::string stamps = Stamps();
  EXPECT_FALSE(MarkerMatches(marker_, stamps));
  std::string error;
  ASSERT_TRUE(WriteMarker(marker_, stamps, &error)) << error;
  fs::resize_file(marker_, fs::file_size(marker_) - 3);
  EXPECT_FALSE(MarkerMatches(marker_, stamps));
  std::ofstream(marker_, std::ios::trunc) << "tsched clean stop 0\n" << stamps;
  EXPECT_FALSE(MarkerMatches(marker_, stamps));
  RemoveMarker(marker_);
  RemoveMarker(marker_);  // a missing one is fine
  EXPECT_FALSE(fs::exists(marker_));
}

}  // namespace
}  // namespace clean_stop
