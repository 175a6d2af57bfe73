// xmlDataStore: the XML file behind a property database, with its schema.
//
// Reading refuses files above 64 MiB, documents that declare entities, and
// anything malformed or not conforming to the schema; writing replaces the
// file atomically (temporary file in the same folder, mode 0600, flushed,
// renamed, folder flushed). Neither ever changes the file on failure.
//
// Thread use: one thread at a time per store (the owner's lock).
#pragma once

#include <memory>
#include <string>

#include <libxml/tree.h>

#include "hostcontracts/xml_safe_parse.h"

namespace xml_schema {
class SchemaModel;
}

namespace VmVariantHelper {
namespace BOProperty {

class xmlDataStore {
 public:
  // Paths may be null or empty; reading then fails with a text saying so.
  xmlDataStore(const wchar_t* dataFile, const wchar_t* schemaFile);
  ~xmlDataStore();
  xmlDataStore(const xmlDataStore&) = delete;
  xmlDataStore& operator=(const xmlDataStore&) = delete;

  // Reads, parses and validates the data file. On success returns the
  // document (the caller owns it); on failure null, and *error names the
  // file, the line where known, and the reason.
  xml_safe::DocPtr read(std::string* error);

  // Serialises `doc` and replaces the data file with it; with `flush` false
  // the data is not forced to disk (for measurements only). On failure the
  // file is unchanged and *error says why.
  bool write(xmlDoc* doc, bool flush, std::string* error);

  // The schema, loaded at the first need and kept; null with *error when it
  // cannot be loaded.
  std::shared_ptr<const xml_schema::SchemaModel> schema(std::string* error);

  const std::string& dataPath() const { return dataPath_; }
  const std::string& schemaPath() const { return schemaPath_; }

 private:
  std::string dataPath_;
  std::string schemaPath_;
  std::shared_ptr<const xml_schema::SchemaModel> schema_;
};

}  // namespace BOProperty
}  // namespace VmVariantHelper
