#include "taskschedulerbl/agt_task_store.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "hostcontracts/logging.h"
#include "hostsharedsource/HssVA/agtschedconvert.h"
#include "platform/registry.h"
#include "platform/registry_transaction.h"
#include "platform/registry_values.h"
#include "platform/text_case.h"

namespace {

constexpr const wchar_t* kTag = L"SCHEDULER";

// A registry key handle closed when the holder dies.
class ScopedKey {
 public:
  ScopedKey() = default;
  ~ScopedKey() {
    if (key_ != nullptr) {
      RegCloseKey(key_);
    }
  }
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;

  HKEY get() const { return key_; }
  HKEY* out() { return &key_; }

 private:
  HKEY key_ = nullptr;
};

std::wstring TaskKeyPath(const std::wstring& taskId) {
  return std::wstring(kAgtTasksRegistryKey) + L"\\" + taskId;
}

// A task id names one key directly below the root.
bool UsableTaskId(const std::wstring& taskId) {
  return !taskId.empty() && taskId.find(L'\\') == std::wstring::npos &&
         taskId.size() <= platform::registry::kMaxKeyNameChars;
}

enum class ReadResult { kOk, kMissing, kWrongType, kFailed };

// How a query of a text value ended, when it did not end in data to use.
std::optional<ReadResult> TextQueryOutcome(LONG result, DWORD type) {
  if (result == ERROR_FILE_NOT_FOUND) return ReadResult::kMissing;
  if (result != ERROR_SUCCESS) return ReadResult::kFailed;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ReadResult::kWrongType;
  return std::nullopt;
}

// Reads a REG_SZ or REG_EXPAND_SZ value whole, up to its first terminator.
ReadResult ReadText(HKEY key, const wchar_t* name, std::wstring* text) {
  // The value may grow between asking its size and reading it.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    LONG result = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
    if (const auto outcome = TextQueryOutcome(result, type)) return *outcome;
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    result =
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes);
    if (result == ERROR_MORE_DATA) continue;
    if (const auto outcome = TextQueryOutcome(result, type)) return *outcome;
    text->assign(buffer.data());
    return ReadResult::kOk;
  }
  return ReadResult::kFailed;
}

LONG WriteText(HKEY key, const wchar_t* name, const std::wstring& text) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// Subkey names of the root, in order. ERROR_FILE_NOT_FOUND when there is no
// root; another code when it cannot be read.
LONG TaskKeyNames(std::vector<std::wstring>* names) {
  ScopedKey root;
  const LONG opened =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAgtTasksRegistryKey, 0, KEY_READ, root.out());
  if (opened != ERROR_SUCCESS) {
    return opened;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t name[platform::registry::kMaxKeyNameChars + 1];
    DWORD length = platform::registry::kMaxKeyNameChars + 1;
    const LONG result =
        RegEnumKeyExW(root.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_NO_MORE_ITEMS) {
      return ERROR_SUCCESS;
    }
    if (result != ERROR_SUCCESS) {
      return result;
    }
    names->emplace_back(name, length);
  }
}

std::wstring Folded(std::wstring_view text) {
  std::wstring folded(text);
  std::transform(folded.begin(), folded.end(), folded.begin(), platform::FoldCase);
  return folded;
}

// The values of the root, where common-module assignments keep their alias
// values: read once, on first need, for every task of a load, and found by
// name without a walk over all of them per task.
class RootValues {
 public:
  // The values whose names equal `name` ignoring case, in enumeration order.
  // Empty when the root cannot be read (logged once).
  const std::vector<std::size_t>& Named(const std::wstring& name) {
    static const std::vector<std::size_t> kNone;
    if (!read_) {
      Read();
    }
    const auto found = byName_.find(Folded(name));
    return found == byName_.end() ? kNone : found->second;
  }
  const platform::registry::ValueEntry& at(std::size_t index) const { return values_[index]; }

