// SchedulerAssignmentOperator: the operator that the container's assignData
// calls back with written data; it turns the changes into the object's task
// operations (creations, property changes, deletions).
//
// Until the comparison of written data lands, every assignment is refused
// (begin fails), so nothing can change the container behind the object.
#pragma once

#include <string>

#include "hostcontracts/assignment_operator.h"

class TaskSchedulerBlObject;

class SchedulerAssignmentOperator : public VmVariantHelper::BOProperty::AssignmentOperator {
 public:
  // Asks the framework for the schema path (GetDataAndSchemaPaths).
  SchedulerAssignmentOperator();
  ~SchedulerAssignmentOperator() override = default;
  SchedulerAssignmentOperator(const SchedulerAssignmentOperator&) = delete;
  SchedulerAssignmentOperator& operator=(const SchedulerAssignmentOperator&) = delete;

  LONG begin() override;
  LONG finish(LONG status) override;
  LONG assignContainer(VmVariantHelper::BOProperty::AssignmentSource* source,
                       VmVariantHelper::BOProperty::PropertyContainer* current,
                       VmVariantHelper::BOProperty::PropertyContainer* incoming) override;
  LONG reject() override;
  LONG assignProperty(VmVariantHelper::BOProperty::AssignmentSource* source,
                      VmVariantHelper::BOProperty::AProperty* current,
                      VmVariantHelper::BOProperty::AProperty* incoming) override;

  const std::wstring& SchemaPath() const { return schemaPath_; }

 private:
  std::wstring schemaPath_;
};
