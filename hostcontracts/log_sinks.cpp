/*
 * Implements the three sinks. MemoryLogSink stores each record with its line under one mutex and
 * hands out copies. FileLogSink opens its file lazily, rotates before a line that would pass
 * maxBytes, and writes whole lines through an optional injected write function; it tracks the byte
 * count in size_ so no stat is needed per write. Every failure raises failed_, and the next Write
 * retries from scratch. StreamLogSink filters by severity and writes to a descriptor it does not
 * close.
 */
#include "hostcontracts/log_sinks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace logging {

// ---- MemoryLogSink ----

void MemoryLogSink::Write(const LogRecord& record, std::string_view line) {
  // The final '\n' is trimmed before storing, so Lines() hands back lines without terminators.
  if (!line.empty() && line.back() == '\n') {
    line.remove_suffix(1);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Both vectors grow under the same lock, so entry i of each belongs to the same event.
  records_.push_back(record);
  lines_.emplace_back(line);
}

std::vector<LogRecord> MemoryLogSink::Records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

std::vector<std::string> MemoryLogSink::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<LogRecord> MemoryLogSink::Find(std::wstring_view text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<LogRecord> found;
  for (const LogRecord& r : records_) {
    // Only the message is searched, not the formatted line; an empty text matches every record.
    if (r.message.find(text) != std::wstring::npos) {
      found.push_back(r);
    }
  }
  return found;
}

std::size_t MemoryLogSink::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_.size();
}

void MemoryLogSink::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.clear();
  lines_.clear();
}

// ---- FileLogSink ----

FileLogSink::FileLogSink(Options options, WriteFunction write)
    : options_(std::move(options)), write_(std::move(write)) {}

FileLogSink::~FileLogSink() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

std::uint64_t FileLogSink::FailedWrites() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

bool FileLogSink::OpenLocked() {
  std::error_code ec;
  // create_directories returns true only when it made the folder, so the owner-only mode is
  // applied only to folders this sink created. Errors are swallowed into ec, and the open below
  // then fails and is counted.
  if (std::filesystem::create_directories(options_.dir, ec)) {
    std::filesystem::permissions(options_.dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
  }
  // No symbolic links: the log folder must not redirect our writes.
  const int fd = ::open(FilePath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                        S_IRUSR | S_IWUSR);
  if (fd < 0) {
    return false;
  }
  struct stat st {};
  // Refuses anything that is not a regular file, such as a FIFO or a directory at that name.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // Group and other bits are cleared on an existing file; a failing fchmod does not stop logging.
  if ((st.st_mode & 077) != 0) {
    ::fchmod(fd, S_IRUSR | S_IWUSR);
  }
  fd_ = fd;
  // Seeding size_ from the existing file means a file already past the cap is rotated on the first
  // write.
  size_ = static_cast<std::uint64_t>(st.st_size);
  return true;
}

void FileLogSink::RotateLocked() {
  ::close(fd_);
  fd_ = -1;
  const std::string base = FilePath().string();
  bool renamed = true;
  if (options_.maxFiles > 0) {
    // Renames run from the oldest down, so with maxFiles 3 the order is .2 to .3, .1 to .2, then
    // the live file to .1. Each rename replaces its target, dropping the previous oldest. A
    // missing generation (ENOENT) is not a failure.
    for (int k = options_.maxFiles - 1; k >= 1; --k) {
      const std::string from = base + "." + std::to_string(k);
      const std::string to = base + "." + std::to_string(k + 1);
      if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) {
        renamed = false;
      }
    }
    if (::rename(base.c_str(), (base + ".1").c_str()) != 0) {
      renamed = false;
    }
  } else {
    renamed = false;
  }
  // If reopening fails, fd_ stays -1, and Write counts the event as failed.
  if (!OpenLocked()) {
    return;
  }
  // When rotation failed, OpenLocked reopened the same full file, so it is emptied instead. After
  // a successful rename the new file is already empty and size_ is 0.
  if (!renamed && size_ > 0) {
    // Keeping the cap matters more than keeping the old lines.
    if (::ftruncate(fd_, 0) == 0) {
      size_ = 0;
    }
  }
}

bool FileLogSink::WriteAllLocked(std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    errno = 0;
    const ssize_t n = write_ ? write_(fd_, data.data() + done, data.size() - done)
                             : ::write(fd_, data.data() + done, data.size() - done);
    // A write interrupted by a signal is retried without moving the offset.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      if (done > 0) {
        // Cut the partial line so the file holds only whole lines.
        if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
          size_ += done;
        }
      }
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  size_ += done;
  return true;
}

void FileLogSink::Write(const LogRecord&, std::string_view line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0 && !OpenLocked()) {
    ++failed_;
    return;
  }
  // The size_ > 0 test keeps an empty file from rotating, so a line longer than maxBytes lands
  // whole in a fresh file. For example, with a cap of 250, 100 bytes in the file and a 600-byte
  // line, 700 > 250 rotates, and the 600 bytes then go into the empty file.
  if (size_ > 0 && size_ + line.size() > options_.maxBytes) {
    RotateLocked();
    if (fd_ < 0) {
      ++failed_;
      return;
    }
  }
  if (!WriteAllLocked(line)) {
    ++failed_;
  }
}

// ---- StreamLogSink ----

void StreamLogSink::Write(const LogRecord& record, std::string_view line) {
  // Smaller numbers are more severe, so a sink with maxSeverity 3 passes severity 3 and below and
  // drops 8.
  if (record.severity > maxSeverity_) {
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // A failing descriptor ends the line silently; nothing is counted or retried.
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace logging
