// PropertyContainer::assignData: hands written data to the owner's
// assignment operator, which makes the changes.
#include "hostcontracts/container_document.h"
#include "hostcontracts/xml_text.h"
#include "hostcontracts/xml_vmv_mapping.h"

namespace VmVariantHelper {
namespace BOProperty {
namespace {

// Codes assignData produces itself. Zero is treated as success throughout, and any non-zero result
// is a failure.
enum AssignStatus : LONG {
  kBadArgument = 1,
  kBadPath = 2,
  kRejected = 3,
};

// Passed to the assignment operator as its view of the target: the root, the requested path and a
// way to find the owning container. It holds the document by shared pointer for as long as it
// lives.
class Source final : public AssignmentSource {
 public:
  Source(PropertyContainer* root, std::shared_ptr<internal::ContainerDocument> document,
         const wchar_t* path)
      : root_(root), document_(std::move(document)), path_(path) {}

  PropertyContainer* getRoot() const override { return root_; }
  const wchar_t* getPath() const override { return path_.c_str(); }

  PropertyContainer* getOwnerContainer(const AProperty* current,
                                       const AProperty* /*incoming*/) const override {
    // For a stored property, the owner is its parent element. When nothing is stored at the path
    // yet, the owner is looked up by the path's parent from the root, and a path with no parent
    // gives null.
    if (current != nullptr && current->isValid()) {
      return OwnerOf(current);
    }
    const std::wstring parent = internal::ParentPath(path_);
    if (parent.empty()) return nullptr;
    return root_->findContainer(parent.c_str());
  }

 private:
  PropertyContainer* OwnerOf(const AProperty* property) const;

  PropertyContainer* root_;
  std::shared_ptr<internal::ContainerDocument> document_;
  std::wstring path_;
};

}  // namespace

// Reaches the property's node through the friend relation of the handles.
class AssignAccess {
 public:
  static xmlNode* NodeOf(const PropertyBase* handle) { return handle->node_; }
  static const std::shared_ptr<internal::ContainerDocument>& DocumentOf(
      const PropertyBase* handle) {
    return handle->document_;
  }
};

namespace {

PropertyContainer* Source::OwnerOf(const AProperty* property) const {
  xmlNode* parent = AssignAccess::NodeOf(property)->parent;
  // Only an element parent can become a container handle; a document node above the root gives
  // null.
  if (parent == nullptr || parent->type != XML_ELEMENT_NODE) return nullptr;
  return AssignAccess::DocumentOf(property)->NewContainer(parent);
}

struct HandleRelease {
  // Ends a handle through release rather than delete. Null, which the stored side is when the path
  // matched nothing, is skipped.
  void operator()(PropertyBase* handle) const {
    if (handle != nullptr) handle->release();
  }
};

}  // namespace

LONG PropertyContainer::assignData(const wchar_t* path, const VmVariant* data,
                                   AssignmentOperator* assignmentOperator) {
  // Each argument failure writes the document's last-error text and returns kBadArgument without
  // calling the operator.
  if (assignmentOperator == nullptr || path == nullptr || *path == L'\0' || node_ == nullptr) {
    document_->Fail("assignData needs a path, data and an operator");
    return kBadArgument;
  }
  std::vector<xmlNode*> nodes;
  std::string error;
  if (!internal::SelectElements(node_, path, &nodes, &error)) {
    document_->Fail(error);
    return kBadPath;
  }
  // Zero matches are allowed and mean the value is new. Several matches are refused, because one
  // assignment must target one node.
  if (nodes.size() > 1) {
    document_->Fail("path '" + xml_text::PathToUtf8(path) + "' selects several nodes");
    return kBadPath;
  }
  LONG result = assignmentOperator->begin();
  // When begin fails, finish still runs with begin's code. A non-zero result from finish takes
  // precedence over the begin code.
  if (result != 0) {
    const LONG finished = assignmentOperator->finish(result);
    return finished != 0 ? finished : result;
  }
  // The incoming data gets its own document and error string, so its faults do not overwrite this
  // container's last error.
  auto incomingDocument =
      internal::DocumentFromData(data, std::make_shared<std::wstring>(), &error);
  if (!incomingDocument) {
    document_->Fail("written data cannot be taken: " + error);
    result = assignmentOperator->reject();
    // finish receives reject's code, or kRejected when reject returned 0.
    const LONG finished = assignmentOperator->finish(result != 0 ? result : kRejected);
    return finished != 0 ? finished : kRejected;
  }
  xmlNode* current = nodes.empty() ? nullptr : nodes[0];
  // The stored node's schema type decides the kind when it exists; otherwise the incoming data's
  // type decides. data is non-null here because DocumentFromData fails for null.
  const bool isContainer = current != nullptr
                               ? xml_vmv::NodeType(current, document_->schema()) == VMV_LIST
                               : data->type == VMV_LIST;
  Source source(this, document_, path);
  if (isContainer) {
    std::unique_ptr<PropertyContainer, HandleRelease> stored(
        current != nullptr ? document_->NewContainer(current) : nullptr);
    std::unique_ptr<PropertyContainer, HandleRelease> incoming(
        incomingDocument->NewContainer(incomingDocument->root()));
    result = assignmentOperator->assignContainer(&source, stored.get(), incoming.get());
  } else {
    std::unique_ptr<AProperty, HandleRelease> stored(
        current != nullptr ? document_->NewProperty(current) : nullptr);
    std::unique_ptr<AProperty, HandleRelease> incoming(
        incomingDocument->NewProperty(incomingDocument->root()));
    result = assignmentOperator->assignProperty(&source, stored.get(), incoming.get());
  }
  // finish runs exactly once after a successful begin. When assignment failed, finish's non-zero
  // code wins over the assignment code; on success, finish's result is returned.
  const LONG finished = assignmentOperator->finish(result);
  if (result != 0) {
    return finished != 0 ? finished : result;
  }
  return finished;
}

}  // namespace BOProperty
}  // namespace VmVariantHelper
