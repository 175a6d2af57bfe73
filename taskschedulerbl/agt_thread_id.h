// The 32-bit id of the calling thread, as the bridge records it (never 0).
#pragma once

#include <unistd.h>

#include "platform/wintypes.h"

inline DWORD AgtCurrentThreadId() { return static_cast<DWORD>(gettid()); }