 private:
  void Read() {
    read_ = true;
    ScopedKey root;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAgtTasksRegistryKey, 0, KEY_READ, root.out()) !=
        ERROR_SUCCESS) {
      TSCHED_LOG(8, kTag, L"Failed to load common tasks from registry");
      return;
    }
    if (platform::registry::ReadAllValues(root.get(), &values_) != ERROR_SUCCESS) {
      return;
    }
    for (std::size_t index = 0; index < values_.size(); ++index) {
      byName_[Folded(values_[index].name)].push_back(index);
    }
  }

  bool read_ = false;
  std::vector<platform::registry::ValueEntry> values_;
  std::unordered_map<std::wstring, std::vector<std::size_t>> byName_;
};

// The text of a REG_SZ or REG_EXPAND_SZ value up to its first terminator;
// nothing for another type.
std::optional<std::wstring> TextOf(const platform::registry::ValueEntry& value) {
  if (value.type != REG_SZ && value.type != REG_EXPAND_SZ) {
    return std::nullopt;
  }
  std::wstring text(value.data.size() / sizeof(wchar_t), L'\0');
  std::memcpy(text.data(), value.data.data(), text.size() * sizeof(wchar_t));
  text.resize(std::wcslen(text.c_str()));
  return text;
}

// Enters the alias values of the root whose names are common-module keys of
// the task into its assignmentAliases, in the root's value order.
void LoadAliases(AgtTaskScheduleClass& task, RootValues& root) {
  std::vector<const std::wstring*> commonKeys;
  for (const auto& [key, assignment] : task.assignments) {
    if (platform::EqualsNoCase(assignment.softwareId, kCommonSoftwareId)) {
      commonKeys.push_back(&key);
    }
  }
  std::vector<std::size_t> matched;
  for (const std::wstring* key : commonKeys) {
    const std::vector<std::size_t>& named = root.Named(*key);
    matched.insert(matched.end(), named.begin(), named.end());
  }
  std::sort(matched.begin(), matched.end());
  matched.erase(std::unique(matched.begin(), matched.end()), matched.end());
  for (const std::size_t index : matched) {
    const platform::registry::ValueEntry& value = root.at(index);
    for (const std::wstring* key : commonKeys) {
      if (!platform::EqualsNoCase(value.name, *key)) continue;
      if (const std::optional<std::wstring> text = TextOf(value)) {
        task.SetAlias(value.name, *text);
      }
    }
  }
}

// LoadTask's read of one task key; `root` is shared by the tasks of a load.
int32_t LoadTaskKey(const std::wstring& taskId, AgtTaskScheduleClass& task, RootValues& root) {
  task.Reset();
  if (!UsableTaskId(taskId)) {
    return kStoreTaskMissing;
  }
  // Opened first, so that a key that is gone is told apart from one that
  // cannot be read.
  ScopedKey key;
  const LONG opened =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, TaskKeyPath(taskId).c_str(), 0, KEY_READ, key.out());
  if (opened == ERROR_FILE_NOT_FOUND) {
    return kStoreTaskMissing;
  }
  if (opened != ERROR_SUCCESS) {
    return kStoreRegistryFailed;
  }

  ScheduleInfo info{};
  wchar_t displayName[kAgtTaskNameLength] = {};
  const int loaded = LoadTaskFromRegistry(taskId.c_str(), displayName, &info);
  if (loaded != 1) {
    WipeScheduleInfo(info);
    return kStoreRegistryFailed;
  }
  task.taskName = displayName;
  task.taskId = taskId;
  task.FromScheduleInfo(info);
  WipeScheduleInfo(info);

  std::wstring text;
  if (ReadText(key.get(), kAssignedTasksValue, &text) == ReadResult::kFailed) {
    task.Reset();
    return kStoreRegistryFailed;
  }
  task.AssignmentsFromText(text);  // empty when missing or of another type
  LoadAliases(task, root);
  return kStoreOk;
}

}  // namespace

int32_t AgtTaskStore::LoadAll() {
  current_ = nullptr;
  index_.clear();
  tasks_.clear();

  // One read transaction for the whole load: every task as of one moment,
  // and the hive's lock taken once instead of at every call.
  platform::registry::RegistryReadTransaction snapshot;
  std::vector<std::wstring> names;
  const LONG listed = TaskKeyNames(&names);
  if (listed == ERROR_FILE_NOT_FOUND) {
    return kStoreOk;
  }
  if (listed != ERROR_SUCCESS) {
    return kStoreRegistryFailed;
  }
  RootValues root;
  for (const std::wstring& name : names) {
    AgtTaskScheduleClass task;
    const int32_t status = LoadTaskKey(name, task, root);
    if (status == kStoreTaskMissing) {
      continue;  // deleted since it was listed
    }
    if (status != kStoreOk) {
      return status;
    }
    tasks_.push_back(std::move(task));
  }
  return kStoreOk;
}

