/*
 * Exercises the variant library end to end: builders lay trees out as blocks, VmvView reads them,
 * VmVariantHelper validates, copies, prints and frees them, and BasicUtils transports, appends to
 * and converts them. Tests in VmVariantTest run under a fixture that compares the count of live
 * blocks before and after, so each test must release every block it makes, mostly through AutoPtr.
 * CountingAllocator lets tests see which allocator a build used and which one a free went back to.
 */
#include <cwchar>
#include <string>

#include <gtest/gtest.h>

#include "hostcontracts/basic_utils.h"
#include "hostcontracts/vmv_builder.h"
#include "hostcontracts/vmv_helper.h"
#include "hostcontracts/vmv_view.h"

namespace {

using VmVariantHelper::AutoPtr;

// Counts what it hands out, so tests see which allocator a free reached.
class CountingAllocator final : public blframework::IBLAllocator {
 public:
  // Every request is counted, including ones that fail; while failNext is set each request returns
  // null without allocating.
  void* Alloc(std::size_t size) override {
    ++allocs;
    return failNext ? nullptr : ::operator new(size);
  }
  void Free(void* memory) override {
    ++frees;
    ::operator delete(memory);
  }
  int allocs = 0;
  int frees = 0;
  bool failNext = false;
};

// A task-like tree: a list with an attribute and one value of each type.
VmvList SampleTask() {
  VmvList task(L"Task");
  task.AppendAttribute(VmvString(L"id", L"Daily Scan"));
  task.Append(VmvString(L"SCHEDULER_TASK_TYPE", L"Scan"));
  task.Append(VmvInt(L"SCHEDULER_START_HOUR", -7));
  task.Append(VmvBool(L"SCHEDULER_ENABLED", true));
  task.Append(VmvList(L"Empty"));
  return task;
}

class VmVariantTest : public ::testing::Test {
 protected:
  void SetUp() override { liveAtStart_ = VmVariantHelper::LiveCount(); }
  // A higher count at the end means a block built during the test was never freed.
  void TearDown() override { EXPECT_EQ(VmVariantHelper::LiveCount(), liveAtStart_); }

