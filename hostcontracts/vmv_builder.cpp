/*
 * Implements the builders, each keeping a TreeNode that constructors and Append calls fill and
 * that BuildNewVmVariant hands to BuildBlock. Null names and values become empty strings, and
 * existing VmVariant nodes enter only through ToTree, so a malformed one is refused rather than
 * copied.
 */
#include "hostcontracts/vmv_builder.h"

#include <utility>

namespace {

std::wstring TextOrEmpty(const wchar_t* text) { return text != nullptr ? text : L""; }

}  // namespace

VmvBase& VmvBase::AppendAttribute(const VmvBase& attribute) {
  node_.attributes.push_back(attribute.node_);
  return *this;
}

// The method is const and the builder keeps its tree, so it can be built again.
VmVariant* VmvBase::BuildNewVmVariant(blframework::IBLAllocator* allocator) const {
  return vmv_internal::BuildBlock(node_, allocator);
}

// `flags` is accepted and ignored.
VmvString::VmvString(const wchar_t* name, const wchar_t* value, int /*flags*/) {
  node_.type = VMV_STRING;
  node_.name = TextOrEmpty(name);
  node_.text = TextOrEmpty(value);
}

VmvString::VmvString(const wchar_t* name, const std::wstring& value) {
  node_.type = VMV_STRING;
  node_.name = TextOrEmpty(name);
  node_.text = value;
}

VmvInt::VmvInt(const wchar_t* name, std::int32_t value) {
  node_.type = VMV_INT;
  node_.name = TextOrEmpty(name);
  node_.number = value;
}

VmvBool::VmvBool(const wchar_t* name, bool value) {
  node_.type = VMV_BOOL;
  node_.name = TextOrEmpty(name);
  node_.number = value ? 1 : 0;
}

VmvList::VmvList(const wchar_t* name) {
  node_.type = VMV_LIST;
  node_.name = TextOrEmpty(name);
}

// Delegates so the name and list type are set before the first element is added.
VmvList::VmvList(const wchar_t* name, const VmvBase& first) : VmvList(name) { Append(first); }

VmvList& VmvList::Append(const VmvBase& element) {
  node_.children.push_back(element.Tree());
  return *this;
}

VmvList& VmvList::Append(VmvBase&& element) {
  // Moves the element's tree out instead of copying it; the moved-from builder is left valid but
  // unspecified.
  node_.children.push_back(std::move(element.node_));
  return *this;
}

bool VmvList::Append(const VmVariant* node) {
  vmv_internal::TreeNode copy;
  // The copy is built aside first, so a malformed node appends nothing.
  if (!vmv_internal::ToTree(node, &copy)) {
    return false;
  }
  node_.children.push_back(std::move(copy));
  return true;
}

VmvNode::VmvNode(const VmVariant* node) {
  vmv_internal::TreeNode copy;
  // On failure node_ stays the default empty node and valid_ stays false.
  if (vmv_internal::ToTree(node, &copy)) {
    node_ = std::move(copy);
    valid_ = true;
  }
}
