/*
 * Answers lookups on VmVariant trees without owning them. Any missing node, wrong type or broken
 * list becomes an empty answer rather than a null pointer. List() is the one place that vets a
 * list, and both the name and the index lookups go through it.
 */
#include "hostcontracts/vmv_view.h"

#include "platform/text_case.h"

#include <cwchar>

namespace {

// A shared empty list, so that List() can always return a readable pointer.
const VmvListData kEmptyList{0, nullptr};

// A node without a name matches only the empty name.
bool SameName(const VmVariant& node, const wchar_t* name) {
  return std::wcscmp(node.name != nullptr ? node.name : L"", name) == 0;
}

}  // namespace

VmvView VmvView::operator[](const wchar_t* name) const {
  if (name == nullptr) {
    return VmvView();
  }
  const VmvListData* list = List();
  // Linear scan in which the first element with the name wins over any duplicates.
  for (std::uint32_t i = 0; i < list->count; ++i) {
    if (SameName(list->items[i], name)) {
      return VmvView(&list->items[i]);
    }
  }
  return VmvView();
}

VmvView VmvView::At(std::size_t index) const {
  const VmvListData* list = List();
  return index < list->count ? VmvView(&list->items[index]) : VmvView();
}

const wchar_t* VmvView::Name() const {
  return node_ != nullptr && node_->name != nullptr ? node_->name : L"";
}

const wchar_t* VmvView::String() const {
  if (node_ == nullptr || node_->type != VMV_STRING || node_->stringValue == nullptr) {
    return L"";
  }
  return node_->stringValue;
}

std::int32_t VmvView::Int() const {
  if (node_ == nullptr) return 0;
  if (node_->type == VMV_INT) return node_->intValue;
  // A boolean reads as exactly 0 or 1, even when its stored value is some other non-zero number.
  if (node_->type == VMV_BOOL) return node_->boolValue != 0 ? 1 : 0;
  return 0;
}

bool VmvView::Bool() const {
  if (node_ == nullptr) return false;
  if (node_->type == VMV_BOOL) return node_->boolValue != 0;
  if (node_->type == VMV_INT) return node_->intValue != 0;
  return false;
}

const VmvListData* VmvView::List() const {
  if (node_ == nullptr || node_->type != VMV_LIST ||
      (node_->list.count > 0 && node_->list.items == nullptr)) {
    return &kEmptyList;
  }
  return &node_->list;
}

VmvView VmvView::Attribute(const wchar_t* name) const {
  if (node_ == nullptr || name == nullptr || node_->attributes == nullptr) {
    return VmvView();
  }
  for (std::uint32_t i = 0; i < node_->attributeCount; ++i) {
    if (SameName(node_->attributes[i], name)) {
      return VmvView(&node_->attributes[i]);
    }
  }
  return VmvView();
}

bool VmvStringView::Equals(const wchar_t* other, bool ignoreCase) const {
  const wchar_t* a = text_;
  const wchar_t* b = other != nullptr ? other : L"";
  if (!ignoreCase) {
    return std::wcscmp(a, b) == 0;
  }
  return platform::EqualsNoCase(a, b);
}
