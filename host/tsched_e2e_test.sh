#!/usr/bin/env bash
# Drives the tsched program as a person would, in a private state folder:
# install, password protect and recover, registry queries, the agent
# commands from put to remove, then a whole console session of tasks through
# the business object, each step checked against the object's own read
# (get --json), the registry and the agent. Usage: tsched_e2e_test.sh PATH_TO_TSCHED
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
 "schedule": {"scheduleType": 1, "startHour": 2, "startMinute": 30, "startYear": 2027,
              "startMonth": 1, "startDay": 2, "weeklyRepeatWeeks": 1,
              "weeklyMaskDaysOfWeek": 62},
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
[ -z "$(run --no-headers agent list)" ] || fail "task still listed after remove"


# --- A console session through the business object ------------------------
export TSCHED_MANAGED_MODE=false
expect_out() {  # expect_out WANT COMMAND...: the command's whole output
  local want=$1; shift
  local got
  got=$("$@" 2>&1) || fail "'$*' failed: $got"
  [ "$got" = "$want" ] || fail "'$*' printed '$got', expected '$want'"
}
expect_in() {  # expect_in TEXT COMMAND...: the output holds TEXT
  local want=$1; shift
  local got
  got=$("$@" 2>&1) || fail "'$*' failed: $got"
  case "$got" in *"$want"*) ;; *) fail "'$*' printed '$got', without '$want'" ;; esac
}
expect_fail() {  # expect_fail STATUS TEXT COMMAND...: exits STATUS, saying TEXT
  local want=$1 text=$2; shift 2
  local got=0 out
  out=$("$@" 2>&1) || got=$?
  [ "$got" -eq "$want" ] || fail "'$*' exited $got, expected $want: $out"
  case "$out" in *"$text"*) ;; *) fail "'$*' printed '$out', without '$text'" ;; esac
}
expect_not_in() {
  local unwanted=$1; shift
  local got
  got=$("$@" 2>&1) || true
  case "$got" in *"$unwanted"*) fail "'$*' printed '$unwanted': $got" ;; esac
}
task_path() { printf '/businessObject/Tasks/Task[@id="%s"]' "$1"; }
# One property of a task as the object reads it by path: its JSON value.
prop() {
  run --json get "$(task_path "$1")/$2" 2>/dev/null | sed -n 's/^ *"value": \(.*[^,]\),*$/\1/p' | head -n 1
}
registry() { run registry query 'HKLM\SOFTWARE\Velmora\Virerado\Tasks' --recursive; }
agent_json() { run agent list --json; }

# Create; a second task of the same name in other letter case is refused by
# the object (1), a name no path can address is refused before any call (2).
expect_out 'created task Nightly Scan' run task create 'Nightly Scan'
expect_out 'created task Updater' run task create Updater
expect_fail 1 '0xC013002A Failed to create task' run task create 'NIGHTLY scan'
expect_fail 2 'double quote' run task create 'say "hi"'
expect_fail 2 'control character' run task create $'two\nlines'
expect_fail 2 "'esc\\x1b[2J'" run task create $'esc\e[2J'
[ "$(prop 'Nightly Scan' SCHEDULER_RUNAS_PASSWORD_ENCRYPTED)" = true ] || fail "new task in get"
registry | grep -q 'szTaskName    REG_SZ    Updater' || fail "new task not in the registry"

# A schedule by path (tsched set, the container's XML form) and by task set.
cat >"$state/weekly.xml" <<'XML'
<Task id="Nightly Scan">
  <SCHEDULER_SCHEDULETYPE>1</SCHEDULER_SCHEDULETYPE>
  <SCHEDULER_WEEKLY_REPEATWEEKS>1</SCHEDULER_WEEKLY_REPEATWEEKS>
  <SCHEDULER_WEEKLY_MASKDAYSOFWEEK>10</SCHEDULER_WEEKLY_MASKDAYSOFWEEK>
  <SCHEDULER_STARTDATE>02:30 03/01/2027</SCHEDULER_STARTDATE>
  <SCHEDULER_ENABLED>1</SCHEDULER_ENABLED>
