// The log sinks: in memory (for tests), a size-capped rotating file, and a
// file descriptor such as stderr.
//
// Every sink may be written from any thread; each serialises its writes so
// that concurrent events come out as whole lines. No sink throws.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hostcontracts/log_record.h"

namespace logging {

// Keeps every event it receives, for tests to read.
class MemoryLogSink : public LogSink {
 public:
  MemoryLogSink() = default;
  MemoryLogSink(const MemoryLogSink&) = delete;
  MemoryLogSink& operator=(const MemoryLogSink&) = delete;

  void Write(const LogRecord& record, std::string_view line) override;

  // Copies, so the caller may read while other threads log.
  std::vector<LogRecord> Records() const;
  // The formatted lines, each without its final '\n'.
  std::vector<std::string> Lines() const;
  // The records whose message contains `text`.
  std::vector<LogRecord> Find(std::wstring_view text) const;
  std::size_t Size() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
  std::vector<std::string> lines_;
};

inline constexpr const char* kLogFileName = "tsched.log";
inline constexpr std::uint64_t kDefaultLogMaxBytes = 5 * 1024 * 1024;
inline constexpr int kDefaultLogMaxFiles = 3;

// Appends lines to <dir>/tsched.log (created 0600, the folder 0700 when this
// sink creates it). When a line would take the file past maxBytes, the file
// is rotated first: tsched.log.(N-1) -> tsched.log.N, ..., tsched.log ->
// tsched.log.1, keeping maxFiles old files (0: the file is started afresh).
// A file grows past the cap only by a single line longer than the cap.
//
// Failures (folder or file that cannot be made, full disk, failed rotation)
// never throw: they are counted in FailedWrites(), a partly written line is
// cut off again, and the next event tries anew. One process writes a given
// log folder; rotation is not coordinated between processes.
class FileLogSink : public LogSink {
 public:
  struct Options {
    std::filesystem::path dir;
    std::uint64_t maxBytes = kDefaultLogMaxBytes;
    int maxFiles = kDefaultLogMaxFiles;
  };
  // Performs the raw write, as write(2) does; tests inject faults here.
  using WriteFunction = std::function<ssize_t(int fd, const void* data, std::size_t size)>;

  explicit FileLogSink(Options options, WriteFunction write = {});
  ~FileLogSink() override;
  FileLogSink(const FileLogSink&) = delete;
  FileLogSink& operator=(const FileLogSink&) = delete;

  void Write(const LogRecord& record, std::string_view line) override;

  std::filesystem::path FilePath() const { return options_.dir / kLogFileName; }
  const Options& options() const { return options_; }
  std::uint64_t FailedWrites() const;

 private:
  bool OpenLocked();
  void RotateLocked();
  bool WriteAllLocked(std::string_view data);

  const Options options_;
  const WriteFunction write_;
  mutable std::mutex mutex_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t failed_ = 0;
};

// Writes the lines of events up to a severity (3: errors and worse) to a file
// descriptor the sink does not own, stderr by default.
class StreamLogSink : public LogSink {
 public:
  explicit StreamLogSink(int maxSeverity, int fd = 2) : maxSeverity_(maxSeverity), fd_(fd) {}
  StreamLogSink(const StreamLogSink&) = delete;
  StreamLogSink& operator=(const StreamLogSink&) = delete;

  void Write(const LogRecord& record, std::string_view line) override;

 private:
  const int maxSeverity_;
  const int fd_;
  std::mutex mutex_;
};

}  // namespace logging
