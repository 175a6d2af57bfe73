#!/usr/bin/env bash
# A state folder that cannot be written: every read command answers as it
# did before, every command that must write is refused with exit 2 and
# "the state folder DIR is read-only", and nothing in the folder changes.
# As root the folder is a tmpfs remounted read-only (root ignores mode
# bits); otherwise its mode drops every write bit. Exits 77 (skipped) when
# neither can be had. Usage: tsched_readonly_test.sh PATH_TO_TSCHED
set -uo pipefail
# shellcheck source=host/test_lib.sh
. "$(dirname "$0")/test_lib.sh"
test_begin "$1"

export TSCHED_PASSPHRASE='read-only pass phrase'
mnt=$work/mnt
state=$mnt/state
mounted=
cleanup() {
  if [ -n "$mounted" ]; then
    umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null
  else
    chmod -R u+w "$work" 2>/dev/null
  fi
  test_cleanup
}
trap cleanup EXIT

mkdir "$mnt"
if [ "$(id -u)" -eq 0 ]; then
  mount -t tmpfs -o size=16m,mode=0700 tmpfs "$mnt" 2>/dev/null || {
    echo "SKIP: root cannot mount a tmpfs here, and ignores mode bits"
    exit 77
  }
  mounted=yes
  make_read_only() { mount -o remount,ro "$mnt"; }
else
  make_read_only() { chmod -R a-w "$mnt"; }
fi

run() { timeout 60 "$tsched" --state-dir "$state" "$@"; }
tasks_key='HKLM\SOFTWARE\Velmora\Virerado\Tasks'

run install >/dev/null || fail "install"
run task create Alpha >/dev/null || fail "task create"
run task create Bravo >/dev/null || fail "task create"
run task assign Alpha --external-id TP-A --software-id HOST_TP_2200 >/dev/null ||
  fail "task assign"
# A managed agent task, as the management agent makes one.
printf '%s' '{"name": "Hand Made", "creator": "HOST_SA_1000", "owningSoftware": "HOST_TP_2200",
  "taskType": "SCAN", "enabled": true, "taskData":
  "TaskID=HandMade TaskName=Hand Type=1 MaskDaysOfWeek=64 StartDateTime=202701020300 GMTTime=0",
  "schedule": {"scheduleType": 1, "startHour": 3, "startYear": 2027, "startMonth": 1,
  "startDay": 2, "weeklyRepeatWeeks": 1, "weeklyMaskDaysOfWeek": 64}}' | run agent put >/dev/null ||
  fail "agent put"

reads=("task list" "task show Alpha" "get" "contract" "agent list" "agent show Hand Made"
  "agent status" "agent history Hand Made" "registry query $tasks_key --recursive" "check")
# Each read's output as the writable folder gives it.
declare -A before
for read in "${reads[@]}"; do
  case $read in
    "agent show Hand Made") before[$read]=$(run agent show "Hand Made" 2>&1) ;;
    "agent history Hand Made") before[$read]=$(run agent history "Hand Made" 2>&1) ;;
    "registry query"*) before[$read]=$(run registry query "$tasks_key" --recursive 2>&1) ;;
    *) before[$read]=$(run $read 2>&1) ;;  # word splitting meant
  esac
done
listing() { find "$mnt" -printf '%p %s %T@\n' | sort; }
make_read_only || { fail "cannot make the state folder read-only"; test_end; }
files=$(listing)

for read in "${reads[@]}"; do
  status=0
  case $read in
    "agent show Hand Made") got=$(run agent show "Hand Made" 2>&1) || status=$? ;;
    "agent history Hand Made") got=$(run agent history "Hand Made" 2>&1) || status=$? ;;
    "registry query"*) got=$(run registry query "$tasks_key" --recursive 2>&1) || status=$? ;;
    *) got=$(run $read 2>&1) || status=$? ;;
  esac
  [ "$status" -eq 0 ] || fail "'$read' on a read-only folder exited $status: $got"
  [ "$got" = "${before[$read]}" ] ||
    fail "'$read' on a read-only folder answers otherwise: $got -- before: ${before[$read]}"
done

# Writes are refused before anything is tried, naming the folder.
expect_read_only() {
  local status=0 got
  got=$("$@" 2>&1 </dev/null) || status=$?
  [ "$status" -eq 2 ] || fail "'$*' on a read-only folder exited $status: $got"
  case "$got" in
    *"the state folder $state is read-only"*) ;;
    *) fail "'$*' on a read-only folder says: $got" ;;
  esac
}
expect_read_only run task create Charlie
expect_read_only run task set Alpha ENABLED=0
expect_read_only run task delete Bravo
expect_read_only run agent remove "Hand Made"
expect_read_only run agent stop
expect_read_only run check --repair
expect_read_only run serve
status=0
got=$(printf '%s' '{"name": "New", "creator": "HOST_CO_2200", "owningSoftware": "HOST_TP_2200",
  "taskType": "SCAN", "enabled": true}' | run agent put 2>&1) ||
  status=$?
[ "$status" -eq 2 ] && [[ "$got" == *"the state folder $state is read-only"* ]] ||
  fail "agent put on a read-only folder exited $status: $got"

[ "$(listing)" = "$files" ] || fail "a command changed the read-only folder"
test_end "a read-only state folder is read, and refuses writes by name"
