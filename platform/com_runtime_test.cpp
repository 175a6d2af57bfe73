/*
 * Tests the COM runtime and the object helpers with gtest. ComTest records the live object count
 * at start, then at teardown unwinds the thread's COM initialisation and checks that the count is
 * back, so every test must release all its references. CoCreateInstanceTest adds a widget class
 * registered through a FunctionClassFactory whose creator function each case chooses. Most tests
 * walk a table of cases and clean up after each row so that rows cannot affect each other.
 */
#include "platform/com_runtime.h"

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com_object.h"

namespace {

// {6B1C6A0E-3F2D-4C59-9E51-0A7D2B8C1F01}
constexpr CLSID kWidgetClass = {
    0x6B1C6A0E, 0x3F2D, 0x4C59, {0x9E, 0x51, 0x0A, 0x7D, 0x2B, 0x8C, 0x1F, 0x01}};
// {6B1C6A0E-3F2D-4C59-9E51-0A7D2B8C1F02}
constexpr CLSID kUnknownClass = {
    0x6B1C6A0E, 0x3F2D, 0x4C59, {0x9E, 0x51, 0x0A, 0x7D, 0x2B, 0x8C, 0x1F, 0x02}};

// A test interface derived from IDispatch. kIid is the member that ComObject's FindInterface
// compares against.
struct IWidget : IDispatch {
  // {6B1C6A0E-3F2D-4C59-9E51-0A7D2B8C1F10}
  static constexpr IID kIid = {
      0x6B1C6A0E, 0x3F2D, 0x4C59, {0x9E, 0x51, 0x0A, 0x7D, 0x2B, 0x8C, 0x1F, 0x10}};
  virtual HRESULT Answer(LONG* value) = 0;

 protected:
  ~IWidget() = default;
};

// ComObject answers only IUnknown and IWidget::kIid, so QueryInterface for IDispatch fails even
// though the IDispatch methods exist and return E_NOTIMPL.
class Widget final : public platform::ComObject<platform::DispatchNotImplemented<IWidget>> {
 public:
  HRESULT Answer(LONG* value) override {
    *value = 42;
    return S_OK;
  }

 private:
  ~Widget() override = default;
};

HRESULT CreateWidget(REFIID iid, void** object) {
  // The widget starts with count 1, held by this ComPtr.
  auto widget = platform::MakeComObject<Widget>();
  // On success QueryInterface adds the caller's reference, and the ComPtr's release on return
  // leaves the caller as sole owner. On failure the ComPtr's release destroys the widget.
  return widget->QueryInterface(iid, object);
}

// Leaves the calling thread without COM, whatever a test did to it.
void ResetThreadCom() {
  while (platform::ComInitCountOnThisThread() > 0) CoUninitialize();
}

class ComTest : public ::testing::Test {
 protected:
  // Compares against the starting value rather than zero, so objects alive before the test do not
  // count as leaks.
  void SetUp() override { liveAtStart_ = platform::LiveComObjects(); }
  void TearDown() override {
    // Unwinds COM first, so the next test on this thread starts with count 0 and can expect S_OK
    // from its first CoInitializeEx.
    ResetThreadCom();
    EXPECT_EQ(platform::LiveComObjects(), liveAtStart_) << "a COM object was leaked";
  }

