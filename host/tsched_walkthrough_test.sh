#!/usr/bin/env bash
# The README's walk-through as a new user types it: a task named Demo,
# due at the next minute of the real clock, assigned for the common module
# and run by the walk-through's handler under `tsched serve`. The name Demo
# is what every command shows and takes: agent list, task next|history|run,
# agent history by the task's name and by its external id, the watch event,
# the handler's environment and its log's file name.
#
# Usage: tsched_walkthrough_test.sh PATH_TO_TSCHED
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
test_begin "$1"
repo=$(realpath "$(dirname "${BASH_SOURCE[0]}")/..")

export TSCHED_STATE_DIR="$work/state" TSCHED_PASSPHRASE='walk-through phrase'
"$tsched" install >/dev/null || { echo "cannot install" >&2; exit 1; }
# The handler of `make run`'s settings, and one that notes its environment.
cat >"$work/env.sh" <<'EOF'
#!/bin/sh
echo "$TSCHED_TASK_NAME|${TSCHED_DISPLAY_NAME-unset}" >> env.txt
EOF
chmod +x "$work/env.sh"
cat >"$TSCHED_STATE_DIR/settings.json" <<EOF
{"handlers": {"DEMO": ["$repo/scripts/demo-handler.sh"], "ENV": ["$work/env.sh"]},
 "time_zone": "UTC"}
EOF

"$tsched" serve >"$work/serve.out" 2>&1 &
serve_pid=$!
if ! wait_for test -S "$TSCHED_STATE_DIR/tsched.sock"; then
  cat "$work/serve.out" >&2
  fail "tsched serve did not come up"
  exit 1
fi
"$tsched" watch >"$work/watch.out" 2>&1 &
watch_pid=$!
sleep 0.3

