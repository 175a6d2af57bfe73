// GUIDs (class, interface and object identifiers) with the platform's field
// layout, their creation and their registry text form.
//
// Every function here may be called from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/hresult.h"
#include "platform/wintypes.h"

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];

  friend constexpr bool operator==(const GUID&, const GUID&) = default;
};
using CLSID = GUID;
using IID = GUID;
using REFGUID = const GUID&;
using REFCLSID = const CLSID&;
using REFIID = const IID&;

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

constexpr bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
constexpr bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

// Makes a new random GUID. On failure returns E_FAIL (E_POINTER for a null
// out) and *guid holds GUID_NULL.
HRESULT CoCreateGuid(GUID* guid);

// Writes "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper case) and a
// terminator into buffer. Returns the characters written including the
// terminator (39), or 0 when buffer is null or cchMax is below 39; then the
// buffer is left untouched.
int StringFromGUID2(REFGUID guid, LPWSTR buffer, int cchMax);

namespace platform {

// The 38-character braced upper-case form, as StringFromGUID2 writes it.
std::wstring GuidToString(REFGUID guid);

// Reads the braced form (any letter case). Returns false, leaving *guid
// unchanged, when text is not exactly a braced GUID.
bool GuidFromString(std::wstring_view text, GUID* guid);

// While alive, CoCreateGuid and UuidCreate fail after `succeedFirst` further
// successful calls, so tests can reach the paths where no GUID can be made.
// Process-wide; one at a time.
class ScopedGuidFailure {
 public:
  explicit ScopedGuidFailure(int succeedFirst = 0);
  ~ScopedGuidFailure();
  ScopedGuidFailure(const ScopedGuidFailure&) = delete;
  ScopedGuidFailure& operator=(const ScopedGuidFailure&) = delete;
};

// Fills *guid from the system generator, or returns false when an injected
// failure fires (then *guid is GUID_NULL). Shared by CoCreateGuid and
// UuidCreate.
bool GenerateGuid(GUID* guid);

}  // namespace platform