</Task>
XML
run set "$(task_path 'Nightly Scan')" "$state/weekly.xml" >/dev/null
[ "$(prop 'Nightly Scan' SCHEDULER_WEEKLY_MASKDAYSOFWEEK)" = 10 ] || fail "set by path"
registry | grep -q 'Weekly_maskDaysOfWeek    REG_DWORD    .*10' || fail "mask not in the registry"
expect_out 'set 6 keys of task Updater' run task set updater SCHEDULETYPE=0 DAILY_REPEATDAYS=2 \
  'STARTDATE=2027-01-05 14:00' REPEATABLE=yes REPEATINTERVAL=30 UNTILTIME=18:00
[ "$(prop Updater SCHEDULER_DAILY_REPEATDAYS)" = 2 ] || fail "task set not read back"
[ "$(prop Updater SCHEDULER_STARTDATE)" = '"14:00 01/05/2027"' ] || fail "start date form"
listed=$(run task list)
echo "$listed" | grep -q '^Nightly Scan  *yes  *weekly on Mon,Wed at 02:30' || fail "list: $listed"
echo "$listed" | grep -q 'every 2 days at 14:00, every 30 minutes until 18:00, from 2027-01-05' ||
  fail "list: $listed"
expect_status 2 run task set Updater SCHEDULER_RUNASPASSWORD=oops
expect_not_in oops run task set Updater SCHEDULER_RUNASPASSWORD=oops
expect_fail 2 'valid keys: SCHEDULER_ENABLED' run task set Updater BOGUS=1
expect_status 2 run task set Updater ENABLED=maybe
expect_status 2 run task set Updater
expect_fail 1 'No task named No Such Task' run task set 'No Such Task' ENABLED=1

# A schedule in words: what task list prints, --schedule takes back, in one
# write of every schedule key.
words='every 2 weeks on Mon,Fri at 02:30 GMT, every 15 minutes until 04:00, from 2027-01-04, until 2027-06-30, catching up missed runs after 5 minutes, stopping each run after 2 hours'
expect_out "created task Worded with the schedule $words" \
  run task create Worded --schedule "$words"
shown_words() { run task show "$1" | sed -n 's/^schedule: //p'; }
[ "$(shown_words Worded)" = "$words" ] || fail "words not read back: $(shown_words Worded)"
run task list | grep -qF "$words" || fail "task list: $(run task list)"
[ "$(prop Worded SCHEDULER_STARTDATE)" = '"02:30 01/04/2027 GMT"' ] || fail "words' start date"
[ "$(prop Worded SCHEDULER_WEEKLY_MASKDAYSOFWEEK)" = 34 ] || fail "words' weekdays"
# Words set every schedule key: a later --schedule leaves nothing of this one.
expect_out 'set the schedule and 1 key of task Worded' \
  run task set worded --schedule 'at startup after 10 minutes' ENABLED=yes
[ "$(shown_words Worded)" = 'at startup after 10 minutes' ] || fail "startup: $(shown_words Worded)"
[ "$(prop Worded SCHEDULER_RUNIFMISSED)" = 0 ] || fail "catch-up left over"
[ "$(prop Worded SCHEDULER_ENABLED)" = 1 ] || fail "ENABLED beside --schedule"
for printed in 'daily at 23:59' 'monthly on the last Fri at 22:00, at most once a day' \
  'in Jan,Jul on day 1 at 03:00, between 03:00 and 03:30 at random' 'never'; do
  run task set Worded --schedule "$printed" >/dev/null || fail "--schedule '$printed'"
  [ "$(shown_words Worded)" = "$printed" ] || fail "'$printed' read back as '$(shown_words Worded)'"
done
# A refused text or mix changes nothing, before the object is called.
before=$(run task show Worded)
expect_fail 2 "--schedule: 'Mon,Wdn': 'Wdn' is not a day; use Mon..Sun" \
  run task set Worded --schedule 'weekly on Mon,Wdn at 02:30'
expect_fail 2 "'25:00': hour 25 is not in 0-23" run task set Worded --schedule 'daily at 25:00'
expect_fail 2 'SCHEDULER_STARTDATE is set by --schedule too' \
  run task set Worded --schedule 'daily at 02:30' 'STARTDATE=2027-01-05 14:00'
expect_fail 2 'the schedule is empty' run task set Worded --schedule ''
expect_fail 2 "'Mon,Wdn': 'Wdn' is not a day" run task create Misworded --schedule 'weekly on Mon,Wdn at 02:30'
[ "$(run task show Worded)" = "$before" ] || fail "a refused --schedule changed the task"
expect_not_in Misworded run task list
expect_out 'deleted task Worded' run task delete Worded

