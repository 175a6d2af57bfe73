#include "host/host_context.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iostream>

#include "host/install_paths.h"
#include "hostcontracts/logging.h"
#include "hostsharedsource/HssVA/password_protection.h"

namespace tsched {
namespace {

std::atomic<bool> keepCurrentSettings{false};

}  // namespace

void KeepCurrentSettings(bool keep) { keepCurrentSettings.store(keep); }

bool HostContext::LoadSettings() {
  if (keepCurrentSettings.load()) return true;
  const std::filesystem::path stateDir = platform::Settings::ResolveStateDir(stateDirFlag);
  platform::Settings settings(stateDir);
  std::string error;
  if (!platform::Settings::Load(stateDir, &settings, &error)) {
    std::cerr << "tsched: " << EscapeForTerminal(error) << "\n";
    exitCode = 2;
    return false;
  }
  settings.SetDefault("install_dir", DefaultSchemaDir().string());
  // The state folder's own folders are never links: what the system writes
  // there (the container, logs, task logs) would land wherever one points.
  // A folder elsewhere is chosen by its setting instead.
  for (const auto& [name, folder] : {std::pair{"data_dir", "data"}, std::pair{"log_dir", "logs"},
                                     std::pair{"task_log_dir", "task-logs"}}) {
    if (!settings.Get(name).empty()) continue;
    const std::filesystem::path path = stateDir / folder;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      std::cerr << "tsched: " << EscapeForTerminal(path.string()) << " is a symbolic link; set "
                << name << " to use another folder\n";
      exitCode = 2;
      return false;
    }
  }
  platform::SetCurrentSettings(settings);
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
