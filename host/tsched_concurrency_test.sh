#!/usr/bin/env bash
# Several tsched processes against one `tsched serve` at once: 8 clients of
# 25 commands each create, change, assign, read and delete tasks of their own
# (whose every answer is known) and tasks they all share (which may be
# refused as the object documents), while commands the service does not host
# (agent list/show, registry query) run alone beside it. Afterwards the task
# list, the export, the registry and the agent's list agree, and the service
# still answers and stops cleanly.
# Usage: tsched_concurrency_test.sh PATH_TO_TSCHED
set -uo pipefail  # no -e: every check runs and failures are counted
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
test_begin "$1"
export TSCHED_PASSPHRASE='concurrency test pass phrase'
# A command that does not reach the service fails at once on the host lock
# the service holds, instead of waiting for it.
export TSCHED_HOST_LOCK_WAIT_MS=0
state="$work/state"
socket="$state/tsched.sock"
clients=8
rounds=3  # of 8 commands each, plus one alone: 25 commands per client

"$tsched" --state-dir "$state" install >/dev/null || fail "install"
# A first task, so the registry's task key the queries below read exists
# from the start (a fresh hive has none until a task is stored).
"$tsched" --state-dir "$state" task create "Seed" >/dev/null || fail "the first task"
# A handler that ends at once, so runs started meanwhile end too.
printf '{"handlers": {"SCAN": ["/bin/true"]}}\n' >"$state/settings.json"
"$tsched" --state-dir "$state" serve 2>"$work/serve.err" &
serve_pid=$!
wait_for test -S "$socket" || { fail "no socket: $(cat "$work/serve.err")"; exit 1; }

# run CLIENT EXPECT ARGS...: runs one command and logs "EXPECT<tab>exit<tab>
# command" for the check below. EXPECT is "0" (must succeed) or "0|1" (may be
# refused by the object or the agent: exit 1 with "tsched: " on stderr).
run() {
  local client=$1 expect=$2 status=0
  shift 2
  "$tsched" --state-dir "$state" "$@" >>"$work/c$client.out" 2>>"$work/c$client.err" </dev/null ||
    status=$?
  printf '%s\t%s\t%s\n' "$expect" "$status" "$*" >>"$work/c$client.log"
}

client() {
  local c=$1 r own shared
  for r in $(seq "$rounds"); do
    own="Own $c-$r"
    shared="Shared $(((c + r) % 3))"
    # Its own task: every answer is known.
    run "$c" 0 task create "$own"
    run "$c" 0 task set "$own" ENABLED=0 START_TIME=0$r:15
    run "$c" 0 task assign "$own" --external-id "TP-$c-$r" --software-id HOST_TP_2200
    run "$c" 0 task show "$own"
    # Shared tasks: created, changed and deleted by everyone.
    run "$c" '0|1' task create "$shared"
    run "$c" '0|1' task set "$shared" ENABLED=$((r % 2))
    run "$c" '0|1' task assign "$shared" --external-id "TP-S$(((c + r) % 3))" \
      --software-id HOST_TP_2200
    run "$c" '0|1' task delete "Shared $(((c + r + 1) % 3))"
  done
  # Not hosted by the service: runs in this process beside it.
  run "$c" 0 agent list
}

pids=()
for c in $(seq "$clients"); do
  client "$c" &
  pids+=($!)
done
# Meanwhile, other commands run alone.
for _ in $(seq 10); do
  run 0 0 registry query 'HKLM\SOFTWARE\Velmora\Virerado\Tasks' --recursive --json
  run 0 '0|1' agent show "TP-1-1"
  run 0 0 agent status
done
wait "${pids[@]}"

# Every command's exit status was its expected one; a refusal says why.
total=0
for log in "$work"/c*.log; do
  while IFS=$'\t' read -r expect status command; do
    total=$((total + 1))
    case "|$expect|" in
      *"|$status|"*) ;;
      *) fail "'$command' exited $status (expected $expect)" ;;
    esac
  done <"$log"
