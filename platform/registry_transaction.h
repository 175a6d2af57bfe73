// A transaction of the calling thread on the process's hive.
//
// While a RegistryTransaction lives, every registry call of the thread that
// made it (registry.h) runs inside one SQLite transaction on the hive that
// was current when it began: its reads see its own writes, and nothing of it
// is stored until Commit() succeeds. Destroying it without a successful
// Commit() rolls everything back. A crash of the process before the commit
// leaves the hive as it was before Begin.
//
// Each call inside keeps its own all-or-nothing result: a call that fails
// (an injected fault, a missing value, a full disk) changes nothing and the
// transaction goes on; the caller decides whether to commit what succeeded.
// A failure after which SQLite itself dropped the transaction (I/O error,
// full disk) makes Commit() fail.
//
// Other threads' calls on the same hive wait until the transaction ends, so
// they see all of it or none; other processes see it only once committed.
// The owning thread must not wait for another thread that uses the registry
// while it holds a transaction (that thread waits for it). Keep transactions
// short: they block every other registry call of the process, and writers of
// other processes.
//
// Nesting: a RegistryTransaction made while the thread already has one on
// the same hive joins it. The inner Commit() only hands the decision to the
// outer one; an inner one that ends without Commit() dooms the whole, and the
// outer Commit() then fails with ERROR_CANTWRITE and stores nothing.
//
// Handles opened inside a transaction stay usable after it; a key created
// by a transaction that was rolled back no longer exists, and a handle to it
// must only be closed.
//
// Thread-safety: an object belongs to the thread that made it; construct,
// Commit() and destroy it on that thread.
#pragma once

#include <memory>

#include "platform/registry.h"

namespace platform::registry {

namespace detail {
class HiveStore;
}

class RegistryTransaction {
 public:
  // Begins (or joins) the calling thread's transaction on the current hive;
  // status() tells whether it did. Waits for another thread's transaction to
  // end and, when another process writes the hive, up to the hive's busy
  // deadline.
  RegistryTransaction();
  // Rolls back unless committed (see nesting above).
  ~RegistryTransaction();
  RegistryTransaction(const RegistryTransaction&) = delete;
  RegistryTransaction& operator=(const RegistryTransaction&) = delete;

  // ERROR_SUCCESS when the transaction began; otherwise the reason (the
  // hive cannot be opened, is busy past the deadline...). Calls made while
  // it did not begin run one by one, as without a transaction.
  LONG status() const { return status_; }

  // Stores everything done since Begin, as one change. ERROR_SUCCESS when it
  // is stored (for a joined transaction: handed to the outer one). On a
  // failure (it never began, an injected kCommit fault, a full disk, a part
  // of it already rolled back, a busy hive past the deadline) nothing of it
  // is stored and the result says why. Once called, the transaction is over:
  // a second call gives ERROR_INVALID_PARAMETER.
  LONG Commit();

 private:
  std::shared_ptr<detail::HiveStore> store_;
  LONG status_ = ERROR_SUCCESS;
  bool open_ = false;
};

// A read transaction of the calling thread on the process's hive: while it
// lives, every registry call of that thread reads one unchanging snapshot
// of the hive, taken when it began, and costs no transaction of its own. A
// reader of many keys (the load of every task) uses one so that it sees no
// half-made change and waits for a busy hive once, not at every call.
//
// Writes of the thread inside it are refused with ERROR_ACCESS_DENIED
// (a RegistryTransaction made inside joins it and writes nothing). Made
// while the thread has a transaction of either kind, it joins that one and
// ends nothing: reads then see the outer transaction's writes.
//
// Other threads' calls on the hive wait until it ends, as for a
// RegistryTransaction; other processes may read, and their commits wait
// (up to their busy deadline) until it ends. Keep it as short as the reads.
// The thread must not wait for another thread that uses the registry while
// it holds one.
//
// Thread-safety: an object belongs to the thread that made it.
class RegistryReadTransaction {
 public:
  // Begins (or joins) the calling thread's transaction on the current hive;
  // status() tells whether it did. Waits for another thread's transaction to
  // end and, while another process commits, up to the busy deadline.
  RegistryReadTransaction();
  ~RegistryReadTransaction();
  RegistryReadTransaction(const RegistryReadTransaction&) = delete;
  RegistryReadTransaction& operator=(const RegistryReadTransaction&) = delete;

  // ERROR_SUCCESS when the transaction began; otherwise why not, and the
  // thread's calls then run one by one, each its own transaction.
  LONG status() const { return status_; }

 private:
  std::shared_ptr<detail::HiveStore> store_;
  LONG status_ = ERROR_SUCCESS;
};

}  // namespace platform::registry
