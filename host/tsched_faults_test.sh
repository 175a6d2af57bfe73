#!/usr/bin/env bash
# Tries tsched as a careless or hostile user would: broken settings, planted
# links, missing folders, oversized input, damaged files, odd names, signals
# at the password prompt. Usage: tsched_faults_test.sh PATH_TO_TSCHED
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
tsched=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"  # the unprivileged checks below need to reach it
export TSCHED_PASSPHRASE='faults pass phrase'
state=$work/s
run() { "$tsched" --state-dir "$state" "$@"; }
fail() { echo "FAIL: $*" >&2; exit 1; }
# expect STATUS TEXT COMMAND...: exits STATUS within 20 s, saying TEXT (may be empty).
expect() {
  local want=$1 text=$2; shift 2
  local got=0 out
  out=$(timeout 20 bash -c '"$@"' expect "$@" 2>&1) || got=$?
  [ "$got" -eq "$want" ] || fail "'$*' exited $got, expected $want: $out"
  case "$out" in *"$text"*) ;; *) fail "'$*' printed '$out', without '$text'" ;; esac
}
# As an unprivileged user where the test runs as root, so permissions hold:
# $user_tsched is the copy of tsched that user may run.
user_tsched=$tsched
as_user=true
if [ "$(id -u)" -eq 0 ]; then
  if other_user_tsched; then
    user_tsched=$other_tsched
  else
    as_user=false
    echo "skipped: the read-only checks as another user ($other_why)" >&2
  fi
fi
as_user() {
  if [ "$(id -u)" -eq 0 ]; then
    as_nobody "$@"
  else
    "$@"
  fi
}
put() { printf '%s' "$1" | run agent put; }
export tsched state
export -f run as_user as_nobody put

run install >/dev/null

# --- The command line: every usage error exits 2, help exits 0 -------------
expect 2 "unknown command 'bogus'" "$tsched" bogus
expect 2 "tsched agent: unknown command 'frob' (known: status, start" run agent frob
expect 2 "tsched registry: a command is needed (query)" run registry
expect 2 "not expected: --frob" run --frob agent status
expect 2 "tsched agent: unknown option '--frob'" run agent --frob
expect 2 "KEY is required" run registry query
expect 2 "" run agent show
expect 0 "Example" "$tsched" agent put --help
expect 0 "Example" "$tsched" registry query --help
expect 0 "printf" "$tsched" password protect --help
expect 0 "running" "$tsched" agent status --state-dir "$state"
expect 0 "[]" "$tsched" agent list --state-dir "$state" --json

# --- Settings: whatever is not a readable, regular, well-formed file exits 2
settings=$state/settings.json
mkdir "$settings"
expect 2 "$settings: is a folder" run agent status
rmdir "$settings"
mkfifo "$settings"
expect 2 "$settings: is a named pipe" run agent status  # and does not hang
rm "$settings"
echo '{"hive": "/tmp/x"}' >"$work/real.json"
ln -s "$work/real.json" "$settings"
expect 2 "is a symbolic link" run registry query HKLM
rm "$settings"
for bad in '{"hive": 5}|"hive" must be a text' '{"colour": "red"}|unknown setting "colour"' \
  '{"log_max_files": "3"}|must be a whole number' '{"managed_mode": "yes"}|true or false' \
  '{"hive": |not valid JSON' '[]|one JSON object'; do
  printf '%s' "${bad%%|*}" >"$settings"
  expect 2 "$settings: " run agent status
  expect 2 "${bad#*|}" run agent list
done
echo '{"agent_store": "stores/agent.db"}' >"$settings"
run agent start >/dev/null
[ -f "$state/stores/agent.db" ] || fail "a relative path is not taken from the state folder"
rm -rf "$settings" "$state/stores"

# --- Read-only commands create nothing and point to install ---------------
missing=$work/never-installed
for cmd in "agent status" "agent list" "agent show X" "registry query HKLM"; do
  # shellcheck disable=SC2086
  expect 2 "tsched --state-dir DIR install" "$tsched" --state-dir "$missing" $cmd
done
[ ! -e "$missing" ] || fail "a read-only command created the state folder"
expect 0 "running" run agent status
expect 0 "" run agent list
expect 1 "no such task" run agent show X
[ ! -e "$state/agent.db" ] || fail "a read-only command created the agent store"

