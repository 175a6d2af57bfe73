#!/usr/bin/env bash
# A state folder on a small file system that fills up: no command dies of a
# signal, every refused change says "no space left on device" and exits 1
# (or 2), and once space is free again every acknowledged change is there
# and every refused one left nothing. Runs on a tmpfs and on an ext4 image
# on a loop device; needs root to mount them (exits 77, skipped, without).
# Usage: tsched_full_disk_test.sh PATH_TO_TSCHED
set -uo pipefail
# shellcheck source=host/test_lib.sh
. "$(dirname "$0")/test_lib.sh"
test_begin "$1"

skip() {
  echo "SKIP: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "mounting a small file system needs root"

mounted=()
loop=
cleanup() {
  local m
  for m in "${mounted[@]}"; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null; done
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null
  test_cleanup
}
trap cleanup EXIT

export TSCHED_PASSPHRASE='full disk pass phrase'
export TSCHED_HOST_LOCK_WAIT_MS=20000
tasks_key='HKLM\SOFTWARE\Velmora\Virerado\Tasks'

# One command against the state folder: its exit code in $rc, its output in
# $out (standard output and error). A death by a signal is a failure.
cmd() {
  out=$(timeout 60 "$tsched" --state-dir "$state" "$@" 2>&1)
  rc=$?
  [ "$rc" -lt 124 ] || fail "'$*' died (exit $rc): $out"
}

# A write on the full file system: refused with the cause named, or done.
full_write() {
  cmd "$@"
  case $rc in
    0) ;;
    1 | 2)
      case "$out" in
        *"no space left on device"*) echo "  refused as it should be: ${out%%$'\n'*}" ;;
        *) fail "'$*' was refused (exit $rc) without naming the full disk: $out" ;;
      esac
      ;;
    *) fail "'$*' exited $rc: $out" ;;
  esac
}

# A read on the full file system: answers, or names the full disk.
full_read() {
  cmd "$@"
  case "$rc:$out" in
    0:*) ;;
    [12]:*"no space left on device"*) ;;
    *) fail "'$*' exited $rc on a full disk: $out" ;;
  esac
}

# Fills the file system under $1 until a write fails with ENOSPC; `keep`
# KiB of it stay in $1/reserve, which freeing gives back.
fill() {
  local i=0
  dd if=/dev/zero of="$1/reserve" bs=1k count="$2" status=none 2>/dev/null
  while dd if=/dev/zero of="$1/filler.$i" bs=64k status=none 2>/dev/null; do i=$((i + 1)); done
  dd if=/dev/zero of="$1/filler.small" bs=512 status=none 2>/dev/null
  dd if=/dev/zero of="$1/filler.tiny" bs=1 status=none 2>/dev/null
  sync
}

show() { "$tsched" --state-dir "$state" task show "$1" 2>&1; }
registry() { "$tsched" --state-dir "$state" registry query "$tasks_key" --recursive 2>&1; }
agents() { "$tsched" --state-dir "$state" agent list --json 2>&1; }

# The writes of one round (suffix $1) on a disk with no room or little
# room: each is refused or done; what each answered goes to rc_*.
write_round() {
  local p=$1
  before_set=$(show "Set$p")
  before_assign=$(show "Assign$p")
  before_delete=$(show "Delete$p")
  before_agents=$(agents)
  full_write task create "New$p"
  rc_create=$rc
  full_write task set "Set$p" ENABLED=0 START_TIME=04:44
  rc_set=$rc
  full_write task assign "Assign$p" --external-id "TP-$p" --software-id HOST_TP_2200
  rc_assign=$rc
  full_write task delete "Delete$p"
  rc_delete=$rc
  # A managed agent task, as the management agent makes one.
  full_write agent put <<<"{\"name\": \"Put$p\", \"creator\": \"HOST_SA_1000\",
    \"owningSoftware\": \"HOST_TP_2200\", \"taskType\": \"SCAN\", \"enabled\": true,
    \"taskData\": \"TaskID=Put$p TaskName=Put$p Type=1 MaskDaysOfWeek=64 StartDateTime=202701020300 GMTTime=0\",
    \"schedule\": {\"scheduleType\": 1, \"startHour\": 3, \"startYear\": 2027,
    \"startMonth\": 1, \"startDay\": 2, \"weeklyRepeatWeeks\": 1,
    \"weeklyMaskDaysOfWeek\": 64}}"
  rc_put=$rc
  echo "  round $p: create=$rc_create set=$rc_set assign=$rc_assign delete=$rc_delete" \
    "agent-put=$rc_put"
}

