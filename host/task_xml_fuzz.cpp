// Arbitrary bytes as an import file or the XML data of `tsched set`: parsed
// (no DTD, no entities), checked against the container's schema and read as
// variant data, then written as `task export` writes it and read again.
// What must hold:
// - a refusal says why;
// - data that was read is written, and what is written reads back into
//   the same data (export then import gives back the same tasks).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/task_xml.h"
#include "host/variant_json.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

const std::string& SchemaPath() {
  static const std::string path = [] {
    const std::string self = __FILE__;
    return self.substr(0, self.rfind('/')) + "/../schema/TaskSchedulerBL.xsd";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  std::string error;
  VmVariantHelper::AutoPtr<VmVariant> node =
      tsched::XmlToVariant(xml, "fuzz", SchemaPath(), &error);
  if (!node) {
    Check(!error.empty());
    return 0;
  }
  std::string written;
  Check(tsched::VariantToXml(node.get(), SchemaPath(), &written, &error));
  VmVariantHelper::AutoPtr<VmVariant> again =
      tsched::XmlToVariant(written, "written", SchemaPath(), &error);
  Check(again.get() != nullptr);
  Check(tsched::VariantToJson(again.get()) == tsched::VariantToJson(node.get()));
  return 0;
}
