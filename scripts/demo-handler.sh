#!/bin/sh
# The walk-through's handler: notes each run in <state>/demo-runs.log. The
# engine starts it in the state folder with the task's data on standard
# input, the name of the task in TSCHED_DISPLAY_NAME (set when the agent
# task belongs to a task) and the agent task's identity in TSCHED_TASK_NAME,
# TSCHED_TASK_TYPE, TSCHED_OWNING_SOFTWARE and TSCHED_RUN_ID; what it prints
# goes to the task's log in task-logs/.
set -eu
data=$(cat)
printf '%s ran task %s (agent task %s, type %s, run %s)\n' "$(date -Is)" \
  "${TSCHED_DISPLAY_NAME:-$TSCHED_TASK_NAME}" "$TSCHED_TASK_NAME" "$TSCHED_TASK_TYPE" \
  "$TSCHED_RUN_ID" >> demo-runs.log
echo "task data: $data"
