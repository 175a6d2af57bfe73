// A parsed XSD: validates documents and tells the variant type code of each
// element it declares (xs:int 3, xs:boolean 2, xs:string 6, complex 7).
// Immutable once loaded; one instance may validate in several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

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
};

}  // namespace xml_schema
