#!/usr/bin/env bash
# The stores kept in step from the command line: the agent store removed or
# replaced by an older copy between commands (every acknowledged assignment
# gets its agent task back), `tsched check` reporting and repairing, an
# agent task taken over by another product not blocking a delete, export
# then import of unchanged tasks keeping the agent tasks and their history,
# and a start after a clean stop comparing nothing unless a store changed.
set -uo pipefail
. "$(dirname "$0")/test_lib.sh"
test_begin "$1"

export TSCHED_STATE_DIR="$work/state" TSCHED_PASSPHRASE="stores test pass phrase"
unset TSCHED_HIVE TSCHED_AGENT_STORE TSCHED_DATA_DIR
run() { "$tsched" "$@"; }
agent_names() { run agent list --json | python3 -c 'import json,sys; print(" ".join(sorted(t["name"] for t in json.load(sys.stdin))))'; }

check "install" run install >/dev/null
check "create Scan" run task create Scan >/dev/null
check "create Update" run task create Update >/dev/null
cp "$TSCHED_STATE_DIR/agent.db" "$work/agent-older.db"
check "assign Scan" run task assign Scan --external-id EXT-1 --software-id HOST_TP_2200 >/dev/null
check "assign Update" run task assign Update --external-id CO-2 --type UPDATE --caller-id BO_TEST >/dev/null
names=$(agent_names)
[ "$(wc -w <<<"$names")" -eq 2 ] || fail "two agent tasks after the assignments, got: $names"
check "check agrees" run check >/dev/null

# The agent store removed: check reports both missing agent tasks (exit 1)
# without changing anything, --repair makes them again.
rm -f "$TSCHED_STATE_DIR"/agent.db*
out=$(run check 2>&1); status=$?
[ "$status" -eq 1 ] || fail "check on a lost agent store: exit $status, want 1: $out"
[ "$(grep -c "but the agent has no such task" <<<"$out")" -eq 2 ] ||
  fail "check names both missing agent tasks: $out"
[ -z "$(agent_names)" ] || fail "check without --repair changed the agent"
out=$(run check --repair 2>&1) || fail "check --repair: exit $?: $out"
grep -q "agree now" <<<"$out" || fail "check --repair says it repaired: $out"
[ "$(agent_names)" = "$names" ] || fail "agent tasks after the repair: $(agent_names), want $names"
[ "$(run task lookup EXT-1)" = "Scan" ] || fail "lookup after the repair"

# Replaced by an older copy: the next command's start makes them again.
cp "$work/agent-older.db" "$TSCHED_STATE_DIR/agent.db"
rm -f "$TSCHED_STATE_DIR"/agent.db-wal "$TSCHED_STATE_DIR"/agent.db-shm
check "task list after an older agent store" run task list >/dev/null
[ "$(agent_names)" = "$names" ] || fail "agent tasks after an older store: $(agent_names)"
grep -q "drops" "$TSCHED_STATE_DIR/logs/tsched.log" && fail "an assignment was dropped"
check "check agrees after the start" run check >/dev/null
run task list | grep -q "EXT-1" || fail "task list keeps the assignment of Scan"

# Export then import of unchanged tasks: same agent tasks, history kept.
guid=$(run agent list --json | python3 -c 'import json,sys; print([t["name"] for t in json.load(sys.stdin) if t["name"] != "EXT-1"][0])')
run agent run "$guid" >/dev/null 2>&1  # no handler: it fails, but it ran
runs_before=$(run agent history "$guid" | grep -c .)
[ "$runs_before" -ge 1 ] || fail "the common task has a run in its history"
check "export" run task export "$work/tasks.xml"
check "import" run task import "$work/tasks.xml" >/dev/null
[ "$(agent_names)" = "$names" ] || fail "agent tasks after export/import: $(agent_names), want $names"
[ "$(run agent history "$guid" | grep -c .)" -eq "$runs_before" ] ||
  fail "export/import lost the history of $guid"

# The agent task of Scan taken over by another product (which gives it its
# own settings, as the agent's managed tasks carry): deleting Scan still
# succeeds, and leaves that task to its new owner.
run agent show EXT-1 --json |
  python3 -c 'import json,sys; t=json.load(sys.stdin); t["owningSoftware"]="OTHER_9000"; t["taskData"]="[General]\nTaskType=SCAN\n"; t.pop("runAs",None); print(json.dumps(t))' |
  run agent put >/dev/null || fail "agent put of the new owner"
out=$(run task delete Scan 2>&1) || fail "delete of a task whose agent task another product owns: $out"
run task list | grep -q "^Scan " && fail "Scan is still listed"
agent_names | grep -qw "EXT-1" || fail "the other product's agent task was removed"
grep -q "belongs to another owner" "$TSCHED_STATE_DIR/logs/tsched.log" ||
  fail "the log names the agent task left behind"
check "check agrees at the end" run check >/dev/null

# A clean stop records the stores as it left them, and the next start that
# finds them so compares nothing. A store changed behind its back, or a
# session that may have left a copy behind, brings the comparison back.
log="$TSCHED_STATE_DIR/logs/tsched.log"
marker="$TSCHED_STATE_DIR/data/TaskSchedulerBL.clean"
clean_starts() { grep -c "The last stop was clean" "$log"; }
run task list >/dev/null
[ -f "$marker" ] || fail "a clean stop leaves its record"
before=$(clean_starts)
run task list >/dev/null
[ "$(clean_starts)" -eq $((before + 1)) ] || fail "a start after a clean stop compares the stores"
python3 - "$TSCHED_STATE_DIR/data/TaskSchedulerBL.xml" <<'PY'
import re, sys
path = sys.argv[1]
text = open(path, encoding="utf-8").read()
cut = re.sub(r'<Task id="Update">.*?</Task>', "", text, count=1, flags=re.S)
assert cut != text, "no entry of Update in the container"
open(path, "w", encoding="utf-8").write(cut)
PY
before=$(clean_starts)
run task list | grep -q "^Update " || fail "an entry removed behind the object's back comes back"
[ "$(clean_starts)" -eq "$before" ] || fail "a changed container was taken for a clean one"
grep -q "Task \[Update\] is in the registry but not in the container" "$log" ||
  fail "the start names the entry it added"
# The agent out of reach: the assignment waits, and the stop leaves no
# record, so the next start compares the stores again.
run agent stop >/dev/null
check "assign while the agent is stopped" run task assign Update --external-id EXT-9 \
  --software-id HOST_TP_2200 >/dev/null
[ -f "$marker" ] && fail "a session with an assignment waiting for the agent left a clean record"
run agent start >/dev/null
check "check agrees after the agent started" run check >/dev/null

test_end "stores: lost and older agent stores repaired, check, foreign owner, unchanged import, clean stop"
