/*
 * Drives StartHandlerProcess end to end with real programs from /bin and /usr/bin, reading back
 * the log file each run writes. The fixture gives each test a temporary folder and a log path
 * inside a "logs" folder that does not yet exist and whose file name holds a space. Its Request
 * helper sets the run id "run-7", and Run waits for the status. Tests that depend on how the end
 * is detected run twice, through a pidfd and through the waiting thread, via the process-wide
 * testing switch that TearDown restores. Polling helpers wait for output or an end that arrives
 * after the status.
 */
#include "agent/agt_process_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/test_support.h"

namespace agent {
namespace {

using namespace std::chrono_literals;

// Generous bound for slow machines; each wait ends early once its condition holds.
constexpr std::chrono::milliseconds kLongWait = 20s;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The log without its header lines; the header must be the run's.
std::string Output(const std::string& log, const std::string& runId) {
  // The header must come first in the log; the rest after it is the handler's output. A time not
  // in the fixed UTC form fails the match.
  std::smatch header;
  static const std::regex kHeader(
      "^== run (\\S+) started \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\n");
  if (!std::regex_search(log, header, kHeader)) {
    ADD_FAILURE() << "no header line in: " << log;
    return log;
  }
  EXPECT_EQ(header[1], runId);
  return header.suffix();
}

// Polls the file until it holds `text` (output of descendants that outlive
// the handler arrives on its own time).
bool EventuallyHolds(const std::filesystem::path& file, const std::string& text) {
  for (auto until = std::chrono::steady_clock::now() + kLongWait;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms)) {
    if (ReadFile(file).find(text) != std::string::npos) return true;
  }
  return false;
}

// Whether the process ends within the wait. A zombie counts as ended only
// when `zombieCounts` (one whose reaper is not ours, e.g. an orphan in a
// container without an init that reaps).
bool EventuallyEnds(pid_t pid, bool zombieCounts) {
  for (auto until = std::chrono::steady_clock::now() + kLongWait;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms)) {
    // The file reads empty once the pid is gone (reaped). Otherwise the state letter follows ") "
    // after the command name, which may itself hold ')', hence rfind.
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    size_t close = stat.rfind(')');
    if (zombieCounts && close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0) {
      return true;
    }
  }
  return false;
}

class ProcessRunnerTest : public ::testing::Test {
 protected:
  AgtHandlerRequest Request(std::vector<std::string> argv) {
    AgtHandlerRequest request;
    request.argv = std::move(argv);
    request.logFile = log_;
    request.environment = {{"TSCHED_RUN_ID", "run-7"}};
    return request;
  }

  std::unique_ptr<AgtHandlerProcess> Start(const AgtHandlerRequest& request) {
    std::string error;
    std::unique_ptr<AgtHandlerProcess> process = StartHandlerProcess(request, &error);
    EXPECT_NE(process, nullptr) << error;
    EXPECT_EQ(error, "");
    return process;
  }

  // Runs to the end: the status, or -1000 when it did not end in time.
  int Run(const AgtHandlerRequest& request) {
    std::unique_ptr<AgtHandlerProcess> process = Start(request);
    if (!process) return -2000;
    std::optional<int> status = process->Wait(kLongWait);
    if (!status) process->Kill();
    return status.value_or(-1000);
  }

  platform::TempDir dir_;
  // Its parent folder is created by the runner on first use.
  std::filesystem::path log_ = dir_.path() / "logs" / "Daily Scan.log";
};

// The same behaviour whether the process is watched through a pidfd or by
// the waiting thread used on kernels without one.
class ProcessWatchTest : public ProcessRunnerTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Applies to every later start in the process until TearDown sets it back to true.
  void SetUp() override { SetHandlerPidfdEnabledForTesting(GetParam()); }
  void TearDown() override { SetHandlerPidfdEnabledForTesting(true); }
};

