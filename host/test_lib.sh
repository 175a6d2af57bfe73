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
#   other_user_tsched  (as root) $other_tsched: a tsched the user nobody may
#                       run, or status 1 and the reason in $other_why
#   as_nobody CMD...    runs CMD as the user nobody, from /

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

# The build tree may sit where only its owner may enter (a clone in a 0700
# home folder): the user nobody could not load tsched's libraries from there.
# So tsched is installed, as a package would be, into $work/other-user, which
# every user may read ($work is opened for passing through), and nobody runs
# that copy. Made once per script.
other_user_tsched() {
  other_why=
  if [ -n "${other_tsched:-}" ]; then return 0; fi
  if [ "$(id -u)" != 0 ] || ! id nobody >/dev/null 2>&1 || ! command -v setpriv >/dev/null; then
    other_why="needs root, the user nobody and setpriv"
    return 1
  fi
  local build=${tsched%/*}
  build=${build%/*}
  local prefix=$work/other-user
  if [ ! -f "$build/CMakeCache.txt" ] || ! command -v cmake >/dev/null; then
    other_why="no build tree around $tsched to install from"
    return 1
  fi
  if ! cmake --install "$build" --prefix "$prefix" >"$work/other-user.log" 2>&1; then
    other_why="cmake --install failed: $(tail -3 "$work/other-user.log")"
    return 1
  fi
  chmod o+x "$work"
  chmod -R a+rX "$prefix"
  if ! as_nobody "$prefix/bin/tsched" --version >/dev/null 2>&1; then
    other_why="the user nobody cannot run $prefix/bin/tsched (a noexec $work?)"
    return 1
  fi
  other_tsched=$prefix/bin/tsched
}

as_nobody() {
  (cd / && setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups -- "$@")
}