# --- Planted links are not followed ---------------------------------------
ln -s "$work/outside.db" "$state/agent.db"
expect 1 "is a symbolic link" put '{"name": "T", "runAs": {"user": "u", "password": "pw"}}'
expect 1 "is a symbolic link" run agent status
[ ! -e "$work/outside.db" ] || fail "the agent store followed a planted link"
rm "$state/agent.db"
rm -f "$state/registry.db" "$state/registry.db-wal" "$state/registry.db-shm"
ln -s "$work/outside-hive.db" "$state/registry.db"
expect 1 "symbolic link" run registry query HKLM
rm "$state/registry.db"
mv "$state/data/TaskSchedulerBL.xml" "$work/container.xml"
ln -s "$work/container.xml" "$state/data/TaskSchedulerBL.xml"
expect 1 "is a symbolic link" run install
rm "$state/data/TaskSchedulerBL.xml"
mkfifo "$state/data/TaskSchedulerBL.xml"
expect 1 "is a named pipe" run install
rm "$state/data/TaskSchedulerBL.xml"
mv "$work/container.xml" "$state/data/TaskSchedulerBL.xml"

# --- install makes an existing folder owner-only again ---------------------
run agent start >/dev/null
chmod 0755 "$state" "$state/data"
chmod 0644 "$state/agent.db" "$state/data/TaskSchedulerBL.xml"
expect 0 "kept $state/data/TaskSchedulerBL.xml" run install
for path in "$state" "$state/data"; do
  [ "$(stat -c %a "$path")" = 700 ] || fail "$path not tightened to 0700"
done
for path in "$state/agent.db" "$state/data/TaskSchedulerBL.xml"; do
  [ "$(stat -c %a "$path")" = 600 ] || fail "$path not tightened to 0600"
done

# --- install takes only a state folder, an empty one or none --------------
# plant ENTRIES... in a 0755 folder (a trailing / makes a folder), mode 0755.
plant() {
  local dir=$1 entry
  shift
  mkdir -m 0755 "$dir"
  for entry in "$@"; do
    mkdir -p -m 0755 "$(dirname "$dir/$entry")"
    case "$entry" in
      */) mkdir -m 0755 "$dir/$entry" ;;
      *) echo x >"$dir/$entry" && chmod 0755 "$dir/$entry" ;;
    esac
  done
}
modes() { (cd "$1" && find . -printf '%p %m\n' | sort); }
# case|entries|the entry named as foreign
for row in "script|run.sh|run.sh" \
  "folder|notes/|notes" \
  "in-data|data/TaskSchedulerBL.xml data/notes.txt|data/notes.txt" \
  "in-logs|logs/tsched.log logs/debug.txt|logs/debug.txt" \
  "stray|registry.db agent.db-wal tsched.lock data/TaskSchedulerBL.lock zz.tar|zz.tar" \
  "home|.profile .ssh/ .bashrc|.bashrc"; do
  IFS='|' read -r name entries named <<<"$row"
  dir=$work/refused-$name
  # shellcheck disable=SC2086
  plant "$dir" $entries
  before=$(modes "$dir")
  expect 2 "$dir/$named is not one of its files; nothing was changed" \
    "$tsched" --state-dir "$dir" install
  [ "$(modes "$dir")" = "$before" ] || fail "install changed the $name folder: $(modes "$dir")"
done
# The home-folder slip through the environment, and through a link to it.
expect 2 "is not a state folder" env TSCHED_STATE_DIR="$work/refused-home" "$tsched" install
ln -s "$work/refused-home" "$work/home-link"
expect 2 "home-link/.bashrc is not one of its files" "$tsched" --state-dir "$work/home-link" install
[ "$(modes "$work/refused-home")" = "$before" ] || fail "install through a link changed the folder"
# What the system itself makes there is a state folder's own.
own=$work/own
plant "$own" registry.db registry.db-journal agent.db agent.db-wal agent.db-shm agent.db.lock \
  tsched.lock tsched.sock http.token logs/tsched.log logs/tsched.log.1 task-logs/ \
  data/TaskSchedulerBL.lock data/TaskSchedulerBL.xml.tmp-Ab12Cd
expect 0 "created $own/data/TaskSchedulerBL.xml" "$tsched" --state-dir "$own" install
for path in "$own/agent.db.lock" "$own/logs/tsched.log.1" "$own/data/TaskSchedulerBL.lock"; do
  [ "$(stat -c %a "$path")" = 600 ] || fail "$path not tightened to 0600"
done
# A store a setting names inside the folder belongs to it too.
plant "$work/named" stores/ settings.json
echo '{"agent_store": "stores/agent.db"}' >"$work/named/settings.json"
expect 0 "created" "$tsched" --state-dir "$work/named" install
empty=$work/empty
mkdir -m 0755 "$empty"
expect 0 "created $empty/data/TaskSchedulerBL.xml" "$tsched" --state-dir "$empty" install
[ "$(stat -c %a "$empty")" = 700 ] || fail "an empty folder was not made owner-only"

# --- agent put: stored as given, bounded, values in range ------------------
expect 0 "Nightly" put '{"name": "Nightly", "settings": [{"section": "S", "key": "a", "value": "1"},
                                                       {"section": "S", "key": "b", "value": "2"}]}'
