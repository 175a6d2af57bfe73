/*
 * Pairs the store's BeginThreadTransaction and EndThreadTransaction over each object's life on the
 * current hive. A write transaction keeps in open_ whether it still owes an end, so its destructor
 * rolls back only when Commit never ran. A read transaction ends whenever it began.
 */
#include "platform/registry_transaction.h"

#include "platform/registry_faults.h"
#include "platform/registry_store.h"

namespace platform::registry {

RegistryTransaction::RegistryTransaction() {
  std::uint64_t generation = 0;
  status_ = detail::CurrentHive(&store_, &generation);
  if (status_ == ERROR_SUCCESS) {
    status_ = store_->BeginThreadTransaction();
  }
  open_ = status_ == ERROR_SUCCESS;
}

RegistryTransaction::~RegistryTransaction() {
  if (open_) {
    store_->EndThreadTransaction(false);
  }
}

LONG RegistryTransaction::Commit() {
  if (!open_) {
    // Not open means either the begin failed, whose reason is returned, or Commit already ran.
    return status_ == ERROR_SUCCESS ? ERROR_INVALID_PARAMETER : status_;
  }
  // Cleared before anything can fail, so the destructor never ends the transaction a second time.
  open_ = false;
  // An injected kCommit fault rolls everything back and returns that fault instead.
  if (const LONG fault = detail::CheckFault(FaultOp::kCommit, std::wstring());
      fault != ERROR_SUCCESS) {
    store_->EndThreadTransaction(false);
    return fault;
  }
  return store_->EndThreadTransaction(true);
}

RegistryReadTransaction::RegistryReadTransaction() {
  std::uint64_t generation = 0;
  status_ = detail::CurrentHive(&store_, &generation);
  if (status_ == ERROR_SUCCESS) {
    status_ = store_->BeginThreadTransaction(detail::TransactionKind::kRead);
  }
}

RegistryReadTransaction::~RegistryReadTransaction() {
  if (status_ == ERROR_SUCCESS) {
    // Nothing to store: ending it only lets go of the snapshot, and a joined
    // level leaves the outer transaction's fate alone.
    store_->EndThreadTransaction(true);
  }
}

}  // namespace platform::registry
