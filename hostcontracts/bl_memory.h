// The framework's allocator and free for nodes and texts that cross between
// the framework and a business object.
#pragma once

#include <cstddef>

#include "hostcontracts/bl_allocator.h"
#include "hostcontracts/vm_variant.h"

namespace blframework {

// The framework's allocator (the process heap, malloc and free). Never null;
// lives for the process; any thread may use it.
IBLAllocator* BLAlloc();

// Frees a node or text that the variant library built, whatever allocator
// built it (a built node remembers its allocator). Null is accepted and
// returns true. Returns false, freeing nothing, for anything that is not the
// root of a live node or text. Any thread may call.
bool BLFree(const VmVariant* node);
bool BLFree(const wchar_t* text);
inline bool BLFree(std::nullptr_t) { return true; }

// The type of the free that a business object hands out (IBLObject::GetFree).
using BLFreeFunction = bool (*)(const VmVariant*);

}  // namespace blframework

using blframework::BLAlloc;
using blframework::BLFree;
