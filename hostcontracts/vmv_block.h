// The self-contained block behind every built VmVariant and every text that
// the variant library hands out. Internal to the variant library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hostcontracts/bl_allocator.h"
#include "hostcontracts/vm_variant.h"

namespace vmv_internal {

// A mutable tree from which blocks are built.
struct TreeNode {
  VmvType type = VMV_EMPTY;
  std::wstring name;
  std::int32_t number = 0;  // the value of a boolean (0 or 1) or an integer
  std::wstring text;        // the value of a string
  std::vector<TreeNode> children;
  std::vector<TreeNode> attributes;
};

// Deepest tree the library builds, copies or accepts as valid.
constexpr int kMaxDepth = 1000;

// Lays `root` out in one block from `allocator` (the default allocator when
// null). Returns null when the allocator has no memory or the tree is deeper
// than kMaxDepth. The caller owns the result; FreeBlock releases it.
VmVariant* BuildBlock(const TreeNode& root, blframework::IBLAllocator* allocator);

// The tree of a node (deep copy). Returns false, leaving *out unspecified,
// when the node is malformed or deeper than kMaxDepth.
bool ToTree(const VmVariant* node, TreeNode* out);

// A copy of `length` characters plus a terminator in one block.
wchar_t* BuildTextBlock(const wchar_t* text, std::size_t length,
                        blframework::IBLAllocator* allocator);

// Releases a block that BuildBlock or BuildTextBlock returned, through the
// allocator it was built with. Returns false (and does nothing) for null or
// for a pointer that is not the start of a live block.
bool FreeBlock(const void* start);

// How many blocks are alive in the process (for leak checks in tests).
std::size_t LiveBlockCount();

}  // namespace vmv_internal
