/*
 * Maps variant nodes to libxml2 elements and back. Build walks a node recursively and writes the
 * name as the element name, attributes as text attributes and a scalar as text. It records the
 * type code it chose in the element's _private field. ToTree reads an element back into a tree
 * node, taking the type from that record, else from the schema, else from the element's shape.
 */
#include "hostcontracts/xml_vmv_mapping.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "hostcontracts/basic_utils.h"
#include "hostcontracts/xml_text.h"

namespace xml_vmv {
namespace {

// Casts between char and libxml2's unsigned xmlChar; X's pointer lives only as long as the string.
const xmlChar* X(const std::string& text) { return reinterpret_cast<const xmlChar*>(text.c_str()); }
const char* C(const xmlChar* text) { return reinterpret_cast<const char*>(text); }

// Strips spaces, tabs, carriage returns and line feeds from both ends; text made only of these
// gives an empty string.
std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Lenient: " 42 " gives 42, while "", "4x" and "3000000000" (beyond 32 bits) all give 0, the same
// as a real "0".
std::int32_t ParseInt(const std::string& text) {
  const std::string trimmed = Trim(text);
  // Cleared first because strtoll sets errno on overflow but never resets it.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(trimmed.c_str(), &end, 10);
  if (trimmed.empty() || errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX) {
    return 0;
  }
  return static_cast<std::int32_t>(value);
}

// Only "true" and "1" count after trimming; "TRUE", "yes" and anything else read as false.
bool ParseBool(const std::string& text) {
  const std::string trimmed = Trim(text);
  return trimmed == "true" || trimmed == "1";
}

// Stricter than ParseBool: an integer must be exactly 0 or 1, and text must be exactly "true",
// "false", "1" or "0" with no trimming, so 2 or " true" is refused.
bool ToBool(const VmVariant* value, bool* out) {
  switch (value->type) {
    case VMV_BOOL:
      *out = value->boolValue != 0;
      return true;
    case VMV_INT:
      if (value->intValue != 0 && value->intValue != 1) return false;
      *out = value->intValue == 1;
      return true;
    case VMV_STRING: {
      const std::wstring text = value->stringValue != nullptr ? value->stringValue : L"";
      if (text == L"true" || text == L"1") {
        *out = true;
        return true;
      }
      if (text == L"false" || text == L"0") {
        *out = false;
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

// Every attribute is written as text; a list-valued attribute or a name that is not an XML name
// fails the whole element.
bool AddAttributes(xmlNode* element, const VmVariant* node, std::string* error) {
  for (std::uint32_t i = 0; i < node->attributeCount; ++i) {
    const VmVariant& attribute = node->attributes[i];
    std::string name;
    if (!xml_text::WideToXmlUtf8(attribute.name != nullptr ? attribute.name : L"", &name) ||
        !IsXmlName(name)) {
      *error = "attribute name is not an XML name";
      return false;
    }
    std::string value;
    std::uint32_t stored = 0;
    // Any error from ScalarText is replaced by a message naming the attribute.
    if (attribute.type == VMV_LIST || !ScalarText(&attribute, VMV_STRING, &value, &stored, error)) {
      *error = "attribute '" + name + "' is not a text";
      return false;
    }
    if (xmlSetProp(element, X(name), X(value)) == nullptr) {
      *error = "out of memory";
      return false;
    }
  }
  return true;
}

// Recurses once per nesting level; depth bounds this at vmv_internal::kMaxDepth levels below the
// root.
xmlNode* Build(xmlDoc* doc, const VmVariant* node, const xml_schema::SchemaModel* schema, int depth,
               std::string* error) {
  if (depth > vmv_internal::kMaxDepth) {
    *error = "data nested too deeply";
    return nullptr;
  }
  std::string name;
  if (!xml_text::WideToXmlUtf8(node->name != nullptr ? node->name : L"", &name) ||
      !IsXmlName(name)) {
    *error = "'" + xml_text::PathToUtf8(node->name != nullptr ? node->name : L"") +
             "' is not an XML element name";
    return nullptr;
  }
  xmlNode* element = xmlNewDocNode(doc, nullptr, X(name), nullptr);
  if (element == nullptr) {
    *error = "out of memory";
    return nullptr;
  }
  // xmlFreeNode frees the element with its attributes and any children already added, so each
  // failure below leaves nothing behind.
  auto fail = [&]() -> xmlNode* {
    xmlFreeNode(element);
    return nullptr;
  };
  if (!AddAttributes(element, node, error)) return fail();
  if (node->type == VMV_LIST) {
    SetNodeType(element, VMV_LIST);
    for (std::uint32_t i = 0; i < node->list.count; ++i) {
      // A failed child has already freed itself; earlier siblings go with the parent in fail.
      xmlNode* child = Build(doc, node->list.items + i, schema, depth + 1, error);
      if (child == nullptr) return fail();
      xmlAddChild(element, child);
    }
    return element;
  }
  // Without a schema the target is VMV_EMPTY, which lets ScalarText keep the node's own type; with
  // one, the declared type code decides what the value must convert to.
  const std::uint32_t target = schema != nullptr ? schema->TypeOf(name) : VMV_EMPTY;
  std::string text;
  std::uint32_t stored = 0;
  // A scalar node whose name the schema declares as a list is refused.
  if (target == VMV_LIST ||
      !ScalarText(node, target == VMV_LIST ? 0 : target, &text, &stored, error)) {
    if (target == VMV_LIST) *error = "'" + name + "' must be a list";
    return fail();
  }
  // Recorded even for empty text, so NodeType reads it back instead of guessing from the shape.
  SetNodeType(element, stored);
  if (!text.empty() && !SetElementText(element, text)) {
    *error = "out of memory";
    return fail();
  }
  return element;
}

}  // namespace

// xmlValidateNCName returns 0 only for a valid name without a colon, so a prefixed name such as
// "a:b" is refused.
bool IsXmlName(const std::string& name) {
  return !name.empty() && xmlValidateNCName(X(name), 0) == 0;
}

std::uint32_t NodeType(const xmlNode* element, const xml_schema::SchemaModel* schema) {
  if (element == nullptr) return VMV_EMPTY;
  if (element->_private != nullptr) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(element->_private) - 1);
  }
  // When no type is recorded, the schema's declared type comes next. Only when the schema declares
  // no element of this name does the shape decide: any element child means a list, otherwise text.
  if (schema != nullptr) {
    const std::uint32_t type = schema->TypeOf(C(element->name));
    if (type != VMV_EMPTY) return type;
  }
  for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) return VMV_LIST;
  }
  return VMV_STRING;
}

void SetNodeType(xmlNode* element, std::uint32_t type) {
  // Adding one keeps even type 0 non-null; type 3 is stored as 4 and NodeType reads back 3.
  element->_private = reinterpret_cast<void*>(static_cast<std::uintptr_t>(type) + 1);
}

// Joins only the direct text and CDATA children, so comments and text inside nested elements are
// left out.
std::string ElementText(const xmlNode* element) {
  std::string text;
  for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
    if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) &&
        child->content != nullptr) {
      text += C(child->content);
    }
  }
  return text;
}

