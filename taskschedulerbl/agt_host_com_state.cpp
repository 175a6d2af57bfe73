/*
 * Finds the host's COM-state block once per process and remembers both the block and the reason it
 * is missing. ResolveHostComState and HostComStateStatus share one Resolution guarded by its
 * mutex. Whichever of them runs first calls Resolve, and every later call returns the cached
 * result, so a failed lookup is never retried. Only the test reset clears that cache, and it can
 * also change the export name that is looked up.
 */
#include "taskschedulerbl/agt_host_com_state.h"

#include <mutex>
#include <string>

#include "platform/lasterror.h"
#include "platform/module.h"

namespace {

// The status kept when the export answers null, or when the system reports no positive error for a
// failed lookup.
constexpr DWORD kInvalidData = 13;

struct Resolution {
  std::mutex mutex;
  bool resolved = false;
  HostComStateBlock* block = nullptr;
  DWORD status = ERROR_SUCCESS;
  std::string exportName = kHostComStateExport;
};

Resolution& State() {
  // Allocated on the heap and never deleted, so no static destructor takes the mutex away while
  // bridges still call in during exit.
  static Resolution* state = new Resolution();  // lives until exit: bridges may run late
  return *state;
}

void Resolve(Resolution& state) {
  // Marked resolved before the lookup starts, so every path out of Resolve, including each
  // failure, becomes the final answer.
  state.resolved = true;
  state.block = nullptr;
  state.status = kInvalidData;
  const HMODULE image = GetModuleHandleA(nullptr);
  FARPROC proc = image != nullptr ? GetProcAddress(image, state.exportName.c_str()) : nullptr;
  if (proc == nullptr) {
    const DWORD error = GetLastError();
    // The error is read as a signed LONG, so a zero or negative value falls back to kInvalidData;
    // a failed lookup therefore never reports ERROR_SUCCESS.
    state.status = static_cast<LONG>(error) > 0 ? error : kInvalidData;
    return;
  }
  HostComStateBlock* block = ProcAs<HostComStateExport>(proc)();
  // A null block keeps the kInvalidData status set above.
  if (block == nullptr) return;
  state.block = block;
  state.status = ERROR_SUCCESS;
}

}  // namespace

HostComStateBlock* ResolveHostComState() {
  Resolution& state = State();
  std::lock_guard lock(state.mutex);
  if (!state.resolved) Resolve(state);
  return state.block;
}

DWORD HostComStateStatus() {
  Resolution& state = State();
  std::lock_guard lock(state.mutex);
  if (!state.resolved) Resolve(state);
  return state.status;
}

namespace agt_internal {
void ResetHostComStateForTesting(const char* exportName) {
  Resolution& state = State();
  std::lock_guard lock(state.mutex);
  state.resolved = false;
  state.block = nullptr;
  state.status = ERROR_SUCCESS;
  state.exportName = exportName != nullptr ? exportName : kHostComStateExport;
}
}  // namespace agt_internal
