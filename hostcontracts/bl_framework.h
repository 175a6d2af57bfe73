// BlObject: the framework's base for business objects. It implements the
// base operations of IBLObject (name, state notice, reference count,
// allocator and memory, base lock, unauthenticated messages, node free) and
// gives the business operations default bodies that answer "not supported",
// so that a business object overrides exactly the ones it serves.
//
// Lifetime. The count starts at 1: the creator's reference. What the last
// reference does is fixed at construction:
//  - kLastReleaseDeletes: the Release that takes the count to 0 deletes the
//    object through its virtual destructor (an ordinary counted object).
//  - kOwnerDeletes: the object's module destroys it (its release function
//    deletes it). Release never takes the count below the creator's 1 and
//    never deletes, so an unbalanced Release from the framework cannot free
//    the object under its module; the module must delete it only after the
//    framework dropped its references.
//
// Thread-safety: every base operation may be called from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "hostcontracts/bl_allocator.h"
#include "hostcontracts/bl_errors.h"
#include "hostcontracts/bl_memory.h"
#include "hostcontracts/bl_object.h"
#include "platform/sync.h"

namespace blframework {

// Statuses of the base operations.
constexpr long kBLStatusInvalidArgument = 1;
constexpr long kBLStatusNotSupported = 50;

class BlObject : public IBLObject {
 public:
  enum class Lifetime { kLastReleaseDeletes, kOwnerDeletes };

  // `name` is copied (null reads as empty).
  BlObject(const wchar_t* name, Lifetime lifetime);
  ~BlObject() override;
  BlObject(const BlObject&) = delete;
  BlObject& operator=(const BlObject&) = delete;

  // Business operations. Defaults: InitInstance and UninitInstance return
  // kBLStatusNotSupported; IsInitialized is false; IsActionAllowedForUserType
  // refuses (0 in *allowed) and returns kBLStatusNotSupported, or
  // kBLStatusInvalidArgument for a null `allowed`; the operations that take
  // an IBLErrors report BLErrorFromStatus(kBLStatusNotSupported)
  // "Not implemented" and leave *out untouched.
  long InitInstance(const VmVariant* init) override;
  long UninitInstance(const VmVariant* arg) override;
  bool IsInitialized() override;
  long IsActionAllowedForUserType(tagEP_USER_TYPE userType, const wchar_t* action,
                                  int* allowed) override;
  void GetPropertiesEx(const wchar_t* path, const VmVariant* in, VmVariant** out,
                       IBLErrors& errors) override;
  void SetPropertiesEx(const wchar_t* path, const VmVariant* options, const VmVariant* data,
                       IBLErrors& errors) override;
  void SetPropertiesBeginEx(std::uint64_t* handle, IBLErrors& errors) override;
  void SetPropertiesEndEx(std::uint64_t* handle, bool commit, IBLErrors& errors) override;
  void InvokeMethod(const char* method, const VmVariant* args, VmVariant** out,
                    IBLErrors& errors) override;
  void GetBusinessObjectContract(const wchar_t* type, VmVariant** out, IBLErrors& errors) override;

  // Base operations.
  const wchar_t* GetBOName() override;
  // Ignored: the base keeps no framework state.
  void NotifyStateChange(BLStateChange change, int detail) override;
  long AddRef() override;
  long Release() override;
  void AssignAllocator(IBLAllocator* allocator) override;
  IBLAllocator* GetAlloc() override;
  // BLFree for nodes: a node remembers the allocator that built it.
  BLFreeFunction GetFree() override;
  void* Alloc(std::size_t size) override;
  // Null and memory that no BlObject's Alloc handed out are ignored.
  void Free(void* memory) override;
  char* AllocChars(std::size_t count) override;
  wchar_t* AllocWideChars(std::size_t count) override;
  void Lock() override;
  void Unlock() override;
  // Unauthenticated messages are not served: sets *out (when given) to null
  // and returns kBLStatusNotSupported without reporting into `errors`, so
  // that a caller probing for the feature does not log a failure.
  long SendMsgUnauth(const VmVariant* message, VmVariant** out, IBLErrors& errors) override;
  // 0 when the node was freed (or is null); kBLStatusInvalidArgument, freeing
  // nothing, for anything that is not a live node.
  long FreeVmVariant(VmVariant* node) override;

  Lifetime lifetime() const { return lifetime_; }
  // The current count (for tests and diagnostics; may change at once).
  long RefCount() const { return __atomic_load_n(&refCount_, __ATOMIC_SEQ_CST); }

 protected:
  // Reports the default "not supported" answer of a business operation.
  static void ReportNotImplemented(IBLErrors& errors);

 private:
  const std::wstring name_;
  const Lifetime lifetime_;
  volatile LONG refCount_ = 1;
  std::atomic<IBLAllocator*> allocator_;
  CRITICAL_SECTION lock_;
};

}  // namespace blframework