# Once there is room again, from what the stores hold (every command starts
# afresh): what was acknowledged is there, what was refused left nothing.
check_round() {
  local p=$1 name=$2
  if [ "$rc_create" -eq 0 ]; then
    show "New$p" >/dev/null || fail "$name: an acknowledged create is gone"
  else
    show "New$p" >/dev/null && fail "$name: a refused create left the task"
    registry | grep -q "New$p" && fail "$name: a refused create left registry keys"
  fi
  if [ "$rc_set" -eq 0 ]; then
    show "Set$p" | grep -q '04:44' || fail "$name: an acknowledged set is gone: $(show "Set$p")"
  else
    [ "$(show "Set$p")" = "$before_set" ] || fail "$name: a refused set changed the task"
  fi
  if [ "$rc_assign" -eq 0 ]; then
    show "Assign$p" | grep -q "TP-$p" || fail "$name: an acknowledged assign is gone"
  else
    [ "$(show "Assign$p")" = "$before_assign" ] || fail "$name: a refused assign changed the task"
  fi
  if [ "$rc_delete" -eq 0 ]; then
    show "Delete$p" >/dev/null && fail "$name: an acknowledged delete came back"
    registry | grep -q "Delete$p" && fail "$name: an acknowledged delete left registry keys"
  else
    [ "$(show "Delete$p")" = "$before_delete" ] || fail "$name: a refused delete changed the task"
  fi
  if [ "$rc_put" -eq 0 ]; then
    agents | grep -q "\"Put$p\"" || fail "$name: an acknowledged agent put is gone"
  else
    agents | grep -q "\"Put$p\"" && fail "$name: a refused agent put left its task"
  fi
  if [ "$rc_assign" -ne 0 ] && [ "$rc_delete" -ne 0 ] && [ "$rc_put" -ne 0 ]; then
    [ "$(agents)" = "$before_agents" ] || fail "$name: refused writes changed the agent store"
  fi
}

# The whole run on the file system mounted at $1 (named $2 in messages):
# a round on a disk with no room at all, then one with a little room, where
# some writes of a command may fit and others not.
full_disk_case() {
  local mnt=$1 name=$2 t p
  state=$mnt/state
  cmd install
  [ "$rc" -eq 0 ] || fail "$name: install: $out"
  for t in Alpha SetFull AssignFull DeleteFull SetSome AssignSome DeleteSome; do
    cmd task create "$t"
    [ "$rc" -eq 0 ] || fail "$name: task create $t: $out"
  done
  cmd task assign Alpha --external-id TP-A --software-id HOST_TP_2200
  [ "$rc" -eq 0 ] || fail "$name: task assign Alpha: $out"

  for p in Full Some; do
    if [ "$p" = Full ]; then
      fill "$mnt" 24
      echo "$name: no room left"
    else
      # Room for a little: a journal fits, a container may not.
      rm -f "$mnt/reserve"
      echo "$name: $(df -k --output=avail "$mnt" | tail -1 | tr -d ' ') KiB free"
    fi
    full_read task list
    full_read task show Alpha
    full_read agent list
    full_read agent status
    full_read registry query "$tasks_key" --recursive
    write_round "$p"
    full_read task list
    # Freed for the checks, filled again for the next round.
    rm -f "$mnt"/filler.* "$mnt/reserve"
    sync
    check_round "$p" "$name ($p)"
    [ "$p" = Full ] && fill "$mnt" 24
  done
  rm -f "$mnt"/filler.* "$mnt/reserve"

  cmd task list
  [ "$rc" -eq 0 ] || fail "$name: task list after the disk was freed: $out"
  # With space again, writes work again.
  cmd task create Golf
  [ "$rc" -eq 0 ] || fail "$name: task create once space is free: $out"
  if "$tsched" --help 2>&1 | grep -Eq '^ +check( |$)'; then
    cmd check
    [ "$rc" -eq 0 ] || fail "$name: the stores disagree after the full disk: $out"
  fi
}

mkdir "$work/tmpfs"
mount -t tmpfs -o size=3m,mode=0700 tmpfs "$work/tmpfs" 2>/dev/null ||
  skip "cannot mount a tmpfs here (no privilege to mount)"
mounted+=("$work/tmpfs")
full_disk_case "$work/tmpfs" tmpfs

if command -v mkfs.ext4 >/dev/null && command -v losetup >/dev/null; then
  truncate -s 8M "$work/ext4.img"
  mkfs.ext4 -q -m 0 -F "$work/ext4.img" >/dev/null 2>&1
  if loop=$(losetup -f --show "$work/ext4.img" 2>/dev/null) && mkdir "$work/ext4" &&
    mount -t ext4 "$loop" "$work/ext4" 2>/dev/null; then
    mounted+=("$work/ext4")
    full_disk_case "$work/ext4" ext4
  else
    echo "note: no loop device here; ran on the tmpfs only"
  fi
else
  echo "note: no mkfs.ext4 or losetup here; ran on the tmpfs only"
fi

test_end "a full disk kills no command and keeps what it acknowledged"
