// Handles on the nodes of a property container (an XML document kept in
// memory): PropertyBase for any node, AProperty for a typed scalar,
// PropertyContainer for a list node, PropertyIterator over a container's
// child containers.
//
// Ownership: every handle a call returns is new and owned by the caller,
// who gives it back with release(); handles keep the document they point
// into alive. A handle whose node was erased or removed stays safe to call:
// it reads as empty and every change fails.
//
// Paths are XPath 1.0, evaluated by libxml2 on the container as context
// node. A path whose first step is the container's own name addresses the
// container itself ("Task/SCHEDULER_ENABLED" and "/Task/SCHEDULER_ENABLED"
// on a "Task"; "/businessObject/Tasks" on the root); any other path is
// plain XPath from the container; one trailing "/" is ignored.
//
// Threads: a container and its handles are used by one thread at a time
// (the owner's lock).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hostcontracts/assignment_operator.h"
#include "hostcontracts/basic_utils.h"
#include "hostcontracts/bl_allocator.h"
#include "hostcontracts/vm_variant.h"

struct _xmlNode;

namespace VmVariantHelper {
namespace BOProperty {

namespace internal {
class ContainerDocument;
}
class AssignAccess;

class PropertyBase {
 public:
  PropertyBase(const PropertyBase&) = delete;
  PropertyBase& operator=(const PropertyBase&) = delete;

  // Gives the handle back. The node stays in its container.
  void release() { delete this; }

  // False once the node was erased or removed.
  bool isValid() const { return node_ != nullptr; }

  // The node's name; empty for a dead handle. Valid while the handle lives.
  const wchar_t* getName();
  // The node's variant type code (0 for a dead handle).
  std::uint32_t getType() const;

  // The node and everything under it as one new node from `allocator` (the
  // process heap when null); the caller frees it with
  // VmVariantHelper::Delete. Null for a dead handle or when memory ran out.
  VmVariant* getData(blframework::IBLAllocator* allocator = nullptr) const;

  // The attribute's text; null when absent. Valid until the next call on
  // this handle.
  const wchar_t* getAttribute(const wchar_t* name);
  // Adds or replaces an attribute. Refuses names that are not XML names,
  // texts XML cannot carry, and an "id" holding a double quote on a "Task"
  // (such a task could never be addressed by path).
  bool addAttribute(const wchar_t* name, const wchar_t* value);

 protected:
  PropertyBase(std::shared_ptr<internal::ContainerDocument> document, _xmlNode* node);
  virtual ~PropertyBase();

  friend class internal::ContainerDocument;
  friend class PropertyContainer;
  friend class AssignAccess;

  std::shared_ptr<internal::ContainerDocument> document_;
  _xmlNode* node_;
  std::wstring nameCache_;
  std::wstring attributeCache_;
};

class AProperty : public PropertyBase {
 public:
  // The property as a named scalar node (as getData). Caller frees it.
  VmVariant* getValue(blframework::IBLAllocator* allocator = nullptr) const {
    return getData(allocator);
  }
  // Stores a scalar value. Where the schema declares the property's type,
  // the value is taken as that type (an integer from a decimal text, a
  // boolean from 0, 1, "true" or "false"); false, changing nothing, when it
  // cannot be, or for a list.
  bool setValue(const VmVariant* value);

  // 0 when both properties have the same name, type and value; a positive
  // value otherwise. A null side compares as changed.
  static int compare(const AProperty* left, const AProperty* right);
  int compare(const AProperty* other) const { return compare(this, other); }

 private:
  friend class internal::ContainerDocument;
  using PropertyBase::PropertyBase;
};

class PropertyIterator;

class PropertyContainer : public PropertyBase {
 public:
  // The one container the path selects; null when it selects none, several
  // or a node that is not a container, or is not valid XPath.
  PropertyContainer* getContainer(const wchar_t* path);
  // The first container the path selects; null when none.
  PropertyContainer* findContainer(const wchar_t* path);

