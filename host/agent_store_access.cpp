#include "host/agent_store_access.h"

#include <cstdio>
#include <iostream>

#include "agent/agt_scheduler_codes.h"
#include "agent/agt_server_results.h"
#include "platform/codepage.h"

namespace tsched {

using agent::AgtTaskStore;

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// Stored text as a terminal may show it.
std::string Shown(const std::wstring& text) {
  return EscapeForTerminal(platform::WideToUtf8(text));
}
std::string Shown(const std::string& text) { return EscapeForTerminal(text); }

const char* StatusName(LONG status) {
  switch (status) {
    case kAgtTaskHasFailed:
      return "failed";
    case kAgtTaskIsStillRunning:
      return "running";
    case kAgtTaskIsSuccessful:
      return "succeeded";
    case kAgtTaskStoppedByScheduler:
      return "stopped";
    case kAgtTaskToBeInvokedByScheduler:
      return "waiting";
    case kAgtTaskUnknown:
      return "never ran";
    default:
      return "unknown";
  }
}

// Why the task file failed, right after a failure of AgtTaskStore.
std::string StoreTrouble(HRESULT hr) {
  const std::string detail = Shown(AgtTaskStore::LastErrorDetail());
  switch (AgtTaskStore::LastTrouble()) {
    case AgtTaskStore::Trouble::kDamaged:
      return "is damaged or not an agent task file (" + detail + ")";
    case AgtTaskStore::Trouble::kReadOnly:
      return "cannot be written: it or its folder is read-only (" + detail + ")";
    case AgtTaskStore::Trouble::kMissing:
      return "cannot be found (" + detail + ")";
    case AgtTaskStore::Trouble::kOther:
      break;
  }
  // The detail names the full disk and the file; a code says no more.
  if (hr == agent::kAgtStoreFull) return "cannot be written (" + detail + ")";
  return "cannot be used: " + detail + " (" + Hex(hr) + ")";
}

void ReportStore(HostContext& context, const std::filesystem::path& path, HRESULT hr) {
  std::cerr << "tsched: the agent's task file " << Shown(path.string()) << " " << StoreTrouble(hr)
            << "\n";
  context.exitCode = 1;
}

// Opens the task file. For reading, a file that is not there yet is no
// error: *store stays empty and the caller answers as for a new, empty file
// (a running service without tasks); nothing is created. Prints why and
// sets the exit code on failure.
bool OpenStore(HostContext& context, Access access, std::unique_ptr<AgtTaskStore>* store) {
  store->reset();
  if (!context.LoadInstalledState()) return false;
  const std::filesystem::path path = platform::CurrentSettings().AgentStorePath();
  bool exists = false;
  std::string error;
  if (!CheckStateFile(path, &exists, &error)) {
    std::cerr << "tsched: " << Shown(error) << "\n";
    context.exitCode = 1;
    return false;
  }
  if (!exists && access != Access::kWrite) return true;
  // A write is refused before it is tried where nothing may be written; a
  // read opens the file as it is.
  if (access != Access::kRead) {
    const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
    if (IsReadOnlyFolder(folder)) {
      const std::filesystem::path stateDir = platform::CurrentSettings().StateDir();
      std::error_code ec;
      if (std::filesystem::equivalent(folder, stateDir, ec)) {
        std::cerr << "tsched: the state folder " << Shown(stateDir.string()) << " is read-only\n";
      } else {
        std::cerr << "tsched: the folder " << Shown(folder.string()) << " of the agent store "
                  << Shown(path.string()) << " is read-only\n";
      }
      context.exitCode = 2;
      return false;
    }
  }
  if (const HRESULT hr = AgtTaskStore::Open(path, store); FAILED(hr)) {
    ReportStore(context, path, hr);
    return false;
  }
  return true;
}

// Whether the service runs, by the task file; a missing file says it does.
bool ServiceRunning(HostContext& context, AgtTaskStore* store, bool* running) {
  *running = true;
  if (store == nullptr) return true;
  if (const HRESULT hr = store->GetServiceRunning(running); FAILED(hr)) {
    ReportStore(context, store->path(), hr);
    return false;
  }
  return true;
}

std::string Failure(HRESULT hr) {
  if (hr == agent::kAgtTaskNotFound) return "no such task";
  if (hr == agent::kAgtTaskExists) return "a task of that name exists";
  if (hr == agent::kAgtAccessDenied) return "refused (owned by other software, or read-only)";
  if (hr == E_INVALIDARG) return "invalid value";
  if (hr == agent::kAgtStoreFailure || hr == agent::kAgtStoreFull) {
    return "the task file " + StoreTrouble(hr);
  }
  return "failed";
}

}  // namespace tsched
