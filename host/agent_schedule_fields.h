// An agent task's schedule as the business object's SCHEDULER_ keys, so the
// agent's tasks are told in the same words as the object's
// (ScheduleInWords). The keys take the values and text forms the object
// reads back from the agent for its own tasks: the start as "hh:mm
// mm/dd/yyyy[ GMT]", the until time as "hh:mm", the run-time limit as both
// the period (SCHEDULER_STOPSCANPERIOD) and its flag (SCHEDULER_SCANPERIOD).
// Unlike the object, which keeps no end date the agent holds, the end date
// is given too, so the words show it.
//
// Pure; any thread.
#pragma once

#include "agent/agt_task_record.h"
#include "host/schedule_words.h"

namespace tsched {

TaskFields AgentScheduleFields(const agent::AgtTaskRecord& task);

}  // namespace tsched
