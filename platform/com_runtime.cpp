/*
 * Implements the COM runtime with two kinds of state: a thread_local record of each thread's
 * CoInitializeEx balance and apartment kind, and one process-wide ClassRegistry guarded by a
 * mutex. Registration calls (CoRegisterClassObject, RegisterComClass, ScopedComClass) add entries
 * that each hold a reference to their factory, and CoRevokeClassObject removes them.
 * CoCreateInstance looks a factory up and asks it for the object. The registry hands out copies of
 * factories and hooks, so factory calls and hooks run without its lock held.
 */
#include "platform/com_runtime.h"

#include <mutex>
#include <vector>

namespace {

// The calling thread's COM state: how many successful initialisations are
// still to be balanced, and in which apartment kind.
struct ThreadComState {
  // Zero means COM is not set up on this thread. apartmentThreaded matters only while count is
  // positive, and the next first call overwrites it.
  int count = 0;
  bool apartmentThreaded = false;
};
thread_local ThreadComState threadCom;

struct Registration {
  DWORD cookie;
  CLSID clsid;
  // Holds only bits of kKnownContexts, because RegisterComClass masks the request before adding.
  DWORD contexts;
  platform::ComPtr<IClassFactory> factory;
  std::function<void()> freeUnusedHook;
};

class ClassRegistry {
 public:
  HRESULT Add(REFCLSID clsid, IClassFactory* factory, DWORD contexts, std::function<void()> hook,
              DWORD* cookie) {
    std::lock_guard lock(mutex_);
    // Cookies start at 1 and only increase, so 0 stays free to mean failure in RegisterComClass
    // and ScopedComClass.
    const DWORD id = nextCookie_++;
    registrations_.push_back(
        {id, clsid, contexts, platform::ComPtr<IClassFactory>::Share(factory), std::move(hook)});
    *cookie = id;
    return S_OK;
  }

