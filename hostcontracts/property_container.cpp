/*
 * Implements property, container and iterator handles over a libxml2 tree owned by a shared
 * ContainerDocument. Each handle holds the document by shared pointer and registers the address of
 * its node pointer with it. RemoveNode clears every registered pointer into a removed subtree, so
 * a handle to removed data sees null and reports that instead of reaching a freed node. Containers
 * are elements whose mapped type is VMV_LIST; every other element is a property. Errors go through
 * Fail, which stores the text as the document's last error and returns false so callers can return
 * it directly.
 */
#include "hostcontracts/property_container.h"

#include <cstring>

#include "hostcontracts/container_document.h"
#include "hostcontracts/vmv_helper.h"
#include "hostcontracts/xml_text.h"
#include "hostcontracts/xml_vmv_mapping.h"

namespace VmVariantHelper {
namespace BOProperty {
namespace {

// libxml2 strings are unsigned char; these two helpers only reinterpret between that and char.
const xmlChar* X(const std::string& text) { return reinterpret_cast<const xmlChar*>(text.c_str()); }
const char* C(const xmlChar* text) { return reinterpret_cast<const char*>(text); }

// The rule applies only to an id attribute on a Task element that contains a double quote.
bool IsTaskIdWithQuote(const xmlNode* node, const std::string& name, const std::string& value) {
  return std::strcmp(C(node->name), "Task") == 0 && name == "id" &&
         value.find('"') != std::string::npos;
}

// The rules that keep a stored task addressable, applied to data before it
// enters the container.
bool CheckTaskIds(const xmlNode* node, std::string* error) {
  for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
    // The attribute's content is its value joined into one string. Null is read as empty and must
    // be freed.
    xmlChar* value = xmlNodeGetContent(reinterpret_cast<const xmlNode*>(a));
    const bool bad = IsTaskIdWithQuote(node, C(a->name), value != nullptr ? C(value) : "");
    xmlFree(value);
    if (bad) {
      *error = "a task name may not contain a double quote";
      return false;
    }
  }
  // Recurses into element children, so the whole subtree is checked before it is linked into the
  // container.
  for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE && !CheckTaskIds(child, error)) return false;
  }
  return true;
}

bool HasChildNamed(const xmlNode* parent, const xmlChar* name) {
  for (const xmlNode* child = parent->children; child != nullptr; child = child->next) {
    // Only direct element children are compared, so a property of the same name deeper down does
    // not count as a duplicate.
    if (child->type == XML_ELEMENT_NODE && xmlStrEqual(child->name, name)) return true;
  }
  return false;
}

}  // namespace

namespace internal {

ContainerDocument::ContainerDocument(xml_safe::DocPtr doc,
                                     std::shared_ptr<const xml_schema::SchemaModel> schema,
                                     std::shared_ptr<std::wstring> errors)
    : doc_(std::move(doc)), schema_(std::move(schema)), errors_(std::move(errors)) {
  // Guarantees Fail always has a string to write to.
  if (!errors_) errors_ = std::make_shared<std::wstring>();
}

PropertyContainer* ContainerDocument::NewContainer(xmlNode* node) {
  // A null node gives a null handle; currentContainer relies on this at the end of iteration.
  return node != nullptr ? new PropertyContainer(shared_from_this(), node) : nullptr;
}

AProperty* ContainerDocument::NewProperty(xmlNode* node) {
  return node != nullptr ? new AProperty(shared_from_this(), node) : nullptr;
}

PropertyIterator* ContainerDocument::NewIterator(xmlNode* parent) {
  return new PropertyIterator(shared_from_this(), parent);
}

void ContainerDocument::RemoveNode(xmlNode* node) {
  for (xmlNode** slot : slots_) {
    // Walks up from each registered pointer. A slot pointing at the removed node or anywhere below
    // it is cleared; for example, an iterator standing on a child of the removed container becomes
    // done.
    for (const xmlNode* walk = *slot; walk != nullptr; walk = walk->parent) {
      if (walk == node) {
        *slot = nullptr;
        break;
      }
    }
  }
  // Slots are cleared before the node is freed, because the parent walk above must read live
  // nodes.
  ForgetSubtree(node);
  xmlUnlinkNode(node);
  xmlFreeNode(node);
}

bool ContainerDocument::Fail(const std::string& text) {
  *errors_ = xml_text::Utf8ToWide(text);
  return false;
}

std::shared_ptr<ContainerDocument> DocumentFromData(const VmVariant* data,
                                                    std::shared_ptr<std::wstring> errors,
                                                    std::string* error) {
  if (!VmVariantHelper::Validate(data)) {
    *error = data == nullptr ? "no data" : "malformed data";
    return nullptr;
  }
  xml_safe::EnsureInitialised();
  xml_safe::DocPtr doc(xmlNewDoc(X("1.0")));
  if (!doc) {
    *error = "out of memory";
    return nullptr;
  }
  xmlNode* root = xml_vmv::BuildElement(doc.get(), data, nullptr, error);
  // BuildElement has set error already, and DocPtr frees the empty document.
  if (root == nullptr) return nullptr;
  xmlDocSetRootElement(doc.get(), root);
  // No schema: node types come from the data itself.
  return std::make_shared<ContainerDocument>(std::move(doc), nullptr, std::move(errors));
}

}  // namespace internal

