#!/usr/bin/env bash
# Drives the tsched program as a person would, in a private state folder:
# install, password protect and recover, registry queries, and the agent
# commands from put to remove. Usage: tsched_e2e_test.sh PATH_TO_TSCHED
set -euo pipefail
tsched=$1
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
export TSCHED_PASSPHRASE='e2e pass phrase'
run() { "$tsched" --state-dir "$state" "$@"; }
fail() { echo "FAIL: $*" >&2; exit 1; }
expect_status() {
  local want=$1; shift
  local got=0
  "$@" >/dev/null 2>&1 || got=$?
  [ "$got" -eq "$want" ] || fail "'$*' exited $got, expected $want"
}

# install creates the container once and keeps it after.
[ "$(run install)" = "created $state/data/TaskSchedulerBL.xml" ] || fail "first install"
[ "$(run install)" = "kept $state/data/TaskSchedulerBL.xml" ] || fail "second install"
[ "$(stat -c %a "$state/data/TaskSchedulerBL.xml")" = 600 ] || fail "container not owner-only"

# A password survives protect then recover, and the protected text hides it.
secret='Pässwörd with spaces'
protected=$(printf '%s\n' "$secret" | run password protect)
[ -n "$protected" ] || fail "empty protected text"
case "$protected" in *Pässwörd*) fail "protected text shows the secret" ;; esac
[ "$(printf '%s\n' "$protected" | run password recover)" = "$secret" ] || fail "recover"
expect_status 1 bash -c "printf 'not-a-protected-text\n' | '$tsched' --state-dir '$state' password recover"

# The registry tool reads without creating the hive, and says so.
expect_status 1 run registry query 'HKLM\SOFTWARE\Velmora'
[ ! -e "$state/registry.db" ] || fail "registry query created the hive"

# An agent task goes in as JSON and comes back out without its password.
cat >"$state/task.json" <<'JSON'
{"name": "Nightly Scan", "displayName": "Nightly Scan", "creator": "HOST_CO_2200",
 "owningSoftware": "HOST_TP_2200", "taskType": "SCAN", "enabled": true,
 "schedule": {"scheduleType": 1, "startHour": 2, "startMinute": 30,
              "weeklyRepeatWeeks": 1, "weeklyMaskDaysOfWeek": 62},
 "runAs": {"user": "scanner", "domain": "CORP", "password": "s3cret"}}
JSON
[ "$(run agent put <"$state/task.json")" = "Nightly Scan" ] || fail "agent put"
listed=$(run agent list --json)
echo "$listed" | grep -q '"weeklyMaskDaysOfWeek": 62' || fail "schedule not listed"
echo "$listed" | grep -q 's3cret' && fail "password listed"
grep -q 's3cret' "$state/agent.db" && fail "password stored in clear"
run agent show 'nightly scan' --json | grep -q '"startHour": 2' || fail "show ignores case"
expect_status 2 bash -c "echo '{\"bogus\": 1}' | '$tsched' --state-dir '$state' agent put"

# A stopped agent cannot be reached; started again, it can.
run agent stop >/dev/null
[ "$(run agent status)" = stopped ] || fail "status after stop"
expect_status 1 run agent list
run agent start >/dev/null
run agent remove 'Nightly Scan'
[ -z "$(run agent list)" ] || fail "task still listed after remove"

echo "tsched end-to-end: 1 passed, 0 failed"
