#!/usr/bin/env bash
# Runs the system on its embedded defaults: installs a state folder (./var
# unless TSCHED_STATE_DIR names another) and starts `tsched serve` in the
# foreground. `make run` builds first. Ctrl-C stops the service cleanly.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
tsched="$root/$build/host/tsched"
state=${TSCHED_STATE_DIR:-$root/var}

if [ ! -x "$tsched" ]; then
  echo "run: $tsched is not built; run 'make run' (or 'make build') first" >&2
  exit 2
fi

# A first run gets settings with a handler for the walk-through's DEMO tasks.
if [ ! -e "$state/settings.json" ]; then
  mkdir -p -m 0700 "$state"
  umask 077
  cat > "$state/settings.json" <<JSON
{
  "handlers": {
    "DEMO": ["$root/scripts/demo-handler.sh"]
  }
}
JSON
  echo "run: wrote $state/settings.json (a handler for task type DEMO)"
fi

"$tsched" install --state-dir "$state"
echo "run: in another terminal: export TSCHED_STATE_DIR=$state PATH=$root/$build/host:\$PATH"
exec "$tsched" serve --state-dir "$state"