 private:
  std::size_t liveAtStart_ = 0;
};

TEST_F(VmVariantTest, BuiltTreeReadsBackThroughViews) {
  // A list named Tasks holding SampleTask as its only element.
  VmvList root(L"Tasks", SampleTask());
  AutoPtr<> node(root.BuildNewVmVariant());
  ASSERT_TRUE(node);
  ASSERT_TRUE(VmVariantHelper::Validate(node.get()));

  VmvView view(node.get());
  EXPECT_EQ(view.Type(), VMV_LIST);
  EXPECT_EQ(view.List()->count, 1u);
  // Indexing by name finds the element with that exact name; by number it is a position, so [1] is
  // the second element and At(3) the fourth.
  VmvView task = view[L"Task"];
  EXPECT_STREQ(task.AttributeValue(L"id"), L"Daily Scan");
  EXPECT_STREQ(task[L"SCHEDULER_TASK_TYPE"].String(), L"Scan");
  EXPECT_EQ(task[L"SCHEDULER_START_HOUR"].Int(), -7);
  EXPECT_TRUE(task[L"SCHEDULER_ENABLED"].Bool());
  EXPECT_EQ(task[L"SCHEDULER_ENABLED"].Type(), VMV_BOOL);
  EXPECT_EQ(task[L"Empty"].Count(), 0u);
  EXPECT_STREQ(task[1].Name(), L"SCHEDULER_START_HOUR");
  EXPECT_STREQ(task.At(3).Name(), L"Empty");
}

TEST_F(VmVariantTest, MissingAndNullNodesReadAsEmpty) {
  AutoPtr<> node(SampleTask().BuildNewVmVariant());
  VmvView task(node.get());
  // Each view reaches nothing: a default view, an unknown name, positions 99 and -1 outside the
  // four elements, a null name, position 0 of an empty list and a name lookup inside a string
  // node.
  const VmvView missing[] = {VmvView(),
                             task[L"NoSuchKey"],
                             task[99],
                             task[-1],
                             task[static_cast<const wchar_t*>(nullptr)],
                             task[L"Empty"][0],
                             task[L"SCHEDULER_TASK_TYPE"][L"child of a string"]};
  for (const VmvView& view : missing) {
    EXPECT_STREQ(view.String(), L"");
    EXPECT_STREQ(view.Name(), L"");
    EXPECT_EQ(view.Int(), 0);
    EXPECT_FALSE(view.Bool());
    EXPECT_EQ(view.Type(), 0u);
    // List() of a missing node still returns something readable, with count 0.
    EXPECT_EQ(view.List()->count, 0u);
    EXPECT_STREQ(view.AttributeValue(L"id"), L"");
  }
  // A present value of another type reads as empty, not as garbage.
  EXPECT_STREQ(task[L"SCHEDULER_START_HOUR"].String(), L"");
  EXPECT_EQ(task[L"SCHEDULER_TASK_TYPE"].Int(), 0);
  EXPECT_EQ(task[L"SCHEDULER_TASK_TYPE"].List()->count, 0u);
}

TEST_F(VmVariantTest, NodeIsFreedThroughTheAllocatorThatBuiltIt) {
  CountingAllocator allocator;
  // The whole tree lies in one block, so the allocator sees exactly one request.
  VmVariant* node = SampleTask().BuildNewVmVariant(&allocator);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(allocator.allocs, 1);  // one self-contained block

  // A null allocator takes the copy from the default allocator, so deleting it below leaves the
  // counting allocator's frees at 1.
  VmVariant* copy = BasicUtils::buildVmVariantForTransport(node, nullptr);
  ASSERT_NE(copy, nullptr);
  // Deleting the original returns its block to the counting allocator that built it.
  EXPECT_TRUE(VmVariantHelper::Delete(node));
  EXPECT_EQ(allocator.frees, 1);
  // The transported copy stands alone once the original is gone.
  EXPECT_STREQ(VmvView(copy).AttributeValue(L"id"), L"Daily Scan");
  EXPECT_TRUE(VmVariantHelper::Delete(copy));
  EXPECT_EQ(allocator.frees, 1);

  // failNext stays set, so the next build gets no memory and returns null instead of a node.
  allocator.failNext = true;
  EXPECT_EQ(SampleTask().BuildNewVmVariant(&allocator), nullptr);
}

TEST_F(VmVariantTest, DeleteRefusesWhatItDidNotBuild) {
  AutoPtr<> node(SampleTask().BuildNewVmVariant());
  VmVariant onStack{};
  // An element inside a block is not the start of a live block, so Delete refuses it, as it does
  // the stack node; a null pointer counts as success.
  EXPECT_FALSE(VmVariantHelper::Delete(&node->list.items[0]));  // inside a block
  EXPECT_FALSE(VmVariantHelper::Delete(&onStack));
  EXPECT_TRUE(VmVariantHelper::Delete(static_cast<VmVariant*>(nullptr)));
  VmVariant* raw = node.release();
  EXPECT_TRUE(VmVariantHelper::Delete(raw));
  // The block is no longer live after the first Delete, so the second is refused.
  EXPECT_FALSE(VmVariantHelper::Delete(raw));  // a second free is refused
}

// Each case breaks one rule: 5 is no type code, a string has null text, a list claims 3 items with
// a null array, a boolean holds 2, an integer has a null name. Copy and appendNodeToAList must
// reject the same nodes, and the append must leave the list pointer null.
TEST_F(VmVariantTest, ValidateRejectsMalformedNodes) {
  wchar_t empty[] = L"";
  struct Case {
    const char* label;
    VmVariant node;
  };
  VmVariant unknownType{};
  unknownType.type = 5;
  unknownType.name = empty;
  VmVariant nullText{};
  nullText.type = VMV_STRING;
  nullText.name = empty;
  VmVariant listWithoutItems{};
  listWithoutItems.type = VMV_LIST;
  listWithoutItems.name = empty;
  listWithoutItems.list.count = 3;
  VmVariant oddBoolean{};
  oddBoolean.type = VMV_BOOL;
  oddBoolean.name = empty;
  oddBoolean.boolValue = 2;
  VmVariant nullName{};
  nullName.type = VMV_INT;
  const Case cases[] = {{"unknown type", unknownType},
                        {"null text", nullText},
                        {"list without items", listWithoutItems},
                        {"boolean neither 0 nor 1", oddBoolean},
                        {"null name", nullName}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(VmVariantHelper::Validate(&c.node));
    EXPECT_EQ(VmVariantHelper::Copy(&c.node), nullptr);
    VmVariant* list = nullptr;
    EXPECT_FALSE(BasicUtils::appendNodeToAList(&list, &c.node));
    EXPECT_EQ(list, nullptr);
  }
  EXPECT_FALSE(VmVariantHelper::Validate(nullptr));
}

TEST_F(VmVariantTest, NaturalTextShowsNamesValuesAndNesting) {
  AutoPtr<> node(SampleTask().BuildNewVmVariant());
  // Each node follows the separator on its own, indented two spaces per level, with attributes in
  // brackets and a list's element count in parentheses; a null node prints as (null).
  AutoPtr<wchar_t> text(VmVariantHelper::NewNatural(node.get(), L" | "));
  EXPECT_STREQ(text.get(),
               L"Task[id=\"Daily Scan\"] (4) |   SCHEDULER_TASK_TYPE = \"Scan\" |   "
               L"SCHEDULER_START_HOUR = -7 |   SCHEDULER_ENABLED = true |   Empty (0)");
  AutoPtr<wchar_t> none(VmVariantHelper::NewNatural(nullptr, L"\n"));
  EXPECT_STREQ(none.get(), L"(null)");
}

// 200 tasks of 40 integers each give over 8000 nodes; task 199's P39 holds 199*100+39 = 19939.
TEST_F(VmVariantTest, ThousandsOfNodesBuildViewTransportAndFree) {
  VmvList tasks(L"Tasks");
  for (int t = 0; t < 200; ++t) {
    VmvList task(L"Task");
    std::wstring id = L"task " + std::to_wstring(t);
    task.AppendAttribute(VmvString(L"id", id));
    for (int p = 0; p < 40; ++p) {
      task.Append(VmvInt((L"P" + std::to_wstring(p)).c_str(), t * 100 + p));
    }
    tasks.Append(std::move(task));
  }
  VmvList root(L"businessObject", tasks);
  AutoPtr<> node(root.BuildNewVmVariant());
  ASSERT_TRUE(VmVariantHelper::Validate(node.get()));
  CountingAllocator allocator;
  AutoPtr<> transported(BasicUtils::buildVmVariantForTransport(node.get(), &allocator));
  VmvView view(transported.get());
  EXPECT_EQ(view[L"Tasks"].Count(), 200u);
  EXPECT_STREQ(view[L"Tasks"][199].AttributeValue(L"id"), L"task 199");
  EXPECT_EQ(view[L"Tasks"][199][L"P39"].Int(), 19939);
  AutoPtr<wchar_t> text(VmVariantHelper::NewNatural(node.get(), L"\n"));
  EXPECT_GT(std::wcslen(text.get()), 8000u);
}

TEST_F(VmVariantTest, AppendNodeToAListKeepsNameAttributesAndElements) {
  AutoPtr<> list(SampleTask().BuildNewVmVariant());
  AutoPtr<> extra(VmvString(L"Extra", L"x").BuildNewVmVariant());
  // appendNodeToAList takes the pointer by address, so the list leaves AutoPtr for the call and
  // whatever pointer it leaves behind is owned again.
  VmVariant* raw = list.release();
  ASSERT_TRUE(BasicUtils::appendNodeToAList(&raw, extra.get()));
  list.reset(raw);
  VmvView view(list.get());
  EXPECT_STREQ(view.Name(), L"Task");
  EXPECT_STREQ(view.AttributeValue(L"id"), L"Daily Scan");
  // Four elements plus the appended one.
  EXPECT_EQ(view.Count(), 5u);
  EXPECT_STREQ(BasicUtils::findNodeInAList(list.get(), L"Extra")->stringValue, L"x");
  // Lookup is case-sensitive, and a null list finds nothing.
  EXPECT_EQ(BasicUtils::findNodeInAList(list.get(), L"extra"), nullptr);  // names are exact
  EXPECT_EQ(BasicUtils::findNodeInAList(nullptr, L"Extra"), nullptr);

  VmVariant* fresh = nullptr;
  // Appending through a null pointer creates a new list holding the one node.
  ASSERT_TRUE(BasicUtils::appendNodeToAList(&fresh, extra.get()));
  AutoPtr<> freshOwner(fresh);
  EXPECT_EQ(VmvView(fresh).Type(), VMV_LIST);
  EXPECT_EQ(VmvView(fresh).Count(), 1u);

  VmVariant* notAList = extra.get();
  // A non-list target is refused and the pointer is left as it was.
  EXPECT_FALSE(BasicUtils::appendNodeToAList(&notAList, extra.get()));
  EXPECT_EQ(notAList, extra.get());
}

TEST_F(VmVariantTest, ToAnyConvertsScalars) {
  struct Case {
    VmvBase node;
    bool intOk;
    std::int32_t asInt;
    bool textOk;
    const wchar_t* asText;
  };
  // A boolean converts to 1 and "true"; a string converts to an integer only when it reads as a
  // whole number within 32 bits, so "12x", "99999999999" and "" fail; a list converts to neither.
  const Case cases[] = {
      {VmvInt(L"i", -42), true, -42, true, L"-42"},
      {VmvBool(L"b", true), true, 1, true, L"true"},
      {VmvString(L"s", L"123"), true, 123, true, L"123"},
      {VmvString(L"s", L"12x"), false, 0, true, L"12x"},
      {VmvString(L"s", L"99999999999"), false, 0, true, L"99999999999"},
      {VmvString(L"s", L""), false, 0, true, L""},
      {VmvList(L"l"), false, 0, false, L""},
  };
  for (const Case& c : cases) {
    AutoPtr<> node(c.node.BuildNewVmVariant());
    SCOPED_TRACE(VmvView(node.get()).Name());
    BasicUtils::VmvToAny any(node.get());
    EXPECT_EQ(any.getType(), c.node.Type());
    std::int32_t number = 0;
    EXPECT_EQ(any.toInt(&number), c.intOk);
    if (c.intOk) {
      EXPECT_EQ(number, c.asInt);
    }
    std::wstring text;
    EXPECT_EQ(any.toString(&text), c.textOk);
    if (c.textOk) {
      EXPECT_EQ(text, c.asText);
    }
  }
  // A null node reads as type 0.
  EXPECT_EQ(BasicUtils::VmvToAny(nullptr).getType(), 0u);
}

TEST_F(VmVariantTest, NameValuePairsRenameCopies) {
  BasicUtils::NameValuePair text(L"a", L"value");
  BasicUtils::NameValuePair number(L"b", 5);
  BasicUtils::NameValuePair flag(L"c", false);
  // Built from an existing node, the pair keeps its value under the name d; a null node gives
  // VMV_EMPTY.
  BasicUtils::NameValuePair copied(L"d", number.node());
  BasicUtils::NameValuePair nothing(L"e", static_cast<const VmVariant*>(nullptr));
  EXPECT_STREQ(VmvView(text.node()).String(), L"value");
  EXPECT_EQ(VmvView(number.node()).Int(), 5);
  EXPECT_EQ(VmvView(flag.node()).Type(), VMV_BOOL);
  EXPECT_STREQ(copied.name(), L"d");
  EXPECT_EQ(VmvView(copied.node()).Int(), 5);
  EXPECT_EQ(VmvView(nothing.node()).Type(), VMV_EMPTY);
}

TEST(VmvStringViewTest, EqualsWithAndWithoutCase) {
  // A second argument of true compares without case; false compares exactly, and a prefix never
  // matches.
  EXPECT_TRUE(VmvStringView(L"Properties").Equals(L"PROPERTIES", true));
  EXPECT_FALSE(VmvStringView(L"Properties").Equals(L"PROPERTIES", false));
  EXPECT_FALSE(VmvStringView(L"Propertie").Equals(L"Properties", true));
  // A null view behaves as the empty text, equal to "" with the second argument left at its
  // default; a non-empty view does not equal null.
  EXPECT_TRUE(VmvStringView(nullptr).Equals(L""));
  EXPECT_TRUE(VmvStringView(nullptr).IsEmpty());
  EXPECT_FALSE(VmvStringView(L"x").Equals(nullptr));
}

}  // namespace
