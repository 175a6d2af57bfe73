// Re-entrant critical sections and interlocked counters.
//
// A CRITICAL_SECTION may be entered again by the thread that holds it; each
// EnterCriticalSection needs its LeaveCriticalSection. Any thread may use the
// interlocked functions on a LONG that other threads touch only through them.
#pragma once

#include <mutex>

#include "platform/wintypes.h"

struct CRITICAL_SECTION {
  std::recursive_mutex mutex;
};

void InitializeCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
// Returns TRUE when the section was entered (it is then held once more).
BOOL TryEnterCriticalSection(CRITICAL_SECTION* section);

// Each returns the value after the change, as the platform does.
LONG InterlockedIncrement(volatile LONG* value);
LONG InterlockedDecrement(volatile LONG* value);
// These return the value before the change.
LONG InterlockedExchange(volatile LONG* target, LONG value);
LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand);

namespace platform {

// Holds a critical section for the lifetime of the guard.
class CriticalSectionGuard {
 public:
  explicit CriticalSectionGuard(CRITICAL_SECTION* section) : section_(section) {
    EnterCriticalSection(section_);
  }
  ~CriticalSectionGuard() { LeaveCriticalSection(section_); }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

 private:
  CRITICAL_SECTION* section_;
};

}  // namespace platform
