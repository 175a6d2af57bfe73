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

# Fills the file system under $1 until a write fails with ENOSPC.
fill() {
  local i=0
  while dd if=/dev/zero of="$1/filler.$i" bs=64k status=none 2>/dev/null; do i=$((i + 1)); done
  dd if=/dev/zero of="$1/filler.small" bs=512 status=none 2>/dev/null
  dd if=/dev/zero of="$1/filler.tiny" bs=1 status=none 2>/dev/null
  sync
}

show() { "$tsched" --state-dir "$state" task show "$1" 2>&1; }
registry() { "$tsched" --state-dir "$state" registry query "$tasks_key" --recursive 2>&1; }
agents() { "$tsched" --state-dir "$state" agent list --json 2>&1; }

# The whole run on the file system mounted at $1 (named $2 in messages).
full_disk_case() {
  local mnt=$1 name=$2
  state=$mnt/state
  cmd install
  [ "$rc" -eq 0 ] || fail "$name: install: $out"
  local t
  for t in Alpha Bravo Charlie Delta Echo; do
    cmd task create "$t"
    [ "$rc" -eq 0 ] || fail "$name: task create $t: $out"
  done
  cmd task assign Alpha --external-id TP-A --software-id HOST_TP_2200
  [ "$rc" -eq 0 ] || fail "$name: task assign Alpha: $out"
  local before_bravo before_charlie before_delta before_agents
  before_bravo=$(show Bravo)
  before_charlie=$(show Charlie)
  before_delta=$(show Delta)
  before_agents=$(agents)

  fill "$mnt"
  full_read task list
  full_read task show Alpha
  full_read agent list
  full_read agent status
  full_read registry query "$tasks_key" --recursive
  full_write task create Foxtrot
  local rc_create=$rc
  full_write task set Bravo ENABLED=0 START_TIME=04:44
  local rc_set=$rc
  full_write task assign Charlie --external-id TP-C --software-id HOST_TP_2200
  local rc_assign=$rc
  full_write task delete Delta
  local rc_delete=$rc
  full_write agent put <<<'{"name": "Full Disk", "creator": "HOST_CO_2200",
    "owningSoftware": "HOST_TP_2200", "taskType": "SCAN", "enabled": true}'
  local rc_put=$rc
  full_read task list
  echo "$name: on the full disk create=$rc_create set=$rc_set assign=$rc_assign" \
    "delete=$rc_delete agent-put=$rc_put"

  rm -f "$mnt"/filler.*
  sync
  # Every command from here on starts afresh from what the stores hold.
  if [ "$rc_create" -eq 0 ]; then
    show Foxtrot >/dev/null || fail "$name: an acknowledged create is gone"
  else
    show Foxtrot >/dev/null && fail "$name: a refused create left the task"
    registry | grep -q Foxtrot && fail "$name: a refused create left registry keys"
  fi
  if [ "$rc_set" -eq 0 ]; then
    show Bravo | grep -q '04:44' || fail "$name: an acknowledged set is gone: $(show Bravo)"
  else
    [ "$(show Bravo)" = "$before_bravo" ] || fail "$name: a refused set changed the task"
  fi
  if [ "$rc_assign" -eq 0 ]; then
    show Charlie | grep -q TP-C || fail "$name: an acknowledged assign is gone"
  else
    [ "$(show Charlie)" = "$before_charlie" ] || fail "$name: a refused assign changed the task"
  fi
  if [ "$rc_delete" -eq 0 ]; then
    show Delta >/dev/null && fail "$name: an acknowledged delete came back"
    registry | grep -q Delta && fail "$name: an acknowledged delete left registry keys"
  else
    [ "$(show Delta)" = "$before_delta" ] || fail "$name: a refused delete changed the task"
  fi
  if [ "$rc_put" -eq 0 ]; then
    agents | grep -q '"Full Disk"' || fail "$name: an acknowledged agent put is gone"
  else
    agents | grep -q '"Full Disk"' && fail "$name: a refused agent put left its task"
  fi
  if [ "$rc_assign" -ne 0 ] && [ "$rc_delete" -ne 0 ] && [ "$rc_put" -ne 0 ]; then
    [ "$(agents)" = "$before_agents" ] || fail "$name: refused writes changed the agent store"
  fi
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