// PropertyBase

PropertyBase::PropertyBase(std::shared_ptr<internal::ContainerDocument> document, xmlNode* node)
    : document_(std::move(document)), node_(node) {
  // Lets RemoveNode null node_ when this handle's node or one of its ancestors is removed.
  document_->Register(&node_);
}

PropertyBase::~PropertyBase() { document_->Unregister(&node_); }

const wchar_t* PropertyBase::getName() {
  // The returned pointer stays valid until the next getName call on the same handle.
  nameCache_ = node_ != nullptr ? xml_text::Utf8ToWide(C(node_->name)) : std::wstring();
  return nameCache_.c_str();
}

std::uint32_t PropertyBase::getType() const {
  return node_ != nullptr ? xml_vmv::NodeType(node_, document_->schema()) : VMV_EMPTY;
}

VmVariant* PropertyBase::getData(blframework::IBLAllocator* allocator) const {
  if (node_ == nullptr) return nullptr;
  vmv_internal::TreeNode tree;
  xml_vmv::ToTree(node_, document_->schema(), true, &tree);
  return vmv_internal::BuildBlock(tree, allocator);
}

const wchar_t* PropertyBase::getAttribute(const wchar_t* name) {
  std::string key;
  if (node_ == nullptr || name == nullptr || !xml_text::WideToXmlUtf8(name, &key)) return nullptr;
  xmlChar* value = xmlGetNoNsProp(node_, X(key));
  if (value == nullptr) return nullptr;
  // Cached like the name; the next getAttribute call replaces it.
  attributeCache_ = xml_text::Utf8ToWide(C(value));
  xmlFree(value);
  return attributeCache_.c_str();
}

bool PropertyBase::addAttribute(const wchar_t* name, const wchar_t* value) {
  if (node_ == nullptr) return document_->Fail("the container was removed");
  std::string key;
  std::string text;
  if (name == nullptr || !xml_text::WideToXmlUtf8(name, &key) || !xml_vmv::IsXmlName(key)) {
    return document_->Fail("attribute name is not an XML name");
  }
  if (!xml_text::WideToXmlUtf8(value != nullptr ? value : L"", &text)) {
    return document_->Fail("attribute '" + key + "' holds a character that XML cannot carry");
  }
  // Applies the same rule as CheckTaskIds to a single attribute write.
  if (IsTaskIdWithQuote(node_, key, text)) {
    return document_->Fail("a task name may not contain a double quote");
  }
  if (xmlSetProp(node_, X(key), X(text)) == nullptr) return document_->Fail("out of memory");
  document_->NoteAttributeChanged(node_);
  return true;
}

// AProperty

bool AProperty::setValue(const VmVariant* value) {
  if (node_ == nullptr) return document_->Fail("the property was removed");
  // Lists are refused, so a container can never be overwritten through a property handle.
  if (value == nullptr || value->type == VMV_LIST || !VmVariantHelper::Validate(value)) {
    return document_->Fail("a property value must be a scalar");
  }
  const xml_schema::SchemaModel* schema = document_->schema();
  // Without a schema, VMV_EMPTY is passed as the target and ScalarText reports the type to store.
  std::uint32_t target = schema != nullptr ? schema->TypeOf(C(node_->name)) : VMV_EMPTY;
  if (target == VMV_LIST) return document_->Fail("not a property");
  std::string text;
  std::uint32_t stored = 0;
  std::string error;
  if (!xml_vmv::ScalarText(value, target, &text, &stored, &error)) {
    return document_->Fail(std::string(C(node_->name)) + ": " + error);
  }
  document_->changed = true;
  if (!xml_vmv::SetElementText(node_, text)) return document_->Fail("out of memory");
  // Records the type ScalarText chose, so later getType and getData calls read it back.
  xml_vmv::SetNodeType(node_, stored);
  return true;
}

// PropertyContainer

bool PropertyContainer::Select(const wchar_t* path, std::vector<xmlNode*>* nodes) {
  // A removed container fails without writing error text.
  if (node_ == nullptr) return false;
  std::string error;
  if (!internal::SelectElements(node_, path, nodes, &error)) {
    document_->Fail(error);
    return false;
  }
  return true;
}

