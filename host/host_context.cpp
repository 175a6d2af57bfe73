#include "host/host_context.h"

#include <linux/magic.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "host/engine_options.h"
#include "host/install_paths.h"
#include "hostcontracts/logging.h"
#include "hostsharedsource/HssVA/password_protection.h"

namespace tsched {
namespace {

std::atomic<bool> keepCurrentSettings{false};

}  // namespace

void KeepCurrentSettings(bool keep) { keepCurrentSettings.store(keep); }

namespace {

// Where a setting's value comes from, for a message: the environment
// variable that overrides it, else the settings file.
std::string SettingSource(const platform::Settings& settings, std::string_view name) {
  const std::string variable = platform::Settings::EnvironmentName(name);
  if (std::getenv(variable.c_str()) != nullptr) return "environment variable " + variable;
  return (settings.StateDir() / "settings.json").string();
}

// The kernel's own file systems show processes, devices and settings as
// files; nothing can be stored there. Null for any other.
const char* KernelFileSystem(const std::filesystem::path& path) {
  struct statfs info {};
  if (::statfs(path.c_str(), &info) != 0) return nullptr;
  switch (static_cast<unsigned long>(info.f_type)) {
    case PROC_SUPER_MAGIC:
      return "proc";
    case SYSFS_MAGIC:
      return "sysfs";
    case DEVPTS_SUPER_MAGIC:
      return "devpts";
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
      return "cgroup";
    case DEBUGFS_MAGIC:
      return "debugfs";
    case TRACEFS_MAGIC:
      return "tracefs";
    case SECURITYFS_MAGIC:
      return "securityfs";
    case BPF_FS_MAGIC:
      return "bpf";
    default:
      return nullptr;
  }
}

// " cannot hold files: it is on the kernel's proc file system", or empty.
std::string CannotHoldFiles(const std::filesystem::path& folder) {
  const char* kernel = KernelFileSystem(folder);
  if (kernel == nullptr) return {};
  return " cannot hold files: it is on the kernel's " + std::string(kernel) + " file system";
}

// What is wrong with `dir` as a state folder that exists or cannot: a file,
// or a path through a file. Empty when it is a folder or does not exist
// (a command that writes makes it).
std::string StateDirProblem(const std::filesystem::path& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) return "the state folder " + dir.string() + " is not a directory";
    const std::string kernel = CannotHoldFiles(dir);
    return kernel.empty() ? std::string() : "the state folder " + dir.string() + kernel;
  }
  if (errno != ENOTDIR) return {};
  // A path through a file: name the file.
  for (std::filesystem::path up = dir.parent_path(); !up.empty() && up != up.parent_path();
       up = up.parent_path()) {
    if (::stat(up.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
      return "the state folder " + dir.string() + " cannot be made: " + up.string() +
             " is not a directory";
    }
  }
  return "the state folder " + dir.string() + " cannot be made: a part of it is not a directory";
}

// The folder and file settings a person set: what exists under the name
// must be of the right kind (a folder for data_dir, a file for the hive).
// What does not exist yet is made where it is needed.
std::string PathSettingProblem(const platform::Settings& settings) {
  using Kind = platform::SettingInfo::Kind;
  constexpr std::string_view kFolders[] = {"data_dir", "install_dir", "log_dir", "task_log_dir"};
  for (const platform::SettingInfo& info : platform::KnownSettings()) {
    if (info.kind != Kind::kPath || settings.Get(info.name).empty()) continue;
    const bool folder =
        std::find(std::begin(kFolders), std::end(kFolders), info.name) != std::end(kFolders);
    const std::filesystem::path path = settings.PathValue(info.name, "");
    struct stat data {};
    const bool exists = ::stat(path.c_str(), &data) == 0;
    const int why = exists ? 0 : errno;
    std::string problem;
    if (exists && folder && !S_ISDIR(data.st_mode)) {
      problem = path.string() + " is not a directory";
    } else if (exists && !folder && S_ISDIR(data.st_mode)) {
      problem = path.string() + " is a directory, not a file";
    } else if (why == ENOTDIR) {
      problem = path.string() + " cannot exist: a part of it is not a directory";
    } else if (const std::string kernel =
                   CannotHoldFiles(exists && folder ? path : path.parent_path());
               !kernel.empty()) {
      problem = path.string() + kernel;
    }
    if (!problem.empty()) {
      return SettingSource(settings, info.name) + ": setting \"" + info.name + "\": " + problem;
    }
  }
  return {};
}

}  // namespace

