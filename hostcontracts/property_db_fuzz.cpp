// Arbitrary bytes to the container loader (bounded parse, entity refusal,
// schema validation, typed read-back) and to the schema converter.
#include <cstddef>
#include <cstdint>
#include <string>

#include "hostcontracts/vmv_builder.h"
#include "hostcontracts/vmv_helper.h"
#include "hostcontracts/xml_safe_parse.h"
#include "hostcontracts/xml_schema.h"
#include "hostcontracts/xml_vmv_converter.h"
#include "hostcontracts/xml_vmv_mapping.h"

namespace {

std::string SchemaPath() {
  const std::string self = __FILE__;
  return self.substr(0, self.rfind('/')) + "/../schema/TaskSchedulerBL.xsd";
}

const xml_schema::SchemaModel* Schema() {
  static std::shared_ptr<const xml_schema::SchemaModel> schema = [] {
    std::string error;
    return xml_schema::SchemaModel::Load(SchemaPath(), &error);
  }();
  return schema.get();
}

VmVariantHelper::BOProperty::XmlVmvConverter& Converter() {
  static auto* converter = [] {
    const std::string path = SchemaPath();
    return new VmVariantHelper::BOProperty::XmlVmvConverter(
        std::wstring(path.begin(), path.end()).c_str());
  }();
  return *converter;
}

// Bytes as wide text, two bytes a character, so that any code point
// (including invalid ones) can reach the converter.
std::wstring WideFrom(const std::uint8_t* data, std::size_t size) {
  std::wstring text;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    text.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const xml_schema::SchemaModel* schema = Schema();
  if (schema == nullptr) return 0;

  std::string error;
  xml_safe::DocPtr doc =
      xml_safe::Parse(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz", &error);
  if (doc && schema->Validate(doc.get(), "fuzz", &error)) {
    // A document that loads is read back as variant data and must convert
    // back into a document that validates again.
    vmv_internal::TreeNode tree;
    xml_vmv::ToTree(xmlDocGetRootElement(doc.get()), schema, true, &tree);
    VmVariantHelper::AutoPtr<> node(vmv_internal::BuildBlock(tree, nullptr));
    if (node && !Converter().validate(node.get())) __builtin_trap();
  }

  // The converter on variant data made of the bytes: a task whose id,
  // property name and value come from the input.
  const std::size_t third = size / 3;
  const std::wstring id = WideFrom(data, third);
  const std::wstring name = WideFrom(data + third, third);
  const std::wstring value = WideFrom(data + 2 * third, size - 2 * third);
  VmvList task(L"Task");
  task.AppendAttribute(VmvString(L"id", id));
  task.Append(VmvString(name.c_str(), value));
  VmVariantHelper::AutoPtr<> node(task.BuildNewVmVariant());
  Converter().validate(node.get());
  return 0;
}
