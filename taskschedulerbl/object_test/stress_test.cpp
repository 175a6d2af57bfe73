// Eight framework threads make a mix of calls through the object, each on
// tasks of its own (whose state it tracks and checks on every call) and on
// tasks all of them share, while the agent-start callback fires from
// another thread and the engine runs the agent's tasks (common-module
// tasks are handed back to the object). A watchdog ends the run with every
// thread's state when nothing moves for a minute. Afterwards the object,
// the container file, the registry and the agent hold the same tasks.
//
// TSCHED_STRESS_CALLS sets the calls per thread (`make stress` runs 10,000);
// the default keeps the test to seconds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agt_engine.h"
#include "agent/agt_scheduler_codes.h"
#include "agent/agt_server_results.h"
#include "agent/agt_task_store.h"
#include "taskschedulerbl/object_test/task_object_test_util.h"

namespace scheduler_test {
namespace {

using Errors = std::vector<blframework::BLErrorList::Entry>;
using Steady = std::chrono::steady_clock;

constexpr int kWorkers = 8;
constexpr int kOwnTasks = 3;     // per worker
constexpr int kSharedTasks = 4;  // for all workers
constexpr int kDefaultCalls = 30;
constexpr auto kStallLimit = std::chrono::seconds(60);
constexpr const wchar_t* kCallerId = L"BO_STRESS";
// The object's refusals, as it reports them.
constexpr long kTaskExists = 42;
constexpr long kTaskMissing = 43;
constexpr long kCommitFailed = 44;

int CallsPerThread() {
  const char* text = std::getenv("TSCHED_STRESS_CALLS");
  if (text == nullptr || *text == '\0') return kDefaultCalls;
  const int calls = std::atoi(text);
  return calls > 0 ? calls : kDefaultCalls;
}

std::wstring OwnName(int worker, int k) {
  return L"Own " + std::to_wstring(worker) + L"-" + std::to_wstring(k);
}
std::wstring SharedName(int k) { return L"Shared " + std::to_wstring(k); }
// Each external id belongs to one task name; j = 0 a product module's, 1
// the common module's.
std::wstring ExternalId(const std::wstring& task, int j) {
  std::wstring id = L"X-";
  for (wchar_t c : task) id += c == L' ' ? L'_' : c;
  return id + (j == 0 ? L"-TP" : L"-CO");
}
Assignment AssignmentOf(const std::wstring& task, int j) {
  if (j == 0) return {ExternalId(task, 0), L"SCAN", L"HOST_TP_2200", std::nullopt};
  return {ExternalId(task, 1), L"UPDATE", L"HOST_CO_2200", std::wstring(kCallerId)};
}
std::wstring TaskPath(const std::wstring& task) {
  return L"/businessObject/Tasks/Task[@id=\"" + task + L"\"]";
}
std::wstring PropertyPath(const std::wstring& task, const wchar_t* property) {
  return TaskPath(task) + L"/" + property;
}
VmvList WeeklyTask(const std::wstring& task, int enabled) {
  VmvList entry(L"Task");
  entry.AppendAttribute(VmvString(L"id", task));
  entry.Append(VmvInt(L"SCHEDULER_SCHEDULE_TEMPLATE", 255));
  entry.Append(VmvInt(L"SCHEDULER_ENABLED", enabled));
  entry.Append(VmvInt(L"SCHEDULER_SCHEDULETYPE", 1));
  entry.Append(VmvInt(L"SCHEDULER_WEEKLY_REPEATWEEKS", 1));
  entry.Append(VmvInt(L"SCHEDULER_WEEKLY_MASKDAYSOFWEEK", 0x0A));
  entry.Append(VmvString(L"SCHEDULER_START_TIME", L"02:30"));
  return entry;
}

// The status codes of a call's errors (the messages are the object's).
std::vector<std::uint32_t> Codes(const Errors& errors) {
  std::vector<std::uint32_t> codes;
  for (const auto& entry : errors) codes.push_back(entry.code);
  return codes;
}
std::vector<std::uint32_t> Refused(long status) { return {ErrorOf(status)}; }

// What a thread is doing, for the watchdog's report.
struct ThreadState {
  std::string name;
  std::atomic<const char*> doing{"starting"};
  std::atomic<long> calls{0};
};

// Ends the process with every thread's state when no thread made a call
// for kStallLimit: a deadlock must not hang CI.
class Watchdog {
 public:
  explicit Watchdog(std::vector<ThreadState*> threads) : threads_(std::move(threads)) {
    thread_ = std::thread([this] { Watch(); });
  }
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  long Progress() const {
    long total = 0;
    for (const ThreadState* state : threads_) total += state->calls.load();
    return total;
  }
  void Watch() {
    long seen = Progress();
    Steady::time_point since = Steady::now();
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return done_; })) {
      const long now = Progress();
      if (now != seen) {
        seen = now;
        since = Steady::now();
        continue;
      }
      if (Steady::now() - since < kStallLimit) continue;
      std::fprintf(stderr, "stress: no call finished for %lld s; threads:\n",
                   static_cast<long long>(kStallLimit.count()));
      for (const ThreadState* state : threads_) {
        std::fprintf(stderr, "  %-10s %-28s after %ld calls\n", state->name.c_str(),
                     state->doing.load(), state->calls.load());
      }
      std::fflush(stderr);
      std::abort();  // the threads cannot be joined; a hang is the fault
    }
  }

  std::vector<ThreadState*> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

