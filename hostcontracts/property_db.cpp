/*
 * Binds a root PropertyContainer to an xmlDataStore. Until load succeeds it holds a placeholder
 * document with no tree, so its node is null and container calls fail. load reads the file and
 * schema into a new ContainerDocument and points the root handle at that document's root. save
 * checks the tree against the schema only when its structure changed, writes it, then marks the
 * changes saved. Every document the object holds reports into the same shared errors_ slot, so
 * getLastError keeps working across reloads.
 */
#include "hostcontracts/property_db.h"

#include <sys/stat.h>

#include "hostcontracts/container_document.h"
#include "hostcontracts/xml_text.h"

namespace VmVariantHelper {
namespace BOProperty {
namespace {

// A document with no tree and no schema that records its failures in the given slot.
std::shared_ptr<internal::ContainerDocument> EmptyDocument(std::shared_ptr<std::wstring> errors) {
  return std::make_shared<internal::ContainerDocument>(nullptr, nullptr, std::move(errors));
}

}  // namespace

// The base class is built before errors_ exists, so it first gets a throwaway slot that the body
// then swaps out.
PropertyDB::PropertyDB(xmlDataStore* dataSource)
    : PropertyContainer(EmptyDocument(std::make_shared<std::wstring>()), nullptr),
      dataSource_(dataSource),
      errors_(std::make_shared<std::wstring>()) {
  // The placeholder document reports into the database's own slot.
  document_->Unregister(&node_);
  document_ = EmptyDocument(errors_);
  document_->Register(&node_);
}

PropertyDB::~PropertyDB() = default;

// False before a successful load, whatever the placeholder's flag holds.
bool PropertyDB::hasUnsavedChanges() const { return loaded_ && document_->changed; }

bool PropertyDB::Fail(const std::string& text) {
  *errors_ = xml_text::Utf8ToWide(text);
  return false;
}

bool PropertyDB::load() {
  if (dataSource_ == nullptr) return Fail("no data store");
  // A link planted in place of the container would be read, then replaced
  // by the first save: neither follows it.
  if (struct stat info{};
      ::lstat(dataSource_->dataPath().c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    return Fail(dataSource_->dataPath() +
                " is a symbolic link; the container is not read through links");
  }
  std::string error;
  xml_safe::DocPtr doc = dataSource_->read(&error);
  // On a failed read the previous document and root stay in place; only the error text changes.
  if (!doc) return Fail(error);
  // A null schema is not fatal here; save then refuses only changes to the structure.
  auto schema = dataSource_->schema(&error);
  auto document =
      std::make_shared<internal::ContainerDocument>(std::move(doc), std::move(schema), errors_);
  // Unregisters from the old document before the swap, so that document can no longer reset node_.
  document_->Unregister(&node_);
  document_ = std::move(document);
  node_ = document_->root();
  document_->Register(&node_);
  loaded_ = true;
  errors_->clear();
  return true;
}

bool PropertyDB::save(bool flush) {
  if (dataSource_ == nullptr) return Fail("no data store");
  // Refuses before a load, so an empty placeholder never overwrites the file.
  if (!loaded_ || node_ == nullptr) {
    return Fail(dataSource_->dataPath() +
                ": the container was never loaded; the file is left as it is");
  }
  std::string error;
  // Changes to values alone are written without a schema check.
  if (document_->structureChanged) {
    if (document_->schema() == nullptr) return Fail("no schema to check the container against");
    if (!document_->ValidateChanges("container", &error)) {
      return Fail(dataSource_->dataPath() +
                  ": not saved, the container does not conform: " + error);
    }
  }
  if (!dataSource_->write(document_->doc(), flush, &error)) return Fail(error);
  // Reached only after the write succeeded, so a failed write leaves the document's change flags
  // as they were.
  document_->ChangesSaved();
  return true;
}

}  // namespace BOProperty
}  // namespace VmVariantHelper
