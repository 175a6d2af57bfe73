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

#include "platform/settings.h"

namespace CLI {
class App;
}

namespace tsched {

// The most a command reads as one password (a line of input, its end
// excluded) and as one document (a task's JSON, a data file).
inline constexpr std::size_t kMaxPasswordBytes = 4 * 1024;
inline constexpr std::size_t kMaxDocumentBytes = 16 * 1024 * 1024;
// A task set to import: as large as a container may be, so that whatever
// `task export` writes is taken back.
inline constexpr std::size_t kMaxImportBytes = 64 * 1024 * 1024;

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

// Where a command's input comes from while `tsched serve` runs it for a
// client: the client's standard input and terminal, asked over its
// connection. Installed by the service around one request (its thread).
class RequestInput {
 public:
  virtual ~RequestInput() = default;
  // As ReadBoundedInput from standard input.
  virtual bool ReadInput(std::size_t limit, std::string* out, std::string* error) = 0;
  // As PromptSecret. REQUIRES: the caller wipes *out after use.
  virtual bool ReadSecret(const std::string& prompt, std::string* out, std::string* error) = 0;
};

// Installs `input` for the commands run from now on (null: the process's
// own standard input again). Not owned.
void SetRequestInput(RequestInput* input);

// While true, LoadSettings keeps the process's current settings instead of
// reading the file again: the service reads them at its start and on
// SIGHUP only, whatever the commands it runs do.
void KeepCurrentSettings(bool keep);

// Reads all of `in` into *out, up to `limit` bytes. More than that fails
// with a message naming the limit in *error (then *out is unspecified), as
// does a read error. Empty input is not an error. Standard input (std::cin)
// comes from the client while the service runs its command.
bool ReadBoundedInput(std::istream& in, std::size_t limit, std::string* out, std::string* error);

// Reads a secret: from the terminal without echo after `prompt` (on standard
// error) when standard input is a terminal, else the first line of standard
// input. The line end is dropped; at most kMaxPasswordBytes are accepted.
// SIGINT or SIGTERM at the prompt restore the terminal's echo and are then
// raised again. False with the reason in *error when there is no input at
// all, the line is too long or the read fails; *out is then empty.
// While the service runs a client's command, the client reads the secret
// the same way, on its own terminal or input.
// REQUIRES: the caller wipes *out after use.
bool PromptSecret(const std::string& prompt, std::string* out, std::string* error);

// `text` with every control character (C0, DEL, C1, the line separators and
// the bidirectional overrides) and every byte that is not valid UTF-8
// written as an escape (\n, \t, \x1b, \u0085...), so stored text can
// neither break a line or a table nor drive the terminal. Everything else,
// the backslash included, stays as it is.
std::string EscapeForTerminal(std::string_view text);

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
