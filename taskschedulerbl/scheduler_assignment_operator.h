// SchedulerAssignmentOperator: the operator that the container's assignData
// calls back with written data; it compares the written data with what the
// container holds and turns the differences into the object's task
// operations (creations, property changes, deletions). Tasks that the
// management agent owns (SCHEDULER_MANAGED_TASK 1) are left alone.
//
// Threads: one operator serves every write of the single object; the
// object holds its lock around each assignData, so the members (and the
// converter, which is not thread-safe) see one write at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostcontracts/assignment_operator.h"
#include "hostcontracts/xml_vmv_converter.h"

class TaskSchedulerBlObject;

class SchedulerAssignmentOperator : public VmVariantHelper::BOProperty::AssignmentOperator {
 public:
  // Loads the schema of GetDataAndSchemaPaths into the converter.
  SchedulerAssignmentOperator();
  ~SchedulerAssignmentOperator() override = default;
  SchedulerAssignmentOperator(const SchedulerAssignmentOperator&) = delete;
  SchedulerAssignmentOperator& operator=(const SchedulerAssignmentOperator&) = delete;

  // result 0, lastStatus 1, owner the single instance; 1 when there is none.
  LONG begin() override;
  LONG finish(LONG status) override;
  // The whole set ("businessObject", "businessObject/Tasks") or one task
  // ("businessObject/Tasks/Task..."): 0 when nothing changed or every
  // change was made, -1 on a failure (the others are still made), the
  // comparison result when the data breaks the schema.
  LONG assignContainer(VmVariantHelper::BOProperty::AssignmentSource* source,
                       VmVariantHelper::BOProperty::PropertyContainer* current,
                       VmVariantHelper::BOProperty::PropertyContainer* incoming) override;
  LONG reject() override;
  // One property of a "Task" container; other containers' properties are
  // accepted without action.
  LONG assignProperty(VmVariantHelper::BOProperty::AssignmentSource* source,
                      VmVariantHelper::BOProperty::AProperty* current,
                      VmVariantHelper::BOProperty::AProperty* incoming) override;

  // The status of the last task operation called (1 until one is called
  // after begin); SetPropertiesEx reports it.
  long LastStatus() const { return lastStatus; }
  // Before each assignData: a write that fails before begin (a path that
  // does not resolve) must not report the previous write's status.
  void PrepareForWrite() {
    lastStatus = 1;
    touched.clear();
  }
  // The stored names of the tasks the last write created or changed in the
  // store (the container undoes a refused write; the store does not).
  const std::vector<std::wstring>& TouchedTasks() const { return touched; }

 private:
  LONG AssignTaskSet(VmVariantHelper::BOProperty::AssignmentSource* source,
                     VmVariantHelper::BOProperty::PropertyContainer* tasks);
  LONG AssignOneTask(VmVariantHelper::BOProperty::PropertyContainer* task);
  // Creates the task when the store lacks it; the name the store knows it
  // by (the stored letter case) in *storedName. False when it could not be
  // created.
  bool EnsureTask(const std::wstring& id, bool logCreateFailureAsError, std::wstring* storedName,
                  bool* checkFailed);
  // SetProperties, then the container entry refreshed from the store.
  bool WriteTask(const std::wstring& name, const VmVariant* data);
  // Logs `node` under `title` when the owner's debug output is on.
  void DebugDump(const wchar_t* title, const VmVariant* node) const;

  TaskSchedulerBlObject* owner = nullptr;
  std::int32_t result = 0;
  VmVariantHelper::BOProperty::XmlVmvConverter converter;
  long lastStatus = 0;
  std::vector<std::wstring> touched;
  bool schemaLoaded = false;
};
