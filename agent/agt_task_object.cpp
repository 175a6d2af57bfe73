// IAgtTask: one task as a client holds it (read snapshot, created or
// opened; see AgtTaskState).
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "agent/agt_server_context.h"
#include "agent/agt_server_results.h"
#include "agent/agt_task_filter.h"
#include "hostsharedsource/HssVA/password_protection.h"
#include "platform/text_case.h"

namespace agent {
namespace {

constexpr const char* kInterface = "IAgtTask";

// The length comes from SysStringLen, so embedded null characters are kept. A null BSTR becomes
// empty text.
std::wstring Text(BSTR value) {
  return std::wstring(value == nullptr ? L"" : value, SysStringLen(value));
}

// The protected form of a clear password; empty for an empty one. False when
// the password cannot be protected (text that is not valid Unicode, no pass
// phrase, crypto failure).
bool Protect(BSTR clear, std::wstring* protectedText) {
  protectedText->clear();
  // A null password, or one whose first character is a null, counts as empty, and the task then
  // keeps no protected password.
  if (clear == nullptr || clear[0] == L'\0') {
    return true;
  }
  const size_t length = ProtectedPasswordLength(clear);
  if (length == 0) {
    return false;
  }
  // The buffer holds the protected length plus a terminator. assign stops at the first null, so
  // only what ProtectPassword wrote before it is kept.
  std::vector<wchar_t> buffer(length + 1, L'\0');
  if (!ProtectPassword(clear, buffer.data(), buffer.size())) {
    return false;
  }
  protectedText->assign(buffer.data());
  return true;
}

// Each property call is checked through Enter and then works on the shared AgtTaskState under its
// mutex. Changes stay in that in-memory record until Save writes it to the store. Setters refuse
// on a read snapshot with kAgtAccessDenied, while getters work in every mode.
class AgtTaskObject final : public platform::ComObject<platform::DispatchNotImplemented<IAgtTask>> {
 public:
  AgtTaskObject(std::shared_ptr<AgtServerContext> context, std::shared_ptr<AgtTaskState> state)
      : context_(std::move(context)), state_(std::move(state)) {}

  HRESULT get_Name(BSTR* name) override { return GetText("get_Name", name, &AgtTaskRecord::name); }
  HRESULT get_Enabled(LONG* enabled) override {
    return GetNumber("get_Enabled", enabled, &AgtTaskRecord::enabled);
  }
  HRESULT put_Enabled(LONG enabled) override {
    // Any non-zero value is stored as 1, so the record holds only 0 or 1.
    return PutNumber("put_Enabled", &AgtTaskRecord::enabled, enabled != 0 ? 1 : 0);
  }
  HRESULT get_Status(LONG* status) override {
    return GetNumber("get_Status", status, &AgtTaskRecord::status);
  }
  HRESULT get_MissedTaskDelay(LONG* minutes) override {
    return GetNumber("get_MissedTaskDelay", minutes, &AgtTaskRecord::missedTaskDelay);
  }
  HRESULT put_MissedTaskDelay(LONG minutes) override {
    // No range check: a negative or very large value is stored, and later saved, as it is.
    return PutNumber("put_MissedTaskDelay", &AgtTaskRecord::missedTaskDelay, minutes);
  }
  HRESULT get_RunIfMissed(LONG* runIfMissed) override {
    return GetNumber("get_RunIfMissed", runIfMissed, &AgtTaskRecord::runIfMissed);
  }
  HRESULT put_RunIfMissed(LONG runIfMissed) override {
    return PutNumber("put_RunIfMissed", &AgtTaskRecord::runIfMissed, runIfMissed != 0 ? 1 : 0);
  }
  // The reserved slots answer E_NOTIMPL without going through Enter.
  HRESULT Reserved15() override { return E_NOTIMPL; }
  HRESULT Reserved16() override { return E_NOTIMPL; }
  HRESULT get_ScanPeriod(LONG* period) override {
    return GetNumber("get_ScanPeriod", period, &AgtTaskRecord::scanPeriod);
  }
  HRESULT put_ScanPeriod(LONG period) override {
    return PutNumber("put_ScanPeriod", &AgtTaskRecord::scanPeriod, period);
  }
  HRESULT get_CreationMark(BSTR* mark) override {
    return GetText("get_CreationMark", mark, &AgtTaskRecord::creationMark);
  }
  HRESULT put_CreationMark(BSTR mark) override {
    return PutText("put_CreationMark", &AgtTaskRecord::creationMark, mark);
  }
  HRESULT get_DisplayName(BSTR* name) override {
    return GetText("get_DisplayName", name, &AgtTaskRecord::displayName);
  }
  HRESULT put_DisplayName(BSTR name) override {
    return PutText("put_DisplayName", &AgtTaskRecord::displayName, name);
  }
  HRESULT Reserved23() override { return E_NOTIMPL; }
  HRESULT get_Creator(BSTR* creator) override {
    return GetText("get_Creator", creator, &AgtTaskRecord::creator);
  }
  HRESULT put_Creator(BSTR creator) override {
    return PutText("put_Creator", &AgtTaskRecord::creator, creator);
  }
  HRESULT get_OwningSoftware(BSTR* softwareId) override {
    return GetText("get_OwningSoftware", softwareId, &AgtTaskRecord::owningSoftware);
  }
  HRESULT put_OwningSoftware(BSTR softwareId) override {
    return PutText("put_OwningSoftware", &AgtTaskRecord::owningSoftware, softwareId);
  }

