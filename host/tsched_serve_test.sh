#!/usr/bin/env bash
# Drives `tsched serve` on a fresh state folder: commands sent through its
# socket answer as the same commands run alone on a second folder (output,
# errors, exit code, standard input and secrets read from the client),
# `tsched watch` sees what a write publishes, the socket is owner-only, a
# second service is refused, SIGHUP with broken settings keeps serving,
# SIGTERM stops it cleanly. As root, a client of another user is refused.
# Usage: tsched_serve_test.sh PATH_TO_TSCHED
set -uo pipefail  # no -e: every check runs and failures are counted
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
test_begin "$1"
export TSCHED_PASSPHRASE='serve test pass phrase'
# A command that does not reach the service fails at once on the host lock
# the service holds, instead of waiting for it.
export TSCHED_HOST_LOCK_WAIT_MS=0
served="$work/served"
alone="$work/alone"
socket="$served/tsched.sock"
task_path() { printf '/businessObject/Tasks/Task[@id="%s"]' "$1"; }

# A committed batch that sets Nightly's SCHEDULER_ENABLED publishes Config.Refresh.
toggle_enabled() {
  printf '{"path": "%s/SCHEDULER_ENABLED", "data": {"name": "SCHEDULER_ENABLED", "type": "int", "value": %d}}\n' \
    "$(task_path Nightly | sed 's/"/\\"/g')" "$1" |
    "$tsched" --state-dir "$served" batch - >/dev/null 2>&1
}

# Output that differs by nature: the folder, generated task ids, and the
# notification of the object's start, which a command run alone causes and
# a command sent to the service does not.
normalize() {  # normalize FILE FOLDER
  sed -i -e "s|$2|STATE|g" -e 's/{[0-9A-F]\{8\}-[0-9A-F-]\{27\}}/{GUID}/g' "$1"
  python3 - "$1" <<'PY'
import json, sys
try:
    e = json.load(open(sys.argv[1]))
except ValueError:
    sys.exit(0)
if isinstance(e, dict) and isinstance(e.get("notifications"), list):
    e["notifications"] = [n for n in e["notifications"] if n["name"] != "BusinessObject.Available"]
    open(sys.argv[1], "w").write(json.dumps(e, indent=2) + "\n")
PY
}

# same ARGS...: runs the command on both folders (standard input from
# $work/in) and compares standard output, standard error and exit code.
same() {
  local a=0 b=0
  "$tsched" --state-dir "$served" "$@" <"$work/in" >"$work/s.out" 2>"$work/s.err" || a=$?
  "$tsched" --state-dir "$alone" "$@" <"$work/in" >"$work/a.out" 2>"$work/a.err" || b=$?
  normalize "$work/s.out" "$served"
  normalize "$work/s.err" "$served"
  normalize "$work/a.out" "$alone"
  normalize "$work/a.err" "$alone"
  [ "$a" = "$b" ] || fail "'$*': exit code $a through the service, $b alone: $(head -c 300 "$work/s.err")"
  cmp -s "$work/s.out" "$work/a.out" ||
    fail "'$*': standard output differs: $(diff "$work/s.out" "$work/a.out" | head -5)"
  cmp -s "$work/s.err" "$work/a.err" ||
    fail "'$*': standard error differs: $(diff "$work/s.err" "$work/a.err" | head -5)"
  return "$a"
}

for dir in "$served" "$alone"; do
  "$tsched" --state-dir "$dir" install >/dev/null || fail "install $dir"
done
: >"$work/in"

"$tsched" --state-dir "$served" serve 2>"$work/serve.err" &
serve_pid=$!
wait_for test -S "$socket" || { fail "no socket: $(cat "$work/serve.err")"; exit 1; }
[ "$(stat -c %a "$socket")" = 600 ] || fail "socket mode $(stat -c %a "$socket"), not 600"
grep -q "socket: *$socket" "$work/serve.err" || fail "the service does not say where its socket is"

# --- Forwarded commands answer as they do alone ---
same task create Nightly || fail "task create through the service"
same task create Nightly  # refused by the object: exit 1 on both
same task create 'say "hi"'  # refused before the object: exit 2 on both
same task list
same get
same --json invoke GetTaskNameList
same task show Nightly
same invoke NoSuchAction
same --user-type 0 get
same get /businessObject/NoSuchThing
same task bogus  # a usage error, found before anything is sent

