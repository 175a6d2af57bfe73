// What a container document remembers of its changes of shape: the parts a
// save must validate, and the index of one parent's children that FindChild
// uses. A save of one changed entry among thousands validates that entry,
// and finding an entry by its id does not walk its siblings.

#include <cstring>

#include "hostcontracts/container_document.h"

namespace VmVariantHelper {
namespace BOProperty {
namespace internal {
namespace {

const char* C(const xmlChar* text) { return reinterpret_cast<const char*>(text); }

bool IsWithin(const xmlNode* node, const xmlNode* ancestor) {
  for (; node != nullptr; node = node->parent) {
    if (node == ancestor) return true;
  }
  return false;
}

bool IsElement(const xmlNode* node) { return node != nullptr && node->type == XML_ELEMENT_NODE; }

}  // namespace

void ContainerDocument::NotePending(xmlNode* node) {
  structureChanged = true;
  changed = true;
  if (validateWhole_) return;
  if (pending_.size() >= kPendingLimit) {
    validateWhole_ = true;
    pending_.clear();
    return;
  }
  pending_.insert(node);
}

void ContainerDocument::NoteAdded(xmlNode* parent, xmlNode* child) {
  // A new entry of an open list is checked on its own; anything else is
  // checked with the parent that now holds it.
  const bool openList = schema_ != nullptr && IsElement(parent) && IsElement(child) &&
                        schema_->IsOpenList(C(parent->name), C(child->name));
  NotePending(openList ? child : parent);
  if (parent == indexParent_ && IndexHolds(child)) {
    // Appended last: it is the first of its value only when it is the only.
    if (!index_.emplace(IndexKeyOf(child), child).second) indexDoubled_ = true;
  }
}

void ContainerDocument::NoteAttributeChanged(xmlNode* element) {
  NotePending(element);
  if (element->parent == indexParent_ || element == indexParent_) {
    indexParent_ = nullptr;  // rebuilt at the next look-up
  }
}

void ContainerDocument::ForgetSubtree(xmlNode* node) {
  xmlNode* parent = node->parent;
  for (auto it = pending_.begin(); it != pending_.end();) {
    it = IsWithin(*it, node) ? pending_.erase(it) : std::next(it);
  }
  // A removed entry of an open list leaves the list valid; removing
  // anything else is checked with the parent.
  const bool openList = schema_ != nullptr && IsElement(parent) && IsElement(node) &&
                        schema_->IsOpenList(C(parent->name), C(node->name));
  if (openList) {
    structureChanged = true;
    changed = true;
  } else if (IsElement(parent)) {
    NotePending(parent);
  } else {
    validateWhole_ = true;
    structureChanged = true;
    changed = true;
  }
  if (indexParent_ == nullptr) return;
  if (IsWithin(indexParent_, node)) {
    indexParent_ = nullptr;
  } else if (parent == indexParent_ && IndexHolds(node)) {
    const auto found = index_.find(IndexKeyOf(node));
    if (found != index_.end() && found->second == node) {
      // Another child of the same value would now be the first.
      if (indexDoubled_) {
        indexParent_ = nullptr;
      } else {
        index_.erase(found);
      }
    }
  }
}

bool ContainerDocument::ValidateChanges(std::string_view label, std::string* error) const {
  if (schema_ == nullptr) {
    *error = std::string(label) + ": no schema to check against";
    return false;
  }
  xmlNode* const top = root();
  bool whole = validateWhole_ || top == nullptr;
  std::unordered_set<xmlNode*> parts;
  for (xmlNode* node : pending_) {
    if (whole) break;
    // The nearest element that is an entry of an open list: valid on its
    // own means valid in place.
    xmlNode* part = node;
    while (part != top && IsElement(part) && IsElement(part->parent) &&
           !schema_->IsOpenList(C(part->parent->name), C(part->name))) {
      part = part->parent;
    }
    if (part == top || !IsElement(part) || !IsElement(part->parent)) {
      whole = true;
    } else {
      parts.insert(part);
    }
  }
  if (whole) return schema_->Validate(doc(), label, error);
  for (xmlNode* part : parts) {
    if (!schema_->ValidateElement(part, label, error)) return false;
  }
  return true;
}

void ContainerDocument::ChangesSaved() {
  pending_.clear();
  validateWhole_ = false;
  structureChanged = false;
  changed = false;
}

bool ContainerDocument::IndexHolds(const xmlNode* child) const {
  return IsElement(child) && indexElement_ == C(child->name) &&
         xmlHasNsProp(child, reinterpret_cast<const xmlChar*>(indexAttribute_.c_str()), nullptr) !=
             nullptr;
}

std::string ContainerDocument::IndexKeyOf(const xmlNode* child) const {
  xmlChar* value = xmlGetNoNsProp(child, reinterpret_cast<const xmlChar*>(indexAttribute_.c_str()));
  std::string key = value != nullptr ? C(value) : "";
  xmlFree(value);
  return key;
}

xmlNode* ContainerDocument::FindChild(xmlNode* parent, const std::string& element,
                                      const std::string& attribute, const std::string& value) {
  if (parent != indexParent_ || element != indexElement_ || attribute != indexAttribute_) {
    indexParent_ = parent;
    indexElement_ = element;
    indexAttribute_ = attribute;
    index_.clear();
    indexDoubled_ = false;
    for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
      if (IndexHolds(child) && !index_.emplace(IndexKeyOf(child), child).second) {
        indexDoubled_ = true;
      }
    }
  }
  const auto found = index_.find(value);
  return found != index_.end() ? found->second : nullptr;
}

}  // namespace internal
}  // namespace BOProperty
}  // namespace VmVariantHelper
