// Watching a started handler for the process runner: a thread copies its
// output to the task's log (capped), and a process object tells its end
// and signals it. Internal to agt_process_runner.cpp.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "agent/agt_process_runner.h"

namespace agent::runner {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  ~UniqueFd() { Reset(); }
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Writes everything, retrying after signals. False on a write error.
bool WriteAll(int fd, const char* data, size_t size);

class OutputCopier;

// Starts the thread that copies `pipeIn` (the read end of the child's
// output, made non-blocking here) to `log`: at most `cap` bytes, then one
// line "[output cut at <cap> bytes]"; the rest is read and dropped. The
// thread ends, closing both, when every writer has closed the pipe.
// Null with the reason in *error when the thread cannot start.
std::shared_ptr<OutputCopier> StartOutputCopier(UniqueFd pipeIn, UniqueFd log, std::uint64_t cap,
                                                std::string* error);

// Watches the started child `pid` and becomes its only reaper: through a
// pidfd when `usePidfd` and the kernel has pidfd_open, else through a
// waiting thread. Null with the reason in *error when it cannot be watched;
// the child is then still the caller's.
std::unique_ptr<AgtHandlerProcess> WatchHandlerProcess(pid_t pid,
                                                       std::shared_ptr<OutputCopier> output,
                                                       bool usePidfd, std::string* error);

}  // namespace agent::runner
