// IBLObject: the interface through which the framework drives a business
// object.
//
// The order of the virtual operations below is the contract with the
// framework, which addresses them by slot: never reorder, insert or remove
// one. Slot numbers are given beside each operation. The framework calls
// from its own threads; each business object says which operations it
// serialises.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostcontracts/bl_allocator.h"
#include "hostcontracts/bl_errors.h"
#include "hostcontracts/bl_memory.h"
#include "hostcontracts/vm_variant.h"

namespace blframework {

// The kind of user on whose behalf the framework asks. Only EP_USER_TYPE_LIMITED
// is treated specially by business objects; any other value is an ordinary
// user.
enum tagEP_USER_TYPE : std::int32_t {
  EP_USER_TYPE_DEFAULT = 0,
  EP_USER_TYPE_LIMITED = 0x10000,
};

// Changes of the framework's own state that it announces to its objects.
enum BLStateChange : std::int32_t {
  BL_STATE_UNKNOWN = 0,
  BL_STATE_STARTED = 1,
  BL_STATE_STOPPING = 2,
  BL_STATE_SUSPENDED = 3,
  BL_STATE_RESUMED = 4,
};

class IBLObject {
 public:
  // Slot 0. Destroys the object; whether the last Release or the object's
  // module does it is said by the implementation (BlObject).
  virtual ~IBLObject() = default;

  // Slot 1. Starts the object with the framework's init node (may be null).
  // Returns 0 on success, the object's status otherwise.
  virtual long InitInstance(const VmVariant* init) = 0;
  // Slot 2. Stops the object; `arg` may be null. Returns 0 on success.
  virtual long UninitInstance(const VmVariant* arg) = 0;
  // Slot 3.
  virtual bool IsInitialized() = 0;
  // Slot 4. The business object's name; owned by the object, valid for its
  // lifetime, never null.
  virtual const wchar_t* GetBOName() = 0;
  // Slot 5. Returns 0 with the answer in *allowed: 1 allowed, 0 refused.
  // A non-zero status means no answer; *allowed (when given) is then 0.
  virtual long IsActionAllowedForUserType(tagEP_USER_TYPE userType, const wchar_t* action,
                                          int* allowed) = 0;
  // Slot 6.
  virtual void NotifyStateChange(BLStateChange change, int detail) = 0;
  // Slots 7 and 8. Return the reference count after the change.
  virtual long AddRef() = 0;
  virtual long Release() = 0;
  // Slot 9. Null goes back to the framework's allocator (BLAlloc). The
  // allocator must outlive every node built with it.
  virtual void AssignAllocator(IBLAllocator* allocator) = 0;
  // Slot 10. The allocator for results built for a framework caller; never
  // null.
  virtual IBLAllocator* GetAlloc() = 0;
  // Slot 11. The function that frees what was built with GetAlloc's
  // allocator; never null.
  virtual BLFreeFunction GetFree() = 0;
  // Slots 12 to 15. Raw memory from the object's current allocator, given
  // back with Free (even after the allocator changed). Null when none is
  // left or the size overflows. The character blocks start zero-filled; a
  // count of 0 still gives one character.
  virtual void* Alloc(std::size_t size) = 0;
  virtual void Free(void* memory) = 0;
  virtual char* AllocChars(std::size_t count) = 0;
  virtual wchar_t* AllocWideChars(std::size_t count) = 0;
  // Slots 16 and 17. The object's base lock (re-entrant).
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  // Slots 18 to 21. Failures are reported into `errors`; on failure *out is
  // left untouched.
  virtual void GetPropertiesEx(const wchar_t* path, const VmVariant* in, VmVariant** out,
                               IBLErrors& errors) = 0;
  virtual void SetPropertiesEx(const wchar_t* path, const VmVariant* options, const VmVariant* data,
                               IBLErrors& errors) = 0;
  virtual void SetPropertiesBeginEx(std::uint64_t* handle, IBLErrors& errors) = 0;
  virtual void SetPropertiesEndEx(std::uint64_t* handle, bool commit, IBLErrors& errors) = 0;
  // Slot 22. `method` is UTF-8. *out receives a node built with GetAlloc's
  // allocator only where the method has a result; the caller owns it.
  virtual void InvokeMethod(const char* method, const VmVariant* args, VmVariant** out,
                            IBLErrors& errors) = 0;
  // Slot 23.
  virtual void GetBusinessObjectContract(const wchar_t* type, VmVariant** out,
                                         IBLErrors& errors) = 0;
  // Slot 24. Returns 0 with *out set, or a non-zero status.
  virtual long SendMsgUnauth(const VmVariant* message, VmVariant** out, IBLErrors& errors) = 0;
  // Slot 25. Frees a node that this object handed out. Returns 0 when freed
  // (or null), non-zero for anything that is not a live node.
  virtual long FreeVmVariant(VmVariant* node) = 0;
};

}  // namespace blframework