bool ReadCheckedSettings(const std::filesystem::path& stateDir, platform::Settings* settings,
                         std::string* problem) {
  if (std::string found = StateDirProblem(stateDir); !found.empty()) {
    *problem = std::move(found);
    return false;
  }
  *settings = platform::Settings(stateDir);
  if (!platform::Settings::Load(stateDir, settings, problem)) return false;
  settings->SetDefault("install_dir", DefaultSchemaDir().string());
  // The state folder's own folders are never links: what the system writes
  // there (the container, logs, task logs) would land wherever one points.
  // A folder elsewhere is chosen by its setting instead.
  for (const auto& [name, folder] : {std::pair{"data_dir", "data"}, std::pair{"log_dir", "logs"},
                                     std::pair{"task_log_dir", "task-logs"}}) {
    if (!settings->Get(name).empty()) continue;
    const std::filesystem::path path = stateDir / folder;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      *problem = path.string() + " is a symbolic link; set " + name + " to use another folder";
      return false;
    }
  }
  if (std::string found = PathSettingProblem(*settings); !found.empty()) {
    *problem = std::move(found);
    return false;
  }
  // The settings the engine reads are checked here too, so that a command
  // that never runs a task still says the service would not start.
  std::string error;
  if (!CheckEngineSettings(*settings, &error)) {
    const std::string name = error.substr(0, error.find(':'));
    *problem = SettingSource(*settings, name) + ": " + error;
    return false;
  }
  return true;
}

bool HostContext::LoadSettings() {
  if (keepCurrentSettings.load()) return true;
  // The whole file is read and checked once per process: every command
  // starts with it, and later calls find it done.
  if (settingsLoaded_ && loadedStateDirFlag_ == stateDirFlag) return true;
  const std::filesystem::path stateDir = platform::Settings::ResolveStateDir(stateDirFlag);
  platform::Settings settings(stateDir);
  std::string problem;
  if (!ReadCheckedSettings(stateDir, &settings, &problem)) {
    std::cerr << "tsched: " << EscapeForTerminal(problem) << "\n";
    exitCode = 2;
    return false;
  }
  platform::SetCurrentSettings(settings);
  settingsLoaded_ = true;
  loadedStateDirFlag_ = stateDirFlag;
  return true;
}

bool HostContext::LoadInstalledState() {
  if (!LoadSettings()) return false;
  const std::filesystem::path stateDir = platform::CurrentSettings().StateDir();
  std::error_code ec;
  if (std::filesystem::is_directory(stateDir, ec)) return true;
  const bool exists = std::filesystem::exists(std::filesystem::symlink_status(stateDir, ec));
  std::cerr << "tsched: " << (exists ? "not a folder: " : "no state folder at ")
            << EscapeForTerminal(stateDir.string())
            << "; prepare one with 'tsched --state-dir DIR install'\n";
  exitCode = 2;
  return false;
}

void WarnIfDefaultPassphrase() {
  static std::atomic<bool> warned{false};
  if (warned.load() || !DefaultPassphraseInUse() || warned.exchange(true)) return;
  std::cerr << "tsched: warning: run-as passwords are protected with the built-in pass phrase, "
               "the same in every installation; set your own with \"passphrase\" in "
               "settings.json or TSCHED_PASSPHRASE\n";
  TSCHED_LOG(4, "PASSWORD",
             "Run-as passwords are protected with the built-in pass phrase; set the passphrase "
             "setting");
}

bool IsReadOnlyFolder(const std::filesystem::path& dir) {
  return ::access(dir.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS);
}

bool CheckStateFile(const std::filesystem::path& path, bool* exists, std::string* error) {
  *exists = false;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return true;
    *error = path.string() + ": " + strerror(errno);
    return false;
  }
  *exists = true;
  if (S_ISREG(info.st_mode)) return true;
  const char* kind = S_ISLNK(info.st_mode)    ? "a symbolic link"
                     : S_ISDIR(info.st_mode)  ? "a folder"
                     : S_ISFIFO(info.st_mode) ? "a named pipe"
                                              : "not a regular file";
  *error = path.string() + " is " + kind + "; state files are read only as regular files";
  return false;
}

}  // namespace tsched
