// The calling thread's identity, as the platform numbers threads.
#pragma once

#include "platform/wintypes.h"

// The 32-bit id of the calling thread; never 0, unique among live threads.
DWORD GetCurrentThreadId();
