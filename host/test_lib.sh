# The frame the tsched_*_test.sh scripts share; source it, then call
# test_begin "$1". The scripts run every check and count the failures
# rather than stopping at the first (set -uo pipefail, no -e).
#
#   test_begin TSCHED   $tsched (absolute), $work (a fresh folder, removed at
#                       exit unless KEEP is set), $serve_pid (a service the
#                       script started: killed at exit), $failures
#   fail MESSAGE        counts a failure
#   check WHAT CMD...   fails WHAT unless CMD succeeds
#   wait_for CMD...     until CMD succeeds, up to 30 s (sanitizer builds are
#                       slow); its status
#   test_end MESSAGE    exits 1 when a check failed, else prints MESSAGE

test_cleanup() {
  [ -n "$serve_pid" ] && kill -KILL "$serve_pid" 2>/dev/null
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}

test_begin() {
  tsched=$(realpath "$1")
  work=$(mktemp -d)
  serve_pid=
  failures=0
  trap test_cleanup EXIT
}

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

check() {
  local what=$1
  shift
  "$@" || fail "$what"
}

wait_for() {
  for _ in $(seq 300); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

test_end() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "$*"
}