int32_t AgtTaskStore::LoadTask(const std::wstring& taskId, AgtTaskScheduleClass& task) {
  // The task key and the root's alias values as of one moment.
  platform::registry::RegistryReadTransaction snapshot;
  RootValues root;
  return LoadTaskKey(taskId, task, root);
}

int32_t AgtTaskStore::SaveTask(AgtTaskScheduleClass& task) {
  ScheduleInfo info{};
  const bool fitted = task.ToScheduleInfo(info);
  TSCHED_LOG(8, kTag, L"Saving '%s' task to registry", task.taskName);
  if (!fitted) {
    WipeScheduleInfo(info);
    TSCHED_LOG(3, kTag, L"Run-as account of '%s' task is longer than %d characters; not saved",
               task.taskName, static_cast<int>(kRunAsTextMaxLength));
    return kStoreTextRejected;
  }
  if (!UsableTaskId(task.taskId)) {
    WipeScheduleInfo(info);
    TSCHED_LOG(3, kTag, L"Task '%s' has no usable id '%s'; not saved", task.taskName, task.taskId);
    return kStoreRegistryFailed;
  }
  // The schedule and the assignments are stored together or not at all.
  platform::registry::RegistryTransaction transaction;
  const int saved = SaveTaskToRegistry(task.taskId.c_str(), task.taskName.c_str(), &info);
  if (saved == 1 && info.bPasswordSet) {
    task.protectedPassword.assign(
        info.szPassword,
        std::find(info.szPassword, info.szPassword + kProtectedTextFieldLength, L'\0'));
  }
  WipeScheduleInfo(info);
  if (saved != 1) {
    return kStoreRegistryFailed;
  }

  const std::wstring path = TaskKeyPath(task.taskId);
  ScopedKey key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_READ | KEY_WRITE, nullptr, key.out(), nullptr) != ERROR_SUCCESS &&
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WRITE, key.out()) !=
          ERROR_SUCCESS) {
    TSCHED_LOG(3, kTag, L"Failed to save assignments of '%s' task to registry", task.taskName);
    return kStoreRegistryFailed;
  }
  if (WriteText(key.get(), kAssignedTasksValue, task.AssignmentsToText()) != ERROR_SUCCESS) {
    TSCHED_LOG(3, kTag, L"Failed to save assignments of '%s' task to registry", task.taskName);
    return kStoreRegistryFailed;
  }
  if (const LONG committed = transaction.Commit(); committed != ERROR_SUCCESS) {
    TSCHED_LOG(3, kTag, L"Failed to save '%s' task to registry (%d); its previous values are kept",
               task.taskName, static_cast<int>(committed));
    return kStoreRegistryFailed;
  }
  return kStoreOk;
}

int32_t AgtTaskStore::SaveAll() {
  int32_t result = kStoreOk;
  for (AgtTaskScheduleClass& task : tasks_) {
    const int32_t status = SaveTask(task);
    if (result == kStoreOk) {
      result = status;
    }
  }
  return result;
}

bool AgtTaskStore::TaskExists(std::wstring_view taskName) const {
  return FindTask(taskName) != nullptr;
}

int32_t AgtTaskStore::CreateTask(std::wstring_view taskName) {
  // The registry form keeps a name in a fixed field and one line; a longer
  // name would come back cut at the next load.
  if (taskName.size() > kStoreTaskNameMaxLength ||
      taskName.find(L'\n') != std::wstring_view::npos) {
    TSCHED_LOG(3, kTag,
               L"A task name longer than %d characters or holding a line feed is not created",
               static_cast<int>(kStoreTaskNameMaxLength));
    return kStoreBadArgument;
  }
  if (TaskExists(taskName)) {
    return kStoreTaskExists;
  }
  AgtTaskScheduleClass task;
  if (!task.InitNewTask(taskName)) {
    TSCHED_LOG(3, kTag, L"No identifier could be made for '%s' task", std::wstring(taskName));
    return kStoreRegistryFailed;
  }
  const bool indexed = index_.size() == tasks_.size();
  tasks_.push_back(std::move(task));
  current_ = &tasks_.back();
  // Kept complete, so that a run of creations never rebuilds it.
  if (indexed) index_.emplace(Folded(taskName), std::prev(tasks_.end()));
  return kStoreOk;
}

