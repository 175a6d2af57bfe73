#include "platform/settings.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

namespace platform {

Settings::Settings(std::filesystem::path stateDir) : stateDir_(std::move(stateDir)) {}

std::filesystem::path Settings::ResolveStateDir(const std::string& explicitDir) {
  if (!explicitDir.empty()) {
    return explicitDir;
  }
  if (const char* fromEnv = std::getenv("TSCHED_STATE_DIR"); fromEnv != nullptr && *fromEnv != 0) {
    return fromEnv;
  }
  return "./var";
}

bool Settings::Load(const std::filesystem::path& stateDir, Settings* out, std::string* error) {
  Settings loaded(stateDir);
  const std::filesystem::path file = stateDir / "settings.json";
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    *out = std::move(loaded);
    return true;
  }
  std::ifstream in(file);
  if (!in) {
    *error = file.string() + ": cannot be read";
    return false;
  }
  nlohmann::json document = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) {
    *error = file.string() + ": not valid JSON";
    return false;
  }
  if (!document.is_object()) {
    *error = file.string() + ": the settings must be one JSON object";
    return false;
  }
  for (const auto& [name, value] : document.items()) {
    if (value.is_string()) {
      loaded.values_[name] = value.get<std::string>();
    } else if (value.is_number() || value.is_boolean()) {
      loaded.values_[name] = value.dump();
    } else {
      *error = file.string() + ": setting \"" + name + "\" must be a string, number or boolean";
      return false;
    }
  }
  *out = std::move(loaded);
  return true;
}

std::string Settings::EnvironmentName(std::string_view name) {
  std::string env = "TSCHED_";
  for (char c : name) {
    env += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return env;
}

std::string Settings::Get(std::string_view name, std::string_view fallback) const {
  if (const char* fromEnv = std::getenv(EnvironmentName(name).c_str()); fromEnv != nullptr) {
    return fromEnv;
  }
  if (auto it = values_.find(name); it != values_.end()) {
    return it->second;
  }
  if (auto it = defaults_.find(name); it != defaults_.end()) {
    return it->second;
  }
  return std::string(fallback);
}

void Settings::SetDefault(std::string_view name, std::string_view value) {
  defaults_[std::string(name)] = std::string(value);
}

void Settings::Set(std::string_view name, std::string_view value) {
  values_[std::string(name)] = std::string(value);
}

std::filesystem::path Settings::PathSetting(std::string_view name, std::string_view leaf) const {
  std::string value = Get(name);
  return value.empty() ? stateDir_ / leaf : std::filesystem::path(value);
}

std::filesystem::path Settings::DataDir() const { return PathSetting("data_dir", "data"); }
std::filesystem::path Settings::InstallDir() const { return PathSetting("install_dir", "install"); }
std::filesystem::path Settings::HivePath() const { return PathSetting("hive", "registry.db"); }
std::filesystem::path Settings::AgentStorePath() const {
  return PathSetting("agent_store", "agent.db");
}
std::filesystem::path Settings::LogDir() const { return PathSetting("log_dir", "logs"); }

namespace {

std::mutex& CurrentMutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<Settings>& CurrentSlot() {
  static std::optional<Settings> current;
  return current;
}

}  // namespace

Settings CurrentSettings() {
  std::lock_guard<std::mutex> lock(CurrentMutex());
  auto& slot = CurrentSlot();
  if (!slot) {
    std::filesystem::path stateDir = Settings::ResolveStateDir({});
    Settings loaded(stateDir);
    std::string error;
    if (!Settings::Load(stateDir, &loaded, &error)) {
      loaded = Settings(stateDir);
    }
    slot = std::move(loaded);
  }
  return *slot;
}

void SetCurrentSettings(Settings settings) {
  std::lock_guard<std::mutex> lock(CurrentMutex());
  CurrentSlot() = std::move(settings);
}

}  // namespace platform
