/*
 * Implements the message value types. A node list holds shared pointers to the nodes it owns, and
 * a message keeps its keys and tags in insertion order, found by linear search.
 */
#include "hostcontracts/amessage.h"

#include "hostcontracts/vmv_builder.h"
#include "hostcontracts/vmv_helper.h"

namespace {

AVmVariantList::Node Own(VmVariant* node) {
  // Each node is freed with VmVariantHelper::Delete when its last owner lets go; copies of a list
  // share the same nodes.
  return AVmVariantList::Node(node, [](const VmVariant* n) { VmVariantHelper::Delete(n); });
}

}  // namespace

bool AVmVariantList::push_back(const VmVariant* node) {
  VmVariant* copy = VmVariantHelper::Copy(node);
  if (copy == nullptr) {
    return false;
  }
  nodes_.push_back(Own(copy));
  return true;
}

bool AVmVariantList::push_back(const VmvBase& node) {
  VmVariant* built = node.BuildNewVmVariant();
  if (built == nullptr) {
    return false;
  }
  nodes_.push_back(Own(built));
  return true;
}

void AVmVariantList::push_back(const AVmVariantList& other) {
  if (&other == this) {
    // Appending a list to itself copies the pointers first, since inserting a vector's own range
    // into it while it may reallocate would read freed storage.
    std::vector<Node> again = nodes_;
    nodes_.insert(nodes_.end(), again.begin(), again.end());
    return;
  }
  nodes_.insert(nodes_.end(), other.nodes_.begin(), other.nodes_.end());
}

const VmVariant* AVmVariantList::at(std::size_t index) const {
  // An index out of range yields null instead of throwing.
  return index < nodes_.size() ? nodes_[index].get() : nullptr;
}

std::int32_t AMessageValue::Int() const {
  const auto* value = std::get_if<std::int32_t>(&value_);
  return value != nullptr ? *value : 0;
}

const std::wstring& AMessageValue::String() const {
  // A static empty text lets String return a reference even when no string is held.
  static const std::wstring kEmpty;
  const auto* value = std::get_if<std::wstring>(&value_);
  return value != nullptr ? *value : kEmpty;
}

AMessage::AMessage(const wchar_t* tag) : tag_(tag != nullptr ? tag : L"") {}

AMessageValue& AMessage::operator[](const wchar_t* key) {
  std::wstring name(key != nullptr ? key : L"");
  // A key already present returns its existing value, keeping its first place.
  for (auto& [existing, value] : keys_) {
    if (existing == name) {
      return value;
    }
  }
  // The returned reference lasts only until the next new key, since emplace_back may reallocate
  // keys_.
  keys_.emplace_back(std::move(name), AMessageValue());
  return keys_.back().second;
}

const AMessageValue* AMessage::find(const wchar_t* key) const {
  std::wstring_view name(key != nullptr ? key : L"");
  for (const auto& [existing, value] : keys_) {
    if (existing == name) {
      return &value;
    }
  }
  return nullptr;
}

void AMessage::addTag(const wchar_t* tag) {
  if (tag == nullptr || hasTag(tag)) {
    return;
  }
  tags_.emplace_back(tag);
}

bool AMessage::hasTag(const wchar_t* tag) const {
  if (tag == nullptr) {
    return false;
  }
  for (const auto& existing : tags_) {
    if (existing == tag) {
      return true;
    }
  }
  return false;
}
