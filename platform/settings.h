// The host's settings.
//
// One state folder holds the system's files: the data folder with the task
// container, the registry hive, the agent's task store, the logs and an
// optional "settings.json", a flat JSON object of setting names to values.
// Only the names of KnownSettings() are accepted, each with its JSON type.
// An environment variable named TSCHED_ plus the setting's name in capitals
// overrides the file ("hive" -> TSCHED_HIVE). A relative path, from the file
// or the environment, is taken from the state folder.
//
// Thread-safety: a Settings value is immutable once loaded; the process-wide
// current settings may be read and replaced from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// What settings.json may hold for one setting.
struct SettingInfo {
  enum class Kind { kText, kPath, kInteger, kBoolean, kObject };
  const char* name;
  Kind kind;
  std::int64_t min = 0;  // kInteger only: the accepted range
  std::int64_t max = 0;
  const char* meaning = "";
};

// Every setting the system reads, in name order.
std::span<const SettingInfo> KnownSettings();

// Every TSCHED_ variable that overrides a setting, checked as the file's
// value is (type and range). False with the variable, the setting and the
// reason in *error.
bool CheckEnvironmentSettings(std::string* error);

// The largest settings.json that is read.
inline constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;

class Settings {
 public:
  // Settings over `stateDir` with no file values and no defaults of its own.
  explicit Settings(std::filesystem::path stateDir = {});

  // The state folder: `explicitDir` when non-empty (the host's --state-dir),
  // then the environment variable TSCHED_STATE_DIR, then "./var".
  static std::filesystem::path ResolveStateDir(const std::string& explicitDir);

  // Reads "settings.json" of `stateDir` when it exists. The file is opened
  // without following a link and must be a regular file of at most
  // kMaxSettingsFileBytes. On success stores the settings in *out and returns
  // true; a file that cannot be read, is not a regular file, is not one JSON
  // object, gives a key twice in any of its objects, names an unknown
  // setting or gives a value of the wrong type or out of range returns false
  // with the file's path and the reason in *error and leaves *out unchanged.
  // The environment's overrides are checked the same way, whether or not
  // there is a file, and refused naming the variable.
  static bool Load(const std::filesystem::path& stateDir, Settings* out, std::string* error);

  // The environment override, then the file's value, then a default set with
  // SetDefault, then `fallback`.
  std::string Get(std::string_view name, std::string_view fallback = {}) const;
  // Gives `name` a default that the file and the environment still override.
  void SetDefault(std::string_view name, std::string_view value);
  // Sets a value as if the file held it (tests and the host's own flags).
  void Set(std::string_view name, std::string_view value);

  const std::filesystem::path& StateDir() const { return stateDir_; }

  // A path setting: its value taken from the state folder when relative, or
  // `fallback` (also taken from the state folder) when unset or empty.
  std::filesystem::path PathValue(std::string_view name, std::string_view fallback) const;

  // Well-known settings and their defaults.
  std::filesystem::path DataDir() const;         // "data_dir", <state>/data
  std::filesystem::path InstallDir() const;      // "install_dir", <state>/install
  std::filesystem::path HivePath() const;        // "hive", <state>/registry.db
  std::filesystem::path AgentStorePath() const;  // "agent_store", <state>/agent.db
  std::filesystem::path LogDir() const;          // "log_dir", <state>/logs

  // The environment variable that overrides `name`: TSCHED_ + NAME.
  static std::string EnvironmentName(std::string_view name);

 private:
  std::filesystem::path stateDir_;
  std::map<std::string, std::string, std::less<>> values_;
  std::map<std::string, std::string, std::less<>> defaults_;
};

// The settings that the registry, the framework configuration and the
// password protection read. Until SetCurrentSettings is called they are
// loaded once from the resolved state folder (an unreadable file gives the
// defaults).
Settings CurrentSettings();
void SetCurrentSettings(Settings settings);

}  // namespace platform
