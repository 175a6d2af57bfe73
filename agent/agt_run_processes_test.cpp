#include "agent/agt_run_processes.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "agent/agt_process_runner.h"
#include "platform/test_support.h"

namespace agent {
namespace {

using namespace std::chrono_literals;

class RunProcessesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Whatever a failed check left: nothing of these runs outlives the test.
    for (const std::string& id : {runA_, runB_}) {
      AgtRunIdentity run;
      run.runId = id;
      SignalRunProcesses(run, SIGKILL);
    }
  }

  // Starts a handler of run `runId` and waits until it wrote `ready` lines
  // (one per process it started).
  std::unique_ptr<AgtHandlerProcess> StartRun(const std::string& runId, const std::string& script,
                                              int ready) {
    AgtHandlerRequest request;
    request.argv = {"/bin/sh", "-c", script};
    request.logFile = dir_.path() / (runId + ".log");
    request.environment = {{"TSCHED_RUN_ID", runId}};
    std::string error;
    std::unique_ptr<AgtHandlerProcess> process = StartHandlerProcess(request, &error);
    EXPECT_NE(process, nullptr) << error;
    for (auto until = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms)) {
      std::ifstream in(request.logFile);
      std::stringstream read;
      read << in.rdbuf();
      const std::string text = read.str();
      if (std::count(text.begin(), text.end(), '\n') > ready) break;
    }
    return process;
  }

  platform::TempDir dir_;
  // Ids of this process's runs only, whatever an earlier test left.
  const std::string runA_ = "run-a-" + std::to_string(::getpid());
  const std::string runB_ = "run-b-" + std::to_string(::getpid());
};

// What a handler left behind, in its group or in a session of its own, is
// found after its end by the run's id, and stopped; another run's processes
// are not touched.
TEST_F(RunProcessesTest, FindsWhatAHandlerLeftAndStopsIt) {
  std::unique_ptr<AgtHandlerProcess> other = StartRun(runB_, "sleep 300 & echo; wait", 1);
  std::unique_ptr<AgtHandlerProcess> handler = StartRun(
      runA_,
      "sleep 300 & echo; setsid sleep 301 & echo; (trap '' TERM; exec sleep 302) & echo; exit 0",
      3);
  ASSERT_TRUE(handler && other);
  ASSERT_EQ(handler->Wait(20s), 0);

  AgtRunIdentity run;
  run.runId = runA_;
  run.leader = handler->Pid();
  run.leaderStart = handler->StartTicks();
  EXPECT_NE(run.leaderStart, 0u);
  const std::vector<pid_t> left = FindRunProcesses(run);
  EXPECT_EQ(left.size(), 3u);
  // One that ignores SIGTERM gets SIGKILL after the grace period.
  EXPECT_EQ(StopRunProcesses(run, 200ms), 3u);
  EXPECT_TRUE(FindRunProcesses(run).empty());
  for (pid_t pid : left) EXPECT_FALSE(ProcessIsLive(pid, ProcessStartTicks(pid)));

  AgtRunIdentity otherRun;
  otherRun.runId = runB_;
  EXPECT_EQ(FindRunProcesses(otherRun).size(), 2u);  // its handler and its sleep
  EXPECT_EQ(StopRunProcesses(otherRun, 5s), 2u);
  EXPECT_EQ(other->Wait(20s), 128 + SIGTERM);
}

// A pid alone does not name a process: with another start time it is not
// the run's, and neither is its group.
TEST_F(RunProcessesTest, APidWithAnotherStartIsNotTheRuns) {
  std::unique_ptr<AgtHandlerProcess> stranger = StartRun(runB_, "sleep 300 & echo; wait", 1);
  ASSERT_NE(stranger, nullptr);
  AgtRunIdentity run;
  run.runId = runA_;
  run.leader = stranger->Pid();
  run.leaderStart = stranger->StartTicks() - 1;
  // As a restarted service decides it: the group is the run's only while
  // the leader it recorded lives.
  run.groupIsTheRuns = ProcessIsLive(run.leader, run.leaderStart);
  EXPECT_FALSE(run.groupIsTheRuns);
  EXPECT_TRUE(FindRunProcesses(run).empty());
  EXPECT_EQ(SignalRunProcesses(run, SIGKILL), 0u);
  EXPECT_TRUE(ProcessIsLive(stranger->Pid(), stranger->StartTicks()));
  EXPECT_FALSE(ProcessIsLive(stranger->Pid(), run.leaderStart));
  stranger->Kill();
}

}  // namespace
}  // namespace agent
