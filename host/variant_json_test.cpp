/*
 * Tests the JSON form of variant nodes by building trees with the builder classes, turning them
 * into JSON, passing that through text and reading it back. Sorted JSON is compared for both JSON
 * types, and the natural rendering for ordered JSON. Further cases read the object form and check
 * that empty names and attributes are left out. Others check that malformed input is refused with
 * an error naming the path to the offending member, and that the nesting limit falls exactly
 * between 64 and 65 levels.
 */
#include "host/variant_json.h"

#include <string>

#include <gtest/gtest.h>

#include "hostcontracts/vmv_builder.h"
#include "hostcontracts/vmv_view.h"

namespace tsched {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using NodePtr = VmVariantHelper::AutoPtr<VmVariant>;

// Wraps the builder's new tree in an owning pointer; the tests assert it is set before using it.
NodePtr Build(const VmvBase& builder) { return NodePtr(builder.BuildNewVmVariant()); }

// A node's natural rendering: names, types, values and attributes, so two
// nodes compare equal exactly when they hold the same tree.
std::wstring Render(const VmVariant* node) {
  // NewNatural's text is owned and freed by the AutoPtr; a null result renders as the empty text.
  VmVariantHelper::AutoPtr<wchar_t> text(VmVariantHelper::NewNatural(node, L"|"));
  return text ? text.get() : L"";
}

// A task in the container's form: an id attribute with non-ASCII text, and int, string and bool
// children, one of them an empty string.
VmvList Task() {
  VmvList task(L"Task");
  task.AppendAttribute(VmvString(L"id", L"Nächtlich 夜"));
  task.Append(VmvInt(L"SCHEDULER_ENABLED", 1));
  task.Append(VmvString(L"SCHEDULER_TASK_TYPE", L"SCAN"));
  task.Append(VmvBool(L"SCHEDULER_RUNIFMISSED", false));
  task.Append(VmvString(L"SCHEDULER_ENDDATE", L""));
  return task;
}

TEST(VariantJsonTest, EveryKindOfNodeRoundTripsExactly) {
  VmvBase empty;
  empty.SetName(L"Nothing");
  VmvBase unnamedEmpty;
  VmvList nested(L"Outer");
  // -2147483647 - 1 is the lowest int32 written without overflowing the literal; it sits unnamed
  // inside an unnamed list inside a named one.
  nested.Append(VmvList(L"Inner", VmvList(L"", VmvInt(L"", -2147483647 - 1))));
  nested.Append(VmvList(L"EmptyList"));
  VmvList tasks(L"businessObject");
  tasks.AppendAttribute(VmvString(L"version", L"2.0"));
  tasks.Append(VmvList(L"Tasks", Task()));
  VmvString withAttributes(L"Text", L"line\nbreak \"quoted\" \u00e9\U0001F600");
  // The attributes go in out of alphabetical order ("b" before "a", the latter with an empty
  // value), so sorted JSON cannot keep their order and only the ordered run compares renderings.
  withAttributes.AppendAttribute(VmvString(L"b", L"second"));
  withAttributes.AppendAttribute(VmvString(L"a", L""));

  // The temporaries bound to the reference member in this aggregate initialization live as long as
  // the array.
  const struct {
    const char* what;
    const VmvBase& node;
  } cases[] = {
      {"empty with a name", empty},
      {"empty without a name", unnamedEmpty},
      {"bool", VmvBool(L"Flag", true)},
      {"int at the top of the range", VmvInt(L"Count", 2147483647)},
      {"unnamed string", VmvString(L"", L"Nightly")},
      {"string with attributes and non-ASCII", withAttributes},
      {"nested lists, an empty one and an unnamed one", nested},
      {"the container's form", tasks},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const NodePtr original = Build(c.node);
    ASSERT_TRUE(original);
    // Each case runs once through nlohmann::json and once through ordered_json, covering both
    // overloads of JsonToVariant.
    for (const bool ordered : {false, true}) {
      SCOPED_TRACE(ordered ? "ordered_json" : "json");
      std::string error;
      // Through text as well, as the commands read and print it.
      const NodePtr back =
          ordered ? JsonToVariant(ordered_json::parse(VariantToOrderedJson(original.get()).dump()),
                                  &error)
                  : JsonToVariant(json::parse(VariantToJson(original.get()).dump()), &error);
      ASSERT_TRUE(back) << error;
      // Comparing through VariantToJson compares name, type, value and attributes with members
      // sorted, so attribute order does not count here.
      EXPECT_EQ(VariantToJson(back.get()), VariantToJson(original.get()));
      // Only ordered_json keeps the attributes' order as well.
      if (ordered) {
        EXPECT_EQ(Render(back.get()), Render(original.get()));
      }
    }
  }
}

TEST(VariantJsonTest, TheExactFormLeavesOutWhatIsEmpty) {
  // An unnamed list holding one unnamed empty node: neither level has "name" or "attributes", and
  // the empty node has no "value".
  const NodePtr node = Build(VmvList(L"", VmvBase()));
  EXPECT_EQ(VariantToJson(node.get()),
            json::parse(R"({"type": "list", "value": [{"type": "empty"}]})"));
  // A null node maps to null JSON rather than failing.
  EXPECT_TRUE(VariantToJson(nullptr).is_null());
}

TEST(VariantJsonTest, TheObjectFormNamesChildrenInTheirOrder) {
  std::string error;
  // Parsed as ordered_json so the children keep the written order; nlohmann::json would sort the
  // keys and put "Count" first.
  const NodePtr node = JsonToVariant(ordered_json::parse(R"({
      "TaskName": "Nightly", "Count": 3, "Enabled": false, "Nothing": null,
      "Settings": {"Hour": 2},
      "Ids": ["a", 7],
      "Typed": {"type": "string", "value": "kept", "name": "Renamed"}})"),
                                     &error);
  ASSERT_TRUE(node) << error;
  const VmvView view(node.get());
  ASSERT_EQ(view.Type(), VMV_LIST);
  ASSERT_EQ(view.Count(), 7u);
  const struct {
    const wchar_t* name;
    std::uint32_t type;
  } expected[] = {{L"TaskName", VMV_STRING}, {L"Count", VMV_INT},     {L"Enabled", VMV_BOOL},
                  {L"Nothing", VMV_EMPTY},   {L"Settings", VMV_LIST}, {L"Ids", VMV_LIST},
                  {L"Typed", VMV_STRING}};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(view.At(i).Name(), expected[i].name);  // the first child stays first
    EXPECT_EQ(view.At(i).Type(), expected[i].type);
  }
  EXPECT_STREQ(view[L"TaskName"].String(), L"Nightly");
  EXPECT_EQ(view[L"Count"].Int(), 3);
  EXPECT_EQ(view[L"Settings"][L"Hour"].Int(), 2);
  // Array elements become unnamed children in order, each typed by its JSON value.
  EXPECT_STREQ(view[L"Ids"].At(0).Name(), L"");
  EXPECT_STREQ(view[L"Ids"].At(0).String(), L"a");
  EXPECT_EQ(view[L"Ids"].At(1).Int(), 7);
  // The member's key wins over the node's own "name": the child is found as "Typed", not
  // "Renamed".
  EXPECT_STREQ(view[L"Typed"].String(), L"kept");

  // Bare values are nodes of their own.
  const NodePtr text = JsonToVariant(json("Nightly"), &error);
  ASSERT_TRUE(text) << error;
  // A bare JSON string, not an object, becomes a single string node rather than a list.
  EXPECT_EQ(VmvView(text.get()).Type(), VMV_STRING);
  EXPECT_STREQ(VmvView(text.get()).String(), L"Nightly");
}

