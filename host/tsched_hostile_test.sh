#!/usr/bin/env bash
# Hostile files and requests, as an attacker or a careless script would give
# them: external entities, entity expansion, 100 MB documents, 10,000-deep
# nesting, invalid UTF-8, a double quote in a task name, links planted in
# place of every file the state folder holds, and a request on the service's
# socket from another user. Each must be refused cleanly (its exit code and
# a message, no crash, no hang, bounded memory), leave every store as it was
# and change nothing outside the state folder.
#
# Usage: tsched_hostile_test.sh PATH_TO_TSCHED
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
test_begin "$1"

state=$work/state
export TSCHED_STATE_DIR=$state TSCHED_PASSPHRASE='hostile test phrase'
unset TSCHED_MODULE TSCHED_HIVE TSCHED_AGENT_STORE TSCHED_DATA_DIR TSCHED_LOG_DIR
in=$work/in
out=$work/out
outside=$work/outside
mkdir -p "$in" "$out" "$outside"
echo 'outside the state folder' >"$outside/victim"
mkfifo "$outside/fifo"  # read by anyone who follows a link to it: a hang
timer=
[ -x /usr/bin/time ] && /usr/bin/time -v true >/dev/null 2>&1 && timer=/usr/bin/time
max_rss_mb=300
# The system's own python where there is one: another user must be able to run it.
python=$(command -v /usr/bin/python3 || command -v python3)

# What the stores hold: the container and settings byte for byte, the
# databases row for row (their files may be checkpointed by a mere read).
stores() {
  local f
  for f in data/TaskSchedulerBL.xml settings.json; do
    [ -f "$state/$f" ] && [ ! -L "$state/$f" ] && echo "$f $(sha256sum <"$state/$f")"
  done
  for f in registry.db agent.db; do
    [ -f "$state/$f" ] && [ ! -L "$state/$f" ] &&
      echo "$f $(sqlite3 "$state/$f" .dump 2>&1 | sha256sum)"
  done
  return 0
}
# Everything in the work folder but the state folder and the captured
# output: names, kinds, sizes, times and link targets; the outside folder's
# content too.
around() {
  (cd "$work" && find . \( -path ./state -o -path ./out \) -prune -o -printf '%p %y %s %T@ %l\n' |
    sort && find outside -type f -exec sha256sum {} + | sort)
}

