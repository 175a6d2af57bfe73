// IAgtTaskEnum: the names of the tasks that passed the listing's filters,
// taken when the enumerator was made.
#include <mutex>
#include <new>

#include "agent/agt_server_context.h"
#include "agent/agt_server_results.h"

namespace agent {
namespace {

constexpr const char* kInterface = "IAgtTaskEnum";

// Every method first runs the context's Check and then takes the mutex. After Close, closed_ makes
// each later call answer E_UNEXPECTED.
class AgtTaskEnumObject final
    : public platform::ComObject<platform::DispatchNotImplemented<IAgtTaskEnum>> {
 public:
  AgtTaskEnumObject(std::shared_ptr<AgtServerContext> context, std::vector<std::wstring> names)
      : context_(std::move(context)), names_(std::move(names)) {}

  HRESULT get_Count(LONG* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    // Any result other than S_OK from Check is returned as it is, including a success code, and it
    // is returned before the lock or closed_ is looked at.
    if (const HRESULT hr = context_->Check(kInterface, "get_Count", {}); hr != S_OK) return hr;
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return E_UNEXPECTED;
    *count = static_cast<LONG>(names_.size());
    return S_OK;
  }

  HRESULT Reset() override {
    if (const HRESULT hr = context_->Check(kInterface, "Reset", {}); hr != S_OK) return hr;
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return E_UNEXPECTED;
    next_ = 0;
    return S_OK;
  }

  // Drops the names; later calls fail with E_UNEXPECTED. A second Close is
  // harmless.
  HRESULT Close() override {
    if (const HRESULT hr = context_->Check(kInterface, "Close", {}); hr != S_OK) return hr;
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    names_.clear();
    return S_OK;
  }

  HRESULT First(BSTR* name) override { return Take("First", true, name); }
  HRESULT Next(BSTR* name) override { return Take("Next", false, name); }

 private:
  ~AgtTaskEnumObject() override = default;

  // First sets the position back to 0 before reading and Next does not. Past the last name the
  // answer is kAgtNoMoreTasks and *name stays null.
  HRESULT Take(const char* method, bool restart, BSTR* name) {
    if (name == nullptr) return E_POINTER;
    *name = nullptr;
    if (const HRESULT hr = context_->Check(kInterface, method, {}); hr != S_OK) return hr;
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return E_UNEXPECTED;
    if (restart) next_ = 0;
    if (next_ >= names_.size()) return kAgtNoMoreTasks;
    const HRESULT hr = CopyOut(names_[next_], name);
    // The position moves on only when the copy succeeded, so a failed copy can be retried and
    // gives the same name again.
    if (SUCCEEDED(hr)) ++next_;
    return hr;
  }

  const std::shared_ptr<AgtServerContext> context_;
  std::mutex mutex_;
  std::vector<std::wstring> names_;
  // The index of the name the next Next returns. Reset and First set it to 0.
  std::size_t next_ = 0;
  bool closed_ = false;
};

}  // namespace

HRESULT MakeAgtTaskEnum(std::shared_ptr<AgtServerContext> context, std::vector<std::wstring> names,
                        platform::ComPtr<IAgtTaskEnum>* out) {
  // *out is reset first, so a failed allocation leaves the caller holding nothing.
  out->Reset();
  auto* object = new (std::nothrow) AgtTaskEnumObject(std::move(context), std::move(names));
  if (object == nullptr) return E_OUTOFMEMORY;
  *out = platform::ComPtr<IAgtTaskEnum>::Adopt(object);
  return S_OK;
}

}  // namespace agent
