#!/usr/bin/env bash
# The bash completion knows every command and option that tsched's help
# prints (and no others), and completes a command line as a person types it.
#
# Usage: completion_test.sh PATH_TO_TSCHED
set -euo pipefail
tsched=$(realpath "$1")
completion="$(dirname "$(realpath "$0")")/tsched.bash-completion"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

bash -n "$completion"
# shellcheck source=/dev/null
source "$completion"
[[ $(complete -p tsched) == *"-F _tsched tsched" ]] || fail "no completion registered for tsched"

# --- The tables against the help text ---------------------------------------

# One line per command and option a command path offers: "PATH<TAB>command
# <TAB>NAME" or "PATH<TAB>option<TAB>NAME", the option with a ":" when the
# help shows a value for it (TEXT, INT...).
help_tree() {
  local path=$1 help command
  # shellcheck disable=SC2086  # the path is words
  help=$("$tsched" ${path#tsched} --help)
  awk -v path="$path" '
    /^Subcommands:/ {s = "command"; next}
    /^Options:/ {s = "option"; next}
    /^[^ ]/ || /^$/ {s = ""}
    s == "command" && /^  [a-z]/ {print path "\tcommand\t" $1}
    s == "option" && /^  -/ {
      n = split($1, names, ",")
      value = ($2 ~ /^[A-Z]+([:=]|$)/) ? ":" : ""
      for (i = 1; i <= n; i++) if (names[i] ~ /^--/) print path "\toption\t" names[i] value
    }' <<<"$help"
  for command in $(awk '/^Subcommands:/ {s = 1; next} /^$/ {s = 0} s && /^  [a-z]/ {print $1}' \
    <<<"$help"); do
    help_tree "$path $command"
  done
}

completion_tree() {
  local path word
  for path in "${!_tsched_options[@]}"; do
    for word in ${_tsched_commands[$path]-}; do printf '%s\tcommand\t%s\n' "$path" "$word"; done
    for word in ${_tsched_options[$path]}; do printf '%s\toption\t%s\n' "$path" "$word"; done
  done
}

from_help=$(help_tree tsched | sort)
from_completion=$(completion_tree | sort)
[[ $(grep -c command <<<"$from_help") -gt 20 ]] || fail "the help tree looks truncated: $from_help"
if [[ $from_help != "$from_completion" ]]; then
  fail "the completion's tables differ from tsched --help (< help, > completion):"
  diff <(echo "$from_help") <(echo "$from_completion") >&2 || true
fi
for path in "${!_tsched_commands[@]}"; do
  [[ -n ${_tsched_options[$path]-} ]] || fail "'$path' has commands but no options entry"
done
for path in "${!_tsched_file_arguments[@]}" "${!_tsched_words[@]}"; do
  [[ -n ${_tsched_options[$path]-} ]] || fail "'$path' is not a command"
done

# --- Completing command lines ------------------------------------------------

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/states" "$work/archive"
touch "$work/tasks.xml" "$work/stamp"
cd "$work"

# Completes LINE (the cursor at its end; a trailing space starts a new word)
# and prints the candidates on one line, sorted.
complete_line() {
  local line=$1
  # bash splits "--state-dir=DIR" at the "=" too.
  read -ra COMP_WORDS <<<"${line//=/ = }"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _tsched
  printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd" " -
}

# line | expected candidates
cases=(
  "tsched ag|agent"
  "tsched agent |history list next put remove run show start status stop"
  "tsched --state-dir states ta|task"
  "tsched --state-dir=states ta|task"
  "tsched --json task as|assign"
  "tsched --user-type 65536 task lo|lookup"
  "tsched task assign Scan --ext|--external-id"
  "tsched agent next Scan --count 3 --f|--from"
  "tsched agent list --|--help --json --no-headers --state-dir --user-type"
  "tsched --st|--state-dir"
  "tsched --v|--version"
  "tsched task --v|"
  "tsched --state-dir s|states/"
  "tsched --state-dir |archive/ states/"
  "tsched task import t|tasks.xml"
  "tsched task export --json s|stamp states"
  "tsched debug |off on"
  "tsched task assign --type |"
  "tsched task show |"
  "tsched nosuch |"
)
for entry in "${cases[@]}"; do
  line=${entry%%|*}
  expected=${entry#*|}
  # compgen -d leaves the slash to readline; the case writes it for clarity.
  expected=${expected//\//}
  got=$(complete_line "$line")
  [[ $got == "$expected" ]] || fail "'$line' completes to '$got', expected '$expected'"
done

if ((failures > 0)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "completion matches tsched --help"
