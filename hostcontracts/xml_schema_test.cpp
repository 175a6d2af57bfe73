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

// Only a list of any number of one global element, and nothing that ties
// entries to each other, lets a save check a changed entry on its own.
TEST(SchemaModelOpenList, OnlyUnboundedListsOfOneReferencedElement) {
  platform::TempDir dir;
  const auto load = [&](const char* name, const std::string& text) {
    Write(dir.path() / name, text.c_str());
    std::string error;
    auto model = SchemaModel::Load((dir.path() / name).string(), &error);
    EXPECT_NE(model, nullptr) << error;
    return model;
  };
  const std::string head = R"(<?xml version="1.0"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:element name="item"><xs:complexType><xs:attribute name="id"/></xs:complexType></xs:element>
  <xs:element name="open"><xs:complexType><xs:sequence>
    <xs:element ref="item" minOccurs="0" maxOccurs="unbounded"/>
  </xs:sequence><xs:attribute name="v"/></xs:complexType></xs:element>
  <xs:element name="bounded"><xs:complexType><xs:sequence>
    <xs:element ref="item" minOccurs="0" maxOccurs="3"/>
  </xs:sequence></xs:complexType></xs:element>
  <xs:element name="needed"><xs:complexType><xs:sequence>
    <xs:element ref="item" maxOccurs="unbounded"/>
  </xs:sequence></xs:complexType></xs:element>
  <xs:element name="local"><xs:complexType><xs:sequence>
    <xs:element name="item" type="xs:int" minOccurs="0" maxOccurs="unbounded"/>
  </xs:sequence></xs:complexType></xs:element>
  <xs:element name="two"><xs:complexType><xs:sequence>
    <xs:element ref="item" minOccurs="0" maxOccurs="unbounded"/>
    <xs:element ref="open" minOccurs="0"/>
  </xs:sequence></xs:complexType></xs:element>
)";
  const auto model = load("lists.xsd", head + "</xs:schema>\n");
  ASSERT_NE(model, nullptr);
  struct Case {
    const char* parent;
    const char* child;
    bool open;
  };
  const Case cases[] = {
      {"open", "item", true},   {"bounded", "item", false}, {"needed", "item", false},
      {"local", "item", false}, {"two", "item", false},     {"open", "other", false},
      {"item", "item", false},  {"missing", "item", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(model->IsOpenList(c.parent, c.child), c.open) << c.parent << "/" << c.child;
  }

  const auto constrained =
      load("unique.xsd", head + R"(  <xs:element name="keyed"><xs:complexType><xs:sequence>
    <xs:element ref="item" minOccurs="0" maxOccurs="unbounded"/>
  </xs:sequence></xs:complexType>
  <xs:unique name="ids"><xs:selector xpath="item"/><xs:field xpath="@id"/></xs:unique>
  </xs:element>
</xs:schema>
)");
  ASSERT_NE(constrained, nullptr);
  EXPECT_FALSE(constrained->IsOpenList("open", "item"));
  EXPECT_FALSE(constrained->IsOpenList("keyed", "item"));
}

}  // namespace
}  // namespace xml_schema
