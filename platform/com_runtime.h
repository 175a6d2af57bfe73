// The COM runtime: per-thread initialisation and a process-wide registry of
// class factories that CoCreateInstance creates objects from.
//
// A thread initialises COM with CoInitializeEx and balances every successful
// call (S_OK or S_FALSE) with one CoUninitialize. Servers register their
// class factory for a class identifier and a set of contexts, as an installer
// or a server process would; clients then create objects by class.
//
// Every function may be called from any thread; the registry is shared.
#pragma once

#include <functional>

#include "platform/com_object.h"
#include "platform/guid.h"
#include "platform/hresult.h"
#include "platform/unknown.h"

// Apartment kinds for CoInitializeEx.
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// Server contexts, a bit mask.
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_SERVER =
    CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr DWORD CLSCTX_ALL = CLSCTX_SERVER | CLSCTX_INPROC_HANDLER;

// Registration flags of CoRegisterClassObject (accepted, not interpreted).
inline constexpr DWORD REGCLS_SINGLEUSE = 0;
inline constexpr DWORD REGCLS_MULTIPLEUSE = 1;

// Sets COM up on the calling thread. reserved must be null (E_INVALIDARG).
// S_OK the first time on the thread, S_FALSE for a further call asking for
// the same apartment kind (each needs its CoUninitialize), RPC_E_CHANGED_MODE
// when the thread is already in the other kind (no count taken).
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
// Balances one successful CoInitializeEx of the calling thread; a call with
// nothing to balance does nothing.
void CoUninitialize();

// Creates an object of class clsid through its registered factory and puts
// its interface iid in *object; *object is null on every failure. Results:
// E_POINTER (null object), CO_E_NOTINITIALIZED (the thread has not set COM
// up), E_INVALIDARG (no known context bit), REGDB_E_CLASSNOTREG (no factory
// registered for the class in any of the asked contexts),
// CLASS_E_NOAGGREGATION (outer is not null), or the factory's own result.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID iid,
                         void** object);

// Registers factory (queried for IClassFactory, which the runtime holds
// until revoked) for clsid in the contexts of clsContext. On S_OK *cookie
// names the registration; on failure it is 0. E_INVALIDARG for a null
// factory or cookie or an empty context, E_NOINTERFACE when the object is no
// class factory.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD clsContext, DWORD flags,
                              DWORD* cookie);
// Removes a registration; E_INVALIDARG for an unknown cookie. Objects made
// before stay alive.
HRESULT CoRevokeClassObject(DWORD cookie);

// Asks the registered servers to unload what they no longer use: calls the
// hook of every registration that has one (see platform::RegisterComClass).
void CoFreeUnusedLibrariesEx(DWORD unloadDelay, DWORD reserved);
void CoFreeUnusedLibraries();

namespace platform {

// As CoRegisterClassObject, with a hook that CoFreeUnusedLibrariesEx calls
// (on the caller's thread, outside the runtime's lock).
HRESULT RegisterComClass(REFCLSID clsid, IClassFactory* factory, DWORD clsContext,
                         std::function<void()> freeUnusedHook, DWORD* cookie);

// Keeps a class registered for its lifetime. ok() tells whether the
// registration succeeded.
class ScopedComClass {
 public:
  ScopedComClass(REFCLSID clsid, IClassFactory* factory, DWORD clsContext,
                 std::function<void()> freeUnusedHook = {});
  ~ScopedComClass();
  ScopedComClass(const ScopedComClass&) = delete;
  ScopedComClass& operator=(const ScopedComClass&) = delete;
  bool ok() const { return cookie_ != 0; }
  DWORD cookie() const { return cookie_; }

 private:
  DWORD cookie_ = 0;
};

// Successful CoInitializeEx calls of the calling thread not yet balanced.
int ComInitCountOnThisThread();

// A class factory that calls a function to make each object. Useful for
// servers and for tests: the function may return any HRESULT, for example
// CO_E_SERVER_EXEC_FAILURE when the server's service is stopped.
class FunctionClassFactory final : public ComObject<IClassFactory> {
 public:
  // Makes the object and puts interface iid of it in *object (null on
  // failure).
  using Creator = std::function<HRESULT(REFIID iid, void** object)>;
  explicit FunctionClassFactory(Creator creator) : creator_(std::move(creator)) {}

  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
  HRESULT LockServer(BOOL lock) override;
  // Server locks currently held through LockServer.
  long LockCount() const { return locks_.load(); }

 private:
  ~FunctionClassFactory() override = default;

  Creator creator_;
  std::atomic<long> locks_{0};
};

}  // namespace platform
