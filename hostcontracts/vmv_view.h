// Read-only views over VmVariant nodes and wide texts.
//
// A view never owns what it looks at. Every view is safe over a null node:
// it reads as empty (type 0, empty name and text, no elements), and indexing
// a missing child gives another null view, so that chains such as
// view[L"Task"][L"SCHEDULER_ENABLED"].Int() need no checks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostcontracts/vm_variant.h"

class VmvView {
 public:
  explicit VmvView(const VmVariant* node = nullptr) : node_(node) {}

  const VmVariant* Node() const { return node_; }
  bool IsNull() const { return node_ == nullptr; }
  explicit operator bool() const { return node_ != nullptr; }

  // The first element of a list with exactly this name; a null view when the
  // node is not a list, the name is null or no element has it.
  VmvView operator[](const wchar_t* name) const;
  // The element at a position; a null view when out of range or not a list.
  VmvView operator[](int index) const { return At(index < 0 ? Count() : std::size_t(index)); }
  VmvView At(std::size_t index) const;

  // The type code; 0 for a null view.
  std::uint32_t Type() const { return node_ != nullptr ? node_->type : VMV_EMPTY; }
  const wchar_t* Name() const;
  // The text of a string node; the empty text for anything else.
  const wchar_t* String() const;
  // An integer node's value, a boolean's 0 or 1; 0 for anything else.
  std::int32_t Int() const;
  // A boolean node's value, true for a non-zero integer; false otherwise.
  bool Bool() const;
  // The list's element count followed by its elements; an empty list for
  // anything that is not a list.
  const VmvListData* List() const;
  std::size_t Count() const { return List()->count; }

  // The attribute of this name; a null view when absent.
  VmvView Attribute(const wchar_t* name) const;
  // The text of a string attribute; the empty text when absent or not text.
  const wchar_t* AttributeValue(const wchar_t* name) const { return Attribute(name).String(); }

 private:
  const VmVariant* node_;
};

// A wide text that may be null. A null text reads as the empty text.
class VmvStringView {
 public:
  explicit VmvStringView(const wchar_t* text) : text_(text != nullptr ? text : L"") {}

  // Equality with another text (null reads as empty). With ignoreCase set
  // letters compare without regard to case.
  bool Equals(const wchar_t* other, bool ignoreCase = false) const;
  bool IsEmpty() const { return *text_ == L'\0'; }
  const wchar_t* c_str() const { return text_; }

 private:
  const wchar_t* text_;
};
