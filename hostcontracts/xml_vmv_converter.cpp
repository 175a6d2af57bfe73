/*
 * Validates variant data against a loaded schema. addSchema keeps the compiled model and a wide
 * copy of its text. validate lays the node out as a fresh XML document and checks it against that
 * model. Every call stores its failure reason in lastError_, or clears it on success, for
 * getLastError.
 */
#include "hostcontracts/xml_vmv_converter.h"

#include "hostcontracts/vmv_helper.h"
#include "hostcontracts/xml_safe_parse.h"
#include "hostcontracts/xml_schema.h"
#include "hostcontracts/xml_text.h"
#include "hostcontracts/xml_vmv_mapping.h"

namespace VmVariantHelper {
namespace BOProperty {

XmlVmvConverter::XmlVmvConverter(const wchar_t* schemaFile) {
  if (schemaFile != nullptr && *schemaFile != L'\0') {
    addSchema(schemaFile);
  }
}

XmlVmvConverter::~XmlVmvConverter() = default;

bool XmlVmvConverter::addSchema(const wchar_t* schemaFile) {
  std::string error;
  auto schema = xml_schema::SchemaModel::Load(
      xml_text::PathToUtf8(schemaFile != nullptr ? schemaFile : L""), &error);
  if (!schema) {
    lastError_ = xml_text::Utf8ToWide(error);
    return false;
  }
  // Only reached on success, so a failed load keeps the earlier schema and its text.
  schema_ = std::move(schema);
  schemaText_ = xml_text::Utf8ToWide(schema_->Text());
  lastError_.clear();
  return true;
}

bool XmlVmvConverter::validate(const VmVariant* node) {
  if (!schema_) {
    lastError_ = L"no schema loaded";
    return false;
  }
  if (!VmVariantHelper::Validate(node)) {
    lastError_ = node == nullptr ? L"no data" : L"malformed data";
    return false;
  }
  xml_safe::EnsureInitialised();
  xml_safe::DocPtr doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
  std::string error;
  // Built without the schema, so each scalar keeps the node's own type and the schema alone judges
  // the result.
  xmlNode* root = doc ? xml_vmv::BuildElement(doc.get(), node, nullptr, &error) : nullptr;
  if (root == nullptr) {
    lastError_ = xml_text::Utf8ToWide("data: " + (doc ? error : std::string("out of memory")));
    return false;
  }
  // The document owns the root from here, so DocPtr frees the whole tree on each return below.
  xmlDocSetRootElement(doc.get(), root);
  if (!schema_->Validate(doc.get(), "data", &error)) {
    lastError_ = xml_text::Utf8ToWide(error);
    return false;
  }
  lastError_.clear();
  return true;
}

}  // namespace BOProperty
}  // namespace VmVariantHelper
