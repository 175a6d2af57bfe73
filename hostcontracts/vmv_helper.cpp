/*
 * Validates, renders, copies and frees VmVariant trees. Every public entry that reads a tree runs
 * the recursive validator first, so rendering and copying only walk trees with known types,
 * non-null names and bounded depth. Rendering builds a std::wstring and hands it to
 * vmv_internal::BuildTextBlock. Copying goes through vmv_internal::ToTree and BuildBlock, while
 * deletion and the live count defer to vmv_internal.
 */
#include "hostcontracts/vmv_helper.h"

#include <cwchar>
#include <string>

#include "hostcontracts/vmv_block.h"

namespace VmVariantHelper {
namespace {

// Checks a node and, recursively, its list elements and attributes, each one level deeper than its
// parent. The root is at depth 0, so a node at exactly kMaxDepth still passes and one below it
// fails. Attributes are checked as whole nodes, so an attribute may itself carry a list.
bool ValidateAt(const VmVariant* node, int depth) {
  if (node == nullptr || depth > vmv_internal::kMaxDepth || node->name == nullptr) {
    return false;
  }
  switch (node->type) {
    case VMV_EMPTY:
    case VMV_INT:
      break;
    case VMV_BOOL:
      if (node->boolValue != 0 && node->boolValue != 1) return false;
      break;
    case VMV_STRING:
      if (node->stringValue == nullptr) return false;
      break;
    case VMV_LIST:
      // A non-zero count with no array would make the loop below read through null.
      if (node->list.count > 0 && node->list.items == nullptr) return false;
      for (std::uint32_t i = 0; i < node->list.count; ++i) {
        if (!ValidateAt(node->list.items + i, depth + 1)) return false;
      }
      break;
    default:
      return false;
  }
  if (node->attributeCount > 0 && node->attributes == nullptr) {
    return false;
  }
  for (std::uint32_t i = 0; i < node->attributeCount; ++i) {
    if (!ValidateAt(node->attributes + i, depth + 1)) return false;
  }
  return true;
}

void AppendQuoted(std::wstring* out, const wchar_t* text) {
  out->push_back(L'"');
  out->append(text != nullptr ? text : L"");
  out->push_back(L'"');
}

// Appends one line per node, with the separator before every line but the first. A list named Jobs
// with two elements renders as "Jobs (2)", followed by two lines indented by two spaces each.
void Render(const VmVariant* node, int depth, const wchar_t* separator, std::wstring* out) {
  if (!out->empty()) {
    out->append(separator);
  }
  out->append(static_cast<std::size_t>(depth) * 2, L' ');
  out->append(node->name != nullptr && *node->name != L'\0' ? node->name : L"(unnamed)");
  // String values are quoted and integer and boolean values print as a number. Lists and empty
  // values leave nothing between = and ].
  for (std::uint32_t i = 0; node->attributes != nullptr && i < node->attributeCount; ++i) {
    const VmVariant& attribute = node->attributes[i];
    out->push_back(L'[');
    out->append(attribute.name != nullptr ? attribute.name : L"");
    out->push_back(L'=');
    if (attribute.type == VMV_STRING) {
      AppendQuoted(out, attribute.stringValue);
    } else if (attribute.type == VMV_INT || attribute.type == VMV_BOOL) {
      out->append(std::to_wstring(attribute.intValue));
    }
    out->push_back(L']');
  }
  switch (node->type) {
    case VMV_BOOL:
      out->append(node->boolValue != 0 ? L" = true" : L" = false");
      break;
    case VMV_INT:
      out->append(L" = ").append(std::to_wstring(node->intValue));
      break;
    case VMV_STRING:
      out->append(L" = ");
      AppendQuoted(out, node->stringValue);
      break;
    case VMV_LIST:
      out->append(L" (").append(std::to_wstring(node->list.count)).append(L")");
      for (std::uint32_t i = 0; i < node->list.count; ++i) {
        Render(node->list.items + i, depth + 1, separator, out);
      }
      break;
    default:
      out->append(L" = (empty)");
      break;
  }
}

}  // namespace

wchar_t* NewString(const wchar_t* text, blframework::IBLAllocator* allocator) {
  const wchar_t* source = text != nullptr ? text : L"";
  return vmv_internal::BuildTextBlock(source, std::wcslen(source), allocator);
}

wchar_t* NewNatural(const VmVariant* node, const wchar_t* separator,
                    blframework::IBLAllocator* allocator) {
  std::wstring text;
  // A null or malformed tree is never walked, but the caller still gets a text block naming the
  // case.
  if (!Validate(node)) {
    text = node == nullptr ? L"(null)" : L"(malformed)";
  } else {
    Render(node, 0, separator != nullptr ? separator : L"\n", &text);
  }
  return vmv_internal::BuildTextBlock(text.data(), text.size(), allocator);
}

bool Validate(const VmVariant* node) { return ValidateAt(node, 0); }

VmVariant* Copy(const VmVariant* node, blframework::IBLAllocator* allocator) {
  vmv_internal::TreeNode tree;
  if (!Validate(node) || !vmv_internal::ToTree(node, &tree)) {
    return nullptr;
  }
  return vmv_internal::BuildBlock(tree, allocator);
}

// Null succeeds without calling FreeBlock.
bool Delete(const VmVariant* node) { return node == nullptr || vmv_internal::FreeBlock(node); }

bool Delete(const wchar_t* text) { return text == nullptr || vmv_internal::FreeBlock(text); }

std::size_t LiveCount() { return vmv_internal::LiveBlockCount(); }

}  // namespace VmVariantHelper
