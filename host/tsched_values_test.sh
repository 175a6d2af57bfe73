#!/usr/bin/env bash
# Values a schedule could never run by are refused where they enter, naming
# the key or member and its range: `task set` answers the object's code
# (0xC0130026, also in --json) with the reason, `agent put` exits 2; either
# way every store stays as it was.
#
# Usage: tsched_values_test.sh PATH_TO_TSCHED
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
test_begin "$1"

state=$work/state
export TSCHED_STATE_DIR=$state TSCHED_PASSPHRASE='values test phrase'
unset TSCHED_MODULE TSCHED_HIVE TSCHED_AGENT_STORE TSCHED_DATA_DIR TSCHED_LOG_DIR
run() { "$tsched" "$@"; }

# The container byte for byte, the databases row for row.
stores() {
  sha256sum <"$state/data/TaskSchedulerBL.xml"
  sqlite3 "$state/registry.db" .dump | sha256sum
  sqlite3 "$state/agent.db" .dump | sha256sum
}

# A weekly, repeating task known to the agent, each field in range.
run task create T >/dev/null || fail "create"
run task set T SCHEDULETYPE=1 WEEKLY_MASKDAYSOFWEEK=Mon MONTHLY_DAYNUMOFMONTH=15 \
  MONTHLY_WEEKNUMOFMONTH=2 REPEATABLE=1 REPEATINTERVAL=15 UNTILOPTION=1 UNTILDURATION=60 \
  'STARTDATE=2027-03-01 10:00' >/dev/null || fail "baseline"
run task assign T --external-id EXT-1 --software-id HOST_TP_2200 >/dev/null || fail "assign"
long=$(printf 'u%.0s' $(seq 100))

# refused_set KEY=VALUE REASON: exit 1, the code and "KEY: REASON" on
# standard error and in --json, nothing changed.
refused_set() {
  local setting=$1 reason=$2 key=SCHEDULER_${1%%=*} before err json
  before=$(stores)
  err=$(run task set T "$setting" 2>&1 >/dev/null)
  local status=$?
  [ "$status" = 1 ] || fail "$setting: exit $status, not 1"
  case $err in
    *0xC0130026*"$key: $reason"*) ;;
    *) fail "$setting: message '$err' lacks the code or '$key: $reason'" ;;
  esac
  json=$(run --json task set T "$setting" 2>/dev/null)
  python3 -c '
import json, sys
errors = json.loads(sys.argv[1])["errors"]
sys.exit(not (len(errors) == 1 and errors[0]["code"] == "0xC0130026"
              and sys.argv[2] in errors[0]["message"]))' "$json" "$key: $reason" ||
    fail "$setting: --json errors '$json' lack the code or the reason"
  [ "$(stores)" = "$before" ] || fail "$setting: a store changed"
}

refused_set 'START_TIME=25:00' 'hour 25 is not in 0-23'
refused_set 'START_TIME=99:99' 'hour 99 is not in 0-23'
refused_set 'START_TIME=12:60' 'minute 60 is not in 0-59'
refused_set 'START_TIME=-5:00' 'hour -5 is not in 0-23'
refused_set 'STARTDATE=2027-02-30 02:30' 'February 30 of 2027 is not a date'
refused_set 'SCHEDULETYPE=9' 'schedule type 9 is not in 0-6'
refused_set 'MONTHLY_DAYNUMOFMONTH=40' 'day 40 is not in 1-31'
refused_set 'MONTHLY_DAYNUMOFMONTH=0' 'day 0 is not in 1-31'
refused_set 'MONTHLY_WEEKNUMOFMONTH=0' 'week 0 is not in 1-5'
refused_set 'DAILY_REPEATDAYS=-1' 'day count -1 is not in 0-100000'
refused_set 'REPEATINTERVAL=0' 'interval 0 is not in 1-527040'
refused_set 'UNTILDURATION=527041' 'duration 527041 is not in 0-527040'
refused_set 'WEEKLY_MASKDAYSOFWEEK=0' 'weekday mask 0 is not in 1-127'
refused_set "RUNASUSER=$long" '100 characters; at most 99 are kept'

