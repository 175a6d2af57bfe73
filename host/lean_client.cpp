#include "host/lean_client.h"

#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "host/forwarded_commands.h"
#include "host/service_client.h"
#include "host/service_protocol.h"
#include "host/terminal_text.h"
#include "platform/settings.h"

namespace tsched {
namespace {

namespace fs = std::filesystem;

bool LooksLikeOption(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

// Help and version are printed by the full parser. A cluster of short flags
// ("-xh") may hold the help flag too.
bool AsksForHelpOrVersion(std::string_view word) {
  if (word == "--help" || word == "--version") return true;
  return word.size() > 1 && word[0] == '-' && word[1] != '-' &&
         word.find('h') != std::string_view::npos;
}

// The program's options that take a value, as "--name" and "--name=value".
constexpr std::string_view kStateDir = "--state-dir";
constexpr std::string_view kUserType = "--user-type";

bool IsValueOption(std::string_view word) { return word == kStateDir || word == kUserType; }

// The value of "--name=value", or nullopt when `word` is not that form.
std::optional<std::string_view> InlineValue(std::string_view word, std::string_view name) {
  if (word.size() <= name.size() || word.substr(0, name.size()) != name ||
      word[name.size()] != '=') {
    return std::nullopt;
  }
  return word.substr(name.size() + 1);
}

// The service refuses arguments that are not UTF-8, but only once the full
// parser has found no usage error in them: its message comes first.
bool AllUtf8(const std::vector<std::string>& args) {
  try {
    (void)nlohmann::json(args).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace

std::optional<ForwardedCommandLine> ReadForwardedCommandLine(const std::vector<std::string>& args) {
  ForwardedCommandLine line;
  bool stateDirSeen = false;
  const auto takeStateDir = [&](std::string_view value) {
    if (stateDirSeen || LooksLikeOption(value)) return false;
    stateDirSeen = true;
    line.stateDirFlag = std::string(value);
    return true;
  };
  std::string path;
  bool pathDone = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view word = args[i];
    if (word == "--" || AsksForHelpOrVersion(word)) return std::nullopt;
    if (!pathDone) {
      // Before the command only the program's own options may come.
      if (word == "--json") continue;
      if (IsValueOption(word)) {
        if (i + 1 >= args.size() || LooksLikeOption(args[i + 1])) return std::nullopt;
        if (word == kStateDir && !takeStateDir(args[i + 1])) return std::nullopt;
        ++i;
        continue;
      }
      if (const auto value = InlineValue(word, kStateDir)) {
        if (!takeStateDir(*value)) return std::nullopt;
        continue;
      }
      if (InlineValue(word, kUserType)) continue;
      if (LooksLikeOption(word)) return std::nullopt;
      path += (path.empty() ? "" : " ") + std::string(word);
      // "agent" is a group whose commands differ in where they run.
      pathDone = path != "agent";
      continue;
    }
    // After the command its own options come too, and the program's may
    // follow them. "--state-dir" right after another option could be that
    // option's value; only the full parser knows.
    const bool stateDirWord = word == kStateDir || InlineValue(word, kStateDir).has_value();
    if (!stateDirWord) continue;
    const std::string_view before = args[i - 1];
    if (LooksLikeOption(before) && before != "--json") return std::nullopt;
    if (word == kStateDir) {
      if (i + 1 >= args.size() || !takeStateDir(args[i + 1])) return std::nullopt;
      ++i;
    } else if (!takeStateDir(*InlineValue(word, kStateDir))) {
      return std::nullopt;
    }
  }
  if (!pathDone || !IsForwardedCommand(path) || !AllUtf8(args)) return std::nullopt;
  return line;
}

fs::path FullProgramPath(const fs::path& self, const fs::path& relative) {
  return (self.parent_path() / relative).lexically_normal();
}

namespace {

// A setting given in this process's environment is the client's to check,
// since the service checks only its own environment and the file. The
// client checks each one's type and range; a path, the handlers and the time
// zone need more than the client has, so the full program checks those
// (and still forwards the command).
bool EnvironmentNeedsFullCheck() {
  std::string error;
  if (!platform::CheckEnvironmentSettings(&error)) return true;
  for (const platform::SettingInfo& info : platform::KnownSettings()) {
    const std::string_view name = info.name;
    const bool plainValue = info.kind != platform::SettingInfo::Kind::kPath && name != "handlers" &&
                            name != "time_zone";
    if (plainValue) continue;
    const std::string variable = platform::Settings::EnvironmentName(name);
    if (const char* value = std::getenv(variable.c_str()); value != nullptr && *value != '\0') {
      return true;
    }
  }
  return false;
}

}  // namespace

int RunLeanClient(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (const auto line =
          EnvironmentNeedsFullCheck() ? std::nullopt : ReadForwardedCommandLine(args)) {
    const fs::path stateDir = platform::Settings::ResolveStateDir(line->stateDirFlag);
    if (const std::optional<int> exitCode = ForwardCommand(ServiceSocketPath(stateDir), args)) {
      return *exitCode;
    }
  }
  // Found from this program's own file, never through PATH: the two are
  // installed together.
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::cerr << "tsched: cannot find this program's own file (/proc/self/exe): "
              << EscapeForTerminal(ec.message()) << "\n";
    return 1;
  }
  const fs::path full = FullProgramPath(self, TSCHED_FULL_PROGRAM);
  ::execv(full.c_str(), argv);
  std::cerr << "tsched: cannot run " << EscapeForTerminal(full.string()) << ": " << strerror(errno)
            << "\n";
  return 1;
}

}  // namespace tsched
