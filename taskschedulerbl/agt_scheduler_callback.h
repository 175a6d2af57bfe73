// The bridge's callback object, the agent's IFrameworkCallback.
//
// It lives from the bridge's Initialize until the bridge's destruction and
// points back at the bridge without holding a reference. The bridge's last
// Release clears that link inside the callback's section, so a notification
// running at the same moment either holds the bridge alive until it is done
// or finds no bridge.
//
// Any thread may call the interface methods; Enter/Leave/ClearOwner are the
// bridge's.
#pragma once

#include <atomic>

#include "agent/agt_scheduler_interfaces.h"
#include "platform/com_object.h"
#include "platform/sync.h"

class AgtSchedulerImp;

class AgtSchedulerCallback final : public IFrameworkCallback {
 public:
  // A new callback (count 1, owned by the caller) for `owner`; null when
  // memory runs out.
  static AgtSchedulerCallback* Create(AgtSchedulerImp* owner);

  AgtSchedulerCallback(const AgtSchedulerCallback&) = delete;
  AgtSchedulerCallback& operator=(const AgtSchedulerCallback&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID iid, LPWSTR* names, UINT count, LCID locale, DISPID* ids) override;
  HRESULT Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override;

  // Keeps the owning bridge alive for the length of the call; S_OK.
  HRESULT OnTaskEvent(LONG event, BSTR taskName) override;
  // S_OK.
  HRESULT OnShutdown() override;

  // The section shared with the bridge's Release; Enter records the caller
  // as lock owner, Leave clears it.
  void Enter();
  void Leave();
  // REQUIRES: inside the section.
  void ClearOwner() { owner_ = nullptr; }

  // The thread inside the section, 0 when free. For diagnostics and tests.
  DWORD LockOwner() const { return lockOwner_.load(); }
  // The bridge this callback serves; null after its last release.
  AgtSchedulerImp* Owner();

 private:
  explicit AgtSchedulerCallback(AgtSchedulerImp* owner);
  ~AgtSchedulerCallback();

  std::atomic<LONG> refCount_{1};
  std::atomic<DWORD> lockOwner_{0};
  CRITICAL_SECTION section_;
  AgtSchedulerImp* owner_;  // not counted; guarded by section_
  platform::ComObjectLifetime lifetime_;
};
