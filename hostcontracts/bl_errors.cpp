/*
 * Keeps each recorded error as its code and a copy of its message in a vector, in recording order,
 * and reads them back by index through the IBLErrors slots.
 */
#include "hostcontracts/bl_errors.h"

namespace blframework {

std::uint32_t BLErrorList::GetErrorCount() const {
  return static_cast<std::uint32_t>(entries_.size());
}

void BLErrorList::AddError(std::uint32_t code, const wchar_t* message) {
  // The message is copied into the entry, so the caller's buffer may go away as soon as AddError
  // returns.
  entries_.push_back(Entry{code, message != nullptr ? message : L""});
}

bool BLErrorList::GetError(std::uint32_t index, std::uint32_t* code,
                           const wchar_t** message) const {
  if (index >= entries_.size()) {
    return false;
  }
  if (code != nullptr) {
    *code = entries_[index].code;
  }
  if (message != nullptr) {
    *message = entries_[index].message.c_str();
  }
  return true;
}

}  // namespace blframework
