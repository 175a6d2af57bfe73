#!/usr/bin/env bash
# SIGKILLs tsched at random moments while it changes tasks (one-shot commands
# and `tsched serve`) and checks the stores after every kill.
#   scripts/crash-test.sh BUILD [KILLS]                 (make crash-test)
#   scripts/crash-test.sh --tsched PATH --kills N [--seed S] [--keep]
# Exit 1 on a torn file, a lost acknowledged change or stores left out of step.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
for tool in python3 xmllint sqlite3; do
  command -v "$tool" >/dev/null || { echo "crash-test: $tool is needed" >&2; exit 2; }
done
if [[ $# -ge 1 && $1 != --* ]]; then
  build="$1"
  kills="${2:-1000}"
  shift $(($# >= 2 ? 2 : 1))
  set -- --tsched "$build/host/tsched" --kills "$kills" "$@"
fi
exec python3 "$here/crash_check.py" "$@"
