/*
 * Lays variant trees and texts out as single blocks and takes them back. Every block is requested
 * from an IBLAllocator with a small header in front that remembers that allocator, and the address
 * just past the header is entered in a process-wide, mutex-guarded registry. FreeBlock releases
 * only addresses found there, through the recorded allocator. BuildBlock first measures a TreeNode
 * tree, then allocates once and places all nodes before all characters; Layout fills them
 * depth-first, and ToTree copies a block back into a TreeNode while checking it.
 */
#include "hostcontracts/vmv_block.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace blframework {
namespace {

class MallocAllocator final : public IBLAllocator {
 public:
  // A zero request is raised to one byte so that malloc is never asked for zero.
  void* Alloc(std::size_t size) override { return std::malloc(size == 0 ? 1 : size); }
  void Free(void* memory) override { std::free(memory); }
};

}  // namespace

IBLAllocator* DefaultAllocator() {
  // Created on first use and shared by every caller that passes a null allocator.
  static MallocAllocator allocator;
  return &allocator;
}

}  // namespace blframework

namespace vmv_internal {
namespace {

// Placed in front of every block so that the block can be given back to the
// allocator that made it.
struct alignas(16) BlockHeader {
  // alignas makes the header 16 bytes, so the payload at header + 1 keeps 16-byte alignment as far
  // as the allocator's memory has it.
  blframework::IBLAllocator* owner;
};

// Live blocks by their start, so that a free of anything else is refused
// instead of corrupting the heap.
class BlockRegistry {
 public:
  void Add(const void* start, BlockHeader* header) {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.emplace(start, header);
  }
  // The entry is erased on the first call, so each block start yields its header once and later
  // frees get null.
  BlockHeader* Remove(const void* start) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = blocks_.find(start);
    if (it == blocks_.end()) {
      return nullptr;
    }
    BlockHeader* header = it->second;
    blocks_.erase(it);
    return header;
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_.size();
  }

 private:
  std::mutex mutex_;
  std::unordered_map<const void*, BlockHeader*> blocks_;
};

BlockRegistry& Registry() {
  static BlockRegistry* registry = new BlockRegistry;  // outlives static destructors
  return *registry;
}

// Returns the address past the header, which is also the registry key; a failed allocation
// registers nothing.
void* AllocateBlock(std::size_t payload, blframework::IBLAllocator* allocator) {
  if (allocator == nullptr) {
    allocator = blframework::DefaultAllocator();
  }
  void* memory = allocator->Alloc(sizeof(BlockHeader) + payload);
  if (memory == nullptr) {
    return nullptr;
  }
  auto* header = new (memory) BlockHeader{allocator};
  void* start = header + 1;
  Registry().Add(start, header);
  return start;
}

struct Sizes {
  std::size_t nodes = 0;
  std::size_t chars = 0;
};

// Counts every node and every character the layout will copy, a terminator included for each name
// and string value, and fails beyond kMaxDepth. E.g. VmvString(L"id", L"ab") counts 1 node and 3 +
// 3 = 6 characters; wrapping it in VmvList(L"") adds 1 node and 1 character.
bool Measure(const TreeNode& node, int depth, Sizes* sizes) {
  if (depth > kMaxDepth) {
    return false;
  }
  sizes->nodes += 1;
  sizes->chars += node.name.size() + 1;
  if (node.type == VMV_STRING) {
    sizes->chars += node.text.size() + 1;
  }
  for (const TreeNode& child : node.children) {
    if (!Measure(child, depth + 1, sizes)) return false;
  }
  for (const TreeNode& attribute : node.attributes) {
    if (!Measure(attribute, depth + 1, sizes)) return false;
  }
  return true;
}

// Hands out nodes and characters from two cursors, one in the node region and one in the text
// region after it; it checks no bounds, relying on Measure's totals.
class Layout {
 public:
  Layout(VmVariant* nodes, wchar_t* chars) : nextNode_(nodes), nextChar_(chars) {}

  VmVariant* Reserve(std::size_t count) {
    VmVariant* first = nextNode_;
    nextNode_ += count;
    return first;
  }

  // Zeroing first leaves attributeCount, attributes and the unused bytes of the union at zero for
  // nodes without them.
  void Fill(const TreeNode& source, VmVariant* target) {
    std::memset(static_cast<void*>(target), 0, sizeof(VmVariant));
    target->type = source.type;
    target->name = CopyText(source.name);
    switch (source.type) {
      case VMV_BOOL:
        target->boolValue = source.number != 0 ? 1 : 0;
        break;
      case VMV_INT:
        target->intValue = source.number;
        break;
      case VMV_STRING:
        target->stringValue = CopyText(source.text);
        break;
      case VMV_LIST: {
        // All children are reserved together before any is filled, so they sit contiguously as
        // VmvListData requires, while their own children and attributes go after them.
        VmVariant* items = Reserve(source.children.size());
        target->list.count = static_cast<std::uint32_t>(source.children.size());
        // An empty list gets a null items pointer, which ToTree accepts since the count is 0.
        target->list.items = source.children.empty() ? nullptr : items;
        for (std::size_t i = 0; i < source.children.size(); ++i) {
          Fill(source.children[i], items + i);
        }
        break;
      }
      // An unknown type is stored as VMV_EMPTY with no value.
      default:
        target->type = VMV_EMPTY;
        break;
    }
    // Attributes are reserved only after the node's whole list subtree is laid out, again as one
    // contiguous run.
    if (!source.attributes.empty()) {
      VmVariant* attributes = Reserve(source.attributes.size());
      target->attributeCount = static_cast<std::uint32_t>(source.attributes.size());
      target->attributes = attributes;
      for (std::size_t i = 0; i < source.attributes.size(); ++i) {
        Fill(source.attributes[i], attributes + i);
      }
    }
  }

