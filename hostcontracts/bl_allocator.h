// The allocator through which nodes are built for a receiver. The framework
// supplies one (BLAlloc) and a business object may be assigned its own; a
// node built with an allocator remembers it, so the matching free is always
// the one that runs.
#pragma once

#include <cstddef>

namespace blframework {

class IBLAllocator {
 public:
  // Returns memory aligned for any scalar type, or null when none is left.
  virtual void* Alloc(std::size_t size) = 0;
  // Releases memory that Alloc returned; null is ignored.
  virtual void Free(void* memory) = 0;

 protected:
  ~IBLAllocator() = default;
};

// The process heap (malloc and free). Never null; lives for the process.
IBLAllocator* DefaultAllocator();

}  // namespace blframework
