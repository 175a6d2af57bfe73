#include "platform/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {
namespace {

using Kind = SettingInfo::Kind;

// The settings the system reads, and where: one table, so that a name the
// file gives and nobody reads is refused rather than ignored.
//
//   name           kind     read by
//   agent_store    path     Settings::AgentStorePath (agent server, tsched agent)
//   data_dir       path     Settings::DataDir (BLGetConfig, tsched install)
//   hive           path     Settings::HivePath (registry)
//   install_dir    path     Settings::InstallDir (BLGetConfig, the schema)
//   log_dir        path     Settings::LogDir (logging)
//   log_max_bytes  integer  LogManager::ConfigureFromSettings
//   log_max_files  integer  LogManager::ConfigureFromSettings
//   log_severity   integer  LogManager::ConfigureFromSettings
//   log_stderr     integer  LogManager::ConfigureFromSettings
//   managed_mode   boolean  EpHssLpcManagedMode
//   module         path     tsched's object host (the business object's file)
//   passphrase     text     password protection
//   handlers       object   the engine (task type -> handler command)
//   stop_grace_seconds integer  the engine (SIGTERM to SIGKILL)
//   task_log_dir   path     the engine (each task's output log)
//   task_log_max_bytes integer  the engine (each task's output log)
//   time_zone      text     the engine (zone of local schedules)
constexpr SettingInfo kKnownSettings[] = {
    {"agent_store", Kind::kPath, 0, 0, "the agent scheduler's task store"},
    {"data_dir", Kind::kPath, 0, 0, "the data folder with TaskSchedulerBL.xml"},
    {"handlers", Kind::kObject, 0, 0, "task type -> the command that runs it (argument vector)"},
    {"hive", Kind::kPath, 0, 0, "the registry hive"},
    {"install_dir", Kind::kPath, 0, 0, "the folder with TaskSchedulerBL.xsd"},
    {"log_dir", Kind::kPath, 0, 0, "the log files"},
    {"log_max_bytes", Kind::kInteger, 1, std::int64_t{1} << 40, "size at which the log rotates"},
    {"log_max_files", Kind::kInteger, 0, 100, "rotated log files kept"},
    {"log_severity", Kind::kInteger, 0, INT_MAX, "highest severity logged"},
    {"log_stderr", Kind::kInteger, -1, INT_MAX, "highest severity copied to standard error"},
    {"managed_mode", Kind::kBoolean, 0, 0, "whether the agent is managed"},
    {"module", Kind::kPath, 0, 0, "the business object's shared library"},
    {"passphrase", Kind::kText, 0, 0, "the pass phrase of the run-as password protection"},
    {"stop_grace_seconds", Kind::kInteger, 0, 3600, "from SIGTERM to SIGKILL of a stopped run"},
    {"task_log_dir", Kind::kPath, 0, 0, "the tasks' output logs (default <state>/task-logs)"},
    {"task_log_max_bytes", Kind::kInteger, 1024, std::int64_t{1} << 40,
     "size at which a task's output log rotates"},
    {"time_zone", Kind::kText, 0, 0, "zone of schedules in local time (default: the system's)"},
};

const SettingInfo* FindSetting(std::string_view name) {
  for (const SettingInfo& info : kKnownSettings) {
    if (name == info.name) return &info;
  }
  return nullptr;
}

std::string KnownNames() {
  std::string names;
  for (const SettingInfo& info : kKnownSettings) {
    names += names.empty() ? "" : ", ";
    names += info.name;
  }
  return names;
}

// The text form of a value of the file, or nullopt with the reason.
std::optional<std::string> ValueText(const SettingInfo& info, const nlohmann::json& value,
                                     std::string* reason) {
  switch (info.kind) {
    case Kind::kText:
    case Kind::kPath:
      if (!value.is_string()) {
        *reason = "must be a text";
        return std::nullopt;
      }
      // A path cut short at a NUL would name another file.
      if (value.get_ref<const std::string&>().find('\0') != std::string::npos) {
        *reason = "must not hold a NUL character";
        return std::nullopt;
      }
      return value.get<std::string>();
    case Kind::kBoolean:
      if (value.is_boolean()) return value.dump();
      *reason = "must be true or false";
      return std::nullopt;
    case Kind::kObject:
      // Kept as its JSON text; its reader checks the shape.
      if (value.is_object()) return value.dump();
      *reason = "must be a JSON object";
      return std::nullopt;
    case Kind::kInteger:
      break;
  }
  const std::string range = std::to_string(info.min) + " to " + std::to_string(info.max);
  if (!value.is_number_integer()) {
    *reason = "must be a whole number (" + range + ")";
    return std::nullopt;
  }
  // An unsigned value beyond the signed range is beyond every range.
  const bool huge = value.is_number_unsigned() &&
                    value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX);
  const std::int64_t number = huge ? INT64_MAX : value.get<std::int64_t>();
  if (number < info.min || number > info.max) {
    *reason = "is out of range (" + range + ")";
    return std::nullopt;
  }
  return value.dump();
}

