/*
 * Starts one handler process for a task and hands it to a watcher. StartHandlerProcess checks the
 * request, opens or rotates the task's log and writes the run's header line, then passes the log
 * to Start. Start resolves the account, environment, program path, working folder, input file and
 * pipes into a ChildPlan before forking, because the child may only make async-signal-safe calls.
 * RunChild applies the plan and execs; a failure before exec travels back through a close-on-exec
 * report pipe, so the parent can tell a failed start from a started program. Output is copied by
 * runner::StartOutputCopier, and the process is watched through runner::WatchHandlerProcess.
 */
#include "agent/agt_process_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <system_error>

#include "agent/agt_handler_watch.h"

namespace agent {
namespace {

using runner::OutputCopier;
using runner::UniqueFd;
using runner::WriteAll;

// Read once per start in Start; the testing hook flips it for the whole process, so tests that
// change it must restore it.
std::atomic<bool> pidfdEnabled{true};

std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

// Keeps our descriptors off 0, 1 and 2, which a daemon may have closed:
// the child's dup2 onto them must not clobber one of its own sources.
bool MoveAboveStdio(UniqueFd* fd) {
  // Already above stdio: nothing to do. Otherwise F_DUPFD_CLOEXEC picks the lowest free descriptor
  // >= 3 and keeps close-on-exec, so the child still gets only what it dup2s onto 0 to 2.
  if (fd->Get() > 2) return true;
  int moved = ::fcntl(fd->Get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return false;
  fd->Reset(moved);
  return true;
}

// ---------------------------------------------------------------------------
// Preparing the start. Everything the child needs is computed here, before
// the fork: between fork and exec a threaded program may only make
// async-signal-safe calls (no allocation, no NSS look-ups).

struct RunAsAccount {
  // Looked up by the parent and only read in the child, which must not call the NSS functions.
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  std::string home;
  std::string shell;
};

// The passwd entry by name, or by uid when `name` is null.
bool LookUpAccount(const char* name, uid_t uid, RunAsAccount* account, std::string* error) {
  // sysconf may return -1 when there is no fixed bound; 4096 is then the first guess, and the loop
  // below doubles it on ERANGE until the entry fits.
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 4096);
  passwd entry{};
  passwd* found = nullptr;
  int rc;
  while ((rc = name ? ::getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found)
                    : ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  // rc 0 with a null `found` means no such entry rather than a lookup error, so no errno text is
  // appended then.
  if (rc != 0 || found == nullptr) {
    *error = (name ? "unknown run-as user \"" + std::string(name) + "\""
                   : "no account for user id " + std::to_string(uid)) +
             (rc != 0 ? ": " + ErrnoText(rc) : "");
    return false;
  }
  account->name = entry.pw_name ? entry.pw_name : "";
  account->uid = entry.pw_uid;
  account->gid = entry.pw_gid;
  account->home = entry.pw_dir ? entry.pw_dir : "";
  // An empty shell field is treated like a missing one, as login does.
  account->shell = entry.pw_shell && *entry.pw_shell ? entry.pw_shell : "/bin/sh";
  // Own-account lookups only fill the environment; the groups are needed only for a switch in
  // RunChild.
  if (name == nullptr) return true;
  // What initgroups would set, looked up here because the child cannot.
  int count = 32;
  account->groups.resize(count);
  // getgrouplist returns -1 when `count` is too small and stores the needed count in it; the
  // buffer grows to that count or to double its size, whichever is larger, and `count` is reset to
  // the new capacity before retrying.
  while (::getgrouplist(name, entry.pw_gid, account->groups.data(), &count) < 0) {
    account->groups.resize(std::max<size_t>(count, account->groups.size() * 2));
    count = static_cast<int>(account->groups.size());
  }
  account->groups.resize(count);
  return true;
}

using Environment = std::vector<std::pair<std::string, std::string>>;

// Later values replace earlier ones in place, so a variable keeps its first position and each name
// appears once; a request entry for PATH therefore replaces the base PATH.
void SetVariable(Environment* env, const std::string& name, const std::string& value) {
  for (auto& entry : *env) {
    if (entry.first == name) {
      entry.second = value;
      return;
    }
  }
  env->emplace_back(name, value);
}

const std::string* FindVariable(const Environment& env, const std::string& name) {
  for (const auto& entry : env) {
    if (entry.first == name) return &entry.second;
  }
  return nullptr;
}

// A login's PATH: the handler finds the system's programs, never the
// service's own search path.
constexpr const char* kUserPath = "/usr/local/bin:/usr/bin:/bin";
constexpr const char* kRootPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// What every handler starts from: nothing of the service's environment but
// its language and zone, and the identity of the account it runs as (none
// when that account has no passwd entry).
Environment BaseEnvironment(const RunAsAccount* account) {
  Environment env;
  // With no account (no passwd entry for the own uid) the effective uid still picks the root or
  // user PATH.
  const uid_t uid = account ? account->uid : ::geteuid();
  SetVariable(&env, "PATH", uid == 0 ? kRootPath : kUserPath);
  if (account) {
    SetVariable(&env, "HOME", account->home);
    SetVariable(&env, "USER", account->name);
    SetVariable(&env, "LOGNAME", account->name);
    SetVariable(&env, "SHELL", account->shell);
  }
  for (const char* name : {"LANG", "TZ"}) {
    if (const char* value = std::getenv(name)) SetVariable(&env, name, value);
  }
  return env;
}

bool HasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// A name containing '/' is used as given, relative or absolute, without checking it exists: execve
// reports that later. Otherwise each PATH entry is tried in order, e.g. "cat" with kUserPath tries
// /usr/local/bin/cat, then /usr/bin/cat, then /bin/cat, taking the first regular file this process
// can execute.
bool ResolveProgram(const std::string& name, const Environment& env, std::string* path) {
  if (name.find('/') != std::string::npos) {
    *path = name;
    return true;
  }
  const std::string* search = FindVariable(env, "PATH");
  std::string dirs = search ? *search : kUserPath;
  size_t start = 0;
  // `<=` lets the last entry be read when the string ends without ':'; a trailing ':' yields an
  // empty entry that is skipped, so the current folder is never searched.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      *path = candidate;
      return true;
    }
  }
  return false;
}

// Creates the missing folders of `dir`, owner-only.
bool MakeFolders(const std::filesystem::path& dir, std::string* error) {
  if (dir.empty()) return true;
  struct stat st {};
  // stat follows links, so a link to a folder is accepted as the folder.
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    *error = "log folder " + dir.string() + " is not a folder";
    return false;
  }
  // Parents are created first, recursively; the root's parent path equals itself, which ends the
  // recursion.
  if (dir.has_parent_path() && dir.parent_path() != dir && !MakeFolders(dir.parent_path(), error)) {
    return false;
  }
  // EEXIST is tolerated because another start may create the same folder at the same time.
  if (::mkdir(dir.c_str(), 0700) < 0 && errno != EEXIST) {
    *error = "cannot create log folder " + dir.string() + ": " + ErrnoText(errno);
    return false;
  }
  return true;
}

