#!/usr/bin/env bash
# How the commands grow with the number of tasks: at 100, 1,000 and 10,000
# tasks (or the sizes given), each against a floor measured in the same run,
# since the build machines are shared and noisy. The task sets are made
# from a real entry: one task made by `task create`, exported, and repeated
# under other names, then taken in by `task import`, as a user would.
#
# Prints one line per measurement: what, tasks, the figure, its floor, the
# ratio, and what the floor is.
#
# Usage: bench-scale.sh BUILD_DIR [TASKS...]
set -euo pipefail
build=${1:-build}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100 1000 10000)
tsched=$(realpath "$build/host/tsched")
schema=$(realpath "$(dirname "$0")/../schema/TaskSchedulerBL.xsd")
runs=${BENCH_RUNS:-3}
work=$(mktemp -d)
serve_pid=
cleanup() {
  if [ -n "$serve_pid" ]; then
    kill -TERM "$serve_pid" 2>/dev/null || true
    wait "$serve_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
export TSCHED_PASSPHRASE='bench phrase'
unset TSCHED_HIVE TSCHED_AGENT_STORE TSCHED_DATA_DIR

now_us() { echo "${EPOCHREALTIME/./}"; }

# Milliseconds of one run of a command (its output dropped).
once_ms() {
  local start end
  start=$(now_us)
  "$@" >/dev/null 2>&1
  end=$(now_us)
  awk -v t=$((end - start)) 'BEGIN {printf "%.2f", t / 1000}'
}

# Median milliseconds of $runs runs.
median_ms() {
  local times=()
  for _ in $(seq "$runs"); do times+=("$(once_ms "$@")"); done
  printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

sum() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a + b}'; }
report() {  # report WHAT TASKS VALUE FLOOR FLOOR_TEXT [UNIT]
  awk -v what="$1" -v n="$2" -v value="$3" -v floor="$4" -v text="$5" -v unit="${6:-ms}" \
    'BEGIN {printf "%-44s %6d tasks %10.1f %-3s floor %10.1f %-3s %6.2fx  (floor: %s)\n", what, n, value, unit, floor, unit, (floor > 0 ? value / floor : 0), text}'
}

# Processor time (user + system) of a process in milliseconds.
cpu_ms_of() {
  awk -v hz="$(getconf CLK_TCK)" '{sub(/^.*\) /, ""); printf "%.1f", ($12 + $13) * 1000 / hz}' "/proc/$1/stat"
}

start_serve() {
  "$tsched" serve >/dev/null 2>&1 &
  serve_pid=$!
  for _ in $(seq 600); do
    [ -S "$TSCHED_STATE_DIR/tsched.sock" ] && return
    sleep 0.05
  done
  echo "bench-scale: tsched serve did not start" >&2
  exit 1
}
stop_serve() {
  kill -TERM "$serve_pid"
  wait "$serve_pid" || true
  serve_pid=
}

# The import form of N tasks, each as `task create` makes one.
export TSCHED_STATE_DIR="$work/template"
"$tsched" install >/dev/null
"$tsched" task create "Template" >/dev/null
"$tsched" task export "$work/one.xml" >/dev/null
make_set() {  # make_set N FILE
  python3 - "$work/one.xml" "$1" "$2" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
task = re.search(r'( *<Task id="Template">.*?</Task>\n)', text, re.S).group(1)
head, tail = text.split(task)
with open(sys.argv[3], "w", encoding="utf-8") as out:
    out.write(head)
    for i in range(1, int(sys.argv[2]) + 1):
        out.write(task.replace("Template", "Task %d" % i))
    out.write(tail)
PY
}

# One registry transaction of the rows an import of N tasks writes: a key
# per task with the values a task has.
registry_floor_ms() {  # registry_floor_ms N VALUES_PER_TASK
  python3 - "$1" "$2" "$work/rows.sql" <<'PY'
import sys
n, values, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
with open(path, "w") as out:
    out.write("PRAGMA synchronous=FULL; PRAGMA journal_mode=DELETE;\n")
    out.write("CREATE TABLE k(id INTEGER PRIMARY KEY, name TEXT);\n")
    out.write("CREATE TABLE v(key INTEGER, name TEXT, data BLOB);\n")
    out.write("CREATE INDEX vk ON v(key);\nBEGIN;\n")
    for i in range(n):
        out.write("INSERT INTO k VALUES(%d, '{%08d-0000-0000-0000-000000000000}');\n" % (i, i))
        for j in range(values):
            out.write("INSERT INTO v VALUES(%d, 'Value%d', 'some text of a value');\n" % (i, j))
    out.write("COMMIT;\n")
PY
  local times=()
  for _ in $(seq "$runs"); do
    rm -f "$work/rows.db"
    times+=("$(once_ms sqlite3 "$work/rows.db" ".read $work/rows.sql")")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

bare=$(median_ms /bin/true)
echo "bench-scale: a bare process start (/bin/true) takes $bare ms; $runs runs per median"
for n in "${sizes[@]}"; do
  export TSCHED_STATE_DIR="$work/state-$n"
  "$tsched" install >/dev/null
  make_set "$n" "$work/set.xml"
  container="$TSCHED_STATE_DIR/data/TaskSchedulerBL.xml"

  # Import: one validation, one durable save, one registry transaction.
  validate=$(median_ms xmllint --noout --schema "$schema" "$work/set.xml")
  save=$(median_ms dd if="$work/set.xml" of="$work/saved.xml" bs=1M conv=fsync)
  # As many values per task as the hive of the one template task holds.
  values=$(sqlite3 "$work/template/registry.db" "SELECT count(*) FROM hive_values")
  rows=$(registry_floor_ms "$n" "$values")
  floor=$(sum "$(sum "$validate" "$save")" "$rows")
  report "task import (one-shot)" "$n" "$(once_ms "$tsched" task import "$work/set.xml")" "$floor" \
    "xmllint --schema + fsynced copy + one sqlite3 transaction"

  # A one-shot read after a clean stop (the first command leaves the record).
  "$tsched" task list >/dev/null
  load=$(median_ms xmllint --noout --schema "$schema" "$container")
  floor=$(sum "$bare" "$load")
  report "task list (one-shot, after a clean stop)" "$n" "$(median_ms "$tsched" task list)" \
    "$floor" "bare start + xmllint --schema of the container"
  report "task export (one-shot)" "$n" "$(median_ms "$tsched" task export "$work/out.xml")" \
    "$floor" "the same"

  # Through the service.
  start_ns=$(now_us)
  start_serve
  "$tsched" task show "Task 1" >/dev/null
  first=$(awk -v t=$(($(now_us) - start_ns)) 'BEGIN {printf "%.1f", t / 1000}')
  report "service start to its first answer" "$n" "$first" "$floor" "one-shot floor above"
  parse=$(median_ms xmllint --noout "$container")
  before=$(cpu_ms_of "$serve_pid")
  wall=$(median_ms "$tsched" task list)
  after=$(cpu_ms_of "$serve_pid")
  per_call=$(awk -v a="$before" -v b="$after" -v r="$runs" 'BEGIN {printf "%.2f", (b - a) / r}')
  report "task list through the service (service CPU)" "$n" "$per_call" "$parse" \
    "xmllint parse of the container"
  report "task list through the service (client wall)" "$n" "$wall" "$parse" "the same"
  create_times=()
  for i in $(seq "$runs"); do
    create_times+=("$(once_ms "$tsched" task create "Extra $i")")
  done
  create=$(printf '%s\n' "${create_times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  report "task create through the service" "$n" "$create" "$bare" "bare start"
  kib=$(stat -c %s "$container" | awk '{printf "%.0f", $1 / 1024}')
  rss=$(awk '$1 == "VmRSS:" {print $2}' "/proc/$serve_pid/status")
  hwm=$(awk '$1 == "VmHWM:" {print $2}' "/proc/$serve_pid/status")
  report "service resident memory (VmRSS)" "$n" "$rss" "$kib" "the container file" KiB
  report "service peak memory (VmHWM)" "$n" "$hwm" "$kib" "the container file" KiB
  stop_serve
  rm -rf "$TSCHED_STATE_DIR"
done
