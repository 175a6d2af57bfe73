/*
 * Keeps the process's latest storage failure cause beside a serial, both under one mutex; a caller
 * takes the serial before its work and afterwards gets the cause only if the serial has moved.
 */
#include "platform/storage_failure.h"

#include <mutex>

namespace platform {
namespace {

std::mutex mutex;
std::uint64_t serial = 0;  // guarded by mutex
std::string lastCause;     // guarded by mutex

}  // namespace

void RecordStorageFailure(const std::string& cause) {
  std::lock_guard<std::mutex> lock(mutex);
  lastCause = cause;
  ++serial;
}

std::uint64_t StorageFailureSerial() {
  std::lock_guard<std::mutex> lock(mutex);
  return serial;
}

std::string StorageFailureSince(std::uint64_t since) {
  std::lock_guard<std::mutex> lock(mutex);
  return serial > since ? lastCause : std::string();
}

}  // namespace platform
