#include "taskschedulerbl/agttaskscheduleimp.h"

#include <cwchar>
#include <cwctype>
#include <new>
#include <string_view>

#include "hostcontracts/logging.h"
#include "platform/com_runtime.h"
#include "platform/registry.h"
#include "platform/text_case.h"
#include "platform/thread.h"
#include "taskschedulerbl/agt_host_com_state.h"
#include "taskschedulerbl/agt_scheduler_callback.h"

namespace {

constexpr const wchar_t* kPluginsKey = L"SOFTWARE\\Halvern\\Orvantis\\Application Plugins";
// Characters of a plugin key name read, terminator included.
constexpr DWORD kPluginNameChars = 100;

// A heap copy of text; null for null text or when memory runs out.
std::unique_ptr<wchar_t[]> CopyText(const wchar_t* text) {
  if (text == nullptr) return nullptr;
  const size_t length = std::wcslen(text);
  std::unique_ptr<wchar_t[]> copy(new (std::nothrow) wchar_t[length + 1]);
  if (copy) std::wmemcpy(copy.get(), text, length + 1);
  return copy;
}

}  // namespace

const wchar_t* AgtTaskStatusName(LONG status) {
  switch (status) {
    case -1:
      return L"eTaskHasFailed";
    case 0:
      return L"eTaskIsStillRunning";
    case 1:
      return L"eTaskIsSuccessful";
    case 2:
      return L"eTaskStopedByScheduler";
    case 3:
      return L"eTaskToBeInvokedByScheduler";
    case 4:
      return L"eTaskUnknown";
    case 5:
      return L"eFailedToGetStatus";
    case 6:
      return L"eProductManagerUnavailable";
    default:
      return L"Unknown status ID";
  }
}

AgtSchedulerImp::AgtSchedulerImp(const wchar_t* softwareId) : softwareId_(CopyText(softwareId)) {}

AgtSchedulerImp::~AgtSchedulerImp() {
  ReleaseScheduler();
  if (callback_ != nullptr) callback_->Release();
  ShutDownCom();
}

void AgtSchedulerImp::ReleaseScheduler() {
  if (scheduler_ != nullptr) {
    scheduler_->Release();
    scheduler_ = nullptr;
  }
}

void AgtSchedulerImp::ShutDownCom() {
  if (comShutDown_) return;
  comShutDown_ = true;
  if (comThread_ != 0) {
    if (HostComStateBlock* block = ResolveHostComState()) {
      platform::CriticalSectionGuard guard(&block->section);
      ++block->bridgeShutdownCount;
    }
    // Balance exactly what Initialize did on its thread: the host's flags may
    // have changed meanwhile, and a call on another thread (a callback
    // holding the last reference) would take down that thread's COM.
    if (comInitialized_ && GetCurrentThreadId() == comThread_) CoUninitialize();
  }
}

bool AgtSchedulerImp::Initialize() {
  if (comThread_ != 0) return scheduler_ != nullptr;  // already done once

  bool hostOwnsCom = false;
  if (HostComStateBlock* block = ResolveHostComState()) {
    platform::CriticalSectionGuard guard(&block->section);
    ++block->bridgeInitCount;
    hostOwnsCom = block->hostOwnsCom != 0 && block->hostReleasingCom == 0;
  }
  const HRESULT comResult = hostOwnsCom ? S_OK : CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  lastResult_ = comResult;
  if (comResult != S_OK && comResult != S_FALSE) {
    TSCHED_LOG(3, L"SCHEDULER", L"ERROR: AgtSchedulerImp CoInitializeEx Failed. Error code = %l ",
               comResult);
    return false;
  }
  comInitialized_ = !hostOwnsCom;
  comThread_ = GetCurrentThreadId();

  if (!softwareId_) return false;

  callback_ = AgtSchedulerCallback::Create(this);
  if (callback_ == nullptr) {
    TSCHED_LOG(3, L"SCHEDULER", L"ERROR: AgtSchedulerImp failed to create AgtSchedulerCallback");
    return false;
  }

  void* server = nullptr;
  lastResult_ = CoCreateInstance(CLSID_VaComServer, nullptr, kAgtSchedulerClassContext,
                                 IAgtScheduler::kIid, &server);
  scheduler_ = static_cast<IAgtScheduler*>(server);
  if (lastResult_ != S_OK || scheduler_ == nullptr) {
    TSCHED_LOG(
        3, L"SCHEDULER",
        L"ERROR: AgtSchedulerImp CoCreateInstance Failed for VaComServer. Error code = 0x%x ",
        lastResult_);
    if (scheduler_ != nullptr) {
      scheduler_->Release();
      scheduler_ = nullptr;
    }
    return false;
  }
  return true;
}

