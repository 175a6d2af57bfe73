// The host program's COM-state block ("CisbMs"), which the object's agent
// bridges look up in the program. tsched does not set COM up for the
// object's threads, so the block says so and every bridge sets up its own.
// Only the tsched program defines it (host_test leaves this file out).
#include "taskschedulerbl/agt_host_com_state.h"

extern "C" __attribute__((visibility("default"))) HostComStateBlock* CisbMs() {
  static HostComStateBlock* const block = [] {
    auto* made = new HostComStateBlock();
    InitializeCriticalSection(&made->section);
    return made;
  }();
  return block;
}
