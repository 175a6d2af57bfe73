/*
 * Converts variant data to and from JSON through templates that serve both nlohmann::json and
 * nlohmann::ordered_json. ToJson walks a node recursively into the node form, an object with name,
 * type, value and attributes. Reading goes the other way: ParseVariantJson parses text with a
 * depth guard, then Build runs Reader. Reader accepts the node form and a plain form (bare values,
 * arrays as unnamed lists, objects as lists named by their keys). It builds VmvBase values and
 * stops at the first fault with one message prefixed by its path, and Build then turns the result
 * into a VmVariant.
 */
#include "host/variant_json.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "hostcontracts/vmv_builder.h"
#include "hostcontracts/vmv_view.h"
#include "platform/codepage.h"

namespace tsched {
namespace {

// Deeper input is refused: nothing the object takes nests this far, and the
// recursion below stays shallow.
constexpr int kMaxJsonDepth = 64;

// The names a node-form "type" may take, in the order the unknown-type message lists them; they
// match what TypeName writes.
constexpr std::string_view kTypeNames[] = {"empty", "bool", "int", "string", "list"};

std::string Utf8(const wchar_t* text) { return platform::WideToUtf8(text != nullptr ? text : L""); }

std::wstring Wide(const std::string& text) { return platform::Utf8ToWide(text); }

const char* TypeName(std::uint32_t type) {
  switch (type) {
    case VMV_BOOL:
      return "bool";
    case VMV_INT:
      return "int";
    case VMV_STRING:
      return "string";
    case VMV_LIST:
      return "list";
    default:
      // Any other type code is written as "empty", so reading it back yields an empty node.
      return "empty";
  }
}

template <typename Json>
Json ToJson(const VmVariant* node) {
  const VmvView view(node);
  Json out = Json::object();
  // An empty name is left out rather than written as an empty text.
  if (*view.Name() != L'\0') out["name"] = Utf8(view.Name());
  out["type"] = TypeName(view.Type());
  switch (view.Type()) {
    case VMV_BOOL:
      out["value"] = view.Bool();
      break;
    case VMV_INT:
      out["value"] = view.Int();
      break;
    case VMV_STRING:
      out["value"] = Utf8(view.String());
      break;
    case VMV_LIST: {
      Json items = Json::array();
      for (std::size_t i = 0; i < view.Count(); ++i) {
        items.push_back(ToJson<Json>(view.At(i).Node()));
      }
      out["value"] = std::move(items);
      break;
    }
    default:
      break;
  }
  // Attributes become one JSON object, so of two attributes with the same name only the later one
  // is kept.
  if (node->attributeCount > 0 && node->attributes != nullptr) {
    Json attributes = Json::object();
    for (std::uint32_t i = 0; i < node->attributeCount; ++i) {
      const VmvView attribute(&node->attributes[i]);
      // Attributes are texts; any other kind is shown as its number.
      attributes[Utf8(attribute.Name())] = attribute.Type() == VMV_STRING
                                               ? Utf8(attribute.String())
                                               : std::to_string(attribute.Int());
    }
    out["attributes"] = std::move(attributes);
  }
  return out;
}

// Builds nodes from JSON, remembering where the first fault was.
template <typename Json>
class Reader {
  using json = Json;

 public:
  std::optional<VmvBase> Read(const json& value, int depth, const std::string& path) {
    // Build starts at depth 1 and every list level adds one, so the 65th level is refused.
    if (depth > kMaxJsonDepth) return TooDeep(path);
    // Example: {"type": "int", "value": 3} is one int node. {"type": "x", "extra": 1} has a
    // foreign key, so it becomes a list of two members named type and extra.
    if (value.is_object() && IsNodeForm(value)) return ReadNode(value, depth, path);
    return ReadPlain(value, depth, path);
  }

  const std::string& error() const { return error_; }

 private:
  // An object is a node when it has a "type" and nothing beyond the node's
  // own members; anything else is the object form.
  static bool IsNodeForm(const json& object) {
    if (!object.contains("type")) return false;
    for (const auto& [key, member] : object.items()) {
      if (key != "name" && key != "type" && key != "value" && key != "attributes") return false;
    }
    return true;
  }

  static std::string Join(const std::string& path, const std::string& member) {
    // Example: "" and "a" give "a"; "a" and "b" give "a.b".
    return path.empty() ? member : path + "." + member;
  }

