// PropertyDB: the property database, a property container kept in memory
// over an xmlDataStore. The database itself is the root container
// ("businessObject"); every PropertyContainer operation works on it once it
// has loaded.
//
// Ownership: the database does not own its data store, which must outlive
// it. Handles taken from it keep the document they point into alive, even
// across a later load.
//
// Threads: one thread at a time (the owner's lock). Separate databases may
// load and save in parallel.
#pragma once

#include <memory>
#include <string>

#include "hostcontracts/property_container.h"
#include "hostcontracts/xml_data_store.h"

namespace VmVariantHelper {
namespace BOProperty {

class PropertyDB : public PropertyContainer {
 public:
  explicit PropertyDB(xmlDataStore* dataSource);
  ~PropertyDB() override;

  // Reads, parses and validates the data file and makes it the container.
  // Returns true on success; on failure the container keeps what it held
  // (nothing, before the first load) and getLastError says why.
  bool load();

  // Writes the container to the data file atomically. A container that
  // never loaded is not written, nor one whose changed shape no longer
  // conforms to the schema. With `flush` false the data is not forced to
  // disk (for measurements only). Returns true on success; on failure the
  // file is unchanged and getLastError says why.
  bool save(bool flush = true);

  bool isLoaded() const { return loaded_; }

  // Whether the loaded container was changed (a value, a property, a
  // container or an attribute) since it was loaded or last saved.
  bool hasUnsavedChanges() const;

  // The text of the last failure of a load, a save or a container
  // operation. Valid until the next operation.
  const wchar_t* getLastError() const { return errors_->c_str(); }

 private:
  bool Fail(const std::string& text);

  xmlDataStore* dataSource_;
  std::shared_ptr<std::wstring> errors_;
  bool loaded_ = false;
};

}  // namespace BOProperty
}  // namespace VmVariantHelper
