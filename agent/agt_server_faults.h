// Fault injection for the agent scheduler server, so that tests reach every
// failure branch of its clients.
//
// A fault names an interface ("IAgtScheduler", "IAgtTask", "IAgtSchedule",
// "IAgtTaskEnum") and a method by its name in that interface ("GetTask",
// "put_DisplayName", "First"...), the HRESULT to answer, how many calls it
// fails (kForever: every call from then on), and optionally the one task it
// applies to (compared without regard to letter case; empty: every task).
// For IAgtScheduler the task is the call's name argument; for IAgtTask and
// IAgtSchedule the task the object belongs to; IAgtTaskEnum calls have no
// task, so only faults without a task name reach them.
//
// An empty interface or method matches every interface or method, and `skip`
// lets that many matching calls through before the fault starts failing:
// {"", "", hr, 1, {}, k - 1} fails the k-th call of any method, whichever
// object it reaches, so a test can walk a fault through every agent call of
// an operation.
//
// A failing call returns the fault's HRESULT before doing anything, so its
// out-parameters hold what a failing call of the server leaves: null.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hresult.h"

namespace agent {

struct AgtServerFault {
  static constexpr int kForever = -1;

  std::string interface;
  std::string method;
  HRESULT hr = E_FAIL;
  int count = 1;  // calls that fail; kForever for every call
  std::wstring taskName;
  int skip = 0;  // matching calls that still succeed first
};

class AgtServerFaults {
 public:
  AgtServerFaults() = default;
  AgtServerFaults(const AgtServerFaults&) = delete;
  AgtServerFaults& operator=(const AgtServerFaults&) = delete;

  // Adds a fault; faults are checked in the order added, and the first that
  // matches a call answers it.
  void Add(AgtServerFault fault);
  void Clear();

  // The HRESULT the call should answer: a matching fault's (counting one use
  // of it), or S_OK to go on.
  HRESULT Check(std::string_view interface, std::string_view method, std::wstring_view taskName);

  // Calls that faults answered so far, for tests that check a fault fired.
  int Fired() const;

 private:
  mutable std::mutex mutex_;
  std::vector<AgtServerFault> faults_;
  int fired_ = 0;
};

}  // namespace agent
