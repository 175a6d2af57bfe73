// A parsed XSD: validates documents and tells the variant type code of each
// element it declares (xs:int 3, xs:boolean 2, xs:string 6, complex 7).
// Immutable once loaded; one instance may validate in several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include "hostcontracts/xml_safe_parse.h"

namespace xml_schema {

class SchemaModel {
 public:
  // Loads the XSD file at `path` (UTF-8). On failure returns null and
  // *error says why, naming the file. A file loaded before in this process
  // and unchanged since (same file, size and times) gives the model
  // compiled then.
  static std::shared_ptr<const SchemaModel> Load(const std::string& path, std::string* error);

  ~SchemaModel();
  SchemaModel(const SchemaModel&) = delete;
  SchemaModel& operator=(const SchemaModel&) = delete;

  // True when `doc` conforms; its root may be any global element. On
  // failure *error holds "<label>:<line>: <reason>".
  bool Validate(xmlDoc* doc, std::string_view label, std::string* error) const;

  // True when `element` (an element of a document this schema validated,
  // possibly changed since) conforms to the global declaration of its name,
  // content and attributes. On failure *error as for Validate.
  bool ValidateElement(xmlNode* element, std::string_view label, std::string* error) const;

  // Whether `parent` is declared as a list of any number of `child`
  // elements and nothing else, and the schema has no identity constraints:
  // then adding or removing such a child keeps the parent valid, and an
  // added child is valid in place when it is valid on its own.
  bool IsOpenList(std::string_view parent, std::string_view child) const;

  // The type code the schema gives an element of this name; 0 when it
  // declares no such element.
  std::uint32_t TypeOf(std::string_view name) const;

  // The schema's text as read.
  const std::string& Text() const { return text_; }

 private:
  SchemaModel() = default;
  static std::shared_ptr<const SchemaModel> Compile(const std::string& path, std::string* error);

  std::string text_;
  xml_safe::DocPtr doc_;  // kept alive: the parsed schema points into it
  xmlSchemaPtr schema_ = nullptr;
  std::unordered_map<std::string, std::uint32_t> types_;
  // "parent/child" for every open list (IsOpenList).
  std::unordered_set<std::string> openLists_;
};

}  // namespace xml_schema
