#include "host/task_owners.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <vector>

#include "host/resident_service.h"
#include "hostsharedsource/HssVA/agtschedconvert.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "platform/registry_hive.h"
#include "platform/registry_transaction.h"
#include "platform/registry_values.h"
#include "platform/settings.h"
#include "platform/text_case.h"

namespace tsched {
namespace {

// The registry form's names, as the business object writes them.
constexpr const wchar_t* kTaskNameValue = L"szTaskName";
constexpr const wchar_t* kAssignedTasksValue = L"AssignedTasks";
constexpr wchar_t kEntrySeparator = L';';
constexpr wchar_t kPieceSeparator = L':';

std::wstring Folded(std::wstring_view text) {
  std::wstring folded(text);
  std::transform(folded.begin(), folded.end(), folded.begin(), platform::FoldCase);
  return folded;
}

class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// A text value up to its first terminator; nullopt when it is missing or no
// text. False when it cannot be read.
bool ReadText(HKEY key, const wchar_t* name, std::optional<std::wstring>* text) {
  text->reset();
  // The value may grow between asking its size and reading it.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    LONG result = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
    if (result == ERROR_FILE_NOT_FOUND) return true;
    if (result != ERROR_SUCCESS) return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return true;
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    result =
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes);
    if (result == ERROR_MORE_DATA) continue;
    if (result == ERROR_FILE_NOT_FOUND) return true;
    if (result != ERROR_SUCCESS) return false;
    *text = std::wstring(buffer.data());
    return true;
  }
  return false;
}

std::string Trouble(const char* what, LONG code) {
  std::string detail = platform::registry::HiveErrorDetail();
  return std::string("cannot read ") + what + " from the registry (code " + std::to_string(code) +
         (detail.empty() ? ")" : "): " + detail);
}

// Identifies what the hive file holds now: its identity, size, time and
// the change counter SQLite moves at every commit (header offset 24). Empty
// when there is no file.
std::string HiveStamp(const std::filesystem::path& hive) {
  const int fd = ::open(hive.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? std::string() : "unreadable";
  struct stat info {};
  unsigned char counter[4] = {};
  const bool read = ::fstat(fd, &info) == 0 && ::pread(fd, counter, sizeof counter, 24) >= 0;
  ::close(fd);
  if (!read) return "unreadable";
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
         std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
         std::to_string(info.st_mtim.tv_nsec) + ":" + std::to_string(counter[0]) + "." +
         std::to_string(counter[1]) + "." + std::to_string(counter[2]) + "." +
         std::to_string(counter[3]);
}

}  // namespace

bool TaskOwners::Read(TaskOwners* out, std::string* error) {
  *out = TaskOwners();
  // Every task as of one moment.
  platform::registry::RegistryReadTransaction snapshot;
  Key root;
  const LONG opened =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAgtTasksRegistryKey, 0, KEY_READ, root.out());
  if (opened == ERROR_FILE_NOT_FOUND) return true;
  if (opened != ERROR_SUCCESS) {
    *error = Trouble("the tasks", opened);
    return false;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t name[platform::registry::kMaxKeyNameChars + 1];
    DWORD length = platform::registry::kMaxKeyNameChars + 1;
    const LONG listed =
        RegEnumKeyExW(root.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (listed == ERROR_NO_MORE_ITEMS) break;
    if (listed != ERROR_SUCCESS) {
      *error = Trouble("the tasks", listed);
      return false;
    }
    Key task;
    const LONG taskOpened =
        RegOpenKeyExW(root.get(), std::wstring(name, length).c_str(), 0, KEY_READ, task.out());
    if (taskOpened == ERROR_FILE_NOT_FOUND) continue;
    std::optional<std::wstring> taskName;
    std::optional<std::wstring> assigned;
    if (taskOpened != ERROR_SUCCESS || !ReadText(task.get(), kTaskNameValue, &taskName) ||
        !ReadText(task.get(), kAssignedTasksValue, &assigned)) {
      *error = Trouble("a task", taskOpened != ERROR_SUCCESS ? taskOpened : ERROR_CANTREAD);
      return false;
    }
    if (taskName && !taskName->empty() && assigned) out->AddTask(*taskName, *assigned);
  }
  // The root's values are the aliases alone: no secret among them.
  std::vector<platform::registry::ValueEntry> values;
  if (const LONG read = platform::registry::ReadAllValues(root.get(), &values);
      read != ERROR_SUCCESS) {
    *error = Trouble("the assignments", read);
    return false;
  }
  for (const platform::registry::ValueEntry& value : values) {
    if (value.type != REG_SZ && value.type != REG_EXPAND_SZ) continue;
    std::wstring text(value.data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), value.data.data(), text.size() * sizeof(wchar_t));
    text.resize(std::wcslen(text.c_str()));
    out->AddAlias(value.name, text);
  }
  return true;
}

bool TaskOwners::ReadHiveFile(const std::filesystem::path& hive, TaskOwners* out,
                              std::string* error) {
  *out = TaskOwners();
  std::error_code ignored;
  if (!std::filesystem::exists(hive, ignored)) return true;
  // Scoped: the process's own hive, if it has one, is back in place after.
  const platform::registry::ScopedHive scoped(hive, platform::registry::HiveAccess::kReadOnly);
  if (scoped.status() != ERROR_SUCCESS) {
    *error = "cannot open the registry hive: " + platform::registry::HiveErrorDetail();
    return false;
  }
  return Read(out, error);
}

