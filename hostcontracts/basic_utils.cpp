/*
 * Builds, reads and combines variant nodes through the builder classes, the read-only view and the
 * tree conversion helpers. Appending rebuilds the whole list as a new block, so the old list is
 * freed only once the new one exists.
 */
#include "hostcontracts/basic_utils.h"

#include <cerrno>
#include <climits>
#include <cwchar>
#include <utility>

#include "hostcontracts/vmv_block.h"
#include "hostcontracts/vmv_builder.h"
#include "hostcontracts/vmv_view.h"

namespace BasicUtils {

NameValuePair::NameValuePair(const wchar_t* name, const wchar_t* value)
    : node_(VmvString(name, value).BuildNewVmVariant()) {}

NameValuePair::NameValuePair(const wchar_t* name, const std::wstring& value)
    : node_(VmvString(name, value).BuildNewVmVariant()) {}

NameValuePair::NameValuePair(const wchar_t* name, std::int32_t value)
    : node_(VmvInt(name, value).BuildNewVmVariant()) {}

NameValuePair::NameValuePair(const wchar_t* name, bool value)
    : node_(VmvBool(name, value).BuildNewVmVariant()) {}

// The copy keeps the value's type and content; only its name changes.
NameValuePair::NameValuePair(const wchar_t* name, const VmVariant* value) {
  VmvNode copy(value);
  copy.SetName(name);
  node_.reset(copy.BuildNewVmVariant());
}

const wchar_t* NameValuePair::name() const { return VmvView(node_.get()).Name(); }

std::uint32_t VmvToAny::getType() const { return VmvView(node_).Type(); }

bool VmvToAny::toInt(std::int32_t* out) const {
  VmvView view(node_);
  switch (view.Type()) {
    case VMV_INT:
    // Booleans are read through the same integer accessor as integers.
    case VMV_BOOL:
      *out = view.Int();
      return true;
    case VMV_STRING: {
      const wchar_t* text = view.String();
      if (*text == L'\0') return false;
      wchar_t* end = nullptr;
      // errno is cleared first because wcstoll reports overflow only through it. Example: "42"
      // gives 42, "42x" fails on *end, and "3000000000" fits a long long but fails the INT32_MAX
      // check. Leading whitespace and a sign are accepted, because wcstoll accepts them.
      errno = 0;
      long long value = std::wcstoll(text, &end, 10);
      if (errno != 0 || *end != L'\0' || value < INT32_MIN || value > INT32_MAX) return false;
      *out = static_cast<std::int32_t>(value);
      return true;
    }
    default:
      return false;
  }
}

bool VmvToAny::toString(std::wstring* out) const {
  VmvView view(node_);
  switch (view.Type()) {
    case VMV_STRING:
      *out = view.String();
      return true;
    case VMV_INT:
      *out = std::to_wstring(view.Int());
      return true;
    case VMV_BOOL:
      *out = view.Bool() ? L"true" : L"false";
      return true;
    default:
      return false;
  }
}

const VmVariant* findNodeInAList(const VmVariant* list, const wchar_t* name) {
  return VmvView(list)[name].Node();
}

bool appendNodeToAList(VmVariant** list, const VmVariant* node,
                       blframework::IBLAllocator* allocator) {
  if (list == nullptr) {
    return false;
  }
  vmv_internal::TreeNode tree;
  tree.type = VMV_LIST;
  // The existing list becomes a tree, and the new element is pushed onto its children. A null
  // *list keeps the default tree of type VMV_LIST with no children.
  if (*list != nullptr && (!VmVariantHelper::Validate(*list) ||
                           !vmv_internal::ToTree(*list, &tree) || tree.type != VMV_LIST)) {
    return false;
  }
  vmv_internal::TreeNode element;
  if (!VmVariantHelper::Validate(node) || !vmv_internal::ToTree(node, &element)) {
    return false;
  }
  tree.children.push_back(std::move(element));
  VmVariant* built = vmv_internal::BuildBlock(tree, allocator);
  if (built == nullptr) {
    return false;
  }
  // This is reached only after the new block was built, so every failure above leaves *list as it
  // was. Each append copies the whole list.
  VmVariantHelper::Delete(*list);
  *list = built;
  return true;
}

VmVariant* buildVmVariantForTransport(const VmVariant* node, blframework::IBLAllocator* allocator) {
  return VmVariantHelper::Copy(node, allocator);
}

}  // namespace BasicUtils
