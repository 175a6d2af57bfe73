/*
 * Implements BlObject's base operations. Business operations answer "not supported", and reference
 * counting follows the lifetime fixed at construction. Allocation goes through the object's
 * current allocator, and a critical section serves as the base lock. Each raw block from Alloc is
 * recorded, together with the allocator that made it, in one registry shared by every BlObject.
 * Free looks the block up there and removes it, so a block goes back once to its maker, even
 * through another object or after AssignAllocator. Nodes are freed through VmVariantHelper
 * instead.
 */
#include "hostcontracts/bl_framework.h"

#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "hostcontracts/vmv_helper.h"

namespace blframework {
namespace {

// Raw blocks that BlObject::Alloc handed out, with the allocator that made
// each, so that Free reaches the right allocator even after AssignAllocator
// and refuses anything else instead of corrupting a heap.
class RawBlocks {
 public:
  void Add(void* memory, IBLAllocator* owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.emplace(memory, owner);
  }
  // Erasing on lookup makes a second Free of the same pointer find nothing, so it is ignored
  // instead of reaching an allocator twice.
  IBLAllocator* Remove(void* memory) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = blocks_.find(memory);
    if (it == blocks_.end()) {
      return nullptr;
    }
    IBLAllocator* owner = it->second;
    blocks_.erase(it);
    return owner;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<void*, IBLAllocator*> blocks_;
};

RawBlocks& Blocks() {
  // One registry serves every BlObject, so a block allocated through one object can be freed
  // through any other.
  static RawBlocks* blocks = new RawBlocks;  // outlives static destructors
  return *blocks;
}

}  // namespace

// Every object starts on the framework allocator BLAlloc() until AssignAllocator replaces it.
BlObject::BlObject(const wchar_t* name, Lifetime lifetime)
    : name_(name != nullptr ? name : L""), lifetime_(lifetime), allocator_(BLAlloc()) {
  InitializeCriticalSection(&lock_);
}

BlObject::~BlObject() { DeleteCriticalSection(&lock_); }

long BlObject::InitInstance(const VmVariant*) { return kBLStatusNotSupported; }

long BlObject::UninitInstance(const VmVariant*) { return kBLStatusNotSupported; }

bool BlObject::IsInitialized() { return false; }

long BlObject::IsActionAllowedForUserType(tagEP_USER_TYPE, const wchar_t*, int* allowed) {
  if (allowed == nullptr) {
    return kBLStatusInvalidArgument;
  }
  *allowed = 0;
  // *allowed is cleared before the status is returned, so a caller that ignores the status still
  // reads a refusal.
  return kBLStatusNotSupported;
}

void BlObject::ReportNotImplemented(IBLErrors& errors) {
  // With kBLStatusNotSupported = 50 (0x32), the code recorded is 0xC0130000 | 0x32 = 0xC0130032.
  errors.AddError(BLErrorFromStatus(kBLStatusNotSupported), L"Not implemented");
}

void BlObject::GetPropertiesEx(const wchar_t*, const VmVariant*, VmVariant**, IBLErrors& errors) {
  ReportNotImplemented(errors);
}

void BlObject::SetPropertiesEx(const wchar_t*, const VmVariant*, const VmVariant*,
                               IBLErrors& errors) {
  ReportNotImplemented(errors);
}

void BlObject::SetPropertiesBeginEx(std::uint64_t*, IBLErrors& errors) {
  ReportNotImplemented(errors);
}

void BlObject::SetPropertiesEndEx(std::uint64_t*, bool, IBLErrors& errors) {
  ReportNotImplemented(errors);
}

void BlObject::InvokeMethod(const char*, const VmVariant*, VmVariant**, IBLErrors& errors) {
  ReportNotImplemented(errors);
}

void BlObject::GetBusinessObjectContract(const wchar_t*, VmVariant**, IBLErrors& errors) {
  ReportNotImplemented(errors);
}

const wchar_t* BlObject::GetBOName() { return name_.c_str(); }

void BlObject::NotifyStateChange(BLStateChange, int) {}

long BlObject::AddRef() { return InterlockedIncrement(&refCount_); }

long BlObject::Release() {
  if (lifetime_ == Lifetime::kOwnerDeletes) {
    // Never below the creator's reference: the module deletes the object.
    LONG current = __atomic_load_n(&refCount_, __ATOMIC_SEQ_CST);
    while (current > 1) {
      LONG seen = InterlockedCompareExchange(&refCount_, current - 1, current);
      if (seen == current) {
        return current - 1;
      }
      current = seen;
    }
    return current;
  }
  // Only the one decrement that reaches 0 deletes, and it returns the local copy, because members
  // must not be touched after delete.
  LONG remaining = InterlockedDecrement(&refCount_);
  if (remaining == 0) {
    delete this;
  }
  return remaining;
}

void BlObject::AssignAllocator(IBLAllocator* allocator) {
  // A null allocator restores BLAlloc(), so GetAlloc never returns null.
  allocator_.store(allocator != nullptr ? allocator : BLAlloc());
}

IBLAllocator* BlObject::GetAlloc() { return allocator_.load(); }

// The cast picks the BLFree form that takes a const VmVariant*, matching BLFreeFunction.
BLFreeFunction BlObject::GetFree() { return static_cast<bool (*)(const VmVariant*)>(&BLFree); }

void* BlObject::Alloc(std::size_t size) {
  // The allocator is loaded once, so the one that allocates is the one recorded, even if
  // AssignAllocator runs at the same time.
  IBLAllocator* owner = allocator_.load();
  // A zero size still gives a distinct block that Free accepts.
  void* memory = owner->Alloc(size == 0 ? 1 : size);
  if (memory != nullptr) {
    // A failed allocation is not recorded, so nothing is left in the registry for it.
    Blocks().Add(memory, owner);
  }
  return memory;
}

void BlObject::Free(void* memory) {
  if (memory == nullptr) {
    return;
  }
  // A pointer the registry does not know, or one already freed, reaches no allocator.
  if (IBLAllocator* owner = Blocks().Remove(memory)) {
    owner->Free(memory);
  }
}

// A count of 0 still gets one zeroed character, so the block reads as an
// empty text.
char* BlObject::AllocChars(std::size_t count) {
  // For char the count is the byte count. Example: AllocChars(5) gives 5 zeroed bytes, and
  // AllocChars(0) gives 1.
  std::size_t bytes = count == 0 ? 1 : count;
  auto* chars = static_cast<char*>(Alloc(bytes));
  if (chars != nullptr) {
    std::memset(chars, 0, bytes);
  }
  return chars;
}

wchar_t* BlObject::AllocWideChars(std::size_t count) {
  // The check comes before the multiplication below, so a huge count returns null instead of
  // wrapping to a small block.
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(wchar_t)) {
    return nullptr;
  }
  // Example: AllocWideChars(0) asks for one wchar_t and zeroes it, giving a terminator.
  std::size_t bytes = (count == 0 ? 1 : count) * sizeof(wchar_t);
  auto* chars = static_cast<wchar_t*>(Alloc(bytes));
  if (chars != nullptr) {
    std::memset(chars, 0, bytes);
  }
  return chars;
}

void BlObject::Lock() { EnterCriticalSection(&lock_); }

void BlObject::Unlock() { LeaveCriticalSection(&lock_); }

long BlObject::SendMsgUnauth(const VmVariant*, VmVariant** out, IBLErrors&) {
  if (out != nullptr) {
    *out = nullptr;
  }
  return kBLStatusNotSupported;
}

long BlObject::FreeVmVariant(VmVariant* node) {
  // VmVariantHelper::Delete decides liveness. A null node counts as freed, and any pointer that is
  // not a live node frees nothing.
  return VmVariantHelper::Delete(node) ? 0 : kBLStatusInvalidArgument;
}

}  // namespace blframework
