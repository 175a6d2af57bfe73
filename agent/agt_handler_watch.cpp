#include "agent/agt_handler_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "agent/agt_run_processes.h"

namespace agent::runner {
namespace {

std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

std::optional<int> DecodeStatus(const siginfo_t& info) {
  switch (info.si_code) {
    case CLD_EXITED:
      return info.si_status;
    case CLD_KILLED:
    case CLD_DUMPED:
      return 128 + info.si_status;
    default:
      return std::nullopt;  // stopped or continued: still running
  }
}

}  // namespace

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Shared between its thread and the process object, so either may go
// first; a lock orders the thread's reads against the drain at the end.
class OutputCopier {
 public:
  OutputCopier(UniqueFd pipeIn, UniqueFd log, std::uint64_t cap)
      : in_(std::move(pipeIn)), log_(std::move(log)), cap_(cap) {}

  // The thread's body: copies until every writer has closed the pipe.
  static void Run(const std::shared_ptr<OutputCopier>& self) {
    for (;;) {
      pollfd p{self->in_.Get(), POLLIN, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) break;
      std::lock_guard lock(self->mutex_);
      if (!self->ReadOnce()) break;
    }
    std::lock_guard lock(self->mutex_);
    self->in_.Reset();
    self->log_.Reset();
  }

  // Copies what is in the pipe now. Called once the process has ended, so
  // the status never comes before the process's own output.
  void DrainAvailable() {
    std::lock_guard lock(mutex_);
    if (in_.Get() < 0) return;
    int pending = 0;
    if (::ioctl(in_.Get(), FIONREAD, &pending) < 0) return;
    char buffer[16384];
    while (pending > 0) {
      ssize_t n = ::read(in_.Get(), buffer, std::min<size_t>(sizeof buffer, pending));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      Consume(buffer, static_cast<size_t>(n));
      pending -= static_cast<int>(n);
    }
  }

 private:
  // False at end of input.
  bool ReadOnce() {
    char buffer[65536];
    ssize_t n = ::read(in_.Get(), buffer, sizeof buffer);
    if (n > 0) {
      Consume(buffer, static_cast<size_t>(n));
      return true;
    }
    return n < 0 && (errno == EINTR || errno == EAGAIN);
  }

  void Consume(const char* data, size_t size) {
    if (cut_) return;
    std::uint64_t room = cap_ - written_;
    size_t keep = static_cast<size_t>(std::min<std::uint64_t>(room, size));
    // A failed log write (disk full) loses output, never the run.
    if (keep > 0) {
      WriteAll(log_.Get(), data, keep);
      written_ += keep;
      endsLine_ = data[keep - 1] == '\n';
    }
    if (keep < size) {
      std::string line = endsLine_ ? "" : "\n";
      line += "[output cut at " + std::to_string(cap_) + " bytes]\n";
      WriteAll(log_.Get(), line.data(), line.size());
      cut_ = true;
    }
  }

  std::mutex mutex_;
  UniqueFd in_;  // non-blocking read end
  UniqueFd log_;
  const std::uint64_t cap_;
  std::uint64_t written_ = 0;
  bool endsLine_ = true;
  bool cut_ = false;
};

namespace {

class HandlerProcessBase : public AgtHandlerProcess {
 public:
  // Made before the child is reaped, so its start can still be read.
  HandlerProcessBase(pid_t pid, std::shared_ptr<OutputCopier> output)
      : pid_(pid), start_(ProcessStartTicks(pid)), output_(std::move(output)) {}
  HandlerProcessBase(const HandlerProcessBase&) = delete;
  HandlerProcessBase& operator=(const HandlerProcessBase&) = delete;

  pid_t Pid() const override { return pid_; }
  std::uint64_t StartTicks() const override { return start_; }

  std::optional<int> Poll() override {
    if (!status_) {
      status_ = CheckEnded();
      if (status_) output_->DrainAvailable();
    }
    return status_;
  }

  std::optional<int> Wait(std::chrono::milliseconds timeout) override {
    using Clock = std::chrono::steady_clock;
    const bool forever = timeout.count() < 0;
    const Clock::time_point deadline = Clock::now() + (forever ? timeout.zero() : timeout);
    for (;;) {
      if (std::optional<int> status = Poll()) return status;
      int wait = -1;
      if (!forever) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        wait = static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30));
      }
      pollfd p{EndedFd(), POLLIN, 0};
      if (::poll(&p, 1, wait) < 0 && errno != EINTR) return Poll();
    }
  }

  void Terminate() override { Signal(SIGTERM); }
  void Kill() override { Signal(SIGKILL); }

 protected:
  // The status when the process has ended (and is now reaped).
  virtual std::optional<int> CheckEnded() = 0;
  virtual void Signal(int signal) = 0;

  bool Ended() const { return status_.has_value(); }

  const pid_t pid_;

 private:
  const std::uint64_t start_;
  std::shared_ptr<OutputCopier> output_;
  std::optional<int> status_;
};

// Watched through a pidfd: signals go to that very process even if its id
// was reused, and the pidfd is the EndedFd.
class PidfdProcess final : public HandlerProcessBase {
 public:
  PidfdProcess(pid_t pid, UniqueFd pidfd, std::shared_ptr<OutputCopier> output)
      : HandlerProcessBase(pid, std::move(output)), pidfd_(std::move(pidfd)) {}