// The service's answer to the engine: a due common-module task goes to the
// object's SCHEDULER_TASK_SCHEDULED action.
class ObjectEngineHost final : public agent::AgtEngineHost {
 public:
  explicit ObjectEngineHost(blframework::BlObject* object) : object_(object) {}

  void HandOverCommonTask(const std::wstring& name) override {
    VmVariantHelper::AutoPtr<VmVariant> arg(VmvString(L"", name).BuildNewVmVariant());
    blframework::BLErrorList errors;
    VmVariant* out = nullptr;
    object_->InvokeMethod("SCHEDULER_TASK_SCHEDULED", arg.get(), &out, errors);
    VmVariantHelper::AutoPtr<VmVariant> owned(out);
    EXPECT_TRUE(errors.entries().empty()) << "handing over " << platform::WideToUtf8(name);
    ++handedOver;
  }
  void OnTaskEvent(const agent::AgtTaskEvent& event) override {
    if (event.event == kAgtEventTaskStarted) ++started;
    if (event.event == kAgtEventTaskFinished) ++finished;
  }

  std::atomic<int> handedOver{0};
  std::atomic<int> started{0};
  std::atomic<int> finished{0};

 private:
  blframework::BlObject* const object_;
};

// One own task as its worker knows it.
struct OwnTask {
  bool exists = false;
  int enabled = 1;
  std::set<int> assigned;  // j of ExternalId
  std::string history;     // its last calls, for a failure's message
};

class StressTest : public TaskObjectTest {
 protected:
  void SetUp() override {
    TaskObjectTest::SetUp();
    if (HasFatalFailure()) return;
    engineHost_ = std::make_unique<ObjectEngineHost>(object());
    agent::AgtEngineOptions options;
    options.storePath = stateDir() / "agent.db";
    options.taskLogDir = stateDir() / "task-logs";
    options.workingDirectory = stateDir();
    options.handlers = {{L"SCAN", agent::AgtHandlerConfig{.command = {"/bin/true"}}},
                        {L"UPDATE", agent::AgtHandlerConfig{.command = {"/bin/true"}}}};
    options.stopGrace = std::chrono::seconds(5);
    options.host = engineHost_.get();
    options.idleSince = [] { return std::optional<agent::SysSeconds>(); };
    std::string error;
    engine_ = agent::AgtEngine::Create(std::move(options), &error);
    ASSERT_NE(engine_, nullptr) << error;
    ASSERT_TRUE(engine_->Start(&error)) << error;
  }
  void TearDown() override {
    if (engine_) engine_->Stop();
    engine_.reset();
    TaskObjectTest::TearDown();
  }

