// Arbitrary bytes as a state folder's settings.json, loaded as every command
// loads it. What must hold:
// - a refusal names the file, says why and leaves the settings given
//   unchanged;
// - the values loaded are known settings of their kind (integers in their
//   range), and written back as a settings file they load to the same values.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/settings.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// One state folder for the process, removed at exit (and so never
// destroyed before). The environment must not override the file.
const std::filesystem::path& StateDir() {
  static const std::filesystem::path* const dir = [] {
    for (const platform::SettingInfo& info : platform::KnownSettings()) {
      unsetenv(platform::Settings::EnvironmentName(info.name).c_str());
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "settings-fuzz-XXXXXX");
    Check(mkdtemp(pattern.data()) != nullptr);
    return new std::filesystem::path(pattern);
  }();
  static const bool removedAtExit = std::atexit([] {
                                      std::error_code ignored;
                                      std::filesystem::remove_all(*dir, ignored);
                                    }) == 0;
  (void)removedAtExit;
  return *dir;
}

void WriteSettings(std::string_view bytes) {
  std::ofstream out(StateDir() / "settings.json", std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Check(out.good());
}

// The file that gives `settings` their values, from their text forms.
nlohmann::json FileOf(const platform::Settings& settings) {
  nlohmann::json file = nlohmann::json::object();
  for (const platform::SettingInfo& info : platform::KnownSettings()) {
    // Unset when the fallback is what comes back, whichever fallback.
    const std::string text = settings.Get(info.name, "a");
    if (text == "a" && settings.Get(info.name, "b") == "b") continue;
    using Kind = platform::SettingInfo::Kind;
    if (info.kind == Kind::kText || info.kind == Kind::kPath) {
      file[info.name] = text;
      continue;
    }
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    Check(!value.is_discarded());
    if (info.kind == Kind::kInteger) {
      Check(value.is_number_integer());
      const std::int64_t number = value.get<std::int64_t>();
      Check(number >= info.min && number <= info.max);
    } else if (info.kind == Kind::kBoolean) {
      Check(value.is_boolean());
    } else {
      Check(value.is_object());
    }
    file[info.name] = value;
  }
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  WriteSettings(std::string_view(reinterpret_cast<const char*>(data), size));
  platform::Settings loaded(StateDir());
  loaded.Set("passphrase", "before");
  std::string error;
  if (!platform::Settings::Load(StateDir(), &loaded, &error)) {
    const std::string file = (StateDir() / "settings.json").string();
    Check(error.size() > file.size() + 2 && error.compare(0, file.size(), file) == 0);
    Check(loaded.Get("passphrase") == "before");
    return 0;
  }
  const nlohmann::json file = FileOf(loaded);
  WriteSettings(file.dump());
  platform::Settings again;
  Check(platform::Settings::Load(StateDir(), &again, &error));
  Check(FileOf(again) == file);
  for (const platform::SettingInfo& info : platform::KnownSettings()) {
    Check(again.Get(info.name) == loaded.Get(info.name));
  }
  return 0;
}