int32_t AgtTaskStore::SelectTask(std::wstring_view taskName) {
  AgtTaskScheduleClass* task = FindTask(taskName);
  if (task == nullptr) {
    return kStoreTaskMissing;
  }
  current_ = task;
  return kStoreOk;
}

int32_t AgtTaskStore::ListAssignments(std::wstring_view taskName,
                                      std::map<std::wstring, std::wstring>* softwareIds) const {
  softwareIds->clear();
  const AgtTaskScheduleClass* task = FindTask(taskName);
  if (task == nullptr) {
    return kStoreTaskMissing;
  }
  for (const auto& [key, assignment] : task->assignments) {
    if (!assignment.softwareId.empty()) {
      softwareIds->emplace(key, assignment.softwareId);
    }
  }
  return kStoreOk;
}

bool AgtTaskStore::UpdateAliasValue(std::wstring_view name, std::wstring_view data,
                                    AliasValueAction action) {
  // An empty name would address the root's default value.
  if (name.empty()) {
    return false;
  }
  const std::wstring valueName(name);
  ScopedKey root;
  if (action == AliasValueAction::kWrite) {
    // Created when missing: an alias may be written before any task is saved.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAgtTasksRegistryKey, 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, root.out(),
                        nullptr) != ERROR_SUCCESS) {
      return false;
    }
    return WriteText(root.get(), valueName.c_str(), std::wstring(data)) == ERROR_SUCCESS;
  }
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAgtTasksRegistryKey, 0, KEY_READ | KEY_WRITE,
                    root.out()) != ERROR_SUCCESS) {
    return false;
  }
  // Only the value itself: its data is the caller's external id, and a value
  // named like it belongs to someone else (this store writes no reverse
  // value).
  return RegDeleteValueW(root.get(), valueName.c_str()) == ERROR_SUCCESS;
}

int32_t AgtTaskStore::DeleteTaskKey(const std::wstring& taskId) {
  if (!UsableTaskId(taskId)) {
    return kStoreBadArgument;
  }
  const LONG deleted = RegDeleteKeyW(HKEY_LOCAL_MACHINE, TaskKeyPath(taskId).c_str());
  if (deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND) {
    return kStoreOk;
  }
  return kStoreRegistryFailed;
}

AgtTaskScheduleClass* AgtTaskStore::FindTask(std::wstring_view taskName) {
  if (index_.size() != tasks_.size()) {
    index_.clear();
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
      index_.emplace(Folded(it->taskName), it);
    }
  }
  const auto found = index_.find(Folded(taskName));
  if (found != index_.end() && platform::EqualsNoCase(found->second->taskName, taskName)) {
    return &*found->second;
  }
  if (index_.size() == tasks_.size()) return nullptr;
  // Two tasks of one name leave the index short: the first of them, as
  // a scan finds it.
  for (AgtTaskScheduleClass& task : tasks_) {
    if (platform::EqualsNoCase(task.taskName, taskName)) return &task;
  }
  return nullptr;
}

const AgtTaskScheduleClass* AgtTaskStore::FindTask(std::wstring_view taskName) const {
  return const_cast<AgtTaskStore*>(this)->FindTask(taskName);
}

bool AgtTaskStore::EraseTask(const AgtTaskScheduleClass* task) {
  // Matched by address before anything is read through the pointer, which
  // may name a task erased already. Deletions go in list order, so the walk
  // is short.
  for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
    if (&*it == task) {
      if (current_ == task) {
        current_ = nullptr;
      }
      if (const auto indexed = index_.find(Folded(task->taskName));
          indexed != index_.end() && indexed->second == it) {
        index_.erase(indexed);
      } else {
        index_.clear();  // rebuilt at the next look-up
      }
      tasks_.erase(it);
      return true;
    }
  }
  return false;
}
