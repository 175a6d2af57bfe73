// Fuzzes RecoverPassword over arbitrary text and capacities: never crashes,
// leaves a zero buffer on failure and a terminated text on success; and, with
// the input taken as a clear password, protect then recover gives it back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "hostsharedsource/HssVA/password_protection.h"
#include "platform/fuzz_support.h"

namespace {

void CheckRecover(const wchar_t* text, size_t capacity) {
  std::vector<wchar_t> out(capacity + 1, L'#');
  const bool ok = RecoverPassword(text, out.data(), capacity);
  if (out[capacity] != L'#') std::abort();  // wrote past the capacity
  if (ok) {
    if (std::wmemchr(out.data(), 0, capacity) == nullptr) std::abort();
  } else {
    for (size_t i = 0; i < capacity; ++i) {
      if (out[i] != 0) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring text = platform::WideFromFuzzBytes(data, size);
  const size_t length = std::wcslen(text.c_str());
  for (size_t capacity : {size_t{0}, size_t{1}, size_t{4}, size_t{100}, length + 1}) {
    CheckRecover(text.c_str(), capacity);
  }

  const size_t protectedLength = ProtectedPasswordLength(text.c_str());
  if (protectedLength != 0) {
    std::vector<wchar_t> protectedText(protectedLength + 1);
    if (!ProtectPassword(text.c_str(), protectedText.data(), protectedText.size())) std::abort();
    std::vector<wchar_t> clear(protectedLength + 1);
    if (!RecoverPassword(protectedText.data(), clear.data(), clear.size())) std::abort();
    if (std::wcscmp(clear.data(), text.c_str()) != 0) std::abort();
  }
  return 0;
}
