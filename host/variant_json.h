// The JSON form of a variant node, for input and output of tsched.
//
// A node is {"name": "...", "type": "empty|bool|int|string|list",
// "value": ..., "attributes": {"id": "..."}}; a list's value is an array of
// nodes. This form round-trips exactly ("name" and "attributes" are left
// out when empty). As input, a JSON object that is not such a node is read
// as a list of named children: text to string, whole number to int,
// true/false to bool, object to list, array to unnamed children, null to
// empty; so {"TaskName": "Nightly", "FromTask": ""} is a valid argument.
//
// An object counts as a node when it has "type" and no member but "name",
// "type", "value" and "attributes"; in the object form a member's key names
// the child, also when the member's value is a node. Object members keep
// their order only through nlohmann::ordered_json (nlohmann::json sorts
// them, and some methods read their first child by position), so parse
// input as ordered_json. Attributes are texts. Input nested deeper than 64
// levels is refused.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "hostcontracts/vm_variant.h"
#include "hostcontracts/vmv_helper.h"

namespace tsched {

// The node as JSON in the exact form; null JSON for a null node.
nlohmann::json VariantToJson(const VmVariant* node);
// The same, with the members in the order name, type, value, attributes.
nlohmann::ordered_json VariantToOrderedJson(const VmVariant* node);

// Builds a node from JSON (either form). On failure returns null and says
// why in *error (a path to the offending member, e.g. "value[2].type: ...").
VmVariantHelper::AutoPtr<VmVariant> JsonToVariant(const nlohmann::json& json, std::string* error);
VmVariantHelper::AutoPtr<VmVariant> JsonToVariant(const nlohmann::ordered_json& json,
                                                  std::string* error);

// Parses the text of a node (either form) as ordered JSON, refusing what
// nests deeper than JsonToVariant takes while it is read, so a document of
// nothing but brackets costs no memory. False with the reason in *error
// ("parse error at line 1, column 2: ..." or "nested deeper than 128 levels
// of JSON": a node of the node form takes two).
bool ParseVariantJson(std::string_view text, nlohmann::ordered_json* out, std::string* error);

}  // namespace tsched
