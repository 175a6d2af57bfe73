// SchedulerLock: the business object's own re-entrant lock. Every read or
// change of the task store, the container, the software id and the LPC
// client happens while it is held. Distinct from BlObject's Lock/Unlock.
#pragma once

#include "platform/sync.h"

class SchedulerLock {
 public:
  SchedulerLock() { InitializeCriticalSection(&section_); }
  ~SchedulerLock() { DeleteCriticalSection(&section_); }
  SchedulerLock(const SchedulerLock&) = delete;
  SchedulerLock& operator=(const SchedulerLock&) = delete;

  void Enter() { EnterCriticalSection(&section_); }
  void Leave() { LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION section_;
};

// Holds a SchedulerLock for the lifetime of the guard.
class SchedulerLockGuard {
 public:
  explicit SchedulerLockGuard(SchedulerLock& lock) : lock_(lock) { lock_.Enter(); }
  ~SchedulerLockGuard() { lock_.Leave(); }
  SchedulerLockGuard(const SchedulerLockGuard&) = delete;
  SchedulerLockGuard& operator=(const SchedulerLockGuard&) = delete;

 private:
  SchedulerLock& lock_;
};