LONG AgtSchedulerImp::Release() { return ReleaseReference(false); }

void AgtSchedulerImp::Borrow() {
  AddRef();
  ++borrowed_;
}

LONG AgtSchedulerImp::ReleaseBorrowed() { return ReleaseReference(true); }

LONG AgtSchedulerImp::ReleaseReference(bool borrowed) {
  // The callback's section orders this release against a notification that
  // is about to take a reference on the bridge.
  AgtSchedulerCallback* callback = callback_;
  LONG left;
  if (callback != nullptr) {
    callback->Enter();
    left = DropRef();
    if (borrowed) --borrowed_;
    if (left == 0) {
      callback->ClearOwner();
    } else if (!borrowed && left == borrowed_ && GetCurrentThreadId() == comThread_) {
      // The owner let go and only notifications hold the bridge: shut down
      // now, on the thread that set COM up, rather than on whichever thread
      // gives back the last reference. Inside the section, so that no
      // notification can destroy the bridge meanwhile.
      ReleaseScheduler();
      ShutDownCom();
    }
    callback->Leave();
  } else {
    left = DropRef();
  }
  if (left == 0) delete this;
  return left;
}

const wchar_t* AgtSchedulerImp::GetAgentSoftwareId() {
  if (!agentSoftwareIdDone_) {
    agentSoftwareIdDone_ = true;
    agentSoftwareId_ = CopyText(softwareId_.get());
    if (!agentSoftwareId_) {
      try {
        agentSoftwareId_ = CopyText(LookUpPluginSoftwareId(softwareId_.get()).c_str());
      } catch (const std::bad_alloc&) {
        agentSoftwareId_.reset();
      }
    }
  }
  return agentSoftwareId_ ? agentSoftwareId_.get() : softwareId_.get();
}

std::wstring AgtSchedulerImp::LookUpPluginSoftwareId(const wchar_t* softwareId) {
  const std::wstring_view id = softwareId != nullptr ? softwareId : L"";
  HKEY plugins = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPluginsKey, 0, KEY_READ, &plugins) == ERROR_SUCCESS) {
    std::wstring found;
    bool matched = false;
    for (DWORD index = 0; !matched; ++index) {
      wchar_t name[kPluginNameChars] = {};
      DWORD length = kPluginNameChars;
      const LONG rc =
          RegEnumKeyExW(plugins, index, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_MORE_DATA) continue;  // a name too long to be an id; look on
      if (rc != ERROR_SUCCESS) break;
      if (platform::HasPrefixNoCase(std::wstring_view(name, length), id)) {
        found.assign(name, length);
        matched = true;
      }
    }
    RegCloseKey(plugins);
    if (matched) return found;
  }
  return std::wstring(id.substr(0, kPluginNameChars - 1));
}

bool AgtSchedulerImp::RemoveTask(const wchar_t* taskName) {
  if (scheduler_ == nullptr) return false;
  platform::Bstr name(taskName);
  platform::Bstr softwareId(GetAgentSoftwareId());
  lastResult_ = scheduler_->DeleteTask(name.get(), softwareId.get());
  if (FAILED(lastResult_)) {
    TSCHED_LOG(8, L"SCHEDULER", L"ERROR: Unable to delete AGT task:%l", lastResult_);
    return false;
  }
  return true;
}
