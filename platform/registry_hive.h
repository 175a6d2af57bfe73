// Which hive the process's registry functions use.
//
// By default the hive is the file named by the setting "hive"
// (platform::CurrentSettings().HivePath()), opened for reading and writing
// and created when missing, on the first registry call. A host or a test may
// point the process at another file, open a file read-only, or use a private
// hive in memory. Choosing another hive invalidates every handle opened on
// the previous one (ERROR_INVALID_HANDLE).
//
// Several processes may use one hive file at once (SQLite with a rollback journal; a busy
// hive is waited for). A process must not carry an open hive across fork():
// close it with CloseHive() before forking when the child uses the registry.
// A child that inherited an open file hive leaves that connection untouched
// and opens the file again on its first call.
//
// Thread-safety: any thread may call these functions; calls that run while
// the hive is being switched finish on the hive they started with.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/registry.h"

namespace platform::registry {

enum class HiveAccess { kReadWrite, kReadOnly };

// Opens the hive file `path` now and makes it the process's hive. Read-write
// creates the file (mode 0600) and its folder when missing; read-only fails
// with ERROR_FILE_NOT_FOUND when the file does not exist and never creates
// anything. On failure the previous hive stays in use; HiveErrorDetail()
// tells why.
LONG UseHive(const std::filesystem::path& path, HiveAccess access = HiveAccess::kReadWrite);

// Makes a new, empty hive in memory the process's hive.
LONG UseInMemoryHive();

// Returns to the default hive of the settings, opened on the next call.
void UseDefaultHive();

// Closes the hive's connection. A file hive is opened again by the next call
// and its handles stay valid; a memory hive is lost with its handles.
void CloseHive();

// The detail of the last hive failure seen by the calling thread: operation,
// file and SQLite's message.
std::string HiveErrorDetail();

// For tests: makes a hive current for the lifetime of the object and puts the
// previous choice back afterwards.
class ScopedHive {
 public:
  // A private hive in memory.
  ScopedHive();
  // The file `path` (see UseHive).
  explicit ScopedHive(const std::filesystem::path& path,
                      HiveAccess access = HiveAccess::kReadWrite);
  ~ScopedHive();
  ScopedHive(const ScopedHive&) = delete;
  ScopedHive& operator=(const ScopedHive&) = delete;

  // ERROR_SUCCESS when the hive was opened.
  LONG status() const { return status_; }

  struct Saved;

 private:
  std::unique_ptr<Saved> saved_;
  LONG status_ = ERROR_SUCCESS;
};

}  // namespace platform::registry