// Nothing the settings hold nests deeper; deeper input is refused while it
// is parsed, before it is built or written out again (which recurses).
constexpr int kMaxSettingsDepth = 64;

// What went wrong in the file's text, beyond its being JSON at all.
struct ParseProblem {
  bool tooDeep = false;
  // A key that an object gives twice (the parser would keep the last one
  // silently), and the keys of the objects around it.
  std::string duplicateKey;
  std::vector<std::string> duplicateAt;
};

// Parses the file's text; false when it is no JSON, nests too deeply or
// gives a key twice in one object, at any level.
bool ParseSettingsText(const std::string& text, nlohmann::json* document, ParseProblem* problem) {
  using Event = nlohmann::json::parse_event_t;
  // keys[d]: the keys seen so far in the object whose keys come at depth d;
  // path[d]: the last key read at depth d.
  std::vector<std::set<std::string, std::less<>>> keys(kMaxSettingsDepth + 2);
  std::vector<std::string> path(kMaxSettingsDepth + 2);
  const nlohmann::json::parser_callback_t guard = [&](int depth, Event event,
                                                      nlohmann::json& parsed) {
    if (depth >= kMaxSettingsDepth &&
        (event == Event::object_start || event == Event::array_start)) {
      problem->tooDeep = true;
      return false;  // not kept: what is inside is dropped as it is read
    }
    const auto level = static_cast<std::size_t>(depth);
    if (event == Event::object_start && level + 1 < keys.size()) {
      keys[level + 1].clear();
    } else if (event == Event::key && level < keys.size()) {
      const std::string& key = parsed.get_ref<const std::string&>();
      path[level] = key;
      if (!keys[level].insert(key).second && problem->duplicateKey.empty()) {
        problem->duplicateKey = key;
        problem->duplicateAt.assign(path.begin() + 1, path.begin() + static_cast<long>(level));
      }
    }
    return true;
  };
  *document = nlohmann::json::parse(text, guard, /*allow_exceptions=*/false);
  return !document->is_discarded() && !problem->tooDeep && problem->duplicateKey.empty();
}

// "setting "log_dir" is given twice ...", or for a key inside a setting's
// object "setting "handlers", in "SCAN": the key "env" is given twice ..."
// (every key on the way named).
std::string DuplicateKeyText(const ParseProblem& problem) {
  const auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
  if (problem.duplicateAt.empty()) {
    return "setting " + quoted(problem.duplicateKey) +
           " is given twice; each setting may appear once";
  }
  std::string where = "setting " + quoted(problem.duplicateAt.front());
  for (std::size_t i = 1; i < problem.duplicateAt.size(); ++i) {
    where += ", in " + quoted(problem.duplicateAt[i]);
  }
  return where + ": the key " + quoted(problem.duplicateKey) +
         " is given twice; each key may appear once in an object";
}

// A setting's value from the environment, read as the file's JSON value of
// the same setting would be, so that one check covers both. Nullopt with
// the reason when the text cannot be such a value.
std::optional<nlohmann::json> EnvironmentValue(const SettingInfo& info, const std::string& text,
                                               std::string* reason) {
  switch (info.kind) {
    case Kind::kText:
    case Kind::kPath:
      return nlohmann::json(text);
    case Kind::kBoolean: {
      std::string word;
      for (char c : text) word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (word == "true" || word == "yes" || word == "on" || word == "1") return true;
      if (word == "false" || word == "no" || word == "off" || word == "0") return false;
      *reason = "must be true or false (also yes/no, on/off, 1/0)";
      return std::nullopt;
    }
    case Kind::kObject: {
      nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
      if (!value.is_discarded()) return value;
      *reason = "must be a JSON object";
      return std::nullopt;
    }
    case Kind::kInteger:
      break;
  }
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error == std::errc::invalid_argument || end != text.data() + text.size()) {
    *reason = "must be a whole number (" + std::to_string(info.min) + " to " +
              std::to_string(info.max) + ")";
    return std::nullopt;
  }
  // Beyond 64 bits: beyond every range, which ValueText says.
  if (error == std::errc::result_out_of_range) number = text[0] == '-' ? INT64_MIN : INT64_MAX;
  return nlohmann::json(number);
}

}  // namespace