// Opens the log for appending, moving a full one to "<file>.1" first.
bool OpenLog(const AgtHandlerRequest& request, UniqueFd* log, std::string* error) {
  const std::filesystem::path& file = request.logFile;
  if (file.empty() || !file.has_filename()) {
    *error = "no log file given";
    return false;
  }
  if (!MakeFolders(file.parent_path(), error)) return false;
  struct stat st {};
  // lstat does not follow a link, so a planted symbolic link is refused here before any rename.
  if (::lstat(file.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      *error = "log file " + file.string() + " is not a regular file";
      return false;
    }
    if (static_cast<std::uint64_t>(st.st_size) >= request.logMaxBytes && st.st_size > 0) {
      std::filesystem::path older = file;
      older += ".1";
      if (::rename(file.c_str(), older.c_str()) < 0) {
        *error = "cannot move log file " + file.string() + " aside: " + ErrnoText(errno);
        return false;
      }
    }
  }
  // O_NONBLOCK: a fifo put there in a race must not hang the start.
  log->Reset(::open(file.c_str(),
                    O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  // O_NOFOLLOW makes open fail with ELOOP when the last component became a link after the lstat,
  // reported with its own wording.
  if (log->Get() < 0) {
    *error = "cannot open log file " + file.string() + ": " +
             (errno == ELOOP ? std::string("it is a symbolic link") : ErrnoText(errno));
    return false;
  }
  // Checked again on the open descriptor, since the path could have been replaced between lstat
  // and open.
  if (::fstat(log->Get(), &st) < 0 || !S_ISREG(st.st_mode)) {
    *error = "log file " + file.string() + " is not a regular file";
    log->Reset();
    return false;
  }
  // On failure the comma expression stores the error and yields false.
  return MoveAboveStdio(log) || (*error = "cannot open log file: " + ErrnoText(errno), false);
}

std::string UtcNow() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  // Fixed-width UTC time such as 2024-01-02T03:04:05Z, 20 characters plus NUL, within the 32-byte
  // buffer.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// The whole input is written to an anonymous file before the fork, so a child that reads slowly or
// never can't block the parent. memfd_create comes first, an unnamed O_TMPFILE in /tmp second. The
// offset is rewound so the child's standard input starts at the first byte.
UniqueFd InputFile(const std::string& data, std::string* error) {
  UniqueFd fd(::memfd_create("tsched-handler-input", MFD_CLOEXEC));
  if (fd.Get() < 0) fd.Reset(::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.Get() < 0 || !WriteAll(fd.Get(), data.data(), data.size()) ||
      ::lseek(fd.Get(), 0, SEEK_SET) < 0 || !MoveAboveStdio(&fd)) {
    *error = "cannot prepare the handler's input: " + ErrnoText(errno);
    return UniqueFd();
  }
  return fd;
}

// What the child reports through the error pipe when it cannot exec.
struct ChildFailure {
  // One of ChildStage; selects the message text in StageText.
  int stage;
  // errno at the failing call, read by the parent for ErrnoText.
  int error;
};

enum ChildStage : int {
  kStageSession,
  kStageStdio,
  kStageGroups,
  kStageGid,
  kStageUid,
  kStageUidStuck,
  kStageFolder,
  // Any stage without its own case, this one included, maps to the exec message.
  kStageExec
};

const char* StageText(int stage) {
  switch (stage) {
    case kStageSession:
      return "cannot start a session";
    case kStageStdio:
      return "cannot set up standard input and output";
    case kStageGroups:
      return "cannot set the run-as user's groups";
    case kStageGid:
      return "cannot set the run-as user's group";
    case kStageUid:
      return "cannot switch to the run-as user";
    case kStageUidStuck:
      return "the switch to the run-as user did not hold";
    case kStageFolder:
      return "cannot enter the working folder";
    default:
      return "cannot execute the program";
  }
}

// Only raw pointers and descriptor numbers, so the child needs no allocation. They point into
// strings owned by Start, which stay alive until after the fork.
struct ChildPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const RunAsAccount* account = nullptr;  // null: keep the service's account
  const char* folder = nullptr;           // null: keep the working folder
  // True only when the request named the folder; a home folder falls back to "/" instead.
  bool folderRequired = false;
  int input = -1;
  int output = -1;
  int report = -1;
  // Upper bound for the close loop used when close_range is unavailable.
  int maxFd = 0;
};

// Runs in the forked child: async-signal-safe calls only.
[[noreturn]] void RunChild(const ChildPlan& plan) {
  // errno is captured before the write so the report holds the failing call's error. _exit skips
  // atexit handlers and stdio flushing copied from the parent.
  auto fail = [&](int stage) {
    ChildFailure failure{stage, errno};
    (void)!::write(plan.report, &failure, sizeof failure);
    ::_exit(127);
  };
  // A new session makes the child leader of its own process group, whose id is its pid; the
  // parent's kill(-pid) and Terminate/Kill rely on that.
  if (::setsid() < 0) fail(kStageSession);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  // Resets every disposition and unblocks all signals, so a SIGTERM the service ignored or blocked
  // still ends the handler. SIGKILL and SIGSTOP can't be changed, so they are skipped.
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // The sources are all above 2 (MoveAboveStdio), so no dup2 overwrites another's source. dup2
  // clears close-on-exec on the copies.
  if (::dup2(plan.input, 0) < 0 || ::dup2(plan.output, 1) < 0 || ::dup2(plan.output, 2) < 0) {
    fail(kStageStdio);
  }
  if (const RunAsAccount* a = plan.account) {
    // Groups, then gid, then uid: once the uid is dropped, the group ids can no longer be changed.
    if (::setgroups(a->groups.size(), a->groups.data()) < 0) fail(kStageGroups);
    if (::setgid(a->gid) < 0) fail(kStageGid);
    if (::setuid(a->uid) < 0) fail(kStageUid);
    // Confirms that real and effective ids both took the account's values and that, for a non-root
    // account, root can't be regained with setuid(0).
    if (::getuid() != a->uid || ::geteuid() != a->uid || ::getgid() != a->gid ||
        ::getegid() != a->gid || (a->uid != 0 && ::setuid(0) == 0)) {
      errno = EPERM;
      fail(kStageUidStuck);
    }
  }
  if (plan.folder && ::chdir(plan.folder) < 0) {
    if (plan.folderRequired || ::chdir("/") < 0) fail(kStageFolder);
  }
  // Everything but 0, 1, 2 and the report pipe (close-on-exec) goes.
  bool closed = true;
  // close_range closes [3, report-1] and [report+1, max], leaving the report pipe open until exec
  // closes it. When report is 3 the first range is empty and skipped.
  if (plan.report > 3) closed = ::syscall(SYS_close_range, 3U, plan.report - 1U, 0U) == 0;
  if (closed) closed = ::syscall(SYS_close_range, plan.report + 1U, ~0U, 0U) == 0;
  // If either call fails (an older kernel), each descriptor below maxFd except the report pipe is
  // closed one by one.
  if (!closed) {
    for (int fd = 3; fd < plan.maxFd; ++fd) {
      if (fd != plan.report) ::close(fd);
    }
  }
  ::execve(plan.program, plan.argv, plan.envp);
  // execve only returns on failure, with errno set.
  fail(kStageExec);
  ::_exit(127);
}

int MaxFd() {
  rlimit limit{};
  // RLIM_INFINITY or a failed getrlimit falls back to 65536; any other limit is capped at 1 << 20
  // so the close loop stays bounded.
  if (::getrlimit(RLIMIT_NOFILE, &limit) < 0 || limit.rlim_cur == RLIM_INFINITY) return 65536;
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

// The pointers point into `texts`, which must outlive the result and not be resized; a trailing
// null ends the array as execve requires.
std::vector<char*> CStrings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::unique_ptr<AgtHandlerProcess> Start(const AgtHandlerRequest& request, UniqueFd log,
                                         const std::string& runId, std::string* error) {
  // Tells a failure in the task's log too, since the engine may only keep
  // the last result.
  auto failed = [&](const std::string& why) -> std::unique_ptr<AgtHandlerProcess> {
    *error = why;
    std::string line = "== run " + runId + " not started: " + why + "\n";
    WriteAll(log.Get(), line.data(), line.size());
    return nullptr;
  };

  std::optional<RunAsAccount> account;
  // A run-as user is only applied when running as root; otherwise the name is ignored here.
  if (::geteuid() == 0 && !request.runAsUser.empty()) {
    std::string why;
    if (!LookUpAccount(request.runAsUser.c_str(), 0, &account.emplace(), &why)) return failed(why);
  }
  Environment env;
  if (account) {
    env = BaseEnvironment(&*account);
  } else {
    RunAsAccount own;
    std::string ignored;
    // Without a switch the environment describes the service's own account, or leaves out
    // HOME/USER/LOGNAME/SHELL when that uid has no passwd entry.
    env = BaseEnvironment(LookUpAccount(nullptr, ::geteuid(), &own, &ignored) ? &own : nullptr);
  }
  for (const auto& [name, value] : request.environment) SetVariable(&env, name, value);

  std::string program;
  // Resolved with the handler's own PATH, not the service's.
  if (!ResolveProgram(request.argv[0], env, &program)) {
    return failed("no such program: " + request.argv[0]);
  }
  std::vector<std::string> argvTexts = request.argv;
  std::vector<std::string> envTexts;
  envTexts.reserve(env.size());
  for (const auto& [name, value] : env) envTexts.push_back(name + "=" + value);
  std::vector<char*> argv = CStrings(argvTexts);
  std::vector<char*> envp = CStrings(envTexts);

  std::string folder = request.workingDirectory.string();
  // With a switch and no folder given, the account's home, or "/" when it has none; without a
  // switch an empty folder leaves the working directory unchanged.
  if (folder.empty() && account) folder = account->home.empty() ? "/" : account->home;

  UniqueFd input = InputFile(request.standardInput, error);
  if (input.Get() < 0) return failed(*error);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) < 0) return failed("cannot create a pipe: " + ErrnoText(errno));
  UniqueFd outRead(fds[0]), outWrite(fds[1]);
  if (::pipe2(fds, O_CLOEXEC) < 0) return failed("cannot create a pipe: " + ErrnoText(errno));
  UniqueFd reportRead(fds[0]), reportWrite(fds[1]);
  // Moved above stdio so the dup2 calls in RunChild can't overwrite a source.
  if (!MoveAboveStdio(&outRead) || !MoveAboveStdio(&outWrite) || !MoveAboveStdio(&reportRead) ||
      !MoveAboveStdio(&reportWrite)) {
    return failed("cannot set up the output pipe: " + ErrnoText(errno));
  }

  // The copier runs before the child exists; whatever goes wrong below, it
  // ends when the write end closes.
  UniqueFd copierLog(::fcntl(log.Get(), F_DUPFD_CLOEXEC, 3));
  if (copierLog.Get() < 0) return failed("cannot set up the log: " + ErrnoText(errno));
  std::shared_ptr<OutputCopier> output = runner::StartOutputCopier(
      std::move(outRead), std::move(copierLog), request.logMaxBytes, error);
  if (!output) return failed(*error);

  ChildPlan plan;
  plan.program = program.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.account = account ? &*account : nullptr;
  plan.folder = folder.empty() ? nullptr : folder.c_str();
  // Only an explicitly requested folder must be entered.
  plan.folderRequired = !request.workingDirectory.empty();
  plan.input = input.Get();
  plan.output = outWrite.Get();
  plan.report = reportWrite.Get();
  plan.maxFd = MaxFd();

  pid_t pid = ::fork();
  if (pid < 0) return failed("cannot start a process: " + ErrnoText(errno));
  if (pid == 0) RunChild(plan);
  // The parent drops its copies of the child's ends. Otherwise the read on the report pipe would
  // never see end of file, and the copier would never see the output close.
  input.Reset();
  outWrite.Reset();
  reportWrite.Reset();

  ChildFailure failure{};
  ssize_t got;
  // A successful exec closes the report pipe's write end (close-on-exec), so read returns 0. A
  // failing child writes one ChildFailure first, so any positive count means it never ran the
  // program.
  do {
    got = ::read(reportRead.Get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    // The failed child is reaped before returning, leaving no zombie.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return failed(std::string(StageText(failure.stage)) + " (" +
                  (failure.stage == kStageFolder ? folder : program) +
                  "): " + ErrnoText(failure.error));
  }

  std::unique_ptr<AgtHandlerProcess> process =
      runner::WatchHandlerProcess(pid, std::move(output), pidfdEnabled.load(), error);
  if (!process) {
    // Unwatchable: leave no orphan behind.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return failed(*error);
  }
  return process;
}

}  // namespace

