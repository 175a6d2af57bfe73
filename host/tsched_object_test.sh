#!/usr/bin/env bash
# Drives tsched as the business object's host, on fresh state folders: the
# framework calls (invoke, get, set, batch, contract, allowed), the --json
# envelope, exit codes, user-type refusals, two hosts on one folder and an
# interrupted batch. Usage: tsched_object_test.sh PATH_TO_TSCHED
set -uo pipefail  # no -e: every check runs and failures are counted
tsched=$1
command -v python3 >/dev/null || { echo "tsched_object: python3 is needed" >&2; exit 1; }
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export TSCHED_PASSPHRASE='object test pass phrase'
state="$work/state"
run() { "$tsched" --state-dir "$state" "$@"; }
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# status WANT CMD...: runs CMD, output to $work/out and $work/err.
status() {
  local want=$1; shift
  local got=0
  "$@" >"$work/out" 2>"$work/err" || got=$?
  if [ "$got" -ne "$want" ]; then
    fail "'$*' exited $got, expected $want: $(head -c 400 "$work/err")"
    return 1
  fi
}
# check PYTHON_EXPRESSION: evaluated with `e` the JSON in $work/out.
check() {
  python3 - "$1" "$work/out" <<'PY' || fail "$1 on: $(head -c 600 "$work/out")"
import json, sys
e = json.load(open(sys.argv[2]))
sys.exit(0 if eval(sys.argv[1]) else 1)
PY
}
task_path() { printf '/businessObject/Tasks/Task[@id="%s"]' "$1"; }

# --- A fresh folder is installed first and just works ---
status 0 run --json invoke CreateTask '{"TaskName": "Nightly", "FromTask": ""}' &&
  check 'e["result"] is None and e["errors"] == [] and isinstance(e["notifications"], list)'
[ -f "$state/data/TaskSchedulerBL.xml" ] || fail "no container after the first command"
[ "$(stat -c %a "$state")" = 700 ] || fail "state folder not owner-only"
grep -qx "[0-9][0-9]*" "$state/tsched.lock" || fail "the host lock does not name its holder"

status 0 run --json invoke GetTaskNameList &&
  check '[n["value"] for n in e["result"]["value"]] == ["Nightly"]'
status 0 run --json invoke CheckTaskExists '"Nightly"' &&
  check 'e["result"]["type"] == "bool" and e["result"]["value"] is True'
status 0 run invoke CheckTaskExists '"Absent"' && grep -q '"Absent": false' "$work/out" ||
  fail "people's answer of CheckTaskExists"

# --- An object error: its code on stderr and in the envelope, exit 1 ---
status 1 run --json invoke CreateTask '{"TaskName": "Nightly", "FromTask": ""}' &&
  check 'e["errors"][0]["code"] == "0xC013002A" and e["errors"][0]["message"] == "Failed to create task: a task named '"'Nightly'"' exists"'
grep -q "^tsched: 0xC013002A Failed to create task: a task named 'Nightly' exists$" "$work/err" ||
  fail "error line on stderr"
status 1 run invoke NoSuchAction
grep -q "^tsched: 0xC013" "$work/err" || fail "unknown action not reported"

# --- Bad input is a usage error and reaches nothing ---
status 2 run invoke CreateTask '{"TaskName": '
status 2 run invoke CreateTask '{"type": "int", "value": 4294967296}'
grep -q "outside the 32-bit range" "$work/err" || fail "range error not named"
status 2 run set "$(task_path Nightly)" /dev/null
grep -q "not a regular file" "$work/err" || fail "a device was read"
mkfifo "$work/fifo"
status 2 timeout 10 "$tsched" --state-dir "$state" set "$(task_path Nightly)" "$work/fifo"
head -c $((16 * 1024 * 1024 + 1)) /dev/zero | tr '\0' ' ' >"$work/big"
status 2 run set "$(task_path Nightly)" "$work/big"
status 2 run set "$(task_path Nightly)" - <"$work/big"
status 2 run set "$(task_path Nightly)" "$work/missing.xml"