bool CheckEnvironmentSettings(std::string* error) {
  for (const SettingInfo& info : kKnownSettings) {
    const std::string variable = Settings::EnvironmentName(info.name);
    const char* text = std::getenv(variable.c_str());
    // Every reader takes an empty value as none given (its default).
    if (text == nullptr || *text == '\0') continue;
    std::string reason;
    std::optional<nlohmann::json> value = EnvironmentValue(info, text, &reason);
    if (value && ValueText(info, *value, &reason)) continue;
    std::string shown = text;
    if (shown.size() > 64) shown = shown.substr(0, 64) + "...";
    *error = "environment variable " + variable + "=\"" + shown + "\": setting \"" + info.name +
             "\" " + reason;
    return false;
  }
  return true;
}

namespace {

const char* FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

// Reads the whole file without following a link and without waiting on a
// pipe. *missing tells that there is no file at all.
bool ReadSettingsFile(const std::filesystem::path& file, std::string* text, bool* missing,
                      std::string* reason) {
  *missing = false;
  const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) {
      *missing = true;
      return true;
    }
    *reason = error == ELOOP ? "is a symbolic link; settings are not read through links"
                             : std::string("cannot be opened: ") + std::strerror(error);
    return false;
  }
  struct stat info {};
  bool ok = fstat(fd, &info) == 0;
  if (!ok) {
    *reason = std::string("cannot be examined: ") + std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    *reason = std::string("is ") + FileKind(info.st_mode) + ", not a settings file";
    ok = false;
  } else if (static_cast<std::uint64_t>(info.st_size) > kMaxSettingsFileBytes) {
    *reason = "is larger than " + std::to_string(kMaxSettingsFileBytes) + " bytes";
    ok = false;
  }
  char buffer[8192];
  while (ok) {
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *reason = std::string("cannot be read: ") + std::strerror(errno);
      ok = false;
    } else if (got == 0) {
      break;
    } else if (text->size() + static_cast<std::size_t>(got) > kMaxSettingsFileBytes) {
      *reason = "is larger than " + std::to_string(kMaxSettingsFileBytes) + " bytes";
      ok = false;
    } else {
      text->append(buffer, static_cast<std::size_t>(got));
    }
  }
  close(fd);
  return ok;
}

}  // namespace

std::span<const SettingInfo> KnownSettings() { return kKnownSettings; }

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
  if (!CheckEnvironmentSettings(error)) return false;
  Settings loaded(stateDir);
  const std::filesystem::path file = stateDir / "settings.json";
  std::string text;
  bool missing = false;
  std::string reason;
  if (!ReadSettingsFile(file, &text, &missing, &reason)) {
    *error = file.string() + ": " + reason;
    return false;
  }
  if (missing) {
    *out = std::move(loaded);
    return true;
  }
  nlohmann::json document;
  ParseProblem problem;
  if (!ParseSettingsText(text, &document, &problem)) {
    *error = file.string() + ": " +
             (problem.tooDeep ? "nests deeper than " + std::to_string(kMaxSettingsDepth) + " levels"
              : !problem.duplicateKey.empty() ? DuplicateKeyText(problem)
                                              : std::string("not valid JSON"));
    return false;
  }
  if (!document.is_object()) {
    *error = file.string() + ": the settings must be one JSON object";
    return false;
  }
  for (const auto& [name, value] : document.items()) {
    const SettingInfo* info = FindSetting(name);
    if (info == nullptr) {
      *error = file.string() + ": unknown setting \"" + name + "\" (known: " + KnownNames() + ")";
      return false;
    }
    std::optional<std::string> valueText = ValueText(*info, value, &reason);
    if (!valueText) {
      *error = file.string() + ": setting \"" + name + "\" " + reason;
      return false;
    }
    loaded.values_[name] = std::move(*valueText);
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

std::filesystem::path Settings::PathValue(std::string_view name, std::string_view fallback) const {
  const std::string value = Get(name);
  const std::filesystem::path path(value.empty() ? fallback : std::string_view(value));
  return path.is_absolute() ? path : stateDir_ / path;
}

std::filesystem::path Settings::DataDir() const { return PathValue("data_dir", "data"); }
std::filesystem::path Settings::InstallDir() const { return PathValue("install_dir", "install"); }
std::filesystem::path Settings::HivePath() const { return PathValue("hive", "registry.db"); }
std::filesystem::path Settings::AgentStorePath() const {
  return PathValue("agent_store", "agent.db");
}
std::filesystem::path Settings::LogDir() const { return PathValue("log_dir", "logs"); }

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