# Standard input is read from the client.
echo '{"name": "SCHEDULER_ENABLED", "type": "int", "value": 0}' >"$work/in"
same set "$(task_path Nightly)/SCHEDULER_ENABLED" - || fail "set from standard input"
: >"$work/in"
same --json get "$(task_path Nightly)/SCHEDULER_ENABLED"
grep -q '"value": 0' "$work/s.out" || fail "set through the service not read back"
# ...and a file named relative to the client's working folder.
echo '{"name": "SCHEDULER_ENABLED", "type": "int", "value": 1}' >"$work/enabled.json"
for dir in "$served" "$alone"; do
  (cd "$work" && "$tsched" --state-dir "$dir" set "$(task_path Nightly)/SCHEDULER_ENABLED" \
    enabled.json >/dev/null) || fail "set of a file relative to the client's folder ($dir)"
done
head -c $((16 * 1024 * 1024 + 1)) /dev/zero >"$work/in"
same set "$(task_path Nightly)" -  # too large: refused alike
: >"$work/in"

# Secrets: the client reads them and the answer comes back.
protected=$(printf 'Sup3r-S3cret\n' | "$tsched" --state-dir "$alone" password protect)
printf '%s\n' "$protected" >"$work/in"
same decrypt-password || fail "decrypt-password through the service"
grep -qx 'Sup3r-S3cret' "$work/s.out" || fail "decrypt-password answer: $(cat "$work/s.out")"
: >"$work/in"
same decrypt-password  # nothing on standard input
printf 'Sup3r-S3cret\n' >"$work/in"
same task set Nightly RUNASUSER=scanner --password-stdin || fail "run-as password through the service"
: >"$work/in"
same task show Nightly
grep -q 'SCHEDULER_RUNASPASSWORD = \*\*\*\*\*\*\*\*' "$work/s.out" || fail "run-as password not set"
if grep -rq 'Sup3r-S3cret' "$served" "$work/serve.err"; then fail "a secret reached the service's files"; fi

# A command the service does not host runs in the client, as before.
"$tsched" --state-dir "$served" agent status >/dev/null || fail "agent status beside the service"

# --- watch sees what a write publishes ---
"$tsched" --state-dir "$served" watch >"$work/watch.out" 2>"$work/watch.err" &
watch_pid=$!
# Until the watcher is registered, writes may go unseen: write until it has
# seen one. A committed batch publishes Config.Refresh; task events of the
# engine may come in between.
for i in $(seq 50); do
  grep -q '"Config.Refresh"' "$work/watch.out" && break
  toggle_enabled $((i % 2))
  sleep 0.2
done
kill "$watch_pid" 2>/dev/null
wait "$watch_pid" 2>/dev/null
python3 - "$work/watch.out" <<'PY' || fail "watch lines: $(cat "$work/watch.out")"
import json, sys
lines = [json.loads(line) for line in open(sys.argv[1]).read().splitlines()]
refresh = [m for m in lines if m["type"] == "notification" and m["name"] == "Config.Refresh"]
sys.exit(0 if refresh and isinstance(refresh[0]["fields"], dict)
         and all(m["type"] in ("notification", "task_event") for m in lines) else 1)
PY

# --- One service per folder ---
status=0
"$tsched" --state-dir "$served" serve 2>"$work/second.err" || status=$?
[ "$status" = 2 ] || fail "a second service exited $status"
grep -q "already runs" "$work/second.err" || fail "second service: $(cat "$work/second.err")"
[ -S "$socket" ] || fail "the second service removed the first one's socket"

# --- One service per agent store: another folder pointed at this one's ---
shared=$work/shares-the-store
"$tsched" --state-dir "$shared" install >/dev/null || fail "install of a second folder"
printf '{"agent_store": "%s"}' "$served/agent.db" >"$shared/settings.json"
status=0
"$tsched" --state-dir "$shared" serve 2>"$work/third.err" || status=$?
[ "$status" = 2 ] || fail "a service on a held agent store exited $status"
grep -qF "the agent store $served/agent.db is held by the service of $served" "$work/third.err" ||
  fail "service on a held agent store: $(cat "$work/third.err")"
[ ! -e "$shared/tsched.sock" ] || fail "the refused service left a socket"
"$tsched" --state-dir "$shared" agent list >/dev/null 2>"$work/err" ||
  fail "a one-shot command on the shared store: $(cat "$work/err")"

