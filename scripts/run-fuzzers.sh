#!/usr/bin/env bash
# Runs each libFuzzer binary of a fuzz build for a number of seconds, with its
# seed corpus from fuzz/corpus/<name> when there is one. With FUZZ_RUNS set,
# each runs that many inputs from a fixed seed instead, so the run is the same
# every time (CI's smoke run).
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
status=0
for fuzzer in $(find "$build" -maxdepth 3 -type f -name '*_fuzz' -perm -u+x | sort); do
  name=$(basename "$fuzzer")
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
  if ! "$fuzzer" "${limit[@]}" -rss_limit_mb=2048 "$work" "${seeds[@]}" >"$work.log" 2>&1; then
    tail -n 40 "$work.log"
    status=1
  fi
  rm -rf "$work" "$work.log"
done
exit $status
