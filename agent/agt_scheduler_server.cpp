/*
 * Serves IAgtScheduler over a shared task store. Every public method first passes its interface
 * name, method name and task name to the context through Enter, and returns at once on anything
 * but S_OK; it then reads or writes through the store. CreateTask keeps each new task in a
 * per-object map, keyed by folded name, until AddTask inserts its record and switches the shared
 * task state to opened, or FreeTask drops it. GetTask and OpenTask load a fresh record on every
 * call and wrap it in a task object in read or opened mode. CreateAgtSchedulerServer makes an
 * object only while the context is reachable and the store opens and reports the service running.
 */
#include "agent/agt_scheduler_server.h"

#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "agent/agt_server_results.h"
#include "agent/agt_task_filter.h"
#include "platform/codepage.h"
#include "platform/guid.h"
#include "platform/storage_failure.h"
#include "platform/text_case.h"

namespace agent {
namespace {

// The interface name handed to the context's check, so a fault registered for "IAgtScheduler"
// matches the calls of this class.
constexpr const char* kInterface = "IAgtScheduler";

// A null BSTR reads as empty, because SysStringLen gives 0 for null. The length comes from
// SysStringLen, so embedded nulls are kept.
std::wstring Text(BSTR value) {
  return std::wstring(value == nullptr ? L"" : value, SysStringLen(value));
}

// An empty software id acts for any software. A refusal is recorded as the
// cause of the caller's failure, which a host names beside its status text.
bool MayChange(const AgtTaskRecord& task, BSTR softwareId) {
  // The match ignores letter case, so "abc" may change a task owned by "ABC". A null softwareId
  // passes here the same way as an empty one.
  const std::wstring software = Text(softwareId);
  if (software.empty() || platform::EqualsNoCase(software, task.owningSoftware)) return true;
  platform::RecordStorageFailure("the agent refused: its task " + platform::WideToUtf8(task.name) +
                                 " belongs to " + platform::WideToUtf8(task.owningSoftware) +
                                 ", not to " + platform::WideToUtf8(software));
  return false;
}

// Two locks are in play. mutex_ guards created_ only, and each AgtTaskState carries its own mutex
// for its record and mode; AddTask never holds both at once.
class AgtSchedulerServer final
    : public platform::ComObject<platform::DispatchNotImplemented<IAgtScheduler>> {
 public:
  AgtSchedulerServer(std::shared_ptr<AgtServerContext> context, std::shared_ptr<AgtTaskStore> store)
      : context_(std::move(context)), store_(std::move(store)) {}

  HRESULT AddTask(BSTR name) override {
    const std::wstring taskName = Text(name);
    // Enter runs before the name is checked, so a fault can fire even for a null name; a null or
    // empty name then gives E_INVALIDARG from Fold.
    if (const HRESULT hr = Enter("AddTask", taskName); hr != S_OK) return hr;
    const std::optional<std::string> fold = Fold(taskName);
    if (!fold) return E_INVALIDARG;
    std::shared_ptr<AgtTaskState> state;
    {
      // Only the shared_ptr is taken under the map lock. The store insert below runs without it,
      // so a slow store does not block other calls on this object.
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = created_.find(*fold);
      if (found == created_.end()) return kAgtTaskNotCreated;
      state = found->second;
    }
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      // The state lock keeps a task object from changing the record while it is copied into the
      // store. If Insert fails, for example with kAgtTaskExists because the name was stored
      // meanwhile, the entry stays in created_ and the client can call AddTask again later.
      if (const HRESULT hr = store_->Insert(state->record); FAILED(hr)) return hr;
      // The client may go on changing the task and Save it.
      state->mode = AgtTaskState::Mode::kOpened;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Erased only after success. A second AddTask for the same name then gives kAgtTaskNotCreated.
    created_.erase(*fold);
    return S_OK;
  }

  HRESULT CreateTask(BSTR* name, IAgtTask** task) override {
    if (name == nullptr || task == nullptr) return E_POINTER;
    *task = nullptr;
    const std::wstring requested = Text(*name);
    if (const HRESULT hr = Enter("CreateTask", requested); hr != S_OK) return hr;
    std::wstring taskName = requested;
    // An empty or null name gets a generated GUID name. If CoCreateGuid fails, *name is left as it
    // was.
    if (taskName.empty()) {
      GUID guid;
      if (const HRESULT hr = CoCreateGuid(&guid); FAILED(hr)) return hr;
      taskName = platform::GuidToString(guid);
    }
    const std::optional<std::string> fold = Fold(taskName);
    if (!fold) return E_INVALIDARG;
    AgtTaskRecord stored;
    // Only kAgtTaskNotFound lets creation go on; any stored task gives kAgtTaskExists, and any
    // other load failure is returned as is.
    const HRESULT loaded = store_->Load(taskName, &stored);
    if (SUCCEEDED(loaded)) return kAgtTaskExists;
    if (loaded != kAgtTaskNotFound) return loaded;

    // The created_ check and the emplace below share one lock, so two CreateTask calls on one
    // object cannot both take a name. The store was checked before this lock, so a name stored in
    // the meantime is caught later by AddTask's Insert.
    std::lock_guard<std::mutex> lock(mutex_);
    if (created_.count(*fold) != 0) return kAgtTaskExists;
    AgtTaskRecord record;
    record.name = taskName;
    auto state = std::make_shared<AgtTaskState>(std::move(record), AgtTaskState::Mode::kCreated);
    platform::ComPtr<IAgtTask> object;
    if (const HRESULT hr = MakeAgtTaskObject(context_, state, &object); FAILED(hr)) return hr;
    // The caller's BSTR is rewritten only when a name was generated; SysReAllocString frees
    // whatever it held before.
    if (taskName != requested && !SysReAllocString(name, taskName.c_str())) {
      return E_OUTOFMEMORY;
    }
    // Recorded only after every step that can fail, so a failure leaves created_ unchanged, and
    // the unused task object is released with `object`.
    created_.emplace(*fold, std::move(state));
    *task = object.Detach();
    return S_OK;
  }

  HRESULT GetTask(BSTR name, IAgtTask** task) override {
    if (task == nullptr) return E_POINTER;
    *task = nullptr;
    const std::wstring taskName = Text(name);
    if (const HRESULT hr = Enter("GetTask", taskName); hr != S_OK) return hr;
    return OpenStored(taskName, nullptr, AgtTaskState::Mode::kRead, task);
  }

  // Always S_OK: a name with nothing to drop is not an error, so that a
  // client can end every use with FreeTask.
  HRESULT FreeTask(BSTR name) override {
    const std::wstring taskName = Text(name);
    if (const HRESULT hr = Enter("FreeTask", taskName); hr != S_OK) return hr;
    // Erasing drops only the map's reference. A task object still held by the client keeps its
    // state in created mode, so its Save is refused from then on.
    const std::optional<std::string> fold = Fold(taskName);
    if (!fold) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(mutex_);
    created_.erase(*fold);
    return S_OK;
  }

  HRESULT DeleteTask(BSTR name, BSTR softwareId) override {
    const std::wstring taskName = Text(name);
    if (const HRESULT hr = Enter("DeleteTask", taskName); hr != S_OK) return hr;
    AgtTaskRecord stored;
    // The load comes first, so a missing task reports the store's failure, such as
    // kAgtTaskNotFound, before ownership is checked.
    if (const HRESULT hr = store_->Load(taskName, &stored); FAILED(hr)) return hr;
    if (!MayChange(stored, softwareId)) return kAgtAccessDenied;
    return store_->Delete(taskName);
  }

  HRESULT EnumTasks(IAgtTaskEnum** tasks, BSTR creatorFilter, BSTR softwareFilter) override {
    if (tasks == nullptr) return E_POINTER;
    *tasks = nullptr;
    if (const HRESULT hr = Enter("EnumTasks", {}); hr != S_OK) return hr;
    // Only the names that pass the filters go to the enumerator, so tasks added after this call
    // are never listed by it.
    std::vector<AgtTaskRecord> all;
    if (const HRESULT hr = store_->List(&all); FAILED(hr)) return hr;
    const std::wstring creator = Text(creatorFilter);
    const std::wstring software = Text(softwareFilter);
    std::vector<std::wstring> names;
    for (const AgtTaskRecord& task : all) {
      if (AgtTaskPassesFilters(creator, software, task.creator, task.owningSoftware)) {
        names.push_back(task.name);
      }
    }
    platform::ComPtr<IAgtTaskEnum> made;
    if (const HRESULT hr = MakeAgtTaskEnum(context_, std::move(names), &made); FAILED(hr)) {
      return hr;
    }
    *tasks = made.Detach();
    return S_OK;
  }

  // Returns without Enter, as do StopTask and the reserved slots, so an injected fault never
  // reaches them.
  HRESULT RunTask(BSTR) override { return E_NOTIMPL; }

  HRESULT OpenTask(BSTR name, BSTR softwareId, IAgtTask** task) override {
    if (task == nullptr) return E_POINTER;
    *task = nullptr;
    const std::wstring taskName = Text(name);
    if (const HRESULT hr = Enter("OpenTask", taskName); hr != S_OK) return hr;
    return OpenStored(taskName, softwareId, AgtTaskState::Mode::kOpened, task);
  }

  HRESULT StopTask(BSTR) override { return E_NOTIMPL; }

  HRESULT GetTaskStatus(BSTR name, LONG* status) override {
    return StoredNumber("GetTaskStatus", name, &AgtTaskRecord::status, status);
  }

  HRESULT GetServiceState(LONG* running) override {
    if (running == nullptr) return E_POINTER;
    *running = 0;
    if (const HRESULT hr = Enter("GetServiceState", {}); hr != S_OK) return hr;
    bool value = false;
    if (const HRESULT hr = store_->GetServiceRunning(&value); FAILED(hr)) return hr;
    *running = value ? 1 : 0;
    return S_OK;
  }

  HRESULT Reserved18() override { return E_NOTIMPL; }
  HRESULT Reserved19() override { return E_NOTIMPL; }

  HRESULT GetTaskLastRunResult(BSTR name, LONG* result) override {
    return StoredNumber("GetTaskLastRunResult", name, &AgtTaskRecord::lastRunResult, result);
  }

  HRESULT GetTaskRunCount(BSTR name, LONG* count) override {
    return StoredNumber("GetTaskRunCount", name, &AgtTaskRecord::runCount, count);
  }

 private:
  ~AgtSchedulerServer() override = default;

  // Any result other than S_OK ends the calling method with that result, even a success code such
  // as S_FALSE.
  HRESULT Enter(const char* method, std::wstring_view taskName) {
    return context_->Check(kInterface, method, taskName);
  }

  // Callers turn nullopt into E_INVALIDARG. Folding makes "T" and "t" the same key in created_.
  static std::optional<std::string> Fold(const std::wstring& name) {
    if (name.empty()) return std::nullopt;
    return FoldTaskName(name);
  }

  HRESULT OpenStored(const std::wstring& taskName, BSTR softwareId, AgtTaskState::Mode mode,
                     IAgtTask** task) {
    if (taskName.empty()) return E_INVALIDARG;
    AgtTaskRecord stored;
    if (const HRESULT hr = store_->Load(taskName, &stored); FAILED(hr)) return hr;
    // Only opened mode checks ownership; GetTask reads any task whatever its software.
    if (mode == AgtTaskState::Mode::kOpened && !MayChange(stored, softwareId)) {
      return kAgtAccessDenied;
    }
    platform::ComPtr<IAgtTask> object;
    // Each call builds a new state from a fresh load, so two objects opened on one task do not see
    // each other's unsaved changes.
    const HRESULT hr = MakeAgtTaskObject(
        context_, std::make_shared<AgtTaskState>(std::move(stored), mode), &object);
    if (FAILED(hr)) return hr;
    *task = object.Detach();
    return S_OK;
  }

  HRESULT StoredNumber(const char* method, BSTR name, LONG AgtTaskRecord::*field, LONG* out) {
    if (out == nullptr) return E_POINTER;
    *out = 0;
    const std::wstring taskName = Text(name);
    if (const HRESULT hr = Enter(method, taskName); hr != S_OK) return hr;
    if (taskName.empty()) return E_INVALIDARG;
    AgtTaskRecord stored;
    if (const HRESULT hr = store_->Load(taskName, &stored); FAILED(hr)) return hr;
    *out = stored.*field;
    return S_OK;
  }

  const std::shared_ptr<AgtServerContext> context_;
  const std::shared_ptr<AgtTaskStore> store_;
  std::mutex mutex_;
  // Tasks created by this object's client and not yet added, by folded name.
  std::map<std::string, std::shared_ptr<AgtTaskState>> created_;
};

}  // namespace

HRESULT CreateAgtSchedulerServer(const std::shared_ptr<AgtServerContext>& context, REFIID iid,
                                 void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // Reachability, the store and the service flag are checked in this order, and each refusal gives
  // CO_E_SERVER_EXEC_FAILURE, so a client cannot tell them apart.
  if (context->unreachable()) return CO_E_SERVER_EXEC_FAILURE;
  std::shared_ptr<AgtTaskStore> store;
  if (FAILED(context->Store(&store))) return CO_E_SERVER_EXEC_FAILURE;
  bool running = false;
  if (FAILED(store->GetServiceRunning(&running)) || !running) return CO_E_SERVER_EXEC_FAILURE;
  auto* server = new (std::nothrow) AgtSchedulerServer(context, std::move(store));
  if (server == nullptr) return E_OUTOFMEMORY;
  // QueryInterface hands out its own reference. The Release then drops the one held through
  // `server`, so the object lives only through what the caller received.
  const HRESULT hr = server->QueryInterface(iid, object);
  server->Release();
  return hr;
}

}  // namespace agent
