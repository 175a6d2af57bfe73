/*
 * Implements the bridge's callback as a COM object with its own count. It answers only IUnknown
 * and IFrameworkCallback, and every IDispatch method returns E_NOTIMPL. Its single link to the
 * bridge, owner_, is read and cleared only inside section_, which the bridge's last Release also
 * takes. OnTaskEvent borrows the bridge inside that section and gives the borrow back only after
 * leaving it. Enter and Leave wrap the section and keep lockOwner_ in step with it for
 * diagnostics.
 */
#include "taskschedulerbl/agt_scheduler_callback.h"

#include <new>

#include "platform/thread.h"
#include "taskschedulerbl/agttaskscheduleimp.h"

AgtSchedulerCallback* AgtSchedulerCallback::Create(AgtSchedulerImp* owner) {
  // The nothrow new returns null on allocation failure instead of throwing, which gives Create its
  // null result.
  return new (std::nothrow) AgtSchedulerCallback(owner);
}

AgtSchedulerCallback::AgtSchedulerCallback(AgtSchedulerImp* owner) : owner_(owner) {
  InitializeCriticalSection(&section_);
}

AgtSchedulerCallback::~AgtSchedulerCallback() { DeleteCriticalSection(&section_); }

HRESULT AgtSchedulerCallback::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IFrameworkCallback::kIid) {
    // The reference is added before the pointer is handed out, because the caller releases what it
    // receives.
    AddRef();
    *object = static_cast<IFrameworkCallback*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG AgtSchedulerCallback::AddRef() {
  return static_cast<ULONG>(refCount_.fetch_add(1, std::memory_order_relaxed) + 1);
}

ULONG AgtSchedulerCallback::Release() {
  const LONG left = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  // The last release destroys the callback, and its destructor deletes the section.
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT AgtSchedulerCallback::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }
HRESULT AgtSchedulerCallback::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT AgtSchedulerCallback::GetIDsOfNames(REFIID, LPWSTR*, UINT, LCID, DISPID*) {
  return E_NOTIMPL;
}
HRESULT AgtSchedulerCallback::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) {
  return E_NOTIMPL;
}

HRESULT AgtSchedulerCallback::OnTaskEvent(LONG, BSTR) {
  AgtSchedulerImp* held = nullptr;
  Enter();
  if (owner_ != nullptr) {
    // The borrow is taken while the section is still held, so the bridge's last Release cannot
    // clear owner_ and destroy the bridge between the read and the borrow.
    owner_->Borrow();
    held = owner_;
  }
  Leave();
  // The bridge's release takes the section again; it must not run inside it
  // on another thread's behalf, and this thread left it already.
  if (held != nullptr) held->ReleaseBorrowed();
  return S_OK;
}

HRESULT AgtSchedulerCallback::OnShutdown() { return S_OK; }

void AgtSchedulerCallback::Enter() {
  EnterCriticalSection(&section_);
  // Stored only after entering, so LockOwner never names a thread that is still waiting.
  lockOwner_.store(GetCurrentThreadId());
}

void AgtSchedulerCallback::Leave() {
  // Cleared before leaving, so it cannot overwrite the value stored by the next thread to enter.
  lockOwner_.store(0);
  LeaveCriticalSection(&section_);
}

AgtSchedulerImp* AgtSchedulerCallback::Owner() {
  platform::CriticalSectionGuard guard(&section_);
  return owner_;
}
