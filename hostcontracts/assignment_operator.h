// The call-back interface through which PropertyContainer::assignData hands
// written data to its owner, and the source objects it passes along.
#pragma once

#include "platform/wintypes.h"

namespace VmVariantHelper {
namespace BOProperty {

class PropertyContainer;
class AProperty;

// What assignData knows about the node being assigned. Valid only during
// the call-back it is passed to.
class AssignmentSource {
 public:
  virtual ~AssignmentSource() = default;
  // The stored container the path was resolved on (borrowed; not to be
  // released).
  virtual PropertyContainer* getRoot() const = 0;
  // The path text of the node being assigned, as the writer gave it.
  virtual const wchar_t* getPath() const = 0;
  // The stored container that holds (or would hold) the property being
  // assigned: the current property's container, or for a new property the
  // container its path names. A new handle the caller gives back with
  // release; null when there is none.
  virtual PropertyContainer* getOwnerContainer(const AProperty* current,
                                               const AProperty* incoming) const = 0;
};

// Implemented by the owner of the data. assignData calls begin, then
// assignContainer once when the path addresses a container or
// assignProperty when it addresses a property, then finish with that
// result. reject is called instead of the assign step when the written data
// cannot be taken at all (null, malformed, not expressible as XML).
//
// The library writes nothing itself: the operator makes the changes through
// the container operations. Handles passed in are borrowed and valid only
// during the call; `current` is null when the path selects nothing yet.
class AssignmentOperator {
 public:
  virtual ~AssignmentOperator() = default;
  virtual LONG begin() = 0;
  virtual LONG finish(LONG status) = 0;
  virtual LONG assignContainer(AssignmentSource* source, PropertyContainer* current,
                               PropertyContainer* incoming) = 0;
  virtual LONG reject() = 0;
  virtual LONG assignProperty(AssignmentSource* source, AProperty* current,
                              AProperty* incoming) = 0;
};

}  // namespace BOProperty
}  // namespace VmVariantHelper
