// What a state folder holds: only the files and folders the system itself
// makes there. install re-permissions a folder it is pointed at, so it first
// makes sure the folder is a state folder (or empty) and not, through a
// slip of --state-dir, a folder of other files.
#pragma once

#include <filesystem>
#include <string>

#include "platform/settings.h"

namespace tsched {

// Looks through the state folder of `settings` and the data and log folders
// that install re-permissions. True when each holds only what the system
// makes there, or is missing or empty. False with *foreign set to the first
// entry (in name order, state folder first) that does not belong; false with
// *foreign empty and the reason in *error when a folder cannot be read.
// Names the system makes: the data, log and task-log folders, the registry
// hive and the agent store with their journals, write-ahead files and lock,
// settings.json, tsched.lock, tsched.sock and http.token, and whatever a
// path setting names inside the folder; in the data folder the container,
// its lock and a save's temporary files; in the log folder tsched.log and
// its rotated copies.
bool HoldsOnlyStateFiles(const platform::Settings& settings, std::filesystem::path* foreign,
                         std::string* error);

}  // namespace tsched
