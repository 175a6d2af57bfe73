/*
 * Tests the file and stream sinks in a real temporary folder. The fixture names tsched.log and its
 * numbered generations and writes numbered 100-byte lines, so file sizes translate directly into
 * line counts. The cases check modes on created and existing files, rotation within the cap,
 * behaviour with no backups and with overlong lines, a file already past the cap, a full disk
 * simulated through the injected write function, unusable locations, and severity filtering on a
 * pipe.
 */
#include "hostcontracts/log_sinks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/test_support.h"

namespace logging {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lines "line 000...\n" of exactly `size` bytes.
std::string NumberedLine(int n, std::size_t size = 100) {
  std::string line = "line " + std::to_string(1000 + n) + " ";
  line.resize(size - 1, '.');
  return line + "\n";
}

class FileLogSinkTest : public testing::Test {
 protected:
  fs::path LogDir() const { return dir_.path() / "logs"; }
  // Generation 0 is the live file; generation N adds ".N".
  fs::path LogFile(int generation = 0) const {
    return LogDir() / (generation == 0
                           ? std::string(kLogFileName)
                           : std::string(kLogFileName) + "." + std::to_string(generation));
  }
  void WriteLines(FileLogSink* sink, int from, int to) {
    for (int i = from; i < to; ++i) {
      sink->Write(LogRecord{}, NumberedLine(i));
    }
  }