  // The first child container named `name` whose attribute `attribute`
  // is exactly `value`; null when none. Found through an index of the
  // children that the document keeps up to date, without the cost of a
  // path, a handle per child or a walk over the siblings.
  PropertyContainer* findChild(const wchar_t* name, const wchar_t* attribute,
                               std::wstring_view value);

  // Appends an empty child container with this name and returns it; null
  // for a name that is not an XML name or that the schema does not declare
  // as a container.
  PropertyContainer* appendContainer(const wchar_t* name);
  // Appends a copy of a whole tree as a child and returns it; null when the
  // data is malformed or breaks the rules of append and addAttribute.
  PropertyContainer* appendContainer(const VmVariant* data);
  // Removes every container the path selects; false when it selects none.
  // The document's root cannot be removed.
  bool removeContainer(const wchar_t* path);
  // Removes the given container (a descendant of this one or any container
  // of the same document) from the tree. The handle stays to be released.
  bool erase(PropertyContainer* container);

  // The one property (scalar node) the path selects; null when none.
  AProperty* get(const wchar_t* path);
  // Appends a scalar as a property of this container (typed as set by
  // AProperty::setValue). Refuses a name this container already holds.
  bool append(const VmVariant* property);
  bool append(const BasicUtils::NameValuePair& pair) { return append(pair.node()); }
  // Removes every property the path selects; false when it selects none.
  bool remove(const wchar_t* path);

  // Hands `data` written at `path` to `assignmentOperator` (see
  // assignment_operator.h). Returns 0 on success; non-zero for a null
  // argument, a path that is not valid XPath or selects several nodes, data
  // that cannot be taken, or a non-zero result of the operator.
  LONG assignData(const wchar_t* path, const VmVariant* data,
                  AssignmentOperator* assignmentOperator);

  // Answers what `path` selects as a new node built with `allocator`, which
  // the caller frees: one selected node as itself, several as one unnamed
  // list, an XPath number, text or truth value as an unnamed scalar. With
  // `deep` false, containers come without their children. Returns 0 on
  // success; non-zero, leaving *out null, when nothing is selected, the path
  // is not valid XPath, or an argument is null.
  LONG queryData(const wchar_t* path, VmVariant** out, bool deep = true,
                 blframework::IBLAllocator* allocator = nullptr);

  // An iterator over this container's child containers, in document order.
  PropertyIterator* createIterator();

  // 0 when both hold the same name, attributes and properties with the
  // same types and values, whatever their order (children that carry an
  // "id" are matched by it); a positive value otherwise. A null or dead side
  // compares as changed.
  static int compare(const PropertyContainer* left, const PropertyContainer* right);
  int compare(const PropertyContainer* other) const { return compare(this, other); }

  // The text of the last failed operation on this container's document.
  const wchar_t* getLastError() const;

 protected:
  friend class internal::ContainerDocument;
  using PropertyBase::PropertyBase;

 private:
  // The elements `path` selects under this container. False when the
  // container was removed (quietly) or the path is not valid XPath (the
  // failure is recorded).
  bool Select(const wchar_t* path, std::vector<_xmlNode*>* nodes);
};

class PropertyIterator {
 public:
  PropertyIterator(const PropertyIterator&) = delete;
  PropertyIterator& operator=(const PropertyIterator&) = delete;

  void release() { delete this; }

  void first();
  void next();
  bool isDone() const;
  // The current container as a new handle (caller releases); null when done.
  PropertyContainer* currentContainer() const;

 private:
  friend class PropertyContainer;
  friend class internal::ContainerDocument;
  PropertyIterator(std::shared_ptr<internal::ContainerDocument> document, _xmlNode* parent);
  ~PropertyIterator();

  std::shared_ptr<internal::ContainerDocument> document_;
  _xmlNode* parent_;
  _xmlNode* current_;
};

}  // namespace BOProperty
}  // namespace VmVariantHelper