  // One call of worker `w` on its own task k, checked against `task`.
  void OwnCall(std::mt19937& random, int w, int k, OwnTask& task, ThreadState& state);
  // One call on a shared task: it succeeds or is refused as the task's
  // state at that moment allows.
  void SharedCall(std::mt19937& random, int k, ThreadState& state);

  // The external ids the registry records for every task's assignments, as
  // the agent must hold them: key -> task name.
  std::map<std::wstring, std::wstring> RegistryAssignmentKeys() const {
    std::map<std::wstring, std::wstring> keys;
    for (const auto& [name, task] : RegistryTasks()) {
      std::wstring_view text = task.assignedTasks;
      while (!text.empty()) {
        const std::size_t end = std::min(text.find(L';'), text.size());
        const std::wstring_view entry = text.substr(0, end);
        if (!entry.empty()) keys[std::wstring(entry.substr(0, entry.find(L':')))] = name;
        text.remove_prefix(std::min(end + 1, text.size()));
      }
    }
    return keys;
  }

  std::unique_ptr<ObjectEngineHost> engineHost_;
  std::unique_ptr<agent::AgtEngine> engine_;
};

void StressTest::OwnCall(std::mt19937& random, int w, int k, OwnTask& task, ThreadState& state) {
  const std::wstring name = OwnName(w, k);
  const int j = static_cast<int>(random() % 2);
  // A failure names the task and what its owner did to it last.
  SCOPED_TRACE(platform::WideToUtf8(name) + ", its last calls:" + task.history);
  const std::string history = task.history;
  switch (random() % 11) {
    case 0:
      state.doing = "CreateTask (own)";
      if (task.exists) {
        EXPECT_EQ(Codes(CreateTask(name)), Refused(kTaskExists));
      } else {
        EXPECT_EQ(CreateTask(name), NoErrors());
        task = OwnTask{true, 1, {}, {}};
      }
      break;
    case 1:
      state.doing = "DeleteTask (own)";
      if (task.exists) {
        EXPECT_EQ(DeleteTask(name), NoErrors());
        task = OwnTask{};
      } else {
        EXPECT_EQ(Codes(DeleteTask(name)), Refused(kTaskMissing));
      }
      break;
    case 2:
      state.doing = "CheckTaskExists (own)";
      EXPECT_EQ(Exists(name), task.exists);
      break;
    case 3: {
      state.doing = "GetTaskNameList";
      const std::vector<std::wstring> names = TaskNameList();
      EXPECT_EQ(std::count(names.begin(), names.end(), name), task.exists ? 1 : 0);
      break;
    }
    case 4: {
      state.doing = "read /businessObject";
      const PathRead read = Get(L"/businessObject");
      EXPECT_EQ(read.errors, NoErrors());
      const VmvView tasks = read.Out().At(0);
      int found = 0;
      for (std::size_t i = 0; i < tasks.Count(); ++i) {
        const wchar_t* id = tasks.At(i).AttributeValue(L"id");
        if (id != nullptr && name == id) ++found;
      }
      EXPECT_EQ(found, task.exists ? 1 : 0);
      break;
    }
    case 5: {
      state.doing = "read a property (own)";
      const std::wstring path = PropertyPath(name, L"SCHEDULER_ENABLED");
      const PathRead read = Get(path.c_str());
      if (task.exists) {
        EXPECT_EQ(read.errors, NoErrors());
        EXPECT_EQ(read.Out().Int(), task.enabled);
      } else {
        EXPECT_EQ(read.out.get(), nullptr);
      }
      break;
    }
    case 6: {
      state.doing = "read assignments (own)";
      if (!task.exists) break;
      const std::wstring path = PropertyPath(name, L"SCHEDULER_OBJECT_PROPERY_ASSOCIATED_TASKS");
      const PathRead read = Get(path.c_str());
      EXPECT_EQ(read.errors, NoErrors());
      std::set<std::wstring> ids;
      for (std::size_t i = 0; i < read.Out().Count(); ++i) ids.insert(read.Out().At(i).String());
      std::set<std::wstring> expected;
      for (const int a : task.assigned) expected.insert(ExternalId(name, a));
      EXPECT_EQ(ids, expected);
      break;
    }
    case 7:
      if (task.exists) {
        state.doing = "write a property (own)";
        const int enabled = task.enabled == 0 ? 1 : 0;
        const std::wstring path = PropertyPath(name, L"SCHEDULER_ENABLED");
        EXPECT_EQ(Set(path.c_str(), VmvInt(L"SCHEDULER_ENABLED", enabled)), NoErrors());
        task.enabled = enabled;
      } else {
        // A task written whole where none is: created with its properties.
        // The write commits every pending change to the agent, so another
        // task's refused save may fail it; the task is then made anyway.
        state.doing = "write a task (own)";
        const std::wstring path = TaskPath(name);
        const Errors errors = Set(path.c_str(), WeeklyTask(name, 0));
        EXPECT_TRUE(errors.empty() || Codes(errors) == Refused(kCommitFailed));
        task = OwnTask{true, 0, {}, {}};
        EXPECT_EQ(Exists(name), true);
        if (!errors.empty()) {
          // How far a refused write got is not promised: take what it left.
          const std::wstring enabled = PropertyPath(name, L"SCHEDULER_ENABLED");
          task.enabled = Get(enabled.c_str()).Out().Int();
        }
      }
      break;
    case 8:
      state.doing = "SCHEDULER_ACTION_ASSIGN (own)";
      if (task.exists) {
        EXPECT_EQ(Assign(name, AssignmentOf(name, j)).errors, NoErrors());
        task.assigned.insert(j);
      } else {
        EXPECT_FALSE(Assign(name, AssignmentOf(name, j)).errors.empty());
      }
      break;
    case 9:
      state.doing = "SCHEDULER_ACTION_UNASSIGN (own)";
      if (task.exists && task.assigned.count(j) != 0) {
        EXPECT_EQ(Unassign(name, ExternalId(name, j)).errors, NoErrors());
        task.assigned.erase(j);
      } else {
        EXPECT_EQ(Codes(Unassign(name, ExternalId(name, j)).errors), Refused(kCommitFailed));
      }
      break;
    default:
      state.doing = "SCHEDULER_ACTION_LOOKUP_TASK";
      if (task.assigned.count(j) != 0) {
        EXPECT_EQ(Lookup(ExternalId(name, j)), name);
      } else {
        const std::optional<std::wstring> found = Lookup(ExternalId(name, j));
        EXPECT_TRUE(!found || found->empty()) << platform::WideToUtf8(*found);
      }
      break;
  }
  // Kept short: the last calls are what explain a failure.
  task.history = history.substr(history.size() > 400 ? history.size() - 400 : 0) + " | " +
                 std::string(state.doing.load()) +
                 (task.exists ? " -> enabled " + std::to_string(task.enabled) : "");
}

