// The COM-state block that a host process may share with the bridges it
// loads.
//
// A host that sets COM up itself exports from its program
//
//   extern "C" HostComStateBlock* CisbMs();
//
// returning a block that lives as long as the process. The program must put
// the export in its dynamic symbol table (linked with ENABLE_EXPORTS or
// -rdynamic). Bridges find it once per process and then, inside `section`,
// count their set-ups and shut-downs and read the flags:
//   - hostOwnsCom set and hostReleasingCom clear: the host's COM serves the
//     bridge, which calls neither CoInitializeEx nor CoUninitialize;
//   - otherwise the bridge sets COM up on its thread itself.
// Without the export every bridge manages COM itself.
//
// The host initialises `section` before the first bridge runs and changes
// the fields only inside it.
#pragma once

#include "platform/sync.h"
#include "platform/wintypes.h"

struct HostComStateBlock {
  CRITICAL_SECTION section;
  // The host has set COM up for the threads that run bridges.
  LONG hostOwnsCom = 0;
  // The host is taking its COM set-up down: bridges set up their own.
  LONG hostReleasingCom = 0;
  // Bridge set-ups and shut-downs seen so far.
  LONG bridgeInitCount = 0;
  LONG bridgeShutdownCount = 0;
};

// The name of the host's export.
inline constexpr const char* kHostComStateExport = "CisbMs";

// The export's type.
using HostComStateExport = HostComStateBlock* (*)();

// The host's block, or null when the process has none. Resolved on the first
// call in the process and never again (a failed resolution is not retried).
// Any thread may call.
HostComStateBlock* ResolveHostComState();

// ERROR_SUCCESS when the block was found; otherwise why not: the system
// error of the export lookup, or 13 when the export returned null (or the
// error was not positive). Resolves first when needed.
DWORD HostComStateStatus();

namespace agt_internal {
// For tests only: forgets the resolution so that the next call resolves
// again, looking for `exportName` instead of "CisbMs" (a name the program
// does not export simulates a host without the block). Not safe while a
// bridge is in use.
void ResetHostComStateForTesting(const char* exportName = kHostComStateExport);
}  // namespace agt_internal
