// PropertyContainer::queryData: any XPath read, answered as variant data.
#include <cmath>
#include <limits>

#include "hostcontracts/container_document.h"
#include "hostcontracts/xml_text.h"
#include "hostcontracts/xml_vmv_mapping.h"

namespace VmVariantHelper {
namespace BOProperty {
namespace {

// Nonzero results of queryData; success is 0.
enum QueryStatus : LONG {
  kBadArgument = 1,
  kBadPath = 2,
  kNothingSelected = 3,
  kOutOfMemory = 4,
};

// Converts one selected XPath node into a TreeNode, returning false for nodes it cannot represent,
// which queryData then skips. An element becomes its subtree through xml_vmv::ToTree with `deep`
// passed on; a document becomes its root element, or false when it has none.
bool NodeTree(const xmlNode* node, const xml_schema::SchemaModel* schema, bool deep,
              vmv_internal::TreeNode* out) {
  switch (node->type) {
    case XML_ELEMENT_NODE:
      xml_vmv::ToTree(node, schema, deep, out);
      return true;
    case XML_DOCUMENT_NODE:
      if (xmlDocGetRootElement(reinterpret_cast<const xmlDoc*>(node)) == nullptr) return false;
      xml_vmv::ToTree(xmlDocGetRootElement(reinterpret_cast<const xmlDoc*>(node)), schema, deep,
                      out);
      return true;
    case XML_ATTRIBUTE_NODE:
    // Attributes and text nodes both become string nodes; only attributes keep their name, text
    // nodes stay unnamed.
    case XML_TEXT_NODE: {
      out->type = VMV_STRING;
      out->name = node->type == XML_ATTRIBUTE_NODE
                      ? xml_text::Utf8ToWide(reinterpret_cast<const char*>(node->name))
                      : std::wstring();
      // xmlNodeGetContent hands back an allocated copy, released with xmlFree once converted.
      xmlChar* value = xmlNodeGetContent(node);
      out->text = xml_text::Utf8ToWide(reinterpret_cast<const char*>(value));
      xmlFree(value);
      return true;
    }
    // Any other node type, such as a comment, is skipped.
    default:
      return false;
  }
}

}  // namespace

// Evaluates `path` against this container's node and hands the caller one built VmVariant; every
// failure after the first check is also reported through document_->Fail.
LONG PropertyContainer::queryData(const wchar_t* path, VmVariant** out, bool deep,
                                  blframework::IBLAllocator* allocator) {
  // Without an out pointer there is nothing to clear, so this is the one return that skips both
  // *out and Fail.
  if (out == nullptr) return kBadArgument;
  *out = nullptr;
  // From here *out is already null, so every failure leaves the caller with no node.
  if (node_ == nullptr || path == nullptr) {
    document_->Fail("no path or no container");
    return kBadArgument;
  }
  std::string error;
  internal::XPathObjectPtr result = internal::EvaluatePath(node_, path, &error);
  if (!result) {
    document_->Fail(error);
    return kBadPath;
  }
  vmv_internal::TreeNode tree;
  switch (result->type) {
    case XPATH_NODESET: {
      std::vector<vmv_internal::TreeNode> nodes;
      const xmlNodeSet* set = result->nodesetval;
      // An empty node set may come with a null nodesetval, which the guard treats as zero nodes.
      for (int i = 0; set != nullptr && i < set->nodeNr; ++i) {
        vmv_internal::TreeNode node;
        if (NodeTree(set->nodeTab[i], document_->schema(), deep, &node)) {
          nodes.push_back(std::move(node));
        }
      }
      if (nodes.empty()) {
        document_->Fail("path '" + xml_text::PathToUtf8(path) + "' selects nothing");
        return kNothingSelected;
      }
      // A single node comes back as itself, not wrapped; two or more become an unnamed list.
      if (nodes.size() == 1) {
        tree = std::move(nodes[0]);
      } else {
        tree.type = VMV_LIST;
        tree.children = std::move(nodes);
      }
      break;
    }
    case XPATH_BOOLEAN:
      tree.type = VMV_BOOL;
      tree.number = result->boolval != 0 ? 1 : 0;
      break;
    case XPATH_NUMBER:
      // Numbers that are whole and fit in 32 bits become integers, so count() over three nodes
      // gives int 3; 2.5, infinities and NaN fall back to the XPath text form, e.g. the string
      // "2.5".
      if (std::isfinite(result->floatval) && std::trunc(result->floatval) == result->floatval &&
          result->floatval >= std::numeric_limits<std::int32_t>::min() &&
          result->floatval <= std::numeric_limits<std::int32_t>::max()) {
        tree.type = VMV_INT;
        tree.number = static_cast<std::int32_t>(result->floatval);
      } else {
        tree.type = VMV_STRING;
        xmlChar* text = xmlXPathCastNumberToString(result->floatval);
        tree.text = xml_text::Utf8ToWide(reinterpret_cast<const char*>(text));
        xmlFree(text);
      }
      break;
    case XPATH_STRING:
      tree.type = VMV_STRING;
      tree.text = xml_text::Utf8ToWide(reinterpret_cast<const char*>(result->stringval));
      break;
    // Any other result type is reported the same way as an empty selection.
    default:
      document_->Fail("path '" + xml_text::PathToUtf8(path) + "' gives no usable result");
      return kNothingSelected;
  }
  *out = vmv_internal::BuildBlock(tree, allocator);
  // BuildBlock also returns null for a tree deeper than kMaxDepth, which is reported here as out
  // of memory too.
  if (*out == nullptr) {
    document_->Fail("out of memory");
    return kOutOfMemory;
  }
  return 0;
}

}  // namespace BOProperty
}  // namespace VmVariantHelper
