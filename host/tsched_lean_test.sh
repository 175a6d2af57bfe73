#!/usr/bin/env bash
# tsched as people run it is a small client: it sends the commands that host
# the object to a running service without loading the object's libraries,
# and starts the full program (libexec/tsched/tsched-host beside it) for every
# other command line, in its own process, with the same answers and exit
# codes.
#
# Usage: tsched_lean_test.sh TSCHED
set -uo pipefail
. "$(dirname "$0")/test_lib.sh"
test_begin "$1"
full=$(realpath "$(dirname "$tsched")/../libexec/tsched/tsched-host")
state=$work/state
socket=$state/tsched.sock
export TSCHED_STATE_DIR=$state TSCHED_PASSPHRASE='lean phrase'

# --- What the client links ---
needed=$(readelf -d "$tsched" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
# (A sanitizer build adds its runtimes.)
if grep -Ev '^(ld-linux[-a-z0-9_]*|libc|libm|libstdc\+\+|libgcc_s|lib[atu]b?san)\.so' <<<"$needed"; then
  fail "the client links more than the C and C++ runtimes: $(tr '\n' ' ' <<<"$needed")"
fi
grep -q 'libxml2' < <(readelf -d "$full") || fail "the full program does not link libxml2"

# Runs the same command line (argv[0] "tsched") with the client and with the
# full program and fails when standard output, standard error or the exit
# code differ. Only for commands that change nothing.
same() {
  (exec -a tsched "$tsched" "$@") <"$work/in" >"$work/c.out" 2>"$work/c.err"
  local c=$?
  (exec -a tsched "$full" "$@") <"$work/in" >"$work/f.out" 2>"$work/f.err"
  local f=$?
  [ "$c" = "$f" ] || fail "'$*': exit code $c from the client, $f from the full program"
  cmp -s "$work/c.out" "$work/f.out" ||
    fail "'$*': standard output differs: $(diff "$work/c.out" "$work/f.out" | head -5)"
  cmp -s "$work/c.err" "$work/f.err" ||
    fail "'$*': standard error differs: $(diff "$work/c.err" "$work/f.err" | head -5)"
}
: >"$work/in"

# --- Without a service: the full program answers ---
same --version
same --help
same bogus
same task list --bogus
same task list # no state folder yet: exit 2 and the pointer to install
"$tsched" install >/dev/null || fail "install through the client"
"$tsched" task create Nightly >/dev/null || fail "task create through the client"
same task list
same task show Nightly

# --- The service is the full program in the process the client started ---
"$tsched" serve 2>"$work/serve.err" &
serve_pid=$!
wait_for test -S "$socket" || { fail "no socket: $(cat "$work/serve.err")"; exit 1; }
[ "$(readlink "/proc/$serve_pid/exe")" = "$full" ] ||
  fail "the service runs $(readlink "/proc/$serve_pid/exe"), not the full program in place"

# --- With the service: the same answers, usage errors included ---
same task list
same task show Nightly
same --json task list --state-dir "$state"
same task show Missing
same task create
same task list --bogus
same task show $'\xff'
same task get $'\xff'
same agent start
same agent list
same registry bogus

# --- The client alone forwards; the rest needs the full program ---
mkdir -p "$work/alone/bin"
cp "$tsched" "$work/alone/bin/tsched"
alone=$work/alone/bin/tsched
"$alone" task list >"$work/alone.out" 2>"$work/alone.err" ||
  fail "a forwarded command needs more than the client: $(cat "$work/alone.err")"
grep -q Nightly "$work/alone.out" || fail "the forwarded list lacks the task: $(cat "$work/alone.out")"
missing="tsched: cannot run $work/alone/libexec/tsched/tsched-host: No such file or directory"
for words in "agent list" "--version"; do
  # shellcheck disable=SC2086
  "$alone" $words >/dev/null 2>"$work/alone.err"
  status=$?
  [ "$status" = 1 ] || fail "'$words' without the full program: exit $status"
  [ "$(cat "$work/alone.err")" = "$missing" ] ||
    fail "'$words' without the full program: $(cat "$work/alone.err")"
done

kill -TERM "$serve_pid"
wait "$serve_pid" || fail "the service exited $? on SIGTERM"
serve_pid=
# No service: a forwarded command runs in the full program.
"$alone" task list >/dev/null 2>"$work/alone.err"
[ "$(cat "$work/alone.err")" = "$missing" ] ||
  fail "a forwarded command without a service did not start the full program: $(cat "$work/alone.err")"
same task list

test_end "tsched_lean: ok"
