// The registry form of a task: the ball copied to and from a key's values,
// and the load and save of one task key.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "hostsharedsource/HssVA/agtschedconvert.h"
#include "hostsharedsource/HssVA/agtschedconvert_log.h"
#include "platform/registry_transaction.h"
#include "platform/registry_values.h"
#include "platform/text_case.h"

namespace {

constexpr const wchar_t* kTaskNameValue = L"szTaskName";
constexpr const wchar_t* kPasswordValue = L"szPassword";
constexpr const wchar_t* kClearPasswordValue = L"szPswd";

// Limits of the copy between registry and ball, in characters.
constexpr size_t kValueNameLength = 300;      // names of at most 299
constexpr size_t kRegistryTextLength = 3999;  // texts read from the registry
constexpr size_t kBallTextLength = 1000;      // texts written to the registry
static_assert(kProtectedTextFieldLength >= kBallTextLength,
              "a record carries whole every protected text this form writes");

// A key handle closed when it goes out of scope.
class KeyHandle {
 public:
  KeyHandle() = default;
  ~KeyHandle() { Close(); }
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;

  HKEY get() const { return key_; }
  HKEY* out() {
    Close();
    return &key_;
  }
  void Close() {
    if (key_ != nullptr) {
      RegCloseKey(key_);
      key_ = nullptr;
    }
  }

 private:
  HKEY key_ = nullptr;
};

using platform::registry::ValueEntry;

// A key's values, which may hold a password in clear: wiped when released.
struct WipedValues {
  WipedValues() = default;
  ~WipedValues() {
    for (ValueEntry& value : entries) {
      OPENSSL_cleanse(value.data.data(), value.data.size());
    }
  }
  WipedValues(const WipedValues&) = delete;
  WipedValues& operator=(const WipedValues&) = delete;

  std::vector<ValueEntry> entries;
};

// The ball's text of a registry value.
std::wstring BallTextOf(const ValueEntry& value) {
  const std::vector<BYTE>& data = value.data;
  if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    text.resize(std::min(wcsnlen(text.data(), text.size()), kRegistryTextLength));
    return text;
  }
  if (value.type == REG_DWORD) {
    int32_t number = 0;
    if (data.size() >= sizeof(number)) {
      std::memcpy(&number, data.data(), sizeof(number));
    }
    // Sign-extended, then unsigned: the ball's 32-bit read gives the same bits.
    return std::to_wstring(static_cast<uint64_t>(static_cast<int64_t>(number)));
  }
  return {};
}

bool IsTextName(const wchar_t* name) {
  return std::towlower(static_cast<wint_t>(name[0])) == L's' &&
         std::towlower(static_cast<wint_t>(name[1])) == L'z';
}

