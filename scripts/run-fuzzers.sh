#!/usr/bin/env bash
# Runs each libFuzzer binary of a fuzz build for a number of seconds, with its
# seed corpus from fuzz/corpus/<name> when there is one. With FUZZ_RUNS set,
# each runs that many inputs from a fixed seed instead, so the run is the same
# every time (CI's smoke run). FUZZ_ONLY=name[,name...] runs only those.
#
# An input that fails a target (a crash, a broken property, more than
# FUZZ_TIMEOUT seconds or 2 GB) is kept as <build>/fuzz-findings/<target>-*:
# once fixed, copy it into fuzz/corpus/<target>/ so that it replays as a test.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
findings=$(cd "$build" && pwd)/fuzz-findings
mkdir -p "$findings"
status=0
for fuzzer in $(find "$build" -maxdepth 3 -type f -name '*_fuzz' -perm -u+x | sort); do
  name=$(basename "$fuzzer")
  if [ -n "${FUZZ_ONLY:-}" ] && [[ ",$FUZZ_ONLY," != *",$name,"* ]]; then continue; fi
  work=$(mktemp -d)
  seeds=()
  [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
  if [ -n "${FUZZ_RUNS:-}" ]; then
    limit=(-runs="$FUZZ_RUNS" -seed=1)
    echo "== $name ($FUZZ_RUNS inputs)"
  else
    limit=(-max_total_time="$seconds")
    echo "== $name (${seconds}s)"
  fi
  if "$fuzzer" "${limit[@]}" -rss_limit_mb=2048 -timeout="${FUZZ_TIMEOUT:-30}" \
    -artifact_prefix="$findings/$name-" "$work" "${seeds[@]}" >"$work.log" 2>&1; then
    # The last status line: inputs run, coverage, corpus, speed.
    grep -E '^#[0-9]+' "$work.log" | tail -n 1 || true
    grep -E '^Done [0-9]+ runs' "$work.log" || true
  else
    tail -n 40 "$work.log"
    echo "!! $name failed; the input is in $findings/"
    status=1
  fi
  rm -rf "$work" "$work.log"
done
exit $status