std::unique_ptr<AgtHandlerProcess> StartHandlerProcess(const AgtHandlerRequest& request,
                                                       std::string* error) {
  std::string ignored;
  // Callers may pass null; the error then goes to a local string.
  if (error == nullptr) error = &ignored;
  error->clear();
  // These checks run before the log is opened, so their failures are not noted in the task's log.
  if (request.argv.empty() || request.argv[0].empty()) {
    *error = "no program to run";
    return nullptr;
  }
  for (const std::string& arg : request.argv) {
    if (HasNul(arg)) {
      *error = "an argument holds a NUL character";
      return nullptr;
    }
  }
  for (const auto& [name, value] : request.environment) {
    // A name with '=' would split differently in the "name=value" string, and a NUL would cut the
    // string for execve.
    if (name.empty() || name.find('=') != std::string::npos || HasNul(name) || HasNul(value)) {
      *error = "bad environment entry \"" + name.substr(0, name.find('\0')) + "\"";
      return nullptr;
    }
  }
  if (HasNul(request.workingDirectory.string()) || HasNul(request.logFile.string())) {
    *error = "a folder or file name holds a NUL character";
    return nullptr;
  }
  try {
    UniqueFd log;
    if (!OpenLog(request, &log, error)) return nullptr;
    std::string runId = "-";
    for (const auto& [name, value] : request.environment) {
      // The last TSCHED_RUN_ID entry wins, matching the order SetVariable keeps; "-" when none is
      // given.
      if (name == "TSCHED_RUN_ID") runId = value;
    }
    // One run, one header line, whatever the id holds.
    std::replace_if(
        runId.begin(), runId.end(), [](char c) { return c >= 0 && c < 0x20; }, '?');
    std::string header = "== run " + runId + " started " + UtcNow() + "\n";
    WriteAll(log.Get(), header.data(), header.size());
    // From here every failure is also written to the log by Start's `failed`.
    return Start(request, std::move(log), runId, error);
  } catch (const std::exception& e) {
    *error = std::string("cannot start the handler: ") + e.what();
    return nullptr;
  }
}

void SetHandlerPidfdEnabledForTesting(bool enabled) { pidfdEnabled.store(enabled); }

}  // namespace agent
