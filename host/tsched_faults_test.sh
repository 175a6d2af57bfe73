#!/usr/bin/env bash
# Tries tsched as a careless or hostile user would: broken settings, planted
# links, missing folders, oversized input. Usage: tsched_faults_test.sh PATH_TO_TSCHED
set -euo pipefail
tsched=$1
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
"$tsched" --state-dir "$state/s" install >/dev/null