n=0
# hostile NAME STATUS TEXT INPUT ARGS...: runs tsched ARGS with INPUT on its
# standard input. It must exit STATUS within a minute saying TEXT on standard
# error, stay within max_rss_mb, leave the stores and everything outside the
# state folder as they were, and print nothing of /etc/passwd.
hostile() {
  local name=$1 want=$2 text=$3 input=$4
  shift 4
  n=$((n + 1))
  local stores_before around_before status=0 rss
  stores_before=$(stores)
  around_before=$(around)
  if [ -n "$timer" ]; then
    timeout 60 "$timer" -v -o "$out/$name.time" "$tsched" "$@" <"$input" >"$out/$name.out" \
      2>"$out/$name.err" || status=$?
    rss=$(awk -F': ' '/Maximum resident/ {print int($2 / 1024)}' "$out/$name.time")
    [ "${rss:-0}" -le "$max_rss_mb" ] || fail "$name: $rss MB resident (limit $max_rss_mb MB)"
  else
    timeout 60 "$tsched" "$@" <"$input" >"$out/$name.out" 2>"$out/$name.err" || status=$?
  fi
  [ "$status" = "$want" ] || fail "$name: exit $status, expected $want: $(head -c 400 "$out/$name.err")"
  [ -z "$text" ] || grep -qF -- "$text" "$out/$name.err" ||
    fail "$name: no '$text' in: $(head -c 400 "$out/$name.err")"
  [ "$(stores)" = "$stores_before" ] || fail "$name: a store changed"
  [ "$(around)" = "$around_before" ] || fail "$name: something outside the state folder changed"
  if grep -aq 'root:x:0:0' "$out/$name.out" "$out/$name.err" "$state/logs"/* 2>/dev/null; then
    fail "$name: what /etc/passwd holds came out"
  fi
}

# logged TEXT: the last command's reason is in the log.
logged() {
  tail -n 20 "$state/logs/tsched.log" | grep -qF -- "$1" || fail "case $n: no '$1' in the log"
}

"$tsched" install >/dev/null || { echo "cannot install" >&2; exit 1; }
"$tsched" task create Keep >/dev/null || fail "cannot create a task"
echo '{"name": "KeepAgent", "taskType": "HOSTILE"}' | "$tsched" agent put >/dev/null ||
  fail "cannot put an agent task"
printf '{"log_severity": 8}\n' >"$state/settings.json"
"$tsched" task list >/dev/null || fail "the prepared folder does not work"
container=$state/data/TaskSchedulerBL.xml
task_path='/businessObject/Tasks/Task[@id="Keep"]'

# --- External entities and document types: never read, refused -------------
head='<?xml version="1.0" encoding="UTF-8"?>'
object_open='<businessObject version="2.0"><Tasks>'
object_close='</Tasks></businessObject>'
printf '%s\n<!DOCTYPE businessObject [<!ENTITY x SYSTEM "file:///etc/passwd">]>\n%s<Task id="&x;"/>%s\n' \
  "$head" "$object_open" "$object_close" >"$in/external.xml"
printf '%s\n<!DOCTYPE Task [<!ENTITY x SYSTEM "file:///etc/passwd">]>\n<Task id="Keep"><SCHEDULER_TASKNAME>&x;</SCHEDULER_TASKNAME></Task>\n' \
  "$head" >"$in/external-task.xml"
printf '%s\n<!DOCTYPE b [<!ENTITY %% p SYSTEM "file://%s"> %%p;]>\n%s%s\n' \
  "$head" "$outside/fifo" "$object_open" "$object_close" >"$in/parameter.xml"
printf '%s\n<!DOCTYPE businessObject SYSTEM "file://%s">\n%s%s\n' \
  "$head" "$outside/fifo" "$object_open" "$object_close" >"$in/external-dtd.xml"
hostile xxe-import 2 "entity" /dev/null task import "$in/external.xml"
hostile xxe-set 2 "entity" /dev/null set /businessObject "$in/external.xml"
hostile xxe-set-task 2 "entity" "$in/external-task.xml" set "$task_path" -
hostile xxe-parameter 2 "entity" /dev/null task import "$in/parameter.xml"
hostile xxe-dtd 2 "document type" /dev/null task import "$in/external-dtd.xml"
hostile xxe-dtd-set 2 "document type" /dev/null set --import /businessObject "$in/external-dtd.xml"
# The container itself: the object does not start and the file stays.
cp "$container" "$work/container.good"
cp "$in/external.xml" "$container"
hostile xxe-container 1 "did not start" /dev/null task create Other
logged "declares an entity"
cp "$work/container.good" "$container"

# --- Entity expansion ("billion laughs") ----------------------------------
{
  printf '%s\n<!DOCTYPE businessObject [\n<!ENTITY l0 "lollollollollollollollollollol">\n' "$head"
  for i in 1 2 3 4 5 6 7 8 9; do
    printf '<!ENTITY l%d "%s">\n' "$i" "$(printf "&l$((i - 1));%.0s" 1 2 3 4 5 6 7 8 9 10)"
  done
  printf ']>\n%s<Task id="&l9;"/>%s\n' "$object_open" "$object_close"
} >"$in/laughs.xml"
hostile laughs-import 2 "entity" /dev/null task import "$in/laughs.xml"
hostile laughs-set 2 "entity" "$in/laughs.xml" set /businessObject -
cp "$in/laughs.xml" "$container"
hostile laughs-container 1 "did not start" /dev/null task list
logged "declares an entity"
cp "$work/container.good" "$container"

# --- 100 MB documents: refused by size, in bounded memory -----------------
big=$((100 * 1024 * 1024))
{
  printf '%s%s' "$head" "$object_open"
  yes '<Task id="Big"><SCHEDULER_ENABLED>1</SCHEDULER_ENABLED></Task>' | head -c "$big"
  printf '%s\n' "$object_close"
} >"$in/big.xml"
{
  printf '{"name": "Big", "displayName": "'
  head -c "$big" /dev/zero | tr '\0' a
  printf '"}\n'
} >"$in/big.json"
hostile big-import 2 "larger than 64 MiB" /dev/null task import "$in/big.xml"
hostile big-set-stdin 2 "larger than 16 MiB" "$in/big.xml" set /businessObject -
hostile big-set-json 2 "larger than 16 MiB" /dev/null set "$task_path" "$in/big.json"
hostile big-batch 2 "larger than 16 MiB" "$in/big.json" batch -
hostile big-invoke 2 "larger than 16 MiB" "$in/big.json" invoke CreateTask -
hostile big-agent-put 2 "larger than 16 MiB" "$in/big.json" agent put
cp "$state/settings.json" "$work/settings.good"
ln "$in/big.json" "$work/big-settings.json" 2>/dev/null || cp "$in/big.json" "$work/big-settings.json"
mv "$work/big-settings.json" "$state/settings.json"
hostile big-settings 2 "larger than" /dev/null task list
cp "$work/settings.good" "$state/settings.json"
big_sum=$(sha256sum <"$in/big.xml")
mv "$in/big.xml" "$container"
hostile big-container 1 "did not start" /dev/null task list
logged "exceeds the limit"
[ "$(sha256sum <"$container")" = "$big_sum" ] || fail "big-container: the container was rewritten"
mv "$container" "$in/big.xml"
cp "$work/container.good" "$container"
rm -f "$in/big.xml" "$in/big.json"

# --- 10,000-deep nesting ---------------------------------------------------
deep=10000
nest() { # nest OPEN CLOSE: OPEN deep times, then CLOSE as often
  head -c "$deep" /dev/zero | tr '\0' "$1"
  head -c "$deep" /dev/zero | tr '\0' "$2"
}
{
  printf '%s%s<Task id="Deep">' "$head" "$object_open"
  for _ in $(seq "$deep"); do printf '<a>'; done
  for _ in $(seq "$deep"); do printf '</a>'; done
  printf '</Task>%s\n' "$object_close"
} >"$in/deep.xml"
nest '[' ']' >"$in/deep.json"
{ printf '{"a": '; nest '[' ']'; printf '}'; } >"$in/deep-object.json"
{ printf '{"path": "/businessObject", "data": '; nest '[' ']'; printf '}\n'; } >"$in/deep-batch.json"
{ printf '{"name": "Deep", "settings": '; nest '[' ']'; printf '}'; } >"$in/deep-agent.json"
{ printf '{"log_severity": 8, "handlers": {"SCAN": '; nest '[' ']'; printf '}}'; } >"$in/deep-settings.json"
hostile deep-xml-import 2 "depth" /dev/null task import "$in/deep.xml"
hostile deep-xml-set 2 "depth" "$in/deep.xml" set /businessObject -
hostile deep-json-set 2 "deeper than" "$in/deep.json" set "$task_path" -
hostile deep-json-import 2 "deeper than" /dev/null task import "$in/deep-object.json"
hostile deep-json-invoke 2 "deeper than" "$in/deep.json" invoke CreateTask -
hostile deep-json-batch 2 "deeper than" "$in/deep-batch.json" batch -
hostile deep-agent-put 2 "deeper than" "$in/deep-agent.json" agent put
cp "$in/deep-settings.json" "$state/settings.json"
hostile deep-settings 2 "deeper than" /dev/null task list
cp "$work/settings.good" "$state/settings.json"
cp "$in/deep.xml" "$container"
hostile deep-container 1 "did not start" /dev/null task list
logged "depth"
cp "$work/container.good" "$container"

# A document of nothing but brackets, well within the size limit: refusing
# it must not first build it (some 70 bytes of memory a bracket). Not under
# ThreadSanitizer, whose shadow memory grows with the program's.
if [ -n "$timer" ] && [ -z "${TSCHED_TEST_UNDER_TSAN:-}" ]; then
  { head -c 1000000 /dev/zero | tr '\0' '['; head -c 1000000 /dev/zero | tr '\0' ']'; } \
    >"$in/brackets.json"
  rss() { awk -F': ' '/Maximum resident/ {print int($2 / 1024)}' "$out/$1.time"; }
  for command in set invoke batch; do
    case $command in
      set) args=(set "$task_path" -) ;;
      invoke) args=(invoke CreateTask -) ;;
      batch) args=(batch -) ;;
    esac
    "$timer" -v -o "$out/small.time" "$tsched" "${args[@]}" <"$in/deep.json" >/dev/null 2>&1
    timeout 60 "$timer" -v -o "$out/brackets.time" "$tsched" "${args[@]}" <"$in/brackets.json" \
      >/dev/null 2>"$out/brackets.err"
    grow=$(($(rss brackets) - $(rss small)))
    [ "$grow" -lt 32 ] ||
      fail "$command: 1,000,000 nested brackets take $grow MB more memory to refuse than 10,000"
  done
  rm -f "$in/brackets.json"
fi

# --- Invalid UTF-8 in names, values, JSON, XML and the settings -----------
bad=$'\xff\xfe'
printf '{"name": "Bad%s"}' "$bad" >"$in/bad-agent.json"
printf '{"TaskName": "Bad%s", "FromTask": ""}' "$bad" >"$in/bad-invoke.json"
printf '{"name": "SCHEDULER_TASKNAME", "type": "string", "value": "Bad%s"}' "$bad" >"$in/bad-value.json"
printf '%s%s<Task id="Bad%s"/>%s' "$head" "$object_open" "$bad" "$object_close" >"$in/bad.xml"
printf '{"passphrase": "x%s"}' "$bad" >"$in/bad-settings.json"
hostile utf8-task-create 2 "not valid UTF-8" /dev/null task create "Bad$bad"
hostile utf8-task-value 2 "bad value" /dev/null task set Keep "RUNASUSER=x$bad"
hostile utf8-agent-put 2 "not valid JSON" "$in/bad-agent.json" agent put
hostile utf8-invoke 2 "ill-formed UTF-8" "$in/bad-invoke.json" invoke CreateTask -
hostile utf8-set-json 2 "ill-formed UTF-8" "$in/bad-value.json" set "$task_path/SCHEDULER_TASKNAME" -
hostile utf8-import-xml 2 "UTF-8" /dev/null task import "$in/bad.xml"
hostile utf8-path 1 "Invalid parameter" /dev/null get "/businessObject/Tasks/Task[@id=\"$bad\"]"
cp "$in/bad-settings.json" "$state/settings.json"
hostile utf8-settings 2 "not valid JSON" /dev/null task list
cp "$work/settings.good" "$state/settings.json"

# A number beyond a double's range.
echo '{"name": "Huge", "missedTaskDelay": 1e400}' >"$in/huge.json"
echo '{"TaskName": 1e400}' >"$in/huge-invoke.json"
hostile number-agent-put 2 "number overflow" "$in/huge.json" agent put
hostile number-invoke 2 "number overflow" "$in/huge-invoke.json" invoke CreateTask -

# --- A double quote in a task name: refused where names become paths ------
quoted='Say "hi"'
printf '{"TaskName": "Say \\"hi\\"", "FromTask": ""}' >"$in/quote-invoke.json"
printf '%s%s<Task id="Say &quot;hi&quot;"/>%s' "$head" "$object_open" "$object_close" >"$in/quote.xml"
hostile quote-create 2 "holds a double quote" /dev/null task create "$quoted"
hostile quote-invoke 1 "Failed to create task" "$in/quote-invoke.json" invoke CreateTask -
hostile quote-import 2 "is not accepted by the pattern" /dev/null task import "$in/quote.xml"
# The agent's names are no paths: such a task works end to end there.
printf '{"name": "%s", "taskType": "SCAN"}' 'Say \"hi\"' | "$tsched" agent put >/dev/null ||
  fail "an agent task with a double quote in its name was refused"
"$tsched" agent show "$quoted" 2>&1 | grep -qF "$quoted" || fail "the quoted agent task cannot be shown"
"$tsched" agent remove "$quoted" >/dev/null 2>&1 || fail "the quoted agent task cannot be deleted"

# --- Record separators in assignment ids: refused before anything is stored
# (";" and ":" join the stored records; an id holding one would forge others).
hostile separator-external-id 2 "--external-id cannot hold ';'" /dev/null \
  task assign Keep --external-id 'A;VICTIM:OTHER_9000:' --software-id HOST_TP_2200
hostile separator-caller-id 2 "--caller-id cannot hold ':'" /dev/null \
  task assign Keep --external-id E1 --caller-id 'BO:X'
hostile separator-software-id 2 "--software-id cannot hold ':'" /dev/null \
  task assign Keep --external-id 'E2' --software-id 'OTHER:9000'

# --- Links planted in place of each file the state folder holds -----------
# plant FILE [TARGET]: FILE (in the state folder) becomes a link to TARGET
# (default: a file outside that does not exist yet); what was there is kept
# aside and put back by unplant.
plant() {
  local file=$state/$1 target=${2:-$outside/planted-$(basename "$1")}
  [ -e "$file" ] || [ -L "$file" ] && mv "$file" "$work/aside"
  ln -s "$target" "$file"
}
unplant() {
  rm -f "$state/$1"
  [ -e "$work/aside" ] || [ -L "$work/aside" ] && mv "$work/aside" "$state/$1"
  return 0
}
# Databases are closed and checkpointed, so their side files are gone.
"$tsched" task list >/dev/null
for f in registry.db agent.db; do
  for side in -wal -shm -journal; do
    [ -e "$state/$f$side" ] && fail "$f$side is left after a clean close"
  done
done
plant data/TaskSchedulerBL.xml "$outside/victim"
hostile link-container 1 "did not start" /dev/null task create Other
logged "is a symbolic link"
[ -L "$container" ] || fail "link-container: the planted link was replaced"
unplant data/TaskSchedulerBL.xml
plant registry.db
hostile link-hive 2 "symbolic link" /dev/null task create Other
unplant registry.db
plant registry.db-wal "$outside/victim"
hostile link-hive-wal 2 "cannot open the registry hive" /dev/null task create Other
unplant registry.db-wal
plant agent.db
hostile link-agent-store 1 "symbolic link" "$in/bad-agent.json" agent status
unplant agent.db
plant agent.db-journal "$outside/victim"
echo '{"name": "Linked"}' >"$in/linked.json"
hostile link-agent-journal 1 "cannot be used" "$in/linked.json" agent put
unplant agent.db-journal
plant settings.json "$outside/victim"
hostile link-settings 2 "symbolic link" /dev/null task list
unplant settings.json
plant tsched.lock "$outside/victim"
hostile link-host-lock 2 "symbolic links" /dev/null task create Other
unplant tsched.lock
plant data/TaskSchedulerBL.lock "$outside/victim"
hostile link-object-lock 1 "did not start" /dev/null task create Other
unplant data/TaskSchedulerBL.lock
plant logs/tsched.log "$outside/victim"
hostile link-log 0 "" /dev/null task list
unplant logs/tsched.log
# A rotated log's name: rotation renames over the link, never through it.
printf '{"log_severity": 8, "log_max_bytes": 1}\n' >"$state/settings.json"
plant logs/tsched.log.1 "$outside/victim"
hostile link-rotated-log 0 "" /dev/null task list
unplant logs/tsched.log.1
cp "$work/settings.good" "$state/settings.json"
# Temporary files get fresh random names (O_EXCL); a planted name that looks
# like one is left alone by the clean-up of leftovers.
ln -s "$outside/victim" "$container.tmp-AbC123"
around_before=$(around)
"$tsched" task create Temporary >"$out/link-temp.out" 2>&1 || fail "link-temp: $(cat "$out/link-temp.out")"
"$tsched" task delete Temporary >>"$out/link-temp.out" 2>&1 || fail "link-temp: $(cat "$out/link-temp.out")"
[ "$(around)" = "$around_before" ] || fail "link-temp: something outside the state folder changed"
[ -L "$container.tmp-AbC123" ] || fail "link-temp: the planted link was removed or replaced"
rm -f "$container.tmp-AbC123"
plant tsched.sock "$outside/victim"
hostile link-socket 2 "not a socket" /dev/null serve
unplant tsched.sock

# A task's output log: learn its name from a first run, then plant a link.
printf '#!/bin/sh\necho ran\n' >"$work/handler.sh"
chmod +x "$work/handler.sh"
printf '{"log_severity": 8, "handlers": {"HOSTILE": ["%s"]}}\n' "$work/handler.sh" >"$state/settings.json"
cp "$state/settings.json" "$work/settings.good"
echo '{"name": "Runner", "taskType": "HOSTILE"}' | "$tsched" agent put >/dev/null ||
  fail "cannot put the task to run"
"$tsched" agent run Runner >"$out/first-run.out" 2>&1 || fail "a first run failed: $(cat "$out/first-run.out")"
task_log=$(cd "$state" && find task-logs -name 'Runner-*.log' | head -n 1)
if [ -z "$task_log" ]; then
  fail "no task log after a run"
else
  plant "$task_log" "$outside/victim"
  before=$(sha256sum <"$outside/victim")
  timeout 60 "$tsched" agent run Runner >"$out/link-task-log.out" 2>&1
  [ "$(sha256sum <"$outside/victim")" = "$before" ] || fail "link-task-log: written through the link"
  [ -L "$state/$task_log" ] || fail "link-task-log: the planted link was removed or replaced"
  unplant "$task_log"
fi

# A whole folder of the state folder replaced by a link: refused (exit 2),
# nothing written through it.
for folder in data logs task-logs; do
  mv "$state/$folder" "$work/aside-folder"
  mkdir "$outside/$folder"
  ln -s "$outside/$folder" "$state/$folder"
  before=$(around)
  timeout 60 "$tsched" agent run Runner >"$out/link-folder-$folder.out" 2>&1
  timeout 60 "$tsched" task create "In $folder" >>"$out/link-folder-$folder.out" 2>&1
  status=$?
  [ "$status" -eq 2 ] || fail "link-folder-$folder: task create exited $status, expected 2"
  grep -q "is a symbolic link" "$out/link-folder-$folder.out" ||
    fail "link-folder-$folder: no reason given"
  [ -z "$(ls -A "$outside/$folder")" ] ||
    fail "link-folder-$folder: written through a linked folder: $(ls -A "$outside/$folder")"
  rm "$state/$folder"
  rmdir "$outside/$folder" 2>/dev/null
  mv "$work/aside-folder" "$state/$folder"
done

# --- The service: hostile lines, and a request from another user ----------
"$tsched" serve >"$out/serve.out" 2>&1 &
serve_pid=$!
socket=$state/tsched.sock
for _ in $(seq 300); do
  [ -S "$socket" ] && break
  sleep 0.1
done
[ -S "$socket" ] || fail "tsched serve did not come up: $(cat "$out/serve.out")"
hostile served-deep-json 2 "deeper than" "$in/deep.json" set "$task_path" -
hostile served-quote 2 "holds a double quote" /dev/null task create "$quoted"
hostile served-utf8 2 "UTF-8" /dev/null task create "Bad$bad"
hostile served-xxe 2 "entity" /dev/null task import "$in/external.xml"
# Lines no client sends: each gets an error and the service lives on.
before=$(stores)
"$python" - "$socket" "$deep" <<'PY' || fail "hostile lines to the socket"
import json, socket, sys
path, deep = sys.argv[1], int(sys.argv[2])
lines = [
    b'{"type": "run", "argv": ["tsched", "task", "create", "\xff\xfe"], "cwd": "/"}\n',
    b'[' * deep + b']' * deep + b'\n',
    b'{"type": "run", "argv": ' + b'[' * deep + b']' * deep + b', "cwd": "/"}\n',
    b'{"type": "run", "argv": ["tsched", "task", "create", "x"], "cwd": "/", "junk": ' +
        b'{"a": ' * deep + b'1' + b'}' * deep + b'}\n',
]
for line in lines:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    s.sendall(line)
    answer = json.loads(s.makefile("rb").readline())
    s.close()
    if not (answer.get("type") == "error" or (answer.get("type") == "done" and answer.get("exit") == 2)):
        print("accepted:", line[:80], answer, file=sys.stderr)
        sys.exit(1)
PY
[ "$(stores)" = "$before" ] || fail "a hostile line changed a store"
kill -0 "$serve_pid" 2>/dev/null || fail "the service died of a hostile line"

if ! other_user_tsched; then
  echo "skipped: a request from another user ($other_why)"
elif ! as_nobody "$python" -c '' 2>/dev/null; then
  echo "skipped: a request from another user (the user nobody cannot run $python)"
else
  # The socket opened up as a careless administrator might: the service still
  # refuses a peer of another user.
  chmod 711 "$work" "$state"
  chmod 666 "$socket"
  before=$(stores)
  status=0
  as_nobody "$python" - "$socket" <<'PY' >"$out/other-user.out" 2>&1 || status=$?
import json, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
s.sendall(b'{"type": "run", "argv": ["tsched", "task", "create", "Intruder"], "cwd": "/"}\n')
answer = json.loads(s.makefile("rb").readline() or b'{}')
print(answer)
sys.exit(0 if answer.get("type") == "error" and "refused" in answer.get("message", "") else 1)
PY
  [ "$status" = 0 ] || fail "a request from another user was not refused: $(cat "$out/other-user.out")"
  status=0
  as_nobody "$other_tsched" --state-dir "$state" task create Intruder \
    >"$out/other-tsched.out" 2>&1 || status=$?
  [ "$status" = 1 ] && grep -q refused "$out/other-tsched.out" ||
    fail "tsched of another user: exit $status: $(cat "$out/other-tsched.out")"
  [ "$(stores)" = "$before" ] || fail "a request from another user changed a store"
  chmod 600 "$socket"
  chmod 700 "$work" "$state"
fi
kill -TERM "$serve_pid"
wait "$serve_pid" || fail "the service exited $? on SIGTERM"
serve_pid=

# The prepared tasks are all still there.
"$tsched" task list >"$out/final.out" 2>&1 || fail "the folder does not work after all this"
grep -q Keep "$out/final.out" || fail "the task Keep is gone"

test_end "tsched_hostile: $n hostile inputs refused cleanly"
