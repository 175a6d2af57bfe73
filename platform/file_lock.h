// An exclusive advisory lock on a file, held until released or until the
// holder dies (the lock goes with the process, so a crash never leaves a
// folder locked for good). Used to let one process at a time own a state
// folder.
//
// Thread-safety: one holder object per thread; separate objects may be used
// from separate threads. Two holders in one process on the same file exclude
// each other like two processes do.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace platform {

enum class FileLockResult {
  kLocked,  // this holder now holds the lock
  kHeld,    // another holder has it
  kFailed,  // the file could not be opened or locked (see the error text)
};

class ExclusiveFileLock {
 public:
  ExclusiveFileLock() = default;
  ~ExclusiveFileLock() { Unlock(); }
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

  // Opens `path` (created readable and writable by its owner only when
  // missing; a symbolic link is refused; an existing file this process may
  // only read, as on a read-only mount, is locked all the same) and tries
  // once to lock it, without waiting. A lock this holder already has is released first. On kFailed
  // *error (when given) says why; otherwise it is left alone.
  FileLockResult TryLock(const std::string& path, std::string* error = nullptr);

  // As TryLock, but while another holder has the lock tries again until
  // `wait` has passed; kHeld when it is still held then.
  FileLockResult LockWithin(const std::string& path, std::chrono::milliseconds wait,
                            std::string* error = nullptr);

  // Writes this process's id into the locked file (replacing what was
  // there), so that a process that finds the lock held can name the holder.
  // False, with the reason in *error (when given), when nothing is held or
  // the write failed.
  bool RecordHolder(std::string* error = nullptr);

  // Writes `text` into the locked file (replacing what was there), for a
  // holder that names itself otherwise (a service names its state folder).
  bool Record(const std::string& text, std::string* error = nullptr);

  // What the lock file at `path` holds (at most 4 KiB, one trailing line
  // end dropped); empty when it cannot be read.
  static std::string RecordedText(const std::string& path);

  // The process id recorded in the lock file at `path`; 0 when the file
  // cannot be read or holds no id (a holder that has not recorded itself
  // yet, or one that never does).
  static pid_t RecordedHolder(const std::string& path);

  // Releases the lock; the file stays for the next holder. Harmless when
  // nothing is held.
  void Unlock();

  bool IsLocked() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace platform
