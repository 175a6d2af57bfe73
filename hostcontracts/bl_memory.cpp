#include "hostcontracts/bl_memory.h"

#include <cstdlib>

#include "hostcontracts/vmv_helper.h"

namespace blframework {
namespace {

// Distinct from the variant library's default heap allocator so that tests
// can tell which allocator a node was built with.
class FrameworkAllocator final : public IBLAllocator {
 public:
  void* Alloc(std::size_t size) override { return std::malloc(size == 0 ? 1 : size); }
  void Free(void* memory) override { std::free(memory); }
};

}  // namespace

IBLAllocator* BLAlloc() {
  static FrameworkAllocator allocator;
  return &allocator;
}

bool BLFree(const VmVariant* node) { return VmVariantHelper::Delete(node); }

bool BLFree(const wchar_t* text) { return VmVariantHelper::Delete(text); }

}  // namespace blframework
