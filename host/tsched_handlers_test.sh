#!/usr/bin/env bash
# What a handler gets and what it leaves: only the allowed environment (run
# one-shot and by the service, as the service's user and as a run-as user),
# no process of a run alive after its end unless its handler keeps them, a
# run by hand while one goes as the handler's overlap policy says, and
# never two copies of a task after the service was killed and started again.
#
# Usage: tsched_handlers_test.sh PATH_TO_TSCHED
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
test_begin "$1"

export TSCHED_STATE_DIR="$work/state" TSCHED_PASSPHRASE='handler test phrase'
# What the service has and no handler may see, and what it passes on.
export TSCHED_STRAY=stray STRAY_VARIABLE=stray LANG=C.UTF-8 TZ=UTC
"$tsched" install >/dev/null || { echo "cannot install" >&2; exit 1; }
out=$work/out
mkdir -p "$out" && chmod 1777 "$out" && chmod o+x "$work"

cat >"$work/leave.sh" <<'EOS'
#!/bin/sh
sleep 300 &
echo $! > "$OUT/$TSCHED_TASK_NAME.child"
EOS
cat >"$work/slow.sh" <<'EOS'
#!/bin/sh
echo $$ >> "$OUT/slow.pids"
exec sleep 300
EOS
chmod 755 "$work"/*.sh
cat >"$TSCHED_STATE_DIR/settings.json" <<EOF
{"handlers": {"ENV": ["/usr/bin/env"],
              "LEAVE": {"command": ["$work/leave.sh"], "env": {"OUT": "$out"}},
              "KEEP": {"command": ["$work/leave.sh"], "env": {"OUT": "$out"},
                       "keep_processes": true},
              "SLOW": {"command": ["$work/slow.sh"], "env": {"OUT": "$out"}},
              "QUEUED": {"command": ["$work/slow.sh"], "env": {"OUT": "$out/queued"},
                         "overlap": "queue"}},
 "time_zone": "UTC", "stop_grace_seconds": 2}
EOF

put() {  # put NAME TYPE [RUN_AS_USER [SCHEDULE_JSON]]
  local schedule=${4:-'{"scheduleType": 5}'}
  printf '{"name": "%s", "taskType": "%s", "enabled": true, "owningSoftware": "HOST_TP_2200",
           "runAs": {"user": "%s"}, "schedule": %s}' "$1" "$2" "${3:-}" "$schedule" |
    "$tsched" agent put >/dev/null || fail "put $1"
}
history_field() {  # history_field NAME FIELD(1-based, tab separated) of the newest run
  "$tsched" --no-headers agent history "$1" --limit 1 | head -1 | cut -f"$2"
}
status_is() {  # status_is NAME STATUS: the newest run's
  test "$(history_field "$1" 3)" = "$2"
}
start_service() {
  "$tsched" serve >>"$work/serve.out" 2>&1 &
  serve_pid=$!
  wait_for test -S "$TSCHED_STATE_DIR/tsched.sock" || fail "tsched serve did not come up"
}
stop_service() {  # stop_service SIGNAL
  kill "-$1" "$serve_pid"
  wait "$serve_pid" 2>/dev/null
  serve_pid=
}
# The names of the variables a task's handler got: its log holds one run.
variables_of() {
  sed -n '2,$p' "$TSCHED_STATE_DIR"/task-logs/"$1"-*.log | cut -d= -f1 | sort | tr '\n' ' '
}

# --- the environment, as a table: how the run starts x whom it runs as ---
users=(self)
if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1; then users+=(nobody); fi
expected="HOME LANG LOGNAME PATH SHELL TSCHED_OWNING_SOFTWARE TSCHED_RUN_ID TSCHED_TASK_NAME \
TSCHED_TASK_TYPE TZ USER "
for mode in one-shot served; do
  [ "$mode" = served ] && start_service
  for user in "${users[@]}"; do
    name="env-$mode-$user"
    put "$name" ENV "$([ "$user" = self ] || echo "$user")"
    "$tsched" agent run "$name" >/dev/null || fail "$name: agent run"
    wait_for status_is "$name" succeeded || fail "$name: did not succeed"
    check "$name: only the allowed variables ($(variables_of "$name"))" \
      test "$(variables_of "$name")" = "$expected"
    check "$name: no trace of the pass phrase" \
      bash -c "! grep -q 'handler test phrase' '$TSCHED_STATE_DIR'/task-logs/$name-*.log"
    want_user=$([ "$user" = self ] && id -un || echo "$user")
    check "$name: USER is the account it runs as" \
      grep -q "^USER=$want_user\$" "$TSCHED_STATE_DIR"/task-logs/"$name"-*.log
  done
done

# --- what a run leaves behind ---
# Whether a process runs: a zombie that init has not reaped yet does not.
running() {
  local state
  state=$(sed 's/.*) //' "/proc/${1:-0}/stat" 2>/dev/null | cut -c1)
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}
not() { ! "$@"; }
put leaver LEAVE
put keeper KEEP
for task in leaver keeper; do
  rm -f "$out/$task.child"
  "$tsched" agent run "$task" >/dev/null || fail "$task: agent run"
  wait_for test -s "$out/$task.child" || fail "$task: its child was not started"
  wait_for status_is "$task" succeeded || fail "$task: did not succeed"
done
child=$(cat "$out/leaver.child" 2>/dev/null)
check "the child a handler left is stopped when its run ends" \
  wait_for not running "${child:-0}"
check "the run says so" bash -c "'$tsched' --no-headers agent history leaver --limit 1 | grep -q 'left running'"
kept=$(cat "$out/keeper.child" 2>/dev/null)
check "with keep_processes the child lives on" running "${kept:-0}"
[ -n "$kept" ] && kill "$kept" 2>/dev/null

# --- a run by hand while one goes: the handler queues one ---
mkdir -p "$out/queued" && chmod 1777 "$out/queued"
put queued QUEUED
"$tsched" agent run queued >/dev/null || fail "queued: agent run"
check "a second run by hand waits for the first" \
  bash -c "'$tsched' agent run queued | grep -q 'starts when'"
check "a third is refused while one waits" not "$tsched" agent run queued
# A waiting run is recorded when it starts.
check "the first still runs, alone" \
  test "$("$tsched" --no-headers agent history queued | cut -f3 | tr '\n' ' ')" = "running "

# --- the service killed during a run, then started again ---
alive_slow() {  # how many handlers of the slow task are alive
  local n=0 pid
  for pid in $(cat "$out/slow.pids" 2>/dev/null); do
    running "$pid" && n=$((n + 1))
  done
  echo "$n"
}
slow_alive_is() { test "$(alive_slow)" = "$1"; }
put slow SLOW "" '{"scheduleType": 0, "dailyRepeatDays": 1, "startYear": 2020, "startMonth": 1,
  "startDay": 1, "startHour": 0, "startMinute": 0, "repeatable": true, "repeatOption": 0,
  "repeatInterval": 1, "untilOption": 1, "untilDuration": 1439}'
"$tsched" agent run slow >/dev/null || fail "agent run slow"
wait_for slow_alive_is 1 || fail "the slow handler did not start"
stop_service KILL
check "the handler outlives the killed service" test "$(alive_slow)" = 1
start_service
check "the restarted service stopped the run it found alive" \
  wait_for bash -c "'$tsched' --no-headers agent history slow --limit 5 | grep -q 'still ran when the service started again'"
# Past the next occurrence: one copy at most, and the task runs again.
max=0
for _ in $(seq 140); do
  n=$(alive_slow)
  [ "$n" -gt "$max" ] && max=$n
  sleep 0.5
done
check "never more than one handler of the task alive (saw $max)" test "$max" -le 1
check "the task ran again at its next occurrence" test "$(alive_slow)" = 1
stop_service TERM
check "SIGTERM of the service leaves no handler of it" wait_for slow_alive_is 0

[ "$failures" -ne 0 ] && cat "$work/serve.out" >&2
test_end "handlers: all checks passed"
