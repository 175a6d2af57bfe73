#!/usr/bin/env bash
# The engine on the real clock: tasks run by `tsched agent run` and by a
# running `tsched serve`, on time, with their results in the history; a
# common-module task announced to `tsched watch`; SIGTERM with a handler
# still running.
#
# Usage: tsched_engine_test.sh PATH_TO_TSCHED
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
test_begin "$1"

export TSCHED_STATE_DIR="$work/state" TSCHED_PASSPHRASE='engine test phrase'
"$tsched" install >/dev/null || { echo "cannot install" >&2; exit 1; }

# A handler that notes its run, its input and its identity in the state
# folder (its working folder), and one that fails.
cat >"$work/note.sh" <<'EOF'
#!/bin/sh
input=$(cat)
echo "$TSCHED_TASK_NAME|$TSCHED_TASK_TYPE|$TSCHED_OWNING_SOFTWARE|$TSCHED_RUN_ID|$input|$(pwd)" >> runs.txt
echo "handler output for $TSCHED_TASK_NAME"
EOF
cat >"$work/fail.sh" <<'EOF'
#!/bin/sh
echo "about to fail" >&2
exit 3
EOF
printf '#!/bin/sh\nexec sleep 60\n' >"$work/slow.sh"
chmod +x "$work"/*.sh
cat >"$TSCHED_STATE_DIR/settings.json" <<EOF
{"handlers": {"NOTE": ["$work/note.sh"], "FAIL": ["$work/fail.sh"], "SLOW": ["$work/slow.sh"]},
 "time_zone": "UTC", "stop_grace_seconds": 2}
EOF

put() {  # put NAME TYPE [SCHEDULE_JSON]
  local schedule=${3:-'{"scheduleType": 5}'}
  printf '{"name": "%s", "taskType": "%s", "taskData": "<data n=\\"%s\\"/>", "enabled": true,
           "owningSoftware": "HOST_TP_2200", "schedule": %s}' "$1" "$2" "$1" "$schedule" |
    "$tsched" agent put >/dev/null || fail "put $1"
}
history_field() {  # history_field NAME FIELD(1-based, tab separated) of the newest run
  "$tsched" --no-headers agent history "$1" --limit 1 | head -1 | cut -f"$2"
}

# --- one-shot runs ---
put "Note Task" NOTE
out=$("$tsched" agent run "note task")
check "a one-shot run succeeds: $out" grep -q '^run [0-9a-f]*: succeeded, result 0$' <<<"$out"
check "the handler ran in the state folder with the task's data and identity" \
  grep -q "^Note Task|NOTE|HOST_TP_2200|[0-9a-f]*|<data n=\"Note Task\"/>|$TSCHED_STATE_DIR\$" \
  "$TSCHED_STATE_DIR/runs.txt"
check "the history shows the manual run" test "$(history_field 'Note Task' 3)" = succeeded
check "the run's trigger" test "$(history_field 'Note Task' 5)" = manual
check "the task's output is in its log" \
  grep -rq "handler output for Note Task" "$TSCHED_STATE_DIR/task-logs"

put Failing FAIL
"$tsched" agent run Failing >/dev/null
check "a failing handler fails the command" test $? -eq 1
check "its status and exit code are recorded" \
  test "$(history_field Failing 3)/$(history_field Failing 4)" = failed/3

put Orphan NOBODY-HANDLES-THIS
out=$("$tsched" agent run Orphan)
check "a task without a handler fails with 127: $out" grep -q 'failed, result 127 (no handler' <<<"$out"

"$tsched" agent run "no such task" >/dev/null 2>&1
check "running an unknown task exits 1" test $? -eq 1

# --- the service ---
"$tsched" serve >"$work/serve.out" 2>&1 &
serve_pid=$!
for _ in $(seq 100); do
  [ -S "$TSCHED_STATE_DIR/tsched.sock" ] && break
  sleep 0.1
done
if [ ! -S "$TSCHED_STATE_DIR/tsched.sock" ]; then
  cat "$work/serve.out" >&2
  fail "tsched serve did not come up"
  exit 1
fi

"$tsched" watch --count 200 >"$work/watch.out" 2>&1 &
watch_pid=$!
sleep 0.3

# A task due within seconds: wait for the end of a minute, then schedule it
# once at the next one.
second=$((10#$(date -u +%S)))
[ "$second" -lt 56 ] && sleep $((56 - second))
next=$(date -u -d '+1 minute' '+%Y %-m %-d %-H %-M')
read -r year month day hour minute <<<"$next"
put "On Time" NOTE "{\"scheduleType\": 3, \"startYear\": $year, \"startMonth\": $month,
  \"startDay\": $day, \"startHour\": $hour, \"startMinute\": $minute}"
for _ in $(seq 150); do
  grep -q '^On Time|' "$TSCHED_STATE_DIR/runs.txt" && break
  sleep 0.1
done
check "the task due at the minute ran" grep -q '^On Time|' "$TSCHED_STATE_DIR/runs.txt"
sleep 0.5
check "its scheduled run is in the history" test "$(history_field 'On Time' 5)" = schedule
started=$(history_field 'On Time' 1)
due=$(printf '%04d-%02d-%02dT%02d:%02d:00+00:00' "$year" "$month" "$day" "$hour" "$minute")
check "it started at its time ($started, due $due)" test "$started" = "$due"

# Through the service: run now, and a common-module task announced to the
# object that assigned it.
out=$("$tsched" agent run "Note Task")
check "a run through the service starts: $out" grep -q '^started run [0-9a-f]*$' <<<"$out"
"$tsched" task create Common >/dev/null || fail "task create"
"$tsched" task assign Common --external-id CO-E2E --type NOTE --caller-id BO_E2E >/dev/null ||
  fail "task assign"
guid=$("$tsched" --no-headers agent list | awk -F'\t' '$3 == "HOST_CO_2200" {print $1}' | head -1)
check "the assignment made an agent task" test -n "$guid"
"$tsched" agent run "$guid" >/dev/null || fail "agent run of the common task"
for _ in $(seq 50); do
  grep -q 'Scheduler.RunTask' "$work/watch.out" && break
  sleep 0.1
done
check "watch saw Scheduler.RunTask" grep -q '"Scheduler.RunTask"' "$work/watch.out"
check "the notification names the assigning object" grep -q 'BO_E2E' "$work/watch.out"
check "watch saw the task start" grep -q '"event":"started"' "$work/watch.out"
check "watch saw the task finish" grep -q '"event":"finished"' "$work/watch.out"

# SIGTERM while a handler runs: the handler is stopped, the run recorded as
# stopped, the service exits 0.
put Slow SLOW
"$tsched" agent run Slow >/dev/null || fail "agent run Slow"
sleep 0.5
kill -TERM "$serve_pid"
for _ in $(seq 100); do
  kill -0 "$serve_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$serve_pid" 2>/dev/null; then
  fail "tsched serve did not end after SIGTERM"
else
  wait "$serve_pid"
  check "tsched serve exits 0 after SIGTERM" test $? -eq 0
fi
serve_pid=
check "the running handler's run was stopped" test "$(history_field Slow 3)" = stopped
check "the socket is gone" test ! -e "$TSCHED_STATE_DIR/tsched.sock"
wait "$watch_pid" 2>/dev/null

if [ "$failures" -ne 0 ]; then
  echo "--- serve output" >&2
  cat "$work/serve.out" >&2
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "engine end to end: all checks passed"
