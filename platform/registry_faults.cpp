/*
 * Keeps a process-wide table of armed faults under one mutex, keyed by rising ids so that
 * iteration follows injection order. CheckFault advances the seen count of each matching fault in
 * turn and returns the error of the first one whose window covers the call. Faults after that one
 * are not counted for that call.
 */
#include "platform/registry_faults.h"

#include <map>
#include <mutex>

#include "platform/registry_text.h"

namespace platform::registry {
namespace {

struct Armed {
  Fault fault;
  std::string foldedPath;
  std::string foldedValue;
  int seen = 0;  // matching calls so far
  int hits = 0;  // of which failed
};

std::mutex faultMutex;
std::map<int, Armed> faults;  // guarded by faultMutex, in order of injection
int nextId = 1;               // guarded by faultMutex

// A name FoldName rejects folds to an empty string, which in a stored fault matches any path or
// value.
std::string Fold(const std::wstring& name) { return FoldName(name).value_or(std::string()); }

}  // namespace

int InjectFault(const Fault& fault) {
  std::lock_guard<std::mutex> lock(faultMutex);
  const int id = nextId++;
  faults.emplace(id, Armed{fault, Fold(fault.keyPath), Fold(fault.valueName)});
  return id;
}

void RemoveFault(int id) {
  std::lock_guard<std::mutex> lock(faultMutex);
  faults.erase(id);
}

void ClearFaults() {
  std::lock_guard<std::mutex> lock(faultMutex);
  faults.clear();
}

int FaultHits(int id) {
  std::lock_guard<std::mutex> lock(faultMutex);
  const auto found = faults.find(id);
  return found == faults.end() ? 0 : found->second.hits;
}

namespace detail {

LONG CheckFault(FaultOp op, const std::wstring& keyPath, const std::wstring& valueName) {
  std::unique_lock<std::mutex> lock(faultMutex);
  if (faults.empty()) {
    return ERROR_SUCCESS;
  }
  const std::string path = Fold(keyPath);
  const std::string value = Fold(valueName);
  for (auto& [id, armed] : faults) {
    if ((armed.fault.op != op && armed.fault.op != FaultOp::kAny) ||
        (!armed.foldedPath.empty() && armed.foldedPath != path) ||
        (!armed.foldedValue.empty() && armed.foldedValue != value)) {
      continue;
    }
    // This is the zero-based index among matching calls: with skip 2 and count 1, positions 0 and
    // 1 succeed, 2 fails, and 3 on are exhausted.
    const int position = armed.seen++;
    const bool exhausted =
        armed.fault.count != Fault::kForever && position >= armed.fault.skip + armed.fault.count;
    if (position >= armed.fault.skip && !exhausted) {
      ++armed.hits;
      const LONG error = armed.fault.error;
      if (armed.fault.action) {
        // A copy: the action may remove its own fault.
        const std::function<void()> action = armed.fault.action;
        // The lock is released so the action may call RemoveFault or InjectFault; the loop is left
        // right after, so the map is not touched again.
        lock.unlock();
        action();
      }
      return error;
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace detail
}  // namespace platform::registry
