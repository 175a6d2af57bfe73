// VmVariantHelper: allocation, validation, rendering and freeing of nodes
// and texts of the variant library.
#pragma once

#include <cstddef>
#include <utility>

#include "hostcontracts/bl_allocator.h"
#include "hostcontracts/vm_variant.h"

namespace VmVariantHelper {

// A copy of `text` (null reads as empty) in a block from `allocator` (the
// process heap when null). Freed with Delete; null when memory ran out.
wchar_t* NewString(const wchar_t* text, blframework::IBLAllocator* allocator = nullptr);

// Renders a node as readable text, one line per node, indented by depth and
// joined with `separator` (null reads as "\n"): `name = "text"`,
// `name = 42`, `name = true`, a list's name followed by its elements, and
// attributes as `[name="value"]` after the node's name. A null node renders
// as "(null)". Freed with Delete; null when memory ran out.
wchar_t* NewNatural(const VmVariant* node, const wchar_t* separator,
                    blframework::IBLAllocator* allocator = nullptr);

// True when `node` is a well-formed tree: known type codes, no null names,
// texts or element arrays where a value is due, and no deeper than the
// library's limit. Null is not valid.
bool Validate(const VmVariant* node);

// A deep copy of `node` as one self-contained node from `allocator`. Null
// when the node is null or malformed, or memory ran out.
VmVariant* Copy(const VmVariant* node, blframework::IBLAllocator* allocator = nullptr);

// Frees a node or text that this library built (whatever allocator built
// it). Null is accepted. Returns false, and frees nothing, for anything that
// is not the root of a live node or text.
bool Delete(const VmVariant* node);
bool Delete(const wchar_t* text);

// How many nodes and texts are alive (for leak checks in tests).
std::size_t LiveCount();

// Owns a node or text and deletes it when it dies.
template <typename T = VmVariant>
class AutoPtr {
 public:
  explicit AutoPtr(T* pointer = nullptr) : pointer_(pointer) {}
  ~AutoPtr() { Delete(pointer_); }
  AutoPtr(AutoPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  AutoPtr& operator=(AutoPtr&& other) noexcept {
    if (this != &other) {
      Delete(pointer_);
      pointer_ = std::exchange(other.pointer_, nullptr);
    }
    return *this;
  }
  AutoPtr(const AutoPtr&) = delete;
  AutoPtr& operator=(const AutoPtr&) = delete;

  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  // Gives up ownership.
  T* release() { return std::exchange(pointer_, nullptr); }
  void reset(T* pointer = nullptr) {
    Delete(pointer_);
    pointer_ = pointer;
  }
  // For functions that return a new node through an out-parameter; frees
  // what was owned before.
  T** out() {
    reset();
    return &pointer_;
  }

 private:
  T* pointer_;
};

}  // namespace VmVariantHelper
