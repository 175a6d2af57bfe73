#!/usr/bin/env bash
# `cmake --install` lays out tsched as a package would, and the installed
# tree works on its own: moved elsewhere, with no TSCHED_* variable and with
# the build tree out of reach, it loads its own libraries and schema.
#
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1")
source_dir=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

man_expected=0
if grep -q '^HELP2MAN_EXECUTABLE:FILEPATH=/' "$build/CMakeCache.txt"; then
  man_expected=1
  [[ -f $build/packaging/tsched.1.gz ]] ||
    { echo "the manual page is not built: build the target tsched_man" >&2; exit 1; }
fi

# --- The layout under /usr, as the package has it ---------------------------
DESTDIR="$work/root" cmake --install "$build" --prefix /usr >"$work/install.log"
usr="$work/root/usr"
module=$(find "$usr/lib" -name libtaskschedulerbl.so)
private=$(dirname "$module")
[[ $(basename "$private") == tsched ]] || fail "the module is not in a private folder: $module"
for library in libplatform.so libhostcontracts.so; do
  [[ -f $private/$library ]] || fail "$library is not beside the module"
done
for file in bin/tsched libexec/tsched/tsched-host share/tsched/TaskSchedulerBL.xsd \
  lib/systemd/system/tsched.service share/bash-completion/completions/tsched; do
  [[ -f $usr/$file ]] || fail "not installed: /usr/$file"
done
[[ -x $usr/bin/tsched ]] || fail "tsched is not executable"
[[ -x $usr/libexec/tsched/tsched-host ]] || fail "the full program is not executable"
grep -q '^ExecStart=/usr/bin/tsched serve ' "$usr/lib/systemd/system/tsched.service" ||
  fail "the unit does not start /usr/bin/tsched"
cmp -s "$usr/share/bash-completion/completions/tsched" "$source_dir/packaging/tsched.bash-completion" ||
  fail "the installed completion differs from packaging/tsched.bash-completion"
bash -n "$usr/share/bash-completion/completions/tsched" || fail "the completion does not parse"
# Nothing but what a package ships: no headers, archives or test programs.
unexpected=$(cd "$work/root" && find . -type f | grep -Ev \
  '^\./usr/(bin/tsched|libexec/tsched/tsched-host|lib/.*tsched/lib[a-z]+\.so|share/tsched/TaskSchedulerBL\.xsd|lib/systemd/system/tsched\.service|share/bash-completion/completions/tsched|share/man/man1/tsched\.1\.gz)$' || true)
[[ -z $unexpected ]] || fail "unexpected installed files: $unexpected"

# Every installed binary finds its libraries from its own folder only.
for binary in "$usr/libexec/tsched/tsched-host" "$private"/*.so; do
  runpath=$(readelf -d "$binary" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [[ $runpath == '$ORIGIN'* && $runpath != *"$build"* && $runpath != *"$source_dir"* ]] ||
    fail "$(basename "$binary") has RUNPATH '$runpath'"
done

# bin/tsched, which forwards commands to the service, needs no library of
# the object: nothing of its own, no XML, SQLite, crypto or systemd.
runpath=$(readelf -d "$usr/bin/tsched" | sed -n 's/.*(R[UN]*PATH).*\[\(.*\)\]/\1/p')
[[ -z $runpath ]] || fail "bin/tsched has a search path '$runpath'"
needed=$(readelf -d "$usr/bin/tsched" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
# (A sanitizer build adds its runtimes.)
if grep -Ev '^(ld-linux[-a-z0-9_]*|libc|libm|libstdc\+\+|libgcc_s|libasan|libubsan|libtsan)\.so' <<<"$needed"; then
  fail "bin/tsched links more than the C and C++ runtimes: $(tr '\n' ' ' <<<"$needed")"
fi

# --- The manual page ---------------------------------------------------------
if ((man_expected)); then
  page="$usr/share/man/man1/tsched.1.gz"
  if [[ ! -f $page ]]; then
    fail "the manual page is not installed"
  elif command -v groff >/dev/null; then
    gzip -dc "$page" | groff -man -Tascii -P-cbou -ww >"$work/man.txt" 2>"$work/man.err" ||
      fail "groff cannot render the manual page"
    [[ ! -s $work/man.err ]] || fail "groff warns: $(cat "$work/man.err")"
    for expected in 'tsched 1' 'state-dir' 'decrypt-password' 'TSCHED_STATE_DIR' '/var/lib/tsched'; do
      grep -q -- "$expected" "$work/man.txt" || fail "the manual page does not mention $expected"
    done
    ! grep -q "$build" "$work/man.txt" || fail "the manual page names the build folder"
  fi
fi

# --- The unit, with ExecStart at the prefix given at install time -------------
cmake --install "$build" --prefix "$work/prefix" >>"$work/install.log"
unit="$work/prefix/lib/systemd/system/tsched.service"
grep -q "^ExecStart=$work/prefix/bin/tsched serve " "$unit" ||
  fail "the unit does not follow the install prefix: $(grep ExecStart "$unit")"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify "$unit" || fail "systemd-analyze rejects the installed unit"
fi

# --- The installed tree, moved, on its own -----------------------------------
mv "$work/prefix" "$work/moved"
moved="$work/moved"
cat >"$work/session.sh" <<'EOF'
set -euo pipefail
tsched=$1 state=$2
"$tsched" --version
"$tsched" --state-dir "$state" install
"$tsched" --state-dir "$state" task create Probe
"$tsched" --state-dir "$state" task list
EOF
# The build tree and the source tree's schema hidden, where namespaces allow.
hide=(true)
if unshare -rm true 2>/dev/null; then
  hide=(unshare -rm bash -c 'mount -t tmpfs none "$1" && mount -t tmpfs none "$2" && shift 2 && exec "$@"'
    hide "$build" "$source_dir/schema")
else
  echo "no mount namespace here: the build tree stays visible, LD_DEBUG checks the libraries"
fi
if [[ ${hide[0]} == true ]]; then hide=(); fi
env -i PATH=/usr/bin:/bin HOME="$work" LD_DEBUG=files LD_DEBUG_OUTPUT="$work/ld" \
  "${hide[@]}" bash "$work/session.sh" "$moved/bin/tsched" "$work/state" >"$work/session.out" 2>&1 ||
  fail "the moved installation does not run: $(cat "$work/session.out")"
grep -qx "tsched [0-9][0-9.]*" "$work/session.out" || fail "tsched --version: $(head -1 "$work/session.out")"
grep -q Probe "$work/session.out" || fail "the task made by the installed tsched is not listed"
[[ -f $work/state/data/TaskSchedulerBL.xml ]] || fail "tsched install made no container"
# The libraries it links, as the loader resolves them, and the module it
# opened (LD_DEBUG names the path given to dlopen).
loaded=$(env -i LD_TRACE_LOADED_OBJECTS=1 "$moved/libexec/tsched/tsched-host" | sed -n 's/.*=> \([^ ]*\) .*/\1/p'
  cat "$work"/ld.* | sed -n 's/.*file=\(\/[^ ]*\) .*dynamically loaded.*/\1/p')
grep -q "^$moved/.*libplatform.so$" <<<"$loaded" ||
  fail "libplatform.so is not taken from the installed tree: $loaded"
grep -q "^$moved/.*libtaskschedulerbl.so$" <<<"$loaded" ||
  fail "the module was not loaded from the installed tree: $loaded"
if grep -E "^($build|$source_dir)/" <<<"$loaded"; then
  fail "the installed tsched loaded files of the build tree"
fi

if ((failures > 0)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "installed tree verified"
