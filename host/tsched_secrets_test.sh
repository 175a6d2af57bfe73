#!/usr/bin/env bash
# Run-as passwords never appear in clear: a session sets known passwords
# through every way in (task set, agent put, import, assignment to the
# agent, the running service), reads everything back every way out (show,
# list, export, get, query, the agent's JSON, debug dumps, watch), runs a
# task, then scans every file of the state folder (databases, logs, task
# logs, the container) and every captured output for the passwords, as UTF-8
# and as UTF-16LE. The one answer that is a clear password on purpose
# (decrypt-password) is left out of the scan.
#
# Usage: tsched_secrets_test.sh PATH_TO_TSCHED
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
test_begin "$1"

export TSCHED_STATE_DIR="$work/state" TSCHED_PASSPHRASE='secrets test phrase'
out="$work/out"
mkdir -p "$out"
n=0
run() {  # run [INPUT] -- ARGS...: runs tsched, keeping its output and errors
  local input=
  if [ "$1" != "--" ]; then input=$1; shift; fi
  shift
  n=$((n + 1))
  printf '%s' "$input" | "$tsched" "$@" >"$out/$n.out" 2>"$out/$n.err"
}

first='Pw-First-s3cret-ÄÖ'
second='Pw-Second-s3cret-€'
third='Pw-Third-s3cret-☃'

"$tsched" install >/dev/null || { echo "cannot install" >&2; exit 1; }
printf '#!/bin/sh\ncat >/dev/null\nenv\n' >"$work/env.sh"
chmod +x "$work/env.sh"
printf '{"handlers": {"SECRET": ["%s"]}, "log_severity": 8}\n' "$work/env.sh" \
  >"$TSCHED_STATE_DIR/settings.json"

session() {
  run -- debug on
  run -- task create Alpha
  run "$first" -- task set Alpha RUNASUSER=svc RUNASDOMAIN=CORP --password-stdin
  run -- task assign Alpha --external-id CO-SECRET --type SECRET --caller-id BO_SECRET
  run -- task assign Alpha --external-id TP-SECRET --type SECRET --software-id HOST_TP_2200
  run -- task commit
  run "{\"name\": \"Beta\", \"taskType\": \"SECRET\", \"owningSoftware\": \"HOST_TP_2200\",
        \"runAs\": {\"user\": \"svc\", \"domain\": \"CORP\", \"password\": \"$second\"}}" -- agent put
  run -- task show Alpha
  run -- --json task show Alpha
  run -- task list
  run -- task export "$work/export.xml"
  run -- --json get /businessObject
  run -- --json get '/businessObject/Tasks/Task[@id="Alpha"]'
  run -- task query --all
  run -- task managed
  run -- agent list --json
  run -- agent show Beta --json
  run -- agent show TP-SECRET --json
  run -- agent run TP-SECRET
  run -- agent history TP-SECRET
}

# One-shot commands first.
session
protected=$(printf '%s\n' "$third" | "$tsched" password protect)
cp "$work/export.xml" "$work/import.xml"
run -- task import "$work/import.xml"

# Then the same through the running service, with a watcher.
"$tsched" serve >"$work/serve.out" 2>&1 &
serve_pid=$!
for _ in $(seq 100); do
  [ -S "$TSCHED_STATE_DIR/tsched.sock" ] && break
  sleep 0.1
done
[ -S "$TSCHED_STATE_DIR/tsched.sock" ] || fail "tsched serve did not come up"
"$tsched" watch --count 100 >"$out/watch.out" 2>&1 &
watch_pid=$!
sleep 0.3
run -- task delete Alpha
session
run "$third" -- task set Alpha RUNASUSER=other --password-stdin
# The one clear answer by design, kept out of the scan.
printf '%s\n' "$protected" | "$tsched" decrypt-password >"$work/decrypted" 2>&1 || true
sleep 1
kill -TERM "$serve_pid"
wait "$serve_pid"
serve_pid=
kill "$watch_pid" 2>/dev/null
wait "$watch_pid" 2>/dev/null

# The scan.
hits=0
for secret in "$first" "$second" "$third"; do
  utf16=$(printf '%s' "$secret" | iconv -f UTF-8 -t UTF-16LE | od -An -tx1 | tr -d ' \n')
  while IFS= read -r -d '' file; do
    if grep -aqF -- "$secret" "$file"; then
      echo "clear password (UTF-8) in $file" >&2
      hits=$((hits + 1))
    fi
    if od -An -tx1 -v "$file" | tr -d ' \n' | grep -q "$utf16"; then
      echo "clear password (UTF-16LE) in $file" >&2
      hits=$((hits + 1))
    fi
  done < <(find "$TSCHED_STATE_DIR" "$out" "$work/export.xml" "$work/serve.out" -type f -print0)
done
[ "$hits" -eq 0 ] || fail "$hits clear password(s) found"

# The scan itself finds what it looks for.
grep -aqF -- "$third" "$work/decrypted" || fail "the scan's own check: decrypt-password gave no password"
[ "$(find "$TSCHED_STATE_DIR" -type f | wc -l)" -gt 5 ] || fail "the scan saw too few files"

test_end "secrets: 0 clear passwords in $(find "$TSCHED_STATE_DIR" "$out" -type f | wc -l) files"