  HRESULT GetSetting(BSTR section, BSTR key, BSTR* value) override {
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    // Works in every mode. If two entries compare equal without regard to case, the one set first
    // is returned.
    if (const HRESULT hr = Enter("GetSetting"); hr != S_OK) return hr;
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (const AgtTaskSetting& setting : state_->record.settings) {
      if (platform::EqualsNoCase(setting.section, Text(section)) &&
          platform::EqualsNoCase(setting.key, Text(key))) {
        return CopyOut(setting.value, value);
      }
    }
    return kAgtSettingNotFound;
  }

  // Replaces the value of an existing section and key (compared without
  // regard to letter case) in its place, or appends a new entry.
  HRESULT SetSetting(BSTR section, BSTR key, BSTR value) override {
    if (const HRESULT hr = Enter("SetSetting"); hr != S_OK) return hr;
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->mode == AgtTaskState::Mode::kRead) return kAgtAccessDenied;
    for (AgtTaskSetting& setting : state_->record.settings) {
      if (platform::EqualsNoCase(setting.section, Text(section)) &&
          platform::EqualsNoCase(setting.key, Text(key))) {
        setting.value = Text(value);
        return S_OK;
      }
    }
    state_->record.settings.push_back({Text(section), Text(key), Text(value)});
    return S_OK;
  }