bool WriteBallValue(HKEY key, CfgBall* config, const wchar_t* name) {
  if (IsTextName(name)) {
    std::vector<wchar_t> text(kBallTextLength, L'\0');
    bool written = false;
    if (config->GetString(L"", name, text.data(), text.size())) {
      const size_t length = wcsnlen(text.data(), text.size());
      written = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                               static_cast<DWORD>((length + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    OPENSSL_cleanse(text.data(), text.size() * sizeof(wchar_t));
    return written;
  }
  int32_t number = 0;
  if (!config->GetInteger(L"", name, -kCfgBallInt32, &number)) {
    return false;
  }
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                        sizeof(number)) == ERROR_SUCCESS;
}

// The task's key path, or false for an identifier that would address another
// key (empty, or holding a separator) or make the path too long.
bool TaskKeyPath(const wchar_t* taskId, std::wstring* path) {
  if (taskId == nullptr || *taskId == L'\0' || std::wcschr(taskId, L'\\') != nullptr) {
    return false;
  }
  std::wstring full = std::wstring(kAgtTasksRegistryKey) + L"\\" + taskId;
  if (full.size() >= kAgtTaskKeyPathLength) {
    return false;
  }
  *path = std::move(full);
  return true;
}

enum class SaveOutcome { kSaved, kNoKey, kNotWritten };

// The ball's values written to the task's key, made when missing, and the
// stale password values removed. Meant to run inside a transaction, which
// the caller commits only on kSaved.
// A protected text with a line break in it (a stored form wrapped into
// lines) cannot be a line of the ball; it travels beside the ball, whole.
bool HoldsLineBreak(const wchar_t* text) { return std::wcspbrk(text, L"\r\n") != nullptr; }

SaveOutcome WriteTaskKey(const std::wstring& path, CfgBall* config,
                         const std::vector<std::wstring>& stale, const std::wstring& besideBall) {
  KeyHandle key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WRITE, key.out()) !=
          ERROR_SUCCESS &&
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_READ | KEY_WRITE, nullptr, key.out(), nullptr) != ERROR_SUCCESS) {
    return SaveOutcome::kNoKey;
  }
  if (!CfgBallToRegistry(key.get(), config)) {
    return SaveOutcome::kNotWritten;
  }
  if (!besideBall.empty() &&
      RegSetValueExW(
          key.get(), kPasswordValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(besideBall.c_str()),
          static_cast<DWORD>((besideBall.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS) {
    return SaveOutcome::kNotWritten;
  }
  for (const std::wstring& name : stale) {
    const LONG result = RegDeleteValueW(key.get(), name.c_str());
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
      return SaveOutcome::kNotWritten;
    }
  }
  return SaveOutcome::kSaved;
}

}  // namespace

namespace {

// A key's values into the ball; a protected password the ball cannot hold
// goes to *besideBall (when given) instead of being lost. False when a value
// could not be taken whole.
bool ValuesToCfgBall(const std::vector<ValueEntry>& values, CfgBall* config,
                     std::wstring* besideBall) {
  bool stored = true;
  for (const ValueEntry& value : values) {
    if (value.name.size() >= kValueNameLength) {
      stored = false;  // the ball could not give the name back whole
      continue;
    }
    std::wstring text = BallTextOf(value);
    const bool taken = config->SetString(L"", value.name.c_str(), text.c_str());
    if (!taken && besideBall != nullptr && platform::EqualsNoCase(value.name, kPasswordValue) &&
        HoldsLineBreak(text.c_str())) {
      OPENSSL_cleanse(besideBall->data(), besideBall->size() * sizeof(wchar_t));
      *besideBall = text;
    } else {
      stored = taken && stored;
    }
    OPENSSL_cleanse(text.data(), text.size() * sizeof(wchar_t));
  }
  return stored;
}

}  // namespace

bool RegistryToCfgBall(HKEY key, CfgBall* config) {
  if (config == nullptr) {
    TMP_LOG(8, L"ASSERT - config.\n");
    return false;
  }
  WipedValues values;
  if (platform::registry::ReadAllValues(key, &values.entries) != ERROR_SUCCESS) {
    return false;
  }
  return ValuesToCfgBall(values.entries, config, nullptr);
}

bool CfgBallToRegistry(HKEY key, CfgBall* config) {
  if (config == nullptr) {
    TMP_LOG(8, L"ASSERT - config.\n");
    return false;
  }
  if (key == nullptr) {
    return false;
  }
  CfgBallIteratorRef names(config->EnumKeys(L""));
  if (!names) {
    return false;
  }
  bool written = true;
  wchar_t name[kValueNameLength];
  while (names->Next(name, kValueNameLength)) {
    written = WriteBallValue(key, config, name) && written;
  }
  return written;
}

