/*
 * Holds an exclusive advisory flock on a file for as long as the descriptor stored in fd_ stays
 * open. TryLock makes one attempt, and LockWithin repeats it until a deadline. While the lock is
 * held, Record and RecordHolder overwrite the file's contents, such as the holder's process id.
 * Any process can read those contents through RecordedHolder and RecordedText without taking the
 * lock. Unlock closes the descriptor and so frees the lock.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <system_error>
#include <thread>

namespace platform {

namespace {

std::string ErrorText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

}  // namespace

FileLockResult ExclusiveFileLock::TryLock(const std::string& path, std::string* error) {
  // Releases any lock already held first. flock locks belong to each open file description, so a
  // second open of the same file would otherwise conflict with this object's own lock and report
  // kHeld.
  Unlock();
  // O_NOFOLLOW refuses a symbolic link as the final path component, and O_CREAT makes a missing
  // file with mode 0600.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && (errno == EROFS || errno == EACCES)) {
    // A folder or file this process may only read (a read-only mount): the
    // lock does not need a writable file, only an existing one.
    const int openError = errno;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // Restores the first error so that the message reports why the writable open failed.
    if (fd < 0) errno = openError;
  }
  if (fd < 0) {
    if (error != nullptr) *error = ErrorText(errno);
    return FileLockResult::kFailed;
  }
  int locked;
  // Retries an attempt interrupted by a signal. Any other failure ends the loop.
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int lockError = errno;
    ::close(fd);
    // Another descriptor holds the lock. This is reported as kHeld, with no error text.
    if (lockError == EWOULDBLOCK) {
      return FileLockResult::kHeld;
    }
    if (error != nullptr) *error = ErrorText(lockError);
    return FileLockResult::kFailed;
  }
  // Stores the descriptor only on success; every failing path has closed it or never opened it.
  fd_ = fd;
  return FileLockResult::kLocked;
}

FileLockResult ExclusiveFileLock::LockWithin(const std::string& path,
                                             std::chrono::milliseconds wait, std::string* error) {
  // flock has no timed wait; polling keeps the lock free of signals and
  // timers, and a host waits for seconds at most.
  constexpr std::chrono::milliseconds kPoll(50);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const FileLockResult result = TryLock(path, error);
    // kLocked and kFailed return at once; only kHeld waits and retries.
    if (result != FileLockResult::kHeld) return result;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return FileLockResult::kHeld;
    // Sleeps at most the remaining time. Example: a 120 ms wait tries at about 0, 50, 100 and 120
    // ms, then returns kHeld. A zero wait tries once.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(kPoll, deadline - now));
  }
}

bool ExclusiveFileLock::RecordHolder(std::string* error) {
  return Record(std::to_string(::getpid()) + "\n", error);
}

bool ExclusiveFileLock::Record(const std::string& text, std::string* error) {
  if (fd_ < 0) {
    if (error != nullptr) *error = "no lock is held";
    return false;
  }
  // Truncates first so that a shorter text leaves no tail of the old one. A short write counts as
  // failure.
  if (::ftruncate(fd_, 0) != 0 ||
      ::pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    if (error != nullptr) *error = ErrorText(errno);
    return false;
  }
  return true;
}

pid_t ExclusiveFileLock::RecordedHolder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  char buffer[32];
  // Reads at most 32 bytes, without taking the lock.
  const ssize_t size = ::pread(fd, buffer, sizeof buffer, 0);
  ::close(fd);
  if (size <= 0) return 0;
  std::string_view text(buffer, static_cast<std::size_t>(size));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  // The whole trimmed text must be one positive decimal number. For example, "1234\n" gives 1234,
  // but "12a" or "0" gives 0, which means no holder.
  if (ec != std::errc() || end != text.data() + text.size() || pid <= 0) return 0;
  return pid;
}

std::string ExclusiveFileLock::RecordedText(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return {};
  std::string text(4096, '\0');
  const ssize_t size = ::pread(fd, text.data(), text.size(), 0);
  ::close(fd);
  // A read error or an empty file gives an empty string. Only one trailing newline is removed.
  text.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void ExclusiveFileLock::Unlock() {
  if (fd_ >= 0) {
    ::close(fd_);  // closing the only descriptor releases the lock
    // Marks the lock as not held, so a second Unlock does nothing and Record refuses.
    fd_ = -1;
  }
}

}  // namespace platform
