// BasicUtils: small conveniences over the variant record.
#pragma once

#include <cstdint>
#include <string>

#include "hostcontracts/bl_allocator.h"
#include "hostcontracts/vm_variant.h"
#include "hostcontracts/vmv_helper.h"

namespace BasicUtils {

// A named value as a node of its own (owned by the pair), ready to be
// appended to a list or stored as a property.
class NameValuePair {
 public:
  NameValuePair(const wchar_t* name, const wchar_t* value);
  NameValuePair(const wchar_t* name, const std::wstring& value);
  NameValuePair(const wchar_t* name, std::int32_t value);
  NameValuePair(const wchar_t* name, bool value);
  // A copy of `value` under `name`; an empty node when `value` is null or
  // malformed.
  NameValuePair(const wchar_t* name, const VmVariant* value);

  const wchar_t* name() const;
  // The node; null only when memory ran out.
  const VmVariant* node() const { return node_.get(); }

 private:
  VmVariantHelper::AutoPtr<VmVariant> node_;
};

// Reads a scalar node as an integer or as text.
class VmvToAny {
 public:
  explicit VmvToAny(const VmVariant* node) : node_(node) {}

  // The node's type code; 0 for null.
  std::uint32_t getType() const;
  // Integers as they are, booleans as 0 or 1, texts holding a whole decimal
  // number in range. Returns false, leaving *out unchanged, otherwise.
  bool toInt(std::int32_t* out) const;
  // Texts as they are, integers in decimal, booleans as "true" or "false".
  // Returns false, leaving *out unchanged, for lists, empty nodes and null.
  bool toString(std::wstring* out) const;

 private:
  const VmVariant* node_;
};

// The first element of `list` named exactly `name`; null when the list is
// null or not a list, the name is null, or no element has it.
const VmVariant* findNodeInAList(const VmVariant* list, const wchar_t* name);

// Replaces *list with a copy that has a copy of `node` appended, built from
// `allocator`, and frees the old list. A null *list starts a new unnamed
// list. Returns false, changing nothing, when *list is not a list, `node` is
// malformed, or memory ran out.
bool appendNodeToAList(VmVariant** list, const VmVariant* node,
                       blframework::IBLAllocator* allocator = nullptr);

// A self-contained copy of `node` from `allocator`, for handing to another
// side; null when the node is null or malformed, or memory ran out.
VmVariant* buildVmVariantForTransport(const VmVariant* node, blframework::IBLAllocator* allocator);

}  // namespace BasicUtils
