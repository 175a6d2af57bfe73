// The object's contract and the permission answer.
#include "taskschedulerbl/task_scheduler_bl_object.h"

long TaskSchedulerBlObject::IsActionAllowedForUserType(blframework::tagEP_USER_TYPE userType,
                                                       const wchar_t* action, int* allowed) {
  return BlObject::IsActionAllowedForUserType(userType, action, allowed);
}

void TaskSchedulerBlObject::GetBusinessObjectContract(const wchar_t* type, VmVariant** out,
                                                      blframework::IBLErrors& errors) {
  BlObject::GetBusinessObjectContract(type, out, errors);
}