void StressTest::SharedCall(std::mt19937& random, int k, ThreadState& state) {
  const std::wstring name = SharedName(k);
  const int j = static_cast<int>(random() % 2);
  const auto either = [](const Errors& errors, long refusal) {
    return errors.empty() || Codes(errors) == Refused(refusal);
  };
  switch (random() % 8) {
    case 0:
      state.doing = "CreateTask (shared)";
      EXPECT_TRUE(either(CreateTask(name), kTaskExists));
      break;
    case 1:
      state.doing = "DeleteTask (shared)";
      EXPECT_TRUE(either(DeleteTask(name), kTaskMissing));
      break;
    case 2:
      state.doing = "CheckTaskExists (shared)";
      EXPECT_TRUE(Exists(name).has_value());
      break;
    case 3:
      state.doing = "write a task (shared)";
      EXPECT_TRUE(
          either(Set(TaskPath(name).c_str(), WeeklyTask(name, static_cast<int>(random() % 2))),
                 kCommitFailed));
      break;
    case 4: {
      state.doing = "SCHEDULER_ACTION_ASSIGN (shared)";
      const Errors errors = Assign(name, AssignmentOf(name, j)).errors;
      EXPECT_TRUE(errors.empty() || errors.size() == 1) << errors.size();
      break;
    }
    case 5:
      state.doing = "SCHEDULER_ACTION_UNASSIGN (shared)";
      EXPECT_TRUE(either(Unassign(name, ExternalId(name, j)).errors, kCommitFailed));
      break;
    case 6: {
      state.doing = "SCHEDULER_ACTION_LOOKUP_TASK (shared)";
      const std::optional<std::wstring> found = Lookup(ExternalId(name, j));
      EXPECT_TRUE(!found || found->empty() || *found == name) << platform::WideToUtf8(*found);
      break;
    }
    default: {
      state.doing = "contract";
      blframework::BLErrorList errors;
      VmVariant* out = nullptr;
      object()->GetBusinessObjectContract(L"PROPERTIES", &out, errors);
      VmVariantHelper::AutoPtr<VmVariant> owned(out);
      EXPECT_TRUE(errors.entries().empty());
      break;
    }
  }
}

