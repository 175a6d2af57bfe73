// What the objects of one registered agent scheduler server share: the task
// file, the injected faults and the reachability switch. Internal to the
// server; clients reach it only through COM.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agt_scheduler_interfaces.h"
#include "agent/agt_server_faults.h"
#include "agent/agt_task_record.h"
#include "agent/agt_task_store.h"
#include "platform/com_object.h"

namespace agent {

class AgtServerContext {
 public:
  explicit AgtServerContext(std::filesystem::path storePath) : storePath_(std::move(storePath)) {}
  AgtServerContext(const AgtServerContext&) = delete;
  AgtServerContext& operator=(const AgtServerContext&) = delete;

  // The task file, opened on first use and kept; a failed open is retried by
  // the next call. On failure *store is empty.
  HRESULT Store(std::shared_ptr<AgtTaskStore>* store);

  // What a call of interface::method for taskName answers before it does
  // anything: kAgtServerGone while unreachable, an injected fault's result,
  // or S_OK to go on.
  HRESULT Check(std::string_view interface, std::string_view method, std::wstring_view taskName);

  AgtServerFaults& faults() { return faults_; }
  void SetUnreachable(bool unreachable) { unreachable_ = unreachable; }
  bool unreachable() const { return unreachable_; }
  const std::filesystem::path& storePath() const { return storePath_; }

 private:
  const std::filesystem::path storePath_;
  AgtServerFaults faults_;
  std::atomic<bool> unreachable_{false};
  std::mutex storeMutex_;
  std::shared_ptr<AgtTaskStore> store_;
};

// One task as a client holds it. The name never changes; the record and the
// mode are guarded by the mutex.
struct AgtTaskState {
  enum class Mode {
    kRead,     // GetTask: a snapshot; changes are refused
    kCreated,  // CreateTask: not stored until AddTask
    kOpened,   // OpenTask, or a created task after AddTask: Save stores
  };

  AgtTaskState(AgtTaskRecord task, Mode taskMode)
      : name(task.name), record(std::move(task)), mode(taskMode) {}

  const std::wstring name;
  std::mutex mutex;
  AgtTaskRecord record;
  Mode mode;
};

// Object factories. Each returns S_OK with a new reference in *out, or
// E_OUTOFMEMORY with *out empty.
HRESULT MakeAgtTaskObject(std::shared_ptr<AgtServerContext> context,
                          std::shared_ptr<AgtTaskState> state, platform::ComPtr<IAgtTask>* out);
HRESULT MakeAgtScheduleObject(std::shared_ptr<AgtServerContext> context,
                              std::shared_ptr<AgtTaskState> state,
                              platform::ComPtr<IAgtSchedule>* out);
HRESULT MakeAgtTaskEnum(std::shared_ptr<AgtServerContext> context, std::vector<std::wstring> names,
                        platform::ComPtr<IAgtTaskEnum>* out);

// Hands a copy of `text` out through a BSTR out-parameter: S_OK, or
// E_OUTOFMEMORY with *out null.
HRESULT CopyOut(std::wstring_view text, BSTR* out);

}  // namespace agent