# The run-as password comes only from standard input, and shows nowhere.
secret='Run-As S3cret'
expect_out 'set 1 key and the run-as password of task Nightly Scan' \
  bash -c "printf '%s\n' '$secret' | '$tsched' --state-dir '$state' task set 'Nightly Scan' \
    RUNASUSER=scanner --password-stdin"
expect_in 'SCHEDULER_RUNASPASSWORD = ********' run task show 'nightly scan'
expect_in '"value": "********"' run --json task show 'Nightly Scan'
protected=$(run task export | sed -n 's:.*<SCHEDULER_RUNASPASSWORD>\(.*\)</SCHEDULER_RUNASPASSWORD>.*:\1:p')
[ -n "$protected" ] || fail "no protected password in the export"
expect_out "$secret" bash -c "printf '%s\n' '$protected' | '$tsched' --state-dir '$state' decrypt-password"
expect_status 1 bash -c "printf 'bm90IGEgcGFzc3dvcmQ=\n' | '$tsched' --state-dir '$state' decrypt-password"

# Assign with the agent up; commit; lookup.
expect_out 'assigned task Nightly Scan to TP-SCAN' \
  run task assign 'nightly scan' --external-id TP-SCAN --software-id HOST_TP_2200
expect_out 'committed the pending changes to the agent' run task commit
agent_json | grep -q '"name": "TP-SCAN"' || fail "assignment not at the agent"
registry | grep -q 'AssignedTasks    REG_SZ    .*TP-SCAN:HOST_TP_2200' || fail "assignment not in registry"
[ "$(prop 'Nightly Scan' SCHEDULER_ASSIGN_MISSED)" = 0 ] || fail "assignment marked missed"
expect_out 'Nightly Scan' run task lookup TP-SCAN
[ -z "$(run task lookup NOBODY 2>/dev/null)" ] || fail "lookup of an unknown id"
run task list | grep -q '^Nightly Scan .* TP-SCAN  ' || fail "assignment not listed"
# The agent task tells its schedule in the words of the task it came from.
agent_words=$(run agent show TP-SCAN | sed -n 's/^schedule: //p')
[ "$agent_words" = "$(shown_words 'Nightly Scan')" ] || fail "agent show: '$agent_words'"
run agent show TP-SCAN | grep -q '^  weeklyMaskDaysOfWeek: *10$' || fail "agent show fields"
expect_status 2 run task assign Updater --external-id CO-UPD --type UPDATE
expect_status 2 run task assign Updater --external-id X --software-id HOST_TP_2200 --caller-id BO

# With the agent stopped the assignment is recorded as missed, and replayed
# when the agent starts; an unassignment needs the agent.
run agent stop >/dev/null
expect_out 'assigned task Updater to CO-UPD' \
  run task assign Updater --external-id CO-UPD --type UPDATE --caller-id BO_GENERAL
[ "$(prop Updater SCHEDULER_ASSIGN_MISSED)" = 1 ] || fail "missed assignment not recorded"
run task list | grep -q 'CO-UPD (waiting for the agent)' || fail "missed assignment not listed"
expect_status 1 run task unassign 'Nightly Scan' --external-id TP-SCAN
run agent start >/dev/null
[ "$(prop Updater SCHEDULER_ASSIGN_MISSED)" = 0 ] || fail "missed assignment not replayed"
expect_out 'Updater' run task lookup CO-UPD
expect_out 'unassigned task Nightly Scan from TP-SCAN' \
  run task unassign 'Nightly Scan' --external-id TP-SCAN
agent_json | grep -q '"name": "TP-SCAN"' && fail "unassigned task still at the agent"
[ -z "$(run task lookup TP-SCAN 2>/dev/null)" ] || fail "lookup after unassign"