# --- Permissions: --user-type asks the object first ---
status 1 run --user-type 65536 invoke CreateTask '{"TaskName": "Limited", "FromTask": ""}'
grep -q "user type 65536 may not call CreateTask" "$work/err" || fail "refusal message"
status 0 run --json invoke CheckTaskExists '"Limited"' && check 'e["result"]["value"] is False'
status 0 run --user-type 65536 --json invoke SCHEDULER_ACTION_GET_MANAGED_TASKS
status 1 run --user-type 65536 get
status 0 run --user-type 0 get
status 0 run allowed 65536 SCHEDULER_ACTION_LOOKUP_TASK && [ "$(cat "$work/out")" = allowed ] ||
  fail "allowed"
status 1 run allowed 65536 CreateTask && [ "$(cat "$work/out")" = refused ] || fail "refused"
status 0 run --json allowed 0 CreateTask && check 'e["result"]["value"] is True'

# --- The contract is the schema ---
status 0 run contract && grep -q "<xs:schema" "$work/out" || fail "contract text"
status 1 run contract NOSUCHTYPE
grep -q "0xC0130001" "$work/err" || fail "bad contract type code"

# --- Read-only commands never make a state folder ---
status 2 "$tsched" --state-dir "$work/absent" get
[ ! -e "$work/absent" ] || fail "get made a state folder"
grep -q "tsched --state-dir DIR install" "$work/err" || fail "get does not point to install"

# --- get and set by path: XML for people, the node in the envelope ---
status 0 run get "$(task_path Nightly)" && grep -q '<Task id="Nightly">' "$work/out" ||
  fail "get of a task as XML"
status 0 run --json get "$(task_path Nightly)/SCHEDULER_ENABLED" &&
  check 'e["result"]["type"] == "int" and e["result"]["value"] == 1'
run get "$(task_path Nightly)" | sed 's|<SCHEDULER_ENABLED>1<|<SCHEDULER_ENABLED>0<|' >"$work/task.xml"
status 0 run set "$(task_path Nightly)" "$work/task.xml"
status 0 run --json get "$(task_path Nightly)/SCHEDULER_ENABLED" &&
  check 'e["result"]["value"] == 0'
echo '{"name": "SCHEDULER_ENABLED", "type": "int", "value": 1}' >"$work/enabled.json"
status 0 run set "$(task_path Nightly)/SCHEDULER_ENABLED" - <"$work/enabled.json"
status 0 run --json get "$(task_path Nightly)/SCHEDULER_ENABLED" &&
  check 'e["result"]["value"] == 1'
status 2 run set "$(task_path Nightly)" - <<<'<Task id="Nightly"><SCHEDULER_ENABLED>yes</SCHEDULER_ENABLED></Task>'

# The JSON form round-trips through get --json and set.
status 0 run --json get "$(task_path Nightly)"
python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1]))["result"]))' \
  "$work/out" >"$work/node.json"
status 0 run set "$(task_path Nightly)" "$work/node.json"
status 0 run --json get "$(task_path Nightly)"
python3 - "$work/node.json" "$work/out" <<'PY' || fail "get --json | set changed the task"
import json, sys
before = json.load(open(sys.argv[1]))
after = json.load(open(sys.argv[2]))["result"]
sys.exit(0 if before == after else 1)
PY

# --- Agent tasks of another product whose task data names no task id ---
# (empty, no TaskID= entry, no settings text at all): every whole read works
# without them, and what it gives can be written back with a change.
i=0
for data in '' 'TaskName=NoId Enabled=1' '<scan drives=\"C:\"/>'; do
  i=$((i + 1))
  printf '{"name": "Foreign %d", "creator": "HOST_SA_1000", "owningSoftware": "HOST_TP_2200", "taskType": "SCAN", "taskData": "%s"}' \
    "$i" "$data" | status 0 run agent put
