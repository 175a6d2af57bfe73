// The processes that belong to one run of a handler, found again from what
// marks them, so that a run can be ended as a whole: when its handler has
// ended and left processes behind, when the service stops, and when a
// restarted service finds a run of its crashed predecessor still going.
//
// A process belongs to the run when it is
// - the handler's own process: its pid with the start time recorded when it
//   was started (a pid alone may name another process by now);
// - in the handler's process group, while that group is known to be the
//   run's (the handler's process lives, or it ended a moment ago under
//   this service's watch: a group id is not reused while the group has
//   members);
// - or carries the run's id (TSCHED_RUN_ID=<id>) in its environment, which
//   every process the handler starts inherits unless it clears it. This
//   also finds processes that left the handler's session.
// A process that both left the session and cleared its environment is not
// found; a cgroup would find it, but the service may not be able to make
// one, so this is the one rule everywhere.
//
// Only processes whose environment the service may read are found by the
// run id: as root, every one; otherwise those of the service's own user,
// which are the only ones its handlers can start.
//
// Thread-safety: free functions; any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace agent {

struct AgtRunIdentity {
  std::string runId;              // empty: not matched by environment
  pid_t leader = 0;               // the handler's process; 0 unknown
  std::uint64_t leaderStart = 0;  // its start (ProcessStartTicks); 0 unknown
  // Members of the leader's process group count (see above). Ignored
  // without a leader start.
  bool groupIsTheRuns = false;
};

// A process's start time in clock ticks after boot (/proc/<pid>/stat); a
// zombie's too. 0 when there is no such process.
std::uint64_t ProcessStartTicks(pid_t pid);

// Whether the process `pid` that started at `start` still runs (not a
// zombie). False for an unknown start.
bool ProcessIsLive(pid_t pid, std::uint64_t start);

// The live processes of the run, the calling process excepted.
std::vector<pid_t> FindRunProcesses(const AgtRunIdentity& run);

// Sends `signal` to each process of the run, each one checked again through
// a pidfd so that a pid reused meanwhile is never signalled. Returns how
// many were signalled.
std::size_t SignalRunProcesses(const AgtRunIdentity& run, int signal);

// Ends the run's processes: SIGTERM, up to `grace` for them to end, then
// SIGKILL to the rest. Blocks until none is left (or a few seconds past
// the SIGKILL). Returns how many there were at first.
std::size_t StopRunProcesses(const AgtRunIdentity& run, std::chrono::milliseconds grace);

}  // namespace agent