TEST(VariantJsonTest, RefusesWhatIsNoNodeAndSaysWhere) {
  // 64 list wrappers around the int node give 65 node levels, one past the limit; 64 objects
  // around a number reach 65 levels of the object form the same way.
  std::string deep = R"({"type": "int", "value": 1})";
  for (int i = 0; i < 64; ++i) deep = R"({"type": "list", "value": [)" + deep + "]}";
  std::string deepObject = "1";
  for (int i = 0; i < 64; ++i) deepObject = R"({"a": )" + deepObject + "}";

  // Each input is paired with a fragment of the expected error that starts with the path to the
  // bad member, such as "value[1].type" for the second element's type or "Task.Hour" for a member
  // nested in the object form.
  const struct {
    std::string input;
    std::string error;
  } cases[] = {
      {R"({"type": "number", "value": 1})", "type: unknown type \"number\""},
      {R"({"type": 3, "value": 1})", "type: must be a text"},
      {R"({"type": "int", "value": "1"})", "value: expected a whole number, got string"},
      {R"({"type": "int", "value": 2147483648})", "value: integer 2147483648 is outside"},
      {R"({"type": "int", "value": -2147483649})", "value: integer -2147483649 is outside"},
      {R"({"type": "int", "value": 1.5})", "value: a number must be whole"},
      {R"({"type": "int"})", "value: missing for a node of type int"},
      {R"({"type": "bool", "value": 1})", "value: expected true or false"},
      {R"({"type": "string", "value": null})", "value: missing"},
      {R"({"type": "empty", "value": 0})", "value: an empty node has no value"},
      {R"({"type": "list", "value": {"a": 1}})", "value: expected an array of nodes"},
      {R"({"type": "list", "value": [{"type": "int", "value": 1}, 2]})",
       "value[1]: expected a node"},
      {R"({"type": "list", "value": [{"type": "bool", "value": true}, {"type": "x"}]})",
       "value[1].type: unknown type"},
      {R"({"type": "string", "value": "", "name": 5})", "name: must be a text"},
      {R"({"type": "string", "value": "", "attributes": {"id": 5}})",
       "attributes.id: an attribute's value must be a text"},
      {R"({"type": "string", "value": "", "attributes": ["id"]})",
       "attributes: expected an object of texts"},
      {R"({"Task": {"Hour": 99999999999}})", "Task.Hour: integer 99999999999 is outside"},
      {R"({"Ids": ["a", 0.5]})", "Ids[1]: a number must be whole"},
      {deep, "nested deeper than 64 levels"},
      {deepObject, "nested deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 80));
    std::string error;
    // ordered_json::parse would throw on malformed text, so every input here is valid JSON that
    // only the node reader refuses.
    EXPECT_FALSE(JsonToVariant(ordered_json::parse(c.input), &error));
    // Only a substring must match, so wording after it, such as the allowed range, may change
    // without breaking these cases.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(VariantJsonTest, SixtyFourLevelsAreStillTaken) {
  std::string json = R"({"type": "int", "value": 1})";
  // 63 wrappers around the int node give exactly 64 levels, the deepest input accepted.
  for (int i = 0; i < 63; ++i) json = R"({"type": "list", "value": [)" + json + "]}";
  std::string error;
  EXPECT_TRUE(JsonToVariant(ordered_json::parse(json), &error)) << error;
}

}  // namespace
}  // namespace tsched
