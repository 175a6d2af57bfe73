#include "agent/agt_run_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

namespace agent {
namespace {

struct ProcessFacts {
  pid_t group = 0;
  std::uint64_t start = 0;
  bool zombie = false;
};

// A whole file of /proc/<pid>/, read with plain reads: the process may end
// at any moment, and a read then fails (ESRCH), which a stream would throw.
// False when the file cannot be opened (no such process, or not ours to read).
bool ReadProcFile(pid_t pid, const char* name, std::string* text) {
  text->clear();
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text->append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return true;
}

// Fields of /proc/<pid>/stat after the command, which may hold anything
// (spaces, parentheses), so the parsing starts after its last ')'.
bool ReadFacts(pid_t pid, ProcessFacts* facts) {
  std::string stat;
  ReadProcFile(pid, "stat", &stat);
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  // Field 3 is the state; the group is field 5, the start field 22.
  const char* p = stat.c_str() + close + 2;
  facts->zombie = *p == 'Z' || *p == 'X';
  char* end = nullptr;
  std::uint64_t value = 0;
  for (int field = 3; field <= 22; ++field) {
    while (*p == ' ') ++p;
    if (*p == 0) return false;
    if (field == 5 || field == 22) {
      value = std::strtoull(p, &end, 10);
      if (end == p) return false;
      if (field == 5) facts->group = static_cast<pid_t>(value);
      if (field == 22) facts->start = value;
    }
    while (*p != ' ' && *p != 0) ++p;
  }
  return true;
}

bool EnvironmentHolds(pid_t pid, const std::string& entry) {
  // A process in the middle of exec shows an empty environment for a moment
  // (its new image has none yet): looked at again before it counts as none.
  std::string environment;
  for (int attempt = 0; attempt < 20; ++attempt) {
    // One that cannot be opened is gone or another user's: never ours.
    if (!ReadProcFile(pid, "environ", &environment)) return false;
    if (!environment.empty()) break;
    ProcessFacts facts;
    if (!ReadFacts(pid, &facts) || facts.zombie) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (std::size_t at = 0; at < environment.size();) {
    std::size_t end = environment.find('\0', at);
    if (end == std::string::npos) end = environment.size();
    if (environment.compare(at, end - at, entry) == 0) return true;
    at = end + 1;
  }
  return false;
}

bool Belongs(const AgtRunIdentity& run, pid_t pid, const ProcessFacts& facts,
             const std::string& marker) {
  if (run.leader > 0 && run.leaderStart != 0) {
    if (pid == run.leader && facts.start == run.leaderStart) return true;
    if (run.groupIsTheRuns && facts.group == run.leader && facts.start >= run.leaderStart) {
      return true;
    }
  }
  return !marker.empty() && EnvironmentHolds(pid, marker);
}

}  // namespace

std::uint64_t ProcessStartTicks(pid_t pid) {
  ProcessFacts facts;
  if (pid <= 0 || !ReadFacts(pid, &facts)) return 0;
  return facts.start;
}

bool ProcessIsLive(pid_t pid, std::uint64_t start) {
  ProcessFacts facts;
  return pid > 0 && start != 0 && ReadFacts(pid, &facts) && !facts.zombie && facts.start == start;
}

std::vector<pid_t> FindRunProcesses(const AgtRunIdentity& run) {
  std::vector<pid_t> found;
  const std::string marker = run.runId.empty() ? "" : "TSCHED_RUN_ID=" + run.runId;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != 0 || pid <= 0 || pid == self) continue;
    ProcessFacts facts;
    if (!ReadFacts(static_cast<pid_t>(pid), &facts) || facts.zombie) continue;
    // Nothing of the run started before its handler.
    if (run.leaderStart != 0 && facts.start < run.leaderStart) continue;
    if (Belongs(run, static_cast<pid_t>(pid), facts, marker)) {
      found.push_back(static_cast<pid_t>(pid));
    }
  }
  ::closedir(proc);
  return found;
}

namespace {

// Signals each process of the run through a pidfd, each one checked again
// once the pidfd pins it, so that a pid reused meanwhile is never signalled.
// Returns the pidfds of the processes signalled; the caller closes them.
std::vector<int> SignalAndHold(const AgtRunIdentity& run, int signal) {
  const std::string marker = run.runId.empty() ? "" : "TSCHED_RUN_ID=" + run.runId;
  std::vector<int> held;
  for (const pid_t pid : FindRunProcesses(run)) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
    if (pidfd < 0) continue;
    ProcessFacts facts;
    if (ReadFacts(pid, &facts) && !facts.zombie && Belongs(run, pid, facts, marker) &&
        ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0U) == 0) {
      held.push_back(pidfd);
    } else {
      ::close(pidfd);
    }
  }
  return held;
}

// Waits until every held process has ended or `until` passes; the ended
// ones are closed and dropped. A process on its way out may already have
// let go of its environment while it is not a zombie yet, so only its
// pidfd tells reliably when it is gone. True when none is left.
bool WaitForTheirEnd(std::vector<int>* held, std::chrono::steady_clock::time_point until) {
  for (;;) {
    std::vector<pollfd> watched;
    for (const int pidfd : *held) watched.push_back({pidfd, POLLIN, 0});
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    const int ready = watched.empty()
                          ? 0
                          : ::poll(watched.data(), watched.size(),
                                   static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (ready < 0 && errno != EINTR) return false;
    held->clear();
    for (const pollfd& one : watched) {
      if (one.revents != 0) {
        ::close(one.fd);
      } else {
        held->push_back(one.fd);
      }
    }
    if (held->empty() || std::chrono::steady_clock::now() >= until) return held->empty();
  }
}

void CloseAll(std::vector<int>* held) {
  for (const int pidfd : *held) ::close(pidfd);
  held->clear();
}

}  // namespace

std::size_t SignalRunProcesses(const AgtRunIdentity& run, int signal) {
  std::vector<int> held = SignalAndHold(run, signal);
  const std::size_t signalled = held.size();
  CloseAll(&held);
  return signalled;
}

std::size_t StopRunProcesses(const AgtRunIdentity& run, std::chrono::milliseconds grace) {
  using Clock = std::chrono::steady_clock;
  std::vector<int> held = SignalAndHold(run, SIGTERM);
  const std::size_t count = held.size();
  if (count == 0) return 0;
  // Ended only when every one signalled is gone and none was started
  // meanwhile.
  if (!WaitForTheirEnd(&held, Clock::now() + grace) || !FindRunProcesses(run).empty()) {
    for (const int pidfd : held) ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0U);
    std::vector<int> more = SignalAndHold(run, SIGKILL);
    held.insert(held.end(), more.begin(), more.end());
    WaitForTheirEnd(&held, Clock::now() + std::chrono::seconds(5));
  }
  CloseAll(&held);
  return count;
}

}  // namespace agent