TEST_F(StressTest, MixedCallsWithCallbackAndEngineLeaveEveryStoreInStep) {
  const int calls = CallsPerThread();
  const Steady::time_point began = Steady::now();

  // The agent goes away during some writes, a few times: those assignments
  // are missed and replayed by the callback meanwhile.
  for (int w = 0; w < kWorkers; w += 3) {
    AgentFaults().Add(
        {"IAgtScheduler", "AddTask", agent::kAgtServerGone, 2, ExternalId(OwnName(w, 0), 0)});
    AgentFaults().Add({"IAgtTask", "Save", agent::kAgtServerGone, 2, ExternalId(OwnName(w, 1), 0)});
  }

  std::vector<std::unique_ptr<ThreadState>> states;
  for (int w = 0; w < kWorkers; ++w) {
    states.push_back(std::make_unique<ThreadState>());
    states.back()->name = "worker " + std::to_string(w);
  }
  ThreadState& firing = *states.emplace_back(std::make_unique<ThreadState>());
  firing.name = "callback";
  ThreadState& running = *states.emplace_back(std::make_unique<ThreadState>());
  running.name = "engine";
  std::vector<ThreadState*> watched;
  for (const auto& state : states) watched.push_back(state.get());
  std::optional<Watchdog> watchdog(std::in_place, watched);

  std::atomic<int> workersLeft{kWorkers};
  // The agent has started (again): the object replays missed assignments,
  // the engine catches up.
  std::thread firingThread([&] {
    while (workersLeft.load() > 0) {
      firing.doing = "FireAgentStarted";
      FireAgentStarted();
      firing.doing = "NotifyAgentStarted";
      engine_->NotifyAgentStarted();
      ++firing.calls;
      firing.doing = "pausing";
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // Runs the agent's tasks now, one after another, as `tsched agent run` does.
  std::atomic<int> runsStarted{0};
  std::thread engineThread([&] {
    std::unique_ptr<agent::AgtTaskStore> store;
    ASSERT_EQ(agent::AgtTaskStore::Open(stateDir() / "agent.db", &store), S_OK);
    std::size_t next = 0;
    while (workersLeft.load() > 0) {
      running.doing = "listing agent tasks";
      std::vector<agent::AgtTaskRecord> tasks;
      EXPECT_EQ(store->List(&tasks), S_OK);
      if (!tasks.empty()) {
        running.doing = "RunNow";
        std::string runId;
        const HRESULT hr = engine_->RunNow(tasks[next++ % tasks.size()].name, &runId);
        if (hr == S_OK) ++runsStarted;
      }
      ++running.calls;
      running.doing = "pausing";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  std::vector<std::map<int, OwnTask>> own(kWorkers);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      std::mt19937 random(static_cast<unsigned>(w) * 7919u + 17u);
      ThreadState& state = *states[w];
      for (int i = 0; i < calls; ++i) {
        if (random() % 4 == 0) {
          SharedCall(random, static_cast<int>(random() % kSharedTasks), state);
        } else {
          const int k = static_cast<int>(random() % kOwnTasks);
          OwnCall(random, w, k, own[w][k], state);
        }
        ++state.calls;
      }
      state.doing = "done";
      --workersLeft;
    });
  }
  for (std::thread& worker : workers) worker.join();
  firingThread.join();
  engineThread.join();

  // What is still missed goes through once the agent writes again; the
  // engine's runs end.
  EXPECT_GT(AgentFaults().Fired(), 0);
  AgentFaults().Clear();
  EXPECT_TRUE(FireAgentStarted());
  engine_->Stop();
  watchdog.reset();
  const double seconds = std::chrono::duration<double>(Steady::now() - began).count();
  std::printf("stress: %d threads x %d calls, %d runs started, %d handed over, %.1f s\n", kWorkers,
              calls, runsStarted.load(), engineHost_->handedOver.load(), seconds);
  EXPECT_EQ(engineHost_->started.load(), engineHost_->finished.load());

  // The object, the container file and the registry hold one task set, and
  // each worker's own tasks are as it left them.
  std::vector<std::wstring> listed = TaskNameList();
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(FileTaskNames(), listed);
  EXPECT_EQ(RegistryTaskNames(), listed);
  for (int w = 0; w < kWorkers; ++w) {
    for (int k = 0; k < kOwnTasks; ++k) {
      const std::wstring name = OwnName(w, k);
      SCOPED_TRACE(platform::WideToUtf8(name));
      const OwnTask& task = own[w][k];
      EXPECT_EQ(std::count(listed.begin(), listed.end(), name), task.exists ? 1 : 0);
      for (const int j : task.assigned) EXPECT_EQ(Lookup(ExternalId(name, j)), name);
    }
  }
  // Every assignment the registry records is an agent task, and the agent
  // holds no other; no run is left going; nothing is left to replay.
  const std::map<std::wstring, std::wstring> keys = RegistryAssignmentKeys();
  std::vector<std::wstring> expectedAgent;
  for (const auto& [key, task] : keys) expectedAgent.push_back(key);
  std::sort(expectedAgent.begin(), expectedAgent.end());
  EXPECT_EQ(AgentTaskNames(), expectedAgent);
  for (const agent::AgtTaskRecord& task : AgentTasks()) {
    SCOPED_TRACE(platform::WideToUtf8(task.name));
    EXPECT_NE(task.status, kAgtTaskIsStillRunning);
  }
  for (const std::wstring& name : listed) {
    SCOPED_TRACE(platform::WideToUtf8(name));
    const std::optional<std::wstring> missed = FileProperty(name, L"SCHEDULER_ASSIGN_MISSED");
    EXPECT_TRUE(!missed || *missed == L"0");
  }

  // A fresh object loads the same set from the registry.
  ASSERT_EQ(Stop(), 0);
  Release();
  ASSERT_EQ(Create(), 0);
  ASSERT_EQ(Start(), 0);
  std::vector<std::wstring> reloaded = TaskNameList();
  std::sort(reloaded.begin(), reloaded.end());
  EXPECT_EQ(reloaded, listed);
}

}  // namespace
}  // namespace scheduler_test
