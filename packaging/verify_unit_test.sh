#!/usr/bin/env bash
# The systemd unit passes `systemd-analyze verify` (its ExecStart pointed at
# the built tsched). Skipped where systemd-analyze is not installed.
#
# Usage: verify_unit_test.sh PATH_TO_TSCHED
set -euo pipefail
if ! command -v systemd-analyze >/dev/null; then
  echo "systemd-analyze is not installed; skipped"
  exit 0
fi
tsched=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed "s#/usr/bin/tsched#$tsched#" "$(dirname "$0")/tsched.service" >"$work/tsched.service"
systemd-analyze verify "$work/tsched.service"
grep -q '^ExecStart=.* serve ' "$work/tsched.service"
grep -q '^ExecReload=/bin/kill -HUP \$MAINPID' "$work/tsched.service"
echo "unit verified"
