// The engine's options as the settings give them: the one reading of
// "handlers", "time_zone", "task_log_max_bytes" and "stop_grace_seconds",
// for `tsched serve` and the one-shot `tsched agent run|next|list`.
#pragma once

#include <memory>
#include <string>

#include "agent/agt_engine.h"
#include "platform/settings.h"

namespace tsched {

// The folder of the tasks' output logs.
std::filesystem::path TaskLogDir(const platform::Settings& settings);

// The zone schedules in local time are read in: "time_zone", else the
// system's. Null with the reason in *error for an unknown zone.
std::shared_ptr<const agent::AgtTimeZone> ScheduleZone(const platform::Settings& settings,
                                                       std::string* error);

// Every option but the host. False with the setting and the reason in
// *error when a setting cannot be used.
//
// What "time_zone" and "handlers" give is kept for the process, keyed by
// the settings' text, so that the check every command makes at its start
// (CheckEngineSettings) and the reading that follows parse each once.
bool EngineOptionsFromSettings(const platform::Settings& settings, agent::AgtEngineOptions* options,
                               std::string* error);

// Checks "time_zone" and "handlers" as the engine reads them. False with
// the setting and the reason in *error.
bool CheckEngineSettings(const platform::Settings& settings, std::string* error);

}  // namespace tsched
