// Views of the business object's data for the task commands: its tasks
// read from a whole read ("/businessObject"), a task with its run-as
// password hidden, and the import form that export writes.
//
// Stateless; any thread may call. Returned nodes are owned by the caller.
#pragma once

#include <string>
#include <vector>

#include "host/schedule_words.h"
#include "hostcontracts/vm_variant.h"
#include "hostcontracts/vmv_helper.h"

namespace tsched {

// What the task commands show for a run-as password that is set.
inline constexpr wchar_t kHiddenPassword[] = L"********";

// One task of a read.
struct TaskEntry {
  std::wstring name;                // the "id" attribute
  TaskFields fields;                // its scalar properties as text
  bool managed = false;             // SCHEDULER_MANAGED_TASK is the integer 1: the agent's own
  const VmVariant* node = nullptr;  // the "Task" node inside the read
};

// A scalar node's value as text: an integer in decimal, a boolean "true" or
// "false", a text in UTF-8; empty for lists and empty nodes.
std::string ValueText(const VmVariant* node);

// A task node's scalar properties as text (integers in decimal, booleans
// "true"/"false", texts in UTF-8).
TaskFields FieldsOf(const VmVariant* task);

// The "Task" entries of a read of the whole business object
// (businessObject/Tasks/Task), in order; empty for any other shape. The
// entries point into `businessObject`, which must outlive them.
std::vector<TaskEntry> TasksOf(const VmVariant* businessObject);

// The entry whose name equals `name` without regard to letter case (as the
// object compares names); null when none does.
const TaskEntry* FindTask(const std::vector<TaskEntry>& tasks, const std::wstring& name);

// A copy of a task node whose SCHEDULER_RUNASPASSWORD, when not empty,
// reads kHiddenPassword. Null when the node is malformed.
VmVariantHelper::AutoPtr<VmVariant> WithPasswordHidden(const VmVariant* task);

// The import form of a whole read: the business object with version "2.0",
// without the agent's managed tasks, and without what belongs to this
// installation rather than to a task: the SCHEDULER_MANAGED_TASK marks that
// the read adds, SCHEDULER_TASK_ID (the store makes a new one when the
// import creates the task) and SCHEDULER_ASSIGN_MISSED. Null when the read
// is not a business object.
VmVariantHelper::AutoPtr<VmVariant> ImportForm(const VmVariant* businessObject);

}  // namespace tsched