 private:
  long liveAtStart_ = 0;
};

TEST_F(ComTest, InitialisationIsCountedPerThreadAndApartment) {
  struct Step {
    const char* what;
    DWORD coInit;  // or kUninit
    HRESULT expected;
    int countAfter;
  };
  // A marker row for CoUninitialize. It is never passed to CoInitializeEx, and expected is unused
  // for such rows.
  constexpr DWORD kUninit = 0xFFFFFFFF;
  // Trace: MTA gives S_OK (1), then S_FALSE (2). STA is refused with no count (2). 0x0|0x4 has no
  // 0x2 bit, so it stays MTA with S_FALSE (3). Three uninits reach 0, and a fourth stays 0. After
  // that STA is accepted afresh.
  const Step steps[] = {
      {"first MTA", COINIT_MULTITHREADED, S_OK, 1},
      {"second MTA", COINIT_MULTITHREADED, S_FALSE, 2},
      {"STA on MTA thread", COINIT_APARTMENTTHREADED, RPC_E_CHANGED_MODE, 2},
      {"extra flags keep MTA", COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE, S_FALSE, 3},
      {"uninit", kUninit, S_OK, 2},
      {"uninit", kUninit, S_OK, 1},
      {"uninit", kUninit, S_OK, 0},
      {"uninit with nothing to balance", kUninit, S_OK, 0},
      {"STA after full uninit", COINIT_APARTMENTTHREADED, S_OK, 1},
      {"MTA on STA thread", COINIT_MULTITHREADED, RPC_E_CHANGED_MODE, 1},
      {"second STA", COINIT_APARTMENTTHREADED, S_FALSE, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.coInit == kUninit) {
      CoUninitialize();
    } else {
      EXPECT_EQ(CoInitializeEx(nullptr, step.coInit), step.expected);
    }
    EXPECT_EQ(platform::ComInitCountOnThisThread(), step.countAfter);
  }
  int reserved = 0;
  // A non-null reserved pointer is refused before any count changes.
  EXPECT_EQ(CoInitializeEx(&reserved, COINIT_APARTMENTTHREADED), E_INVALIDARG);
}

TEST_F(ComTest, EachThreadHasItsOwnCount) {
  // The main thread becomes an STA, and the workers then ask for MTA.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  std::atomic<int> firstCalls{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      // Another thread's apartment does not leak in: S_OK, never CHANGED_MODE.
      if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) == S_OK) ++firstCalls;
      EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
      EXPECT_EQ(platform::ComInitCountOnThisThread(), 2);
      CoUninitialize();
      CoUninitialize();
      EXPECT_EQ(platform::ComInitCountOnThisThread(), 0);
    });
  }
  for (auto& thread : threads) thread.join();
  // Every one of the four workers got S_OK, so none saw the main thread's count or apartment.
  EXPECT_EQ(firstCalls.load(), 4);
  // The workers' CoUninitialize calls left the main thread's count untouched. TearDown balances
  // it.
  EXPECT_EQ(platform::ComInitCountOnThisThread(), 1);
}

class CoCreateInstanceTest : public ComTest {
 protected:
  // The widget class registered as an in-process server.
  void Register(platform::FunctionClassFactory::Creator creator, DWORD contexts) {
    // factory_ holds one reference, and ScopedComClass makes the registry hold another.
    factory_ = platform::MakeComObject<platform::FunctionClassFactory>(std::move(creator));
    registration_.emplace(kWidgetClass, factory_.get(), contexts);
    ASSERT_TRUE(registration_->ok());
  }
  void TearDown() override {
    // Revokes before dropping factory_, so both references are gone and the factory is destroyed
    // before ComTest::TearDown compares the live count.
    registration_.reset();
    factory_.Reset();
    ComTest::TearDown();
  }

  platform::ComPtr<platform::FunctionClassFactory> factory_;
  std::optional<platform::ScopedComClass> registration_;
};

