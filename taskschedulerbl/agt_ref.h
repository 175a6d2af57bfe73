// Reference-counted bases of the agent bridge's own objects.
//
// Each count starts at 1 (the creator's reference) and the last release
// destroys the object through its virtual destructor; nothing else deletes
// it. Both bases are counted in platform::LiveComObjects(), so tests can see
// a bridge or an enumerator wrapper that was never released.
//
// AddRef and Release may be called from any thread.
#pragma once

#include <atomic>

#include "platform/com_object.h"
#include "platform/wintypes.h"

class AgtRef {
 public:
  AgtRef(const AgtRef&) = delete;
  AgtRef& operator=(const AgtRef&) = delete;

  // Both return the new count.
  LONG AddRef() { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }
  LONG Release() {
    const LONG left = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  AgtRef() = default;
  virtual ~AgtRef() = default;

 private:
  std::atomic<LONG> refCount_{1};
  platform::ComObjectLifetime lifetime_;
};

// The base of the bridge, whose Release must first take its callback's lock
// (see AgtSchedulerImp::Release); so this base only counts.
class AgtCallBackRef {
 public:
  AgtCallBackRef(const AgtCallBackRef&) = delete;
  AgtCallBackRef& operator=(const AgtCallBackRef&) = delete;

  // Returns the new count.
  LONG AddRef() { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }

 protected:
  AgtCallBackRef() = default;
  virtual ~AgtCallBackRef() = default;

  // Takes one reference away and returns the new count; the caller destroys
  // the object when it reaches 0.
  LONG DropRef() { return refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

 private:
  std::atomic<LONG> refCount_{1};
  platform::ComObjectLifetime lifetime_;
};
