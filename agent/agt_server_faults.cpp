/*
 * Matches injected faults against each call by interface, method and task name. Matching faults
 * are checked in the order added, and the first that is not still skipping answers the call. Each
 * use counts down the fault and removes it once spent.
 */
#include "agent/agt_server_faults.h"

#include "agent/agt_task_filter.h"

namespace agent {
namespace {

bool SameTask(const std::wstring& wanted, std::wstring_view taskName) {
  if (wanted.empty()) {
    return true;
  }
  const auto a = FoldTaskName(wanted);
  const auto b = FoldTaskName(taskName);
  // When either name cannot be folded, the names are compared exactly, with letter case.
  return a && b ? *a == *b : wanted == taskName;
}

}  // namespace

void AgtServerFaults::Add(AgtServerFault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(std::move(fault));
}

void AgtServerFaults::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
}

HRESULT AgtServerFaults::Check(std::string_view interface, std::string_view method,
                               std::wstring_view taskName) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if ((!it->interface.empty() && it->interface != interface) ||
        (!it->method.empty() && it->method != method) || !SameTask(it->taskName, taskName)) {
      continue;
    }
    // A fault with skip 2 lets two matching calls through and fails the third.
    if (it->skip > 0) {
      --it->skip;
      continue;
    }
    const HRESULT hr = it->hr;
    // The fault is erased only when it has fired its last failure: with count 2 it fires at 2→1,
    // then at 1→0 it fires and is removed. The erased iterator is not touched again because the
    // function returns next.
    if (it->count != AgtServerFault::kForever && --it->count <= 0) {
      faults_.erase(it);
    }
    ++fired_;
    return hr;
  }
  return S_OK;
}

int AgtServerFaults::Fired() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fired_;
}

}  // namespace agent
