// Fault injection into the registry, for tests.
//
// A fault names an operation and, optionally, a key path (and a value name);
// calls that match it are counted, and from the (skip + 1)th matching call on
// it fails `count` calls with `error` instead of touching the hive (kForever:
// every call from then on). A failed call leaves the hive unchanged and its
// out-parameters as for any failure. Typical uses:
//   fail once:            {op, path, error}                    (skip 0, count 1)
//   fail from then on:    {op, path, error, 0, kForever}
//   fail the Nth call:    {op, path, error, N - 1, 1}
//
// A fault may also carry an action, run (outside the fault lock) each time it
// fires, just before the call fails: a test makes a process die there, in the
// middle of a change, with {op, path, error, N - 1, 1, {}, [] { raise(SIGKILL); }}.
//
// kAny matches every faultable call (open, create, set, delete value, delete
// key, commit) that its path and value name match: with an empty path,
// {FaultOp::kAny, {}, error, k - 1, 1} fails the k-th registry change of any
// kind, which is how a test walks a fault through every step of an operation.
// Reads of values and enumerations are not faultable.
//
// kCommit is the commit of a RegistryTransaction (registry_transaction.h):
// its path is always empty, so only faults without a path match it; a failed
// commit rolls the transaction back.
//
// Key paths are full paths below HKEY_LOCAL_MACHINE without a leading
// backslash ("SOFTWARE\\Velmora\\Virerado\\Tasks"), compared without regard
// to case; an empty path matches every key. For open and create the path is
// the key being opened or created, for delete key the key being deleted, for
// set and delete value the key holding the value.
//
// Thread-safety: any thread may add or clear faults; matching is atomic with
// the countdown.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "platform/registry.h"

namespace platform::registry {

enum class FaultOp { kOpenKey, kCreateKey, kSetValue, kDeleteValue, kDeleteKey, kCommit, kAny };

struct Fault {
  static constexpr int kForever = -1;

  Fault(FaultOp op, std::wstring keyPath = {}, LONG error = ERROR_ACCESS_DENIED, int skip = 0,
        int count = 1, std::wstring valueName = {}, std::function<void()> action = {})
      : op(op),
        keyPath(std::move(keyPath)),
        error(error),
        skip(skip),
        count(count),
        valueName(std::move(valueName)),
        action(std::move(action)) {}

  FaultOp op;
  std::wstring keyPath;  // empty: any key
  LONG error;
  int skip;                      // matching calls that still succeed first
  int count;                     // failures, or kForever
  std::wstring valueName;        // set/delete value only; empty: any value
  std::function<void()> action;  // run when the fault fires; may be empty
};

// Adds a fault; returns its id for FaultHits and RemoveFault.
int InjectFault(const Fault& fault);
void RemoveFault(int id);
void ClearFaults();
// How many calls the fault has failed so far (0 for an unknown id).
int FaultHits(int id);

// Removes the fault it added when it dies.
class ScopedFault {
 public:
  explicit ScopedFault(const Fault& fault) : id_(InjectFault(fault)) {}
  ~ScopedFault() { RemoveFault(id_); }
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;

  int hits() const { return FaultHits(id_); }

 private:
  int id_;
};

namespace detail {
// Called by each faultable operation before it touches the hive: the error to
// return, or ERROR_SUCCESS to go on.
LONG CheckFault(FaultOp op, const std::wstring& keyPath, const std::wstring& valueName = {});
}  // namespace detail

}  // namespace platform::registry