PropertyContainer* PropertyContainer::getContainer(const wchar_t* path) {
  std::vector<xmlNode*> nodes;
  if (!Select(path, &nodes)) return nullptr;
  // Exactly one match that is a container; zero or several matches give null.
  if (nodes.size() != 1 || xml_vmv::NodeType(nodes[0], document_->schema()) != VMV_LIST) {
    return nullptr;
  }
  return document_->NewContainer(nodes[0]);
}

// Unlike getContainer, this takes the first container among several matches;
// Source::getOwnerContainer uses it for parent paths.
PropertyContainer* PropertyContainer::findContainer(const wchar_t* path) {
  std::vector<xmlNode*> nodes;
  if (!Select(path, &nodes)) return nullptr;
  for (xmlNode* node : nodes) {
    if (xml_vmv::NodeType(node, document_->schema()) == VMV_LIST) {
      return document_->NewContainer(node);
    }
  }
  return nullptr;
}

PropertyContainer* PropertyContainer::findChild(const wchar_t* name, const wchar_t* attribute,
                                                std::wstring_view value) {
  std::string element;
  std::string key;
  std::string text;
  if (node_ == nullptr || name == nullptr || attribute == nullptr ||
      !xml_text::WideToXmlUtf8(name, &element) || !xml_text::WideToXmlUtf8(attribute, &key) ||
      !xml_text::WideToXmlUtf8(std::wstring(value), &text)) {
    return nullptr;
  }
  xmlNode* found = document_->FindChild(node_, element, key, text);
  if (found != nullptr && xml_vmv::NodeType(found, document_->schema()) == VMV_LIST) {
    return document_->NewContainer(found);
  }
  if (found == nullptr) return nullptr;
  // The first of that value is not a container: a later one may be.
  for (xmlNode* child = node_->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE || element != C(child->name)) continue;
    for (xmlAttr* property = child->properties; property != nullptr; property = property->next) {
      // Namespaced attributes and other names are skipped. The break below stops after the one
      // attribute with this name.
      if (property->ns != nullptr || key != C(property->name)) continue;
      // An attribute's value is one text node, or none when empty.
      const xmlNode* content = property->children;
      const bool single =
          content == nullptr || (content->next == nullptr && content->type == XML_TEXT_NODE);
      bool equal = false;
      if (single) {
        equal = content == nullptr ? text.empty() : text == C(content->content);
      } else {
        // Values made of several nodes are joined before comparing.
        xmlChar* joined = xmlGetNoNsProp(child, property->name);
        equal = joined != nullptr && text == C(joined);
        xmlFree(joined);
      }
      if (equal && xml_vmv::NodeType(child, document_->schema()) == VMV_LIST) {
        return document_->NewContainer(child);
      }
      break;
    }
  }
  return nullptr;
}

PropertyContainer* PropertyContainer::appendContainer(const wchar_t* name) {
  if (node_ == nullptr) {
    document_->Fail("the container was removed");
    return nullptr;
  }
  std::string key;
  if (name == nullptr || !xml_text::WideToXmlUtf8(name, &key) || !xml_vmv::IsXmlName(key)) {
    document_->Fail("container name is not an XML name");
    return nullptr;
  }
  const xml_schema::SchemaModel* schema = document_->schema();
  // With a schema, the name must be a container type there; without one, any XML name is accepted.
  if (schema != nullptr && schema->TypeOf(key) != VMV_LIST) {
    document_->Fail("'" + key + "' is not a container of the schema");
    return nullptr;
  }
  xmlNode* child = xmlNewDocNode(document_->doc(), nullptr, X(key), nullptr);
  if (child == nullptr) {
    document_->Fail("out of memory");
    return nullptr;
  }
  // Marks the element as a list so NodeType treats it as a container even without a schema.
  xml_vmv::SetNodeType(child, VMV_LIST);
  xmlAddChild(node_, child);
  document_->NoteAdded(node_, child);
  return document_->NewContainer(child);
}

PropertyContainer* PropertyContainer::appendContainer(const VmVariant* data) {
  if (node_ == nullptr) {
    document_->Fail("the container was removed");
    return nullptr;
  }
  if (data == nullptr || data->type != VMV_LIST || !VmVariantHelper::Validate(data)) {
    document_->Fail("a container must be a well-formed list");
    return nullptr;
  }
  std::string error;
  xmlNode* child = xml_vmv::BuildElement(document_->doc(), data, document_->schema(), &error);
  if (child == nullptr) {
    document_->Fail(error);
    return nullptr;
  }
  // The node is not linked yet, so it is freed here and the tree is left unchanged.
  if (!CheckTaskIds(child, &error)) {
    xmlFreeNode(child);
    document_->Fail(error);
    return nullptr;
  }
  xmlAddChild(node_, child);
  document_->NoteAdded(node_, child);
  return document_->NewContainer(child);
}