# --- SIGHUP: broken settings keep the old ones ---
echo '{"handlers": ' >"$served/settings.json"
kill -HUP "$serve_pid"
wait_for grep -q "old ones stay" "$work/serve.err" || fail "broken settings not reported"
# A command checks the file itself first, and refuses it as every command does.
status=0
"$tsched" --state-dir "$served" get >/dev/null 2>"$work/err" || status=$?
[ "$status" = 2 ] && grep -q "settings.json: not valid JSON" "$work/err" ||
  fail "a command on broken settings: exit $status, $(cat "$work/err")"
echo '{"log_severity": 8}' >"$served/settings.json"
"$tsched" --state-dir "$served" get >/dev/null 2>"$work/err" ||
  fail "service after a broken reload: $(cat "$work/err")"
kill -HUP "$serve_pid"
wait_for grep -q "read again" "$work/serve.err" || fail "good settings not read again"
# The client's own environment is checked too, though the service has its own.
for bad in TSCHED_LOG_MAX_FILES=abc TSCHED_TIME_ZONE=Not/AZone TSCHED_DATA_DIR=/proc; do
  status=0
  env "$bad" "$tsched" --state-dir "$served" get >/dev/null 2>"$work/err" || status=$?
  [ "$status" = 2 ] && grep -q "${bad%%=*}" "$work/err" ||
    fail "a command with $bad beside a service: exit $status, $(cat "$work/err")"
done
kill -0 "$serve_pid" 2>/dev/null || fail "the service died on SIGHUP"

# --- Peers of another user are refused (as root, with the socket opened up) ---
if ! other_user_tsched; then
  echo "skipped: a client of another user ($other_why)"
else
  chmod 711 "$work" "$served"
  chmod 666 "$socket"
  status=0
  as_nobody "$other_tsched" --state-dir "$served" get >"$work/out" 2>"$work/err" || status=$?
  [ "$status" = 1 ] || fail "a client of another user exited $status"
  grep -q "refused" "$work/err" || fail "other user not refused: $(cat "$work/err")"
  chmod 600 "$socket"
  chmod 700 "$work" "$served"
fi

# --- Malformed requests get an error line; the service lives on ---
python3 - "$socket" <<'PY' || fail "malformed requests"
import socket, sys, json
for request in [b'not json\n', b'{"type": "run"}\n', b'{"type": "run", "argv": ["tsched", "install"], "cwd": "/"}\n', b'{"type": "nope"}\n']:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(sys.argv[1])
    s.sendall(request)
    answer = json.loads(s.makefile().readline())
    s.close()
    ok = answer["type"] == "error" or (answer["type"] == "done" and answer["exit"] == 2)
    if not ok:
        print(request, answer, file=sys.stderr)
        sys.exit(1)
PY
"$tsched" --state-dir "$served" task list >/dev/null || fail "service after malformed requests"

# --- A refused write leaves the task as it was; the next write holds ---
served_run() { "$tsched" --state-dir "$served" "$@"; }
served_run task create Refused >/dev/null || fail "create Refused"
served_run task set Refused START_TIME=10:00 >/dev/null || fail "set Refused START_TIME"
served_run task assign Refused --external-id TP-REFUSED --software-id HOST_TP_2200 >/dev/null ||
  fail "assign Refused"
minute=0
# The keys of one refused write, separated by "|".
for row in 'STARTDATE=2027-13-01 02:30' 'START_TIME=25:00' 'ENABLED=0|STARTDATE=02:30 13/01/2027' \
  'NO_SUCH_KEY=1' "RUNASUSER=$(printf 'u%.0s' {1..300})"; do
  IFS='|' read -ra keys <<<"$row"
  served_run task show Refused >"$work/before" 2>&1
  status=0
  served_run task set Refused "${keys[@]}" >/dev/null 2>"$work/err" || status=$?
  [ "$status" != 0 ] || fail "task set ${keys[*]:0:40} was not refused"
  served_run task show Refused >"$work/after" 2>&1
  cmp -s "$work/before" "$work/after" ||
    fail "a refused ${row:0:40} changed the task: $(diff "$work/before" "$work/after" | head -5)"
  minute=$((minute + 1))
  time=$(printf '11:%02d' "$minute")
  served_run task set Refused "START_TIME=$time" >/dev/null 2>"$work/err" ||
    fail "the write after a refused ${row:0:40}: $(cat "$work/err")"