int LoadTaskFromRegistry(const wchar_t* taskId, wchar_t* taskName, ScheduleInfo* info) {
  if (info == nullptr) {
    TMP_LOG(8, L"ASSERT - info.\n");
    return 0;
  }
  *info = ScheduleInfo{};
  if (taskName == nullptr) {
    return 0;
  }
  taskName[0] = L'\0';
  std::wstring path;
  if (!TaskKeyPath(taskId, &path)) {
    return 0;
  }
  CfgBallRef config(CreateCfgBall());
  if (!config) {
    return 0;
  }
  std::wstring besideBall;
  {
    // The values come in one read, so a save by another thread or process
    // is seen whole or not at all.
    KeyHandle key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS) {
      return 0;
    }
    WipedValues values;
    if (platform::registry::ReadAllValues(key.get(), &values.entries) != ERROR_SUCCESS) {
      TMP_LOG(3, L"Unable to read the registry values of task %s.\n", taskId);
      return 0;
    }
    ValuesToCfgBall(values.entries, config.get(), &besideBall);
  }
  config->GetString(L"", kTaskNameValue, taskName, kAgtTaskNameLength);
  CfgBallToScheduleInfo(config.get(), info);
  if (info->szPassword[0] == L'\0' && !besideBall.empty() &&
      besideBall.size() < kProtectedTextFieldLength) {
    std::wcscpy(info->szPassword, besideBall.c_str());
    info->bPasswordSet = true;
  }
  OPENSSL_cleanse(besideBall.data(), besideBall.size() * sizeof(wchar_t));
  return 1;
}

int SaveTaskToRegistry(const wchar_t* taskId, const wchar_t* taskName, ScheduleInfo* info) {
  if (info == nullptr) {
    TMP_LOG(8, L"ASSERT - info.\n");
    return 0;
  }
  std::wstring path;
  if (!TaskKeyPath(taskId, &path)) {
    TMP_LOG(3, L"Unable to save a task with the identifier '%s' to registry.\n", taskId);
    return 0;
  }

  // The ball is complete before the key is touched, so that a password that
  // cannot be protected leaves the stored task as it was.
  // A protected text kept as read, which the ball cannot hold.
  std::wstring besideBall;
  ScheduleInfo forBall = *info;
  if (info->bPasswordSet && info->szPswd[0] == L'\0' && HoldsLineBreak(info->szPassword)) {
    besideBall = info->szPassword;
    forBall.bPasswordSet = false;
    OPENSSL_cleanse(forBall.szPassword, sizeof(forBall.szPassword));
  }
  CfgBallRef config(CreateCfgBall());
  bool prepared = config != nullptr &&
                  config->SetString(L"", kTaskNameValue, taskName != nullptr ? taskName : L"");
  prepared = prepared && ScheduleInfoToCfgBall(config.get(), &forBall);
  if (besideBall.empty()) {
    // The ball protected a clear password: the caller keeps the new text.
    std::wmemcpy(info->szPassword, forBall.szPassword, kProtectedTextFieldLength);
  }
  OPENSSL_cleanse(&forBall, sizeof(forBall));
  if (!prepared) {
    OPENSSL_cleanse(besideBall.data(), besideBall.size() * sizeof(wchar_t));
    TMP_LOG(3, L"Unable to save task %s to registry: its schedule could not be prepared.\n",
            taskId);
    return 0;
  }
  // Password values the ball does not replace: a clear text never outlives a
  // save, and a password that was taken away does not come back.
  std::vector<std::wstring> stale = {kClearPasswordValue};
  if (!info->bPasswordSet) {
    stale.emplace_back(kPasswordValue);
  }

  // The key, its values and the removals are one transaction: a failure, or
  // a crash, before the commit leaves the task as it was.
  SaveOutcome outcome = SaveOutcome::kNotWritten;
  {
    platform::registry::RegistryTransaction transaction;
    if (transaction.status() == ERROR_SUCCESS) {
      outcome = WriteTaskKey(path, config.get(), stale, besideBall);
      if (outcome == SaveOutcome::kSaved && transaction.Commit() != ERROR_SUCCESS) {
        outcome = SaveOutcome::kNotWritten;
      }
    }
  }
  OPENSSL_cleanse(besideBall.data(), besideBall.size() * sizeof(wchar_t));
  switch (outcome) {
    case SaveOutcome::kSaved:
      return 1;
    case SaveOutcome::kNoKey:
      TMP_LOG(3, L"Unable to open or create the registry key of task %s.\n", taskId);
      return 0;
    case SaveOutcome::kNotWritten:
      break;
  }
  TMP_LOG(3, L"Unable to write task %s to registry; its previous values are kept.\n", taskId);
  return 0;
}
