// What every tsched command shares: the state folder flag and the settings
// resolved from it, the bounds on what a command reads, the secret prompt,
// and text made safe for a terminal.
//
// Exit codes: 0 success; 1 the operation failed; 2 a usage error, settings
// that cannot be used, a missing state folder, or input that is refused
// before anything is done.
#pragma once

#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

#include "host/command_input.h"
#include "host/terminal_text.h"
#include "platform/settings.h"

namespace CLI {
class App;
}

namespace tsched {

struct HostContext {
  std::string stateDirFlag;  // --state-dir, empty when not given
  bool jsonOutput = false;   // --json: one JSON envelope on standard output
  bool noHeaders = false;    // --no-headers: tables as tab-separated rows for scripts
  int userType = -1;         // --user-type N; -1 when not given
  int exitCode = 0;
  // Whether a one-shot host lets the object's start-up pass repair the
  // stores; `tsched check` turns it off to report what differs.
  bool storeRepairAtStart = true;

  // Resolves the state folder, loads its settings and makes them the
  // process's current settings. Creates nothing. The whole of them is
  // checked: the file (any duplicate key), the environment's overrides, the
  // kind of what the path settings name, the time zone and the handler
  // table. On failure prints the reason, naming the setting and where it
  // comes from, to standard error, sets exitCode (2) and returns false.
  // Done once: later calls with the same --state-dir return true at once.
  bool LoadSettings();

  // LoadSettings, then requires the state folder to exist, for commands that
  // only read: a missing folder is reported with a pointer to `tsched
  // install` (exit code 2), and nothing is created.
  bool LoadInstalledState();

 private:
  bool settingsLoaded_ = false;
  std::string loadedStateDirFlag_;
};

// While true, LoadSettings keeps the process's current settings instead of
// reading the file again: the service reads them at its start and on
// SIGHUP only, whatever the commands it runs do.
void KeepCurrentSettings(bool keep);

// Reads the settings of `stateDir` (file and this process's environment) and
// checks every one of them, as each command does before it starts: the
// folder, each setting's type and range, duplicate keys, path kinds and what
// the engine reads. False with the problem, naming the setting, otherwise.
// The service calls it for each command it runs, whose own settings stay.
bool ReadCheckedSettings(const std::filesystem::path& stateDir, platform::Settings* settings,
                         std::string* problem);

// When the built-in pass phrase protects passwords (no "passphrase"
// setting): prints a warning to standard error and logs it, once per
// process; calls while another phrase is in use do nothing. Reads the
// current settings; any thread.
void WarnIfDefaultPassphrase();

// Whether `path` may be read as a state file: absent (*exists false), or a
// regular file not reached through a symbolic link. False with the reason in
// *error otherwise (a link, a folder, a named pipe...).
bool CheckStateFile(const std::filesystem::path& path, bool* exists, std::string* error);

// Whether this process may not write in the folder `dir`: its mode, or a
// read-only mount. Read commands still read a state folder like that;
// commands that must write are refused before they try, with exit code 2
// and "the state folder DIR is read-only".
bool IsReadOnlyFolder(const std::filesystem::path& dir);

// Each command group adds its subcommands to the application.
void AddRegistryCommand(CLI::App& app, HostContext& context);
void AddPasswordCommand(CLI::App& app, HostContext& context);
void AddInstallCommand(CLI::App& app, HostContext& context);
void AddAgentCommand(CLI::App& app, HostContext& context);
// get, set, batch, invoke, contract, allowed (framework_commands.cpp).
void AddFrameworkCommands(CLI::App& app, HostContext& context);
// task ..., decrypt-password, debug (task_commands.cpp).
void AddTaskCommands(CLI::App& app, HostContext& context);
// check (check_command.cpp).
void AddCheckCommand(CLI::App& app, HostContext& context);
// serve, watch (serve_command.cpp).
void AddServiceCommands(CLI::App& app, HostContext& context);

}  // namespace tsched
