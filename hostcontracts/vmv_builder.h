// Builders of VmVariant trees. A builder is an ordinary value (copying it
// copies the tree); BuildNewVmVariant lays the tree out as one self-contained
// node that the receiver owns.
#pragma once

#include <cstdint>
#include <string>

#include "hostcontracts/bl_allocator.h"
#include "hostcontracts/vm_variant.h"
#include "hostcontracts/vmv_block.h"

class VmvBase {
 public:
  VmvBase() = default;

  // Adds a named attribute node. Returns *this for chaining.
  VmvBase& AppendAttribute(const VmvBase& attribute);

  // Builds the tree as one node from `allocator` (the process heap when
  // null). The caller owns the result and frees it with
  // VmVariantHelper::Delete (or BLFree); null when memory ran out.
  VmVariant* BuildNewVmVariant(blframework::IBLAllocator* allocator = nullptr) const;

  const std::wstring& Name() const { return node_.name; }
  void SetName(const wchar_t* name) { node_.name = name != nullptr ? name : L""; }
  VmvType Type() const { return node_.type; }

  const vmv_internal::TreeNode& Tree() const { return node_; }

 protected:
  friend class VmvList;
  vmv_internal::TreeNode node_;
};

// A wide-string node. A null value is the empty text. `flags` is reserved.
class VmvString : public VmvBase {
 public:
  VmvString(const wchar_t* name, const wchar_t* value, int flags = 0);
  VmvString(const wchar_t* name, const std::wstring& value);
};

class VmvInt : public VmvBase {
 public:
  VmvInt(const wchar_t* name, std::int32_t value);
};

class VmvBool : public VmvBase {
 public:
  VmvBool(const wchar_t* name, bool value);
};

// A list node; elements keep the order in which they were appended.
class VmvList : public VmvBase {
 public:
  explicit VmvList(const wchar_t* name = L"");
  VmvList(const wchar_t* name, const VmvBase& first);

  VmvList& Append(const VmvBase& element);
  VmvList& Append(VmvBase&& element);
  // Appends a copy of an existing node; returns false (and appends nothing)
  // when the node is null or malformed.
  bool Append(const VmVariant* node);

  std::size_t Count() const { return node_.children.size(); }
};

// A builder holding a copy of an existing node, so that it can be renamed,
// given attributes or appended to a list. A null or malformed node gives an
// empty node.
class VmvNode : public VmvBase {
 public:
  explicit VmvNode(const VmVariant* node);
  bool IsValid() const { return valid_; }

 private:
  bool valid_ = false;
};
