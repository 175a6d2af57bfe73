// The bridge's own behaviour: status names, COM set-up with and without the
// host's block, connecting to the server, the agent software id, task removal
// and the callback's hold on the bridge.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "agent/agt_scheduler_interfaces.h"
#include "platform/registry_test_util.h"
#include "taskschedulerbl/agt_bridge_test_util.h"
#include "taskschedulerbl/agt_scheduler_callback.h"
#include "taskschedulerbl/agttaskscheduleimp.h"

namespace agt_test {
// Every BridgeFixture SetUp and TearDown points this at DefaultBlock; a test may point it at its
// own block or at null.
HostComStateBlock* exportedBlock = nullptr;
HostComStateBlock& DefaultBlock() {
  // Made once, given an initialised section and never freed, so it keeps the same address in every
  // test; its counters and flags carry over between tests.
  static HostComStateBlock* block = [] {
    auto* made = new HostComStateBlock();
    InitializeCriticalSection(&made->section);
    return made;
  }();
  return *block;
}
}  // namespace agt_test

// The host side of the COM-state block: this program exports it as a host
// would.
extern "C" __attribute__((visibility("default"))) HostComStateBlock* CisbMs() {
  // Returns whatever block the test set; null plays a host whose export answers null.
  return agt_test::exportedBlock;
}

namespace {

using agt_test::BridgeFixture;

// A scheduler server that only answers DeleteTask; enough for the bridge's
// own operations.
class DeleteOnlyScheduler final
    : public platform::ComObject<platform::DispatchNotImplemented<IAgtScheduler>> {
 public:
  // Set by a test to make DeleteTask fail with that code.
  HRESULT deleteResult = S_OK;
  // The last DeleteTask arguments, with a null BSTR recorded as empty.
  std::wstring deletedName;
  std::wstring deletedSoftwareId;

  HRESULT AddTask(BSTR) override { return E_NOTIMPL; }
  HRESULT CreateTask(BSTR*, IAgtTask**) override { return E_NOTIMPL; }
  HRESULT GetTask(BSTR, IAgtTask**) override { return E_NOTIMPL; }
  HRESULT FreeTask(BSTR) override { return E_NOTIMPL; }
  HRESULT DeleteTask(BSTR name, BSTR softwareId) override {
    deletedName.assign(name == nullptr ? L"" : name);
    deletedSoftwareId.assign(softwareId == nullptr ? L"" : softwareId);
    return deleteResult;
  }
  HRESULT EnumTasks(IAgtTaskEnum**, BSTR, BSTR) override { return E_NOTIMPL; }
  HRESULT RunTask(BSTR) override { return E_NOTIMPL; }
  HRESULT OpenTask(BSTR, BSTR, IAgtTask**) override { return E_NOTIMPL; }
  HRESULT StopTask(BSTR) override { return E_NOTIMPL; }
  HRESULT GetTaskStatus(BSTR, LONG*) override { return E_NOTIMPL; }
  HRESULT GetServiceState(LONG*) override { return E_NOTIMPL; }
  HRESULT Reserved18() override { return E_NOTIMPL; }
  HRESULT Reserved19() override { return E_NOTIMPL; }
  HRESULT GetTaskLastRunResult(BSTR, LONG*) override { return E_NOTIMPL; }
  HRESULT GetTaskRunCount(BSTR, LONG*) override { return E_NOTIMPL; }

 private:
  // The destructor is private, so only the last Release can destroy the server.
  ~DeleteOnlyScheduler() override = default;
};

// Registers the server class for the test; createResult other than S_OK
// plays a stopped agent service.
class ServerRegistration {
 public:
  // The factory keeps a raw pointer to server; BridgeTest resets server_ only in TearDown, so the
  // server outlives every registration. Any createResult other than S_OK is returned before
  // QueryInterface runs, so the bridge's CoCreateInstance fails with exactly that code.
  explicit ServerRegistration(DeleteOnlyScheduler* server, HRESULT createResult = S_OK)
      : factory_(platform::MakeComObject<platform::FunctionClassFactory>(
            [server, createResult](REFIID iid, void** object) -> HRESULT {
              if (createResult != S_OK) return createResult;
              return server->QueryInterface(iid, object);
            })),
        registration_(CLSID_VaComServer, factory_.get(), CLSCTX_LOCAL_SERVER) {}
  bool ok() const { return registration_.ok(); }