TEST_F(CoCreateInstanceTest, AnswersThePlatformsResults) {
  struct Case {
    const char* what;
    bool comOnThread;
    DWORD registeredFor;  // 0: not registered
    HRESULT serverAnswer;
    CLSID clsid;
    bool aggregate;
    DWORD asked;
    IID iid;
    HRESULT expected;
  };
  // Context 23 is 0x17, which contains the LOCAL_SERVER bit 0x4, so the registration is found. 0x8
  // has no bit in CLSCTX_ALL (0x17) and fails before lookup. For IID_IClassFactory the factory
  // builds a widget, but its QueryInterface returns E_NOINTERFACE, and CoCreateInstance passes
  // that result on.
  const Case cases[] = {
      {"created in process", true, CLSCTX_INPROC_SERVER, S_OK, kWidgetClass, false,
       CLSCTX_INPROC_SERVER, IWidget::kIid, S_OK},
      {"all contexts find a local server", true, CLSCTX_LOCAL_SERVER, S_OK, kWidgetClass, false,
       CLSCTX_ALL, IWidget::kIid, S_OK},
      {"bridge's context 23", true, CLSCTX_LOCAL_SERVER, S_OK, kWidgetClass, false, 23,
       IWidget::kIid, S_OK},
      {"no COM on the thread", false, CLSCTX_INPROC_SERVER, S_OK, kWidgetClass, false,
       CLSCTX_INPROC_SERVER, IWidget::kIid, CO_E_NOTINITIALIZED},
      {"unknown class", true, CLSCTX_INPROC_SERVER, S_OK, kUnknownClass, false, CLSCTX_ALL,
       IWidget::kIid, REGDB_E_CLASSNOTREG},
      {"nothing registered", true, 0, S_OK, kWidgetClass, false, CLSCTX_ALL, IWidget::kIid,
       REGDB_E_CLASSNOTREG},
      {"registered for another context", true, CLSCTX_INPROC_SERVER, S_OK, kWidgetClass, false,
       CLSCTX_LOCAL_SERVER, IWidget::kIid, REGDB_E_CLASSNOTREG},
      {"no known context asked", true, CLSCTX_INPROC_SERVER, S_OK, kWidgetClass, false, 0x8,
       IWidget::kIid, E_INVALIDARG},
      {"aggregation", true, CLSCTX_INPROC_SERVER, S_OK, kWidgetClass, true, CLSCTX_ALL,
       IWidget::kIid, CLASS_E_NOAGGREGATION},
      {"stopped server", true, CLSCTX_LOCAL_SERVER, CO_E_SERVER_EXEC_FAILURE, kWidgetClass, false,
       CLSCTX_ALL, IWidget::kIid, CO_E_SERVER_EXEC_FAILURE},
      {"unreachable server", true, CLSCTX_LOCAL_SERVER, RPC_S_SERVER_UNAVAILABLE, kWidgetClass,
       false, CLSCTX_ALL, IWidget::kIid, RPC_S_SERVER_UNAVAILABLE},
      {"interface not offered", true, CLSCTX_INPROC_SERVER, S_OK, kWidgetClass, false, CLSCTX_ALL,
       IID_IClassFactory, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // registeredFor 0 leaves the class unregistered for the "nothing registered" row.
    if (c.registeredFor != 0) {
      const HRESULT answer = c.serverAnswer;
      Register(
          [answer](REFIID iid, void** object) {
            // Failure rows make the creator return the chosen code without building a widget.
            return answer == S_OK ? CreateWidget(iid, object) : answer;
          },
          c.registeredFor);
    }
    if (c.comOnThread) {
      ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    }

    // Made on every row so the object count balances; it is passed as outer only in the
    // aggregation row.
    auto outer = platform::MakeComObject<Widget>();
    void* object = reinterpret_cast<void*>(0x1);  // must be overwritten on every path
    const HRESULT hr =
        CoCreateInstance(c.clsid, c.aggregate ? outer.get() : nullptr, c.asked, c.iid, &object);
    EXPECT_EQ(hr, c.expected);
    if (SUCCEEDED(hr)) {
      ASSERT_NE(object, nullptr);
      // Takes over the reference that CoCreateInstance handed out, releasing it when the branch
      // ends.
      auto widget = platform::ComPtr<IWidget>::Adopt(static_cast<IWidget*>(object));
      LONG value = 0;
      EXPECT_EQ(widget->Answer(&value), S_OK);
      EXPECT_EQ(value, 42);
    } else {
      EXPECT_EQ(object, nullptr);
    }

    // Resets COM, registration and factory per row, so the next row's CoInitializeEx and Register
    // start fresh and leak checks stay exact.
    ResetThreadCom();
    registration_.reset();
    factory_.Reset();
  }
  void* object = nullptr;
  // S_OK rather than S_FALSE, because the last row ended with ResetThreadCom.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  // A null out-pointer is refused first, before the class is even looked up.
  EXPECT_EQ(CoCreateInstance(kWidgetClass, nullptr, CLSCTX_ALL, IWidget::kIid, nullptr), E_POINTER);
  EXPECT_EQ(object, nullptr);
}

TEST_F(CoCreateInstanceTest, RevokedClassIsGoneAndItsObjectsLive) {
  Register(CreateWidget, CLSCTX_INPROC_SERVER);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  platform::ComPtr<IWidget> widget;
  ASSERT_EQ(CoCreateInstance(kWidgetClass, nullptr, CLSCTX_INPROC_SERVER, IWidget::kIid,
                             widget.ReceiveVoid()),
            S_OK);
  const DWORD cookie = registration_->cookie();
  // Destroying the ScopedComClass revokes the class, so reusing its cookie finds nothing.
  registration_.reset();
  EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
  platform::ComPtr<IWidget> second;
  EXPECT_EQ(CoCreateInstance(kWidgetClass, nullptr, CLSCTX_INPROC_SERVER, IWidget::kIid,
                             second.ReceiveVoid()),
            REGDB_E_CLASSNOTREG);
  LONG value = 0;
  // The widget holds its own reference, so it outlives the revoked registration and the factory.
  EXPECT_EQ(widget->Answer(&value), S_OK);
}

TEST_F(CoCreateInstanceTest, CoRegisterClassObjectNeedsAFactory) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  auto notAFactory = platform::MakeComObject<Widget>();
  // Starts non-zero to show that the failing call writes 0.
  DWORD cookie = 99;
  EXPECT_EQ(CoRegisterClassObject(kWidgetClass, notAFactory.get(), CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
            E_NOINTERFACE);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(CoRegisterClassObject(kWidgetClass, nullptr, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                  &cookie),
            E_INVALIDARG);

  auto factory = platform::MakeComObject<platform::FunctionClassFactory>(CreateWidget);
  // Registered for LOCAL_SERVER only. The CLSCTX_ALL request below shares bit 0x4, so creation
  // succeeds.
  ASSERT_EQ(CoRegisterClassObject(kWidgetClass, factory.get(), CLSCTX_LOCAL_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  EXPECT_NE(cookie, 0u);
  platform::ComPtr<IWidget> widget;
  EXPECT_EQ(
      CoCreateInstance(kWidgetClass, nullptr, CLSCTX_ALL, IWidget::kIid, widget.ReceiveVoid()),
      S_OK);
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

TEST_F(CoCreateInstanceTest, FreeUnusedLibrariesCallsTheServersHooks) {
  int calls = 0;
  CoFreeUnusedLibrariesEx(0xFFFFFFFF, 0);  // nothing registered: no effect
  auto factory = platform::MakeComObject<platform::FunctionClassFactory>(CreateWidget);
  {
    platform::ScopedComClass withHook(kWidgetClass, factory.get(), CLSCTX_INPROC_SERVER,
                                      [&calls] { ++calls; });
    // The same factory is registered twice under different classes, but only the first
    // registration carries a hook.
    platform::ScopedComClass withoutHook(kUnknownClass, factory.get(), CLSCTX_INPROC_SERVER);
    CoFreeUnusedLibrariesEx(0xFFFFFFFF, 0);
    CoFreeUnusedLibraries();
    // Two calls, each running the one hook once.
    EXPECT_EQ(calls, 2);
  }
  CoFreeUnusedLibrariesEx(0xFFFFFFFF, 0);
  // Both registrations were revoked when the scope ended, so no hook remains to run.
  EXPECT_EQ(calls, 2);
}

TEST_F(CoCreateInstanceTest, CreationRacesWithRegistrationSafely) {
  // The widget class stays registered throughout, so every widget creation must succeed.
  Register(CreateWidget, CLSCTX_INPROC_SERVER);
  auto otherFactory = platform::MakeComObject<platform::FunctionClassFactory>(CreateWidget);
  std::atomic<int> finished{0};
  std::atomic<int> created{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 3; ++t) {
    clients.emplace_back([&] {
      ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
      // Each client creates two objects per iteration while the main thread keeps registering and
      // revoking kUnknownClass.
      for (int i = 0; i < 2000; ++i) {
        platform::ComPtr<IWidget> widget;
        if (CoCreateInstance(kWidgetClass, nullptr, CLSCTX_ALL, IWidget::kIid,
                             widget.ReceiveVoid()) == S_OK) {
          ++created;
        }
        // The other class comes and goes; either answer is fine, a crash is not.
        platform::ComPtr<IWidget> other;
        const HRESULT hr = CoCreateInstance(kUnknownClass, nullptr, CLSCTX_ALL, IWidget::kIid,
                                            other.ReceiveVoid());
        EXPECT_TRUE(hr == S_OK || hr == REGDB_E_CLASSNOTREG) << std::hex << hr;
      }
      CoUninitialize();
      ++finished;
    });
  }
  while (finished.load() < 3) {
    // Registers on construction and revokes at the end of each iteration. Find's reference copy
    // keeps otherFactory usable by a client whose lookup won.
    platform::ScopedComClass coming(kUnknownClass, otherFactory.get(), CLSCTX_INPROC_SERVER);
    std::this_thread::yield();
  }
  for (auto& client : clients) client.join();
  // Three clients times 2000 iterations, each with one guaranteed creation.
  EXPECT_EQ(created.load(), 3 * 2000);
}

TEST_F(ComTest, ObjectCountsReferencesAndAnswersItsInterfaces) {
  // Held as a raw pointer so the test can read AddRef and Release results directly.
  IWidget* raw = new Widget;  // count 1
  EXPECT_EQ(platform::LiveComObjects(), 1);

  struct Case {
    const char* what;
    IID iid;
    HRESULT expected;
  };
  const Case cases[] = {{"IUnknown", IID_IUnknown, S_OK},
                        {"own interface", IWidget::kIid, S_OK},
                        {"IDispatch not offered", IID_IDispatch, E_NOINTERFACE},
                        {"foreign interface", IID_IClassFactory, E_NOINTERFACE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* object = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(raw->QueryInterface(c.iid, &object), c.expected);
    if (c.expected == S_OK) {
      ASSERT_NE(object, nullptr);
      // The successful QueryInterface added one reference, and releasing it returns the count to
      // the creator's 1.
      EXPECT_EQ(static_cast<IUnknown*>(object)->Release(), 1u);
    } else {
      EXPECT_EQ(object, nullptr);
    }
  }
  EXPECT_EQ(raw->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  UINT count = 0;
  EXPECT_EQ(raw->GetTypeInfoCount(&count), E_NOTIMPL);
  EXPECT_EQ(raw->Invoke(0, GUID_NULL, 0, 0, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);

  // 1 to 2 and back; the object stays alive and counted.
  EXPECT_EQ(raw->AddRef(), 2u);
  EXPECT_EQ(raw->Release(), 1u);
  EXPECT_EQ(platform::LiveComObjects(), 1);
  // The last Release deletes the object, and the live count drops.
  EXPECT_EQ(raw->Release(), 0u);
  EXPECT_EQ(platform::LiveComObjects(), 0);
}

TEST_F(ComTest, ComPtrKeepsExactlyOneReference) {
  auto first = platform::MakeComObject<Widget>();
  {
    // Copying adds a reference (2). Moving transfers it without counting, leaving copy empty.
    platform::ComPtr<Widget> copy = first;
    platform::ComPtr<Widget> moved = std::move(copy);
    EXPECT_FALSE(copy);
    // The count is 3: first, moved, and this AddRef. The Release restores 2, and the end of the
    // block drops moved's reference to 1.
    EXPECT_EQ(first->AddRef(), 3u);  // first, moved, and this one
    first->Release();
  }
  // Detach hands over first's reference without releasing it.
  Widget* detached = first.Detach();
  EXPECT_FALSE(first);
  EXPECT_EQ(platform::LiveComObjects(), 1);
  // Share adds a reference (2). Releasing the detached one leaves share as sole owner (1), and
  // Reset deletes the object.
  auto share = platform::ComPtr<Widget>::Share(detached);
  detached->Release();
  EXPECT_EQ(platform::LiveComObjects(), 1);
  share.Reset();
  EXPECT_EQ(platform::LiveComObjects(), 0);
}

TEST_F(ComTest, FactoryRefusesAggregationAndCountsLocks) {
  auto factory = platform::MakeComObject<platform::FunctionClassFactory>(CreateWidget);
  auto outer = platform::MakeComObject<Widget>();
  void* object = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(factory->CreateInstance(outer.get(), IWidget::kIid, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  // Two locks minus one unlock.
  EXPECT_EQ(factory->LockCount(), 1);
}

TEST(HresultTest, CodesAndHelpersMatchThePlatform) {
  // 1722 is 0x6BA, and HRESULT_FROM_WIN32 places it in the low bits under the failure bit and
  // facility 7, giving 0x800706BA.
  EXPECT_EQ(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(1722)), 0x800706BAu);
  EXPECT_EQ(HRESULT_FROM_WIN32(1722), RPC_S_SERVER_UNAVAILABLE);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
  // A value whose failure bit is already set is returned unchanged.
  EXPECT_EQ(HRESULT_FROM_WIN32(static_cast<DWORD>(E_FAIL)), E_FAIL);  // already an HRESULT
  EXPECT_EQ(HRESULT_CODE(E_INVALIDARG), 87u);
  EXPECT_EQ(HRESULT_FACILITY(E_INVALIDARG), 7u);
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
  EXPECT_TRUE(FAILED(CO_E_NOTINITIALIZED));
  EXPECT_EQ(static_cast<std::uint32_t>(REGDB_E_CLASSNOTREG), 0x80040154u);
}

}  // namespace