INSTANTIATE_TEST_SUITE_P(Watch, ProcessWatchTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Pidfd" : "WaiterThread"; });

TEST_P(ProcessWatchTest, RunsTheHandlerAndLogsItsOutput) {
  platform::ScopedEnv inherited("TSCHED_TEST_INHERITED", "kept");
  // Descriptors the service left inheritable, below and above the runner's.
  const int low = ::open("/dev/null", O_RDONLY);
  const int high = ::fcntl(low, F_DUPFD, 900);
  ASSERT_GE(low, 0);
  ASSERT_GE(high, 900);
  // canonical resolves links in the temporary path, since pwd prints the resolved folder.
  const std::string folder = std::filesystem::canonical(dir_.path()).string();
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string input;
    std::vector<std::pair<std::string, std::string>> environment;
    std::string workingDirectory;
    int status;
    std::string output;
  };
  const Case cases[] = {
      {"stdout and stderr",
       {"/bin/sh", "-c", "echo out; echo err >&2; echo out2"},
       "",
       {},
       "",
       0,
       "out\nerr\nout2\n"},
      {"input, program found in PATH",
       {"cat"},
       "line 1\nline 2 \xc3\xa9",
       {},
       "",
       0,
       "line 1\nline 2 \xc3\xa9"},
      {"no input is an empty input", {"cat"}, "", {}, "", 0, ""},
      {"arguments reach it unparsed",
       {"/bin/echo", "a  b", "$HOME", "*", "'q'"},
       "",
       {},
       "",
       0,
       "a  b $HOME * 'q'\n"},
      {"request entries replace the base, the service's own are not passed",
       {"/bin/sh", "-c", "echo \"$TSCHED_TASK_NAME|$HOME|$TSCHED_TEST_INHERITED\""},
       "",
       {{"TSCHED_TASK_NAME", "Daily Scan"}, {"HOME", "/replaced"}},
       "",
       0,
       "Daily Scan|/replaced|\n"},
      {"exit code", {"/bin/sh", "-c", "echo before; exit 3"}, "", {}, "", 3, "before\n"},
      {"ended by a signal", {"/bin/sh", "-c", "kill -USR1 $$"}, "", {}, "", 128 + SIGUSR1, ""},
      {"working folder", {"/bin/pwd"}, "", {}, folder, 0, folder + "\n"},
      // ls holds descriptor 3 on the folder it lists; nothing else is open.
      {"only standard descriptors are inherited",
       {"/bin/ls", "/proc/self/fd"},
       "",
       {},
       "",
       0,
       "0\n1\n2\n3\n"},
  };
  // Each case starts from a fresh log so Output sees only that run's header.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log_);
    AgtHandlerRequest request = Request(c.argv);
    request.standardInput = c.input;
    request.environment.insert(request.environment.end(), c.environment.begin(),
                               c.environment.end());
    request.workingDirectory = c.workingDirectory;
    EXPECT_EQ(Run(request), c.status);
    EXPECT_EQ(Output(ReadFile(log_), "run-7"), c.output);
  }
  ::close(low);
  ::close(high);
}

TEST_P(ProcessWatchTest, LargeInputAndOutputDoNotDeadlock) {
  std::string input;
  // About 3 MiB, far more than a pipe holds, so input and output must move at once; the cap is set
  // above it so nothing is cut.
  for (int i = 0; input.size() < 3 * 1024 * 1024; ++i) input += "line " + std::to_string(i) + "\n";
  AgtHandlerRequest request = Request({"cat"});
  request.standardInput = input;
  request.logMaxBytes = 8 * 1024 * 1024;
  ASSERT_EQ(Run(request), 0);
  std::string output = Output(ReadFile(log_), "run-7");
  EXPECT_EQ(output.size(), input.size());
  EXPECT_TRUE(output == input);
}

TEST_P(ProcessWatchTest, TerminateAndKillEndIt) {
  struct Case {
    const char* name;
    void (AgtHandlerProcess::*stop)();
    int status;
  };
  for (const Case& c : {Case{"terminate", &AgtHandlerProcess::Terminate, 128 + SIGTERM},
                        Case{"kill", &AgtHandlerProcess::Kill, 128 + SIGKILL}}) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<AgtHandlerProcess> process = Start(Request({"sleep", "60"}));
    ASSERT_NE(process, nullptr);
    EXPECT_GT(process->Pid(), 0);
    // A descriptor is expected in both watch modes.
    EXPECT_GE(process->EndedFd(), 0);
    EXPECT_EQ(process->Poll(), std::nullopt);
    EXPECT_EQ(process->Wait(20ms), std::nullopt);
    ((*process).*c.stop)();
    // Status 128 + 15 for SIGTERM and 128 + 9 for SIGKILL.
    EXPECT_EQ(process->Wait(kLongWait), c.status);
    // Ended: stopping again is a no-op and the status stays.
    process->Terminate();
    process->Kill();
    EXPECT_EQ(process->Poll(), c.status);
  }
}

