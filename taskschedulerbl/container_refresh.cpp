// Rewriting container entries from the task store.
#include "taskschedulerbl/task_scheduler_bl_object.h"

bool TaskSchedulerBlObject::UpdateContainerForATask(const wchar_t* /*name*/,
                                                    const VmVariant* /*properties*/,
                                                    const VmVariant* /*source*/) {
  return false;
}

bool TaskSchedulerBlObject::UpdateContainerForAllTasks() { return false; }
