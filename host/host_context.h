// What every tsched command shares: the state folder flag and the settings
// resolved from it.
#pragma once

#include <string>

#include "platform/settings.h"

namespace CLI {
class App;
}

namespace tsched {

struct HostContext {
  std::string stateDirFlag;  // --state-dir, empty when not given
  bool jsonOutput = false;   // --json: one JSON envelope on standard output
  int userType = -1;         // --user-type N; -1 when not given
  int exitCode = 0;

  // Resolves the state folder, loads its settings and makes them the
  // process's current settings. On failure prints the reason to standard
  // error, sets exitCode and returns false.
  bool LoadSettings();
};

// Each command group adds its subcommands to the application.
void AddRegistryCommand(CLI::App& app, HostContext& context);
void AddPasswordCommand(CLI::App& app, HostContext& context);
void AddInstallCommand(CLI::App& app, HostContext& context);
void AddAgentCommand(CLI::App& app, HostContext& context);
// get, set, batch, invoke, contract, allowed (framework_commands.cpp).
void AddFrameworkCommands(CLI::App& app, HostContext& context);
// task ..., decrypt-password, debug (task_commands.cpp).
void AddTaskCommands(CLI::App& app, HostContext& context);

}  // namespace tsched
