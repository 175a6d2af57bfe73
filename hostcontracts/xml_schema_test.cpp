#include "hostcontracts/xml_schema.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/test_support.h"

namespace xml_schema {
namespace {

constexpr const char* kOneElement = R"(<?xml version="1.0"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:element name="a" type="xs:int"/>
</xs:schema>
)";
constexpr const char* kTwoElements = R"(<?xml version="1.0"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:element name="a" type="xs:int"/>
  <xs:element name="bb" type="xs:string"/>
</xs:schema>
)";

void Write(const std::filesystem::path& path, const char* text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A schema is compiled once per process while its file stays as it is; a
// changed or replaced file is compiled again, and a file that cannot be
// compiled is never taken from what an earlier version gave.
TEST(SchemaModelLoad, ReusesTheCompiledSchemaUntilTheFileChanges) {
  platform::TempDir dir;
  const std::string path = (dir.path() / "s.xsd").string();
  Write(path, kOneElement);
  std::string error;
  const auto first = SchemaModel::Load(path, &error);
  ASSERT_NE(first, nullptr) << error;
  EXPECT_EQ(SchemaModel::Load(path, &error), first);

  Write(path, kTwoElements);  // another size: another version
  const auto second = SchemaModel::Load(path, &error);
  ASSERT_NE(second, nullptr) << error;
  EXPECT_NE(second, first);
  EXPECT_EQ(second->TypeOf("bb"), 6u);
  EXPECT_EQ(first->TypeOf("bb"), 0u);  // a model already handed out stays as it was

  // Replaced by another file of the same size: another inode.
  const std::string replacement = (dir.path() / "r.xsd").string();
  Write(replacement, kTwoElements);
  std::filesystem::rename(replacement, path);
  EXPECT_NE(SchemaModel::Load(path, &error), second);

  Write(path, "<xs:schema");
  EXPECT_EQ(SchemaModel::Load(path, &error), nullptr);
  EXPECT_NE(error.find("s.xsd"), std::string::npos) << error;
  std::filesystem::remove(path);
  EXPECT_EQ(SchemaModel::Load(path, &error), nullptr);
}

}  // namespace
}  // namespace xml_schema
