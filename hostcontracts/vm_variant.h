// VmVariant: the tree-shaped variant record that crosses every business
// object call.
//
// A node has a name, a type code, a value and optional attributes (named
// nodes of their own). Nodes handed from one side to the other live in one
// self-contained block: every child, attribute and text of a tree sits in the
// same allocation as its root, so freeing the root (VmVariantHelper::Delete
// or BLFree) releases the whole tree. Blocks are read-only once built; the
// builders (vmv_builder.h) make new ones.
#pragma once

#include <cstdint>

// Type codes.
enum VmvType : std::uint32_t {
  VMV_EMPTY = 0,
  VMV_BOOL = 2,    // boolValue: 0 or 1
  VMV_INT = 3,     // intValue: 32-bit signed
  VMV_STRING = 6,  // stringValue: wide text, never null in a built node
  VMV_LIST = 7,    // list: element count first, then the elements
};

struct VmVariant;

struct VmvListData {
  std::uint32_t count;
  const VmVariant* items;  // `count` consecutive nodes
};

struct VmVariant {
  std::uint32_t type;            // a VmvType
  std::uint32_t attributeCount;  // number of nodes at `attributes`
  const wchar_t* name;           // never null in a built node; "" when unnamed
  const VmVariant* attributes;
  union {
    std::int32_t boolValue;
    std::int32_t intValue;
    const wchar_t* stringValue;
    VmvListData list;
  };
};