# --- a task due at the next minute, as the README makes it ---
# The checks below run before the due minute: leave them at least 15 seconds
# (commands are slow under the sanitizers), waiting for the next minute when
# this one is too far gone.
second=$((10#$(date -u +%S)))
[ "$second" -ge 45 ] && sleep $((61 - second))
due_time=$(date -u -d '+1 minute' +%H:%M)
due=$(date -u -d '+1 minute' +%Y-%m-%dT%H:%M:00+00:00)
"$tsched" task create Demo --schedule "daily at $due_time" >/dev/null || fail "task create"
"$tsched" task assign Demo --external-id CO-DEMO --type DEMO --caller-id BO_DEMO >/dev/null ||
  fail "task assign"

check "task next Demo gives the due minute" test "$("$tsched" task next demo)" = "$due"
listed=$("$tsched" --no-headers agent list)
guid=$(awk -F'\t' '$2 == "DEMO" {print $1}' <<<"$listed")
check "the assignment made one agent task: $listed" grep -Eq '^\{[0-9a-f-]+\}$' <<<"$guid"
check "agent list shows Demo beside it: $listed" \
  test "$(awk -F'\t' '$2 == "DEMO" {print $NF}' <<<"$listed")" = Demo
check "agent list --json names the task" \
  grep -q '"taskName": "Demo"' <<<"$("$tsched" agent list --json)"
listed=$("$tsched" task list)
check "task list shows the next run: $listed" grep -q "^Demo .*CO-DEMO  *$due  *-\$" <<<"$listed"

wait_for() {  # longer than the library's: the minute may still be 60 s away
  for _ in $(seq 750); do "$@" && return 0; sleep 0.1; done
  return 1
}
check "the handler ran at the minute" wait_for test -s "$TSCHED_STATE_DIR/demo-runs.log"
check "demo-runs.log names Demo: $(cat "$TSCHED_STATE_DIR/demo-runs.log" 2>/dev/null)" \
  grep -q "ran task Demo (agent task $guid, type DEMO" "$TSCHED_STATE_DIR/demo-runs.log"
sleep 0.5

# --- what the run left, by the task's name ---
history=$("$tsched" --no-headers task history Demo)
check "task history Demo: the scheduled run succeeded at the minute: $history" \
  test "$(cut -f1,3-5 <<<"$history")" = "$due"$'\tsucceeded\t0\tschedule'
check "each run names the task and its agent task" \
  test "$(cut -f9,10 <<<"$history")" = "Demo"$'\t'"$guid"
check "agent history takes the task's name" test "$("$tsched" --no-headers agent history demo)" = "$history"
check "agent history takes the external id" test "$("$tsched" --no-headers agent history CO-DEMO)" = "$history"
check "task history takes the external id" test "$("$tsched" --no-headers task history co-demo)" = "$history"
check "agent history still takes the agent task" test "$("$tsched" --no-headers agent history "$guid")" = "$history"
check "task list shows the last result" grep -q "^Demo .*  succeeded\$" <<<"$("$tsched" task list)"
check "the task's log is named with Demo: $(ls "$TSCHED_STATE_DIR/task-logs")" \
  compgen -G "$TSCHED_STATE_DIR/task-logs/Demo+_*.log" >/dev/null
check "the watch event of the run names Demo" \
  grep -q "\"event\":\"finished\",\"task\":\"$guid\",\"task_name\":\"Demo\"" "$work/watch.out"

# --- running it now, through the service ---
out=$("$tsched" task run Demo)
check "task run Demo starts a run: $out" grep -q '^started run [0-9a-f]*$' <<<"$out"
runs_logged() { [ "$(wc -l <"$TSCHED_STATE_DIR/demo-runs.log")" -ge "$1" ]; }
check "the run by hand ran" wait_for runs_logged 2
sleep 0.3
check "its history says manual" \
  test "$("$tsched" --no-headers task history Demo --limit 1 | cut -f5)" = manual

# --- an agent task that belongs to no task keeps its own name ---
printf '{"name": "Loose", "taskType": "ENV", "owningSoftware": "HOST_TP_2200", "enabled": true}' |
  "$tsched" agent put >/dev/null || fail "agent put"
"$tsched" agent run Loose >/dev/null || fail "agent run Loose"
check "Loose ran" wait_for grep -q '^Loose|' "$TSCHED_STATE_DIR/env.txt"
check "its handler has no TSCHED_DISPLAY_NAME" grep -qx 'Loose|unset' "$TSCHED_STATE_DIR/env.txt"
check "agent list shows its own name for it" \
  test "$("$tsched" --no-headers agent list | awk -F'\t' '$1 == "Loose" {print $NF}')" = Loose

# --- names the task commands refuse ---
out=$("$tsched" task next Nobody 2>&1)
check "an unknown task exits 1 as the task commands do: $out" \
  test $? -eq 1 -a "$out" = "tsched: 0xC013002B No task named Nobody"
"$tsched" task create Lonely >/dev/null || fail "task create Lonely"
out=$("$tsched" --no-headers task history Lonely 2>&1)
check "a task never assigned says so: $out" test $? -eq 1
check "...and how to assign it" grep -q "Lonely is not assigned.*tsched task assign" <<<"$out"
out=$("$tsched" agent next Demo 2>&1)
check "agent next points to the task command: $out" grep -q "see 'tsched task next Demo'" <<<"$out"

kill -TERM "$serve_pid"
wait "$serve_pid" 2>/dev/null
serve_pid=
wait "$watch_pid" 2>/dev/null

# --- the same without the service: the run happens here ---
"$tsched" task assign Demo --external-id TP-DEMO --software-id HOST_TP_2200 --type ENV >/dev/null ||
  fail "a second assignment"
out=$("$tsched" task run Demo)
check "a one-shot task run runs both agent tasks, each named: $out" \
  test "$(grep -c ': run [0-9a-f]*: succeeded, result 0$' <<<"$out")" = 2
check "the product's agent task ran with the task's name" \
  grep -qx 'TP-DEMO|Demo' "$TSCHED_STATE_DIR/env.txt"
check "task next labels each agent task" \
  test "$("$tsched" task next Demo --count 4 | cut -f2 | LC_ALL=C sort -u | tr '\n' ' ')" = "TP-DEMO $guid "
check "task history has the runs of both" \
  test "$("$tsched" --no-headers task history Demo | cut -f10 | LC_ALL=C sort -u | tr '\n' ' ')" = "TP-DEMO $guid "

test_end "walk-through: the task's name shown and taken everywhere"