  HRESULT Remove(DWORD cookie) {
    // Declared before the lock guard, so it is destroyed after the guard. The factory's Release,
    // which may delete it, therefore runs with the mutex already unlocked.
    platform::ComPtr<IClassFactory> released;  // released outside the lock
    std::lock_guard lock(mutex_);
    for (auto it = registrations_.begin(); it != registrations_.end(); ++it) {
      if (it->cookie == cookie) {
        released = std::move(it->factory);
        registrations_.erase(it);
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }

  // The most recent factory registered for clsid in one of contexts.
  platform::ComPtr<IClassFactory> Find(REFCLSID clsid, DWORD contexts) {
    std::lock_guard lock(mutex_);
    // Searching from the back makes the newest matching registration win when a class is
    // registered twice. Returning a ComPtr copy takes a reference under the lock, so a concurrent
    // Remove cannot destroy the factory while the caller uses it.
    for (auto it = registrations_.rbegin(); it != registrations_.rend(); ++it) {
      if (it->clsid == clsid && (it->contexts & contexts) != 0) return it->factory;
    }
    return {};
  }

  // Copies the hooks so that CoFreeUnusedLibrariesEx can call them after the lock is dropped. A
  // hook may then call back into the registry without deadlocking on the non-recursive mutex.
  std::vector<std::function<void()>> Hooks() {
    std::lock_guard lock(mutex_);
    std::vector<std::function<void()>> hooks;
    for (const auto& registration : registrations_) {
      if (registration.freeUnusedHook) hooks.push_back(registration.freeUnusedHook);
    }
    return hooks;
  }

 private:
  std::mutex mutex_;
  DWORD nextCookie_ = 1;
  std::vector<Registration> registrations_;
};

ClassRegistry& Registry() {
  // Never destroyed: registrations may outlive static destruction order.
  static auto* registry = new ClassRegistry;
  return *registry;
}

constexpr DWORD kKnownContexts = CLSCTX_ALL;

}  // namespace

HRESULT CoInitializeEx(void* reserved, DWORD coInit) {
  if (reserved != nullptr) return E_INVALIDARG;
  // COINIT_MULTITHREADED is 0, so only the 0x2 bit decides the kind. Example: 0x4
  // (COINIT_DISABLE_OLE1DDE alone) counts as multithreaded.
  const bool apartmentThreaded = (coInit & COINIT_APARTMENTTHREADED) != 0;
  if (threadCom.count == 0) {
    threadCom.count = 1;
    threadCom.apartmentThreaded = apartmentThreaded;
    return S_OK;
  }
  // A mismatched kind takes no count, so it needs no CoUninitialize.
  if (threadCom.apartmentThreaded != apartmentThreaded) return RPC_E_CHANGED_MODE;
  ++threadCom.count;
  return S_FALSE;
}

void CoUninitialize() {
  if (threadCom.count > 0) --threadCom.count;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID iid,
                         void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // The checks run in this order: null out-pointer, thread initialisation, context, class lookup,
  // and aggregation last. An outer pointer with an unregistered class therefore yields
  // REGDB_E_CLASSNOTREG.
  if (threadCom.count == 0) return CO_E_NOTINITIALIZED;
  // kKnownContexts is 0x17. A request of 0x8 has no known bit and fails here, while 23 (0x17)
  // passes.
  if ((clsContext & kKnownContexts) == 0) return E_INVALIDARG;
  platform::ComPtr<IClassFactory> factory = Registry().Find(clsid, clsContext);
  if (!factory) return REGDB_E_CLASSNOTREG;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  void* created = nullptr;
  // The local reference keeps the factory alive through this call, even if the class is revoked
  // meanwhile.
  const HRESULT hr = factory->CreateInstance(nullptr, iid, &created);
  if (FAILED(hr)) return hr;
  if (created == nullptr) return E_UNEXPECTED;  // a factory that lied about success
  *object = created;
  // Passes on the factory's own success code, which need not be S_OK.
  return hr;
}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD clsContext, DWORD,
                              DWORD* cookie) {
  if (cookie == nullptr) return E_INVALIDARG;
  *cookie = 0;
  if (factory == nullptr) return E_INVALIDARG;
  platform::ComPtr<IClassFactory> classFactory;
  // classFactory holds the reference that QueryInterface adds only for this call. RegisterComClass
  // takes its own, and classFactory releases this one on return. The flags argument is not used.
  const HRESULT hr = factory->QueryInterface(IID_IClassFactory, classFactory.ReceiveVoid());
  if (FAILED(hr)) return hr;
  return platform::RegisterComClass(clsid, classFactory.get(), clsContext, {}, cookie);
}

HRESULT CoRevokeClassObject(DWORD cookie) { return Registry().Remove(cookie); }

void CoFreeUnusedLibrariesEx(DWORD, DWORD) {
  // Runs on the caller's thread with the registry unlocked. Registrations added or removed during
  // the loop do not change the copied list.
  for (const auto& hook : Registry().Hooks()) hook();
}

// CoFreeUnusedLibrariesEx ignores both arguments.
void CoFreeUnusedLibraries() { CoFreeUnusedLibrariesEx(0xFFFFFFFFu, 0); }

namespace platform {

HRESULT RegisterComClass(REFCLSID clsid, IClassFactory* factory, DWORD clsContext,
                         std::function<void()> freeUnusedHook, DWORD* cookie) {
  if (cookie == nullptr) return E_INVALIDARG;
  *cookie = 0;
  // Unknown context bits are dropped before storing, so a request of 0x1|0x8 is stored as 0x1.
  if (factory == nullptr || (clsContext & kKnownContexts) == 0) return E_INVALIDARG;
  return Registry().Add(clsid, factory, clsContext & kKnownContexts, std::move(freeUnusedHook),
                        cookie);
}

ScopedComClass::ScopedComClass(REFCLSID clsid, IClassFactory* factory, DWORD clsContext,
                               std::function<void()> freeUnusedHook) {
  // The result is not kept. On failure RegisterComClass leaves cookie_ at 0, which ok() reports
  // and the destructor skips.
  RegisterComClass(clsid, factory, clsContext, std::move(freeUnusedHook), &cookie_);
}

ScopedComClass::~ScopedComClass() {
  if (cookie_ != 0) CoRevokeClassObject(cookie_);
}

int ComInitCountOnThisThread() { return threadCom.count; }

HRESULT FunctionClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  if (!creator_) return E_UNEXPECTED;
  const HRESULT hr = creator_(iid, object);
  // Clears *object again because the creator may have written a pointer before failing, and
  // callers rely on null after every failure.
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

HRESULT FunctionClassFactory::LockServer(BOOL lock) {
  if (lock) {
    // Only counts; LockCount is the sole reader.
    locks_.fetch_add(1);
  } else {
    locks_.fetch_sub(1);
  }
  return S_OK;
}

}  // namespace platform
