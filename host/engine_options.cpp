/*
 * Builds the engine's options from the settings. Paths are taken straight from them, and numbers
 * go through a parser that falls back to a default. The time zone and handler table go through one
 * process-wide record guarded by a mutex, which keeps the last parse of each keyed by its
 * setting's text. The check before a command and the reading after it therefore share one parse,
 * and a changed text is parsed anew and replaces the cached one.
 */
#include "host/engine_options.h"

#include <charconv>
#include <cstdint>
#include <mutex>

namespace tsched {
namespace {

// A whole-number setting (the settings file checked its range), or
// `fallback` when unset or unreadable (an environment override may hold
// anything).
std::int64_t NumberSetting(const platform::Settings& settings, std::string_view name,
                           std::int64_t fallback) {
  const std::string text = settings.Get(name);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Anything but whole digits falls back: "12abc" stops early at "abc", "-5" parses but is
  // negative, and "" is unset.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) {
    return fallback;
  }
  return value;
}

// The last zone and handler table read, by their settings' text.
struct ParsedEngineSettings {
  std::mutex mutex;
  std::string zoneName;
  std::shared_ptr<const agent::AgtTimeZone> zone;
  bool handlersRead = false;
  std::string handlersText;
  agent::AgtHandlerTable handlers;
};

ParsedEngineSettings& Parsed() {
  static ParsedEngineSettings parsed;
  return parsed;
}

bool HandlerTable(const platform::Settings& settings, agent::AgtHandlerTable* out,
                  std::string* error) {
  const std::string text = settings.Get("handlers");
  ParsedEngineSettings& parsed = Parsed();
  {
    std::lock_guard<std::mutex> lock(parsed.mutex);
    // handlersRead tells a table never read apart from one read from an empty text.
    if (parsed.handlersRead && parsed.handlersText == text) {
      *out = parsed.handlers;
      return true;
    }
  }
  // Parsed outside the lock; a failed parse leaves the record as it was.
  agent::AgtHandlerTable table;
  if (!agent::ParseHandlerTable(text, &table, error)) return false;
  std::lock_guard<std::mutex> lock(parsed.mutex);
  parsed.handlersRead = true;
  parsed.handlersText = text;
  parsed.handlers = table;
  *out = std::move(table);
  return true;
}

}  // namespace

std::filesystem::path TaskLogDir(const platform::Settings& settings) {
  return settings.PathValue("task_log_dir", "task-logs");
}

std::shared_ptr<const agent::AgtTimeZone> ScheduleZone(const platform::Settings& settings,
                                                       std::string* error) {
  const std::string zone = settings.Get("time_zone");
  // An empty setting means the system zone, which is not cached.
  if (zone.empty()) return agent::AgtTimeZone::System();
  ParsedEngineSettings& parsed = Parsed();
  {
    std::lock_guard<std::mutex> lock(parsed.mutex);
    if (parsed.zone && parsed.zoneName == zone) return parsed.zone;
  }
  std::shared_ptr<const agent::AgtTimeZone> named = agent::AgtTimeZone::Named(zone, error);
  if (!named) {
    *error = "time_zone: " + *error;
    return named;
  }
  std::lock_guard<std::mutex> lock(parsed.mutex);
  parsed.zoneName = zone;
  parsed.zone = named;
  return named;
}

bool EngineOptionsFromSettings(const platform::Settings& settings, agent::AgtEngineOptions* options,
                               std::string* error) {
  options->storePath = settings.AgentStorePath();
  options->taskLogDir = TaskLogDir(settings);
  options->workingDirectory = settings.StateDir();
  options->taskLogMaxBytes =
      static_cast<std::uint64_t>(NumberSetting(settings, "task_log_max_bytes", 1024 * 1024));
  options->stopGrace = std::chrono::seconds(NumberSetting(settings, "stop_grace_seconds", 10));
  options->zone = ScheduleZone(settings, error);
  // A bad zone stops here, so the handlers are not read and *error names the zone.
  if (!options->zone) return false;
  return HandlerTable(settings, &options->handlers, error);
}

bool CheckEngineSettings(const platform::Settings& settings, std::string* error) {
  if (!ScheduleZone(settings, error)) return false;
  agent::AgtHandlerTable handlers;
  return HandlerTable(settings, &handlers, error);
}

}  // namespace tsched