  std::nullopt_t TooDeep(const std::string& path) {
    return Fail(path, "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }

  std::nullopt_t Fail(const std::string& path, const std::string& reason) {
    // Each failure returns straight up the call chain, so error_ holds the first fault reached.
    error_ = path.empty() ? reason : path + ": " + reason;
    return std::nullopt;
  }

  std::optional<std::int32_t> WholeNumber(const json& value, const std::string& path) {
    if (value.is_number_integer()) {
      if (value.is_number_unsigned()) {
        const auto number = value.template get<std::uint64_t>();
        // The unsigned kind is never negative, so only the upper bound is checked; 2147483648
        // fails here.
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
          return static_cast<std::int32_t>(number);
        }
      } else {
        const auto number = value.template get<std::int64_t>();
        if (number >= std::numeric_limits<std::int32_t>::min() &&
            number <= std::numeric_limits<std::int32_t>::max()) {
          return static_cast<std::int32_t>(number);
        }
      }
      Fail(path, "integer " + value.dump() + " is outside the 32-bit range");
      return std::nullopt;
    }
    // A float is refused even when it is whole: 2.0 parses as a float, so it gets "a number must
    // be whole, not 2.0".
    Fail(path, value.is_number()
                   ? "a number must be whole, not " + value.dump()
                   : "expected a whole number, got " + std::string(value.type_name()));
    return std::nullopt;
  }

  std::optional<VmvBase> ReadNode(const json& object, int depth, const std::string& path) {
    // Checked here too because list items come straight into ReadNode with depth + 1, not through
    // Read.
    if (depth > kMaxJsonDepth) return TooDeep(path);
    // IsNodeForm has made sure "type" is present, which this const lookup needs.
    const json& type = object["type"];
    if (!type.is_string()) return Fail(Join(path, "type"), "must be a text");
    const std::string typeName = type.template get<std::string>();
    std::wstring name;
    if (const auto it = object.find("name"); it != object.end()) {
      if (!it->is_string()) return Fail(Join(path, "name"), "must be a text");
      name = Wide(it->template get<std::string>());
    }
    const auto value = object.find("value");
    // A "value" of null counts as absent.
    const bool hasValue = value != object.end() && !value->is_null();
    const std::string valuePath = Join(path, "value");

    std::optional<VmvBase> node;
    // Checks run in this order: an unknown type first, then an empty node must have no value, then
    // every other type must have one.
    if (std::find(std::begin(kTypeNames), std::end(kTypeNames), typeName) == std::end(kTypeNames)) {
      std::string known;
      for (std::string_view k : kTypeNames) known += (known.empty() ? "" : ", ") + std::string(k);
      return Fail(Join(path, "type"), "unknown type \"" + typeName + "\" (one of " + known + ")");
    } else if (typeName == "empty") {
      if (hasValue) return Fail(valuePath, "an empty node has no value");
      node.emplace();
    } else if (!hasValue) {
      return Fail(valuePath, "missing for a node of type " + typeName);
    } else if (typeName == "bool") {
      if (!value->is_boolean()) return Fail(valuePath, "expected true or false");
      node.emplace(VmvBool(L"", value->template get<bool>()));
    } else if (typeName == "int") {
      const std::optional<std::int32_t> number = WholeNumber(*value, valuePath);
      if (!number) return std::nullopt;
      node.emplace(VmvInt(L"", *number));
    } else if (typeName == "string") {
      if (!value->is_string()) return Fail(valuePath, "expected a text");
      node.emplace(VmvString(L"", Wide(value->template get<std::string>())));
    } else {
      // Items of a node-form list must themselves be in node form; bare values are refused here,
      // unlike in the plain form.
      if (!value->is_array()) return Fail(valuePath, "expected an array of nodes");
      VmvList list;
      for (std::size_t i = 0; i < value->size(); ++i) {
        const std::string itemPath = valuePath + "[" + std::to_string(i) + "]";
        const json& item = (*value)[i];
        if (!item.is_object() || !IsNodeForm(item)) {
          return Fail(itemPath, "expected a node ({\"type\": ..., \"value\": ...})");
        }
        std::optional<VmvBase> child = ReadNode(item, depth + 1, itemPath);
        if (!child) return std::nullopt;
        list.Append(std::move(*child));
      }
      node.emplace(std::move(list));
    }

    if (const auto it = object.find("attributes"); it != object.end() && !it->is_null()) {
      if (!it->is_object()) return Fail(Join(path, "attributes"), "expected an object of texts");
      for (const auto& [key, text] : it->items()) {
        if (!text.is_string()) {
          return Fail(Join(path, "attributes." + key), "an attribute's value must be a text");
        }
        // Every attribute is stored as a string node named by its key.
        node->AppendAttribute(VmvString(Wide(key).c_str(), Wide(text.template get<std::string>())));
      }
    }
    // The name is set last, after the value and attributes; a plain-form parent may still replace
    // it.
    node->SetName(name.c_str());
    return node;
  }

  // The object form and bare JSON values.
  std::optional<VmvBase> ReadPlain(const json& value, int depth, const std::string& path) {
    switch (value.type()) {
      case json::value_t::null:
        // JSON null becomes an empty node.
        return VmvBase();
      case json::value_t::boolean:
        return VmvBool(L"", value.template get<bool>());
      case json::value_t::string:
        return VmvString(L"", Wide(value.template get<std::string>()));
      case json::value_t::number_integer:
      case json::value_t::number_unsigned:
      // Floats go through WholeNumber too, only to be refused with its message.
      case json::value_t::number_float: {
        const std::optional<std::int32_t> number = WholeNumber(value, path);
        if (!number) return std::nullopt;
        return VmvInt(L"", *number);
      }
      case json::value_t::array: {
        VmvList list;
        for (std::size_t i = 0; i < value.size(); ++i) {
          std::optional<VmvBase> child =
              Read(value[i], depth + 1, path + "[" + std::to_string(i) + "]");
          if (!child) return std::nullopt;
          // Array items are unnamed, even node-form items that carried a "name".
          child->SetName(L"");
          list.Append(std::move(*child));
        }
        return list;
      }
      case json::value_t::object: {
        VmvList list;
        for (const auto& [key, member] : value.items()) {
          std::optional<VmvBase> child = Read(member, depth + 1, Join(path, key));
          if (!child) return std::nullopt;
          // The member's key names it, also when the member is a node.
          child->SetName(Wide(key).c_str());
          list.Append(std::move(*child));
        }
        return list;
      }
      default:
        // Other JSON kinds, such as binary or discarded values, are refused.
        return Fail(path, std::string("cannot take a ") + value.type_name());
    }
  }

  std::string error_;
};

template <typename Json>
VmVariantHelper::AutoPtr<VmVariant> Build(const Json& json, std::string* error) {
  Reader<Json> reader;
  std::optional<VmvBase> node = reader.Read(json, 1, "");
  if (!node) {
    // error may be null, and the fault is then dropped.
    if (error != nullptr) *error = reader.error();
    return VmVariantHelper::AutoPtr<VmVariant>();
  }
  VmVariantHelper::AutoPtr<VmVariant> built(node->BuildNewVmVariant());
  // A null result from BuildNewVmVariant is reported as running out of memory.
  if (!built && error != nullptr) *error = "out of memory building the node";
  return built;
}

}  // namespace

bool ParseVariantJson(std::string_view text, nlohmann::ordered_json* out, std::string* error) {
  using json = nlohmann::ordered_json;
  bool tooDeep = false;
  // A node of the node form is two JSON levels (its object and its value's
  // array). The parser's depth counts the containers around a value from 0;
  // what is deeper is dropped as it is read instead of built.
  constexpr int kMaxLevels = 2 * kMaxJsonDepth;
  // Returning false at an object or array start past the limit discards that container, so its
  // contents are skipped rather than built; tooDeep records that this happened.
  const json::parser_callback_t guard = [&tooDeep](int depth, json::parse_event_t event, json&) {
    if (depth >= kMaxLevels &&
        (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start)) {
      tooDeep = true;
      return false;
    }
    return true;
  };
  try {
    *out = json::parse(text, guard);
  } catch (const json::exception& failure) {
    // "[json.exception.parse_error.101] parse error at line 1, ..." without
    // the library's tag.
    std::string what = failure.what();
    // The tag is dropped only when the message starts with "[json." and a "] " follows.
    if (const auto end = what.find("] ");
        what.rfind("[json.", 0) == 0 && end != std::string::npos) {
      what.erase(0, end + 2);
    }
    *error = what;
    return false;
  }
  // The parsed value lacks the dropped containers, so *out is reset to null rather than kept.
  if (tooDeep) {
    *out = nullptr;
    *error = "nested deeper than " + std::to_string(kMaxLevels) + " levels of JSON";
    return false;
  }
  return true;
}

nlohmann::json VariantToJson(const VmVariant* node) {
  // A null node becomes JSON null rather than an object.
  if (node == nullptr) return nullptr;
  return ToJson<nlohmann::json>(node);
}

nlohmann::ordered_json VariantToOrderedJson(const VmVariant* node) {
  if (node == nullptr) return nullptr;
  return ToJson<nlohmann::ordered_json>(node);
}

VmVariantHelper::AutoPtr<VmVariant> JsonToVariant(const nlohmann::json& json, std::string* error) {
  return Build(json, error);
}

VmVariantHelper::AutoPtr<VmVariant> JsonToVariant(const nlohmann::ordered_json& json,
                                                  std::string* error) {
  return Build(json, error);
}

}  // namespace tsched
