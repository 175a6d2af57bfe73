/*
 * Keeps the state all server objects share: the task store, opened lazily under a mutex and handed
 * out as a shared pointer, and the gate every call passes before doing work. It also provides the
 * BSTR copy helper.
 */
#include "agent/agt_server_context.h"

#include "agent/agt_server_results.h"

namespace agent {

HRESULT AgtServerContext::Store(std::shared_ptr<AgtTaskStore>* store) {
  // Cleared first so that every failure return leaves *store empty.
  store->reset();
  std::lock_guard<std::mutex> lock(storeMutex_);
  if (!store_) {
    std::unique_ptr<AgtTaskStore> opened;
    const HRESULT result = AgtTaskStore::Open(storePath_, &opened);
    if (FAILED(result)) {
      return result;
    }
    // Kept only after a successful open, so a failed open leaves store_ null and the next call
    // tries again.
    store_ = std::move(opened);
  }
  *store = store_;
  return S_OK;
}

HRESULT AgtServerContext::Check(std::string_view interface, std::string_view method,
                                std::wstring_view taskName) {
  if (unreachable_) {
    return kAgtServerGone;
  }
  return faults_.Check(interface, method, taskName);
}

HRESULT CopyOut(std::wstring_view text, BSTR* out) {
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

}  // namespace agent
