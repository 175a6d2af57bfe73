// The in-memory document behind a property container and the bookkeeping
// its handles need. Internal to the library.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include "hostcontracts/property_container.h"
#include "hostcontracts/xml_safe_parse.h"
#include "hostcontracts/xml_schema.h"

namespace VmVariantHelper {
namespace BOProperty {
namespace internal {

class ContainerDocument : public std::enable_shared_from_this<ContainerDocument> {
 public:
  // `schema` may be null (data written by a caller); `errors` is the text
  // slot that failures are reported into (shared with the owning database).
  ContainerDocument(xml_safe::DocPtr doc, std::shared_ptr<const xml_schema::SchemaModel> schema,
                    std::shared_ptr<std::wstring> errors);
  ContainerDocument(const ContainerDocument&) = delete;
  ContainerDocument& operator=(const ContainerDocument&) = delete;

  xmlDoc* doc() const { return doc_.get(); }
  xmlNode* root() const { return xmlDocGetRootElement(doc_.get()); }
  const xml_schema::SchemaModel* schema() const { return schema_.get(); }

  PropertyContainer* NewContainer(xmlNode* node);
  AProperty* NewProperty(xmlNode* node);
  PropertyIterator* NewIterator(xmlNode* parent);

  // Handles register the field holding their node, so that removing a
  // subtree can clear the handles inside it.
  void Register(xmlNode** slot) { slots_.insert(slot); }
  void Unregister(xmlNode** slot) { slots_.erase(slot); }

  // Unlinks and frees `node` with its subtree; handles inside it go dead.
  void RemoveNode(xmlNode* node);

  // Every change of shape goes through these, so that the next save
  // validates only what changed and the child index stays true. `child` was
  // just appended to `parent`; `element`'s attributes changed.
  void NoteAdded(xmlNode* parent, xmlNode* child);
  void NoteAttributeChanged(xmlNode* element);

  // Checks the changes of shape since the load or the last save against
  // the schema: each changed part on its own where the schema allows (an
  // entry added to or changed in an open list, see
  // SchemaModel::IsOpenList), the whole document otherwise. The rest was
  // valid before and did not change. REQUIRES: a schema.
  bool ValidateChanges(std::string_view label, std::string* error) const;
  // After a save: nothing is pending any more.
  void ChangesSaved();

  // The first child element of `parent` named `element` whose attribute
  // `attribute` is `value`, found through an index of `parent`'s children
  // by that attribute, kept up to date by the changes above; null when
  // none.
  xmlNode* FindChild(xmlNode* parent, const std::string& element, const std::string& attribute,
                     const std::string& value);

  // Records a failure (UTF-8) and returns false, for `return Fail(...)`.
  bool Fail(const std::string& text);
  const wchar_t* LastError() const { return errors_->c_str(); }

  // Set by every change of shape (nodes or attributes added or removed);
  // the database validates such a document before writing it.
  bool structureChanged = false;
  // Set by every change, of shape or of a value, since the document was
  // loaded or last saved: a stop with nothing changed writes nothing.
  bool changed = false;

 private:
  // Above this many changed parts a save validates the whole document,
  // which then costs no more than the parts would.
  static constexpr std::size_t kPendingLimit = 256;

  void NotePending(xmlNode* node);
  // Forgets what lies in `node`'s subtree, before it is freed.
  void ForgetSubtree(xmlNode* node);
  bool IndexHolds(const xmlNode* child) const;
  std::string IndexKeyOf(const xmlNode* child) const;

  xml_safe::DocPtr doc_;
  std::shared_ptr<const xml_schema::SchemaModel> schema_;
  // Elements whose subtree changed shape since the last save, and whether
  // the whole document must be validated instead.
  std::unordered_set<xmlNode*> pending_;
  bool validateWhole_ = false;
  // One parent's children by one attribute (FindChild); `indexParent_` null
  // when there is no index. `indexDoubled_`: some value is held by more
  // than one child, so removing the first must rebuild the index.
  xmlNode* indexParent_ = nullptr;
  std::string indexElement_;
  std::string indexAttribute_;
  std::unordered_map<std::string, xmlNode*> index_;
  bool indexDoubled_ = false;
  std::shared_ptr<std::wstring> errors_;
  std::unordered_set<xmlNode**> slots_;
};

struct XPathObjectFree {
  void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};
using XPathObjectPtr = std::unique_ptr<xmlXPathObject, XPathObjectFree>;

// Evaluates `path` with `context` as the context node (see the path rules
// in property_container.h). Null, with *error, when the path is null, holds
// characters XML cannot carry, or is not valid XPath.
XPathObjectPtr EvaluatePath(xmlNode* context, const wchar_t* path, std::string* error);

// The element nodes a path selects, in document order. False, with *error,
// when the path cannot be evaluated or its result is not a node set.
bool SelectElements(xmlNode* context, const wchar_t* path, std::vector<xmlNode*>* out,
                    std::string* error);

// The path less its last step ("a/b[@x=\"/\"]/c" gives "a/b[@x=\"/\"]");
// empty when it has a single step.
std::wstring ParentPath(const std::wstring& path);

// Element comparison used by both compare operations.
int CompareElements(const xmlNode* left, const xml_schema::SchemaModel* leftSchema,
                    const xmlNode* right, const xml_schema::SchemaModel* rightSchema);

// Builds a detached document holding `data` (types from the variant). Null
// with *error when the data cannot be laid out as XML.
std::shared_ptr<ContainerDocument> DocumentFromData(const VmVariant* data,
                                                    std::shared_ptr<std::wstring> errors,
                                                    std::string* error);

}  // namespace internal
}  // namespace BOProperty
}  // namespace VmVariantHelper