  HRESULT GetRunAsAccount(BSTR* user, BSTR* domain) override {
    if (user == nullptr || domain == nullptr) return E_POINTER;
    *user = nullptr;
    *domain = nullptr;
    if (const HRESULT hr = Enter("GetRunAsAccount"); hr != S_OK) return hr;
    std::lock_guard<std::mutex> lock(state_->mutex);
    // If either copy fails, both outputs are freed and nulled, so the caller never gets only one
    // half. SysFreeString ignores a null.
    if (FAILED(CopyOut(state_->record.runAsUser, user)) ||
        FAILED(CopyOut(state_->record.runAsDomain, domain))) {
      SysFreeString(*user);
      SysFreeString(*domain);
      *user = nullptr;
      *domain = nullptr;
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  // The password is protected at once; the clear text is never kept.
  HRESULT SetRunAsAccount(BSTR user, BSTR domain, BSTR password) override {
    if (const HRESULT hr = Enter("SetRunAsAccount"); hr != S_OK) return hr;
    std::wstring protectedText;
    // The password is protected before the lock is taken, so the crypto work does not hold up
    // other users of the state. Because the mode check comes after it, a password that cannot be
    // protected answers E_INVALIDARG even on a read snapshot.
    if (!Protect(password, &protectedText)) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->mode == AgtTaskState::Mode::kRead) return kAgtAccessDenied;
    state_->record.runAsUser = Text(user);
    state_->record.runAsDomain = Text(domain);
    state_->record.protectedPassword = std::move(protectedText);
    return S_OK;
  }

  HRESULT Save() override {
    if (const HRESULT hr = Enter("Save"); hr != S_OK) return hr;
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Only an opened task saves. A created one answers kAgtTaskNotOpened and a read snapshot
    // kAgtAccessDenied, and in both cases the store is never asked for.
    switch (state_->mode) {
      case AgtTaskState::Mode::kRead:
        return kAgtAccessDenied;
      case AgtTaskState::Mode::kCreated:
        return kAgtTaskNotOpened;
      case AgtTaskState::Mode::kOpened:
        break;
    }
    std::shared_ptr<AgtTaskStore> store;
    if (const HRESULT hr = context_->Store(&store); FAILED(hr)) return hr;
    // The mutex is still held while Update runs, so puts from other threads cannot change the
    // record halfway through the write. Update finds the task by its folded name and writes the
    // record whole.
    return store->Update(state_->record);
  }

  HRESULT Reserved33() override { return E_NOTIMPL; }
  HRESULT Reserved34() override { return E_NOTIMPL; }
  HRESULT get_TaskType(BSTR* type) override {
    return GetText("get_TaskType", type, &AgtTaskRecord::taskType);
  }
  HRESULT put_TaskType(BSTR type) override {
    return PutText("put_TaskType", &AgtTaskRecord::taskType, type);
  }
  HRESULT Reserved37() override { return E_NOTIMPL; }

  HRESULT GetSchedule(IAgtSchedule** schedule) override {
    if (schedule == nullptr) return E_POINTER;
    *schedule = nullptr;
    if (const HRESULT hr = Enter("GetSchedule"); hr != S_OK) return hr;
    platform::ComPtr<IAgtSchedule> made;
    // The schedule object gets this same shared state, so its changes land in this task's record
    // and are written by this task's Save.
    if (const HRESULT hr = MakeAgtScheduleObject(context_, state_, &made); FAILED(hr)) return hr;
    *schedule = made.Detach();
    return S_OK;
  }

  HRESULT Reserved39() override { return E_NOTIMPL; }
  HRESULT Reserved40() override { return E_NOTIMPL; }
  HRESULT Reserved41() override { return E_NOTIMPL; }
  HRESULT Reserved42() override { return E_NOTIMPL; }
  HRESULT get_TaskData(BSTR* data) override {
    return GetText("get_TaskData", data, &AgtTaskRecord::taskData);
  }
  HRESULT put_TaskData(BSTR data) override {
    return PutText("put_TaskData", &AgtTaskRecord::taskData, data);
  }

 private:
  ~AgtTaskObject() override = default;

  // Every call is checked with the interface name, the method and the state's name, not
  // record.name.
  HRESULT Enter(const char* method) { return context_->Check(kInterface, method, state_->name); }

  // The member pointer lets one body serve every numeric property. *out is zeroed before the
  // check, so a refused call still leaves 0.
  HRESULT GetNumber(const char* method, LONG* out, LONG AgtTaskRecord::*field) {
    if (out == nullptr) return E_POINTER;
    *out = 0;
    if (const HRESULT hr = Enter(method); hr != S_OK) return hr;
    std::lock_guard<std::mutex> lock(state_->mutex);
    *out = state_->record.*field;
    return S_OK;
  }

  HRESULT PutNumber(const char* method, LONG AgtTaskRecord::*field, LONG value) {
    if (const HRESULT hr = Enter(method); hr != S_OK) return hr;
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->mode == AgtTaskState::Mode::kRead) return kAgtAccessDenied;
    state_->record.*field = value;
    return S_OK;
  }

  HRESULT GetText(const char* method, BSTR* out, std::wstring AgtTaskRecord::*field) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (const HRESULT hr = Enter(method); hr != S_OK) return hr;
    std::lock_guard<std::mutex> lock(state_->mutex);
    return CopyOut(state_->record.*field, out);
  }

  HRESULT PutText(const char* method, std::wstring AgtTaskRecord::*field, BSTR value) {
    if (const HRESULT hr = Enter(method); hr != S_OK) return hr;
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->mode == AgtTaskState::Mode::kRead) return kAgtAccessDenied;
    // A null BSTR stores an empty string.
    state_->record.*field = Text(value);
    return S_OK;
  }

  const std::shared_ptr<AgtServerContext> context_;
  const std::shared_ptr<AgtTaskState> state_;
};

}  // namespace

HRESULT MakeAgtTaskObject(std::shared_ptr<AgtServerContext> context,
                          std::shared_ptr<AgtTaskState> state, platform::ComPtr<IAgtTask>* out) {
  // *out is reset first, so a failed allocation leaves the caller holding nothing.
  out->Reset();
  auto* object = new (std::nothrow) AgtTaskObject(std::move(context), std::move(state));
  if (object == nullptr) return E_OUTOFMEMORY;
  *out = platform::ComPtr<IAgtTask>::Adopt(object);
  return S_OK;
}

}  // namespace agent
