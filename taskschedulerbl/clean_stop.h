// The record a clean stop leaves beside the container, so that the next
// start can skip comparing the stores.
//
// The record names every file that holds a store (the container, the
// registry hive, the agent's task file) with what tells one version of it
// from another: the file's identity, size and times, and for an SQLite
// database the change counter of its header, which every committed write
// moves. A stop writes the record only when the object ended knowing that
// the copies hold what the registry holds. Any later write to any store,
// by this program or another, changes a stamp; the next start then finds
// the record no longer matching and compares the stores as after a crash.
// A record that is missing, torn or of another form is simply not a match.
//
// Thread-safety: free functions; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace clean_stop {

// The stamps of `files`, one line each, in the given order. Empty when a
// file is missing or cannot be read: a store that is not there is never
// vouched for.
std::string StampFiles(const std::vector<std::filesystem::path>& files);

// Whether the record at `marker` holds exactly `stamps`.
bool MarkerMatches(const std::filesystem::path& marker, const std::string& stamps);

// Writes the record atomically (a temporary file renamed over it). It is
// not forced to disk: a record lost in a power cut only costs the next
// start its comparison, and the stores it names were made durable before.
// False with the reason in *error.
bool WriteMarker(const std::filesystem::path& marker, const std::string& stamps,
                 std::string* error);

// Removes the record; a missing one is fine.
void RemoveMarker(const std::filesystem::path& marker);

}  // namespace clean_stop
