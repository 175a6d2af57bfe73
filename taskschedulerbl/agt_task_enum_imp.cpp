#include "taskschedulerbl/agt_task_enum_imp.h"

#include <new>

#include "platform/bstr.h"

AgtTaskScheduleEnumImp* AgtTaskScheduleEnumImp::Create() {
  return new (std::nothrow) AgtTaskScheduleEnumImp();
}

AgtTaskScheduleEnumImp::~AgtTaskScheduleEnumImp() {
  if (enumerator_ != nullptr) {
    enumerator_->Close();
    enumerator_->Release();
  }
}

HRESULT AgtTaskScheduleEnumImp::Open(IAgtScheduler* scheduler, const wchar_t* creatorFilter,
                                     const wchar_t* softwareFilter) {
  platform::Bstr creator(creatorFilter);
  platform::Bstr software(softwareFilter);
  IAgtTaskEnum* enumerator = nullptr;
  lastResult_ = scheduler->EnumTasks(&enumerator, creator.get(), software.get());
  if (FAILED(lastResult_)) {
    // A failing server may still have handed something out.
    if (enumerator != nullptr) enumerator->Release();
    enumerator = nullptr;
  }
  enumerator_ = enumerator;
  return lastResult_;
}

bool AgtTaskScheduleEnumImp::First(BSTR* name) {
  *name = nullptr;
  if (enumerator_ == nullptr) return false;
  return Take(enumerator_->First(name), name);
}

bool AgtTaskScheduleEnumImp::Next(BSTR* name) {
  *name = nullptr;
  if (enumerator_ == nullptr) return false;
  return Take(enumerator_->Next(name), name);
}

bool AgtTaskScheduleEnumImp::Take(HRESULT result, BSTR* name) {
  // The agent answers S_FALSE with no name past the last one: that ends the
  // walk as a failure does, not as a name to look up.
  if (FAILED(result) || *name == nullptr) {
    SysFreeString(*name);
    *name = nullptr;
    return false;
  }
  return true;
}