  ~PidfdProcess() override {
    if (Ended() || Poll()) return;
    // Still running: a detached thread reaps it when it ends, so it is not
    // left a zombie. Without a thread it stays one until the service exits.
    try {
      std::thread([fd = std::make_shared<UniqueFd>(std::move(pidfd_))] {
        siginfo_t info{};
        while (::waitid(P_PIDFD, static_cast<id_t>(fd->Get()), &info, WEXITED) < 0 &&
               errno == EINTR) {
        }
      }).detach();
    } catch (const std::exception&) {
    }
  }

  int EndedFd() const override { return pidfd_.Get(); }

 protected:
  std::optional<int> CheckEnded() override {
    siginfo_t info{};
    if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.Get()), &info, WEXITED | WNOHANG) < 0) {
      return errno == ECHILD ? std::optional<int>(-1) : std::nullopt;
    }
    if (info.si_pid == 0) return std::nullopt;
    return DecodeStatus(info);
  }

  void Signal(int signal) override {
    if (Ended()) return;
    ::syscall(SYS_pidfd_send_signal, pidfd_.Get(), signal, nullptr, 0U);
    // The leader is not reaped yet (only we reap it), so its id is still
    // its process group's and cannot name anyone else's.
    ::kill(-pid_, signal);
  }

 private:
  UniqueFd pidfd_;
};

// Without pidfd_open: a thread waits for the end without reaping, then
// reaps under the lock that Signal takes, so a signal never reaches a
// reused id; an eventfd tells the end.
class WaiterState {
 public:
  WaiterState(pid_t pid, UniqueFd event) : pid_(pid), event_(std::move(event)) {}

  static void Run(const std::shared_ptr<WaiterState>& self) {
    siginfo_t info{};
    int rc;
    do {
      rc = ::waitid(P_PID, static_cast<id_t>(self->pid_), &info, WEXITED | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    {
      std::lock_guard lock(self->mutex_);
      int raw = 0;
      if (rc == 0 && ::waitpid(self->pid_, &raw, 0) == self->pid_) {
        self->status_ = WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw);
      } else {
        self->status_ = -1;
      }
    }
    std::uint64_t one = 1;
    WriteAll(self->event_.Get(), reinterpret_cast<const char*>(&one), sizeof one);
  }

  std::optional<int> Status() {
    std::lock_guard lock(mutex_);
    return status_;
  }

  void Signal(int signal) {
    std::lock_guard lock(mutex_);
    if (status_) return;
    ::kill(pid_, signal);
    ::kill(-pid_, signal);
  }

  int EventFd() const { return event_.Get(); }

 private:
  std::mutex mutex_;
  const pid_t pid_;
  UniqueFd event_;
  std::optional<int> status_;
};

class WaiterProcess final : public HandlerProcessBase {
 public:
  WaiterProcess(pid_t pid, std::shared_ptr<WaiterState> state, std::thread waiter,
                std::shared_ptr<OutputCopier> output)
      : HandlerProcessBase(pid, std::move(output)), state_(std::move(state)) {
    waiter.detach();  // it holds the state; it ends when the process does
  }

  int EndedFd() const override { return state_->EventFd(); }

 protected:
  std::optional<int> CheckEnded() override { return state_->Status(); }
  void Signal(int signal) override { state_->Signal(signal); }

 private:
  std::shared_ptr<WaiterState> state_;
};

}  // namespace

std::shared_ptr<OutputCopier> StartOutputCopier(UniqueFd pipeIn, UniqueFd log, std::uint64_t cap,
                                                std::string* error) {
  if (::fcntl(pipeIn.Get(), F_SETFL, O_NONBLOCK) < 0) {
    *error = "cannot set up the output pipe: " + ErrnoText(errno);
    return nullptr;
  }
  auto copier = std::make_shared<OutputCopier>(std::move(pipeIn), std::move(log), cap);
  try {
    std::thread(&OutputCopier::Run, copier).detach();
  } catch (const std::system_error& e) {
    *error = std::string("cannot start the output copier: ") + e.what();
    return nullptr;
  }
  return copier;
}

std::unique_ptr<AgtHandlerProcess> WatchHandlerProcess(pid_t pid,
                                                       std::shared_ptr<OutputCopier> output,
                                                       bool usePidfd, std::string* error) {
  if (usePidfd) {
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)));
    if (pidfd.Get() >= 0) return std::make_unique<PidfdProcess>(pid, std::move(pidfd), output);
  }
  UniqueFd event(::eventfd(0, EFD_CLOEXEC));
  if (event.Get() < 0) {
    *error = "cannot watch the started process: " + ErrnoText(errno);
    return nullptr;
  }
  auto state = std::make_shared<WaiterState>(pid, std::move(event));
  std::thread waiter;
  try {
    waiter = std::thread(&WaiterState::Run, state);
  } catch (const std::system_error& e) {
    *error = std::string("cannot watch the started process: ") + e.what();
    return nullptr;
  }
  return std::make_unique<WaiterProcess>(pid, std::move(state), std::move(waiter), output);
}

}  // namespace agent::runner
