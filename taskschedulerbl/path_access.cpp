// Reads and writes by property path. Not served yet: each answers "not
// implemented" as the framework's base does.
#include "taskschedulerbl/task_scheduler_bl_object.h"

void TaskSchedulerBlObject::GetPropertiesEx(const wchar_t* /*path*/, const VmVariant* /*in*/,
                                            VmVariant** /*out*/, blframework::IBLErrors& errors) {
  ReportNotImplemented(errors);
}

void TaskSchedulerBlObject::SetPropertiesEx(const wchar_t* /*path*/, const VmVariant* /*options*/,
                                            const VmVariant* /*data*/,
                                            blframework::IBLErrors& errors) {
  ReportNotImplemented(errors);
}

void TaskSchedulerBlObject::SetPropertiesBeginEx(std::uint64_t* /*handle*/,
                                                 blframework::IBLErrors& errors) {
  ReportNotImplemented(errors);
}

void TaskSchedulerBlObject::SetPropertiesEndEx(std::uint64_t* /*handle*/, bool /*commit*/,
                                               blframework::IBLErrors& errors) {
  ReportNotImplemented(errors);
}