expect 0 "Nightly" put '{"name": "Nightly", "settings": [{"section": "S", "key": "b", "value": "3"}]}'
shown=$(run agent show Nightly)
case "$shown" in *"key\"a\""* | *"] a = 1"*) fail "a dropped setting stayed: $shown" ;; esac
case "$shown" in *"[S] b = 3"*) ;; *) fail "the new setting is missing: $shown" ;; esac
expect 2 "name: a task name is needed" put '{"displayName": "no name"}'
expect 2 "schedule.startHour: out of range (0 to 23)" put '{"name": "N", "schedule": {"startHour": 25}}'
expect 2 "schedule.startMinute: out of range" put '{"name": "N", "schedule": {"startMinute": 60}}'
expect 2 "schedule.scheduleType: out of range" put '{"name": "N", "schedule": {"scheduleType": 9}}'
expect 2 "missedTaskDelay: out of range" put '{"name": "N", "missedTaskDelay": -1}'
expect 2 "name: control characters" put '{"name": "two\nlines"}'
expect 2 "name: control characters" put '{"name": "esc\u001b[2J"}'
expect 2 "name: 256 characters (refused: at most 255 characters)" put "{\"name\": \"$(printf 'n%.0s' {1..256})\"}"
expect 2 "nests deeper than" put "$(printf '[%.0s' {1..5000})"
expect 2 "larger than 16 MiB" bash -c \
  "head -c 17000000 /dev/zero | '$tsched' --state-dir '$state' agent put"
expect 2 "longer than 4 KiB" bash -c \
  "head -c 5000 /dev/zero | tr '\\0' x | '$tsched' --state-dir '$state' password protect"

# Two processes putting one new name both succeed; the second updates.
for round in 1 2 3 4 5; do
  pids=()
  for who in 1 2 3; do
    put "{\"name\": \"Race $round\", \"displayName\": \"by $who\"}" >"$work/race$who" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || fail "a racing put failed: $(cat "$work"/race*)"; done
done
[ "$(run agent list | grep -c '^Race ')" = 5 ] || fail "racing puts did not store one task each"

# Stored text never reaches the terminal raw.
expect 0 "Painted" put '{"name": "Painted", "displayName": "red\u001b[31m\nline", "taskType": "a\tb"}'
shown=$(run agent show Painted)
case "$shown" in *$'\e'*) fail "an escape reached the terminal" ;; esac
case "$shown" in *'display name: red\x1b[31m\nline'*) ;; *) fail "not escaped: $shown" ;; esac
# Eight columns: name, type, owning software, enabled, status, last result, next run,
# the task it belongs to.
listed=$(run --no-headers agent list | grep '^Painted')
[ "$(printf '%s' "$listed" | tr -cd '\t' | wc -c)" = 7 ] || fail "a stored tab broke the table: $listed"

# --- Damaged and read-only stores say so ----------------------------------
cp "$state/agent.db" "$work/agent.db.good"
head -c 8192 /dev/urandom >"$state/agent.db"
rm -f "$state/agent.db-wal" "$state/agent.db-shm"
expect 1 "is damaged or not an agent task file" run agent list
expect 1 "is damaged or not an agent task file" run agent status
out=$(run agent list 2>&1 || true)
case "$out" in *"not running"*) fail "a damaged store reported as a stopped agent" ;; esac
cp "$work/agent.db.good" "$state/agent.db"

if [ "$as_user" = true ]; then
  ro=$work/ro
  "$tsched" --state-dir "$ro" install >/dev/null
  "$tsched" --state-dir "$ro" agent start >/dev/null
  [ "$(id -u)" -ne 0 ] || chown -R 65534:65534 "$ro"
  chmod 0444 "$ro/agent.db"
  # A read-only agent store is read as usual; a change says why it fails.
  expect 0 "" as_user "$user_tsched" --state-dir "$ro" agent list
  expect 1 "read-only" as_user "$user_tsched" --state-dir "$ro" agent stop
fi

# --- Registry: read-only hives, deep chains, a key that is its own parent --
if command -v sqlite3 >/dev/null 2>&1; then
  hive=$state/registry.db
  # A hand-made hive in place of the one the commands above made.
  rm -f "$hive" "$hive-wal" "$hive-shm"
  sqlite3 "$hive" <<'SQL' >/dev/null
PRAGMA journal_mode=WAL;
CREATE TABLE hive_keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER REFERENCES hive_keys(id),
                       name TEXT NOT NULL, fold TEXT NOT NULL);