done
status 0 run task list && grep -q "^Nightly" "$work/out" || fail "task list beside foreign agent tasks"
status 0 run task show Nightly
status 0 run task export "$work/export.xml"
status 0 run task managed && grep -q "Foreign 3" "$work/out" || fail "task managed lists them"
status 0 run --json get /businessObject &&
  check 'all(t.get("attributes", {}).get("id") for t in e["result"]["value"][0]["value"])'
python3 - "$work/out" >"$work/whole.json" <<'PY'
import json, sys
whole = json.load(open(sys.argv[1]))["result"]
for task in whole["value"][0]["value"]:
    if task["attributes"]["id"] == "Nightly":
        for key in task["value"]:
            if key["name"] == "SCHEDULER_ENABLED":
                key["value"] = 0
print(json.dumps(whole))
PY
status 0 run set /businessObject "$work/whole.json"
status 0 run --json get "$(task_path Nightly)/SCHEDULER_ENABLED" && check 'e["result"]["value"] == 0'
status 0 run set "$(task_path Nightly)/SCHEDULER_ENABLED" - <"$work/enabled.json"
for i in 1 2 3; do status 0 run agent remove "Foreign $i"; done

# A run-as password never shows, in XML or in the envelope.
status 0 run set "$(task_path Nightly)" - <<'JSON'
{"name": "Task", "type": "list", "attributes": {"id": "Nightly"}, "value": [
  {"name": "SCHEDULER_RUNASUSER", "type": "string", "value": "scanner"},
  {"name": "SCHEDULER_RUNASPASSWORD", "type": "string", "value": "Sup3r-S3cret"}]}
JSON
status 0 run get
if grep -q "Sup3r-S3cret" "$work/out"; then fail "password in clear in get"; fi
status 0 run --json get "$(task_path Nightly)/SCHEDULER_RUNASPASSWORD" &&
  check 'e["result"]["value"] == "********"'
if grep -rq "Sup3r-S3cret" "$state"; then fail "password in clear in the state folder"; fi

# --- batch: one bracket, one Config.Refresh; a bad line changes nothing ---
for name in B1 B2 B3; do
  status 0 run invoke CreateTask "{\"TaskName\": \"$name\", \"FromTask\": \"\"}"
done
{
  for name in B1 B2 B3; do
    printf '{"path": "%s/SCHEDULER_ENABLED", "data": {"name": "SCHEDULER_ENABLED", "type": "int", "value": 0}}\n' \
      "$(task_path $name | sed 's/"/\\"/g')"
  done
} >"$work/batch.jsonl"
status 0 run --json batch "$work/batch.jsonl" &&
  check 'sum(n["name"] == "Config.Refresh" for n in e["notifications"]) == 1 and e["errors"] == []'
status 0 run --json get "$(task_path B3)/SCHEDULER_ENABLED" && check 'e["result"]["value"] == 0'
status 0 run --json batch --no-commit - <"$work/batch.jsonl" &&
  check 'not any(n["name"] == "Config.Refresh" for n in e["notifications"])'
printf '%s\n' '{"path": "/businessObject", "data": {"type": "list", "value": []}}' \
  '{"path": "/x", "data": {"type": "int", "value": 1.5}}' >"$work/badbatch.jsonl"
status 2 run batch "$work/badbatch.jsonl"
grep -q "^tsched: line 2: data: value: a number must be whole" "$work/err" ||
  fail "bad batch line not named: $(cat "$work/err")"
status 0 run --json invoke GetTaskNameList &&
  check 'len(e["result"]["value"]) == 4'

# --- Two hosts on one folder: the second waits, then succeeds; none is lost ---
for i in 1 2 3 4 5 6; do
  run invoke CreateTask "{\"TaskName\": \"P$i\", \"FromTask\": \"\"}" >"$work/p$i.out" 2>&1 &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || fail "a parallel host failed"; done
