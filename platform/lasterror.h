// The calling thread's last error code, as the platform keeps it. Each
// thread has its own value; a new thread starts at ERROR_SUCCESS. Functions
// of the stand-ins set it when they fail and leave it alone on success.
#pragma once

#include "platform/winerror.h"
#include "platform/wintypes.h"

DWORD GetLastError();
void SetLastError(DWORD error);
