// tsched install: prepares a state folder for a first start, as an
// installer would: the folder itself (owner-only), the data folder with an
// empty task container, and a check that the schema is where the settings
// say and that the container loads against it. Safe to run again: an
// existing container is kept and only checked.
#include <sys/stat.h>

#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>
#include <string>

#include "host/host_context.h"
#include "hostcontracts/data_folder_installer.h"
#include "hostcontracts/property_db.h"
#include "hostcontracts/xml_data_store.h"
#include "platform/codepage.h"

namespace tsched {
namespace {

namespace bo = VmVariantHelper::BOProperty;

int RunInstall(HostContext& context) {
  if (!context.LoadSettings()) return context.exitCode;
  const platform::Settings settings = platform::CurrentSettings();

  std::error_code ec;
  std::filesystem::create_directories(settings.StateDir(), ec);
  if (ec) {
    std::cerr << "tsched: cannot create " << settings.StateDir() << ": " << ec.message() << "\n";
    return 1;
  }
  ::chmod(settings.StateDir().c_str(), S_IRWXU);

  const std::filesystem::path dataFile = settings.DataDir() / "TaskSchedulerBL.xml";
  const std::filesystem::path schemaFile = settings.InstallDir() / "TaskSchedulerBL.xsd";
  if (!std::filesystem::is_regular_file(schemaFile, ec)) {
    std::cerr << "tsched: no schema at " << schemaFile
              << " (set install_dir to the folder that holds TaskSchedulerBL.xsd)\n";
    return 1;
  }

  const bool existed = std::filesystem::exists(dataFile, ec);
  const std::wstring dataPath = platform::Utf8ToWide(dataFile.string());
  const std::wstring schemaPath = platform::Utf8ToWide(schemaFile.string());
  std::wstring error;
  if (!bo::InstallDefaultContainer(dataPath.c_str(), &error)) {
    std::cerr << "tsched: " << platform::WideToUtf8(error) << "\n";
    return 1;
  }

  bo::xmlDataStore store(dataPath.c_str(), schemaPath.c_str());
  bo::PropertyDB container(&store);
  if (!container.load()) {
    std::cerr << "tsched: " << dataFile.string()
              << " does not load: " << platform::WideToUtf8(container.getLastError()) << "\n";
    return 1;
  }
  std::cout << (existed ? "kept " : "created ") << dataFile.string() << "\n";
  return 0;
}

}  // namespace

void AddInstallCommand(CLI::App& app, HostContext& context) {
  CLI::App* install = app.add_subcommand(
      "install", "Prepare the state folder: an empty task container, checked against the schema");
  install->callback([&context] { context.exitCode = RunInstall(context); });
}

}  // namespace tsched