pids=()
status 0 run --json invoke GetTaskNameList &&
  check 'all("P%d" % i in [n["value"] for n in e["result"]["value"]] for i in range(1, 7))'

# A host that cannot get the folder in time names the holder.
python3 - "$state/tsched.lock" "$work/holder.ready" <<'PY' &
import fcntl, os, sys, time
with open(sys.argv[1], "r+") as f:
    fcntl.flock(f, fcntl.LOCK_EX)
    f.seek(0); f.truncate(); f.write("%d\n" % os.getpid()); f.flush()
    open(sys.argv[2], "w").close()
    time.sleep(30)
PY
holder=$!
pids+=("$holder")
for _ in $(seq 100); do [ -e "$work/holder.ready" ] && break; sleep 0.1; done
TSCHED_HOST_LOCK_WAIT_MS=300 status 2 run invoke GetTaskNameList
grep -q "the state folder $state is in use by process $holder" "$work/err" ||
  fail "busy folder message: $(cat "$work/err")"
kill "$holder"; wait "$holder" 2>/dev/null || true
pids=()

# --- SIGTERM during a long batch: the object is stopped, the container stays valid ---
python3 - >"$work/long.jsonl" <<'PY'
import json
for i in range(20000):
    path = '/businessObject/Tasks/Task[@id="B%d"]/SCHEDULER_ENABLED' % (i % 3 + 1)
    data = {"name": "SCHEDULER_ENABLED", "type": "int", "value": i % 2}
    print(json.dumps({"path": path, "data": data}))
PY
# Started directly, not through run(): the signal must reach tsched itself.
"$tsched" --state-dir "$state" batch "$work/long.jsonl" >"$work/long.out" 2>"$work/long.err" &
batch=$!
pids+=("$batch")
# Once it holds the folder, let it write for a while, then stop it.
for _ in $(seq 300); do [ "$(cat "$state/tsched.lock" 2>/dev/null)" = "$batch" ] && break; sleep 0.1; done
sleep 0.5
kill -TERM "$batch" 2>/dev/null || true
got=0
wait "$batch" || got=$?
pids=()
[ "$got" -eq 143 ] || fail "interrupted batch exited $got: $(cat "$work/long.err")"
grep -q "interrupted; the business object was stopped" "$work/long.err" ||
  fail "the batch was not interrupted while it hosted the object"
if command -v xmllint >/dev/null; then
  xmllint --noout --schema "$(dirname "$0")/../schema/TaskSchedulerBL.xsd" \
    "$state/data/TaskSchedulerBL.xml" 2>"$work/lint" || fail "container invalid: $(cat "$work/lint")"
fi
status 0 run --json invoke GetTaskNameList && check 'len(e["result"]["value"]) == 10'
# The lock went with the process: the next host does not wait.
TSCHED_HOST_LOCK_WAIT_MS=0 status 0 run invoke CheckTaskExists '"B1"'

# --- Every subcommand explains its input ---
for command in get set batch invoke contract allowed; do
  status 0 run "$command" --help && grep -q "Example" "$work/out" || fail "$command --help"
done

# --- A save cut short by a crash leaves a temporary file; the next start removes it ---
printf 'torn' >"$state/data/TaskSchedulerBL.xml.tmp-Ab12Cd"
status 0 run invoke CheckTaskExists '"B1"'
[ ! -e "$state/data/TaskSchedulerBL.xml.tmp-Ab12Cd" ] || fail "the leftover of a cut-short save stayed"

status 0 run --json invoke DeleteTask '"Nightly"'
status 0 run --json invoke CheckTaskExists '"Nightly"' && check 'e["result"]["value"] is False'

if [ "$failures" -ne 0 ]; then
  echo "tsched_object: $failures failed" >&2
  exit 1
fi
echo "tsched_object: passed"
