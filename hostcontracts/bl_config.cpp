/*
 * Answers a business object's request for its data and install folders with a two-entry list built
 * with BLAlloc. The folders come from the host settings, whose UTF-8 names are widened here,
 * unless a test override is alive. Overrides form a stack linked through previous_, with the
 * newest held in CurrentOverride, all guarded by one mutex. BLGetConfig holds that mutex only
 * while it copies the newest override's values.
 */
#include "hostcontracts/bl_config.h"

#include <mutex>
#include <string>
#include <utility>

#include "hostcontracts/bl_memory.h"
#include "hostcontracts/vmv_builder.h"
#include "hostcontracts/vmv_view.h"
#include "platform/settings.h"

namespace blframework {
namespace {

std::mutex& OverrideMutex() {
  // Allocated and never deleted, so the mutex is never destroyed and stays usable however late an
  // override dies.
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

testing::ScopedConfigOverride*& CurrentOverride() {
  static testing::ScopedConfigOverride* current = nullptr;
  return current;
}

// Folder names are UTF-8 on this platform; a byte that does not start a
// valid sequence becomes U+FFFD so that a bad name still yields a path.
std::wstring WidenUtf8(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t code = 0;
    if (byte < 0x80) {
      code = byte;
    } else if ((byte & 0xE0) == 0xC0) {
      extra = 1;
      code = byte & 0x1F;
    } else if ((byte & 0xF0) == 0xE0) {
      extra = 2;
      code = byte & 0x0F;
    } else if ((byte & 0xF8) == 0xF0) {
      extra = 3;
      code = byte & 0x07;
    } else {
      out.push_back(L'\xFFFD');
      ++i;
      continue;
    }
    // The whole sequence must lie inside the text. Example: "Ä" is C3 84, which gives code 0x03
    // and then (0x03 << 6) | 0x04 = 0xC4.
    bool valid = i + extra < text.size();
    for (std::size_t k = 1; valid && k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        valid = false;
      } else {
        code = (code << 6) | (next & 0x3F);
      }
    }
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    // kMinimum rejects overlong forms, such as C0 80 for 0, and surrogates and values past
    // U+10FFFF are refused too. A bad sequence advances only one byte, so the bytes after it are
    // examined again on their own.
    if (!valid || code < kMinimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      out.push_back(L'\xFFFD');
      ++i;
      continue;
    }
    out.push_back(static_cast<wchar_t>(code));
    i += extra + 1;
  }
  return out;
}

bool IsConfigRequest(const VmVariant* request) {
  VmvView view(request);
  return view.Type() == VMV_STRING && VmvStringView(view.Name()).Equals(L"BOName");
}

}  // namespace

long BLGetConfig(const VmVariant* request, VmVariant** reply) {
  std::wstring dataDir;
  std::wstring installDir;
  long failure = 0;
  bool overridden = false;
  {
    std::lock_guard<std::mutex> lock(OverrideMutex());
    if (testing::ScopedConfigOverride* active = CurrentOverride()) {
      // The call is counted before the request is checked, so bad requests count too. The values
      // are copied so that the lock is released before anything is built.
      ++active->calls_;
      overridden = true;
      failure = active->failure_;
      dataDir = active->dataDir_;
      installDir = active->installDir_;
    }
  }
  // *reply is cleared before any check, so every failure leaves it null.
  if (reply != nullptr) {
    *reply = nullptr;
  }
  if (reply == nullptr || !IsConfigRequest(request)) {
    return kBLConfigInvalidRequest;
  }
  // A chosen failure is returned only after the request has passed the checks.
  if (failure != 0) {
    return failure;
  }
  if (!overridden) {
    platform::Settings settings = platform::CurrentSettings();
    dataDir = WidenUtf8(settings.DataDir().string());
    installDir = WidenUtf8(settings.InstallDir().string());
  }
  VmvList list(L"");
  list.Append(VmvString(L"DataDir", dataDir));
  list.Append(VmvString(L"InstallDir", installDir));
  *reply = list.BuildNewVmVariant(BLAlloc());
  return *reply != nullptr ? 0 : kBLConfigNoMemory;
}

namespace testing {

ScopedConfigOverride::ScopedConfigOverride(std::wstring dataDir, std::wstring installDir)
    : dataDir_(std::move(dataDir)), installDir_(std::move(installDir)) {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  previous_ = CurrentOverride();
  CurrentOverride() = this;
}

ScopedConfigOverride::ScopedConfigOverride(long failure)
    : failure_(failure != 0 ? failure : kBLConfigInvalidRequest) {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  previous_ = CurrentOverride();
  CurrentOverride() = this;
}

ScopedConfigOverride::~ScopedConfigOverride() {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  // Only the newest override restores its predecessor.
  if (CurrentOverride() == this) {
    CurrentOverride() = previous_;
  }
}

std::size_t ScopedConfigOverride::calls() const {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  return calls_;
}

}  // namespace testing
}  // namespace blframework