CREATE UNIQUE INDEX hive_keys_child ON hive_keys(parent, fold);
CREATE TABLE hive_values(id INTEGER PRIMARY KEY AUTOINCREMENT,
                         key INTEGER NOT NULL REFERENCES hive_keys(id) ON DELETE CASCADE,
                         name TEXT NOT NULL, fold TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL);
CREATE UNIQUE INDEX hive_values_name ON hive_values(key, fold);
INSERT INTO hive_keys VALUES(1, NULL, '', '');
WITH RECURSIVE chain(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM chain WHERE n < 5000)
  INSERT INTO hive_keys(id, parent, name, fold) SELECT n + 1, n, 'k', 'K' FROM chain;
INSERT INTO hive_values(key, name, fold, type, data) VALUES(3, 'v', 'V', 1, 'red' || char(27) || '[31m');
SQL
  expect 1 "more than 512 levels below HKEY_LOCAL_MACHINE are not listed" \
    run registry query HKLM --recursive
  expect 1 "not listed" run registry query HKLM --recursive --json
  out=$(run registry query 'HKLM\k' --recursive 2>/dev/null || true)
  case "$out" in *$'\e'*) fail "a registry value reached the terminal raw" ;; esac
  case "$out" in *'v    REG_SZ    red\x1b[31m'*) ;; *) fail "registry value not escaped: $out" ;; esac
  sqlite3 "$hive" "DELETE FROM hive_keys WHERE id > 3; UPDATE hive_keys SET parent = 1 WHERE id = 1;"
  expect 1 "lists a subkey without a name (the hive is damaged)" run registry query HKLM --recursive
  expect 0 'HKEY_LOCAL_MACHINE\k\k' run registry query 'HKLM\k' --recursive
  # Read-only: the file, then its folder too (no write-ahead files left).
  if [ "$as_user" = true ]; then
    ro=$work/rohive
    mkdir -m 0700 "$ro"
    cp "$hive" "$ro/registry.db"
    [ "$(id -u)" -ne 0 ] || chown -R 65534:65534 "$ro"
    chmod 0444 "$ro/registry.db"
    expect 0 'HKEY_LOCAL_MACHINE\k\k' as_user "$user_tsched" --state-dir "$ro" registry query 'HKLM\k' -r
    rm -f "$ro/registry.db-wal" "$ro/registry.db-shm"
    chmod 0500 "$ro"
    expect 0 'HKEY_LOCAL_MACHINE\k\k' as_user "$user_tsched" --state-dir "$ro" registry query 'HKLM\k' -r
    chmod 0700 "$ro"
  fi
else
  echo "note: sqlite3 missing; the damaged-hive checks did not run" >&2
fi

# --- Pass phrase: empty is refused, the built-in one is warned about once --
expect 2 "the pass phrase is empty; set \"passphrase\"" \
  bash -c "printf 'pw\\n' | TSCHED_PASSPHRASE= '$tsched' --state-dir '$state' password protect"
warned=$(printf 'pw\n' | env -u TSCHED_PASSPHRASE "$tsched" --state-dir "$state" password protect 2>&1 >/dev/null)
[ "$(printf '%s\n' "$warned" | grep -c 'built-in pass phrase')" = 1 ] || fail "warning: $warned"
quiet=$(printf 'pw\n' | run password protect 2>&1 >/dev/null)
[ -z "$quiet" ] || fail "warned with a pass phrase of our own: $quiet"

# --- A signal at the password prompt gives the terminal its echo back ------
if command -v python3 >/dev/null 2>&1; then
  python3 - "$tsched" "$state" <<'PY' || fail "the terminal's echo was not restored"
import os, pty, select, signal, subprocess, sys, termios, time
tsched, state = sys.argv[1], sys.argv[2]
for sig in (signal.SIGINT, signal.SIGTERM):
    master, slave = pty.openpty()
    child = subprocess.Popen([tsched, "--state-dir", state, "password", "protect"],
                             stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
    seen, deadline = b"", time.time() + 20
    while b"Password:" not in seen and time.time() < deadline:
        if select.select([master], [], [], 0.1)[0]:
            seen += os.read(master, 1024)
    # Echo goes off right after the prompt is written.
    while termios.tcgetattr(slave)[3] & termios.ECHO and time.time() < deadline:
        time.sleep(0.05)
    quiet = not termios.tcgetattr(slave)[3] & termios.ECHO
    child.send_signal(sig)
    child.wait(timeout=20)
    restored = bool(termios.tcgetattr(slave)[3] & termios.ECHO)
    if not (quiet and restored and child.returncode == -sig):
        print(sig.name, "quiet" if quiet else "echoing", "restored" if restored else "lost",
              child.returncode, file=sys.stderr)
        sys.exit(1)
PY
else
  echo "note: python3 missing; the prompt check did not run" >&2
fi

echo "tsched faults: passed"
