// Runs one task's handler: a configured argument vector (never a shell),
// the task data on standard input, a clean environment (below),
// the output appended to the task's log file, and, as root, the task's
// run-as user.
//
// Thread-safety: StartHandlerProcess may be called from any thread; one
// AgtHandlerProcess is used by one thread at a time.
//
// The child starts in a session of its own (Terminate/Kill reach its whole
// process group; agt_run_processes.h finds the rest of a run), with default signal dispositions, an
// empty signal mask and only descriptors 0, 1 and 2 open. Nothing runs unless the program was
// really executed: a failure up to exec comes back as an error of
// StartHandlerProcess, not as an exit code of the child. After the log file
// was opened, such a failure is also noted there.
//
// The log of a run: a line "== run <TSCHED_RUN_ID or -> started <UTC ISO
// time>", then the handler's standard output and error as they come.
// Output is copied by a thread of the runner, never blocking the child.
// Once the process has ended (Poll/Wait return a status), everything it
// wrote is in the log. Descendants that still hold its output (a
// background job) keep being copied until they close it; they do not delay
// the status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace agent {

struct AgtHandlerRequest {
  // The program and its arguments, as configured; argv[0] is looked up in
  // the PATH the handler gets when it holds no '/' (empty entries are
  // skipped, the current folder is never searched implicitly).
  std::vector<std::string> argv;
  // Written to the handler's standard input (UTF-8), then end of input.
  std::string standardInput;
  // The handler's environment is never the service's (which may hold the
  // pass phrase): it gets PATH (a login's default, with the sbin folders
  // for root), HOME, USER, LOGNAME and SHELL of the account it runs as,
  // LANG and TZ when the service has them, and then these entries, in
  // order, each replacing a variable of the same name.
  std::vector<std::pair<std::string, std::string>> environment;
  // The handler's standard output and error are appended here. When the file
  // has reached logMaxBytes it is first moved to "<file>.1" (replacing an
  // older one); one run writes at most logMaxBytes, then a line saying the
  // output was cut.
  std::filesystem::path logFile;
  std::uint64_t logMaxBytes = 1024 * 1024;
  // The account to run as, when the service runs as root: its user and
  // group ids, its supplementary groups, HOME/USER/LOGNAME/SHELL, started in
  // its home folder. Empty, or a service that is not root: the service's own
  // account (then the name is only logged).
  std::string runAsUser;
  // The folder the handler starts in; one that cannot be entered is an
  // error. Empty: the run-as user's home when the account is switched ("/"
  // when the home cannot be entered, as a login does), else the service's
  // working directory.
  std::filesystem::path workingDirectory;
};

// A started handler. Destroying it does not stop the process; call
// Terminate/Kill first when it must end. A process still running at
// destruction goes on; a thread of the runner reaps it when it ends and its
// output goes on to the log until it is closed.
class AgtHandlerProcess {
 public:
  virtual ~AgtHandlerProcess() = default;
  virtual pid_t Pid() const = 0;
  // When the process started, in clock ticks after boot (the start field of
  // /proc/<pid>/stat): with the pid it names the process beyond pid reuse.
  // 0 when unknown.
  virtual std::uint64_t StartTicks() const { return 0; }
  // A descriptor that becomes readable when the process has ended (a pidfd,
  // or an event descriptor of a waiting thread); -1 when there is none.
  virtual int EndedFd() const = 0;
  // The exit status once ended: the exit code, or 128 + the signal's number
  // when a signal ended it; nullopt while it runs. Never blocks. -1 when the
  // process was reaped by someone else (SIGCHLD ignored by the service).
  virtual std::optional<int> Poll() = 0;
  // Waits up to `timeout` for the end (a negative timeout: no limit); the
  // exit status as Poll.
  virtual std::optional<int> Wait(std::chrono::milliseconds timeout) = 0;
  // SIGTERM, SIGKILL, to the process and its process group. Do nothing once
  // the process has ended (Poll/Wait gave its status); never signal another
  // process that reused the id.
  virtual void Terminate() = 0;
  virtual void Kill() = 0;
};

// Starts the handler. On failure (no such program, an unknown run-as user,
// the log file cannot be opened...) returns null with the reason in *error.
std::unique_ptr<AgtHandlerProcess> StartHandlerProcess(const AgtHandlerRequest& request,
                                                       std::string* error);

// Tests: false makes new processes be watched by a waiting thread, as on a
// kernel without pidfd_open. Process-wide; true by default.
void SetHandlerPidfdEnabledForTesting(bool enabled);

}  // namespace agent
