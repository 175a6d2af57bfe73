#!/usr/bin/env bash
# A call through the running service against the same call as a one-shot
# command, and both against a bare process start: `tsched task list` on a
# state folder with 100 tasks. Prints milliseconds per call (median of N)
# and the ratios.
#
# Usage: bench-service.sh BUILD_DIR [N]
set -euo pipefail
build=${1:-build}
n=${2:-20}
tsched=$(realpath "$build/host/tsched")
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

"$tsched" install >/dev/null
start_serve
for i in $(seq 100); do "$tsched" task create "Task $i" >/dev/null; done

bare=$(median_ms /bin/true)
through=$(median_ms "$tsched" task list)

# CPU ticks (user + system) of the service while nothing is due.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$serve_pid/stat"; }
sleep 1
before=$(cpu_ticks)
sleep 10
after=$(cpu_ticks)
idle_ms=$(( (after - before) * 1000 / $(getconf CLK_TCK) ))
stop_serve
oneshot=$(median_ms "$tsched" task list)

awk -v bare="$bare" -v one="$oneshot" -v svc="$through" -v n="$n" -v idle="$idle_ms" 'BEGIN {
  printf "tsched task list, 100 tasks, median of %d calls\n", n
  printf "  bare process start (/bin/true)   %8.2f ms\n", bare
  printf "  one-shot (hosts the object)      %8.2f ms  %6.1fx the bare start\n", one, one / bare
  printf "  through the running service      %8.2f ms  %6.1fx the bare start, %.2fx the one-shot\n", svc, svc / bare, svc / one
  printf "service CPU time while idle for 10 s: %d ms\n", idle
}'