 private:
  // Copies the text and a terminator at the character cursor; the room was counted in Measure.
  const wchar_t* CopyText(const std::wstring& text) {
    wchar_t* copy = nextChar_;
    std::memcpy(copy, text.data(), text.size() * sizeof(wchar_t));
    copy[text.size()] = L'\0';
    nextChar_ += text.size() + 1;
    return copy;
  }

  VmVariant* nextNode_;
  wchar_t* nextChar_;
};

// Rebuilds a TreeNode, rejecting unknown types, nonzero counts with null arrays and depth beyond
// kMaxDepth. Null names and strings read as empty and any nonzero boolean becomes 1. On failure
// *out may be partly filled.
bool ToTreeAt(const VmVariant* node, int depth, TreeNode* out) {
  if (node == nullptr || depth > kMaxDepth) {
    return false;
  }
  out->type = static_cast<VmvType>(node->type);
  out->name = node->name != nullptr ? node->name : L"";
  switch (node->type) {
    case VMV_EMPTY:
      break;
    case VMV_BOOL:
      out->number = node->boolValue != 0 ? 1 : 0;
      break;
    case VMV_INT:
      out->number = node->intValue;
      break;
    case VMV_STRING:
      out->text = node->stringValue != nullptr ? node->stringValue : L"";
      break;
    case VMV_LIST:
      if (node->list.count > 0 && node->list.items == nullptr) {
        return false;
      }
      out->children.resize(node->list.count);
      for (std::uint32_t i = 0; i < node->list.count; ++i) {
        if (!ToTreeAt(node->list.items + i, depth + 1, &out->children[i])) return false;
      }
      break;
    default:
      return false;
  }
  if (node->attributeCount > 0) {
    if (node->attributes == nullptr) {
      return false;
    }
    out->attributes.resize(node->attributeCount);
    for (std::uint32_t i = 0; i < node->attributeCount; ++i) {
      if (!ToTreeAt(node->attributes + i, depth + 1, &out->attributes[i])) return false;
    }
  }
  return true;
}

}  // namespace

// Nodes come first and characters follow at nodeBytes; a depth failure returns before any memory
// is requested.
VmVariant* BuildBlock(const TreeNode& root, blframework::IBLAllocator* allocator) {
  Sizes sizes;
  if (!Measure(root, 0, &sizes)) {
    return nullptr;
  }
  const std::size_t nodeBytes = sizes.nodes * sizeof(VmVariant);
  void* start = AllocateBlock(nodeBytes + sizes.chars * sizeof(wchar_t), allocator);
  if (start == nullptr) {
    return nullptr;
  }
  auto* nodes = static_cast<VmVariant*>(start);
  auto* chars = reinterpret_cast<wchar_t*>(static_cast<char*>(start) + nodeBytes);
  Layout layout(nodes, chars);
  // The root takes the first slot, so the returned pointer equals the registered start and
  // FreeBlock accepts it.
  VmVariant* rootNode = layout.Reserve(1);
  layout.Fill(root, rootNode);
  return rootNode;
}

bool ToTree(const VmVariant* node, TreeNode* out) { return ToTreeAt(node, 0, out); }

wchar_t* BuildTextBlock(const wchar_t* text, std::size_t length,
                        blframework::IBLAllocator* allocator) {
  // Length 0 gives a block holding only the terminator, and `text` is not read then.
  void* start = AllocateBlock((length + 1) * sizeof(wchar_t), allocator);
  if (start == nullptr) {
    return nullptr;
  }
  auto* copy = static_cast<wchar_t*>(start);
  if (length > 0) {
    std::memcpy(copy, text, length * sizeof(wchar_t));
  }
  copy[length] = L'\0';
  return copy;
}

bool FreeBlock(const void* start) {
  if (start == nullptr) {
    return false;
  }
  // The registry is consulted before anything is touched, so an unknown pointer is left alone.
  BlockHeader* header = Registry().Remove(start);
  if (header == nullptr) {
    return false;
  }
  blframework::IBLAllocator* owner = header->owner;
  header->~BlockHeader();
  // The header's address is the one Alloc returned, so the owner gets back exactly its own
  // allocation.
  owner->Free(header);
  return true;
}

std::size_t LiveBlockCount() { return Registry().Count(); }

}  // namespace vmv_internal
