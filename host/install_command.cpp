// tsched install: prepares a state folder for a first start, as an
// installer would: the folder itself (owner-only), the data folder with an
// empty task container, and a check that the schema is where the settings
// say and that the container loads against it. Safe to run again: an
// existing container is kept and only checked, and the folders and files
// of an existing state folder are made owner-only again. A folder that
// holds anything else is refused untouched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "host/host_context.h"
#include "host/state_folder.h"
#include "hostcontracts/data_folder_installer.h"
#include "hostcontracts/property_db.h"
#include "hostcontracts/xml_data_store.h"
#include "platform/codepage.h"

namespace tsched {
namespace {

namespace bo = VmVariantHelper::BOProperty;
namespace fs = std::filesystem;

constexpr mode_t kFolderMode = S_IRWXU;          // 0700
constexpr mode_t kFileMode = S_IRUSR | S_IWUSR;  // 0600

// Sets the mode of the folder or regular file at `path` through a
// descriptor opened without following a link. Links, pipes and the like are
// left alone and named in *skipped.
void Tighten(const fs::path& path, std::vector<std::string>* skipped) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) skipped->push_back(path.string() + " (a symbolic link)");
    return;
  }
  struct stat info {};
  if (fstat(fd, &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      if ((info.st_mode & 07777) != kFolderMode) fchmod(fd, kFolderMode);
    } else if (S_ISREG(info.st_mode)) {
      if ((info.st_mode & 07777) != kFileMode) fchmod(fd, kFileMode);
    } else {
      skipped->push_back(path.string() + " (not a regular file)");
    }
  }
  close(fd);
}

// `folder` and the folders and files directly in it.
void TightenFolder(const fs::path& folder, std::vector<std::string>* skipped) {
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  Tighten(folder, skipped);
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    Tighten(entry.path(), skipped);
  }
}

// The state folder's own files, the data folder and the logs: owner-only,
// as the files are created. Stores and logs set elsewhere are tightened as
// files; folders outside the state folder are not ours to walk.
void TightenState(const platform::Settings& settings, std::vector<std::string>* skipped) {
  std::set<fs::path> folders = {settings.StateDir(), settings.DataDir(), settings.LogDir()};
  for (const fs::path& folder : folders) TightenFolder(folder, skipped);
  for (const fs::path& store : {settings.HivePath(), settings.AgentStorePath()}) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      const fs::path file = store.string() + suffix;
      if (!folders.contains(file.parent_path())) Tighten(file, skipped);
    }
  }
}

// The folder `path` without a symbolic link in its place; false with the
// reason otherwise (a missing folder is fine).
bool CheckFolder(const fs::path& path, std::string* error) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return true;
  if (S_ISDIR(info.st_mode)) return true;
  *error = path.string() + (S_ISLNK(info.st_mode) ? " is a symbolic link" : " is not a folder") +
           "; set \"data_dir\" to the folder itself";
  return false;
}

int RunInstall(HostContext& context) {
  if (!context.LoadSettings()) return context.exitCode;
  const platform::Settings settings = platform::CurrentSettings();

  // Re-permissioning a folder of other files (a slip like --state-dir ~)
  // would damage them: only a state folder, an empty one or none is taken.
  fs::path foreign;
  std::string error;
  if (!HoldsOnlyStateFiles(settings, &foreign, &error)) {
    if (foreign.empty()) {
      std::cerr << "tsched: " << EscapeForTerminal(error) << "\n";
      return 1;
    }
    std::cerr << "tsched: " << EscapeForTerminal(settings.StateDir().string())
              << " is not a state folder: " << EscapeForTerminal(foreign.string())
              << " is not one of its files; nothing was changed (install into a new or empty "
                 "folder)\n";
    return 2;
  }

  std::error_code ec;
  fs::create_directories(settings.StateDir(), ec);
  if (ec) {
    std::cerr << "tsched: cannot create " << EscapeForTerminal(settings.StateDir().string()) << ": "
              << ec.message() << "\n";
    return 1;
  }

  const fs::path dataFile = settings.DataDir() / "TaskSchedulerBL.xml";
  const fs::path schemaFile = settings.InstallDir() / "TaskSchedulerBL.xsd";
  if (!fs::is_regular_file(schemaFile, ec)) {
    std::cerr << "tsched: no schema at " << EscapeForTerminal(schemaFile.string())
              << " (set install_dir to the folder that holds TaskSchedulerBL.xsd)\n";
    return 1;
  }

  // The container is read only as a regular file in a real folder: a link
  // planted in its place would carry the tasks elsewhere, a pipe would hang.
  bool existed = false;
  if (!CheckFolder(settings.DataDir(), &error) || !CheckStateFile(dataFile, &existed, &error)) {
    std::cerr << "tsched: " << EscapeForTerminal(error) << "\n";
    return 1;
  }
  std::vector<std::string> skipped;
  TightenState(settings, &skipped);
  for (const std::string& path : skipped) {
    std::cerr << "tsched: warning: left as it is: " << EscapeForTerminal(path) << "\n";
  }

  const std::wstring dataPath = platform::Utf8ToWide(dataFile.string());
  const std::wstring schemaPath = platform::Utf8ToWide(schemaFile.string());
  std::wstring installError;
  if (!bo::InstallDefaultContainer(dataPath.c_str(), &installError)) {
    std::cerr << "tsched: " << EscapeForTerminal(platform::WideToUtf8(installError)) << "\n";
    return 1;
  }

  bo::xmlDataStore store(dataPath.c_str(), schemaPath.c_str());
  bo::PropertyDB container(&store);
  if (!container.load()) {
    std::cerr << "tsched: " << EscapeForTerminal(dataFile.string()) << " does not load: "
              << EscapeForTerminal(platform::WideToUtf8(container.getLastError())) << "\n";
    return 1;
  }
  std::cout << (existed ? "kept " : "created ") << dataFile.string() << "\n";
  return 0;
}

}  // namespace

void AddInstallCommand(CLI::App& app, HostContext& context) {
  CLI::App* install = app.add_subcommand(
      "install", "Prepare the state folder: an empty task container, checked against the schema");
  install->footer(
      "Example: tsched --state-dir /srv/tsched install\n"
      "Creates the state folder (0700) and <data_dir>/TaskSchedulerBL.xml when missing and\n"
      "checks that the container loads against <install_dir>/TaskSchedulerBL.xsd. Run again,\n"
      "it keeps the container and makes the state folder, the data and log folders (0700)\n"
      "and their files (0600) owner-only. Prints \"created PATH\" or \"kept PATH\".\n"
      "A folder that holds anything but a state folder's own files is refused (exit 2)\n"
      "and left as it is.");
  install->callback([&context] { context.exitCode = RunInstall(context); });
}

}  // namespace tsched
