// The mapping between VmVariant nodes and XML elements, shared by the
// property container and the schema converter. Internal to the library.
//
// An element's variant type is kept in its `_private` field when the
// element was made from a variant; otherwise it comes from the schema by
// the element's name, and failing that from its shape (an element with
// child elements is a list, anything else a string).
#pragma once

#include <cstdint>
#include <string>

#include <libxml/tree.h>

#include "hostcontracts/vm_variant.h"
#include "hostcontracts/vmv_block.h"
#include "hostcontracts/xml_schema.h"

namespace xml_vmv {

std::uint32_t NodeType(const xmlNode* element, const xml_schema::SchemaModel* schema);
void SetNodeType(xmlNode* element, std::uint32_t type);

// The text of an element's own text children, concatenated.
std::string ElementText(const xmlNode* element);
// Replaces an element's children by one text node (raw text, not markup).
bool SetElementText(xmlNode* element, const std::string& text);

// The text that stores `value` as `targetType` (3, 2 or 6; 0 keeps the
// value's own type); *storedType receives the type it is stored as.
// Returns false with *error when the value cannot be taken as that type or
// holds characters that XML cannot carry.
bool ScalarText(const VmVariant* value, std::uint32_t targetType, std::string* out,
                std::uint32_t* storedType, std::string* error);

// A new element (not linked into the tree) for `node` and everything under
// it, each element typed from its variant. With a schema, scalars whose
// name the schema declares are stored as the schema's type. Returns null
// with *error for names that are not XML names, texts XML cannot carry, or
// values that do not fit the schema's type.
xmlNode* BuildElement(xmlDoc* doc, const VmVariant* node, const xml_schema::SchemaModel* schema,
                      std::string* error);

// The variant tree of an element. With `deep` false a list keeps its
// attributes but not its elements.
void ToTree(const xmlNode* element, const xml_schema::SchemaModel* schema, bool deep,
            vmv_internal::TreeNode* out);

// True when the text is a valid element or attribute name.
bool IsXmlName(const std::string& name);

}  // namespace xml_vmv
