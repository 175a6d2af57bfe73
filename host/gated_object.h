// GatedObject: the business object as tsched's commands see it. Every call
// goes through to the real object while holding a gate (a mutex the host
// owns), so that the host's signal thread can wait for the call in progress
// to finish and then stop the object with no call running or starting.
//
// The real object must outlive the gate's use; the host stops it only while
// holding the gate, and never lets a call through afterwards.
#pragma once

#include <mutex>

#include "hostcontracts/bl_framework.h"

namespace tsched {

// Not copyable (as every BlObject). Any thread may call.
class GatedObject final : public blframework::BlObject {
 public:
  GatedObject(blframework::BlObject* object, std::timed_mutex* gate)
      : blframework::BlObject(object->GetBOName(), Lifetime::kOwnerDeletes),
        object_(object),
        gate_(gate) {}

  long InitInstance(const VmVariant* init) override {
    Guard guard(*gate_);
    return object_->InitInstance(init);
  }
  long UninitInstance(const VmVariant* arg) override {
    Guard guard(*gate_);
    return object_->UninitInstance(arg);
  }
  bool IsInitialized() override {
    Guard guard(*gate_);
    return object_->IsInitialized();
  }
  long IsActionAllowedForUserType(blframework::tagEP_USER_TYPE userType, const wchar_t* action,
                                  int* allowed) override {
    Guard guard(*gate_);
    return object_->IsActionAllowedForUserType(userType, action, allowed);
  }
  void GetPropertiesEx(const wchar_t* path, const VmVariant* in, VmVariant** out,
                       blframework::IBLErrors& errors) override {
    Guard guard(*gate_);
    object_->GetPropertiesEx(path, in, out, errors);
  }
  void SetPropertiesEx(const wchar_t* path, const VmVariant* options, const VmVariant* data,
                       blframework::IBLErrors& errors) override {
    Guard guard(*gate_);
    object_->SetPropertiesEx(path, options, data, errors);
  }
  void SetPropertiesBeginEx(std::uint64_t* handle, blframework::IBLErrors& errors) override {
    Guard guard(*gate_);
    object_->SetPropertiesBeginEx(handle, errors);
  }
  void SetPropertiesEndEx(std::uint64_t* handle, bool commit,
                          blframework::IBLErrors& errors) override {
    Guard guard(*gate_);
    object_->SetPropertiesEndEx(handle, commit, errors);
  }
  void InvokeMethod(const char* method, const VmVariant* args, VmVariant** out,
                    blframework::IBLErrors& errors) override {
    Guard guard(*gate_);
    object_->InvokeMethod(method, args, out, errors);
  }
  void GetBusinessObjectContract(const wchar_t* type, VmVariant** out,
                                 blframework::IBLErrors& errors) override {
    Guard guard(*gate_);
    object_->GetBusinessObjectContract(type, out, errors);
  }
  long SendMsgUnauth(const VmVariant* message, VmVariant** out,
                     blframework::IBLErrors& errors) override {
    Guard guard(*gate_);
    return object_->SendMsgUnauth(message, out, errors);
  }
  void NotifyStateChange(blframework::BLStateChange change, int detail) override {
    Guard guard(*gate_);
    object_->NotifyStateChange(change, detail);
  }
  // Memory goes to and from the real object's allocator.
  blframework::IBLAllocator* GetAlloc() override {
    Guard guard(*gate_);
    return object_->GetAlloc();
  }
  blframework::BLFreeFunction GetFree() override {
    Guard guard(*gate_);
    return object_->GetFree();
  }
  long FreeVmVariant(VmVariant* node) override {
    Guard guard(*gate_);
    return object_->FreeVmVariant(node);
  }

 private:
  using Guard = std::lock_guard<std::timed_mutex>;
  blframework::BlObject* const object_;
  std::timed_mutex* const gate_;
};

}  // namespace tsched
