// The object's contract (its property schema) and the permission answer.
// Neither takes the lock: they read no member that changes.

#include <cwchar>
#include <string>

#include "hostcontracts/bl_errors.h"
#include "hostcontracts/vmv_builder.h"
#include "hostcontracts/xml_vmv_converter.h"
#include "platform/text_case.h"
#include "taskschedulerbl/task_scheduler_bl_object.h"

namespace {

// The one contract type the object hands out.
constexpr const wchar_t* kPropertiesContract = L"PROPERTIES";

// The actions a limited user may run: the two read-only queries.
bool LimitedUserMayRun(const wchar_t* action) {
  if (action == nullptr) {
    return false;
  }
  return std::wcscmp(action, L"SCHEDULER_ACTION_LOOKUP_TASK") == 0 ||
         std::wcscmp(action, L"SCHEDULER_ACTION_GET_MANAGED_TASKS") == 0;
}

}  // namespace

long TaskSchedulerBlObject::IsActionAllowedForUserType(blframework::tagEP_USER_TYPE userType,
                                                       const wchar_t* action, int* allowed) {
  if (allowed == nullptr) {
    return blframework::kBLStatusInvalidArgument;  // nowhere to put the answer
  }
  *allowed = 0;
  if (userType == blframework::EP_USER_TYPE_LIMITED) {
    *allowed = LimitedUserMayRun(action) ? 1 : 0;
    return 0;
  }
  *allowed = 1;
  return 0;
}

void TaskSchedulerBlObject::GetBusinessObjectContract(const wchar_t* type, VmVariant** out,
                                                      blframework::IBLErrors& errors) {
  if (type == nullptr || !platform::EqualsNoCase(type, kPropertiesContract)) {
    errors.AddError(blframework::kBLErrorInvalidParameter, L"Invalid contract type");
    return;
  }
  if (out == nullptr) {
    errors.AddError(blframework::kBLErrorInvalidParameter, L"Invalid parameter");
    return;
  }
  std::wstring dataPath;
  std::wstring schemaPath;
  GetDataAndSchemaPaths(dataPath, schemaPath);
  if (schemaPath.empty()) {
    // GetDataAndSchemaPaths has logged why.
    errors.AddError(blframework::kBLErrorSchema, L"The schema path could not be resolved");
    return;
  }
  VmVariantHelper::BOProperty::XmlVmvConverter converter(schemaPath.c_str());
  const wchar_t* schema = converter.getSchema();
  if (*schema == L'\0') {
    errors.AddError(blframework::kBLErrorSchema, converter.getLastError());
    return;
  }
  VmVariant* node = VmvString(L"", schema).BuildNewVmVariant(GetAlloc());
  if (node == nullptr) {
    errors.AddError(blframework::kBLErrorSchema, L"Out of memory building the contract");
    return;
  }
  *out = node;
}