TEST_P(ProcessWatchTest, TerminateReachesTheWholeProcessGroup) {
  std::unique_ptr<AgtHandlerProcess> process =
      Start(Request({"/bin/sh", "-c", "sleep 60 & echo child $!; wait"}));
  ASSERT_NE(process, nullptr);
  ASSERT_TRUE(EventuallyHolds(log_, "child "));
  std::string log = ReadFile(log_);
  // The background sleep's pid, printed by the shell after "child ".
  pid_t child = std::stoi(log.substr(log.find("child ") + 6));
  process->Terminate();
  EXPECT_EQ(process->Wait(kLongWait), 128 + SIGTERM);
  // The sleep is no child of this process, so a zombie left for another reaper counts as ended.
  EXPECT_TRUE(EventuallyEnds(child, true));
}

// A background job that keeps the output open must not hold up the status:
// the status comes when the handler itself ends, with all it wrote in the
// log; the job's later output still reaches the log.
TEST_P(ProcessWatchTest, BackgroundJobHoldingTheOutputDoesNotDelayTheStatus) {
  std::unique_ptr<AgtHandlerProcess> process =
      Start(Request({"/bin/sh", "-c", "(sleep 2; echo late) & echo early; exit 4"}));
  ASSERT_NE(process, nullptr);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(process->Wait(kLongWait), 4);
  // The background job sleeps 2 s, so a status within 1.5 s shows the wait did not follow the
  // still-open output.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  EXPECT_EQ(Output(ReadFile(log_), "run-7"), "early\n");
  process.reset();
  // The job's later line arrives after the process object is gone.
  EXPECT_TRUE(EventuallyHolds(log_, "early\nlate\n"));
}

// Dropping a running process leaves it running; once it ends it is reaped,
// not left a zombie.
TEST_P(ProcessWatchTest, DroppedProcessKeepsRunningAndIsReaped) {
  std::unique_ptr<AgtHandlerProcess> process = Start(Request({"sleep", "60"}));
  ASSERT_NE(process, nullptr);
  pid_t pid = process->Pid();
  process.reset();
  // Still running after the object was destroyed.
  EXPECT_EQ(::kill(pid, 0), 0);
  ::kill(pid, SIGKILL);
  // Zombies don't count: the runner must reap the process once it ends.
  EXPECT_TRUE(EventuallyEnds(pid, false));
}

// The handler's environment is built, never inherited: the service's
// secrets, its PATH and its stray variables stay out, whoever it runs as.
TEST_F(ProcessRunnerTest, TheEnvironmentHoldsOnlyTheAllowedVariables) {
  platform::ScopedEnv secret("TSCHED_PASSPHRASE", "service secret");
  platform::ScopedEnv stray("TSCHED_TEST_INHERITED", "service only");
  platform::ScopedEnv path("PATH", "/opt/service-only:/usr/bin:/bin");
  // PWD and the others set here belong to the service and must not reach the handler.
  platform::ScopedEnv pwd("PWD", "/stale");
  platform::ScopedEnv lang("LANG", "C.UTF-8");
  platform::ScopedEnv zone("TZ", "Europe/Berlin");
  // Root sees the sbin PATH for its own account, and also checks a switch to "nobody".
  const bool root = ::geteuid() == 0;
  const std::string ownUser = [] {
    passwd* entry = ::getpwuid(::geteuid());
    return entry ? std::string(entry->pw_name) : std::string();
  }();
  struct Case {
    const char* name;
    std::string runAs;  // empty: the service's account
    std::string user;
    std::string path;
  };
  std::vector<Case> cases = {
      {"the service's account", "", ownUser,
       root ? "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
            : "/usr/local/bin:/usr/bin:/bin"},
  };
  if (root) cases.push_back({"a run-as user", "nobody", "nobody", "/usr/local/bin:/usr/bin:/bin"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log_);
    AgtHandlerRequest request = Request({"/usr/bin/env"});
    request.runAsUser = c.runAs;
    request.environment.emplace_back("REPORT_DIR", "/var/r");
    ASSERT_EQ(Run(request), 0);
    std::map<std::string, std::string> seen;
    std::istringstream lines(Output(ReadFile(log_), "run-7"));
    for (std::string line; std::getline(lines, line);) {
      // Each env output line split at the first '=' into name and value.
      seen[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
    std::map<std::string, std::string> expected = {{"PATH", c.path},
                                                   {"LANG", "C.UTF-8"},
                                                   {"TZ", "Europe/Berlin"},
                                                   {"TSCHED_RUN_ID", "run-7"},
                                                   {"REPORT_DIR", "/var/r"}};
    if (!c.user.empty()) {
      expected["USER"] = expected["LOGNAME"] = c.user;
      // HOME and SHELL differ between systems, so only their presence is checked; USER and LOGNAME
      // must match the account.
      expected["HOME"] = seen["HOME"];
      expected["SHELL"] = seen["SHELL"];
      EXPECT_FALSE(seen["HOME"].empty());
      EXPECT_FALSE(seen["SHELL"].empty());
    }
    // Map equality also fails on any extra variable, such as PWD or TSCHED_PASSPHRASE.
    EXPECT_EQ(seen, expected);
  }
}

TEST_F(ProcessRunnerTest, SignalsIgnoredOrBlockedByTheServiceAreResetInTheChild) {
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGTERM, &ignore, &old), 0);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  // Ignored and blocked only in this thread, which forks the child; both are restored right after
  // the start.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &oldMask), 0);

  std::unique_ptr<AgtHandlerProcess> process = Start(Request({"sleep", "60"}));
  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ::sigaction(SIGTERM, &old, nullptr);
  ASSERT_NE(process, nullptr);
  process->Terminate();
  std::optional<int> status = process->Wait(5s);
  if (!status) process->Kill();
  // 128 + SIGTERM proves the child reset both the disposition and the mask.
  EXPECT_EQ(status, 128 + SIGTERM);
}

