// The cause of the last failure of a store's file (a full disk, a
// read-only file or folder, an I/O error, an agent task that another
// product owns) in words, kept for the process so
// that a host can name it beside a caller's fixed status text ("Failed to
// create task: no space left on device (/state/registry.db)").
//
// Thread-safety: any thread; the record is shared by the whole process, so
// a host compares serials taken around its own call.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Keeps `cause` as the last storage failure and advances the serial.
void RecordStorageFailure(const std::string& cause);

// Advances with every recorded failure; 0 before the first.
std::uint64_t StorageFailureSerial();

// The last recorded cause when one was recorded after `serial` (a value of
// StorageFailureSerial taken before), else empty.
std::string StorageFailureSince(std::uint64_t serial);

}  // namespace platform
