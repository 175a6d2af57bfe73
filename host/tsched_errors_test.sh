#!/usr/bin/env bash
# Errors that say what was wrong: a refused name says why (taken, or the
# name itself), a value the object refuses names its key, a path that cannot
# hold a state folder says what it is, and every command checks the whole
# of its settings first (exit 2, naming the setting) before it does
# anything. The object's code stays in the message and in --json.
#
# Usage: tsched_errors_test.sh PATH_TO_TSCHED
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
test_begin "$1"

state=$work/state
export TSCHED_STATE_DIR=$state TSCHED_PASSPHRASE='errors test phrase'
unset TSCHED_MODULE TSCHED_HIVE TSCHED_AGENT_STORE TSCHED_DATA_DIR TSCHED_LOG_DIR \
  TSCHED_HANDLERS TSCHED_TIME_ZONE TSCHED_LOG_MAX_FILES
run() { "$tsched" "$@"; }

# expect STATUS TEXT CMD...: CMD exits STATUS and its standard error holds TEXT.
expect() {
  local want=$1 text=$2 err status
  shift 2
  err=$("$@" 2>&1 >/dev/null)
  status=$?
  [ "$status" = "$want" ] || fail "'$*': exit $status, not $want ($err)"
  case $err in
    *"$text"*) ;;
    *) fail "'$*': message '$err' lacks '$text'" ;;
  esac
}

# expect_json CODE TEXT CMD...: with --json the envelope on standard output
# holds one error of that code whose message holds TEXT; exit 1.
expect_json() {
  local code=$1 text=$2 out status
  shift 2
  out=$(run --json "$@" 2>/dev/null)
  status=$?
  [ "$status" = 1 ] || fail "--json $*: exit $status, not 1"
  python3 -c '
import json, sys
envelope = json.loads(sys.argv[1])
errors = envelope["errors"]
sys.exit(not (envelope["result"] is None and len(errors) == 1 and errors[0]["code"] == sys.argv[2]
              and sys.argv[3] in errors[0]["message"]))' "$out" "$code" "$text" ||
    fail "--json $*: envelope '$out' lacks $code with '$text'"
}

run install >/dev/null || fail "install"
run task create Nightly >/dev/null || fail "create Nightly"

# --- Names: taken, or refused for what they are -----------------------------

expect 1 "0xC013002A Failed to create task: a task named 'nightly' exists" run task create nightly
expect_json 0xC013002A "a task named 'nightly' exists" task create nightly
long=$(printf 'n%.0s' $(seq 300))
expect 2 "task name ' ' is refused because it is only white space" run task create ' '
expect 2 "is refused because it is only white space" run task create "$(printf ' \t ')"
expect 2 "is refused because it has 300 characters (refused: at most 255 characters)" \
  run task create "$long"
expect 2 "is refused because it is empty" run task create ''
expect 2 "holds a double quote" run task create 'say "hi"'
# The object refuses the same names by the same rule when called directly.
expect 1 "0xC0130001 Failed to create task: the name is refused because it is only white space" \
  run invoke CreateTask '{"TaskName": "   ", "FromTask": ""}'
expect 1 "the name is refused because it has 300 characters (refused: at most 255 characters)" \
  run invoke CreateTask "{\"TaskName\": \"$long\", \"FromTask\": \"\"}"
[ "$(run task list --json | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["result"]["value"]))')" = 1 ] ||
  fail "a refused name made a task"

# --- Values the object refuses name the key, the value and the form ---------

expect 1 "0xC0130026 SetPropertiesEx failed: SCHEDULER_START_TIME: hour 25 is not in 0-23" \
  run task set Nightly START_TIME=25:00
expect 1 "SCHEDULER_TASK_TYPE: a task type cannot be empty" run task set Nightly TASK_TYPE=
expect 1 "SCHEDULER_UNTILTIME: 'noon' is not a time hh:mm (hours 0-23, minutes 0-59)" \
  run task set Nightly UNTILTIME=noon
expect 1 "SCHEDULER_STOPSCANPERIOD: stop-after period -1 is negative (minutes, 0 or more)" \
  run task set Nightly STOPSCANPERIOD=-1
expect_json 0xC0130026 "SCHEDULER_TASK_TYPE: a task type cannot be empty" task set Nightly TASK_TYPE=

# --- Paths that cannot hold a state folder ----------------------------------

: >"$work/a-file"
expect 2 "the state folder $work/a-file is not a directory" run --state-dir "$work/a-file" task list
expect 2 "cannot be made: $work/a-file is not a directory" run --state-dir "$work/a-file/sub" task list
expect 2 "$work/a-file is not a directory" run --state-dir "$work/a-file" install
mkdir -p "$work/odd"
printf '{"data_dir": "%s"}' "$work/a-file" >"$work/odd/settings.json"
expect 2 "setting \"data_dir\": $work/a-file is not a directory" run --state-dir "$work/odd" task list
printf '{"hive": "%s"}' "$work" >"$work/odd/settings.json"
expect 2 "setting \"hive\": $work is a directory, not a file" run --state-dir "$work/odd" task list

# --- Settings: the whole of them, checked by every command -------------------

before=$(sha256sum <"$state/data/TaskSchedulerBL.xml")
cp "$state/settings.json" "$work/settings.saved" 2>/dev/null || rm -f "$work/settings.saved"
# settings_case NAME TEXT [VAR=VALUE]: with that file (and variable), every
# command below stops with exit 2 naming TEXT, and nothing changes.
settings_case() {
  local json=$1 text=$2 env=${3:-}
  printf '%s' "$json" >"$state/settings.json"
  local command
  for command in "task list" "agent status" "agent list" "task create New" "get" \
    "password protect"; do
    # shellcheck disable=SC2086
    expect 2 "$text" env $env "$tsched" $command </dev/null
  done
}
settings_case '{"log_dir": "a", "log_dir": "b"}' 'setting "log_dir" is given twice'
settings_case '{"handlers": {"DEMO": ["/bin/true"], "DEMO": ["/bin/false"]}}' \
  'setting "handlers": the key "DEMO" is given twice'
settings_case '{"handlers": {"DEMO": "/bin/true"}}' \
  'settings.json: handlers: "DEMO" must be a non-empty array of texts'
settings_case '{"time_zone": "Mars/Olympus"}' 'settings.json: time_zone: unknown time zone "Mars/Olympus"'
settings_case '{}' 'environment variable TSCHED_LOG_MAX_FILES="abc": setting "log_max_files" must be a whole number (0 to 100)' \
  TSCHED_LOG_MAX_FILES=abc
settings_case '{}' 'environment variable TSCHED_TIME_ZONE: time_zone: unknown time zone "Nowhere"' \
  TSCHED_TIME_ZONE=Nowhere
[ "$(sha256sum <"$state/data/TaskSchedulerBL.xml")" = "$before" ] || fail "a refused start changed the container"
if [ -f "$work/settings.saved" ]; then cp "$work/settings.saved" "$state/settings.json"; else rm -f "$state/settings.json"; fi
run task list >/dev/null || fail "good settings again"

# --- Small things -----------------------------------------------------------

printf '{"name": "Hand Made", "taskType": "X"}' | run agent put >/dev/null || fail "agent put"
out=$(run agent remove 'hand made' 2>&1)
[ "$out" = "removed agent task Hand Made" ] || fail "agent remove said '$out'"
expect 2 "name: a task name cannot be only white space" sh -c "printf '{\"name\": \"  \"}' | '$tsched' agent put"

test_end "errors: each says what was wrong"
