// The module's entry for the framework. The platform's DLL entry, which only
// turned off thread notifications, has nothing to do here: a shared object
// gets no thread notifications.
#include "taskschedulerbl/task_scheduler_bl_object.h"

namespace {

// The release function handed to the framework.
void ReleaseSchedulerObject() { TaskSchedulerBlObject::DestroySingleton(); }

}  // namespace

extern "C" long InitializeInBloh(blframework::BlObject** object, const wchar_t** name,
                                 BlReleaseFunction* release) {
  if (object == nullptr || name == nullptr || release == nullptr) return kSchedulerStartFailed;
  blframework::BlObject* made = TaskSchedulerBlObject::CreateSingleton();
  *object = made;
  *name = TaskSchedulerBlObject::GetName();
  *release = &ReleaseSchedulerObject;
  return made != nullptr ? 0 : kSchedulerStartFailed;
}
