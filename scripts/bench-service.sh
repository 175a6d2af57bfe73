#!/usr/bin/env bash
# A call through the running service against the same call as a one-shot
# command, and both against a bare process start: `tsched task list` on a
# state folder with 100 tasks. The processor time of the client of that
# forwarded call against a bare process start's. Then the service's resident
# memory with 1,000 tasks against the size of the container file. Prints
# milliseconds per call (median of N) and the ratios.
#
# Usage: bench-service.sh BUILD_DIR [N] [TASKS_FOR_MEMORY] [CPU_RUNS]
set -euo pipefail
build=${1:-build}
n=${2:-20}
memory_tasks=${3:-1000}
cpu_runs=${4:-200}
tsched=$(realpath "$build/host/tsched")
# The full host program tsched starts for what it does not forward.
full=$(realpath "$build/libexec/tsched/tsched-host")
work=$(mktemp -d)
serve_pid=
cleanup() {
  [ -n "$serve_pid" ] && kill -TERM "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export TSCHED_STATE_DIR="$work/state" TSCHED_PASSPHRASE='bench phrase'

# Median milliseconds of N runs of a command.
median_ms() {
  local times=()
  for _ in $(seq "$n"); do
    local start end
    start=${EPOCHREALTIME/./}
    "$@" >/dev/null 2>&1
    end=${EPOCHREALTIME/./}
    times+=($((end - start)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.2f", a[int((NR+1)/2)]/1000}'
}

start_serve() {
  "$tsched" serve >/dev/null 2>&1 &
  serve_pid=$!
  for _ in $(seq 100); do
    [ -S "$TSCHED_STATE_DIR/tsched.sock" ] && return
    sleep 0.1
  done
  echo "bench-service: tsched serve did not start" >&2
  exit 1
}
stop_serve() {
  kill -TERM "$serve_pid"
  wait "$serve_pid" || true
  serve_pid=
}

# Median processor milliseconds (user + system, as the kernel accounts them
# to the process) of CPU_RUNS runs of a command, its output dropped. Unlike
# wall time, this leaves out the wait for the service's answer and is little
# moved by other load on the machine.
median_cpu_ms() {
  python3 - "$cpu_runs" "$@" <<'EOF'
import os, statistics, sys
runs, argv = int(sys.argv[1]), sys.argv[2:]
null = os.open(os.devnull, os.O_RDWR)
actions = [(os.POSIX_SPAWN_DUP2, null, fd) for fd in (0, 1, 2)]
times = []
for _ in range(runs):
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    if status != 0:
        sys.exit(f"bench-service: {' '.join(argv)} failed ({status})")
    times.append(usage.ru_utime + usage.ru_stime)
print(f"{statistics.median(times) * 1000:.3f}")
EOF
}

# Creates tasks "Task FROM" to "Task TO" through the running service.
create_tasks() {
  for i in $(seq "$1" "$2"); do "$tsched" task create "Task $i" >/dev/null; done
}

# Median milliseconds of N writes of one task through the service
# (SetPropertiesEx), switching it off and on so that every call changes it.
median_set_ms() {
  local times=() state=no
  for _ in $(seq "$n"); do
    local start end
    start=${EPOCHREALTIME/./}
    "$tsched" task set "Task 50" "ENABLED=$state" >/dev/null 2>&1
    end=${EPOCHREALTIME/./}
    times+=($((end - start)))
    [ "$state" = no ] && state=yes || state=no
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.2f", a[int((NR+1)/2)]/1000}'
}

# A /proc/PID/status field of the service, in KiB.
status_kib() { awk -v key="$1:" '$1 == key {print $2}' "/proc/$serve_pid/status"; }

"$tsched" install >/dev/null
start_serve
create_tasks 1 100

bare=$(median_ms /bin/true)
through=$(median_ms "$tsched" task list)
set_small=$(median_set_ms)
cpu_bare=$(median_cpu_ms /bin/true)
cpu_forwarded=$(median_cpu_ms "$tsched" task list)
cpu_full=$(median_cpu_ms "$full" task list)

# CPU ticks (user + system) of the service while nothing is due.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$serve_pid/stat"; }
sleep 1
before=$(cpu_ticks)
sleep 10
after=$(cpu_ticks)
idle_ms=$(((after - before) * 1000 / $(getconf CLK_TCK)))
stop_serve
oneshot=$(median_ms "$tsched" task list)

awk -v bare="$bare" -v one="$oneshot" -v svc="$through" -v n="$n" -v idle="$idle_ms" 'BEGIN {
  printf "tsched task list, 100 tasks, median of %d calls\n", n
  printf "  bare process start (/bin/true)   %8.2f ms\n", bare
  printf "  one-shot (hosts the object)      %8.2f ms  %6.1fx the bare start (target 3x)\n", one, one / bare
  printf "  through the running service      %8.2f ms  %6.1fx the bare start, %.2fx the one-shot\n", svc, svc / bare, svc / one
  printf "service CPU time while idle for 10 s: %d ms\n", idle
}'
awk -v bare="$cpu_bare" -v fwd="$cpu_forwarded" -v full="$cpu_full" -v n="$cpu_runs" 'BEGIN {
  printf "client CPU (user + system) of tsched task list through the service, median of %d\n", n
  printf "  bare process start (/bin/true)   %8.3f ms\n", bare
  printf "  tsched (the forwarding client)   %8.3f ms  %6.1fx the bare start (target 3x)\n", fwd, fwd / bare
  printf "  the full host program forwarding %8.3f ms  %6.1fx the bare start\n", full, full / bare
}'

# Resident memory: a fresh service on the full container, after one listing
# of every task (the working set of a real use), and the same service with
# no tasks as the floor of the program itself.
start_serve
sleep 1
empty_rss=$(status_kib VmRSS)
create_tasks 101 "$memory_tasks"
set_large=$(median_set_ms)
stop_serve
start_serve
"$tsched" task list >/dev/null
rss=$(status_kib VmRSS)
hwm=$(status_kib VmHWM)
stop_serve
container=$(stat -c %s "$TSCHED_STATE_DIR/data/TaskSchedulerBL.xml")
agent_store=$(du -k "$TSCHED_STATE_DIR"/agent*.db 2>/dev/null | awk '{s += $1} END {print s + 0}')

awk -v rss="$rss" -v hwm="$hwm" -v empty="$empty_rss" -v bytes="$container" \
  -v tasks="$memory_tasks" -v agent="$agent_store" -v small="$set_small" -v large="$set_large" 'BEGIN {
  kib = bytes / 1024
  printf "tsched serve, %d tasks\n", tasks
  printf "  container file                   %8.0f KiB\n", kib
  printf "  agent task store                 %8d KiB\n", agent
  printf "  service, no tasks (VmRSS)        %8d KiB\n", empty
  printf "  service, %d tasks (VmRSS)      %8d KiB  %6.2fx the container (target 3x)\n", tasks, rss, rss / kib
  printf "  service, %d tasks (VmHWM)      %8d KiB  %6.2fx the container\n", tasks, hwm, hwm / kib
  printf "  growth over the empty service    %8d KiB  %6.2fx the container\n", rss - empty, (rss - empty) / kib
  printf "tsched task set through the service (SetPropertiesEx, one task)\n"
  printf "  100 tasks stored                 %8.2f ms\n", small
  printf "  %d tasks stored               %8.2f ms  %6.2fx the 100-task write\n", tasks, large, large / small
}'