 private:
  platform::ComPtr<platform::FunctionClassFactory> factory_;
  // Declared after factory_, so the class is unregistered before the factory is released.
  platform::ScopedComClass registration_;
};

class BridgeTest : public BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    // Created after the base fixture takes its leak baselines and reset before the base compares
    // them, so the server never shows up as a leak.
    server_ = platform::MakeComObject<DeleteOnlyScheduler>();
  }
  void TearDown() override {
    server_.Reset();
    BridgeFixture::TearDown();
  }
  platform::ComPtr<DeleteOnlyScheduler> server_;
};

// The values just outside -1..6 and the largest LONG all fall back to the unknown text, which
// shows that only -1 through 6 have names.
TEST(AgtTaskStatusNameTest, NamesEveryStatusAndOnlyThose) {
  const struct {
    LONG status;
    const wchar_t* name;
  } cases[] = {
      {-2, L"Unknown status ID"},
      {-1, L"eTaskHasFailed"},
      {0, L"eTaskIsStillRunning"},
      {1, L"eTaskIsSuccessful"},
      {2, L"eTaskStopedByScheduler"},
      {3, L"eTaskToBeInvokedByScheduler"},
      {4, L"eTaskUnknown"},
      {5, L"eFailedToGetStatus"},
      {6, L"eProductManagerUnavailable"},
      {7, L"Unknown status ID"},
      {0x7FFFFFFF, L"Unknown status ID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_STREQ(AgtTaskStatusName(c.status), c.name);
  }
}

TEST_F(BridgeTest, ConnectsToTheRegisteredServer) {
  ServerRegistration registration(server_.get());
  ASSERT_TRUE(registration.ok());
  auto* bridge = new AgtSchedulerImp(L"HOST_TP_2200");
  ASSERT_TRUE(bridge->Initialize());
  EXPECT_EQ(bridge->LastResult(), S_OK);
  // The default block has no host flags set, so the bridge sets COM up once on this thread itself.
  EXPECT_EQ(platform::ComInitCountOnThisThread(), 1);
  EXPECT_NE(bridge->Callback(), nullptr);
  EXPECT_EQ(log_->Size(), 0u);
  // A result of 0 shows that Initialize kept no extra reference to the bridge.
  EXPECT_EQ(bridge->Release(), 0);
}

TEST_F(BridgeTest, NullSoftwareIdFailsWithoutALogLine) {
  ServerRegistration registration(server_.get());
  auto* bridge = new AgtSchedulerImp(nullptr);
  EXPECT_FALSE(bridge->Initialize());
  // A null id stops Initialize before any callback is made or any COM set-up is done.
  EXPECT_EQ(bridge->Callback(), nullptr);
  EXPECT_EQ(log_->Size(), 0u);
  bridge->Release();
}

TEST_F(BridgeTest, UnreachableServerFailsCleanlyWithTheLoggedResult) {
  const struct {
    const char* what;
    HRESULT createResult;  // S_OK: no class registered at all
    const wchar_t* logged;
  } cases[] = {
      {"service stopped", CO_E_SERVER_EXEC_FAILURE,
       L"ERROR: AgtSchedulerImp CoCreateInstance Failed for VaComServer. Error code = 0x80080005 "},
      {"not installed", S_OK,
       L"ERROR: AgtSchedulerImp CoCreateInstance Failed for VaComServer. Error code = 0x80040154 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log_->Clear();
    std::unique_ptr<ServerRegistration> registration;
    // In the case with no registration, CoCreateInstance finds no class and gives
    // REGDB_E_CLASSNOTREG.
    if (c.createResult != S_OK) {
      registration = std::make_unique<ServerRegistration>(server_.get(), c.createResult);
    }
    auto* bridge = new AgtSchedulerImp(L"HOST_TP_2200");
    EXPECT_FALSE(bridge->Initialize());
    EXPECT_EQ(bridge->LastResult(), c.createResult != S_OK ? c.createResult : REGDB_E_CLASSNOTREG);
    const auto records = log_->Records();
    // Each failure logs exactly one severity-3 line carrying the code in hex.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].severity, 3);
    EXPECT_EQ(records[0].component, L"Scheduler");
    EXPECT_EQ(records[0].tag, L"SCHEDULER");
    EXPECT_EQ(records[0].message, c.logged);
    EXPECT_EQ(bridge->Release(), 0);
    // The failed Initialize undid its own COM set-up before the bridge was released.
    EXPECT_EQ(platform::ComInitCountOnThisThread(), 0);
  }
}

TEST_F(BridgeTest, ThreadInTheOtherApartmentFailsCoInitialize) {
  ServerRegistration registration(server_.get());
  // The thread already belongs to a single-threaded apartment, so the bridge's request to set COM
  // up fails with RPC_E_CHANGED_MODE.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  auto* bridge = new AgtSchedulerImp(L"HOST_TP_2200");
  EXPECT_FALSE(bridge->Initialize());
  EXPECT_EQ(bridge->LastResult(), RPC_E_CHANGED_MODE);
  // The formatter keeps the bare "%l " as text; the code is not printed.
  EXPECT_EQ(
      Logged(3, L"CoInitializeEx Failed"),
      std::vector<std::wstring>{L"ERROR: AgtSchedulerImp CoInitializeEx Failed. Error code = %l "});
  bridge->Release();
  EXPECT_EQ(platform::ComInitCountOnThisThread(), 1);  // the thread's own set-up is untouched
  CoUninitialize();
}

// The COM set-ups a process may have: the host's block with its flags, a
// block export that answers null, and no export at all.
TEST_F(BridgeTest, SetsComUpUnlessTheHostOwnsIt) {
  ServerRegistration registration(server_.get());
  const struct {
    const char* what;
    const char* exportName;
    bool exportNull;
    LONG hostOwnsCom;
    LONG hostReleasingCom;
    DWORD status;
    bool bridgeSetsComUp;
  } cases[] = {
      {"host block, COM not the host's", "CisbMs", false, 0, 0, 0, true},
      {"host owns COM", "CisbMs", false, 1, 0, 0, false},
      {"host releasing COM", "CisbMs", false, 1, 1, 0, true},
      {"second flag alone", "CisbMs", false, 0, 1, 0, true},
      {"export answers null", "CisbMs", true, 0, 0, 13, true},
      {"no export", "NoSuchHostExport", false, 0, 0, ERROR_PROC_NOT_FOUND, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh block for each case, exported only while that case runs; the reset that follows
    // makes the bridge look the block up again.
    HostComStateBlock block;
    InitializeCriticalSection(&block.section);
    block.hostOwnsCom = c.hostOwnsCom;
    block.hostReleasingCom = c.hostReleasingCom;
    agt_test::exportedBlock = c.exportNull ? nullptr : &block;
    agt_internal::ResetHostComStateForTesting(c.exportName);
    EXPECT_EQ(HostComStateStatus(), c.status);
    // A status of 0 is the only case in which a block was found.
    const bool hasBlock = c.status == 0;
    EXPECT_EQ(ResolveHostComState(), hasBlock ? &block : nullptr);

    // A host that owns COM has set it up on its threads.
    if (!c.bridgeSetsComUp) {
      // This plays the host's own multithreaded set-up, so the bridge finds COM ready and must add
      // no count of its own.
      ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    }
    const int before = platform::ComInitCountOnThisThread();
    auto* bridge = new AgtSchedulerImp(L"HOST_TP_2200");
    ASSERT_TRUE(bridge->Initialize());
    // The bridge adds exactly one set-up when it manages COM itself and none otherwise, and its
    // Release takes the count back to where it was.
    EXPECT_EQ(platform::ComInitCountOnThisThread(), before + (c.bridgeSetsComUp ? 1 : 0));
    bridge->Release();
    EXPECT_EQ(platform::ComInitCountOnThisThread(), before);
    if (!c.bridgeSetsComUp) CoUninitialize();

    // The counters move only when a block was resolved; without one, nothing is counted.
    EXPECT_EQ(block.bridgeInitCount, hasBlock ? 1 : 0);
    EXPECT_EQ(block.bridgeShutdownCount, hasBlock ? 1 : 0);
    DeleteCriticalSection(&block.section);
  }
}

TEST_F(BridgeTest, HostBlockIsResolvedOncePerProcess) {
  ServerRegistration registration(server_.get());
  agt_test::exportedBlock = nullptr;
  agt_internal::ResetHostComStateForTesting();
  // The export answers null, so the lookup fails and that result is cached.
  EXPECT_EQ(HostComStateStatus(), 13u);
  // The export answers now, but a failed resolution is not retried.
  agt_test::exportedBlock = &agt_test::DefaultBlock();
  const LONG initsBefore = agt_test::DefaultBlock().bridgeInitCount;
  auto* bridge = new AgtSchedulerImp(L"HOST_TP_2200");
  // Without a block, the bridge still initialises by setting COM up itself.
  EXPECT_TRUE(bridge->Initialize());
  bridge->Release();
  EXPECT_EQ(ResolveHostComState(), nullptr);
  // The unchanged counter shows the now-answering export was never called again.
  EXPECT_EQ(agt_test::DefaultBlock().bridgeInitCount, initsBefore);
}

// The host's flags change while a bridge lives: the bridge still undoes
// exactly its own set-up.
TEST_F(BridgeTest, ShutDownBalancesItsOwnSetUpWhenTheFlagsChange) {
  ServerRegistration registration(server_.get());
  HostComStateBlock& block = agt_test::DefaultBlock();
  auto* bridge = new AgtSchedulerImp(L"HOST_TP_2200");
  ASSERT_TRUE(bridge->Initialize());
  EXPECT_EQ(platform::ComInitCountOnThisThread(), 1);
  // The flag is raised while the bridge is alive; Release must undo the set-up the bridge actually
  // did rather than act on the current flag, so the count returns to 0.
  block.hostOwnsCom = 1;
  bridge->Release();
  // Cleared because DefaultBlock is shared, and later tests expect the flag unset.
  block.hostOwnsCom = 0;
  EXPECT_EQ(platform::ComInitCountOnThisThread(), 0);
}

TEST_F(BridgeTest, AgentSoftwareIdIsTheSoftwareId) {
  auto* bridge = new AgtSchedulerImp(L"HOST_TP_2200");
  const wchar_t* first = bridge->GetAgentSoftwareId();
  EXPECT_STREQ(first, L"HOST_TP_2200");
  EXPECT_EQ(bridge->GetAgentSoftwareId(), first);  // held, not recomputed
  bridge->Release();
}

TEST_F(BridgeTest, AgentSoftwareIdWithoutASoftwareIdComesFromThePlugins) {
  {
    auto* bridge = new AgtSchedulerImp(nullptr);
    // The fixture's private hive has no plugins key yet.
    EXPECT_STREQ(bridge->GetAgentSoftwareId(), L"");  // no plugins key
    bridge->Release();
  }
  using platform::registry::testing::Key;
  for (const wchar_t* name : {L"RORUDIZU3000", L"HOST_TP_2200"}) {
    // Each Key closes at the end of its iteration, but the subkey stays in the hive for the
    // lookup.
    Key key;
    ASSERT_EQ(
        platform::registry::testing::Create(
            (std::wstring(L"SOFTWARE\\Halvern\\Orvantis\\Application Plugins\\") + name).c_str(),
            &key),
        ERROR_SUCCESS);
  }
  auto* bridge = new AgtSchedulerImp(nullptr);
  EXPECT_STREQ(bridge->GetAgentSoftwareId(), L"HOST_TP_2200");  // first in index order
  bridge->Release();
}

TEST_F(BridgeTest, PluginLookupMatchesLeadingCharactersIgnoringCase) {
  using platform::registry::testing::Key;
  const std::wstring root = L"SOFTWARE\\Halvern\\Orvantis\\Application Plugins\\";
  // A 120-character subkey name, which the lookup passes over.
  const std::wstring tooLong(120, L'H');
  for (const std::wstring& name : {std::wstring(L"AAA_FIRST"), tooLong,
                                   std::wstring(L"host_tp_2200"), std::wstring(L"HOST_TP_9999")}) {
    Key key;
    ASSERT_EQ(platform::registry::testing::Create((root + name).c_str(), &key), ERROR_SUCCESS);
  }
  // A 150-character id comes back as only its first 99 characters, so the lookup returns at most
  // 99.
  const std::wstring longId(150, L'Z');
  const struct {
    const wchar_t* id;
    std::wstring expected;
  } cases[] = {
      {L"HOST_TP", L"host_tp_2200"},  // first match in index order, case ignored
      {L"Host_TP_9", L"HOST_TP_9999"},
      {L"", L"AAA_FIRST"},  // an empty id takes the first name
      {nullptr, L"AAA_FIRST"},
      {L"HHHH", L"HHHH"},  // the long name does not fit and is passed over
      {L"NOPE", L"NOPE"},  // no match: the id itself
      {longId.c_str(), longId.substr(0, 99)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id == nullptr ? "null" : std::string(c.id, c.id + std::wcslen(c.id)));
    EXPECT_EQ(AgtSchedulerImp::LookUpPluginSoftwareId(c.id), c.expected);
  }
}

TEST_F(BridgeTest, RemoveTaskReportsTheAgentsAnswer) {
  ServerRegistration registration(server_.get());
  auto* bridge = new AgtSchedulerImp(L"HOST_TP_2200");
  ASSERT_TRUE(bridge->Initialize());

  // The server receives the task name together with the bridge's software id.
  EXPECT_TRUE(bridge->RemoveTask(L"{TASK-1}"));
  EXPECT_EQ(server_->deletedName, L"{TASK-1}");
  EXPECT_EQ(server_->deletedSoftwareId, L"HOST_TP_2200");
  EXPECT_EQ(log_->Size(), 0u);

  // When DeleteTask fails, RemoveTask returns false, LastResult keeps the server's code and a
  // single severity-8 line is logged with its format text unfilled.
  server_->deleteResult = E_ACCESSDENIED;
  EXPECT_FALSE(bridge->RemoveTask(L"{TASK-2}"));
  EXPECT_EQ(bridge->LastResult(), E_ACCESSDENIED);
  EXPECT_EQ(Logged(8, L"delete"),
            std::vector<std::wstring>{L"ERROR: Unable to delete AGT task:%l"});
  bridge->Release();
}

TEST_F(BridgeTest, CallbackAnswersItsInterfacesOnly) {
  ServerRegistration registration(server_.get());
  auto* bridge = new AgtSchedulerImp(L"HOST_TP_2200");
  ASSERT_TRUE(bridge->Initialize());
  AgtSchedulerCallback* callback = bridge->Callback();

  // A non-null sentinel, so the test can see that a failed query clears *object.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(callback->QueryInterface(IID_IDispatch, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  for (const IID& iid : {IID_IUnknown, IFrameworkCallback::kIid}) {
    ASSERT_EQ(callback->QueryInterface(iid, &object), S_OK);
    EXPECT_EQ(object, static_cast<IFrameworkCallback*>(callback));
    // Each successful query added a reference, released here so the leak check balances.
    static_cast<IUnknown*>(object)->Release();
  }
  EXPECT_EQ(callback->GetTypeInfoCount(nullptr), E_NOTIMPL);
  EXPECT_EQ(callback->Invoke(0, IID_IUnknown, 0, 0, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(callback->OnShutdown(), S_OK);
  // While the bridge is alive, OnTaskEvent borrows and returns it, and it accepts a null task
  // name.
  EXPECT_EQ(callback->OnTaskEvent(kAgtEventTaskStarted, nullptr), S_OK);
  EXPECT_EQ(callback->Owner(), bridge);

  // A caller that keeps the callback sees the bridge go away cleanly.
  callback->AddRef();
  // The bridge's last Release cleared owner_ inside the section and left it, so both Owner and
  // LockOwner show the section free of any bridge.
  EXPECT_EQ(bridge->Release(), 0);
  EXPECT_EQ(callback->Owner(), nullptr);
  EXPECT_EQ(callback->LockOwner(), 0u);
  // Now OnTaskEvent finds no bridge and simply answers S_OK.
  EXPECT_EQ(callback->OnTaskEvent(kAgtEventTaskFinished, nullptr), S_OK);
  EXPECT_EQ(callback->Release(), 0u);
}

// Notifications racing the bridge's last release: each either keeps the
// bridge alive until it is done or finds no bridge (the sanitizer build sees
// any use after free).
TEST_F(BridgeTest, NotificationRacingTheLastReleaseIsSafe) {
  ServerRegistration registration(server_.get());
  // Many rounds give the notifications and the last release many chances to overlap.
  for (int round = 0; round < 200; ++round) {
    auto* bridge = new AgtSchedulerImp(L"HOST_TP_2200");
    ASSERT_TRUE(bridge->Initialize());
    AgtSchedulerCallback* callback = bridge->Callback();
    callback->AddRef();  // what the agent holds while it calls back
    std::atomic<bool> go{false};
    std::thread notifier([&] {
      // The thread spins until go is set, so its notifications start as close as possible to the
      // Release.
      while (!go.load()) {
      }
      for (int i = 0; i < 5; ++i) callback->OnTaskEvent(kAgtEventTaskChanged, nullptr);
    });
    go.store(true);
    bridge->Release();
    notifier.join();
    // Once the thread has joined, the link must be clear whichever side ran first.
    EXPECT_EQ(callback->Owner(), nullptr);
    // Drops the test's own reference, which destroys the callback.
    callback->Release();
  }
}

}  // namespace
