#include "host/state_folder.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "hostcontracts/log_sinks.h"
#include "platform/codepage.h"
#include "taskschedulerbl/container_paths.h"

namespace tsched {
namespace {

namespace fs = std::filesystem;

// Files SQLite and the store's own lock keep beside a database file.
constexpr std::array<std::string_view, 5> kStoreCompanions = {"", "-journal", "-wal", "-shm",
                                                              ".lock"};

// Names the system makes in the state folder whatever the settings say.
constexpr std::array<std::string_view, 7> kStateNames = {
    "data", "logs", "task-logs", "settings.json", "tsched.lock", "tsched.sock", "http.token",
};

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

// The names one folder may hold: exact names, and prefixes of a name the
// system completes (temporary files, rotated logs).
struct Allowed {
  std::set<std::string, std::less<>> names;
  std::vector<std::string> tempPrefixes;     // "<name>.tmp-" + anything
  std::vector<std::string> rotatedPrefixes;  // "<name>." + digits

  void AddStore(const std::string& file) {
    for (std::string_view suffix : kStoreCompanions) names.insert(file + std::string(suffix));
    // A lock named after the store without its extension.
    if (const fs::path stem = fs::path(file).stem(); stem != fs::path(file)) {
      names.insert(stem.string() + ".lock");
    }
  }

  bool Holds(std::string_view name) const {
    if (names.contains(name)) return true;
    for (const std::string& prefix : tempPrefixes) {
      if (StartsWith(name, prefix) && name.size() > prefix.size()) return true;
    }
    for (const std::string& prefix : rotatedPrefixes) {
      if (StartsWith(name, prefix) && AllDigits(name.substr(prefix.size()))) return true;
    }
    return false;
  }
};

fs::path Normal(const fs::path& path) { return path.lexically_normal(); }

// The first entry directly below `folder`, for a path of the settings that
// lies inside it; empty for a path elsewhere.
std::string FirstPartInside(const fs::path& folder, const fs::path& path) {
  const fs::path relative = Normal(path).lexically_relative(Normal(folder));
  if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".") return {};
  return relative.begin()->string();
}

// The entries of `folder` in name order; a missing folder has none.
bool ListFolder(const fs::path& folder, std::vector<std::string>* names, std::string* error) {
  std::error_code ec;
  // Through a link too: a state folder given as a link to a home folder is
  // that home folder.
  const fs::file_status status = fs::status(folder, ec);
  if (ec || !fs::is_directory(status)) return true;  // missing, or checked later
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names->push_back(it->path().filename().string());
  }
  if (ec) {
    *error = "cannot read " + folder.string() + ": " + ec.message();
    return false;
  }
  std::sort(names->begin(), names->end());
  return true;
}

bool FindForeign(const fs::path& folder, const Allowed& allowed, fs::path* foreign,
                 std::string* error) {
  std::vector<std::string> names;
  if (!ListFolder(folder, &names, error)) return false;
  for (const std::string& name : names) {
    if (!allowed.Holds(name)) {
      *foreign = folder / name;
      return false;
    }
  }
  return true;
}

}  // namespace

bool HoldsOnlyStateFiles(const platform::Settings& settings, fs::path* foreign,
                         std::string* error) {
  foreign->clear();
  const fs::path stateDir = Normal(settings.StateDir());
  const fs::path dataDir = Normal(settings.DataDir());
  const fs::path logDir = Normal(settings.LogDir());
  // Folders that coincide (a data folder set to the state folder) share one
  // list of names.
  std::map<fs::path, Allowed> folders;

  Allowed& state = folders[stateDir];
  for (std::string_view name : kStateNames) state.names.emplace(name);
  // What a setting places inside the state folder is the system's too.
  for (const platform::SettingInfo& info : platform::KnownSettings()) {
    if (info.kind != platform::SettingInfo::Kind::kPath || settings.Get(info.name).empty()) {
      continue;
    }
    if (std::string part = FirstPartInside(stateDir, settings.PathValue(info.name, ""));
        !part.empty()) {
      state.names.insert(part);
    }
  }

  Allowed& data = folders[dataDir];
  const std::string container = platform::WideToUtf8(container_paths::kDataFileName);
  data.names.insert(container);
  data.names.insert(platform::WideToUtf8(container_paths::kLockFileName));
  const std::string cleanStop = platform::WideToUtf8(container_paths::kCleanStopFileName);
  data.names.insert(cleanStop);
  data.tempPrefixes.push_back(cleanStop + ".tmp-");
  data.tempPrefixes.push_back(container + ".tmp-");

  Allowed& logs = folders[logDir];
  logs.names.insert(logging::kLogFileName);
  logs.rotatedPrefixes.push_back(std::string(logging::kLogFileName) + ".");

  // A store may sit in any of these folders; its companions go with it.
  for (const fs::path& store : {settings.HivePath(), settings.AgentStorePath()}) {
    if (auto folder = folders.find(Normal(store).parent_path()); folder != folders.end()) {
      folder->second.AddStore(store.filename().string());
    }
  }

  std::set<fs::path> checked;
  for (const fs::path& folder : {stateDir, dataDir, logDir}) {
    if (checked.insert(folder).second && !FindForeign(folder, folders[folder], foreign, error)) {
      return false;
    }
  }
  return true;
}

}  // namespace tsched