TEST_F(ProcessRunnerTest, FailuresToStartAreErrorsAndNothingRuns) {
  const std::filesystem::path marker = dir_.path() / "ran";
  const std::filesystem::path plain = dir_.path() / "not-executable";
  // A script with its executable bits cleared; had it run, it would create the marker.
  WriteFile(plain, "#!/bin/sh\ntouch ran\n");
  ::chmod(plain.c_str(), 0644);
  const std::string touch = "/usr/bin/touch";
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string workingDirectory;
    std::vector<std::pair<std::string, std::string>> environment;
    std::string error;
    // Validation errors come before the log is opened, so only the later failures write the "not
    // started" line.
    bool logged;  // the "not started" line is in the task's log
  };
  const Case cases[] = {
      {"no such program in PATH", {"tsched-no-such-program"}, "", {}, "no such program", true},
      {"no such program by path", {"/nonexistent/prog"}, "", {}, "No such file", true},
      {"not executable", {plain.string()}, "", {}, "Permission denied", true},
      {"missing working folder",
       {touch, marker.string()},
       (dir_.path() / "missing").string(),
       {},
       "missing",
       true},
      {"empty argument vector", {}, "", {}, "no program", false},
      {"empty program name", {""}, "", {}, "no program", false},
      {"bad environment name", {touch, marker.string()}, "", {{"A=B", "c"}}, "environment", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log_);
    AgtHandlerRequest request = Request(c.argv);
    request.workingDirectory = c.workingDirectory;
    request.environment.insert(request.environment.end(), c.environment.begin(),
                               c.environment.end());
    std::string error;
    EXPECT_EQ(StartHandlerProcess(request, &error), nullptr);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(ReadFile(log_).find("== run run-7 not started: ") != std::string::npos, c.logged);
    // No case may run the program, so the marker never appears.
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
}

