#!/usr/bin/env bash
# The tables tsched prints: a header line and columns that line up by what
# a terminal shows (wide CJK characters and emoji, a ZWJ sequence, combining
# accents), a 255-character name cut with an ellipsis; --no-headers gives
# the same rows whole and tab-separated; --json is never cut.
# Usage: tsched_tables_test.sh PATH_TO_TSCHED
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
test_begin "$1"
export TSCHED_PASSPHRASE='tables pass phrase' TSCHED_MANAGED_MODE=false
state=$work/s
run() { "$tsched" --state-dir "$state" "$@"; }
# expect_lines WHAT WANT COMMAND...: the command's standard output is WANT.
expect_lines() {
  local what=$1 want=$2
  shift 2
  local got
  got=$("$@" 2>"$work/err") || fail "$what: '$*' failed: $(cat "$work/err")"
  [ "$got" = "$want" ] || fail "$what: '$*' printed
$got
expected
$want"
}
pad() { printf '%*s' "$1" ''; }

run install >/dev/null || fail "install"

# --- Empty tables: a sentence for people, nothing for scripts -------------
expect_lines "empty agent list" "no agent tasks" run agent list
expect_lines "empty agent list for scripts" "" run --no-headers agent list
expect_lines "empty task list" "no tasks" run task list
expect_lines "empty task list for scripts" "" run --no-headers task list

# --- Agent tasks with names of every width --------------------------------
long=$(printf 'L%.0s' $(seq 254))X  # 255 characters; the X is past any cut
cjk='夜間スキャン'                  # 12 columns
family=$'Family \U0001F468\u200D\U0001F469\u200D\U0001F467'  # 9 columns: one ZWJ sequence
accented=$'Cafe\u0301 scan'         # 9 columns: the accent is a combining mark
for name in "$long" "$cjk" "$family" "$accented"; do
  printf '{"name": "%s", "taskType": "SCAN", "owningSoftware": "HOST_TP_2200", "enabled": false}' \
    "$name" | run agent put >/dev/null || fail "agent put $name"
done

# The name column is as wide as its limit (40), set by the long name; each
# name is followed by 42 columns less its own width. Tasks list in the order
# they were made. The last column, the task an agent task belongs to, is its
# own name for these unclaimed ones, cut the same way.
row_tail="SCAN  HOST_TP_2200  disabled  never ran  0            -$(pad 9)"
cut_long="$(printf 'L%.0s' $(seq 39))…"
expect_lines "agent list, aligned by display columns" \
  "NAME$(pad 38)TYPE  SOFTWARE      ENABLED   STATUS     LAST RESULT  NEXT RUN  TASK
$cut_long  $row_tail$cut_long
$cjk$(pad 30)$row_tail$cjk
$family$(pad 33)$row_tail$family
$accented$(pad 33)$row_tail$accented" run agent list

tab=$'\t'
script_tail="SCAN${tab}HOST_TP_2200${tab}disabled${tab}never ran${tab}0${tab}-"
expect_lines "agent list for scripts: whole names, tabs, no header" \
  "$long$tab$script_tail$tab$long
$cjk$tab$script_tail$tab$cjk
$family$tab$script_tail$tab$family
$accented$tab$script_tail$tab$accented" run --no-headers agent list

names() { python3 -c 'import json,sys; print("\n".join(t["name"] for t in json.load(sys.stdin)))' | LC_ALL=C sort; }
for json in "agent list --json" "--json agent list"; do
  # shellcheck disable=SC2086
  got=$(run $json | names) || fail "$json"
  want=$(printf '%s\n' "$accented" "$family" "$long" "$cjk" | LC_ALL=C sort)
  [ "$got" = "$want" ] || fail "$json does not hold the names whole: $got"
done

expect_lines "no runs yet" "no runs yet" run agent history "$cjk"
expect_lines "no runs yet, for scripts" "" run --no-headers agent history "$cjk"

# --- Tasks of the business object ------------------------------------------
for name in "$long" "$cjk" Updater; do
  run task create "$name" >/dev/null || fail "task create $name"
done
run task set Updater SCHEDULETYPE=0 DAILY_REPEATDAYS=1 'STARTDATE=2027-01-05 08:00' >/dev/null ||
  fail "task set Updater"
daily='daily at 08:00, from 2027-01-05'  # a start still to come is told
listed=$(run task list) || fail "task list"
header=$(head -1 <<<"$listed")
case "$header" in
  "NAME$(pad 38)ENABLED  SCHEDULE"*"ASSIGNED TO  NEXT RUN  LAST RESULT") ;;
  *) fail "task list header: $header" ;;
esac
# Not assigned: no next run and no last result.
grep -qxE "Updater {35}yes {6}$daily +-         -" <<<"$listed" || fail "task list, Updater: $listed"
grep -qF "$(printf 'L%.0s' $(seq 39))…  yes " <<<"$listed" || fail "task list, long name: $listed"
grep -qF "$cjk$(pad 30)yes " <<<"$listed" || fail "task list, CJK name: $listed"
grep -qF "$long" <<<"$listed" && fail "task list shows the whole long name"

scripted=$(run --no-headers task list) || fail "task list --no-headers"
[ "$(wc -l <<<"$scripted")" = 3 ] || fail "task list --no-headers: $scripted"
grep -qxF "Updater${tab}yes${tab}$daily${tab}${tab}-${tab}-" <<<"$scripted" || fail "task list for scripts: $scripted"
grep -qF "$long${tab}yes" <<<"$scripted" || fail "task list for scripts cut the long name: $scripted"
# The flag may follow the command too, as --json may.
[ "$(run task list --no-headers)" = "$scripted" ] || fail "task list ... --no-headers"

enveloped=$(run --json task list) || fail "--json task list"
grep -qF "\"$long\"" <<<"$enveloped" || fail "--json task list does not hold the long name whole"
grep -qF '…' <<<"$enveloped" && fail "--json task list holds an ellipsis"

test_end "tables: aligned for people, whole for scripts and JSON"
