#include "host/task_xml.h"

#include <libxml/tree.h>

#include <memory>

#include "hostcontracts/vmv_block.h"
#include "hostcontracts/xml_safe_parse.h"
#include "hostcontracts/xml_schema.h"
#include "hostcontracts/xml_vmv_mapping.h"
#include "platform/settings.h"

namespace tsched {
namespace {

std::shared_ptr<const xml_schema::SchemaModel> LoadSchema(const std::string& path,
                                                          std::string* error) {
  xml_safe::EnsureInitialised();
  return xml_schema::SchemaModel::Load(path, error);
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
  if (!doc || !schema->Validate(doc.get(), label, error)) {
    return VmVariantHelper::AutoPtr<VmVariant>();
  }
  vmv_internal::TreeNode tree;
  xml_vmv::ToTree(xmlDocGetRootElement(doc.get()), schema.get(), /*deep=*/true, &tree);
  VmVariantHelper::AutoPtr<VmVariant> node(vmv_internal::BuildBlock(tree, nullptr));
  if (!node) *error = label + ": the data nests too deeply or memory ran out";
  return node;
}

}  // namespace tsched