bool SetElementText(xmlNode* element, const std::string& text) {
  // Removes every child, nested elements included, before the new text goes in; empty text then
  // leaves the element empty.
  while (element->children != nullptr) {
    xmlNode* child = element->children;
    xmlUnlinkNode(child);
    xmlFreeNode(child);
  }
  if (text.empty()) return true;
  xmlNode* node = xmlNewDocTextLen(element->doc, X(text), static_cast<int>(text.size()));
  if (node == nullptr) return false;
  xmlAddChild(element, node);
  return true;
}

bool ScalarText(const VmVariant* value, std::uint32_t targetType, std::string* out,
                std::uint32_t* storedType, std::string* error) {
  if (value == nullptr) {
    *error = "no value";
    return false;
  }
  // A VMV_EMPTY target keeps the value's own type; storedType is set before converting, so it
  // holds the attempted type even when conversion fails.
  const std::uint32_t type = targetType == VMV_EMPTY ? value->type : targetType;
  *storedType = type;
  switch (type) {
    case VMV_INT: {
      std::int32_t number = 0;
      if (!BasicUtils::VmvToAny(value).toInt(&number)) {
        *error = "value is not an integer";
        return false;
      }
      *out = std::to_string(number);
      return true;
    }
    case VMV_BOOL: {
      bool flag = false;
      // Written as "true" or "false", which ParseBool reads back.
      if (!ToBool(value, &flag)) {
        *error = "value is not a boolean";
        return false;
      }
      *out = flag ? "true" : "false";
      return true;
    }
    case VMV_STRING: {
      std::wstring text;
      if (!BasicUtils::VmvToAny(value).toString(&text)) {
        *error = "value is not a text";
        return false;
      }
      if (!xml_text::WideToXmlUtf8(text, out)) {
        *error = "text holds a character that XML cannot carry";
        return false;
      }
      return true;
    }
    case VMV_EMPTY:
      out->clear();
      return true;
    default:
      *error = "value is not a scalar";
      return false;
  }
}

xmlNode* BuildElement(xmlDoc* doc, const VmVariant* node, const xml_schema::SchemaModel* schema,
                      std::string* error) {
  if (node == nullptr) {
    *error = "no data";
    return nullptr;
  }
  return Build(doc, node, schema, 0, error);
}

// Every attribute comes back as a string. With deep false a list keeps its name, type and
// attributes but gets no children.
void ToTree(const xmlNode* element, const xml_schema::SchemaModel* schema, bool deep,
            vmv_internal::TreeNode* out) {
  out->name = xml_text::Utf8ToWide(C(element->name));
  const std::uint32_t type = NodeType(element, schema);
  out->type = static_cast<VmvType>(type);
  for (const xmlAttr* attribute = element->properties; attribute != nullptr;
       attribute = attribute->next) {
    vmv_internal::TreeNode node;
    node.type = VMV_STRING;
    node.name = xml_text::Utf8ToWide(C(attribute->name));
    // xmlNodeGetContent returns a copy that must be released with xmlFree; a null result converts
    // to empty text.
    xmlChar* value = xmlNodeGetContent(reinterpret_cast<const xmlNode*>(attribute));
    node.text = xml_text::Utf8ToWide(C(value));
    xmlFree(value);
    out->attributes.push_back(std::move(node));
  }
  switch (type) {
    case VMV_LIST:
      if (!deep) break;
      for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
        // Text, comments and other non-element nodes between the items are skipped.
        if (child->type != XML_ELEMENT_NODE) continue;
        out->children.emplace_back();
        ToTree(child, schema, deep, &out->children.back());
      }
      break;
    case VMV_INT:
      // Text that is not a 32-bit integer reads as 0.
      out->number = ParseInt(ElementText(element));
      break;
    case VMV_BOOL:
      out->number = ParseBool(ElementText(element)) ? 1 : 0;
      break;
    case VMV_STRING:
      out->text = xml_text::Utf8ToWide(ElementText(element));
      break;
    default:
      break;
  }
}

}  // namespace xml_vmv