TEST_F(ProcessRunnerTest, LogIsOwnerOnlyAndNeverASymbolicLink) {
  ASSERT_EQ(Run(Request({"/bin/echo", "hi"})), 0);
  struct stat st {};
  ASSERT_EQ(::stat(log_.parent_path().c_str(), &st), 0);
  // Folder 0700 and file 0600, the modes MakeFolders and OpenLog create with.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(log_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A link planted in place of the log must not redirect the output.
  const std::filesystem::path target = dir_.path() / "elsewhere";
  WriteFile(target, "keep\n");
  std::filesystem::remove(log_);
  // The link points at a file whose content must stay unchanged.
  std::filesystem::create_symlink(target, log_);
  const std::filesystem::path marker = dir_.path() / "ran";
  std::string error;
  EXPECT_EQ(StartHandlerProcess(Request({"/usr/bin/touch", marker.string()}), &error), nullptr);
  EXPECT_NE(error.find("log file"), std::string::npos) << error;
  EXPECT_EQ(ReadFile(target), "keep\n");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(ProcessRunnerTest, OutputIsCutAtTheCapAndAFullLogIsMovedAside) {
  std::filesystem::path older = log_;
  older += ".1";
  std::filesystem::create_directories(log_.parent_path());
  WriteFile(older, "stale\n");

  // 250 zeros, a newline and a stderr line, all past a 100-byte cap: only the first 100 bytes are
  // kept, then the cut marker.
  AgtHandlerRequest first = Request({"/bin/sh", "-c", "printf '%0250d' 0; echo; echo more >&2"});
  first.logMaxBytes = 100;
  ASSERT_EQ(Run(first), 0);
  const std::string firstLog = ReadFile(log_);
  EXPECT_EQ(Output(firstLog, "run-7"), std::string(100, '0') + "\n[output cut at 100 bytes]\n");
  EXPECT_EQ(ReadFile(older), "stale\n");

  // The log holds >= 100 bytes: it becomes "<file>.1", replacing the old.
  AgtHandlerRequest second = Request({"/bin/echo", "two"});
  second.logMaxBytes = 100;
  second.environment = {{"TSCHED_RUN_ID", "run-8"}};
  ASSERT_EQ(Run(second), 0);
  EXPECT_EQ(ReadFile(older), firstLog);
  const std::string secondLog = ReadFile(log_);
  EXPECT_EQ(Output(secondLog, "run-8"), "two\n");

  // Below the cap: appended.
  AgtHandlerRequest third = Request({"/bin/echo", "three"});
  third.logMaxBytes = 100;
  third.environment = {{"TSCHED_RUN_ID", "run-9"}};
  ASSERT_EQ(Run(third), 0);
  const std::string thirdLog = ReadFile(log_);
  ASSERT_EQ(thirdLog.substr(0, secondLog.size()), secondLog);
  EXPECT_EQ(Output(thirdLog.substr(secondLog.size()), "run-9"), "three\n");
  EXPECT_EQ(ReadFile(older), firstLog);
}

TEST_F(ProcessRunnerTest, OutputExactlyAtTheCapIsNotCut) {
  // Nine digits and a newline make exactly 10 bytes, equal to the cap, so no cut marker is added.
  AgtHandlerRequest request = Request({"/bin/sh", "-c", "printf '%09d\\n' 7"});
  request.logMaxBytes = 10;
  ASSERT_EQ(Run(request), 0);
  EXPECT_EQ(Output(ReadFile(log_), "run-7"), "000000007\n");
}

TEST_F(ProcessRunnerTest, RunsAsTheRunAsUserWhenRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  AgtHandlerRequest request =
      Request({"/bin/sh", "-c", "id -u; id -g; id -G; echo \"$HOME $USER $LOGNAME\"; pwd"});
  request.runAsUser = "nobody";
  // Supplementary groups of the service must not leak into the handler.
  std::vector<gid_t> serviceGroups(::getgroups(0, nullptr));
  ASSERT_EQ(::getgroups(static_cast<int>(serviceGroups.size()), serviceGroups.data()),
            static_cast<int>(serviceGroups.size()));
  std::vector<gid_t> withExtra = serviceGroups;
  // An extra group given to the service must not reach the handler.
  withExtra.push_back(4);
  ASSERT_EQ(::setgroups(withExtra.size(), withExtra.data()), 0);
  int status = Run(request);
  ASSERT_EQ(::setgroups(serviceGroups.size(), serviceGroups.data()), 0);
  ASSERT_EQ(status, 0);
  // nobody's home does not exist: it starts in "/", as a login would.
  const std::string nobody = "65534";
  // uid, gid and the only group are all 65534, and the shell starts in "/" because the home can't
  // be entered.
  EXPECT_EQ(Output(ReadFile(log_), "run-7"),
            nobody + "\n" + nobody + "\n" + nobody + "\n/nonexistent nobody nobody\n/\n");

  // An unknown run-as name must fail before anything runs.
  request.runAsUser = "tsched-no-such-user";
  request.argv = {"/usr/bin/touch", (dir_.path() / "ran").string()};
  std::string error;
  EXPECT_EQ(StartHandlerProcess(request, &error), nullptr);
  EXPECT_NE(error.find("unknown run-as user"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "ran"));
}

TEST_F(ProcessRunnerTest, ManyHandlersStartAtOnceFromSeveralThreads) {
  // 24 runs from 4 threads, each with its own log, so forks and folder creation overlap.
  constexpr int kThreads = 4, kRuns = 6;
  std::vector<std::thread> threads;
  std::vector<int> statuses(kThreads * kRuns, -1);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRuns; ++r) {
        int n = t * kRuns + r;
        AgtHandlerRequest request = Request({"cat"});
        request.logFile = dir_.path() / "logs" / (std::to_string(n) + ".log");
        request.standardInput = "input of run " + std::to_string(n) + "\n";
        std::string error;
        std::unique_ptr<AgtHandlerProcess> process = StartHandlerProcess(request, &error);
        // Left at -1 when the start failed, which the check below reports.
        if (process) statuses[n] = process->Wait(kLongWait).value_or(-1000);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int n = 0; n < kThreads * kRuns; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(statuses[n], 0);
    EXPECT_EQ(Output(ReadFile(dir_.path() / "logs" / (std::to_string(n) + ".log")), "run-7"),
              "input of run " + std::to_string(n) + "\n");
  }
}

}  // namespace
}  // namespace agent