  platform::TempDir dir_;
};

TEST_F(FileLogSinkTest, CreatesFolderAndOwnerOnlyFile) {
  FileLogSink sink({LogDir()});
  sink.Write(LogRecord{}, "first\n");
  sink.Write(LogRecord{}, "second\n");
  EXPECT_EQ(ReadFile(LogFile()), "first\nsecond\n");
  struct stat st {};
  ASSERT_EQ(::stat(LogFile().c_str(), &st), 0);
  // 0600 comes from the open mode and 0700 from the permission replace on the folder the sink
  // created.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(LogDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(sink.FailedWrites(), 0u);
}

TEST_F(FileLogSinkTest, ExistingFileIsAppendedAndTightened) {
  fs::create_directories(LogDir());
  { std::ofstream(LogFile()) << "old\n"; }
  ::chmod(LogFile().c_str(), 0644);
  FileLogSink sink({LogDir()});
  sink.Write(LogRecord{}, "new\n");
  EXPECT_EQ(ReadFile(LogFile()), "old\nnew\n");
  struct stat st {};
  ASSERT_EQ(::stat(LogFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Rotation keeps maxFiles old files, each within the cap, and together they
// hold the most recent lines in order.
TEST_F(FileLogSinkTest, RotatesWithinTheCap) {
  // A 1000-byte cap holds ten 100-byte lines, since an eleventh would make 1100 bytes. After 95
  // lines, the live file holds the last 5 and .1 and .2 hold 10 each; everything older has been
  // dropped.
  FileLogSink sink({LogDir(), 1000, 2});
  WriteLines(&sink, 0, 95);
  for (int g = 0; g <= 2; ++g) {
    SCOPED_TRACE(g);
    ASSERT_TRUE(fs::exists(LogFile(g)));
    EXPECT_LE(fs::file_size(LogFile(g)), 1000u);
  }
  EXPECT_FALSE(fs::exists(LogFile(3)));
  const std::string kept = ReadFile(LogFile(2)) + ReadFile(LogFile(1)) + ReadFile(LogFile());
  std::string expected;
  for (int i = 95 - static_cast<int>(kept.size() / 100); i < 95; ++i) {
    expected += NumberedLine(i);
  }
  EXPECT_EQ(kept, expected);
  EXPECT_EQ(kept.size(), 25u * 100u);  // 10 + 10 + 5 lines
  EXPECT_EQ(sink.FailedWrites(), 0u);
}

TEST_F(FileLogSinkTest, NoOldFilesAndOverlongLines) {
  FileLogSink sink({LogDir(), 250, 0});
  WriteLines(&sink, 0, 7);
  EXPECT_FALSE(fs::exists(LogFile(1)));
  EXPECT_EQ(ReadFile(LogFile()), NumberedLine(6));

  // A line longer than the cap gets a file of its own, whole.
  FileLogSink small({dir_.path() / "small", 250, 1});
  small.Write(LogRecord{}, NumberedLine(0));
  const std::string big = NumberedLine(1, 600);
  // 100 + 600 > 250 forces a rotation, and the 600-byte line then fills the empty file alone, past
  // the cap.
  small.Write(LogRecord{}, big);
  EXPECT_EQ(ReadFile(dir_.path() / "small" / "tsched.log"), big);
  EXPECT_EQ(ReadFile(dir_.path() / "small" / "tsched.log.1"), NumberedLine(0));
}

TEST_F(FileLogSinkTest, ExistingFilePastTheCapRotatesFirst) {
  fs::create_directories(LogDir());
  { std::ofstream(LogFile()) << std::string(500, 'o') << "\n"; }
  // The existing 501-byte file already passes the 300-byte cap, so the first write moves it whole
  // to .1.
  FileLogSink sink({LogDir(), 300, 1});
  sink.Write(LogRecord{}, "fresh\n");
  EXPECT_EQ(ReadFile(LogFile()), "fresh\n");
  EXPECT_EQ(fs::file_size(LogFile(1)), 501u);
}

// A full disk: writes fail (some after writing part of a line). Nothing
// throws, failures are counted, and the file holds only whole lines.
TEST_F(FileLogSinkTest, FullDiskIsCountedAndLeavesWholeLines) {
  bool full = false;
  auto write = [&full](int fd, const void* data, std::size_t size) -> ssize_t {
    if (full) {
      // While the disk is full, the static flag alternates across calls. One line fails on its
      // first call; the next writes 3 bytes and then fails on its second call, so the sink must
      // cut a partial line.
      static bool partial = true;
      partial = !partial;
      if (partial && size > 3) {
        return ::write(fd, data, 3);
      }
      errno = ENOSPC;
      return -1;
    }
    return ::write(fd, data, size);
  };
  FileLogSink sink({LogDir()}, write);
  sink.Write(LogRecord{}, "before\n");
  full = true;
  for (int i = 0; i < 4; ++i) {
    sink.Write(LogRecord{}, "lost line\n");
  }
  EXPECT_EQ(sink.FailedWrites(), 4u);
  full = false;
  sink.Write(LogRecord{}, "after\n");
  // The truncation removed every 3-byte fragment, so only whole lines remain.
  EXPECT_EQ(ReadFile(LogFile()), "before\nafter\n");
  EXPECT_EQ(sink.FailedWrites(), 4u);
}

TEST_F(FileLogSinkTest, UnusableLocationsAreCountedNotFatal) {
  // The folder's place is taken by a file.
  { std::ofstream(dir_.path() / "file") << "x"; }
  // Folder creation fails because a path component is a regular file; each Write retries opening
  // and counts its own failure.
  FileLogSink blocked({dir_.path() / "file" / "logs"});
  blocked.Write(LogRecord{}, "a\n");
  blocked.Write(LogRecord{}, "b\n");
  EXPECT_EQ(blocked.FailedWrites(), 2u);

  // The log file is a symbolic link: it is not followed.
  fs::create_directories(LogDir());
  const fs::path target = dir_.path() / "elsewhere";
  { std::ofstream(target) << ""; }
  fs::create_symlink(target, LogFile());
  FileLogSink linked({LogDir()});
  // O_NOFOLLOW makes the open fail on the link, so the target stays empty.
  linked.Write(LogRecord{}, "secret\n");
  EXPECT_EQ(linked.FailedWrites(), 1u);
  EXPECT_EQ(ReadFile(target), "");
}

TEST(StreamLogSinkTest, WritesOnlyUpToItsSeverity) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    // Scoped so the sink is destroyed before the write end closes; the sink never closes that
    // descriptor itself.
    StreamLogSink sink(3, fds[1]);
    LogRecord error;
    error.severity = 3;
    LogRecord detail;
    detail.severity = 8;
    sink.Write(error, "error line\n");
    sink.Write(detail, "detail line\n");
  }
  ::close(fds[1]);
  char buffer[64] = {};
  // One read is enough because the single line that passed the filter is far smaller than the
  // buffer.
  const ssize_t n = ::read(fds[0], buffer, sizeof buffer - 1);
  ::close(fds[0]);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "error line\n");
}

}  // namespace
}  // namespace logging