done
served_run task show Refused >"$work/before" 2>&1
kill -TERM "$serve_pid"
wait "$serve_pid" || fail "the service exited $? on SIGTERM"
"$tsched" --state-dir "$served" serve 2>"$work/serve.err" &
serve_pid=$!
wait_for test -S "$socket" || { fail "no socket after a restart: $(cat "$work/serve.err")"; exit 1; }
served_run task show Refused >"$work/after" 2>&1
cmp -s "$work/before" "$work/after" ||
  fail "the restart changed Refused: $(diff "$work/before" "$work/after" | head -5)"
grep -q "STARTDATE = $time " "$work/after" || fail "Refused lost its start: $(cat "$work/after")"
served_run task list | grep Refused | grep -q "at $time" ||
  fail "task list: $(served_run task list | grep Refused)"
agent_task=$(served_run --no-headers agent list | awk -F'\t' '$2 == "SCAN" && $1 != "Nightly" { print $1; exit }')
served_run agent next "$agent_task" >"$work/out" 2>&1 || fail "agent next: $(cat "$work/out")"
grep -q "T11:0$minute" "$work/out" || fail "agent next of Refused: $(cat "$work/out")"
# An agent task removed through the service, beside the object: the stop
# leaves no clean-stop record, so the next start compares the stores and
# makes it again.
served_run agent remove "$agent_task" >/dev/null 2>&1 || fail "agent remove through the service"
kill -TERM "$serve_pid"
wait "$serve_pid" || fail "the service exited $? on SIGTERM"
"$tsched" --state-dir "$served" serve 2>"$work/serve.err" &
serve_pid=$!
wait_for test -S "$socket" || { fail "no socket after a restart: $(cat "$work/serve.err")"; exit 1; }
served_run --no-headers agent list | awk -F'\t' -v name="$agent_task" '$1 == name' | grep -q . ||
  fail "the agent task removed beside the object was not made again"

# --- SIGTERM: exit 0, socket gone, the next command runs alone ---
"$tsched" --state-dir "$served" watch >"$work/watch2.out" 2>&1 &
watch_pid=$!
for i in $(seq 50); do  # until it is surely registered
  [ -s "$work/watch2.out" ] && break
  toggle_enabled $((i % 2))
  sleep 0.2
done
kill -TERM "$serve_pid"
status=0
wait "$serve_pid" || status=$?
serve_pid=
[ "$status" = 0 ] || fail "the service exited $status on SIGTERM: $(tail -3 "$work/serve.err")"
[ -e "$socket" ] && fail "the socket is left after the service stopped"
wait_for bash -c "! kill -0 $watch_pid 2>/dev/null" || fail "watch did not end with the service"
wait "$watch_pid" || fail "watch exited $? when the service stopped"
status=0
"$tsched" --state-dir "$served" watch 2>"$work/err" || status=$?
[ "$status" = 1 ] && grep -q "no service" "$work/err" || fail "watch without a service: $status"
"$tsched" --state-dir "$served" task list >"$work/out" 2>"$work/err" ||
  fail "one-shot after the service: $(cat "$work/err")"
grep -q Nightly "$work/out" || fail "the task made through the service is lost"

# --- What a killed service leaves, and what is planted where its socket goes ---
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$socket"
"$tsched" --state-dir "$served" task list >/dev/null 2>"$work/err" ||
  fail "a stale socket keeps commands from running alone: $(cat "$work/err")"
"$tsched" --state-dir "$served" serve 2>"$work/serve.err" &
serve_pid=$!
wait_for grep -q "socket:" "$work/serve.err" || fail "no service over a stale socket: $(cat "$work/serve.err")"
"$tsched" --state-dir "$served" get >/dev/null || fail "service over a stale socket"
# A service that dies while its client is still typing the input.
(sleep 6) | "$tsched" --state-dir "$served" set "$(task_path Nightly)" - >"$work/out" 2>"$work/err" &
client_pid=$!
sleep 3
kill -KILL "$serve_pid"
wait "$serve_pid" 2>/dev/null
serve_pid=
status=0
wait "$client_pid" || status=$?
[ "$status" = 1 ] && grep -qx "tsched: the service went away" "$work/err" ||
  fail "client of a service that died: $status $(cat "$work/err")"
rm -f "$socket"
ln -s "$work/elsewhere" "$socket"
status=0
"$tsched" --state-dir "$served" serve 2>"$work/err" || status=$?
[ "$status" = 2 ] && grep -q "not a socket" "$work/err" || fail "serve over a planted link: $status $(cat "$work/err")"
[ -L "$socket" ] && [ ! -e "$work/elsewhere" ] || fail "the planted link was followed or removed"
rm -f "$socket"

test_end "tsched_serve: all checks passed"
