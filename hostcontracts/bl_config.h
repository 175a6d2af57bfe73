// BLGetConfig: the framework's answer to a business object asking where its
// files live.
#pragma once

#include <cstddef>
#include <string>

#include "hostcontracts/vm_variant.h"

namespace blframework {

// Statuses of BLGetConfig.
constexpr long kBLConfigInvalidRequest = 1;
constexpr long kBLConfigNoMemory = 8;

// `request` is a string node named "BOName" holding the asking object's name
// (any name is answered). On success returns 0 and stores in *reply a list
// (type 7, empty name) holding the string nodes "DataDir" and "InstallDir",
// in that order, from the host's current settings; the reply is built with
// BLAlloc() and the caller frees it with BLFree. On failure returns non-zero
// and stores null in *reply (when `reply` is not null):
// kBLConfigInvalidRequest for a null request or reply or a request that is
// not a string node named "BOName", kBLConfigNoMemory when the reply cannot
// be built, or the failure a test chose. Any thread may call.
long BLGetConfig(const VmVariant* request, VmVariant** reply);

namespace testing {

// While alive, BLGetConfig answers the folders given here (empty texts
// included) instead of the settings' folders, or fails with `failure` (0
// is taken as kBLConfigInvalidRequest).
// Overrides nest: the newest one wins and the previous one comes back when
// it dies. Destroy in reverse order of creation, on any thread.
class ScopedConfigOverride {
 public:
  ScopedConfigOverride(std::wstring dataDir, std::wstring installDir);
  explicit ScopedConfigOverride(long failure);
  ~ScopedConfigOverride();
  ScopedConfigOverride(const ScopedConfigOverride&) = delete;
  ScopedConfigOverride& operator=(const ScopedConfigOverride&) = delete;

  // Calls of BLGetConfig while this override was the newest (bad requests
  // included).
  std::size_t calls() const;

 private:
  friend long blframework::BLGetConfig(const VmVariant*, VmVariant**);

  std::wstring dataDir_;
  std::wstring installDir_;
  long failure_ = 0;
  std::size_t calls_ = 0;  // guarded by the override registry's mutex
  ScopedConfigOverride* previous_ = nullptr;
};

}  // namespace testing
}  // namespace blframework

using blframework::BLGetConfig;