bool PropertyContainer::removeContainer(const wchar_t* path) {
  if (node_ == nullptr) return document_->Fail("the container was removed");
  std::vector<xmlNode*> nodes;
  std::string error;
  if (!internal::SelectElements(node_, path, &nodes, &error)) return document_->Fail(error);
  bool removed = false;
  for (xmlNode* node : nodes) {
    // The document root is never removed, and properties matched by the path are skipped.
    if (node == document_->root() || xml_vmv::NodeType(node, document_->schema()) != VMV_LIST) {
      continue;
    }
    document_->RemoveNode(node);
    removed = true;
  }
  // Fails with text when the path matched no removable container.
  return removed ? true : document_->Fail("no container to remove");
}

bool PropertyContainer::erase(PropertyContainer* container) {
  if (container == nullptr || container->node_ == nullptr) {
    return document_->Fail("no container to erase");
  }
  // A handle from another document or to the root is refused.
  if (container->document_ != document_ || container->node_ == document_->root()) {
    return document_->Fail("the container cannot be erased from here");
  }
  document_->RemoveNode(container->node_);
  return true;
}

AProperty* PropertyContainer::get(const wchar_t* path) {
  std::vector<xmlNode*> nodes;
  if (!Select(path, &nodes)) return nullptr;
  // Exactly one match that is not a container.
  if (nodes.size() != 1 || xml_vmv::NodeType(nodes[0], document_->schema()) == VMV_LIST) {
    return nullptr;
  }
  return document_->NewProperty(nodes[0]);
}

bool PropertyContainer::append(const VmVariant* property) {
  if (node_ == nullptr) return document_->Fail("the container was removed");
  if (property == nullptr || property->type == VMV_LIST || !VmVariantHelper::Validate(property)) {
    return document_->Fail("a property must be a well-formed scalar");
  }
  std::string error;
  xmlNode* child = xml_vmv::BuildElement(document_->doc(), property, document_->schema(), &error);
  if (child == nullptr) return document_->Fail(error);
  // Property names are unique among direct children. The built node is freed before failing, and
  // the tree is left unchanged.
  if (HasChildNamed(node_, child->name)) {
    const std::string name = C(child->name);
    xmlFreeNode(child);
    return document_->Fail("the container already holds '" + name + "'");
  }
  xmlAddChild(node_, child);
  document_->NoteAdded(node_, child);
  return true;
}

bool PropertyContainer::remove(const wchar_t* path) {
  if (node_ == nullptr) return document_->Fail("the container was removed");
  std::vector<xmlNode*> nodes;
  std::string error;
  if (!internal::SelectElements(node_, path, &nodes, &error)) return document_->Fail(error);
  bool removed = false;
  for (xmlNode* node : nodes) {
    // Only properties are removed here; containers need removeContainer.
    if (xml_vmv::NodeType(node, document_->schema()) == VMV_LIST) continue;
    document_->RemoveNode(node);
    removed = true;
  }
  return removed ? true : document_->Fail("no property to remove");
}

PropertyIterator* PropertyContainer::createIterator() {
  return node_ != nullptr ? document_->NewIterator(node_) : nullptr;
}

const wchar_t* PropertyContainer::getLastError() const { return document_->LastError(); }

// PropertyIterator

PropertyIterator::PropertyIterator(std::shared_ptr<internal::ContainerDocument> document,
                                   xmlNode* parent)
    : document_(std::move(document)), parent_(parent), current_(nullptr) {
  document_->Register(&parent_);
  // Both pointers are registered, so removing the parent or the current container ends iteration
  // instead of leaving a pointer to a freed node.
  document_->Register(&current_);
  first();
}

PropertyIterator::~PropertyIterator() {
  document_->Unregister(&parent_);
  document_->Unregister(&current_);
}

namespace {

xmlNode* NextContainer(xmlNode* node, const xml_schema::SchemaModel* schema) {
  for (; node != nullptr; node = node->next) {
    // Text nodes and property elements are skipped, so the iterator visits containers only.
    if (node->type == XML_ELEMENT_NODE && xml_vmv::NodeType(node, schema) == VMV_LIST) {
      return node;
    }
  }
  return nullptr;
}

}  // namespace

void PropertyIterator::first() {
  current_ = parent_ != nullptr ? NextContainer(parent_->children, document_->schema()) : nullptr;
}

void PropertyIterator::next() {
  // Once done, next keeps the iterator done.
  if (current_ != nullptr) current_ = NextContainer(current_->next, document_->schema());
}

bool PropertyIterator::isDone() const { return current_ == nullptr; }

PropertyContainer* PropertyIterator::currentContainer() const {
  // Returns null when done, because NewContainer maps a null node to null.
  return document_->NewContainer(current_);
}

}  // namespace BOProperty
}  // namespace VmVariantHelper
