/*
 * Ties a data file to its schema. Reading goes through a path check, schema load, bounded file
 * read, safe parse and schema validation, and stops at the first failure with its text in *error.
 * Writing serialises a document and hands the bytes to atomic_file::Replace. The schema is loaded
 * once and shared through a shared_ptr.
 */
#include "hostcontracts/xml_data_store.h"

#include <libxml/xmlsave.h>

#include "hostcontracts/atomic_file.h"
#include "hostcontracts/xml_schema.h"
#include "hostcontracts/xml_text.h"

namespace VmVariantHelper {
namespace BOProperty {

// Null paths become empty, so read() reports a missing path instead of dereferencing null.
xmlDataStore::xmlDataStore(const wchar_t* dataFile, const wchar_t* schemaFile)
    : dataPath_(xml_text::PathToUtf8(dataFile != nullptr ? dataFile : L"")),
      schemaPath_(xml_text::PathToUtf8(schemaFile != nullptr ? schemaFile : L"")) {}

xmlDataStore::~xmlDataStore() = default;

std::shared_ptr<const xml_schema::SchemaModel> xmlDataStore::schema(std::string* error) {
  // A failed load leaves schema_ null, so the next call tries again; a cached schema leaves *error
  // untouched.
  if (!schema_) {
    std::string reason;
    schema_ = xml_schema::SchemaModel::Load(schemaPath_, &reason);
    if (!schema_) {
      *error = "cannot load the schema: " + reason;
    }
  }
  return schema_;
}

xml_safe::DocPtr xmlDataStore::read(std::string* error) {
  if (dataPath_.empty()) {
    *error = "no data file given";
    return nullptr;
  }
  auto model = schema(error);
  if (!model) {
    return nullptr;
  }
  std::string bytes;
  if (!xml_safe::ReadFileBounded(dataPath_, &bytes, error)) {
    return nullptr;
  }
  xml_safe::DocPtr doc = xml_safe::Parse(bytes, dataPath_, error);
  if (!doc) {
    return nullptr;
  }
  if (!model->Validate(doc.get(), dataPath_, error)) {
    return nullptr;
  }
  return doc;
}

bool xmlDataStore::write(xmlDoc* doc, bool flush, std::string* error) {
  if (doc == nullptr) {
    *error = "nothing to write";
    return false;
  }
  xmlChar* buffer = nullptr;
  int size = 0;
  // The final 1 asks libxml2 to indent the output.
  xmlDocDumpFormatMemoryEnc(doc, &buffer, &size, "UTF-8", 1);
  if (buffer == nullptr) {
    *error = dataPath_ + ": cannot serialise the container (out of memory)";
    return false;
  }
  const bool ok = atomic_file::Replace(
      dataPath_, std::string_view(reinterpret_cast<const char*>(buffer), std::size_t(size)), flush,
      error);
  // The buffer is freed whether or not Replace succeeded.
  xmlFree(buffer);
  return ok;
}

}  // namespace BOProperty
}  // namespace VmVariantHelper