# Managed and claimed agent tasks: one put by hand, one the assignment made.
cat >"$state/managed.json" <<'JSON'
{"name": "Weekly Agent Scan", "displayName": "Weekly Agent Scan", "creator": "HOST_SA_1000",
 "owningSoftware": "HOST_TP_2200", "taskType": "SCAN", "enabled": true,
 "taskData": "TaskID=WeeklyAgentScan TaskName=Weekly Type=1 MaskDaysOfWeek=64 StartDateTime=202701020300 GMTTime=0",
 "schedule": {"scheduleType": 1, "startHour": 3, "startYear": 2027, "startMonth": 1,
              "startDay": 2, "weeklyRepeatWeeks": 1, "weeklyMaskDaysOfWeek": 64}}
JSON
run agent put <"$state/managed.json" >/dev/null
expect_in 'Weekly Agent Scan' run task managed
expect_in 'Weekly Agent Scan' run task managed HOST_TP_2200
expect_not_in 'Weekly Agent Scan' run task query
expect_in '(managed)' run task query --all
expect_in 'Weekly Agent Scan' run task query --managed
run task list | grep -q 'managed by the agent' || fail "managed task not listed"

# Export and import give back the same tasks, without the managed one.
expect_out 'exported 2 tasks to '"$state/tasks.xml" run task export "$state/tasks.xml"
[ "$(stat -c %a "$state/tasks.xml")" = 600 ] || fail "export not owner-only"
grep -q 'Weekly Agent Scan' "$state/tasks.xml" && fail "managed task exported"
grep -q "$secret" "$state/tasks.xml" && fail "password exported in clear"
run task export >"$state/before.xml"
expect_out 'deleted task Updater' run task delete UPDATER
expect_status 1 run task delete Updater
[ -z "$(prop Updater SCHEDULER_ENABLED)" ] || fail "deleted task still read"
registry | grep -q 'szTaskName    REG_SZ    Updater' && fail "deleted task still in the registry"
expect_out 'imported 2 tasks from '"$state/tasks.xml"'; the tasks before were replaced' \
  run task import "$state/tasks.xml"
run task export >"$state/after.xml"
diff "$state/before.xml" "$state/after.xml" >/dev/null || fail "export/import round trip"
expect_out "$secret" bash -c "printf '%s\n' '$protected' | '$tsched' --state-dir '$state' decrypt-password"
printf '<businessObject><Tasks><Task id="A"><SCHEDULER_ENABLED>yes</SCHEDULER_ENABLED></Task>\n' \
  >"$state/broken.xml"
expect_status 2 run task import "$state/broken.xml"
expect_status 2 run task import "$state/no-such-file.xml"
[ "$(prop Updater SCHEDULER_DAILY_REPEATDAYS)" = 2 ] || fail "a refused import changed tasks"

# The bracket: writes between begin and end; only a committing end refreshes
# and notifies.
line='{"path": "/businessObject/Tasks/Task[@id=\"Updater\"]", "data": {"name": "Task", "type": "list", "attributes": {"id": "Updater"}, "value": [{"name": "SCHEDULER_ENABLED", "type": "int", "value": 0}]}}'
printf '%s\n' "$line" | run --json batch - | grep -q '"name": "Config.Refresh"' ||
  fail "committed bracket did not notify"
[ "$(prop Updater SCHEDULER_ENABLED)" = 0 ] || fail "bracket write not read back"
printf '%s\n' "${line/\"value\": 0/\"value\": 1}" | run --json batch --no-commit - |
  grep -q 'Config.Refresh' && fail "uncommitted bracket notified"

# A restricted user type may only look up and list managed tasks.
expect_status 1 run --user-type 65536 task create Other
expect_fail 1 'user type 65536 may not call DeleteTask' run --user-type 65536 task delete Updater
expect_status 1 run --user-type 65536 task list
expect_out 'Updater' run --user-type 65536 task lookup CO-UPD
expect_in 'Weekly Agent Scan' run --user-type 65536 task managed
expect_out 'detailed debugging on' run debug on
expect_status 2 run debug maybe
expect_status 2 run task no-such-command

# Delete; nothing of the secret is left anywhere in the state folder.
expect_out 'deleted task Nightly Scan' run task delete 'Nightly Scan'
expect_out 'deleted task Updater' run task delete Updater
expect_not_in 'Updater' run task list
expect_in 'managed by the agent' run task list
grep -rq "$secret" "$state" && fail "the run-as password is stored in clear"
echo '{' >"$state/settings.json"
expect_status 2 run task list
rm "$state/settings.json"

echo "tsched end-to-end: 1 passed, 0 failed"
