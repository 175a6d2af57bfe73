// The JSON form of a variant node, for input and output of tsched.
//
// A node is {"name": "...", "type": "empty|bool|int|string|list",
// "value": ..., "attributes": {"id": "..."}}; a list's value is an array of
// nodes. This form round-trips exactly ("name" and "attributes" are left
// out when empty). As input, a JSON object that is not such a node is read
// as a list of named children: text to string, whole number to int,
// true/false to bool, object to list, array to unnamed children, null to
// empty; so {"TaskName": "Nightly", "FromTask": ""} is a valid argument.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "hostcontracts/vm_variant.h"
#include "hostcontracts/vmv_helper.h"

namespace tsched {

// The node as JSON in the exact form; null JSON for a null node.
nlohmann::json VariantToJson(const VmVariant* node);

// Builds a node from JSON (either form). On failure returns null and says
// why in *error (a path to the offending member, e.g. "value[2].type: ...").
VmVariantHelper::AutoPtr<VmVariant> JsonToVariant(const nlohmann::json& json, std::string* error);

}  // namespace tsched