done
[ "$total" = $((clients * (rounds * 8 + 1) + 30)) ] || fail "$total commands logged"
for err in "$work"/c*.err; do
  [ -e "$err" ] || continue
  if grep -v '^tsched: ' "$err" | grep -q .; then
    fail "unexpected error output: $(grep -v '^tsched: ' "$err" | head -3)"
  fi
  if grep -Eq 'unexpected failure|went away|in use by process|cannot' "$err"; then
    fail "a command failed for the wrong reason: $(grep -E 'unexpected|went away|in use|cannot' "$err" | head -3)"
  fi
done

# --- The stores agree ---
"$tsched" --state-dir "$state" --json invoke GetTaskNameList >"$work/names.json" ||
  fail "GetTaskNameList after the run"
"$tsched" --state-dir "$state" task export "$work/export.xml" >/dev/null || fail "export after the run"
"$tsched" --state-dir "$state" task list >"$work/list.txt" || fail "task list after the run"
"$tsched" --state-dir "$state" registry query 'HKLM\SOFTWARE\Velmora\Virerado\Tasks' \
  --recursive --json >"$work/registry.json" || fail "registry query after the run"
"$tsched" --state-dir "$state" agent list --json >"$work/agent.json" || fail "agent list after the run"
python3 - "$work" "$clients" "$rounds" <<'PY' || fail "the stores disagree"
import json, sys
import xml.etree.ElementTree as ET
work, clients, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
ok = True
def check(what, a, b):
    global ok
    if a != b:
        print(f"{what}: {sorted(a)} != {sorted(b)}", file=sys.stderr)
        ok = False
names = {n["value"] for n in json.load(open(f"{work}/names.json"))["result"]["value"]}
exported = {t.get("id") for t in ET.parse(f"{work}/export.xml").getroot().iter("Task")}
registry = json.load(open(f"{work}/registry.json"))
stored, assigned = set(), set()
for key in registry["subkeys"]:
    values = {v["name"]: v["data"] for v in key["values"]}
    stored.add(values.get("szTaskName"))
    for entry in str(values.get("AssignedTasks", "")).split(";"):
        if entry:
            assigned.add(entry.split(":")[0])
agent = {t["name"] for t in json.load(open(f"{work}/agent.json"))}
listed = open(f"{work}/list.txt").read()
own = {f"Own {c}-{r}" for c in range(1, clients + 1) for r in range(1, rounds + 1)}
check("object vs export", names, exported)
check("object vs registry", names, stored)
check("own tasks kept", own & names, own)
check("registry assignments vs agent", assigned, agent)
for c in range(1, clients + 1):
    for r in range(1, rounds + 1):
        if f"TP-{c}-{r}" not in agent:
            print(f"TP-{c}-{r} missing in the agent", file=sys.stderr)
            ok = False
missing = [n for n in names if n not in listed]
if missing:
    print(f"not in task list: {missing}", file=sys.stderr)
    ok = False
sys.exit(0 if ok else 1)
PY

# --- The service is still healthy and stops cleanly ---
kill -0 "$serve_pid" 2>/dev/null || fail "the service died: $(tail -3 "$work/serve.err")"
"$tsched" --state-dir "$state" get >/dev/null 2>"$work/err" ||
  fail "the service does not answer after the run: $(cat "$work/err")"
kill -TERM "$serve_pid"
status=0
wait "$serve_pid" || status=$?
serve_pid=
[ "$status" = 0 ] || fail "the service exited $status on SIGTERM: $(tail -3 "$work/serve.err")"
[ -e "$socket" ] && fail "the socket is left after the service stopped"
if grep -Eqi 'unexpected|abort|sanitizer|data race' "$work/serve.err"; then
  fail "the service reported: $(grep -Ei 'unexpected|abort|sanitizer|data race' "$work/serve.err" | head -3)"
fi

test_end "tsched_concurrency: $total commands from $clients clients at once, all checks passed"
