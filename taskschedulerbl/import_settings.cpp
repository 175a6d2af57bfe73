// Importing a whole task set.
#include "taskschedulerbl/task_scheduler_bl_object.h"

long TaskSchedulerBlObject::ImportSettings(const VmVariant* /*data*/) {
  return kSchedulerBadArgument;
}
