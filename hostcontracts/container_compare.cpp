// Comparison of containers and properties: by name, type, attributes and
// value, ignoring the order of children; children that carry an "id" are
// matched by it.
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "hostcontracts/container_document.h"
#include "hostcontracts/xml_vmv_mapping.h"

namespace VmVariantHelper {
namespace BOProperty {
namespace internal {
namespace {

// Result for "different"; CompareElements returns 0 for equal and this value otherwise.
constexpr int kChanged = 1;

// Views libxml's unsigned-char text as char, so it can go to strcmp, std::string and map keys.
const char* C(const xmlChar* text) { return reinterpret_cast<const char*>(text); }

// Joins the content of every child node of the attribute, so a value split over several nodes
// still compares whole; an attribute without children gives the empty text.
std::string AttributeText(const xmlAttr* attribute) {
  std::string text;
  for (const xmlNode* child = attribute->children; child != nullptr; child = child->next) {
    if (child->content != nullptr) text += C(child->content);
  }
  return text;
}

// Compares attributes without regard to order. Left's name-to-value pairs fill a map, and each
// right attribute must find its name there with the same text. The count then catches names only
// left has. Example: left {a=1,b=2} and right {a=1} give count 1 against size 2, so the result is
// false.
bool SameAttributes(const xmlNode* left, const xmlNode* right) {
  std::unordered_map<std::string, std::string> values;
  for (const xmlAttr* a = left->properties; a != nullptr; a = a->next) {
    values[C(a->name)] = AttributeText(a);
  }
  std::size_t count = 0;
  for (const xmlAttr* a = right->properties; a != nullptr; a = a->next) {
    auto it = values.find(C(a->name));
    if (it == values.end() || it->second != AttributeText(a)) return false;
    ++count;
  }
  return count == values.size();
}

// Children are matched by name, and by "id" where they carry one.
std::string Key(const xmlNode* node) {
  // The key is the element name alone, or the name, '\x01' and the value of its first "id"
  // attribute. So "x" with id "1" gives "x\x01" followed by "1", which differs from a plain "x".
  std::string key = C(node->name);
  for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
    if (std::strcmp(C(a->name), "id") == 0) {
      key += '\x01';
      key += AttributeText(a);
      break;
    }
  }
  return key;
}

// Holds both schemas, so each side's type and value are read through its own schema.
class Comparer {
 public:
  Comparer(const xml_schema::SchemaModel* leftSchema, const xml_schema::SchemaModel* rightSchema)
      : leftSchema_(leftSchema), rightSchema_(rightSchema) {}

  // The checks run in this order: name, schema type, attributes, then either the scalar value or
  // the children of a list.
  bool Equal(const xmlNode* left, const xmlNode* right) const {
    if (std::strcmp(C(left->name), C(right->name)) != 0) return false;
    const std::uint32_t type = xml_vmv::NodeType(left, leftSchema_);
    if (type != xml_vmv::NodeType(right, rightSchema_)) return false;
    if (!SameAttributes(left, right)) return false;
    // A non-list node is compared by its value only; its children are not visited.
    if (type != VMV_LIST) {
      return SameScalar(left, right, type);
    }
    std::unordered_map<std::string, std::vector<const xmlNode*>> candidates;
    std::size_t rightCount = 0;
    // Only element children take part: right's are bucketed by Key, and text and comment nodes are
    // skipped on both sides.
    for (const xmlNode* child = right->children; child != nullptr; child = child->next) {
      if (child->type != XML_ELEMENT_NODE) continue;
      candidates[Key(child)].push_back(child);
      ++rightCount;
    }
    std::size_t leftCount = 0;
    for (const xmlNode* child = left->children; child != nullptr; child = child->next) {
      if (child->type != XML_ELEMENT_NODE) continue;
      ++leftCount;
      auto it = candidates.find(Key(child));
      if (it == candidates.end()) return false;
      auto& list = it->second;
      bool matched = false;
      // Matching is greedy: the first remaining candidate that compares equal is taken and erased,
      // so it cannot also match a later left child.
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (Equal(child, list[i])) {
          list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
          matched = true;
          break;
        }
      }
      if (!matched) return false;
    }
    // Each left child used up a distinct right child, so equal counts mean no right child is left
    // unmatched.
    return leftCount == rightCount;
  }

 private:
  // Both nodes are converted to trees. Strings compare by text; every other scalar type compares
  // by number.
  bool SameScalar(const xmlNode* left, const xmlNode* right, std::uint32_t type) const {
    vmv_internal::TreeNode a;
    vmv_internal::TreeNode b;
    xml_vmv::ToTree(left, leftSchema_, false, &a);
    xml_vmv::ToTree(right, rightSchema_, false, &b);
    if (type == VMV_STRING) return a.text == b.text;
    return a.number == b.number;
  }

  const xml_schema::SchemaModel* leftSchema_;
  const xml_schema::SchemaModel* rightSchema_;
};

}  // namespace

int CompareElements(const xmlNode* left, const xml_schema::SchemaModel* leftSchema,
                    const xmlNode* right, const xml_schema::SchemaModel* rightSchema) {
  // A missing element on either side counts as changed.
  if (left == nullptr || right == nullptr) return kChanged;
  return Comparer(leftSchema, rightSchema).Equal(left, right) ? 0 : kChanged;
}

}  // namespace internal

int PropertyContainer::compare(const PropertyContainer* left, const PropertyContainer* right) {
  // A null handle or a handle without a node gives 1, the same value as a difference.
  if (left == nullptr || right == nullptr || left->node_ == nullptr || right->node_ == nullptr) {
    return 1;
  }
  return internal::CompareElements(left->node_, left->document_->schema(), right->node_,
                                   right->document_->schema());
}

int AProperty::compare(const AProperty* left, const AProperty* right) {
  // Same rule as for containers: a null handle or a handle without a node gives 1.
  if (left == nullptr || right == nullptr || left->node_ == nullptr || right->node_ == nullptr) {
    return 1;
  }
  return internal::CompareElements(left->node_, left->document_->schema(), right->node_,
                                   right->document_->schema());
}

}  // namespace BOProperty
}  // namespace VmVariantHelper
