#include "taskschedulerbl/scheduler_assignment_operator.h"

#include "hostcontracts/bl_framework.h"
#include "hostcontracts/logging.h"
#include "taskschedulerbl/task_scheduler_bl_object.h"

namespace {

// Every step refuses with this until written data is compared.
constexpr LONG kRefused = blframework::kBLStatusNotSupported;

}  // namespace

SchedulerAssignmentOperator::SchedulerAssignmentOperator() {
  std::wstring dataPath;
  TaskSchedulerBlObject::GetDataAndSchemaPaths(dataPath, schemaPath_);
}

LONG SchedulerAssignmentOperator::begin() {
  TSCHED_LOG(3, L"SCHEDULER", L"Written data is not accepted yet");
  return kRefused;
}

LONG SchedulerAssignmentOperator::finish(LONG status) { return status; }

LONG SchedulerAssignmentOperator::assignContainer(
    VmVariantHelper::BOProperty::AssignmentSource* /*source*/,
    VmVariantHelper::BOProperty::PropertyContainer* /*current*/,
    VmVariantHelper::BOProperty::PropertyContainer* /*incoming*/) {
  return kRefused;
}

LONG SchedulerAssignmentOperator::reject() { return kRefused; }

LONG SchedulerAssignmentOperator::assignProperty(
    VmVariantHelper::BOProperty::AssignmentSource* /*source*/,
    VmVariantHelper::BOProperty::AProperty* /*current*/,
    VmVariantHelper::BOProperty::AProperty* /*incoming*/) {
  return kRefused;
}
