// XmlVmvConverter: checks variant data against the container's schema.
//
// The data is laid out as XML (one element per node, attributes as XML
// attributes, scalars as text) and validated with the schema; a node rooted
// at any global element of the schema ("businessObject", "Tasks", "Task")
// is validated against that element's declaration.
//
// Not thread-safe: one converter per thread (the loaded schema itself is
// immutable and could be shared).
#pragma once

#include <memory>
#include <string>

#include "hostcontracts/vm_variant.h"

namespace xml_schema {
class SchemaModel;
}

namespace VmVariantHelper {
namespace BOProperty {

class XmlVmvConverter {
 public:
  // With a schema file (may be null or empty: then nothing is loaded and
  // validate fails until addSchema succeeds).
  explicit XmlVmvConverter(const wchar_t* schemaFile = nullptr);
  ~XmlVmvConverter();
  XmlVmvConverter(const XmlVmvConverter&) = delete;
  XmlVmvConverter& operator=(const XmlVmvConverter&) = delete;

  // Loads (or replaces) the schema. Returns false, keeping the schema it had,
  // when the file cannot be read or is not a schema; getLastError says why.
  bool addSchema(const wchar_t* schemaFile);

  // True when `node` conforms to the schema. False for a null or malformed
  // node, data that XML cannot carry, a violation, or no schema loaded;
  // getLastError then names the element and the reason.
  bool validate(const VmVariant* node);

  // The schema's text; empty when none is loaded. Valid until the next
  // addSchema.
  const wchar_t* getSchema() const { return schemaText_.c_str(); }

  // The text of the last failure; empty after a success.
  const wchar_t* getLastError() const { return lastError_.c_str(); }

 private:
  std::shared_ptr<const xml_schema::SchemaModel> schema_;
  std::wstring schemaText_;
  std::wstring lastError_;
};

}  // namespace BOProperty
}  // namespace VmVariantHelper
