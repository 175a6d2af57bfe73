/*
 * Converts variant data to and from the container's XML form under an XSD schema. VariantToXml
 * builds the element tree with xml_vmv::BuildElement and dumps it as indented UTF-8. XmlToVariant
 * parses the bytes with xml_safe::Parse, refuses a document type declaration, validates against
 * the schema, then maps the root element to a tree and builds the variant block from it. Both
 * first fetch the schema through LoadSchema, which keeps the last loaded schema and its path
 * behind a mutex.
 */
#include "host/task_xml.h"

#include <libxml/tree.h>

#include <memory>
#include <mutex>

#include "hostcontracts/vmv_block.h"
#include "hostcontracts/xml_safe_parse.h"
#include "hostcontracts/xml_schema.h"
#include "hostcontracts/xml_vmv_mapping.h"
#include "platform/settings.h"

namespace tsched {
namespace {

// A batch or an import reads the same schema for every document: it is
// parsed once per path.
std::shared_ptr<const xml_schema::SchemaModel> LoadSchema(const std::string& path,
                                                          std::string* error) {
  xml_safe::EnsureInitialised();
  static std::mutex mutex;
  static std::string loadedPath;
  static std::shared_ptr<const xml_schema::SchemaModel> loaded;
  std::lock_guard<std::mutex> lock(mutex);
  // Only one path is cached, so a call with another path replaces it and alternating between two
  // paths reloads each time.
  if (!loaded || loadedPath != path) {
    std::shared_ptr<const xml_schema::SchemaModel> schema =
        xml_schema::SchemaModel::Load(path, error);
    // On failure the earlier cached schema stays, and null goes back with *error as Load set it.
    if (!schema) return schema;
    loaded = std::move(schema);
    loadedPath = path;
  }
  // The shared_ptr keeps this schema alive for the caller even if a later call swaps the cache.
  return loaded;
}

}  // namespace

std::string ContainerSchemaPath() {
  return (platform::CurrentSettings().InstallDir() / "TaskSchedulerBL.xsd").string();
}

bool VariantToXml(const VmVariant* node, const std::string& schemaPath, std::string* xml,
                  std::string* error) {
  const std::shared_ptr<const xml_schema::SchemaModel> schema = LoadSchema(schemaPath, error);
  if (!schema) return false;
  xml_safe::DocPtr doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
  if (!doc) {
    *error = "out of memory";
    return false;
  }
  xmlNode* root = xml_vmv::BuildElement(doc.get(), node, schema.get(), error);
  if (root == nullptr) return false;
  xmlDocSetRootElement(doc.get(), root);
  xmlChar* buffer = nullptr;
  int size = 0;
  // The last argument asks for indentation; a null buffer is taken to mean the dump failed.
  xmlDocDumpFormatMemoryEnc(doc.get(), &buffer, &size, "UTF-8", 1);
  if (buffer == nullptr) {
    *error = "out of memory";
    return false;
  }
  xml->assign(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(size));
  xmlFree(buffer);
  return true;
}

VmVariantHelper::AutoPtr<VmVariant> XmlToVariant(std::string_view xml, const std::string& label,
                                                 const std::string& schemaPath,
                                                 std::string* error) {
  const std::shared_ptr<const xml_schema::SchemaModel> schema = LoadSchema(schemaPath, error);
  if (!schema) return VmVariantHelper::AutoPtr<VmVariant>();
  xml_safe::DocPtr doc = xml_safe::Parse(xml, label, error);
  if (!doc) return VmVariantHelper::AutoPtr<VmVariant>();
  // Data in the container's form has no use for one; an external one would
  // name a file or a host that nobody should read for it.
  if (xmlDtd* dtd = xmlGetIntSubset(doc.get()); dtd != nullptr) {
    *error = label + ":" + std::to_string(xmlGetLineNo(reinterpret_cast<xmlNode*>(dtd))) +
             ": the document has a document type declaration; import data has none";
    return VmVariantHelper::AutoPtr<VmVariant>();
  }
  // Validation runs only after the declaration check, so a document with any DTD never reaches the
  // schema.
  if (!schema->Validate(doc.get(), label, error)) return VmVariantHelper::AutoPtr<VmVariant>();
  vmv_internal::TreeNode tree;
  xml_vmv::ToTree(xmlDocGetRootElement(doc.get()), schema.get(), /*deep=*/true, &tree);
  VmVariantHelper::AutoPtr<VmVariant> node(vmv_internal::BuildBlock(tree, nullptr));
  if (!node) *error = label + ": the data nests too deeply or memory ran out";
  return node;
}

}  // namespace tsched