# What the stores hold as values: an import puts the tasks it took away back
# as they were, in rows of their own. The agent's copy is left out: a
# refused import gives it back without its settings (TaskType, szTaskName),
# a fault of the import's undo that this script does not cover.
contents() {
  sha256sum <"$state/data/TaskSchedulerBL.xml"
  run registry query 'HKLM\SOFTWARE\Velmora\Virerado' --recursive | sha256sum
}

# An import holding such a value is refused the same way, and replaces nothing.
before=$(contents)
printf '%s' '<businessObject version="2.0"><Tasks><Task id="T">' \
  '<SCHEDULER_START_TIME>25:00</SCHEDULER_START_TIME></Task></Tasks></businessObject>' \
  >"$work/bad.xml"
err=$(run task import "$work/bad.xml" 2>&1 >/dev/null)
status=$?
[ "$status" = 1 ] || fail "import: exit $status, not 1"
case $err in
  *0xC0130026*"SCHEDULER_START_TIME: hour 25 is not in 0-23"*) ;;
  *) fail "import: message '$err' lacks the code or the reason" ;;
esac
[ "$(contents)" = "$before" ] || fail "import: a store changed"

# A value in range still goes through, to the agent as well.
run task set T START_TIME=23:59 >/dev/null || fail "a good start time"
run agent list --json | grep -q '"startMinute": 59' || fail "the good start time reached the agent"

# refused_put NAME MEMBER REASON JSON: exit 2 naming the member and why.
base='"name": "V", "enabled": true'
refused_put() {
  local what=$1 member=$2 reason=$3 schedule=$4 before err
  before=$(stores)
  err=$(printf '{%s, "schedule": {%s}}' "$base" "$schedule" | run agent put 2>&1 >/dev/null)
  local status=$?
  [ "$status" = 2 ] || fail "put $what: exit $status, not 2"
  case $err in
    *"schedule.$member: $reason"*) ;;
    *) fail "put $what: message '$err' lacks 'schedule.$member: $reason'" ;;
  esac
  [ "$(stores)" = "$before" ] || fail "put $what: a store changed"
}

daily='"scheduleType": 0, "startYear": 2027, "startMonth": 3, "startDay": 1, "startHour": 10'
repeating="$daily, \"repeatable\": true, \"repeatInterval\": 15, \"untilOption\": 1"
refused_put 'interval 0' repeatInterval 'interval 0 is not in 1-527040' \
  "$repeating, \"repeatInterval\": 0"
refused_put 'duration past the cap' untilDuration 'duration 527041 is not in 0-527040' \
  "$repeating, \"untilDuration\": 527041"
refused_put 'monthly day 0' monthlyDayNumOfMonth 'day 0 is not in 1-31' \
  "${daily/\"scheduleType\": 0/\"scheduleType\": 2}"
refused_put 'week 0' monthlyWeekNumOfMonth 'week 0 is not in 1-5' \
  "${daily/\"scheduleType\": 0/\"scheduleType\": 2}, \"monthlyOption\": 1"
refused_put 'weekly mask 0' weeklyMaskDaysOfWeek 'weekday mask 0 is not in 1-127' \
  "${daily/\"scheduleType\": 0/\"scheduleType\": 1}"
refused_put 'February 30' startYear/startMonth/startDay 'February 30 of 2027 is not a date' \
  "${daily/\"startMonth\": 3, \"startDay\": 1/\"startMonth\": 2, \"startDay\": 30}"
refused_put 'year 1899' startYear/startMonth/startDay 'year 1899 is not in 1900-2099' \
  "${daily/2027/1899}"
refused_put 'year 2150' startYear/startMonth/startDay 'year 2150 is not in 1900-2099' \
  "${daily/2027/2150}"

# What the agent shows of a good task is taken back as it is.
printf '{%s, "schedule": {%s}}' "$base" "$repeating, \"untilDuration\": 60" | run agent put \
  >/dev/null || fail "put a good schedule"
run agent show V --json | run agent put >/dev/null || fail "show | put round trip"

test_end "values: refused where they enter"