void TaskOwners::AddTask(const std::wstring& taskName, std::wstring_view assignedTasks) {
  // As the object reads the text: entries end at ';', the first ':'-piece
  // is the key, the first non-empty later piece the software id. Only a
  // key with a software id has an agent task.
  while (!assignedTasks.empty()) {
    const std::size_t end = assignedTasks.find(kEntrySeparator);
    std::wstring_view entry = assignedTasks.substr(0, end);
    assignedTasks =
        end == std::wstring_view::npos ? std::wstring_view{} : assignedTasks.substr(end + 1);
    const std::size_t colon = entry.find(kPieceSeparator);
    if (entry.empty() || colon == 0 || colon == std::wstring_view::npos) continue;
    const std::wstring key(entry.substr(0, colon));
    const std::wstring_view rest = entry.substr(colon + 1);
    if (rest.find_first_not_of(kPieceSeparator) == std::wstring_view::npos) continue;
    const std::wstring folded = Folded(key);
    if (const auto held = byAgentTask_.find(folded); held != byAgentTask_.end()) {
      // The later task wins: drop the earlier one's claim.
      std::vector<std::wstring>& earlier = byTask_[Folded(held->second.owner)];
      earlier.erase(
          std::remove_if(earlier.begin(), earlier.end(),
                         [&](const std::wstring& name) { return Folded(name) == folded; }),
          earlier.end());
    }
    byAgentTask_[folded] = Claim{key, taskName};
    byTask_[Folded(taskName)].push_back(key);
  }
}

void TaskOwners::AddAlias(const std::wstring& agentTask, const std::wstring& externalId) {
  if (agentTask.empty() || externalId.empty()) return;
  aliasOfExternalId_[Folded(externalId)] = agentTask;
}

std::optional<std::wstring> TaskOwners::OwnerOf(std::wstring_view agentTask) const {
  const auto found = byAgentTask_.find(Folded(agentTask));
  if (found == byAgentTask_.end()) return std::nullopt;
  return found->second.owner;
}

std::wstring TaskOwners::ShownName(const std::wstring& agentTask) const {
  return OwnerOf(agentTask).value_or(agentTask);
}

std::vector<std::wstring> TaskOwners::AgentTasksOf(std::wstring_view taskName) const {
  const auto found = byTask_.find(Folded(taskName));
  return found == byTask_.end() ? std::vector<std::wstring>{} : found->second;
}

std::optional<std::wstring> TaskOwners::AgentTaskOfExternalId(std::wstring_view externalId) const {
  // A common-module assignment: the GUID whose alias stands for the id,
  // while a task still claims that GUID.
  if (const auto alias = aliasOfExternalId_.find(Folded(externalId));
      alias != aliasOfExternalId_.end()) {
    if (const auto claim = byAgentTask_.find(Folded(alias->second)); claim != byAgentTask_.end()) {
      return claim->second.agentTask;
    }
  }
  // A product's assignment: the agent task is named by the id.
  if (const auto claim = byAgentTask_.find(Folded(externalId)); claim != byAgentTask_.end()) {
    return claim->second.agentTask;
  }
  return std::nullopt;
}

std::shared_ptr<const TaskOwners> TaskOwnersCache::Get(std::string* error) {
  std::lock_guard lock(mutex_);
  // Taken before the read: a commit in between makes the next call read
  // again rather than keep an old stamp with new records.
  const std::string stamp = HiveStamp(hive_);
  if (!owners_ || !stamp_ || *stamp_ != stamp) {
    auto owners = std::make_shared<TaskOwners>();
    if (!TaskOwners::Read(owners.get(), error)) return nullptr;  // tried again next time
    owners_ = std::move(owners);
    stamp_ = stamp;
  }
  return owners_;
}

std::shared_ptr<const TaskOwners> CurrentTaskOwners(std::string* error) {
  // One cache per hive file, kept for the process's life: a caller may
  // still use one while the settings name another file (a test, a reload).
  static std::mutex mutex;
  static auto* caches = new std::map<std::filesystem::path, std::unique_ptr<TaskOwnersCache>>();
  const std::filesystem::path hive = platform::CurrentSettings().HivePath();
  TaskOwnersCache* cache = nullptr;
  {
    std::lock_guard lock(mutex);
    std::unique_ptr<TaskOwnersCache>& slot = (*caches)[hive];
    if (!slot) slot = std::make_unique<TaskOwnersCache>(hive);
    cache = slot.get();
  }
  return cache->Get(error);
}

std::shared_ptr<const TaskOwners> OwnersForCommand(std::string* error) {
  if (ResidentEngine() != nullptr) return CurrentTaskOwners(error);
  auto owners = std::make_shared<TaskOwners>();
  if (!TaskOwners::ReadHiveFile(platform::CurrentSettings().HivePath(), owners.get(), error)) {
    return nullptr;
  }
  return owners;
}

}  // namespace tsched
